#include "discuss/engine/DiscussEventStream.h"

#include "discuss/engine/DiscussClient.h"
#include "service/ServiceTransport.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTimer>

namespace folivo {

DiscussEventStream::DiscussEventStream(QNetworkReply *reply, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
{
    reply->setParent(this);
    // The bytes are read where they are delivered, once per turn of the
    // event loop: a fast service's frames may each come in a read of its own.
    connect(reply, &QNetworkReply::readyRead, this, [this] { queueDrain(); });
    connect(reply, &QNetworkReply::finished, this, &DiscussEventStream::onReplyFinished);
    // A timer rather than a posted call: the loop fires it beside the other
    // due timers, once a turn, after the events waiting (painting among them),
    // where queued calls re-posted from their own turn can run several times
    // before a timer's turn comes.
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, [this] {
        if (drainLines() && m_replyEnded)
            onReplyFinished();
    });
    // Bytes that came with the headers are read once the owner could connect.
    QTimer::singleShot(0, this, [this] {
        if (!m_reply || m_finished)
            return;
        if (m_reply->isFinished())
            onReplyFinished();
        else
            queueDrain();
    });
}

// Suspends next() until an event arrives or the stream ends.
struct DiscussEventStream::Arrival
{
    DiscussEventStream *stream;
    bool await_ready() const noexcept { return !stream->m_buffer.isEmpty() || stream->m_finished; }
    void await_suspend(std::coroutine_handle<> consumer) noexcept { stream->m_waiter = consumer; }
    void await_resume() const noexcept { }
};

DiscussEventStream::~DiscussEventStream()
{
    releaseReply();
    m_finished = true;
    wakeConsumer();
}

DiscussEventStreamPtr makeDiscussEventStream(QNetworkReply *reply)
{
    return DiscussEventStreamPtr(new DiscussEventStream(reply), [](DiscussEventStream *stream) {
        stream->cancel();
        stream->deleteLater();
    });
}

QCoro::Task<std::optional<DiscussEvent>> DiscussEventStream::next()
{
    co_await Arrival { this };
    if (m_buffer.isEmpty())
        co_return std::nullopt;
    co_return m_buffer.takeFirst();
}

void DiscussEventStream::wakeConsumer()
{
    // Resumed directly, so each event reaches the consumer before the next
    // line is read; deletion of the stream is always deferred, so the
    // consumer may drop it from here.
    if (std::coroutine_handle<> consumer = std::exchange(m_waiter, nullptr))
        consumer.resume();
}

void DiscussEventStream::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    finish(std::nullopt);
}

void DiscussEventStream::readAvailable()
{
    if (m_finished || !m_reply)
        return;
    const QByteArray bytes = m_reply->readAll();
    if (bytes.isEmpty())
        return;
    m_bodyBytes += bytes.size();
    m_pendingLines.append(m_splitter.feed(bytes));
}

void DiscussEventStream::queueDrain()
{
    if (!m_drainTimer.isActive())
        m_drainTimer.start();
}

bool DiscussEventStream::drainLines()
{
    // A fast service sends thousands of frames in one read: their events are
    // delivered a slice at a time, the rest from the event loop's next turn,
    // so the window keeps drawing while an answer streams.
    QElapsedTimer slice;
    slice.start();
    readAvailable();
    while (m_pendingLines.size() > m_nextLine) {
        if (m_finished)
            return false;
        if (slice.nsecsElapsed() >= deliverySliceNs) {
            queueDrain();
            return false;
        }
        if (!handleLine(m_pendingLines.at(m_nextLine++))) {
            m_pendingLines.clear();
            m_nextLine = 0;
            return false;
        }
    }
    m_pendingLines.clear();
    m_nextLine = 0;
    return !m_finished;
}

bool DiscussEventStream::handleLine(const QByteArray &line)
{
    if (m_cancelled) {
        finish(std::nullopt);
        return false;
    }
    const std::optional<DiscussEvent> event = DiscussClient::parseSSELine(QString::fromUtf8(line));
    return !event || deliver(*event);
}

bool DiscussEventStream::deliver(const DiscussEvent &event)
{
    m_buffer.append(event);
    wakeConsumer();
    if (event.isDone()) {
        finish(std::nullopt);
        return false;
    }
    if (event.kind() == DiscussEvent::Kind::Error)
        m_errorEventSeen = true;
    return !m_finished; // an observer may have cancelled
}

void DiscussEventStream::onReplyFinished()
{
    if (m_finished || !m_reply)
        return;
    readAvailable();
    if (m_finished)
        return;
    // Lines still waiting for their turn are delivered before the end.
    if (m_nextLine < m_pendingLines.size()) {
        m_replyEnded = true;
        queueDrain();
        return;
    }
    if (const std::optional<Error> failure
        = ServiceTransport::transferFailure(*m_reply, m_bodyBytes)) {
        finish(DiscussError::api(APIError::networkError(*failure)));
        return;
    }
    // The body's last line came without its break. A whole frame is taken
    // (some servers end so); anything else is a frame that stopped part-way:
    // the connection closed mid-answer, though the reply may not say so.
    for (const QByteArray &line : m_splitter.finish()) {
        if (m_cancelled) {
            finish(std::nullopt);
            return;
        }
        const std::optional<DiscussEvent> event
            = DiscussClient::parseSSELine(QString::fromUtf8(line));
        if (!event) {
            finish(DiscussError::api(APIError::networkError(ServiceTransport::cutShort())));
            return;
        }
        if (!deliver(*event))
            return;
    }
    if (m_errorEventSeen || m_cancelled)
        finish(std::nullopt);
    else
        finish(DiscussError::streamEndedEarly());
}

void DiscussEventStream::finish(std::optional<DiscussError> error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_error = std::move(error);
    releaseReply();
    Q_EMIT finished();
    wakeConsumer();
}

void DiscussEventStream::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

} // namespace folivo
