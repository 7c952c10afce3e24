/*
 * Carries requests and replies over one socket, keeping pipelined replies in request order. Bytes
 * read go through the parser, and handle() queues an exchange for each parsed request and has the
 * double dispatch it. Only the front exchange is activated; its bytes pass through send() into
 * m_out, and pump() moves them to the socket. Once that exchange has reported its end and m_out is
 * empty, advance() drops it and activates the next or closes the socket. m_closed is set once and
 * turns later calls into no-ops.
 */
#include "ServiceConnection.h"

#include "ServiceDouble.h"
#include "ServiceExchange.h"

#include <QTcpSocket>

namespace folivo {

ServiceConnection::ServiceConnection(QTcpSocket *socket, quint64 id, ServiceDouble *server)
    : QObject(server)
    , m_socket(socket)
    , m_id(id)
    , m_server(server)
{
    m_socket->setParent(this);
    m_pumpTimer.setInterval(10);
    connect(&m_pumpTimer, &QTimer::timeout, this, &ServiceConnection::pump);
    connect(m_socket, &QTcpSocket::readyRead, this, &ServiceConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &ServiceConnection::onDisconnected);
    m_pumpClock.start();
}

ServiceConnection::~ServiceConnection()
{
    if (!m_closed) {
        m_closed = true;
        // Cut off before abort(), whose disconnected signal would otherwise run onDisconnected()
        // on an object being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        for (ServiceExchange *ex : std::as_const(m_exchanges))
            ex->connectionClosed();
    }
}

void ServiceConnection::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_server)
        m_server->m_bytesReceived += bytes.size();
    if (m_closed || m_noMoreRequests)
        return;
    const HttpRequestParser::Error error = m_parser.feed(bytes);
    const QList<ServiceRequest> requests = m_parser.takeRequests();
    // Handling a request can run test code that closes or deletes this connection, so the pointer
    // is checked before members are touched again.
    QPointer<ServiceConnection> self(this);
    for (const ServiceRequest &request : requests) {
        if (!self || m_closed || m_noMoreRequests)
            return;
        handle(request);
    }
    if (!self || m_closed)
        return;
    // The client waits for this before it sends the body; only when no reply
    // is being written, so it cannot land inside one.
    if (m_parser.takeContinueRequest() && m_exchanges.isEmpty())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    // Reported after the requests parsed ahead of the error were handled, so their replies go out
    // first.
    if (error != HttpRequestParser::Error::None && !m_noMoreRequests)
        failParse(error);
}

void ServiceConnection::handle(const ServiceRequest &parsed)
{
    ServiceRequest request = parsed;
    request.connectionId = m_id;
    if (request.wantsClose())
        m_noMoreRequests = true;
    auto *exchange = new ServiceExchange(request, this);
    m_exchanges.append(exchange);
    QPointer<ServiceExchange> guard(exchange);
    if (m_server)
        m_server->dispatch(exchange);
    // An exchange further back is activated by advance() when its turn comes.
    if (guard && !m_closed && isFront(exchange) && !exchange->m_active)
        exchange->activate();
}

void ServiceConnection::failParse(HttpRequestParser::Error error)
{
    m_noMoreRequests = true;
    int status = 400;
    QString code = QStringLiteral("bad_request");
    switch (error) {
    case HttpRequestParser::Error::HeadersTooLarge:
        status = 431;
        code = QStringLiteral("headers_too_large");
        break;
    case HttpRequestParser::Error::BodyTooLarge:
        status = 413;
        code = QStringLiteral("body_too_large");
        break;
    case HttpRequestParser::Error::NotImplemented:
        status = 501;
        code = QStringLiteral("transfer_coding_not_supported");
        break;
    default:
        break;
    }
    qWarning("[folivo:double] connection %llu: unparsable request (%d), closing",
             static_cast<unsigned long long>(m_id), status);
    auto *exchange = new ServiceExchange(ServiceRequest(), this);
    m_exchanges.append(exchange);
    exchange->respond(ServiceReply::error(status, code).closingConnection());
    if (isFront(exchange))
        exchange->activate();
}

