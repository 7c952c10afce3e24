#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace folivo {

// One failure of an import or a cloud run, shown to the user as the failure
// banner. Stored as JSON with the keys "id", "fileURL" (a file:// address),
// "filename", "message", "recoverySuggestion", "failureCode", "bookId";
// absent optionals are left out.
struct CloudImportFailure
{
    QString id;
    QString filePath; // the file that failed ("fileURL" in JSON)
    QString filename;
    QString message;
    std::optional<QString> recoverySuggestion;
    std::optional<QString> failureCode;
    std::optional<QString> bookId;

    bool operator==(const CloudImportFailure &) const = default;

    QJsonObject toJson() const;
    // Nothing when a required key is missing or "fileURL" is not a URL.
    static std::optional<CloudImportFailure> fromJson(const QJsonObject &object);
};

} // namespace folivo
