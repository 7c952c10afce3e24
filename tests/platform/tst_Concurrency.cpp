/*
 * Exercises the building blocks for background work: a one-thread job queue, a gate that can be
 * closed once work has left it, a shared cancellation flag, and clocks whose sleeps are awaited in
 * coroutines. The small coroutines at the top start running when called and stop at their first
 * wait, so a test can look at the state right after the call. They report through pointers to the
 * test's locals, which must outlive the wait. Manual clock tests move time by hand and need no
 * event loop, while system clock tests spin the loop until a result appears or a timeout ends the
 * wait.
 */
#include "TestHome.h"
#include "platform/CancellationToken.h"
#include "platform/ManualClock.h"
#include "platform/SerialExecutor.h"
#include "platform/SystemClock.h"
#include "platform/WorkGate.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>
#include <stdexcept>

using namespace folivo;

using namespace std::chrono_literals;

namespace {

// The doubling runs on the executor's thread; the line after co_await runs wherever the coroutine
// is resumed, and that thread is recorded for the caller to compare.
QCoro::Task<int> doubledOnExecutor(SerialExecutor &executor, int value, QThread **resumedOn)
{
    const int result = co_await executor.run([value] { return value * 2; });
    *resumedOn = QThread::currentThread();
    co_return result;
}

// The exception is thrown on the executor's thread and has to come out of co_await here, with its
// type and message intact.
QCoro::Task<QString> failingOnExecutor(SerialExecutor &executor)
{
    try {
        co_await executor.run([]() -> int { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error &e) {
        co_return QString::fromUtf8(e.what());
    }
    // Reached only if nothing was thrown; the empty result then fails the caller's comparison.
    co_return QString();
}

// Sleeps `count` times for `step` on `clock`, noting the time after each.
QCoro::Task<void> tick(Clock &clock, int count, std::chrono::milliseconds step,
                       QList<QDateTime> *seen)
{
    for (int i = 0; i < count; ++i) {
        // Each sleep begins when the previous one has ended, so the deadlines add up: with a step
        // of 1 s they fall at 1 s, 2 s, 3 s and so on.
        co_await clock.sleepFor(step);
        seen->append(clock.now());
    }
}

// The name is taken by value so that the coroutine keeps its own copy while suspended; a reference
// to the caller's temporary would dangle by the time it is appended.
QCoro::Task<void> sleepThenNote(Clock &clock, std::chrono::milliseconds duration, QString name,
                                QStringList *order)
{
    co_await clock.sleepFor(duration);
    order->append(name);
}

// Gives three distinguishable outcomes: empty while still asleep, true after the full duration,
// false when the token ended the sleep.
QCoro::Task<void> cancellableSleep(Clock &clock, std::chrono::milliseconds duration,
                                   CancellationToken token, std::optional<bool> *completed)
{
    const bool full = co_await clock.sleepFor(duration, token);
    *completed = full;
}

} // namespace

class TestConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One home serves all tests of this class, since none of them depends on the contents of a
    // folder.
    void initTestCase() { m_home = std::make_unique<TestHome>(); }

    // --- SerialExecutor

    void jobsRunInOrderOnOneOtherThread()
    {
        SerialExecutor executor;
        // Plain containers without a lock are enough: the jobs run one after another on the same
        // thread, and this thread reads them only after the barrier below.
        std::vector<int> order;
        QSet<QThread *> threads;
        for (int i = 0; i < 1000; ++i)
            executor.post([&, i] {
                order.push_back(i);
                threads.insert(QThread::currentThread());
            });
        // A job without a result makes sync() return a bool that tells whether it ran.
        QVERIFY(executor.sync([] {})); // a barrier: runs after everything queued before
        QCOMPARE(int(order.size()), 1000);
        QVERIFY(std::is_sorted(order.begin(), order.end()));
        QCOMPARE(threads.size(), 1);
        QVERIFY(!threads.contains(QThread::currentThread()));
        QVERIFY(!executor.isCurrent());
        // With a result, sync() returns an optional instead. isCurrent() depends on the calling
        // thread, hence false just above and true inside the job.
        QCOMPARE(executor.sync([&] { return executor.isCurrent(); }), std::optional<bool>(true));
    }

    void jobsNeverOverlap()
    {
        SerialExecutor executor;
        // Counts the jobs that are running at the moment. With strict serial execution it goes
        // from 0 to 1 and back, so the highest value seen is 1.
        std::atomic<int> inside { 0 };
        std::atomic<int> maxInside { 0 };
        std::vector<QFuture<void>> futures;
        // Submitted from several threads at once.
        std::vector<std::unique_ptr<QThread>> submitters;
        // Guards the futures vector alone, which four threads fill with 50 entries each, 200 in
        // total. The executor itself is called without a lock, as submit() has to accept
        // concurrent callers.
        QMutex futuresMutex;
        for (int t = 0; t < 4; ++t) {
            submitters.emplace_back(QThread::create([&] {
                for (int i = 0; i < 50; ++i) {
                    auto f = executor.submit([&] {
                        const int now = ++inside;
                        maxInside = std::max(maxInside.load(), now);
                        // Keeps each job inside for a while, so that an overlap would have a real
                        // chance to show.
                        QThread::usleep(50);
                        --inside;
                    });
                    QMutexLocker lock(&futuresMutex);
                    futures.push_back(f);
                }
            }));
            submitters.back()->start();
        }
        // All submitters must have ended before the vector is read below without the mutex.
        for (auto &s : submitters)
            QVERIFY(s->wait(10000));
        // Waits for every job, so the maximum is final and no job still refers to the locals when
        // the function ends.
        for (auto &f : futures)
            f.waitForFinished();
        QCOMPARE(maxInside.load(), 1);
    }

    void submitGivesTheResult()
    {
        SerialExecutor executor;
        QFuture<QString> f = executor.submit([] { return QStringLiteral("done"); });
        QCOMPARE(f.result(), QStringLiteral("done"));
        // A move-only job is accepted.
        auto owned = std::make_unique<int>(41);
        // The closure owns a unique_ptr and so cannot be copied; a queue that stored its jobs in
        // std::function would not compile here. The job returns 41 + 1 = 42.
        QFuture<int> g = executor.submit([p = std::move(owned)] { return *p + 1; });
        QCOMPARE(g.result(), 42);
    }

    void runResumesTheCoroutineOnItsOwnThread()
    {
        SerialExecutor executor;
        QThread *resumedOn = nullptr;
        // waitFor() runs an event loop on this thread until the task is done, which gives the
        // coroutine a chance to be resumed here and not on the executor's thread.
        const int result = QCoro::waitFor(doubledOnExecutor(executor, 21, &resumedOn));
        QCOMPARE(result, 42);
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    void exceptionsReachTheCaller()
    {
        SerialExecutor executor;
        QCOMPARE(QCoro::waitFor(failingOnExecutor(executor)), QStringLiteral("disk on fire"));
        bool caught = false;
        // The same rule for the blocking call: sync() rethrows the job's exception in the thread
        // that waits.
        try {
            executor.sync([]() -> int { throw std::runtime_error("x"); });
        } catch (const std::runtime_error &) {
            caught = true;
        }
        QVERIFY(caught);
        // A throwing posted job does not stop the executor.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("posted job threw"));
        // A posted job has no caller to receive the exception, so it is logged as critical. The
        // following sync() shows that the thread survived and still takes jobs.
        executor.post([] { throw std::runtime_error("lost"); });
        QCOMPARE(executor.sync([] { return 7; }), std::optional<int>(7));
    }

    void syncFromItsOwnThreadIsRefused()
    {
        SerialExecutor executor;
        // Announced twice because each ignoreMessage() accounts for one message, and both inner
        // sync() calls log one.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("own thread; refused"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("own thread; refused"));
        // Both start with the opposite of the expected result, so a refused call that failed to
        // report its refusal would be noticed.
        std::optional<int> inner = 99;
        bool innerVoid = true;
        const bool outer = executor.sync([&] {
            // Waiting here would never end: the inner job could start only after the outer one
            // finishes, and the outer one would be waiting for it. The call is refused with an
            // empty optional, or with false for a job without a result.
            inner = executor.sync([] { return 1; });
            innerVoid = executor.sync([] {});
        });
        QVERIFY(outer);
        QVERIFY(!inner.has_value());
        QVERIFY(!innerVoid);
    }

    void destructionRunsWhatWasQueued()
    {
        std::atomic<int> ran { 0 };
        // Declared outside the block, as is the counter, because jobs still use them while the
        // executor is being destroyed.
        QSemaphore gate;
        {
            SerialExecutor executor;
            // Holds the queue until every job is in it.
            executor.post([&] { gate.acquire(); });
            for (int i = 0; i < 100; ++i)
                executor.post([&] { ++ran; });
            // Has to come before the end of the block: the destructor finishes the queue, and the
            // first job would otherwise hold it up forever. All 100 increments may still be
            // pending at this point.
            gate.release();
        }
        QCOMPARE(ran.load(), 100);
    }

    // --- WorkGate

    // Closing waits for the pass a job holds on another thread, and refuses
    // passes from then on.
    void closingWaitsForHeldPassesAndRefusesNewOnes()
    {
        WorkGate gate;
        QSemaphore entered;
        std::atomic<bool> left { false };
        std::atomic<bool> refusedWhileClosing { false };
        std::unique_ptr<QThread> job(QThread::create([&] {
            // The pass is held until reset() below, and close() on the main thread may not return
            // before that.
            std::optional<WorkGate::Pass> pass = gate.enter();
            entered.release();
            QElapsedTimer waited;
            waited.start();
            // Waits until the main thread has begun to close. isClosed() must already be true
            // while close() is still blocked on this pass; the 20 s limit keeps a failure from
            // hanging the test.
            while (!gate.isClosed() && waited.elapsed() < 20000)
                QThread::yieldCurrentThread();
            refusedWhileClosing = !gate.enter().has_value();
            // Set before the pass is given back, so once close() has returned, the flag must read
            // true.
            left = true;
            pass.reset();
        }));
        job->start();
        // Makes sure the pass is held before closing starts; otherwise close() could return at
        // once and the job would get no pass.
        QVERIFY(entered.tryAcquire(1, 20000));
        gate.close();
        QVERIFY(left);
        QVERIFY(refusedWhileClosing);
        QVERIFY(job->wait(20000));
        QVERIFY(!gate.enter());
        gate.close(); // again: nothing held, returns at once
    }

    // --- CancellationToken

    void tokenCopiesShareOneFlag()
    {
        // Copies refer to the same state, while a default-constructed token starts a new one.
        // Equality follows that identity and not the flag's value.
        CancellationToken a;
        CancellationToken b = a;
        CancellationToken other;
        QVERIFY(!b.isCancelled());
        int calls = 0;
        a.onCancel([&] { ++calls; });
        // Adds 100 rather than 1, so that a removed callback which still ran would be plain to see
        // in the count.
        const auto removed = b.onCancel([&] { calls += 100; });
        b.removeCallback(removed);
        // The thread cancels its own copy of the token. The callback changes calls on that thread,
        // and the wait below ends before the count is read.
        std::unique_ptr<QThread> t(QThread::create([a] { a.cancel(); }));
        t->start();
        QVERIFY(t->wait(5000));
        QVERIFY(b.isCancelled());
        QVERIFY(!other.isCancelled());
        a.cancel(); // again: callbacks do not run twice
        QCOMPARE(calls, 1);
        // Registered after cancellation: runs at once.
        QCOMPARE(b.onCancel([&] { ++calls; }), quint64(0));
        // The late registration took the count from 1 to 2. It got 0 in place of a handle, as
        // there is nothing left to remove.
        QCOMPARE(calls, 2);
        QVERIFY(a == b);
        QVERIFY(!(a == other));
    }

    // --- ManualClock

    void manualSleepResumesOnlyWhenAdvancedPastItsDeadline()
    {
        ManualClock clock;
        const QDateTime start = clock.now();
        QStringList order;
        // The coroutine runs up to its sleep during this call, so the sleeper is already
        // registered on the next line.
        auto task = sleepThenNote(clock, 5s, "woke", &order);
        QCOMPARE(clock.sleeperCount(), 1);
        QCOMPARE(clock.nextDeadline(), start.addSecs(5));
        clock.advance(4999ms);
        QVERIFY(order.isEmpty());
        QCOMPARE(clock.now(), start.addMSecs(4999));
        // The deadline itself counts as reached: 4999 ms + 1 ms is exactly 5000 ms. The coroutine
        // resumes inside advance(), without an event loop.
        clock.advance(1ms);
        QCOMPARE(order, QStringList { "woke" });
        QVERIFY(task.isReady());
        QCOMPARE(clock.sleeperCount(), 0);
        QVERIFY(!clock.nextDeadline().isValid());
    }

    void manualSleepersWakeInDeadlineOrderSeeingTheirOwnTime()
    {
        ManualClock clock;
        const QDateTime start = clock.now();
        QList<QDateTime> ticks;
        QStringList order;
        auto ticker = tick(clock, 10, 1s, &ticks);
        auto late = sleepThenNote(clock, 2500ms, "2.5s", &order);
        // Has the same deadline as the sleeper before it; equal deadlines wake in the order in
        // which they were registered.
        auto first = sleepThenNote(clock, 2500ms, "2.5s second", &order);
        auto early = sleepThenNote(clock, 500ms, "0.5s", &order);
        auto days = sleepThenNote(clock, std::chrono::hours(24 * 30), "30 days", &order);
        // One large step must still stop at each deadline on the way. The ticker goes back to
        // sleep each time it wakes, so its next deadline arises during the advance, and it has to
        // read 1 s, 2 s up to 10 s, not 10 s ten times.
        clock.advance(10s);
        QCOMPARE(ticks.size(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(ticks[i], start.addSecs(i + 1));
        QCOMPARE(order, (QStringList { "0.5s", "2.5s", "2.5s second" }));
        QCOMPARE(clock.now(), start.addSecs(10));
        // Lands exactly on the deadline of the last sleeper, 24 × 30 hours after the start.
        clock.advanceTo(start.addDays(30));
        QCOMPARE(order.last(), QStringLiteral("30 days"));
        clock.advanceTo(start); // never backwards
        QCOMPARE(clock.now(), start.addDays(30));
    }

    void manualZeroSleepDoesNotWait()
    {
        ManualClock clock;
        QStringList order;
        auto task = sleepThenNote(clock, 0ms, "now", &order);
        // The coroutine ran to its end within the call, without registering a sleeper or needing
        // an advance.
        QCOMPARE(order, QStringList { "now" });
        QCOMPARE(clock.sleeperCount(), 0);
    }

    void manualSleepEndsEarlyWhenCancelled()
    {
        ManualClock clock;
        CancellationToken token;
        std::optional<bool> completed;
        auto task = cancellableSleep(clock, 1h, token, &completed);
        clock.advance(10min);
        QVERIFY(!completed.has_value());
        // Wakes the sleeper during the call itself, after 10 minutes of the hour, and takes it off
        // the clock's list.
        token.cancel();
        QCOMPARE(completed, std::optional<bool>(false));
        QCOMPARE(clock.sleeperCount(), 0);
        clock.advance(2h); // nothing left to wake

        std::optional<bool> full;
        auto uncancelled = cancellableSleep(clock, 1s, CancellationToken(), &full);
        clock.advance(1s);
        QCOMPARE(full, std::optional<bool>(true));

        std::optional<bool> already;
        CancellationToken cancelled;
        cancelled.cancel();
        // The token is already cancelled, so the sleep gives false at once, with no advance of the
        // clock.
        auto before = cancellableSleep(clock, 1s, cancelled, &already);
        QCOMPARE(already, std::optional<bool>(false));
    }

    // --- SystemClock

    void systemSleepWaitsOnTheEventLoop()
    {
        SystemClock clock;
        const QDateTime before = clock.now();
        QCOMPARE(before.timeSpec(), Qt::UTC);
        QElapsedTimer elapsed;
        elapsed.start();
        QStringList order;
        auto task = sleepThenNote(clock, 60ms, "woke", &order);
        // Even a short real sleep must suspend; the coroutine can continue only once the event
        // loop runs, which the next line sees to.
        QVERIFY(order.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(order, QStringList { "woke" }, 5000);
        // Allows a few milliseconds less than the 60 asked for, since timers may fire slightly
        // early.
        QVERIFY2(elapsed.elapsed() >= 55, qPrintable(QString::number(elapsed.elapsed())));
    }

    void systemSleepEndsEarlyWhenCancelledFromAnotherThread()
    {
        SystemClock clock;
        CancellationToken token;
        std::optional<bool> completed;
        auto task = cancellableSleep(clock, 1h, token, &completed);
        // The sleep began when the coroutine suspended above.
        std::unique_ptr<QThread> t(QThread::create([token] { token.cancel(); }));
        t->start();
        // Keeps the event loop running on this thread while the other one cancels. The hour-long
        // sleep has to end within 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(completed.has_value(), 5000);
        QCOMPARE(*completed, false);
        QVERIFY(t->wait(5000));

        // After a cancelled sleep the same clock must still complete an ordinary one.
        std::optional<bool> full;
        auto other = cancellableSleep(clock, 10ms, CancellationToken(), &full);
        QTRY_COMPARE_WITH_TIMEOUT(full, std::optional<bool>(true), 5000);
    }

private:
    std::unique_ptr<TestHome> m_home;
};

// The QCoreApplication made here provides the event dispatcher that the system clock and waitFor()
// tests depend on.
QTEST_GUILESS_MAIN(TestConcurrency)
#include "tst_Concurrency.moc"
