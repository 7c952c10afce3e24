#pragma once

#include "DoubleAccounts.h"
#include "ProgressRoutes.h"
#include "RoutePattern.h"
#include "ServiceExchange.h"
#include "ServiceReply.h"
#include "ServiceRequest.h"
#include "SyncServiceState.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSslServer;
class QTcpSocket;
class QTcpServer;

namespace folivo {

class ServiceConnection;
struct ApiServiceState;
struct AppConfigState;
struct ShareServiceState;
struct CloudServiceState;
struct RecoveryServiceState;

// A local stand-in for the Folivo service: an HTTP/1.1 server on 127.0.0.1
// that answers from routes registered by the test (or by installDefaultRoutes,
// the in-memory service model shared with the standalone program), logs every
// request, and can stream, stall, cut, delay and throttle its replies.
//
//   ServiceDouble service;
//   QVERIFY(service.start());
//   service.reply("GET", "/api/me", ServiceReply::json({{"id", "u1"}}));
//   service.enqueue("POST", "/api/sync/v1/push",
//                   {ServiceReply::error(502, "bad_gateway"), ServiceReply::error(502,
//                   "bad_gateway")});
//   service.on("GET", "/api/books/{id}/content", [](const ServiceRequest &r) {
//       return ServiceReply::json({{"bookId", r.capture("id")}});
//   });
//   QNetworkRequest req(service.url("/api/me"));
//
// Routing: the newest registration whose method and pattern match wins, so a
// test overrides the defaults by registering after installDefaultRoutes().
// Method "*" matches any method; HEAD falls back to the GET route. A queue
// route answers with its replies one per request, in order; once empty it is
// skipped and older routes answer again. No match: 404 {"error":"not_found"}.
class ServiceDouble : public QObject
{
    Q_OBJECT

public:
    using Responder = std::function<ServiceReply(const ServiceRequest &)>;
    using ExchangeHandler = std::function<void(ServiceExchange *)>;

    explicit ServiceDouble(QObject *parent = nullptr);
    ~ServiceDouble() override;

    // Listens on 127.0.0.1 at port (0: any free port).
    bool start(quint16 port = 0);
    // Stops listening and closes every connection; the log stays.
    void stop();
    bool isListening() const;
    // Stops accepting connections for `ms` (a client connecting meanwhile is
    // refused), then listens again on the same port. Open connections stay.
    void refuseConnections(int ms);
    // A lost connection: stops listening and drops every open connection
    // (replies in flight are cut), keeping the routes, the modelled state and
    // the log; resumeListening() listens again on the same port. The
    // standalone program does the same on "stop" and "start" lines of its
    // standard input when run with --control.
    void pauseListening();
    bool resumeListening();
    quint16 port() const;
    QString errorString() const { return m_error; }
    // "http://127.0.0.1:PORT/"
    QUrl baseUrl() const;
    // An address on the double: url("/api/books?page=2").
    QUrl url(const QString &pathAndQuery) const;

    // Routes.
    void on(const QByteArray &method, const QString &pattern, Responder responder);
    void onExchange(const QByteArray &method, const QString &pattern, ExchangeHandler handler);
    void reply(const QByteArray &method, const QString &pattern, const ServiceReply &reply);
    // Adds replies to the route's queue (one queue per method and pattern).
    void enqueue(const QByteArray &method, const QString &pattern,
                 const QList<ServiceReply> &replies);
    void removeRoutes(const QByteArray &method, const QString &pattern);
    void clearRoutes();
    // The modelled service's endpoints (see ServiceDefaultRoutes.cpp), over
    // accounts of their own (each call starts with none).
    void installDefaultRoutes();
    // The accounts the default routes serve: who a bearer token belongs to,
    // the devices, codes and consents (route files share it).
    DoubleAccounts &accounts() { return *m_accounts; }
    // The account sync service the default routes serve.
    SyncServiceState &sync() { return *m_sync; }
    // The reading positions the default routes keep (see ProgressRoutes.h).
    ProgressServiceState &progress() { return *m_progress; }
    // The cloud processing the default routes serve (see CloudRoutes.h);
    // only after installDefaultRoutes().
    CloudServiceState &cloud();
    // The API client's settings and memory the default routes serve (see
    // ApiRoutes.h); only after installDefaultRoutes().
    ApiServiceState &api();
    // The application configuration and the store lookup the default routes
    // serve (see AppConfigRoutes.h); only after installDefaultRoutes().
    AppConfigState &appConfig();
    // The public links of discussions the default routes serve (see
    // ShareRoutes.h); only after installDefaultRoutes().
    ShareServiceState &shares();
    // The recovery of processed results the default routes serve (see
    // RecoveryRoutes.h); only after installDefaultRoutes().
    RecoveryServiceState &recovery();

