#include "platform/AppConfig.h"

#include <QHostAddress>
#include <QtGlobal>

#ifndef FOLIVO_API_BASE_URL
#error "FOLIVO_API_BASE_URL must be defined by the build"
#endif
#ifndef FOLIVO_SUPPORT_ADDRESS
#error "FOLIVO_SUPPORT_ADDRESS must be defined by the build"
#endif

namespace folivo {

namespace AppConfig {

namespace {
const char kEnvironmentOverride[] = "FOLIVO_API_BASE_URL";
const char kBuiltInDefault[] = "https://api.folivo.app";
} // namespace

QString supportAddress() { return QStringLiteral(FOLIVO_SUPPORT_ADDRESS); }

QString defaultBaseURLString() { return QString::fromLatin1(kBuiltInDefault); }

QString apiBaseURLString()
{
    const QString overridden = qEnvironmentVariable(kEnvironmentOverride).trimmed();
    if (!overridden.isEmpty())
        return overridden;
    return QStringLiteral(FOLIVO_API_BASE_URL);
}

QUrl parseBaseURL(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    // Plain http would carry the bearer token and book text in the clear: only to this machine.
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return url;
    return {};
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl apiBaseURL()
{
    const QUrl configured = parseBaseURL(apiBaseURLString());
    if (configured.isValid())
        return configured;
    const QUrl fallback = parseBaseURL(defaultBaseURLString());
    // The built-in default is part of the program; if it does not parse the build is broken.
    Q_ASSERT_X(fallback.isValid(), "AppConfig::apiBaseURL", "built-in default does not parse");
    if (!fallback.isValid())
        qFatal("AppConfig: the built-in service address does not parse");
    return fallback;
}

QUrl appendingPath(const QUrl &base, const QString &relativePath)
{
    QUrl url = base;
    url.setQuery(QString());
    url.setFragment(QString());
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString tail = relativePath;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    if (!tail.isEmpty()) {
        // Components are text, not URL syntax: "?", "#" or "%" in an id stay in the path.
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(tail, "/"));
    } else if (path.isEmpty()) {
        path = QStringLiteral("/");
    }
    url.setPath(path, QUrl::StrictMode);
    return url;
}

QUrl endpoint(const QString &relativePath) { return appendingPath(apiBaseURL(), relativePath); }

} // namespace AppConfig

} // namespace folivo
