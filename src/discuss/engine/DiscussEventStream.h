#pragma once

#include "discuss/engine/DiscussError.h"
#include "discuss/engine/DiscussEvent.h"
#include "discuss/engine/SSELineSplitter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace folivo {

// The answer of one question as it streams in: the body of a successful
// reply read line by line as its bytes arrive, each line turned into at most
// one event (DiscussClient::parseSSELine) and delivered at once, in order.
// Events are buffered without limit until the consumer takes them with
// next().
//
// The stream ends at "[DONE]" (normally; nothing after it is read), when the
// body ends (normally after an error event, else with the "Stream ended before
// completion" error), when the transfer broke (the transport's network error:
// also a body that stopped inside its last line, however the reply ended), or
// when the consumer stops (cancel(), or dropping the last handle): normally,
// before the next line. After the end nothing more is delivered. Main thread
// only.
class DiscussEventStream : public QObject
{
    Q_OBJECT

public:
    // Takes over `reply` (a 2xx reply whose headers have arrived).
    explicit DiscussEventStream(QNetworkReply *reply, QObject *parent = nullptr);
    ~DiscussEventStream() override;

    // The next event, waiting for it; none once the stream has ended and its
    // buffered events were taken (then error() says how it ended). For one
    // consumer at a time.
    QCoro::Task<std::optional<DiscussEvent>> next();

    // Events delivered and not yet taken by next().
    int bufferedCount() const { return int(m_buffer.size()); }
    bool isFinished() const { return m_finished; }
    // The error the stream ended with; none for a normal end or while open.
    const std::optional<DiscussError> &error() const { return m_error; }

    // The consumer stops listening: the reply is dropped and the stream ends
    // normally; buffered events stay readable.
    void cancel();

Q_SIGNALS:
    // The stream ended (see error()).
    void finished();

private:
    struct Arrival;
    // The longest run of deliveries before the event loop gets a turn.
    static constexpr qint64 deliverySliceNs = 1'000'000;

    // Cuts the bytes that arrived into waiting lines.
    void readAvailable();
    // Has drainLines() run from the event loop's next turn, unless it is due.
    void queueDrain();
    // Reads what arrived, then delivers waiting lines for one slice; false
    // when lines are left (they follow from the event loop) or the stream
    // ended.
    bool drainLines();
    void onReplyFinished();
    // False when the stream ended on this line or event.
    bool handleLine(const QByteArray &line);
    bool deliver(const DiscussEvent &event);
    void finish(std::optional<DiscussError> error);
    void releaseReply();
    // Resumes the consumer waiting in next(), if any.
    void wakeConsumer();

    QPointer<QNetworkReply> m_reply;
    SSELineSplitter m_splitter;
    qint64 m_bodyBytes = 0;
    QList<QByteArray> m_pendingLines;
    qsizetype m_nextLine = 0;
    QTimer m_drainTimer;
    // The reply ended while lines were still waiting.
    bool m_replyEnded = false;
    QList<DiscussEvent> m_buffer;
    std::optional<DiscussError> m_error;
    bool m_errorEventSeen = false;
    bool m_cancelled = false;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
};

// A handle on a stream: dropping the last one stops the stream.
using DiscussEventStreamPtr = std::shared_ptr<DiscussEventStream>;
DiscussEventStreamPtr makeDiscussEventStream(QNetworkReply *reply);

} // namespace folivo
