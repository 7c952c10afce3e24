/*
 * Joins the site address, a page's path where it has one and the query "app=1"; a local static
 * keeps each QUrl, so the address is parsed once, on the first call.
 */
#include "settings/LegalLinks.h"

namespace folivo {

QUrl LegalLinks::website()
{
    static const QUrl url(QString::fromLatin1(websiteAddress) + QStringLiteral("?app=1"));
    return url;
}

QUrl LegalLinks::privacyURL()
{
    static const QUrl url(QString::fromLatin1(websiteAddress) + QStringLiteral("/privacy?app=1"));
    return url;
}

QUrl LegalLinks::termsURL()
{
    static const QUrl url(QString::fromLatin1(websiteAddress) + QStringLiteral("/terms?app=1"));
    return url;
}

QUrl LegalLinks::dmcaURL()
{
    static const QUrl url(QString::fromLatin1(websiteAddress) + QStringLiteral("/dmca?app=1"));
    return url;
}

} // namespace folivo
