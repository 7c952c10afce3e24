/*
 * Sends both sleeps through the virtual doSleep(); the plain one passes a fresh token no caller
 * holds and drops the result. monotonicMs() reads the steady clock.
 */
#include "platform/Clock.h"

#include "platform/CancellationToken.h"

#include <QtGlobal>

namespace folivo {

QCoro::Task<void> Clock::sleepFor(std::chrono::milliseconds duration)
{
    co_await doSleep(duration, CancellationToken());
}

QCoro::Task<bool> Clock::sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    co_return co_await doSleep(duration, std::move(token));
}

qint64 Clock::monotonicMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Clock &requiredClock(Clock *clock, const char *owner)
{
    // qFatal() ends the program, so the dereference below never meets null.
    if (!clock)
        qFatal("%s was built without a clock", owner);
    return *clock;
}

} // namespace folivo
