#include "discuss/engine/DiscussClient.h"

#include "account/AuthTokenStore.h"
#include "app/AppConfig.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "service/DeviceIdentity.h"
#include "service/GatewayFailure.h"
#include "service/ResponseInspector.h"
#include "telemetry/Analytics.h"

#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QTextStream>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <memory>

namespace folivo {

using namespace std::chrono_literals;

namespace {

// Resumes once the reply's status line and headers are in, or it finished.
QCoro::Task<void> waitForHead(QNetworkReply *reply)
{
    const auto hasHead = [reply] {
        return reply->isFinished()
            || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    };
    if (hasHead())
        co_return;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> future = promise->future();
    auto settled = std::make_shared<bool>(false);
    const auto settle = [promise, settled] {
        if (*settled)
            return;
        *settled = true;
        promise->finish();
    };
    QObject context;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [hasHead, settle] {
        if (hasHead())
            settle();
    });
    QObject::connect(reply, &QNetworkReply::finished, &context, settle);
    co_await future;
}

// Aborts `reply` when `cancel` fires; undone by the returned id.
quint64 abortOnCancel(const CancellationToken &cancel, QNetworkReply *reply)
{
    QPointer<QNetworkReply> guard(reply);
    return cancel.onCancel([guard] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });
}

Error transportError(const QNetworkReply *reply)
{
    return Error(QStringLiteral("QNetworkReply"), int(reply->error()), reply->errorString());
}

// A failure below HTTP: connection, time-out, proxy (the reply's codes under
// 200; the codes above belong to HTTP statuses).
bool isTransportFailure(QNetworkReply::NetworkError code)
{
    return code != QNetworkReply::NoError && int(code) < 200;
}

