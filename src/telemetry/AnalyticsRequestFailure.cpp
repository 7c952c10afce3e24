// Analytics' report of failed service answers and the route labels that keep
// ids out of every report.
#include "telemetry/Analytics.h"

#include "service/GatewayFailure.h"
#include "telemetry/CrashReporting.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>

namespace folivo {

QString Analytics::routeTemplate(const std::optional<QUrl> &url)
{
    static const QSet<QString> knownWords {
        QStringLiteral("api"),
        QStringLiteral("auth"),
        QStringLiteral("email"),
        QStringLiteral("request"),
        QStringLiteral("verify"),
        QStringLiteral("signin"),
        QStringLiteral("signup"),
        QStringLiteral("me"),
        QStringLiteral("session"),
        QStringLiteral("sync"),
        QStringLiteral("v1"),
        QStringLiteral("cloud"),
        QStringLiteral("uploads"),
        QStringLiteral("parts"),
        QStringLiteral("complete"),
        QStringLiteral("jobs"),
        QStringLiteral("content"),
        QStringLiteral("preview"),
        QStringLiteral("from-account-file"),
        QStringLiteral("changes"),
        QStringLiteral("entities"),
        QStringLiteral("files"),
        QStringLiteral("operations"),
        QStringLiteral("batches"),
        QStringLiteral("seal"),
        QStringLiteral("discuss"),
        QStringLiteral("account"),
        QStringLiteral("consent"),
        QStringLiteral("devices"),
        QStringLiteral("register"),
        QStringLiteral("profile"),
        QStringLiteral("bootstrap"),
        QStringLiteral("status"),
        QStringLiteral("download"),
        QStringLiteral("learning"),
        QStringLiteral("publish"),
        QStringLiteral("commit"),
        QStringLiteral("restore"),
        QStringLiteral("trash"),
        QStringLiteral("settings"),
    };
    if (!url)
        return QStringLiteral("/unknown");
    // Split the encoded path, so an id holding an encoded "/" stays one piece.
    const QStringList pieces
        = url->path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList label;
    label.reserve(pieces.size());
    for (const QString &piece : pieces) {
        const QString word = QUrl::fromPercentEncoding(piece.toUtf8());
        label.append(knownWords.contains(word) ? word : QStringLiteral(":id"));
    }
    return QLatin1Char('/') + label.join(QLatin1Char('/'));
}

void Analytics::reportRequestFailure(
    std::optional<int> statusCode, const QUrl &url, const QByteArray &method,
    const std::function<QByteArray(const QByteArray &)> &responseHeader,
    const std::optional<QByteArray> &body, const QString &source)
{
    if (url.path().startsWith(QLatin1String("/api/telemetry")))
        return;
    if (!statusCode || *statusCode < 400)
        return;
    const int status = *statusCode;
    const QString fallback = QStringLiteral("http_%1").arg(status);

    QString code = fallback;
    if (body) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*body, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()
            && document.object().value(QLatin1String("code")).isString())
            code = document.object().value(QLatin1String("code")).toString();
    }
    static const QRegularExpression codePattern(QStringLiteral("^[A-Za-z0-9_]{1,80}$"));
    if (!codePattern.match(code).hasMatch())
        code = fallback;
    if (code == QLatin1String("account_original_not_ready"))
        return;

    const QString route = routeTemplate(url);
    const QString requestId
        = QString::fromUtf8(responseHeader ? responseHeader("X-Request-Id") : QByteArray());
    if (isEnabled()) {
        static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{0,64}$"));
        const QString safeId = idPattern.match(requestId).hasMatch() ? requestId : QString();
        const QString detail = QStringLiteral("source=") + source + QStringLiteral(" status=")
            + QString::number(status) + QStringLiteral(" route=") + route + QStringLiteral(" code=")
            + code + QStringLiteral(" request_id=") + safeId;
        CrashReporting::syncBreadcrumb(QStringLiteral("request_failed"), detail);
    }
    track(QStringLiteral("cloud_request_failed"),
          { { QStringLiteral("source"), source },
            { QStringLiteral("stage"),
              method.isEmpty() ? QStringLiteral("GET") : QString::fromLatin1(method) },
            { QStringLiteral("route"), route },
            { QStringLiteral("http_status"), status },
            { QStringLiteral("code"), code },
            { QStringLiteral("request_id"), requestId } });
}

void Analytics::reportRequestFailure(const QNetworkReply *reply,
                                     const std::optional<QByteArray> &body, const QString &source)
{
    if (!reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reportRequestFailure(
        status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt,
        reply->request().url(), httpMethodOf(reply),
        [reply](const QByteArray &name) { return reply->rawHeader(name); }, body, source);
}

} // namespace folivo
