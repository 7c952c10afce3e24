/*
 * Runs a local HTTP server, with an optional TLS listener beside it, that answers from a list of
 * registered routes. Accepted sockets from both listeners go to serve(), which wraps them in a
 * ServiceConnection; the connection calls dispatch() with each request it has parsed. dispatch()
 * numbers the request, picks a route, logs it, emits requestReceived and then answers. Routes may
 * be added or removed at any time, even from a slot or handler running inside dispatch(), which
 * therefore works on copies of what it needs from the route.
 */
#include "ServiceDouble.h"

#include "ServiceConnection.h"

#include "TlsTestCertificate.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace folivo {

ServiceDouble::ServiceDouble(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    qRegisterMetaType<ServiceRequest>();
    m_clock.start();
    connect(m_server, &QTcpServer::newConnection, this, &ServiceDouble::onNewConnection);
}

ServiceDouble::~ServiceDouble()
{
    // Connections have to go while this object's members still exist, since they use its counters
    // and list; left to the QObject destructor, they would be deleted after those members.
    stop();
    // Connections closed above may still wait for deleteLater.
    qDeleteAll(findChildren<ServiceConnection *>(Qt::FindDirectChildrenOnly));
}

bool ServiceDouble::start(quint16 port)
{
    if (m_server->isListening()) {
        m_error = QStringLiteral("already listening on port %1").arg(m_server->serverPort());
        return false;
    }
    // Port 0 lets the system pick a free port, which port() then reports. A failure leaves its
    // reason in m_error, and a success clears it.
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        m_error = m_server->errorString();
        return false;
    }
    m_error.clear();
    return true;
}

void ServiceDouble::stop()
{
    m_server->close();
    if (m_tlsServer)
        m_tlsServer->close();
    const QList<ServiceConnection *> connections = m_connections;
    m_connections.clear();
    for (ServiceConnection *c : connections) {
        // abortNow() emits closed, whose slot edits m_connections; it is cut off here because the
        // list has already been emptied.
        c->disconnect(this);
        c->abortNow();
    }
}

void ServiceDouble::refuseConnections(int ms)
{
    // Read before close(), after which serverPort() returns 0.
    const quint16 listeningOn = port();
    if (!m_server->isListening() || listeningOn == 0)
        return;
    m_server->close();
    QPointer<ServiceDouble> self(this);
    QTimer::singleShot(ms, this, [self, listeningOn] {
        // Does nothing if something else, such as start(), has made the server listen again in the
        // meantime.
        if (self && !self->m_server->isListening()
            && !self->m_server->listen(QHostAddress::LocalHost, listeningOn))
            qWarning("[folivo:double] cannot listen again on port %u", unsigned(listeningOn));
    });
}

void ServiceDouble::pauseListening()
{
    if (!m_server->isListening())
        return;
    // Saved before stop(), which resets the server's port to 0. A second call while paused returns
    // above and keeps the saved port.
    m_pausedPort = port();
    stop();
}

bool ServiceDouble::resumeListening()
{
    if (m_server->isListening())
        return true;
    // False when no port was ever saved, or when listening on it fails; start() then leaves the
    // reason in m_error.
    return m_pausedPort != 0 && start(m_pausedPort);
}

bool ServiceDouble::isListening() const { return m_server->isListening(); }

quint16 ServiceDouble::port() const { return m_server->serverPort(); }

QUrl ServiceDouble::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

QUrl ServiceDouble::url(const QString &pathAndQuery) const
{
    QString relative = pathAndQuery;
    // Leading slashes are dropped because QUrl would read "//name" as a host. "/api/books?page=2"
    // becomes "api/books?page=2", which resolves against the base address's root.
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return baseUrl().resolved(QUrl(relative));
}

void ServiceDouble::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        serve(socket);
}

void ServiceDouble::serve(QTcpSocket *socket)
{
    // Ids start at 1, and the same counter serves as connectionCount(), so it never goes down when
    // connections close.
    auto *connection = new ServiceConnection(socket, ++m_connectionsAccepted, this);
    m_connections.append(connection);
    connect(connection, &ServiceConnection::closed, this,
            [this](ServiceConnection *c) { m_connections.removeOne(c); });
}

