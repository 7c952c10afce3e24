#pragma once

#include "platform/ManualClock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <optional>

namespace folivo {

// Runs a coroutine to its end while the event loop turns. With a `clock`,
// whenever the loop has gone quiet and something sleeps on the clock, the
// clock jumps to the earliest deadline, and each jump (in ms) is appended to
// `waits`: retry schedules and deadlines run at once, and the test sees
// exactly what was waited.
namespace ClockDriver {

// Turns the event loop until something happens or `quietMs` pass without
// anything; true in the second case. Work on loopback (a reply on its way, the
// double answering) keeps the loop busy, so a clock deadline is not jumped to
// while a reply is still arriving.
inline bool quietFor(int quietMs)
{
    bool quiet = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&quiet] { quiet = true; });
    timer.start(quietMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return quiet;
}

template <typename T> QCoro::Task<void> storeInto(QCoro::Task<T> task, std::optional<T> *out)
{
    out->emplace(co_await std::move(task));
}

template <typename T>
std::optional<T> run(QCoro::Task<T> task, ManualClock *clock = nullptr,
                     QList<qint64> *waits = nullptr, int timeoutMs = 20000)
{
    std::optional<T> result;
    auto runner = storeInto(std::move(task), &result);
    QElapsedTimer timer;
    timer.start();
    while (!result && timer.elapsed() < timeoutMs) {
        if (quietFor(2) && clock && clock->sleeperCount() > 0) {
            const QDateTime next = clock->nextDeadline();
            if (waits)
                waits->append(clock->now().msecsTo(next));
            clock->advanceTo(next);
        }
    }
    return result;
}

} // namespace ClockDriver

} // namespace folivo
