/*
 * Picks 401 and 403 replies out of the traffic and posts a notification that carries the request's
 * bearer token. inspectHTTPResponse adapts a QNetworkReply to the plain values that inspect works
 * on, so the rules themselves need no reply object. The token is read from the request that was
 * sent, not from a token store.
 */
#include "service/ResponseInspector.h"

#include "account/AuthTokenStore.h"
#include "platform/NotificationCenter.h"
#include "service/RouteTemplate.h"

#include <QNetworkReply>

namespace folivo {

namespace ResponseInspector {

namespace {
std::optional<QString> bearerToken(const QNetworkRequest &request)
{
    if (!request.hasRawHeader("Authorization"))
        return std::nullopt;
    const QByteArray value = request.rawHeader("Authorization");
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    // Skips the 7 characters of "Bearer ", so "Bearer abc" gives "abc". The prefix match is
    // case-sensitive.
    return QString::fromUtf8(value.mid(7));
}
} // namespace

void inspect(std::optional<int> statusCode, const QNetworkRequest &request,
             const std::function<QByteArray(const QByteArray &)> &responseHeader,
             NotificationCenter &center)
{
    if (!statusCode)
        return;
    if (*statusCode == 401) {
        const auto token = bearerToken(request);
        if (!token)
            return;
        QVariantMap info;
        info.insert(QStringLiteral("route"), routeTemplate(request.url()));
        info.insert(
            QStringLiteral("request_id"),
            QString::fromUtf8(responseHeader ? responseHeader("X-Request-ID") : QByteArray()));
        center.post(AuthTokenStore::unauthorizedNotification, *token, info);
        return;
    }
    if (*statusCode == 403) {
        // Tests for null, not empty: a consent header with no value still counts as present.
        if (!responseHeader || responseHeader("X-Folivo-Consent").isNull())
            return;
        const auto token = bearerToken(request);
        if (!token)
            return;
        center.post(consentRejectedNotification, *token);
    }
}

} // namespace ResponseInspector

void inspectHTTPResponse(const QNetworkReply *reply, NotificationCenter &center)
{
    if (!reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<int> code;
    if (status.isValid())
        code = status.toInt();
    ResponseInspector::inspect(
        code, reply->request(),
        [reply](const QByteArray &name) -> QByteArray {
            if (!reply->hasRawHeader(name))
                return {};
            QByteArray value = reply->rawHeader(name);
            // A present header must not look absent to the isNull() test in inspect, so a null
            // value becomes an empty, non-null one.
            if (value.isNull())
                value = QByteArray("");
            return value;
        },
        center);
}

} // namespace folivo
