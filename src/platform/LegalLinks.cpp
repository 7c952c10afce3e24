/*
 * Joins a base address fixed at build time with a page path and a query, keeping each named page
 * in a function-local static.
 */
#include "platform/LegalLinks.h"

#ifndef FOLIVO_WEBSITE_URL
#error "FOLIVO_WEBSITE_URL must be defined by the build"
#endif

namespace folivo {

QString LegalLinks::baseAddress()
{
    QString base = QStringLiteral(FOLIVO_WEBSITE_URL);
    // All trailing slashes go, so a setting ending in "site//" joined with "/terms" ends in
    // "site/terms?app=1".
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

QUrl LegalLinks::url(const QString &path)
{
    return QUrl(baseAddress() + path + QStringLiteral("?app=1"));
}

QUrl LegalLinks::website()
{
    static const QUrl link = url(QString());
    return link;
}

QUrl LegalLinks::terms()
{
    static const QUrl link = url(QStringLiteral("/terms"));
    return link;
}

QUrl LegalLinks::privacy()
{
    static const QUrl link = url(QStringLiteral("/privacy"));
    return link;
}

QUrl LegalLinks::dmca()
{
    static const QUrl link = url(QStringLiteral("/dmca"));
    return link;
}

} // namespace folivo
