/*
 * Turns one reply into a queue of timed steps and plays them in order on a connection. respond(),
 * or beginStream() followed by write() and finish(), adds steps through queue(), and run() takes
 * them off the front once activate() has given this exchange its turn. A delayed step parks the
 * queue on m_timer, whose timeout enters run() again. m_ended is set when a Finish or Close is
 * queued, m_done when it is carried out. connectionClosed() clears the connection pointer, after
 * which run() sends nothing more.
 */
#include "ServiceExchange.h"

#include "ServiceConnection.h"

#include <QDebug>

#include <algorithm>

namespace folivo {

// The connection is the QObject parent, so it deletes an exchange that still exists when it is
// destroyed.
ServiceExchange::ServiceExchange(const ServiceRequest &request, ServiceConnection *connection)
    : QObject(connection)
    , m_request(request)
    , m_connection(connection)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ServiceExchange::run);
}

ServiceExchange::~ServiceExchange() = default;

bool ServiceExchange::noBodyStatus(int status) const
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Reads m_closeAfter, so respond() and beginStream() settle that flag before calling this.
QByteArray ServiceExchange::buildHead(int status, const ServiceReply::Headers &headers,
                                      ServiceReply::Framing framing, qint64 contentLength)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' '
        + ServiceReply::reasonPhrase(status) + "\r\n";
    for (const auto &h : headers) {
        const QByteArray name = h.first.toLower();
        // Framing is ours to decide: it must match what is sent.
        if (name == "content-length" || name == "transfer-encoding" || name == "connection")
            continue;
        head += h.first + ": " + h.second + "\r\n";
    }
    // HEAD is not checked here: its reply to a 10-byte body still says Content-Length: 10, and
    // execute() then holds the bytes back.
    if (!noBodyStatus(status)) {
        switch (framing) {
        case ServiceReply::Framing::Length:
            head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
            break;
        case ServiceReply::Framing::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case ServiceReply::Framing::Close:
            break;
        }
    }
    if (m_closeAfter)
        head += "Connection: close\r\n";
    else if (m_request.version == "HTTP/1.0")
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

void ServiceExchange::respond(const ServiceReply &reply)
{
    if (m_responded) {
        qWarning("[folivo:double] %s %s answered twice; the second reply is dropped",
                 m_request.method.constData(), m_request.target.constData());
        return;
    }
    m_responded = true;
    m_bytesPerSecond = reply.bytesPerSecond();
    // Nothing is queued, so the client gets not even a status line, yet m_responded still blocks a
    // second answer.
    if (reply.kind() == ServiceReply::Kind::Stall)
        return;
    if (reply.kind() == ServiceReply::Kind::HangUp) {
        queue({ Step::Close, reply.delayMs(), {} });
        return;
    }

    if (reply.kind() == ServiceReply::Kind::Stream) {
        if (reply.closesConnection())
            m_closeAfter = true;
        // beginStream() refuses an exchange that has responded, so the flag is lowered here and
        // raised again there.
        m_responded = false;
        beginStream(reply.statusCode(), QByteArray(), reply.framing(), reply.headers(),
                    reply.delayMs());
        // A cut stream ends by closing the connection after that many body
        // bytes, without the end of the body its framing promises.
        qint64 left = reply.cutAfterBytes() >= 0 ? reply.cutAfterBytes() : -1;
        // left counts the body bytes still allowed, -1 meaning no cut. With a cut at 5 and steps
        // of 3 and 4 bytes, the first goes out whole, the second is shortened to 2, and later
        // steps are skipped.
        for (const ServiceReply::Step &s : reply.steps()) {
            if (left < 0) {
                write(s.bytes, s.delayMs);
                continue;
            }
            if (left > 0)
                write(s.bytes.left(left), s.delayMs);
            left = qMax<qint64>(0, left - s.bytes.size());
        }
        if (left >= 0)
            closeConnection();
        else if (!reply.staysOpen())
            finish();
        return;
    }

    m_status = reply.statusCode();
    m_framing = ServiceReply::Framing::Length;
    m_bodyless = m_request.method == "HEAD" || noBodyStatus(m_status);
    m_closeAfter = m_closeAfter || reply.closesConnection() || m_request.wantsClose()
        || reply.cutAfterBytes() >= 0;
    const QByteArray body = noBodyStatus(m_status) ? QByteArray() : reply.body();
    // The length announced is that of the full body even when a fault shortens it. A 10-byte body
    // cut at 4 announces 10, sends 4 and closes; stalled at 4, it queues no end and the connection
    // stays open.
    queue({ Step::Head, reply.delayMs(),
            buildHead(m_status, reply.headers(), m_framing, body.size()) });
    if (reply.cutAfterBytes() >= 0) {
        queue({ Step::Data, 0, body.left(reply.cutAfterBytes()) });
        queue({ Step::Close, 0, {} });
    } else if (reply.stallAfterBytes() >= 0) {
        queue({ Step::Data, 0, body.left(reply.stallAfterBytes()) });
    } else {
        queue({ Step::Data, 0, body });
        queue({ Step::Finish, 0, {} });
    }
}

