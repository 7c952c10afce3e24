/*
 * Starts a coroutine that sleeps on the clock and then calls the action; the returned task is
 * dropped, so nobody awaits it.
 */
#include "share/ShareDelay.h"

#include "platform/CancellationToken.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QPointer>

namespace folivo {

namespace ShareDelay {

namespace {

// Parameters are taken by value to survive the suspension; the clock is a bare pointer and must
// outlive the wait.
QCoro::Task<void> run(Clock *clock, std::chrono::milliseconds delay, QPointer<const QObject> guard,
                      CancellationToken token, std::function<void()> action)
{
    const bool whole = co_await clock->sleepFor(delay, std::move(token));
    // A null guard, destroyed meanwhile or passed as such, skips the action.
    if (whole && guard)
        action();
}

} // namespace

void after(Clock &clock, std::chrono::milliseconds delay, const QObject *guard,
           CancellationToken token, std::function<void()> action)
{
    run(&clock, delay, QPointer<const QObject>(guard), std::move(token), std::move(action));
}

} // namespace ShareDelay

} // namespace folivo
