#include "service/ServiceTransport.h"

#include "account/AuthTokenStore.h"
#include "platform/AppConfig.h"
#include "platform/CancellationToken.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Sha256.h"
#include "service/DeviceIdentity.h"
#include "service/GatewayFailure.h"
#include "service/ResponseInspector.h"
#include "service/RouteTemplate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <memory>

namespace folivo {

using namespace std::chrono_literals;

namespace {

// The failure of a request given up before its reply: cancelled, or its
// transport gone.
Error operationCanceled()
{
    return Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::OperationCanceledError),
                 QStringLiteral("Operation canceled"));
}

// The codes Qt gives a reply for its HTTP status (4xx, 5xx): the exchange
// itself completed. Every other code means the transfer did not.
bool isStatusCode(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

bool transferFailed(const QNetworkReply *reply)
{
    const QNetworkReply::NetworkError code = reply->error();
    return code != QNetworkReply::NoError && !isStatusCode(code);
}

// Why the received bytes cannot be trusted to be the whole body.
//
// Qt's HTTP/1 client (6.4) can finish a reply without error when its
// connection closes before the body's end: the socket's error is delivered to
// the HTTP thread queued, and a read queued before it runs first, finds the
// socket closed with nothing left to read while the body is being read, and
// ends the reply as if the close delimited its body (the rule for bodies
// without a length), whatever the framing said. Whether the error or the read
// runs first depends on timing, so under load a cut body comes back as a
// complete one, and a Content-Length or chunked framing does not protect it.
// The transport therefore holds the bytes to what the framing promised.

// The body length the reply promised, when the received bytes can be held to
// one: none without a Content-Length, for replies that have no body (HEAD,
// 1xx, 204, 304), and for bodies Qt decoded (the length counts encoded bytes).
std::optional<qint64> promisedLength(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || reply.operation() == QNetworkAccessManager::HeadOperation)
        return std::nullopt;
    const int code = status.toInt();
    if ((code >= 100 && code <= 199) || code == 204 || code == 304)
        return std::nullopt;
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return std::nullopt;
    if (!reply.hasRawHeader("Content-Length"))
        return std::nullopt;
    bool ok = false;
    const qint64 length = reply.rawHeader("Content-Length").trimmed().toLongLong(&ok);
    if (!ok || length < 0)
        return std::nullopt;
    return length;
}

// Whether a body whose framing promised no length (chunked, or ended by
// closing the connection) visibly stopped early: it says it is JSON and does
// not parse. Any cut of a JSON object or array leaves text that does not
// parse, and the service's JSON replies are objects or arrays.
bool unfinishedJson(const QNetworkReply &reply, const QByteArray &body)
{
    if (body.isEmpty() || promisedLength(reply))
        return false;
    const QByteArray mediaType
        = reply.rawHeader("Content-Type").split(';').constFirst().trimmed().toLower();
    if (mediaType != "application/json" && !mediaType.endsWith("+json"))
        return false;
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return error.error != QJsonParseError::NoError;
}

// Waits on `clock` and aborts `reply` when the whole deadline passes first.
QCoro::Task<void> watchDeadline(Clock *clock, std::chrono::milliseconds deadline,
                                CancellationToken stop, QPointer<QNetworkReply> reply,
                                std::shared_ptr<bool> fired)
{
    const bool passed = co_await clock->sleepFor(deadline, stop);
    if (passed && reply && reply->isRunning()) {
        *fired = true;
        reply->abort();
    }
}

// The property a reply aborted for its silence carries.
constexpr char streamSilenceTimedOut[] = "folivo.silenceTimedOut";
// The properties of a reply aborted for a redirect away from the service, or
// for a body past its limit.
constexpr char redirectWasRefused[] = "folivo.redirectRefused";
constexpr char bodyWasTooLarge[] = "folivo.bodyTooLarge";

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && effectivePort(a) == effectivePort(b);
}

// Follows a redirect of a request with the session's credentials only back
// to the service's origin; anything else ends the reply.
void followWithinOrigin(QNetworkReply *reply, const QUrl &service)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, service](const QUrl &to) {
        if (sameOrigin(reply->url().resolved(to), service)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        reply->setProperty(redirectWasRefused, true);
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
}

// Ends a reply whose body is announced or grows past `limit` bytes, before
// Qt holds any more of it.
class BodyLimitWatch : public QObject
{
public:
    BodyLimitWatch(QNetworkReply *reply, qint64 limit)
        : QObject(reply)
        , m_reply(reply)
        , m_limit(limit)
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            bool ok = false;
            const qint64 length = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
            if (ok && length > m_limit)
                stop();
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            if (received > m_limit)
                stop();
        });
    }

