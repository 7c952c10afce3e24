#pragma once

#include "service/APIError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace folivo {

class CancellationToken;
class Clock;
class Keychain;
class NotificationCenter;

// An HTTP reply of the service whose body arrived whole.
struct ServiceResponse
{
    int statusCode = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The first header of that name, compared without regard to case; null
    // when absent, empty (not null) when present without a value.
    QByteArray header(const QByteArray &name) const;
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    // The body as a JSON object, or none (not JSON, or another JSON value).
    std::optional<QJsonObject> jsonObject() const;
};

// One request to the service as a client describes it. The transport builds
// the network request from it and sends it.
struct ServiceCall
{
    enum class Token {
        Session, // the session's bearer token, when signed in
        Explicit, // `explicitToken`, even when empty
        None, // no "Authorization" at all
    };
    // Device headers go to the service's own origin (scheme, host and port)
    // only, whatever is asked here.
    enum class DeviceHeaders {
        UnderApi, // only when the address's path begins with "/api/"
        Always,
        // None at all: an address the service handed out (a package on a
        // storage host) learns nothing of this device.
        Never,
    };
    // Who turns the service's answers about the session into the
    // application-wide notifications.
    enum class Notices {
        // The shared response inspector: a 401 to a request with a bearer
        // token, a 403 carrying the consent header.
        Inspector,
        // The inspector, and a 403 whose JSON body says "account_required".
        InspectorAndAccount,
        // The API client's own rules: a 401 unless the token was explicit
        // (object: the token sent, or none), a 403 "account_required".
        Pipeline,
        // None at all (the session check, whose 401 must not start another).
        None,
    };

    static constexpr std::chrono::milliseconds defaultIdleTimeout { 60'000 };
    // The largest body send() reads whole unless the call says otherwise:
    // room for the service's largest JSON answers (a whole book's content).
    static constexpr qint64 defaultMaxBodyBytes = 64 << 20;

    QUrl url;
    QByteArray method = "GET";
    // Sent with "Content-Type: " + bodyType (none when it is empty).
    std::optional<QByteArray> body;
    QByteArray bodyType = "application/json";
    // Further headers, set last (a "Range" of a resumed download).
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray accept = "application/json"; // empty: no "Accept"
    Token token = Token::Session;
    QString explicitToken;
    DeviceHeaders deviceHeaders = DeviceHeaders::UnderApi;
    // The longest silence of the connection (the network manager's timer;
    // for open(), one of the transport's own that costs nothing per arrival).
    std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
    // A limit on the whole exchange, on the transport's clock; when given it
    // replaces the idle time-out. A reply not complete by then is abandoned.
    std::optional<std::chrono::milliseconds> deadline;
    // A body read whole that grows past this is abandoned as soon as it does
    // (a `networkError`); a stream open() hands over is its reader's to bound.
    qint64 maxBodyBytes = defaultMaxBodyBytes;
    // Retry refused connections and passing gateway failures on the schedule.
    bool retries = false;
    // With `retries`: false retries only the gateway failures (a request
    // that never reached the service is not sent again).
    bool retryRefusedConnections = true;
    // How many of the schedule's retries a refused connection gets: two
    // (2 s, then 4 s) where a person waits for the answer, so a service that
    // is not running says so in seconds instead of half a minute; work that
    // nobody watches (sync) may ask for the whole schedule.
    int refusedRetryLimit = 2;
    Notices notices = Notices::Inspector;
    // Tell the transport's request observer (the crash reporter's
    // breadcrumbs) the final outcome.
    bool breadcrumb = false;
    // Sees every HTTP reply read whole, retried ones included.
    std::function<void(const ServiceResponse &)> replyObserver;
    // Told as each retry wait begins, so whoever waits can say so.
    std::function<void()> retryObserver;
};

// The final outcome of a call that asks for its breadcrumb, as the
// transport's request observer is told it.
struct ServiceRequestOutcome
{
    QString method; // as sent ("GET")
    QString route; // the address's routeTemplate(): no ids
    int statusCode = 0; // 0: no HTTP reply (a transport failure)
    // From the first send to the outcome on the transport's clock, retry
    // waits included.
    double durationMs = 0;
};

// What open() hands over: a success whose body is still to come, or any
// other reply, read whole.
struct ServiceOpening
{
    // A 2xx reply whose status line and headers are in; the receiver owns it.
    QNetworkReply *stream = nullptr;
    // Otherwise the final reply.
    ServiceResponse response;
};

// The one way requests reach the Folivo service. It builds every request
// (the address under the base address, the device headers, the JSON headers,
// the bearer token, the time-outs), sends it through the one network manager,
// retries refused connections and passing gateway failures after 2, 4, 6, 8
// and 10 s on its clock, reports the session answers, and tells complete
// replies from broken ones: a reply is an answer only when its whole body
// arrived, so a body cut short, a cancel or a deadline after the headers is a
// `networkError` like any other transport failure.
//
// A request that carries a token or the device headers follows a redirect
// only within the service's origin (its scheme, host and port); one anywhere
// else is refused (`redirectRefused()`), so what identifies the session never
// leaves the service. Requests that carry neither follow redirects that do
// not step down from https.
//
// Lives on the thread of its network manager (the main thread); calls overlap.
class ServiceTransport : public QObject
{
    Q_OBJECT

public:
    // The session's bearer token, none when signed out.
    using TokenSource = std::function<std::optional<QString>()>;
    // Told of the final outcome of each call that asks for its breadcrumb.
    using RequestObserver = std::function<void(const ServiceRequestOutcome &)>;

