#pragma once

#include "platform/CancellationToken.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Expected.h"
#include "platform/UrlError.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QMutex>
#include <QPromise>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace folivo {

// Bounds how long a caller waits for cloud work: the operation finishing,
// the time running out on `clock` and the caller's cancellation race, and
// exactly one of them completes the call. The loser is told through its
// token (the operation's `operationCancel`) and its later outcome is dropped.
//
//   R is the operation's result, an Expected<...> (anything built from an
//   Error). A time-out gives the timed-out URL error, the caller's
//   cancellation the "Cancelled" URL error.
//
// The operation is a task already started by the caller, which hands the
// same `operationCancel` to it; `withTimeout` does not wait for it to notice
// the cancellation. Call on the thread that owns `clock`'s sleepers (the main
// thread); `caller` may be cancelled from any thread. `clock` outlives the call.
namespace TimeoutDetail {

template <typename R> struct Gate
{
    QMutex lock;
    bool done = false;
    std::optional<R> outcome;
    QPromise<void> settled;
    CancellationToken operation;
    CancellationToken timer;

    // The first outcome wins; later ones are dropped.
    bool settle(R value)
    {
        {
            QMutexLocker locked(&lock);
            if (done)
                return false;
            done = true;
            outcome.emplace(std::move(value));
        }
        settled.finish();
        return true;
    }
};

template <typename R>
QCoro::Task<void> awaitOperation(std::shared_ptr<Gate<R>> gate, QCoro::Task<R> operation)
{
    R value = co_await std::move(operation);
    if (gate->settle(std::move(value)))
        gate->timer.cancel(); // nobody waits for the time any more
}

template <typename R>
QCoro::Task<void> awaitTime(std::shared_ptr<Gate<R>> gate, Clock &clock,
                            std::chrono::milliseconds limit)
{
    const bool slept = co_await clock.sleepFor(limit, gate->timer);
    if (!slept)
        co_return; // cancelled only once the call was settled
    if (gate->settle(R(UrlError::make(UrlError::timedOut))))
        gate->operation.cancel();
}

} // namespace TimeoutDetail

// The time limit on the clock's millisecond scale: a positive limit waits at
// least a millisecond; a negative or NaN one none; one beyond what a timer
// takes (about 24.8 days) as long as a timer allows.
inline std::chrono::milliseconds timeoutDuration(double seconds)
{
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    const double ms = std::ceil(seconds * 1000.0);
    constexpr qint64 most = std::numeric_limits<int>::max();
    return std::chrono::milliseconds(ms >= double(most) ? most : qint64(ms));
}

template <typename R>
QCoro::Task<R> withTimeout(Clock &clock, double seconds, QCoro::Task<R> operation,
                           CancellationToken operationCancel, CancellationToken caller)
{
    auto gate = std::make_shared<TimeoutDetail::Gate<R>>();
    gate->operation = operationCancel;
    gate->settled.start();
    QFuture<void> settled = gate->settled.future();
    TimeoutDetail::awaitOperation<R>(gate, std::move(operation));
    TimeoutDetail::awaitTime<R>(gate, clock, timeoutDuration(seconds));
    // Registered after both have started: a caller cancelled already still
    // starts them, then ends at once.
    std::weak_ptr<TimeoutDetail::Gate<R>> weak = gate;
    const quint64 handler = caller.onCancel([weak] {
        if (const std::shared_ptr<TimeoutDetail::Gate<R>> open = weak.lock()) {
            if (open->settle(R(UrlError::make(UrlError::cancelled)))) {
                open->operation.cancel();
                open->timer.cancel();
            }
        }
    });
    co_await settled;
    caller.removeCallback(handler);
    co_return std::move(*gate->outcome);
}

} // namespace folivo
