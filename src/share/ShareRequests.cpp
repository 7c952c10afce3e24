/*
 * Turns each share operation into one call of the API client and the reply into typed records. The
 * coroutines build an endpoint, await the send and hand a failed result straight back, apart from
 * one lookup that reads a 404 as no share. A reply that carries shares is decoded from JSON and
 * has its links tested against the transport's base URL, so a caller gets links that passed or an
 * error. The client is held by reference across the wait and must outlive the task.
 */
#include "share/ShareRequests.h"

#include "platform/Json.h"
#include "service/APIClient.h"

namespace folivo {

namespace ShareRequests {

namespace {

const QString sharesPath = QStringLiteral("api/shares");

APIError decodingFailure(const QString &reason)
{
    return APIError::decodingError(Error(QStringLiteral("folivo.json"), 0, reason));
}

template <typename T> APIResult<T> decode(const QByteArray &bytes)
{
    // A JSON error keeps its kind as the numeric code and its text as the message, so callers
    // handle one error type for transport and decoding failures.
    JsonResult<T> decoded = Json::fromBytes<T>(bytes);
    if (!decoded)
        return APIError::decodingError(Error(
            QStringLiteral("folivo.json"), int(decoded.error().kind), decoded.error().toString()));
    return std::move(decoded).value();
}

std::optional<APIError> checkLink(const ShareItem &item, const QUrl &serviceBase)
{
    if (ShareItem::isServiceLink(item.url, serviceBase))
        return std::nullopt;
    return decodingFailure(QStringLiteral("url: not a public page of the service"));
}

APIResult<ShareItem> decodeShare(const QByteArray &bytes, const QUrl &serviceBase)
{
    APIResult<ShareItem> share = decode<ShareItem>(bytes);
    if (!share)
        return share;
    if (std::optional<APIError> refused = checkLink(share.value(), serviceBase))
        return *refused;
    return share;
}

// Keeps the outcome and ignores the body, so an empty reply to a deletion is no decoding error.
APIStatus dropped(const APIResult<ServiceResponse> &result)
{
    if (!result)
        return result.error();
    return APIDone {};
}

} // namespace

QCoro::Task<APIResult<ShareItem>> createShare(APIClient &client, CreateShareRequest request)
{
    const QByteArray body = Json::toBytes(request.toJson(), QJsonDocument::Compact);
    const auto result = co_await client.send(client.transport().endpoint(sharesPath), "POST", body);
    if (!result)
        co_return result.error();
    co_return decodeShare(result->body, client.transport().baseURL());
}

QCoro::Task<APIResult<QList<ShareItem>>> fetchMyShares(APIClient &client)
{
    const auto result = co_await client.send(client.transport().endpoint(sharesPath), "GET");
    if (!result)
        co_return result.error();
    APIResult<QList<ShareItem>> shares = decode<QList<ShareItem>>(result->body);
    if (!shares)
        co_return shares;
    // One refused link fails the entire listing: nine good shares and one bad give an error, not
    // nine shares.
    for (const ShareItem &item : shares.value()) {
        if (std::optional<APIError> refused = checkLink(item, client.transport().baseURL()))
            co_return *refused;
    }
    co_return shares;
}

QCoro::Task<APIResult<std::optional<ShareItem>>> fetchShareByThread(APIClient &client,
                                                                    QString threadId)
{
    const auto result = co_await client.send(
        client.transport().endpoint(QStringLiteral("api/shares/by-thread"), threadId), "GET");
    // Success with an empty optional means the thread has no share; other statuses and failures
    // stay errors.
    if (!result) {
        if (result.error().kind() == APIError::Kind::httpError
            && result.error().statusCode() == 404)
            co_return std::optional<ShareItem>();
        co_return result.error();
    }
    APIResult<ShareItem> share = decodeShare(result->body, client.transport().baseURL());
    if (!share)
        co_return share.error();
    co_return std::optional<ShareItem>(std::move(share).value());
}

QCoro::Task<APIStatus> deleteShare(APIClient &client, QString id)
{
    co_return dropped(co_await client.send(client.transport().endpoint(sharesPath, id), "DELETE"));
}

QCoro::Task<APIStatus> deleteAllShares(APIClient &client)
{
    co_return dropped(co_await client.send(client.transport().endpoint(sharesPath), "DELETE"));
}

} // namespace ShareRequests

} // namespace folivo
