/*
 * Reduces an outside address to the part a reader can judge, then looks up the answer given for
 * it. decide() and remember() build the same key, so an answer is found again only for the same
 * book, scheme and target. An address without a target is refused without a question and leaves no
 * entry.
 */
#include "reader/epub/ExternalLinkConsent.h"

namespace folivo {

QString ExternalLinkConsent::target(const QUrl &url)
{
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    // The encoded form: a host written in look-alike letters shows as what
    // it is.
    if (scheme == u"http" || scheme == u"https")
        return url.host(QUrl::FullyEncoded).toLower();
    if (scheme == u"mailto")
        return url.path(QUrl::FullyDecoded).trimmed().toLower();
    return {};
}

QString ExternalLinkConsent::key(const QString &bookId, const QUrl &url)
{
    // The scheme is part of the key, so a yes to https does not open http on the same host.
    return bookId + u'\n' + url.scheme().toLower() + u'\n' + target(url);
}

ExternalLinkConsent::Decision ExternalLinkConsent::decide(const QString &bookId,
                                                          const QUrl &url) const
{
    if (target(url).isEmpty())
        return Decision::Refuse;
    const auto answer = m_answers.constFind(key(bookId, url));
    if (answer == m_answers.constEnd())
        return Decision::Ask;
    return *answer ? Decision::Open : Decision::Refuse;
}

void ExternalLinkConsent::remember(const QString &bookId, const QUrl &url, bool open)
{
    if (!target(url).isEmpty())
        m_answers.insert(key(bookId, url), open);
}

} // namespace folivo