private:
    void stop()
    {
        if (m_reply->property(bodyWasTooLarge).toBool())
            return;
        m_reply->setProperty(bodyWasTooLarge, true);
        m_reply->abort();
    }

    QNetworkReply *m_reply;
    qint64 m_limit;
};

// Ends an opened reply after `idle` without a byte either way, in place of
// the network manager's transfer timer: Qt restarts that timer through a
// queued call looked up by name for every piece its network thread hands
// over, thousands a second on a fast stream, and all of them ran within one
// turn of the event loop. Here an arrival only stamps a time, and the one
// timer fires at most once per idle time, re-armed for what is left of it.
class StreamSilenceWatch : public QObject
{
public:
    StreamSilenceWatch(QNetworkReply *reply, std::chrono::milliseconds idle)
        : QObject(reply)
        , m_reply(reply)
        , m_idleMs(idle.count())
    {
        m_quiet.start();
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &StreamSilenceWatch::check);
        const auto stamp = [this] { m_quiet.restart(); };
        connect(reply, &QNetworkReply::metaDataChanged, this, stamp);
        connect(reply, &QNetworkReply::readyRead, this, stamp);
        connect(reply, &QNetworkReply::uploadProgress, this, stamp);
        connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
        m_timer.start(int(m_idleMs));
    }

private:
    void check()
    {
        const qint64 quietMs = m_quiet.elapsed();
        if (quietMs < m_idleMs) {
            m_timer.start(int(m_idleMs - quietMs));
            return;
        }
        if (!m_reply->isRunning())
            return;
        m_reply->setProperty(streamSilenceTimedOut, true);
        m_reply->abort();
    }

    QNetworkReply *m_reply;
    qint64 m_idleMs;
    QElapsedTimer m_quiet;
    QTimer m_timer;
};

Error requestTimedOut()
{
    return Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::TimeoutError),
                 QStringLiteral("The request timed out."));
}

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

std::optional<QString> bearerTokenOf(const QNetworkRequest &request)
{
    const QByteArray value = request.rawHeader("Authorization");
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    return QString::fromUtf8(value.mid(7));
}

bool saysAccountRequired(const std::optional<QJsonObject> &body)
{
    if (!body || body->isEmpty())
        return false;
    const QLatin1String marker("account_required");
    const QJsonValue error = body->value(QLatin1String("error"));
    const QJsonValue code = body->value(QLatin1String("code"));
    return (error.isString() && error.toString() == marker)
        || (code.isString() && code.toString() == marker);
}

ServiceResponse responseOf(QNetworkReply *reply, int statusCode)
{
    ServiceResponse response;
    response.statusCode = statusCode;
    response.headers = reply->rawHeaderPairs();
    return response;
}

} // namespace

QByteArray ServiceResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

std::optional<QJsonObject> ServiceResponse::jsonObject() const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

struct ServiceTransport::Attempt
{
    enum class Kind { Failed, NotHttp, Reply, Opened };
    Kind kind = Kind::Failed;
    QNetworkReply::NetworkError code = QNetworkReply::NoError;
    Error failure;
    ServiceResponse response;
    QNetworkReply *opened = nullptr;
};

const QList<std::chrono::seconds> &ServiceTransport::retryDelays()
{
    static const QList<std::chrono::seconds> delays { 2s, 4s, 6s, 8s, 10s };
    return delays;
}

QByteArray ServiceTransport::sessionDigest() const
{
    const std::optional<QString> token = m_sessionToken ? m_sessionToken() : std::nullopt;
    if (!token)
        return {};
    return Sha256::digest(token->toUtf8());
}

ServiceTransport::ServiceTransport(const QUrl &baseURL, QNetworkAccessManager &network,
                                   Clock &clock, NotificationCenter &center, Keychain &keychain,
                                   TokenSource sessionToken, QObject *parent)
    : QObject(parent)
    , m_baseURL(AppConfig::parseBaseURL(baseURL.toString()))
    , m_network(&network)
    , m_clock(&clock)
    , m_center(&center)
    , m_keychain(&keychain)
    , m_sessionToken(std::move(sessionToken))
{
    if (!m_baseURL.isValid())
        m_baseURL = AppConfig::apiBaseURL();
}

