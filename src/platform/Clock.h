#pragma once

#include <QCoroTask>
#include <QDateTime>

#include <chrono>

namespace folivo {

class CancellationToken;

// Where code that waits (retries, back-off, schedules of seconds to days)
// gets the time and its sleeps, so tests can pass a ManualClock and move time
// on without waiting. SystemClock is the real one.
class Clock
{
public:
    virtual ~Clock() = default;

    // The current time, in UTC.
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that never goes back, unlike now(), which
    // follows the wall clock's corrections: for measuring spans of time.
    virtual qint64 monotonicMs() const;

    // Resumes the awaiting coroutine once `duration` has passed (at once for
    // zero or less).
    QCoro::Task<void> sleepFor(std::chrono::milliseconds duration);
    // As above, but resumes early when `token` is cancelled. True when the whole
    // duration passed, false when cancelled (also when cancelled beforehand).
    QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token);

    // The process's SystemClock.
    static Clock &system();

protected:
    virtual QCoro::Task<bool> doSleep(std::chrono::milliseconds duration, CancellationToken token)
        = 0;
};

} // namespace folivo
