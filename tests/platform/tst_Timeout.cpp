// The bounded wait on the clock: the operation, the time and the caller's
// cancellation race, and exactly one of them completes the call.

#include "ClockDriver.h"
#include "platform/ManualClock.h"
#include "platform/Timeout.h"

#include <QTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Kept as one constant so the failing rows can compare the result with it and show that the
// operation's own error comes through unchanged.
const Error operationFailure(QStringLiteral("test.operation"), 7, QStringLiteral("Disk full"));

// An operation that takes `takes` on the clock, then answers `answer`; it
// stops when told (the outcome then says so, and must never be seen).
QCoro::Task<Expected<int>> timedOperation(Clock &clock, std::chrono::milliseconds takes,
                                          Expected<int> answer, CancellationToken stop,
                                          std::shared_ptr<int> finished)
{
    // With a time of 0 nothing is awaited. A QCoro task runs as soon as it is called, so the
    // answer is ready before withTimeout is even entered.
    if (takes.count() > 0) {
        const bool slept = co_await clock.sleepFor(takes, stop);
        // Code 99 differs from operationFailure's 7, so if this outcome ever won the race, the
        // error checks below would reject it.
        if (!slept)
            co_return Error(QStringLiteral("test.operation"), 99, QStringLiteral("stopped"));
    }
    // Counts only runs that reached their answer; a stopped operation leaves it at 0. The shared
    // pointer keeps the counter alive for as long as the coroutine holds it.
    ++*finished;
    co_return answer;
}

// The token comes in by value, so the test relies on copies of a token sharing one state:
// cancelling this copy must reach the one given to withTimeout.
QCoro::Task<void> cancelAfter(Clock &clock, std::chrono::milliseconds after,
                              CancellationToken caller)
{
    if (after.count() > 0)
        co_await clock.sleepFor(after);
    caller.cancel();
}

} // namespace

