/*
 * Posts a question to the service and turns the outcome into an event stream or a DiscussError.
 * streamDiscussion starts from call(), which the side requests share, leaves the retries to the
 * transport, and wraps an open reply as a stream; a reply without a stream is judged by its
 * status. parseSSELine is a step of its own that maps one line of an answer to at most one event
 * and remembers nothing between lines.
 */
#include "discuss/engine/DiscussClient.h"

#include "platform/Json.h"
#include "service/GatewayFailure.h"
#include "telemetry/Analytics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace folivo {

DiscussClient::DiscussClient(ServiceTransport &transport, Analytics *analytics, QObject *parent)
    : QObject(parent)
    , m_transport(&transport)
    , m_analytics(analytics)
{
}

DiscussClient::~DiscussClient() = default;

// Gives the common defaults; callers then overwrite what differs, as streamDiscussion does with
// accept and retries and fetchStarters with the idle timeout.
ServiceCall DiscussClient::call(const QString &path, QByteArray body) const
{
    ServiceCall call;
    call.url = m_transport->endpoint(path);
    call.method = "POST";
    call.body = std::move(body);
    call.accept = QByteArray();
    call.idleTimeout = requestTimeout;
    return call;
}

QCoro::Task<DiscussResult<DiscussEventStreamPtr>>
DiscussClient::streamDiscussion(DiscussRequest discussRequest, CancellationToken cancel,
                                std::function<void()> onRetry)
{
    ServiceCall request
        = call(QStringLiteral("api/discuss"),
               QJsonDocument(discussRequest.toJson()).toJson(QJsonDocument::Compact));
    request.accept = "text/event-stream";
    request.retries = true;
    request.notices = ServiceCall::Notices::InspectorAndAccount;
    request.retryObserver = std::move(onRetry);
    // Every 503 is reported once, retried or not.
    const QUrl url = request.url;
    // Captures copies, because the request is moved into open() below and the observer runs later.
    // The analytics copy is a QPointer: it turns null if the object is deleted, and the report is
    // then skipped.
    request.replyObserver = [url, analytics = m_analytics](const ServiceResponse &response) {
        if (response.statusCode != 503 || !analytics)
            return;
        const auto header = [&response](const QByteArray &name) { return response.header(name); };
        analytics->reportRequestFailure(503, url, "POST", header, response.body,
                                        QStringLiteral("discuss"));
    };

    APIResult<ServiceOpening> opened = co_await m_transport->open(std::move(request), cancel);
    if (!opened) {
        // Tested before the error is looked at, so that a send stopped by the caller is reported
        // as cancelled and not as a failed request.
        if (cancel.isCancelled())
            co_return DiscussError::cancelled();
        if (ServiceTransport::isInvalidResponse(opened.error()))
            co_return DiscussError::invalidResponse();
        co_return DiscussError::api(opened.error());
    }
    if (QNetworkReply *stream = opened.value().stream)
        co_return makeDiscussEventStream(stream);

    // The final reply, read whole; a 502 whose retry wait was cancelled is one.
    const ServiceResponse &response = opened.value().response;
    const int status = response.statusCode;
    if (status == 503) {
        if (cancel.isCancelled())
            co_return DiscussError::cancelled();
        // The flag tells the caller whether the body was of the retryable kind, even though the
        // retries are over by now.
        co_return DiscussError::serviceUnavailable(
            isRetryableGatewayFailure(503, "POST", response.body));
    }
    // The body is ignored for a 401: the error carries the status and no message.
    if (status == 401)
        co_return DiscussError::api(APIError::httpError(401, std::nullopt));
    // The service's own message is preferred. If it is missing or empty, the status is named
    // instead, as in "Server returned error code: 500".
    std::optional<QString> message = APIError::userMessage(response.jsonObject());
    if (!message || message->isEmpty())
        message = DiscussError::tr("Server returned error code: ") + QString::number(status);
    co_return DiscussError::api(APIError::httpError(status, message));
}

std::optional<DiscussEvent> DiscussClient::parseSSELine(const QString &line)
{
    const QString trimmed = line.trimmed();
    // Blank lines, SSE comments and fields such as "event:" end here without a log line.
    if (!trimmed.startsWith(QLatin1String("data:")))
        return std::nullopt;
    const QString payload = trimmed.mid(5).trimmed();
    // The end marker is not JSON, so it must be caught before decoding, or it would be logged as a
    // broken frame.
    if (payload == QLatin1String("[DONE]"))
        return DiscussEvent::done();

    JsonResult<DiscussSSEFrame> frame = Json::fromBytes<DiscussSSEFrame>(payload.toUtf8());
    if (!frame) {
        QTextStream(stdout) << "Failed to decode SSE frame: " << frame.error().toString()
                            << ", raw content: " << payload << Qt::endl;
        return std::nullopt;
    }
    // The first field present wins, so a frame with both an error and a token yields only the
    // error. A frame with none of the five gives no event and is not logged.
    if (frame->error)
        return DiscussEvent::error(*frame->error);
    if (frame->meta)
        return DiscussEvent::meta(*frame->meta);
    if (frame->token)
        return DiscussEvent::token(*frame->token);
    if (frame->toolRequest)
        return DiscussEvent::toolRequest(*frame->toolRequest);
    if (frame->progress)
        return DiscussEvent::progress(*frame->progress);
    return std::nullopt;
}

} // namespace folivo