ServiceTransport::~ServiceTransport() = default;

void ServiceTransport::setRequestObserver(RequestObserver observer)
{
    m_requestObserver = std::move(observer);
}

void ServiceTransport::observe(const ServiceRequestOutcome &outcome) const
{
    if (m_requestObserver)
        m_requestObserver(outcome);
}

QUrl ServiceTransport::endpoint(const QString &path) const
{
    return AppConfig::appendingPath(m_baseURL, path);
}

QUrl ServiceTransport::endpoint(const QString &path, const QString &id) const
{
    QUrl url = endpoint(path);
    QString encoded = url.path(QUrl::FullyEncoded);
    if (!encoded.endsWith(QLatin1Char('/')))
        encoded += QLatin1Char('/');
    encoded += QString::fromLatin1(QUrl::toPercentEncoding(id));
    url.setPath(encoded, QUrl::StrictMode);
    return url;
}

QNetworkRequest ServiceTransport::buildRequest(const ServiceCall &call, bool opening) const
{
    QNetworkRequest request(call.url);
    const bool deviceHeaders = isServiceOrigin(call.url)
        && (call.deviceHeaders == ServiceCall::DeviceHeaders::Always
            || (call.deviceHeaders == ServiceCall::DeviceHeaders::UnderApi
                && call.url.path(QUrl::FullyEncoded).startsWith(QLatin1String("/api/"))));
    if (deviceHeaders)
        DeviceIdentity::addHeaders(request, *m_keychain);
    // A deadline on the clock bounds the exchange instead; the network
    // manager's timer would run on real time. An opened reply's silence is
    // watched by the transport (StreamSilenceWatch).
    if (!call.deadline && !opening)
        request.setTransferTimeout(int(call.idleTimeout.count()));
    if (!call.accept.isEmpty())
        request.setRawHeader("Accept", call.accept);
    if (call.body && !call.bodyType.isEmpty())
        request.setRawHeader("Content-Type", call.bodyType);
    for (const auto &[name, value] : call.headers)
        request.setRawHeader(name, value);

    std::optional<QString> token;
    if (call.token == ServiceCall::Token::Explicit)
        token = call.explicitToken;
    else if (call.token == ServiceCall::Token::Session && m_sessionToken)
        token = m_sessionToken();
    // A token with a line break or a character outside printable ASCII
    // could split or forge a header: it is never sent.
    const auto printable = [](const QString &text) {
        return std::all_of(text.cbegin(), text.cend(),
                           [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
    };
    if (token && printable(*token))
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    // Qt copies every header into the redirected request: one that
    // identifies the session is checked before it is followed (issue()).
    const bool credentials = deviceHeaders || request.hasRawHeader("Authorization");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         credentials ? QNetworkRequest::UserVerifiedRedirectPolicy
                                     : QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

std::optional<Error> ServiceTransport::transferFailure(const QNetworkReply &reply, qint64 bodyBytes)
{
    if (reply.property(streamSilenceTimedOut).toBool())
        return requestTimedOut();
    if (reply.property(redirectWasRefused).toBool())
        return redirectRefused();
    if (reply.property(bodyWasTooLarge).toBool())
        return bodyTooLarge();
    if (transferFailed(&reply))
        return Error(QStringLiteral("QNetworkReply"), int(reply.error()), reply.errorString());
    const std::optional<qint64> length = promisedLength(reply);
    if (length && bodyBytes != *length)
        return cutShort();
    return std::nullopt;
}

Error ServiceTransport::cutShort()
{
    return Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::RemoteHostClosedError),
                 QCoreApplication::translate("ServiceTransport",
                                             "The connection closed before the reply was whole"));
}

Error ServiceTransport::redirectRefused()
{
    return Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::InsecureRedirectError),
                 QCoreApplication::translate("ServiceTransport",
                                             "The service redirected to another address"));
}

Error ServiceTransport::bodyTooLarge()
{
    return Error(
        QStringLiteral("QNetworkReply"), int(QNetworkReply::ProtocolFailure),
        QCoreApplication::translate("ServiceTransport", "The reply was larger than expected"));
}

bool ServiceTransport::isBodyTooLarge(const Error &error)
{
    return error.domain == QLatin1String("QNetworkReply")
        && error.code == int(QNetworkReply::ProtocolFailure);
}

bool ServiceTransport::isServiceOrigin(const QUrl &url) const { return sameOrigin(url, m_baseURL); }