    static const QList<std::chrono::seconds> &retryDelays(); // 2, 4, 6, 8, 10

    // `baseURL` that is no absolute http(s) address with a host gives the
    // configured one (AppConfig::apiBaseURL).
    ServiceTransport(const QUrl &baseURL, QNetworkAccessManager &network, Clock &clock,
                     NotificationCenter &center, Keychain &keychain, TokenSource sessionToken,
                     QObject *parent = nullptr);
    ~ServiceTransport() override;

    QUrl baseURL() const { return m_baseURL; }
    // The SHA-256 of the session's bearer token (empty when signed out): tells
    // one session from another without handing the token out.
    QByteArray sessionDigest() const;
    // The base address with `path` appended ("api/library").
    QUrl endpoint(const QString &path) const;
    // The same, then `id` as one more path segment, percent-encoded whole (a
    // "/" or "?" in an id stays inside its segment).
    QUrl endpoint(const QString &path, const QString &id) const;

    Clock &clock() const { return *m_clock; }

    // Replaces the request observer (none: nobody is told). The root installs
    // the one that leaves the crash reporter's breadcrumbs.
    void setRequestObserver(RequestObserver observer);
    NotificationCenter &notificationCenter() const { return *m_center; }

    // The network request of `call`, as send() (or, `opening`, open()) sends it.
    QNetworkRequest buildRequest(const ServiceCall &call, bool opening = false) const;

    // Sends `call` and reads the reply whole. Any complete HTTP reply is a
    // value, whatever its status; the error is `networkError` (transport
    // failure, incomplete reply, deadline, cancel, a reply that is not HTTP)
    // or `invalidURL`. `cancel` stops the request in flight or a retry wait; a
    // cancelled retry wait makes the reply in hand the final one.
    QCoro::Task<APIResult<ServiceResponse>> send(ServiceCall call);
    QCoro::Task<APIResult<ServiceResponse>> send(ServiceCall call, CancellationToken cancel);

    // The same, except that a 2xx reply is handed over as soon as its headers
    // are in, for the caller to read as it streams (its body may have ended or
    // broken off already); `cancel` and the deadline then no longer apply to
    // it. Whoever reads it judges its end with transferFailure().
    QCoro::Task<APIResult<ServiceOpening>> open(ServiceCall call);
    QCoro::Task<APIResult<ServiceOpening>> open(ServiceCall call, CancellationToken cancel);

    // Why the transfer of a finished reply, whose body came to `bodyBytes`
    // bytes, is not complete; none when it is. That is the reply's own
    // transfer error, or a body shorter or longer than its Content-Length:
    // Qt's HTTP/1 client can finish a reply without error when its connection
    // closes mid-body (see ServiceTransport.cpp), so the error code alone
    // does not prove that the whole body arrived.
    static std::optional<Error> transferFailure(const QNetworkReply &reply, qint64 bodyBytes);
    // The failure of a body that stopped before its end.
    static Error cutShort();
    // The failure of a redirect away from the service's origin.
    static Error redirectRefused();
    // The failure of a body past its call's limit.
    static Error bodyTooLarge();
    static bool isBodyTooLarge(const Error &error);

    // Whether `url` is at the service's origin: its scheme, host and port.
    bool isServiceOrigin(const QUrl &url) const;
    // Judges the redirects of a reply to a request of buildRequest() that
    // its caller sent itself: one that carries the session's credentials
    // follows them only within the service's origin.
    void guardRedirects(QNetworkReply *reply) const;

    // The error of a reply that is not HTTP ("APIClient", -1, "Invalid server
    // response").
    static APIError invalidResponse();
    static bool isInvalidResponse(const APIError &error);
    // `httpError` with the status and the service's code or message.
    static APIError httpFailure(const ServiceResponse &response);

private:
    struct Attempt;
    QCoro::Task<APIResult<ServiceOpening>> exchange(ServiceCall call, CancellationToken cancel,
                                                    bool openSuccess);
    QCoro::Task<Attempt> sendOnce(const QNetworkRequest &request, const ServiceCall &call,
                                  CancellationToken cancel, bool openSuccess);
    QNetworkReply *issue(const QNetworkRequest &request, const ServiceCall &call);
    void notify(const ServiceCall &call, const QNetworkRequest &request, int statusCode,
                const ServiceResponse &response) const;
    void observe(const ServiceRequestOutcome &outcome) const;

    QUrl m_baseURL;
    QNetworkAccessManager *m_network;
    Clock *m_clock;
    NotificationCenter *m_center;
    Keychain *m_keychain;
    TokenSource m_sessionToken;
    RequestObserver m_requestObserver;
};

} // namespace folivo
