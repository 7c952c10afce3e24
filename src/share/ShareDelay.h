#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace folivo {

class CancellationToken;
class Clock;

// The delayed resets of the share views' confirmations (copy marks, toasts).
namespace ShareDelay {

// Runs `action` once `delay` has passed on `clock`, unless `guard` is gone or
// `token` was cancelled by then. Every call schedules a run of its own, none
// is kept or replaced: the first to fire ends what they all reset. Main thread.
void after(Clock &clock, std::chrono::milliseconds delay, const QObject *guard,
           CancellationToken token, std::function<void()> action);

} // namespace ShareDelay

} // namespace folivo