APIError ServiceTransport::invalidResponse()
{
    return APIError::networkError(
        Error(QStringLiteral("APIClient"), -1,
              QCoreApplication::translate("APIClient", "Invalid server response")));
}

bool ServiceTransport::isInvalidResponse(const APIError &error)
{
    return error.kind() == APIError::Kind::networkError
        && error.underlying().domain == QLatin1String("APIClient") && error.underlying().code == -1;
}

APIError ServiceTransport::httpFailure(const ServiceResponse &response)
{
    return APIError::httpError(response.statusCode, APIError::userMessage(response.jsonObject()));
}

QNetworkReply *ServiceTransport::issue(const QNetworkRequest &request, const ServiceCall &call)
{
    QNetworkReply *reply = nullptr;
    if (call.method == "GET" && !call.body)
        reply = m_network->get(request);
    else if (call.method == "HEAD" && !call.body)
        reply = m_network->head(request);
    else if (call.body)
        reply = m_network->sendCustomRequest(request, call.method, *call.body);
    else
        reply = m_network->sendCustomRequest(request, call.method);
    guardRedirects(reply);
    return reply;
}

void ServiceTransport::guardRedirects(QNetworkReply *reply) const
{
    if (reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt()
        == QNetworkRequest::UserVerifiedRedirectPolicy)
        followWithinOrigin(reply, m_baseURL);
}

QCoro::Task<ServiceTransport::Attempt> ServiceTransport::sendOnce(const QNetworkRequest &request,
                                                                  const ServiceCall &call,
                                                                  CancellationToken cancel,
                                                                  bool openSuccess)
{
    Attempt attempt;
    if (cancel.isCancelled()) {
        attempt.code = QNetworkReply::OperationCanceledError;
        attempt.failure = operationCanceled();
        co_return attempt;
    }

    QNetworkReply *reply = issue(request, call);
    if (openSuccess && !call.deadline)
        new StreamSilenceWatch(reply, call.idleTimeout);
    // A success that open() hands over is its reader's to bound.
    auto *limit = new BodyLimitWatch(reply, call.maxBodyBytes);
    QPointer<QNetworkReply> guard(reply);
    const quint64 cancelId = cancel.onCancel([guard] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });
    CancellationToken stopWatch;
    auto fired = std::make_shared<bool>(false);
    if (call.deadline)
        watchDeadline(m_clock, *call.deadline, stopWatch, guard, fired);

    if (openSuccess) {
        co_await waitForHead(reply);
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        // A success is handed over once its head is in, even when its body
        // has broken off meanwhile: the stream then reads what arrived and
        // ends with the failure, however late this call looked. Only a reply
        // this call abandons (deadline, cancel) is not handed over.
        if (code >= 200 && code <= 299 && !*fired && !cancel.isCancelled()
            && !reply->property(bodyWasTooLarge).toBool()) {
            delete limit;
            stopWatch.cancel();
            cancel.removeCallback(cancelId);
            attempt.kind = Attempt::Kind::Opened;
            attempt.response = responseOf(reply, code);
            attempt.opened = reply;
            co_return attempt;
        }
    }

    co_await reply;
    stopWatch.cancel();
    cancel.removeCallback(cancelId);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray body = transferFailed(reply) ? QByteArray() : reply->readAll();
    std::optional<Error> failure = transferFailure(*reply, body.size());
    if (!failure && unfinishedJson(*reply, body))
        failure = cutShort();
    if (failure && *fired) {
        attempt.kind = Attempt::Kind::Failed;
        attempt.code = QNetworkReply::TimeoutError;
        attempt.failure = requestTimedOut();
    } else if (failure) {
        attempt.kind = Attempt::Kind::Failed;
        attempt.code = QNetworkReply::NetworkError(failure->code);
        attempt.failure = *failure;
    } else if (!status.isValid()) {
        attempt.kind = Attempt::Kind::NotHttp;
    } else {
        attempt.kind = Attempt::Kind::Reply;
        attempt.response = responseOf(reply, status.toInt());
        attempt.response.body = body;
    }
    reply->deleteLater();
    co_return attempt;
}