void ServiceExchange::beginStream(int status, const QByteArray &contentType,
                                  ServiceReply::Framing framing,
                                  const ServiceReply::Headers &headers, int delayMs)
{
    if (m_responded) {
        qWarning("[folivo:double] %s %s: a stream begun after the reply; ignored",
                 m_request.method.constData(), m_request.target.constData());
        return;
    }
    m_responded = true;
    m_streaming = true;
    m_status = status;
    // The order matters: Length becomes Chunked first, so that for an HTTP/1.0 request it then
    // becomes Close, where the end of the connection marks the end of the body.
    if (framing == ServiceReply::Framing::Length)
        framing = ServiceReply::Framing::Chunked;
    // HTTP/1.0 clients do not know chunked coding.
    if (framing == ServiceReply::Framing::Chunked && m_request.version == "HTTP/1.0")
        framing = ServiceReply::Framing::Close;
    m_framing = framing;
    m_bodyless = m_request.method == "HEAD" || noBodyStatus(status);
    m_closeAfter
        = m_closeAfter || m_request.wantsClose() || framing == ServiceReply::Framing::Close;
    ServiceReply::Headers all = headers;
    if (!contentType.isEmpty()) {
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](const auto &h) {
                                     return h.first.compare("Content-Type", Qt::CaseInsensitive)
                                         == 0;
                                 }),
                  all.end());
        all.prepend({ "Content-Type", contentType });
    }
    queue({ Step::Head, delayMs, buildHead(status, all, framing, 0) });
}

void ServiceExchange::write(const QByteArray &bytes, int delayMs)
{
    if (!m_streaming || m_ended) {
        qWarning("[folivo:double] %s %s: write outside an open stream; ignored",
                 m_request.method.constData(), m_request.target.constData());
        return;
    }
    queue({ Step::Data, delayMs, bytes });
}

void ServiceExchange::finish(int delayMs)
{
    if (!m_streaming || m_ended)
        return;
    queue({ Step::Finish, delayMs, {} });
}

// Needs no open stream. Before any answer it acts as a hang-up, and setting m_responded makes a
// later respond() or beginStream() a no-op.
void ServiceExchange::closeConnection(int delayMs)
{
    if (m_ended)
        return;
    m_responded = true;
    queue({ Step::Close, delayMs, {} });
}

void ServiceExchange::abort()
{
    m_steps.clear();
    m_timer.stop();
    if (m_connection)
        m_connection->abortNow();
}

void ServiceExchange::queue(Step step)
{
    // Set on queueing, not on sending, so write() after finish() is refused even while earlier
    // steps are still waiting.
    if (step.kind == Step::Finish || step.kind == Step::Close)
        m_ended = true;
    m_steps.append(step);
    run();
}

// Steps queued before this turn were held back by run(), so the delay of the first one counts from
// here, not from when it was queued.
void ServiceExchange::activate()
{
    m_active = true;
    run();
}

void ServiceExchange::run()
{
    while (m_active && m_connection && !m_timer.isActive() && !m_steps.isEmpty()) {
        Step &next = m_steps.first();
        // Without waited, the timeout would find the same delayed step in front and start the
        // timer again, endlessly.
        if (next.delayMs > 0 && !next.waited) {
            next.waited = true;
            m_timer.start(next.delayMs);
            return;
        }
        // Taken off the list before it runs, because execute() may clear m_steps while still using
        // the step.
        execute(m_steps.takeFirst());
    }
}

void ServiceExchange::execute(const Step &step)
{
    switch (step.kind) {
    case Step::Head:
        m_connection->send(step.bytes);
        Q_EMIT responseStarted(m_status);
        break;
    case Step::Data:
        // An empty piece must not be sent as a chunk: a chunk of size 0 ends a chunked body.
        if (m_bodyless || step.bytes.isEmpty())
            break;
        // The size line is hexadecimal: a piece of 26 bytes is preceded by 1a.
        if (m_framing == ServiceReply::Framing::Chunked)
            m_connection->send(QByteArray::number(step.bytes.size(), 16) + "\r\n" + step.bytes
                               + "\r\n");
        else
            m_connection->send(step.bytes);
        break;
    case Step::Finish:
        if (m_framing == ServiceReply::Framing::Chunked && !m_bodyless)
            m_connection->send("0\r\n\r\n");
        // Set before calling out, so a connectionClosed() that follows does not emit
        // disconnected(). A slot on finished() can bring the connection down, hence the check of
        // m_connection after it.
        m_done = true;
        m_steps.clear();
        Q_EMIT finished();
        if (m_connection)
            m_connection->exchangeDone(this, m_closeAfter);
        break;
    case Step::Close:
        m_done = true;
        m_steps.clear();
        m_connection->exchangeDone(this, true);
        break;
    }
}

void ServiceExchange::connectionClosed()
{
    m_connection = nullptr;
    m_timer.stop();
    m_steps.clear();
    // A reply whose end was queued but not yet carried out still counts as interrupted.
    if (!m_done)
        Q_EMIT disconnected();
}

} // namespace folivo