void ServiceDouble::addRoute(Route route)
{
    // An invalid pattern only gives a warning: the route is still stored, but its match() always
    // returns false.
    if (!route.pattern.isValid())
        qWarning("[folivo:double] invalid route pattern \"%s\"",
                 qPrintable(route.pattern.pattern()));
    m_routes.append(std::move(route));
}

void ServiceDouble::on(const QByteArray &method, const QString &pattern, Responder responder)
{
    Route r;
    // findRoute() compares methods exactly, so "get" has to be stored as "GET".
    r.method = method.toUpper();
    r.pattern = RoutePattern(pattern);
    r.responder = std::move(responder);
    addRoute(std::move(r));
}

void ServiceDouble::onExchange(const QByteArray &method, const QString &pattern,
                               ExchangeHandler handler)
{
    Route r;
    r.method = method.toUpper();
    r.pattern = RoutePattern(pattern);
    r.exchangeHandler = std::move(handler);
    addRoute(std::move(r));
}

void ServiceDouble::reply(const QByteArray &method, const QString &pattern,
                          const ServiceReply &reply)
{
    Route r;
    r.method = method.toUpper();
    r.pattern = RoutePattern(pattern);
    r.canned = reply;
    addRoute(std::move(r));
}

void ServiceDouble::enqueue(const QByteArray &method, const QString &pattern,
                            const QList<ServiceReply> &replies)
{
    const QByteArray m = method.toUpper();
    // A queue that has run empty is still found here and refilled in its old place in the list.
    // Routes registered since then stay newer and go on winning over it.
    for (Route &r : m_routes) {
        if (r.isQueue && r.method == m && r.pattern.pattern() == pattern) {
            r.queue.append(replies);
            return;
        }
    }
    Route r;
    r.method = m;
    r.pattern = RoutePattern(pattern);
    r.isQueue = true;
    r.queue = replies;
    addRoute(std::move(r));
}

void ServiceDouble::removeRoutes(const QByteArray &method, const QString &pattern)
{
    const QByteArray m = method.toUpper();
    // Compares the pattern's text, not what it matches: removing "/a/{id}" leaves "/a/{name}" in
    // place. Queues and fixed replies under the same text go together.
    m_routes.removeIf(
        [&](const Route &r) { return r.method == m && r.pattern.pattern() == pattern; });
}

void ServiceDouble::clearRoutes() { m_routes.clear(); }

// The returned pointer leads into m_routes and holds only until that list changes. Null means no
// live route matched.
ServiceDouble::Route *ServiceDouble::findRoute(const ServiceRequest &request,
                                               QHash<QString, QString> *captures)
{
    const QByteArray rawPath = request.rawPath();
    auto search = [&](const QByteArray &method) -> Route * {
        // Runs from the newest route to the oldest. An empty queue is not live and is passed over,
        // which lets an older route answer.
        for (qsizetype i = m_routes.size() - 1; i >= 0; --i) {
            Route &r = m_routes[i];
            if ((r.method == method || r.method == "*") && r.live()
                && r.pattern.match(rawPath, captures))
                return &r;
        }
        return nullptr;
    };
    Route *route = search(request.method);
    // The first search also accepts "*" routes, so a "*" route answers a HEAD request even when a
    // newer GET route matches the path.
    if (!route && request.method == "HEAD")
        route = search("GET");
    return route;
}

