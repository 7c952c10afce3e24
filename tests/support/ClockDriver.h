#pragma once

#include "platform/ManualClock.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QTest>

#include <optional>

namespace folivo {

// Runs a coroutine to its end while the event loop turns. With `autoAdvance`,
// whenever something sleeps on `clock` the clock jumps to the earliest
// deadline, and each jump (in ms) is appended to `waits`: retry schedules and
// deadlines run at once, and the test sees exactly what was waited.
namespace ClockDriver {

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
        QTest::qWait(2);
        if (clock && clock->sleeperCount() > 0) {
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