void ServiceTransport::notify(const ServiceCall &call, const QNetworkRequest &request,
                              int statusCode, const ServiceResponse &response) const
{
    if (call.notices == ServiceCall::Notices::None)
        return;
    if (call.notices == ServiceCall::Notices::Pipeline) {
        if (statusCode == 401 && call.token != ServiceCall::Token::Explicit) {
            QVariantMap info;
            info.insert(QStringLiteral("route"), routeTemplate(call.url));
            info.insert(QStringLiteral("request_id"),
                        QString::fromUtf8(response.header("X-Request-ID")));
            const std::optional<QString> token = bearerTokenOf(request);
            m_center->post(AuthTokenStore::unauthorizedNotification,
                           token ? QVariant(*token) : QVariant(), info);
        } else if (statusCode == 403 && saysAccountRequired(response.jsonObject())) {
            m_center->post(AuthTokenStore::accountRequiredNotification);
        }
        return;
    }
    const auto header = [&response](const QByteArray &name) { return response.header(name); };
    ResponseInspector::inspect(statusCode, request, header, *m_center);
    if (call.notices == ServiceCall::Notices::InspectorAndAccount && statusCode == 403
        && saysAccountRequired(response.jsonObject()))
        m_center->post(AuthTokenStore::accountRequiredNotification);
}

QCoro::Task<APIResult<ServiceResponse>> ServiceTransport::send(ServiceCall call)
{
    return send(std::move(call), CancellationToken());
}

QCoro::Task<APIResult<ServiceResponse>> ServiceTransport::send(ServiceCall call,
                                                               CancellationToken cancel)
{
    APIResult<ServiceOpening> outcome
        = co_await exchange(std::move(call), std::move(cancel), false);
    if (!outcome)
        co_return outcome.error();
    co_return std::move(outcome.value().response);
}

QCoro::Task<APIResult<ServiceOpening>> ServiceTransport::open(ServiceCall call)
{
    return open(std::move(call), CancellationToken());
}

QCoro::Task<APIResult<ServiceOpening>> ServiceTransport::open(ServiceCall call,
                                                              CancellationToken cancel)
{
    co_return co_await exchange(std::move(call), std::move(cancel), true);
}

QCoro::Task<APIResult<ServiceOpening>>
ServiceTransport::exchange(ServiceCall call, CancellationToken cancel, bool openSuccess)
{
    if (!call.url.isValid() || call.url.isRelative())
        co_return APIError::invalidURL();

    const QNetworkRequest request = buildRequest(call, openSuccess);
    const QDateTime start = m_clock->now();
    const auto elapsedMs = [this, &start] { return double(start.msecsTo(m_clock->now())); };
    const QString route = routeTemplate(call.url);
    const QString method = QString::fromLatin1(call.method);
    const QList<std::chrono::seconds> &delays = retryDelays();
    int retries = 0;
    // A retry waits seconds on the clock; the services (this transport and
    // its network manager) may be gone when it wakes.
    const QPointer<ServiceTransport> self(this);

    for (;;) {
        Attempt attempt = co_await sendOnce(request, call, cancel, openSuccess);

        if (attempt.kind == Attempt::Kind::Failed) {
            bool waited = false;
            if (call.retries && call.retryRefusedConnections
                && attempt.code == QNetworkReply::ConnectionRefusedError
                && retries < std::min<qsizetype>(delays.size(), call.refusedRetryLimit)) {
                if (call.retryObserver)
                    call.retryObserver();
                waited = co_await m_clock->sleepFor(delays.at(retries), cancel);
            }
            if (!self)
                co_return APIError::networkError(operationCanceled());
            if (waited) {
                ++retries;
                continue;
            }
            if (call.breadcrumb)
                observe({ method, route, 0, elapsedMs() });
            co_return APIError::networkError(attempt.failure);
        }
        if (attempt.kind == Attempt::Kind::NotHttp)
            co_return invalidResponse();

        ServiceOpening opening;
        opening.response = std::move(attempt.response);
        const int status = opening.response.statusCode;
        if (attempt.kind == Attempt::Kind::Reply) {
            if (call.replyObserver)
                call.replyObserver(opening.response);
            bool waited = false;
            if (call.retries && retries < delays.size()
                && isRetryableGatewayFailure(status, call.method, opening.response.body)) {
                if (call.retryObserver)
                    call.retryObserver();
                waited = co_await m_clock->sleepFor(delays.at(retries), cancel);
            }
            if (!self)
                co_return APIError::networkError(operationCanceled());
            if (waited) {
                ++retries;
                continue;
            }
        }

        if (call.breadcrumb)
            observe({ method, route, status, elapsedMs() });
        notify(call, request, status, opening.response);
        opening.stream = attempt.opened;
        co_return opening;
    }
}

} // namespace folivo