void ServiceDouble::dispatch(ServiceExchange *exchange)
{
    QElapsedTimer handling;
    handling.start();
    // Adds the time on whichever path the function returns, slots and responders included. Work
    // that a handler puts off until later is not counted.
    const auto counted
        = qScopeGuard([this, &handling] { m_handlingNs += handling.nsecsElapsed(); });
    // A reference to the exchange's own request, so the id, time and captures set below are what
    // the responder or handler sees.
    ServiceRequest &request = exchange->m_request;
    request.id = ++m_requestsReceived;
    request.receivedMs = m_clock.elapsed();

    QHash<QString, QString> captures;
    Route *route = findRoute(request, &captures);
    request.captures = captures;
    // Taken now, so replies follow the order of arrival.
    std::optional<ServiceReply> queued;
    // takeFirst() needs a non-empty list; findRoute() returns a queue route only while it has
    // replies left.
    if (route && route->isQueue)
        queued = route->queue.takeFirst();
    // Copied because a slot or the responder itself may change m_routes, leaving route dangling
    // and destroying a function while it runs.
    Responder responder = route ? route->responder : Responder();
    ExchangeHandler handler = route ? route->exchangeHandler : ExchangeHandler();
    std::optional<ServiceReply> canned = route ? route->canned : std::nullopt;

    const quint64 id = request.id;
    connect(exchange, &ServiceExchange::responseStarted, this,
            [this, id](int status) { Q_EMIT responseStarted(id, status); });
    // Logged before the signal, so a slot on requestReceived already finds this request in
    // lastRequest().
    m_log.append(request);

    // A slot may close the connection, and the exchange may be gone when emit returns.
    QPointer<ServiceExchange> guard(exchange);
    Q_EMIT requestReceived(request);
    if (!guard)
        return;

    // Each registering function fills one kind of answer, so the order matters little. The 404 at
    // the end also serves a route registered with an empty function.
    if (queued)
        exchange->respond(*queued);
    else if (canned)
        exchange->respond(*canned);
    else if (responder)
        exchange->respond(responder(exchange->request()));
    else if (handler)
        handler(exchange);
    else
        exchange->respond(
            ServiceReply::error(404, QStringLiteral("not_found"),
                                QStringLiteral("No route for %1 %2")
                                    .arg(QString::fromLatin1(request.method), request.path)));
}

QList<ServiceRequest> ServiceDouble::requests(const QByteArray &method,
                                              const QString &pattern) const
{
    // Uses the routes' matching rules but needs no such route to exist. An invalid pattern finds
    // nothing, and HEAD requests are not listed under "GET".
    const RoutePattern p(pattern);
    const QByteArray m = method.toUpper();
    QList<ServiceRequest> out;
    for (const ServiceRequest &r : m_log) {
        if ((m == "*" || r.method == m) && p.match(r.rawPath()))
            out.append(r);
    }
    return out;
}

int ServiceDouble::requestCount(const QByteArray &method, const QString &pattern) const
{
    return int(requests(method, pattern).size());
}

ServiceRequest ServiceDouble::lastRequest() const
{
    return m_log.isEmpty() ? ServiceRequest() : m_log.last();
}

// ---- https -----------------------------------------------------------------------------

bool ServiceDouble::startTls(quint16 port)
{
    const TlsTestCertificate &run = TlsTestCertificate::forThisRun();
    if (!run.isValid()) {
        m_error = run.error;
        return false;
    }
    // Made on the first call and kept when stop() closes it, so a later call listens again with
    // the same certificate and connections.
    if (!m_tlsServer) {
        m_tlsServer = new QSslServer(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(run.certificate);
        config.setPrivateKey(run.key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
        m_tlsServer->setSslConfiguration(config);
        // A connection is handed over once its handshake is done.
        connect(m_tlsServer, &QTcpServer::pendingConnectionAvailable, this,
                &ServiceDouble::onNewTlsConnections);
    }
    if (m_tlsServer->isListening()) {
        m_error = QStringLiteral("already listening on port %1").arg(m_tlsServer->serverPort());
        return false;
    }
    if (!m_tlsServer->listen(QHostAddress::LocalHost, port)) {
        m_error = m_tlsServer->errorString();
        return false;
    }
    m_error.clear();
    return true;
}

// m_tlsServer stays null until startTls() first gets a valid certificate, so both this and
// tlsPort() check it.
bool ServiceDouble::isListeningTls() const { return m_tlsServer && m_tlsServer->isListening(); }

quint16 ServiceDouble::tlsPort() const { return m_tlsServer ? m_tlsServer->serverPort() : 0; }

QUrl ServiceDouble::tlsBaseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(tlsPort()));
}

QUrl ServiceDouble::tlsUrl(const QString &pathAndQuery) const
{
    // Slashes are dropped for the same reason as in url().
    QString relative = pathAndQuery;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return tlsBaseUrl().resolved(QUrl(relative));
}

void ServiceDouble::onNewTlsConnections()
{
    // From here TLS sockets take the same way as plain ones, sharing routes, log, ids and
    // counters.
    while (QTcpSocket *socket = m_tlsServer->nextPendingConnection())
        serve(socket);
}

} // namespace folivo
