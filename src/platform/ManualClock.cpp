/*
 * Keeps a time that moves only when advance() or advanceTo() is called, and lets coroutines sleep
 * on it. doSleep() awaits an Awaiter, which queues a Sleeper record in m_sleepers. advanceToMs()
 * takes due records out and resumes their coroutines on the calling thread, while a cancelled
 * token takes its own record out and resumes it early. m_mutex guards the time and the queue, and
 * is released before a coroutine is resumed, since that coroutine may call the clock again.
 */
#include "platform/ManualClock.h"

#include "platform/CancellationToken.h"

#include <algorithm>

namespace folivo {

// One suspended sleep, shared by its awaiter and the queue. While it is in m_sleepers, nobody has
// claimed its resumption yet.
struct ManualClock::Sleeper
{
    qint64 deadlineMs = 0;
    quint64 sequence = 0;
    std::coroutine_handle<> handle;
    CancellationToken token;
    quint64 callbackId = 0;
    bool cancelled = false;
};

class ManualClock::Awaiter
{
public:
    Awaiter(ManualClock *clock, std::chrono::milliseconds duration, CancellationToken token)
        : m_clock(clock)
        , m_duration(duration)
        , m_token(std::move(token))
    {
    }

    bool await_ready() const { return m_duration.count() <= 0 || m_token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_sleeper = std::make_shared<Sleeper>();
        m_sleeper->handle = handle;
        m_sleeper->token = m_token;
        {
            QMutexLocker lock(&m_clock->m_mutex);
            m_sleeper->deadlineMs = m_clock->m_nowMs + m_duration.count();
            m_sleeper->sequence = m_clock->m_nextSequence++;
            m_clock->m_sleepers.push_back(m_sleeper);
        }
        // Only locals from here on: a cancellation may resume (and end) the
        // coroutine, and with it this awaiter, before onCancel() returns.
        ManualClock *clock = m_clock;
        // This strong reference keeps the record alive for the callbackId write below, even if the
        // coroutine has already ended and taken the awaiter with it.
        std::shared_ptr<Sleeper> sleeper = m_sleeper;
        std::weak_ptr<Sleeper> weak = m_sleeper;
        const CancellationToken token = m_token;
        const quint64 id = token.onCancel([clock, weak] {
            std::shared_ptr<Sleeper> s = weak.lock();
            if (!s)
                return;
            {
                QMutexLocker lock(&clock->m_mutex);
                auto it = std::find(clock->m_sleepers.begin(), clock->m_sleepers.end(), s);
                if (it == clock->m_sleepers.end())
                    return; // already resumed by advance()
                // Whoever erases the record under the mutex, this callback or advanceToMs(), is
                // the one that resumes the handle, so it is resumed once.
                clock->m_sleepers.erase(it);
                s->cancelled = true;
            }
            s->handle.resume();
        });
        QMutexLocker lock(&clock->m_mutex);
        sleeper->callbackId = id;
    }

    bool await_resume() const
    {
        // Without a record, await_ready() skipped the suspension: a sleep of 0 ms gives true
        // unless the token is cancelled.
        if (!m_sleeper)
            return !m_token.isCancelled();
        return !m_sleeper->cancelled;
    }

private:
    ManualClock *m_clock;
    std::chrono::milliseconds m_duration;
    CancellationToken m_token;
    std::shared_ptr<Sleeper> m_sleeper;
};

ManualClock::ManualClock(QDateTime start)
    : m_nowMs(start.toMSecsSinceEpoch())
{
}

ManualClock::~ManualClock()
{
    // The cancellation callbacks hold this clock as a raw pointer, so those of queued sleepers are
    // unregistered before it goes.
    QMutexLocker lock(&m_mutex);
    for (const auto &s : m_sleepers)
        s->token.removeCallback(s->callbackId);
}

QDateTime ManualClock::now() const
{
    QMutexLocker lock(&m_mutex);
    return QDateTime::fromMSecsSinceEpoch(m_nowMs, Qt::UTC);
}

qint64 ManualClock::monotonicMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_nowMs;
}

void ManualClock::advance(std::chrono::milliseconds amount)
{
    if (amount.count() <= 0)
        return;
    qint64 target;
    {
        QMutexLocker lock(&m_mutex);
        target = m_nowMs + amount.count();
    }
    advanceToMs(target);
}

void ManualClock::advanceTo(const QDateTime &time) { advanceToMs(time.toMSecsSinceEpoch()); }

void ManualClock::advanceToMs(qint64 targetMs)
{
    // Wakes one sleeper per round, with the time set to its deadline first. From 1000 with
    // deadlines 1200 and 1500, a target of 1400 wakes the first at 1200, then stops at 1400. If
    // the woken coroutine sleeps another 100 ms, its new deadline of 1300 is still met in this
    // call.
    while (true) {
        std::shared_ptr<Sleeper> due;
        {
            QMutexLocker lock(&m_mutex);
            auto earliest = std::min_element(m_sleepers.begin(), m_sleepers.end(),
                                             [](const auto &a, const auto &b) {
                                                 if (a->deadlineMs != b->deadlineMs)
                                                     return a->deadlineMs < b->deadlineMs;
                                                 // Equal deadlines wake in the order the sleeps
                                                 // began.
                                                 return a->sequence < b->sequence;
                                             });
            if (earliest == m_sleepers.end() || (*earliest)->deadlineMs > targetMs) {
                // A target in the past leaves the time as it is.
                m_nowMs = std::max(m_nowMs, targetMs);
                return;
            }
            due = *earliest;
            m_sleepers.erase(earliest);
            m_nowMs = std::max(m_nowMs, due->deadlineMs);
        }
        // The sleeper may sleep again on this clock; it is picked up by the next round.
        due->token.removeCallback(due->callbackId);
        due->handle.resume();
    }
}

int ManualClock::sleeperCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_sleepers.size());
}

QDateTime ManualClock::nextDeadline() const
{
    QMutexLocker lock(&m_mutex);
    if (m_sleepers.empty())
        return {};
    qint64 earliest = m_sleepers.front()->deadlineMs;
    for (const auto &s : m_sleepers)
        earliest = std::min(earliest, s->deadlineMs);
    return QDateTime::fromMSecsSinceEpoch(earliest, Qt::UTC);
}

QCoro::Task<bool> ManualClock::doSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    co_return co_await Awaiter(this, duration, std::move(token));
}

} // namespace folivo
