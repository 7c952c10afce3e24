// Analytics' report of failed service answers, labelled by route so that no
// id reaches a report.
#include "telemetry/Analytics.h"

#include "service/GatewayFailure.h"
#include "service/RouteTemplate.h"
#include "telemetry/CrashReporting.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>

namespace folivo {

void Analytics::reportRequestFailure(
    std::optional<int> statusCode, const QUrl &url, const QByteArray &method,
    const std::function<QByteArray(const QByteArray &)> &responseHeader,
    const std::optional<QByteArray> &body, const QString &source)
{
    // Reporting a failed telemetry upload would create another event to upload, which could fail
    // in turn and repeat without end.
    if (url.path().startsWith(QLatin1String("/api/telemetry")))
        return;
    // No status means no HTTP answer arrived, for example on a broken connection; that is not
    // reported here.
    if (!statusCode || *statusCode < 400)
        return;
    const int status = *statusCode;
    const QString fallback = QStringLiteral("http_%1").arg(status);

    // Starts as the status label and is replaced only by a string "code" in a JSON object body.
    // For a 503, {"code":"quota_exceeded"} gives "quota_exceeded", while {"code":"quota exceeded"}
    // fails the pattern below because of the space and gives "http_503".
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
    // The breadcrumb does not pass through track(), so the opt-in is checked here separately.
    if (isEnabled()) {
        static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{0,64}$"));
        // filterProperties() checks only the event's properties, so the breadcrumb needs its own
        // check; an id that does not match is left blank.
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

// Adapts a reply to the overload above. The header lookup keeps the raw reply pointer, which is
// fine because it is called only before this method returns.
void Analytics::reportRequestFailure(const QNetworkReply *reply,
                                     const std::optional<QByteArray> &body, const QString &source)
{
    if (!reply)
        return;
    // The attribute is invalid when no HTTP answer came; it must become nullopt, since toInt()
    // would turn it into a status of 0.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reportRequestFailure(
        status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt,
        reply->request().url(), httpMethodOf(reply),
        [reply](const QByteArray &name) { return reply->rawHeader(name); }, body, source);
}

} // namespace folivo