bool ServiceConnection::isFront(const ServiceExchange *exchange) const
{
    return !m_exchanges.isEmpty() && m_exchanges.first() == exchange;
}

void ServiceConnection::send(const QByteArray &bytes)
{
    if (m_closed)
        return;
    // New bytes join the end of the buffer even when nothing is throttled, so they cannot overtake
    // bytes still held back.
    m_out.append(bytes);
    pump();
}

void ServiceConnection::pump()
{
    if (m_closed)
        return;
    const qint64 now = m_pumpClock.elapsed();
    const qint64 rate = m_exchanges.isEmpty() ? 0 : m_exchanges.first()->bytesPerSecond();
    if (rate <= 0) {
        if (!m_out.isEmpty())
            m_socket->write(m_out);
        m_out.clear();
        m_tokens = 0;
    } else {
        // A token bucket holding at most a tenth of a second's bytes, so an
        // idle spell does not turn into a burst.
        m_tokens
            = qMin(m_tokens + rate * double(now - m_lastPumpMs) / 1000.0, qMax(rate / 10.0, 1.0));
        // Only whole bytes are sent and the fraction stays in m_tokens. At 1000 bytes per second a
        // 10 ms tick adds 10 tokens, up to a cap of 100. At 5 per second the cap would be 0.5, so
        // its floor of 1.0 is what lets a byte go out, about every 200 ms.
        const qint64 n = qMin<qint64>(qint64(m_tokens), m_out.size());
        if (n > 0) {
            m_socket->write(m_out.left(n));
            m_out.remove(0, n);
            m_tokens -= n;
        }
    }
    m_lastPumpMs = now;
    if (!m_out.isEmpty()) {
        if (!m_pumpTimer.isActive())
            m_pumpTimer.start();
        return;
    }
    m_pumpTimer.stop();
    if (m_frontDone)
        advance();
}

void ServiceConnection::exchangeDone(ServiceExchange *exchange, bool closeAfter)
{
    if (!isFront(exchange))
        return;
    // With bytes still in m_out the exchange stays in front, and pump() calls advance() when the
    // last of them is written.
    m_frontDone = true;
    m_closeAfterDrain = m_closeAfterDrain || closeAfter;
    if (m_out.isEmpty())
        advance();
}

// The front reply is out: close, or let the next one write.
void ServiceConnection::advance()
{
    if (m_closed || !m_frontDone)
        return;
    // Reset before the next exchange is activated, since that one may finish at once and set it
    // again.
    m_frontDone = false;
    ServiceExchange *done = m_exchanges.takeFirst();
    // Deleted later because the exchange itself may be further up the call stack.
    done->deleteLater();
    if (m_closeAfterDrain) {
        m_noMoreRequests = true;
        // The socket sends what it holds, then closes.
        m_socket->disconnectFromHost();
        return;
    }
    if (!m_exchanges.isEmpty())
        m_exchanges.first()->activate();
}

void ServiceConnection::abortNow()
{
    if (m_closed)
        return;
    m_socket->abort();
    // abort() may already have run this through the disconnected signal; m_closed makes the second
    // call do nothing.
    onDisconnected();
}

void ServiceConnection::onDisconnected()
{
    if (m_closed)
        return;
    m_closed = true;
    m_pumpTimer.stop();
    m_out.clear();
    // Iterates over a copy with the member already empty, so nothing called from
    // connectionClosed() can change the list under the loop.
    const QList<ServiceExchange *> exchanges = m_exchanges;
    m_exchanges.clear();
    for (ServiceExchange *ex : exchanges) {
        ex->connectionClosed();
        ex->deleteLater();
    }
    Q_EMIT closed(this);
    deleteLater();
}

} // namespace folivo
