#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

namespace folivo {

// Whether an address outside the book, asked for by the book's page, may
// open. A book's markup can lay an invisible link over the whole page, so
// every such address is shown and asked about first; the answer holds for
// that book and host until the application quits.
class ExternalLinkConsent
{
public:
    enum class Decision { Open, Refuse, Ask };

    // What the question names: the host of an http or https address, the
    // recipient of a mailto one; empty for anything else.
    static QString target(const QUrl &url);

    Decision decide(const QString &bookId, const QUrl &url) const;
    void remember(const QString &bookId, const QUrl &url, bool open);

private:
    static QString key(const QString &bookId, const QUrl &url);

    QHash<QString, bool> m_answers;
};

} // namespace folivo
