// The reading-progress calls of APIClient: one attempt each, outside the
// client's pipeline of retries and breadcrumbs.
#include "service/APIClient.h"

#include "platform/AccountSyncStorage.h"
#include "platform/Json.h"

#include <QJsonDocument>

#include <cmath>

namespace folivo {

namespace {

// Code 1 marks a reply that cannot be used; code 2, in updateReadingProgress(), marks a value that
// cannot be sent.
APIError undecodable(const QString &why)
{
    return APIError::decodingError(Error(QStringLiteral("folivo.progress"), 1, why));
}

} // namespace

// Builds the request for both progress calls without call(), whose retries and breadcrumb must not
// apply here. Returns none for an unsafe id, before any address is formed; the callers turn that
// into invalidURL.
std::optional<ServiceCall> APIClient::progressCall(const QString &bookId, QByteArray method,
                                                   std::optional<QByteArray> body) const
{
    // One path component of the service's address, never "..".
    if (!AccountSyncStorage::isSafePathComponent(bookId))
        return std::nullopt;
    ServiceCall call;
    call.url = m_transport->endpoint(QStringLiteral("api/progress"), bookId);
    call.method = std::move(method);
    call.body = std::move(body);
    call.accept = "application/json";
    call.retries = false;
    call.notices = ServiceCall::Notices::InspectorAndAccount;
    call.breadcrumb = false;
    return call;
}

// Maps statuses as sendCall() does, but takes no cancellation token.
QCoro::Task<APIResult<ServiceResponse>> APIClient::performProgressRequest(ServiceCall call)
{
    APIResult<ServiceResponse> result = co_await m_transport->send(std::move(call));
    if (result && !result->isSuccess())
        co_return ServiceTransport::httpFailure(result.value());
    co_return result;
}

QCoro::Task<APIResult<std::optional<ReadingProgressDTO>>>
APIClient::fetchReadingProgress(QString bookId)
{
    std::optional<ServiceCall> call = progressCall(bookId, "GET", std::nullopt);
    if (!call)
        co_return APIError::invalidURL();
    const APIResult<ServiceResponse> reply = co_await performProgressRequest(std::move(*call));
    if (!reply)
        co_return reply.error();
    const QByteArray &body = reply->body;
    // Checked before parsing, so an oversized reply is never decoded. The limit is 64 * 1024 =
    // 65536 bytes: that size passes, 65537 does not.
    if (body.size() > maxProgressReplyBytes)
        co_return undecodable(QStringLiteral("a reply of %1 bytes").arg(body.size()));
    // A book without a position is a success with an empty optional, not an error. This must come
    // before the decoding, which expects a record. Trimming lets "null" followed by a newline
    // count too.
    if (body.trimmed() == "null")
        co_return std::optional<ReadingProgressDTO>();
    JsonResult<ReadingProgressDTO> decoded = Json::fromBytes<ReadingProgressDTO>(body);
    if (!decoded)
        co_return undecodable(decoded.error().toString());
    const double pct = decoded.value().pct;
    // The finite test is needed because comparisons with NaN are false, so NaN would slip past
    // both bounds. 0 and 100 are accepted, 100.5 is not.
    if (!std::isfinite(pct) || pct < 0 || pct > 100)
        co_return undecodable(QStringLiteral("pct out of range"));
    co_return std::optional<ReadingProgressDTO>(std::move(decoded).value());
}

QCoro::Task<APIStatus> APIClient::updateReadingProgress(QString bookId, double pct,
                                                        std::optional<QString> lastUnitUid)
{
    // JSON has no NaN or infinity: such a pct cannot be encoded.
    if (!std::isfinite(pct))
        co_return APIError::decodingError(
            Error(QStringLiteral("folivo.progress"), 2, QStringLiteral("pct is not a number")));
    ReadingProgressDTO progress;
    progress.pct = pct;
    progress.lastUnitUid = std::move(lastUnitUid);
    const QByteArray body = QJsonDocument(progress.toJson()).toJson(QJsonDocument::Compact);
    // Nothing has been sent up to here: a bad pct or an unsafe id ends the call without a request.
    std::optional<ServiceCall> call = progressCall(bookId, "PUT", body);
    if (!call)
        co_return APIError::invalidURL();
    const APIResult<ServiceResponse> reply = co_await performProgressRequest(std::move(*call));
    if (!reply)
        co_return reply.error();
    // A success status is enough; the reply body is not read.
    co_return APIDone {};
}

} // namespace folivo