std::optional<QJsonObject> jsonObjectOf(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

void deleteReply(QNetworkReply *reply)
{
    if (!reply)
        return;
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

} // namespace

const QList<std::chrono::seconds> &DiscussClient::retryDelays()
{
    static const QList<std::chrono::seconds> delays { 2s, 4s, 6s, 8s, 10s };
    return delays;
}

DiscussClient::DiscussClient(QObject *parent)
    : DiscussClient(AppConfig::apiBaseURLString(), nullptr, nullptr, nullptr, parent)
{
}

DiscussClient::DiscussClient(const QString &baseURL, QNetworkAccessManager *network,
                             NotificationCenter *center, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_baseURL(AppConfig::parseBaseURL(baseURL))
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_center(center ? center : &NotificationCenter::shared())
    , m_clock(clock ? clock : &Clock::system())
{
    if (!m_baseURL.isValid())
        m_baseURL = AppConfig::apiBaseURL();
}

DiscussClient::~DiscussClient() = default;

QUrl DiscussClient::endpoint(const QString &path) const
{
    return AppConfig::appendingPath(m_baseURL, path);
}

QUrl DiscussClient::feedbackURL(const QString &turnId) const
{
    // The id is one path segment whatever it holds: "/", "?", "#" and "%" are
    // encoded, so an id cannot reach another endpoint or add a query.
    QUrl url = endpoint(QStringLiteral("api/feedback"));
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += QString::fromLatin1(QUrl::toPercentEncoding(turnId));
    url.setPath(path, QUrl::StrictMode);
    return url;
}

QNetworkRequest DiscussClient::buildRequest(const QUrl &url, DeviceHeaders deviceHeaders,
                                            bool jsonBody, std::chrono::milliseconds timeout) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    if (deviceHeaders == DeviceHeaders::Always
        || url.path(QUrl::FullyEncoded).startsWith(QLatin1String("/api/")))
        DeviceIdentity::addHeaders(request);
    if (jsonBody)
        request.setRawHeader("Content-Type", "application/json");
    if (const std::optional<QString> token = AuthTokenStore::token())
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    return request;
}

QCoro::Task<DiscussResult<DiscussEventStreamPtr>>
DiscussClient::streamDiscussion(DiscussRequest discussRequest, CancellationToken cancel)
{
    QNetworkRequest request = buildRequest(endpoint(QStringLiteral("api/discuss")),
                                           DeviceHeaders::ForApiPaths, true, requestTimeout);
    request.setRawHeader("Accept", "text/event-stream");
    const QByteArray body = QJsonDocument(discussRequest.toJson()).toJson(QJsonDocument::Compact);
    const QList<std::chrono::seconds> &delays = retryDelays();
    int retries = 0;

    for (;;) {
        if (cancel.isCancelled())
            co_return DiscussError::cancelled();
        QNetworkReply *reply = m_network->post(request, body);
        const quint64 cancelId = abortOnCancel(cancel, reply);
        co_await waitForHead(reply);
        cancel.removeCallback(cancelId);

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid()) {
            const QNetworkReply::NetworkError code = reply->error();
            if (code == QNetworkReply::NoError) {
                inspectHTTPResponse(reply, *m_center);
                deleteReply(reply);
                co_return DiscussError::invalidResponse();
            }
            const Error failure = transportError(reply);
            deleteReply(reply);
            if (cancel.isCancelled())
                co_return DiscussError::cancelled();
            // Only a refused connection is worth another try; time-outs, lost
            // connections and failed look-ups are not.
            if (code == QNetworkReply::ConnectionRefusedError && retries < delays.size()
                && co_await m_clock->sleepFor(delays.at(retries), cancel)) {
                ++retries;
                continue;
            }
            co_return DiscussError::api(APIError::networkError(failure));
        }

        const int status = statusAttribute.toInt();
        if (status == 503) {
            const quint64 readCancel = abortOnCancel(cancel, reply);
            co_await reply;
            cancel.removeCallback(readCancel);
            const QByteArray errorBody = reply->readAll();
            Analytics::reportRequestFailure(reply, errorBody, QStringLiteral("discuss"));
            const bool retryable = isRetryableGatewayFailure(503, "POST", errorBody);
            deleteReply(reply);
            if (retryable && retries < delays.size()) {
                if (co_await m_clock->sleepFor(delays.at(retries), cancel)) {
                    ++retries;
                    continue;
                }
                if (cancel.isCancelled())
                    co_return DiscussError::cancelled();
                co_return DiscussError::serviceUnavailable(true);
            }
            if (cancel.isCancelled())
                co_return DiscussError::cancelled();
            co_return DiscussError::serviceUnavailable(retryable);
        }
        if (status == 502 && retries < delays.size()) {
            // The reply is kept unread while waiting: an interrupted wait makes
            // it the final reply.
            if (co_await m_clock->sleepFor(delays.at(retries), cancel)) {
                deleteReply(reply);
                ++retries;
                continue;
            }
        }

        // The final reply.
        inspectHTTPResponse(reply, *m_center);
        if (status >= 200 && status <= 299)
            co_return makeDiscussEventStream(reply);
        if (status == 401) {
            deleteReply(reply);
            co_return DiscussError::api(APIError::httpError(401, std::nullopt));
        }

        // A 502 whose retry wait was cancelled is still the final reply: its
        // body is read to the end rather than cut by the same cancellation.
        const bool readToEnd = cancel.isCancelled();
        const quint64 readCancel = readToEnd ? 0 : abortOnCancel(cancel, reply);
        co_await reply;
        if (!readToEnd)
            cancel.removeCallback(readCancel);
        if (isTransportFailure(reply->error())) {
            const Error failure = transportError(reply);
            deleteReply(reply);
            if (cancel.isCancelled())
                co_return DiscussError::cancelled();
            co_return DiscussError::api(APIError::networkError(failure));
        }
        const std::optional<QJsonObject> errorBody = jsonObjectOf(reply->readAll());
        deleteReply(reply);
        if (status == 403 && errorBody && !errorBody->isEmpty()) {
            const QLatin1String marker("account_required");
            const QJsonValue error = errorBody->value(QLatin1String("error"));
            const QJsonValue code = errorBody->value(QLatin1String("code"));
            if ((error.isString() && error.toString() == marker)
                || (code.isString() && code.toString() == marker))
                m_center->post(AuthTokenStore::accountRequiredNotification);
        }
        std::optional<QString> message = APIError::userMessage(errorBody);
        if (!message || message->isEmpty())
            message = DiscussError::tr("Server returned error code: ") + QString::number(status);
        co_return DiscussError::api(APIError::httpError(status, message));
    }
}

std::optional<DiscussEvent> DiscussClient::parseSSELine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1String("data:")))
        return std::nullopt;
    const QString payload = trimmed.mid(5).trimmed();
    if (payload == QLatin1String("[DONE]"))
        return DiscussEvent::done();

    JsonResult<DiscussSSEFrame> frame = Json::fromBytes<DiscussSSEFrame>(payload.toUtf8());
    if (!frame) {
        QTextStream(stdout) << "Failed to decode SSE frame: " << frame.error().toString()
                            << ", raw content: " << payload << Qt::endl;
        return std::nullopt;
    }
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