    // The log of requests, oldest first.
    QList<ServiceRequest> requests() const { return m_log; }
    // Those whose method and path match (method "*": any).
    QList<ServiceRequest> requests(const QByteArray &method, const QString &pattern) const;
    int requestCount(const QByteArray &method, const QString &pattern) const;
    // The newest request (an empty one when none).
    ServiceRequest lastRequest() const;
    void clearRequests() { m_log.clear(); }

    int connectionCount() const { return int(m_connectionsAccepted); } // since construction
    int openConnectionCount() const { return int(m_connections.size()); }
    // Bytes read from every connection since construction.
    qint64 bytesReceived() const { return m_bytesReceived; }
    // Real time spent routing and answering requests: benchmarks that run
    // the double in their own process print their figures without it too.
    qint64 handlingNs() const { return m_handlingNs; }

Q_SIGNALS:
    // A whole request arrived (after it was logged, before its route runs).
    void requestReceived(const ServiceRequest &request);
    // A reply's status line and headers were sent.
    void responseStarted(quint64 requestId, int status);

private:
    friend class ServiceConnection;

    struct Route
    {
        QByteArray method;
        RoutePattern pattern;
        Responder responder;
        ExchangeHandler exchangeHandler;
        std::optional<ServiceReply> canned;
        QList<ServiceReply> queue;
        bool isQueue = false;
        bool live() const { return !isQueue || !queue.isEmpty(); }
    };

    void onNewConnection();
    void dispatch(ServiceExchange *exchange);
    Route *findRoute(const ServiceRequest &request, QHash<QString, QString> *captures);
    void addRoute(Route route);

    QTcpServer *m_server;
    std::shared_ptr<DoubleAccounts> m_accounts = std::make_shared<DoubleAccounts>();
    std::shared_ptr<SyncServiceState> m_sync = std::make_shared<SyncServiceState>();
    std::shared_ptr<ProgressServiceState> m_progress = std::make_shared<ProgressServiceState>();
    std::shared_ptr<CloudServiceState> m_cloud;
    std::shared_ptr<RecoveryServiceState> m_recovery;
    std::shared_ptr<ApiServiceState> m_api;
    std::shared_ptr<AppConfigState> m_appConfig;
    std::shared_ptr<ShareServiceState> m_shares;
    QList<ServiceConnection *> m_connections;
    QList<Route> m_routes; // oldest first
    QList<ServiceRequest> m_log;
    QElapsedTimer m_clock;
    quint64 m_connectionsAccepted = 0;
    quint64 m_requestsReceived = 0;
    qint64 m_bytesReceived = 0;
    qint64 m_handlingNs = 0;
    QString m_error;
    quint16 m_pausedPort = 0;

public:
    // --- https: a second listener on 127.0.0.1 that serves the same routes
    // over TLS, presenting the run's certificate (TlsTestCertificate), for
    // clients that accept only https addresses. stop() closes it too.
    bool startTls(quint16 port = 0);
    bool isListeningTls() const;
    quint16 tlsPort() const;
    // "https://127.0.0.1:PORT/"
    QUrl tlsBaseUrl() const;
    // An https address on the double: tlsUrl("/pkg/1").
    QUrl tlsUrl(const QString &pathAndQuery) const;

private:
    void onNewTlsConnections();
    // Serves an accepted connection, plain or TLS.
    void serve(QTcpSocket *socket);
    QSslServer *m_tlsServer = nullptr;
};

} // namespace folivo
