#pragma once

#include "platform/Clock.h"

#include <QMutex>

#include <coroutine>
#include <memory>
#include <vector>

namespace folivo {

// A clock for tests: time stands still until advance() moves it. Sleepers
// whose deadline is reached are resumed from inside advance(), in deadline
// order (ties in the order they started sleeping), and now() reads each
// sleeper's own deadline while it runs, so a loop of one-second sleeps sees
// 1 s, 2 s, 3 s ... even when advanced by ten seconds at once.
// A cancelled sleeper is resumed at once, on the cancelling thread.
// Sleepers left when the clock is destroyed are never resumed.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
    ~ManualClock() override;

    QDateTime now() const override;
    // Moves only with advance(), as now() does.
    qint64 monotonicMs() const override;

    // Moves time forward (negative amounts are ignored) and resumes every
    // sleeper whose deadline is now reached.
    void advance(std::chrono::milliseconds amount);
    // Moves time forward to `time` (never back).
    void advanceTo(const QDateTime &time);
    // How many coroutines are sleeping on this clock.
    int sleeperCount() const;
    // The earliest deadline of a sleeper, or an invalid time when none sleeps.
    QDateTime nextDeadline() const;

protected:
    QCoro::Task<bool> doSleep(std::chrono::milliseconds duration, CancellationToken token) override;

private:
    struct Sleeper;
    class Awaiter;
    void advanceToMs(qint64 targetMs);

    mutable QMutex m_mutex;
    qint64 m_nowMs;
    quint64 m_nextSequence = 0;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

} // namespace folivo
