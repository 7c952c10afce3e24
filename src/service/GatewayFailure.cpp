/*
 * Decides whether a failed request is worth sending again. The overload for a reply collects the
 * status and the method, then passes them with the caller's bytes to the overload that holds the
 * rule. The body is parsed only for a 503 to a method other than GET or HEAD.
 */
#include "service/GatewayFailure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace folivo {

bool isRetryableGatewayFailure(int statusCode, const QByteArray &method,
                               const std::optional<QByteArray> &body)
{
    if (statusCode == 502)
        return true;
    if (statusCode != 503)
        return false;
    // An empty method counts as GET, so its 503 is retryable without a body. A lower-case "get"
    // does not match and needs the marker.
    const QByteArray verb = method.isEmpty() ? QByteArrayLiteral("GET") : method;
    if (verb == "GET" || verb == "HEAD")
        return true;
    if (!body)
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QLatin1String marker("auth_unavailable");
    const QJsonValue code = object.value(QLatin1String("code"));
    // A different string in "code" does not end the search: {"code": "busy", "error":
    // "auth_unavailable"} is still retryable.
    if (code.isString() && code.toString() == marker)
        return true;
    const QJsonValue error = object.value(QLatin1String("error"));
    return error.isString() && error.toString() == marker;
}

QByteArray httpMethodOf(const QNetworkReply *reply)
{
    if (!reply)
        return QByteArrayLiteral("GET");
    switch (reply->operation()) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation: {
        const QByteArray verb
            = reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        return verb.isEmpty() ? QByteArrayLiteral("GET") : verb;
    }
    // An operation not listed is reported as GET, which also makes a 503 to it retryable.
    default:
        return QByteArrayLiteral("GET");
    }
}

bool isRetryableGatewayFailure(const QNetworkReply *reply, const std::optional<QByteArray> &body)
{
    if (!reply)
        return false;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived, so there is no gateway reply to judge.
    if (!status.isValid())
        return false;
    return isRetryableGatewayFailure(status.toInt(), httpMethodOf(reply), body);
}

} // namespace folivo
