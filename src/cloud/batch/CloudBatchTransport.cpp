/*
 * Sends one HTTP request per batch operation and reduces its reply to success, a mapped error or a
 * cancellation. The public methods prepare the id, path suffix and JSON body and pass them to
 * send(), which fetches the bearer token, builds the call and hands the reply's status and body to
 * judge(). The overloads without a cancellation token forward to the full ones with a default
 * token. Only cancel() looks at the outcome again before returning it.
 */
#include "cloud/batch/CloudBatchTransport.h"
#include "platform/CancellationToken.h"
#include "platform/Json.h"

#include "service/ServiceTransport.h"
#include "telemetry/Analytics.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace folivo {

bool CloudBatchTransportError::operator==(const CloudBatchTransportError &other) const
{
    if (kind != other.kind)
        return false;
    return kind != Case::rejected || (status == other.status && code == other.code);
}

QString CloudBatchTransportError::toString() const
{
    switch (kind) {
    case Case::rejected:
        return QStringLiteral("rejected(%1, %2)")
            .arg(status)
            .arg(code ? *code : QStringLiteral("no code"));
    case Case::network:
        return QStringLiteral("network");
    case Case::unauthorized:
        return QStringLiteral("unauthorized");
    case Case::serviceUnavailable:
        return QStringLiteral("serviceUnavailable");
    }
    // Reached only for a value outside the enum.
    return {};
}

CloudBatchTransport::CloudBatchTransport(ServiceTransport *transport, TokenSource token,
                                         Analytics *analytics)
    : m_transport(transport)
    , m_token(std::move(token))
    , m_analytics(analytics)
{
}

// The tests run from the particular to the general, and what none of them takes, such as a 304 or
// a 409, ends as a rejection.
std::optional<CloudBatchTransportError> CloudBatchTransport::judge(int status,
                                                                   const QByteArray &body)
{
    using Case = CloudBatchTransportError::Case;
    if (status >= 200 && status <= 299)
        return std::nullopt;
    if (status == 401)
        return CloudBatchTransportError::of(Case::unauthorized);
    // Has to come before the 5xx range below, which would otherwise report a 503 as `network`.
    if (status == 503)
        return CloudBatchTransportError::of(Case::serviceUnavailable);
    if (status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599))
        return CloudBatchTransportError::of(Case::network);
    // The code is optional detail: a body that is not a JSON object, or whose "code" is not a
    // string, still gives a rejection with its status. A 409 with {"code":"sealed"} becomes
    // rejected(409, sealed); a 409 with an empty body carries no code.
    std::optional<QString> code;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonValue value = document.object().value(QStringLiteral("code"));
        if (value.isString())
            code = value.toString();
    }
    return CloudBatchTransportError::rejected(status, std::move(code));
}

