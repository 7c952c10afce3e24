/*
 * Sorts an address by prefix, then host, then scheme; whatever passes no test is refused.
 */
#include "discuss/composer/LinkPolicy.h"

#include <QUrl>

namespace folivo {

LinkAction linkAction(const QString &address)
{
    if (address.startsWith(QLatin1String("folivo://")))
        return LinkAction::Jump;
    const QUrl url(address, QUrl::StrictMode);
    // "javascript:x" has no host, so it stops here before its scheme is read.
    if (!url.isValid() || url.host().isEmpty())
        return LinkAction::Refuse;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return LinkAction::OpenOutside;
    return LinkAction::Refuse;
}

} // namespace folivo
