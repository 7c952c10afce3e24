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

protected:
    virtual QCoro::Task<bool> doSleep(std::chrono::milliseconds duration, CancellationToken token)
        = 0;
};

// The clock a service was handed. Its builder must hand one (main() the
// system clock, a test its own): a missing clock is a wiring fault, stopped
// here in every build rather than answered with the system's, which a test
// could not move on.
Clock &requiredClock(Clock *clock, const char *owner);

} // namespace folivo
