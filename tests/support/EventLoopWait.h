#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <algorithm>

// Waits that turn a real event loop. QtTest's qWait, qWaitFor and QTRY_*
// sleep 10 ms between passes over the pending events. The web engine does its
// GUI-thread work as long chains of short tasks, each posted by the one
// before, so every link of a chain waited out a sleep: a book that opens in a
// few tenths of a second took four to five seconds under those waits, with
// the processor idle. These waits sleep only in the event loop, where any
// posted task wakes them.

namespace folivo {

// Turns the event loop for `ms` milliseconds, as QTest::qWait does; then,
// back at the caller's level, deletes what was handed to deleteLater() there
// (a window closed with WA_DeleteOnClose by a click the test sent), which a
// nested loop leaves to its caller.
inline void spinEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Turns the event loop until `ready()` holds or `timeoutMs` has passed, and
// answers `ready()`'s last answer. As qWaitFor, it looks before it turns. It
// looks again every 5 ms, or after twice the time the last look took (up to
// 50 ms): a look that grabs a web view's picture would otherwise leave the
// loop little time to draw the next one.
template <typename Predicate> bool waitInEventLoop(Predicate &&ready, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    QElapsedTimer look;
    look.start();
    while (!ready()) {
        const qint64 lookMs = look.elapsed();
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return ready();
        spinEventLoop(int(std::min<qint64>(left, std::clamp<qint64>(2 * lookMs, 5, 50))));
        look.restart();
    }
    return true;
}

} // namespace folivo

// The QTRY_* checks over waitInEventLoop, with QtTest's 5 s default.
#define FOLIVO_TRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                              \
    do {                                                                                           \
        ::folivo::waitInEventLoop([&] { return bool(expr); }, (timeout));                          \
        QVERIFY(expr);                                                                             \
    } while (false)

#define FOLIVO_TRY_VERIFY(expr) FOLIVO_TRY_VERIFY_WITH_TIMEOUT(expr, 5000)

#define FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(expr, message, timeout)                                    \
    do {                                                                                           \
        ::folivo::waitInEventLoop([&] { return bool(expr); }, (timeout));                          \
        QVERIFY2(expr, message);                                                                   \
    } while (false)

#define FOLIVO_TRY_VERIFY2(expr, message) FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(expr, message, 5000)

#define FOLIVO_TRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                                 \
    do {                                                                                           \
        ::folivo::waitInEventLoop([&] { return bool((actual) == (expected)); }, (timeout));        \
        QCOMPARE(actual, expected);                                                                \
    } while (false)

#define FOLIVO_TRY_COMPARE(actual, expected) FOLIVO_TRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)