// The parameters are taken by value because the coroutine suspends at the transport call, and
// references to the caller's arguments could dangle by then. An empty batchId addresses the
// collection itself, so seal and cancel need a real id.
QCoro::Task<CloudBatchTransport::Outcome> CloudBatchTransport::send(QByteArray method,
                                                                    QString batchId, QString suffix,
                                                                    std::optional<QByteArray> body,
                                                                    CancellationToken cancel) const
{
    // Asked for on every request, so a changed sign-in is picked up by the next call. A missing
    // source, no token and an empty token all end here, before the transport is used.
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token || token->isEmpty())
        co_return Outcome::failure(
            CloudBatchTransportError::of(CloudBatchTransportError::Case::unauthorized));

    ServiceCall call;
    const QString path = QStringLiteral("api/cloud/batches");
    // The batch id is one path segment, whatever it holds.
    call.url
        = batchId.isEmpty() ? m_transport->endpoint(path) : m_transport->endpoint(path, batchId);
    // The path is read in encoded form and parsed as encoded again, so escapes inside the batch
    // id's segment are kept when the suffix is appended.
    if (!suffix.isEmpty())
        call.url.setPath(call.url.path(QUrl::FullyEncoded) + suffix, QUrl::TolerantMode);
    // Copied, not moved: the reply observer below captures the method too.
    call.method = method;
    call.body = std::move(body);
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = *token;
    call.idleTimeout = std::chrono::seconds(timeoutSeconds);
    call.notices = ServiceCall::Notices::Inspector;
    // Every reply goes to the failure reporter before the response inspector
    // sees it.
    if (m_analytics) {
        // The observer leaves with the call, so it captures copies and not `this`. The Analytics
        // object is held by plain pointer and must outlive the request.
        Analytics *analytics = m_analytics;
        const QUrl url = call.url;
        call.replyObserver = [analytics, url, method](const ServiceResponse &response) {
            const auto header
                = [&response](const QByteArray &name) { return response.header(name); };
            analytics->reportRequestFailure(response.statusCode, url, method, header, response.body,
                                            telemetrySource);
        };
    }

    APIResult<ServiceResponse> reply = co_await m_transport->send(std::move(call), cancel);
    // Looked at before the reply, so a cancelled caller gets a cancellation even when an answer or
    // a transport error came back. The service may already have acted on the request.
    if (cancel.isCancelled())
        co_return Outcome::cancellation();
    if (!reply)
        co_return Outcome::failure(
            CloudBatchTransportError::of(CloudBatchTransportError::Case::network));
    if (std::optional<CloudBatchTransportError> error = judge(reply->statusCode, reply->body))
        co_return Outcome::failure(std::move(*error));
    co_return Outcome::success();
}

namespace {

} // namespace

QCoro::Task<CloudBatchTransport::Outcome>
CloudBatchTransport::registerBatch(QString batchId, qint64 expectedCount) const
{
    // Not a coroutine itself: it returns the inner task, which owns the moved arguments.
    return registerBatch(std::move(batchId), expectedCount, CancellationToken());
}

QCoro::Task<CloudBatchTransport::Outcome>
CloudBatchTransport::registerBatch(QString batchId, qint64 expectedCount,
                                   CancellationToken cancel) const
{
    // A double holds whole numbers exactly up to 2^53, so the count is not rounded below that.
    const QJsonObject body { { QStringLiteral("batchId"), batchId },
                             { QStringLiteral("expectedCount"), double(expectedCount) } };
    // The id travels in the body here, so the batch id argument for the path stays empty.
    co_return co_await send("POST", QString(), QString(), Json::qtCompact(body), std::move(cancel));
}

QCoro::Task<CloudBatchTransport::Outcome> CloudBatchTransport::seal(QString batchId,
                                                                    qint64 submissionFailedCount,
                                                                    qint64 cancelledCount) const
{
    return seal(std::move(batchId), submissionFailedCount, cancelledCount, CancellationToken());
}

QCoro::Task<CloudBatchTransport::Outcome> CloudBatchTransport::seal(QString batchId,
                                                                    qint64 submissionFailedCount,
                                                                    qint64 cancelledCount,
                                                                    CancellationToken cancel) const
{
    const QJsonObject body {
        { QStringLiteral("submissionFailedCount"), double(submissionFailedCount) },
        { QStringLiteral("cancelledCount"), double(cancelledCount) },
    };
    co_return co_await send("POST", batchId, QStringLiteral("/seal"), Json::qtCompact(body),
                            std::move(cancel));
}

QCoro::Task<CloudBatchTransport::Outcome> CloudBatchTransport::cancel(QString batchId) const
{
    return cancel(std::move(batchId), CancellationToken());
}

QCoro::Task<CloudBatchTransport::Outcome>
CloudBatchTransport::cancel(QString batchId, CancellationToken cancel) const
{
    // A cancelled outcome carries no error, so it skips the 404 test and is returned unchanged.
    Outcome outcome = co_await send("DELETE", batchId, QString(), std::nullopt, std::move(cancel));
    // Already gone at the service: that is what the cancel wanted.
    if (outcome.error && outcome.error->kind == CloudBatchTransportError::Case::rejected
        && outcome.error->status == 404)
        co_return Outcome::success();
    co_return outcome;
}

} // namespace folivo
