#pragma once

#include <QDebug>
#include <QMetaType>
#include <QString>

namespace folivo {

// A failure as a value: which part failed (domain), its code there, and a
// text for people. A domain is a short name of the layer that failed, such as
// "folivo.import" or "folivo.network".
struct Error
{
    QString domain;
    int code = 0;
    QString localizedDescription;

    Error() = default;
    Error(QString domain, int code, QString localizedDescription)
        : domain(std::move(domain))
        , code(code)
        , localizedDescription(std::move(localizedDescription))
    {
    }

    // "domain(code): description", for logs.
    QString toString() const;

    bool operator==(const Error &other) const
    {
        return domain == other.domain && code == other.code
            && localizedDescription == other.localizedDescription;
    }
    bool operator!=(const Error &other) const { return !(*this == other); }
};

QDebug operator<<(QDebug debug, const Error &error);

} // namespace folivo

Q_DECLARE_METATYPE(folivo::Error)