class tst_Timeout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row sets when the operation, the limit and the caller would act, then names the one
    // that must win. endsAtMs is the manual clock's time since the start, so 5000 against a limit
    // of 1.0 s ends at 1000.
    void oneOutcome_data()
    {
        QTest::addColumn<int>("operationMs"); // how long the operation takes
        QTest::addColumn<bool>("operationFails");
        QTest::addColumn<double>("limitSeconds");
        QTest::addColumn<int>("cancelAtMs"); // -1: the caller never cancels
        QTest::addColumn<QString>("outcome"); // "value", "failure", "timed out", "cancelled"
        QTest::addColumn<int>("endsAtMs");

        QTest::newRow("operation first") << 200 << false << 1.0 << -1 << "value" << 200;
        QTest::newRow("operation answers at once") << 0 << false << 1.0 << -1 << "value" << 0;
        QTest::newRow("operation fails first: its own error")
            << 200 << true << 1.0 << -1 << "failure" << 200;
        QTest::newRow("time first") << 5000 << false << 1.0 << -1 << "timed out" << 1000;
        QTest::newRow("time first, over a failing operation")
            << 5000 << true << 1.0 << -1 << "timed out" << 1000;
        QTest::newRow("caller cancels while waiting")
            << 5000 << false << 10.0 << 300 << "cancelled" << 300;
        QTest::newRow("caller cancelled before the call")
            << 5000 << false << 10.0 << 0 << "cancelled" << 0;
        // Both deadlines fall at 1000 ms. The operation went to sleep before withTimeout was
        // called, and the value is expected to win the tie.
        QTest::newRow("operation and time together: the operation began first")
            << 1000 << false << 1.0 << -1 << "value" << 1000;
    }
    void oneOutcome()
    {
        QFETCH(int, operationMs);
        QFETCH(bool, operationFails);
        QFETCH(double, limitSeconds);
        QFETCH(int, cancelAtMs);
        QFETCH(QString, outcome);
        QFETCH(int, endsAtMs);

        ManualClock clock;
        const QDateTime start = clock.now();
        const CancellationToken stop;
        const CancellationToken caller;
        // 0 cancels before the call exists, a positive time starts a second coroutine on the same
        // clock, and -1 does neither.
        if (cancelAtMs == 0)
            caller.cancel();
        else if (cancelAtMs > 0)
            cancelAfter(clock, std::chrono::milliseconds(cancelAtMs), caller);
        auto finished = std::make_shared<int>(0);
        Expected<int> answer = operationFails ? Expected<int>(operationFailure) : Expected<int>(42);
        QCoro::Task<Expected<int>> operation = timedOperation(
            clock, std::chrono::milliseconds(operationMs), std::move(answer), stop, finished);

        QDateTime endedAt;
        std::optional<Expected<int>> result;
        // endedAt keeps the time of the first completion, while result takes whatever comes last,
        // so a second outcome could show in the comparison at the end.
        auto record = [&](Expected<int> value) {
            if (!endedAt.isValid())
                endedAt = clock.now();
            result.emplace(std::move(value));
        };
        auto call
            = withTimeout<Expected<int>>(clock, limitSeconds, std::move(operation), stop, caller);
        // Captures nothing and takes both values as parameters: a coroutine copies its parameters
        // into its frame, but reaches captures through the lambda object, which it does not keep
        // alive.
        auto runner = [](QCoro::Task<Expected<int>> task,
                         std::function<void(Expected<int>)> done) -> QCoro::Task<void> {
            done(co_await std::move(task));
        };
        std::function<void(Expected<int>)> done = record;
        runner(std::move(call), std::move(done));
        // The clock jumps from deadline to deadline until the call ends.
        QElapsedTimer real;
        real.start();
        // The bound of 5 s is in real time: a call that never completes then fails the check after
        // the loop instead of hanging the test.
        while (!result && real.elapsed() < 5000) {
            // Time moves only when the driver reports quiet, so work already due runs first. In
            // the row cancelled at 300, the canceller's deadline comes before the operation's
            // 5000, and the call ends at 300.
            if (ClockDriver::quietFor(2) && clock.sleeperCount() > 0)
                clock.advanceTo(clock.nextDeadline());
        }
        QVERIFY(result.has_value());
        QCOMPARE(start.msecsTo(endedAt), qint64(endsAtMs));

        if (outcome == QLatin1String("value")) {
            QVERIFY(*result);
            QCOMPARE(result->value(), 42);
            // An operation that ended by itself must not have its token cancelled afterwards.
            QVERIFY(!stop.isCancelled());
        } else if (outcome == QLatin1String("failure")) {
            QVERIFY(!*result);
            QCOMPARE(result->error(), operationFailure);
            QVERIFY(!stop.isCancelled());
        } else if (outcome == QLatin1String("timed out")) {
            QVERIFY(!*result);
            QVERIFY(UrlError::is(result->error(), UrlError::timedOut));
            QVERIFY(stop.isCancelled()); // the loser is told
        } else {
            QVERIFY(!*result);
            QVERIFY(UrlError::is(result->error(), UrlError::cancelled));
            QVERIFY(stop.isCancelled());
        }

        // Whatever comes later changes nothing: no second outcome, no sleeper left waiting.
        const Expected<int> first = *result;
        // A minute is longer than every time in the table (at most 10 s), so a sleeper left behind
        // would fall due here; the quiet passes then let resumed coroutines run.
        clock.advance(60s);
        for (int i = 0; i < 5; ++i)
            ClockDriver::quietFor(2);
        QCOMPARE(bool(*result), bool(first));
        QCOMPARE(clock.sleeperCount(), 0);
        QVERIFY(*finished <= 1);
    }

    void limits_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("90 s") << 90.0 << qint64(90000);
        // 1.5 ns is far below one millisecond; rounding up keeps a positive limit from becoming no
        // wait at all.
        QTest::newRow("a nanosecond and a half waits a millisecond") << 0.0000000015 << qint64(1);
        QTest::newRow("zero") << 0.0 << qint64(0);
        QTest::newRow("negative") << -3.0 << qint64(0);
        // NaN compares false with every number, so a plain range check would let it through.
        QTest::newRow("not a number") << std::nan("") << qint64(0);
        // The wait is capped at the largest int in milliseconds, 2147483647, or almost 25 days.
        QTest::newRow("beyond the clock") << 1e300 << qint64(std::numeric_limits<int>::max());
    }
    void limits()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(qint64(timeoutDuration(seconds).count()), ms);
    }
};

QTEST_GUILESS_MAIN(tst_Timeout)
#include "tst_Timeout.moc"
