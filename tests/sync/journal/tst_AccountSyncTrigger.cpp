// The sync trigger: inert before account storage is active, debounced
// requests, immediate requests and forwarded change notices.

#include "LibraryTestRoot.h"
#include "library/store/AccountSyncTrigger.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

using namespace folivo;

using namespace std::chrono_literals;

namespace {

// Drives the sync trigger against a fake engine, a fake transfer queue and a manual clock, so
// debounce times are stepped instead of waited for. Requests and change notices go into the
// trigger, and what comes out is read from the lists and counter recorded here. Before each test,
// init() switches account storage on and builds a fresh trigger. A test may then switch storage
// off, send its calls, move the clock, and let queued calls run with settle() before checking.
class RecordingEngine : public AccountSyncTrigger::Engine
{
public:
    void requestAutomaticSync(bool runAgainAfterCurrent) override
    {
        syncRequests << runAgainAfterCurrent;
        log << QStringLiteral("sync");
    }
    QCoro::Task<void> recordCollectionsChange() override
    {
        ++collectionRecords;
        co_return;
    }
    void scheduleUserDataRecord(const QString &bookId) override
    {
        log << QStringLiteral("user data ") + bookId;
    }
    void recordThreadDeletion(const QString &bookId, const QString &threadId) override
    {
        log << QStringLiteral("thread deleted %1 %2").arg(bookId, threadId);
    }
    QList<bool> syncRequests;
    // Counted apart from `log`, so a collections change never disturbs the tests that compare the
    // whole log.
    int collectionRecords = 0;
    QStringList log;
};

// A transfer queue whose retry takes a turn of the event loop, as the real
// one waits for its worker.
class RecordingTransfers : public AccountSyncTrigger::TransferQueue
{
public:
    // Writes into the caller's list, which has to outlive this object. Sharing the engine's log
    // puts retries and sync requests in one sequence, so their order can be compared.
    explicit RecordingTransfers(QStringList &log)
        : m_log(log)
    {
    }
    QCoro::Task<void> retryAllPending() override
    {
        // One turn of the event loop, as a real queue's worker takes.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Logged only after the wait: a trigger that did not await the retry would put "sync"
        // ahead of this entry.
        m_log << QStringLiteral("transfers retried");
    }

private:
    QStringList &m_log;
};

// Lets the calls queued so far (the trigger's hops to its thread, and what
// they queue in turn) run.
void settle()
{
    // One pass is not enough when a queued call queues another. A failed QVERIFY here leaves only
    // settle(), and the calling test carries on.
    for (int i = 0; i < 3; ++i)
        QVERIFY(LibraryTestRoot::drainMainThread());
}

} // namespace

class tst_AccountSyncTrigger : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<AccountSyncTrigger> trigger;
    RecordingEngine engine;

    void setActivated(bool on)
    {
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, on);
    }

private Q_SLOTS:

    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        setActivated(true);
        clock = std::make_unique<ManualClock>();
        trigger = std::make_unique<AccountSyncTrigger>(*clock, root->storage());
        // One test object serves all the test functions, so the previous test's records must be
        // emptied. Assigning keeps the engine's address the same.
        engine = RecordingEngine();
        trigger->setEngine(&engine);
    }
    void cleanup()
    {
        // Teardown runs opposite to init(): the trigger was built on the clock and the root's
        // storage, so it goes before them.
        trigger.reset();
        clock.reset();
        root.reset();
    }

    void inertBeforeActivation()
    {
        // The trigger was built while storage was active, so this also checks that the flag is
        // read at the time of a call.
        setActivated(false);
        trigger->request(false);
        trigger->request(true);
        QCoro::waitFor(trigger->collectionsDidChange());
        settle();
        QVERIFY(!trigger->hasPendingRequest());
        clock->advance(60s);
        settle();
        QVERIFY(engine.syncRequests.isEmpty());
        QCOMPARE(engine.collectionRecords, 0);

        // A request dropped while inert is not revived by activation.
        setActivated(true);
        clock->advance(60s);
        settle();
        QVERIFY(engine.syncRequests.isEmpty());
    }

    // Requests fall at 0 to 9 s and each restarts the 15 s wait, so the run is due at 24 s. The
    // loop ends at 10 s; 13.999 s more reaches 23.999 s, and the last millisecond fires it.
    void debouncedRequestsBecomeOneRun()
    {
        for (int i = 0; i < 10; ++i) {
            trigger->request(false);
            settle();
            clock->advance(1s);
        }
        // The tenth request was one second ago: 14 seconds to go.
        clock->advance(13999ms);
        settle();
        QVERIFY(engine.syncRequests.isEmpty());
        QVERIFY(trigger->hasPendingRequest());
        clock->advance(1ms);
        settle();
        QCOMPARE(engine.syncRequests, QList<bool>({ false }));
        QVERIFY(!trigger->hasPendingRequest());
    }

    void immediateRequestCancelsAPendingOne()
    {
        trigger->request(false);
        settle();
        clock->advance(2s);
        trigger->request(true);
        settle();
        // The engine gets false although request() was given true: that argument asks for
        // immediacy and is not passed on as `runAgainAfterCurrent`.
        QCOMPARE(engine.syncRequests, QList<bool>({ false }));
        // Reaches 15 s, exactly when the cancelled request would have fired; the further 60 s
        // rules out a late one.
        clock->advance(13s);
        settle();
        clock->advance(60s);
        settle();
        QCOMPARE(engine.syncRequests.size(), 1);
    }

    // Both requests are queued before either is handled, and still each one reaches the engine.
    void immediateRequestsAreNotMerged()
    {
        trigger->request(true);
        trigger->request(true);
        settle();
        QCOMPARE(engine.syncRequests.size(), 2);
    }

    void requestsFromAnotherThreadRunOnTheTriggersThread()
    {
        QThread *caller = QThread::create([this] { trigger->request(true); });
        caller->start();
        // Waiting blocks this thread's event loop, so the queued request is handled later, while
        // QTRY_COMPARE processes events.
        QVERIFY(caller->wait(5000));
        delete caller;
        QTRY_COMPARE(engine.syncRequests.size(), 1);
    }

    void collectionsChangeIsForwarded()
    {
        QCoro::waitFor(trigger->collectionsDidChange());
        QCOMPARE(engine.collectionRecords, 1);
    }

    void changeNoticesReachTheEngineOnlyOnceActive_data()
    {
        QTest::addColumn<bool>("activated");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("active") << true << QStringList { "user data b1", "thread deleted b1 t1" };
        QTest::newRow("inert") << false << QStringList {};
    }
    void changeNoticesReachTheEngineOnlyOnceActive()
    {
        QFETCH(bool, activated);
        QFETCH(QStringList, expected);
        setActivated(activated);
        QCoro::waitFor(trigger->readingProgressDidChange(QStringLiteral("b1")));
        QCoro::waitFor(trigger->threadDidDelete(QStringLiteral("b1"), QStringLiteral("t1")));
        settle();
        QCOMPARE(engine.log, expected);
    }

    void becomingActiveRetriesTransfersThenAsksAtOnce_data()
    {
        QTest::addColumn<bool>("activated");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("active") << true << QStringList { "transfers retried", "sync" };
        // The transfers are retried whatever the gate; no run is asked for.
        QTest::newRow("inert") << false << QStringList { "transfers retried" };
    }
    void becomingActiveRetriesTransfersThenAsksAtOnce()
    {
        QFETCH(bool, activated);
        QFETCH(QStringList, expected);
        setActivated(activated);
        // Both fakes write to one log, which is what makes "transfers retried" before "sync"
        // checkable.
        RecordingTransfers transfers(engine.log);
        trigger->setTransferQueue(&transfers);
        // A debounced request waiting is replaced by the immediate one.
        trigger->request(false);
        settle();
        QCoro::waitFor(trigger->applicationBecameActive());
        settle();
        QCOMPARE(engine.log, expected);
        QVERIFY(!trigger->hasPendingRequest());
        // Well past the 15 s wait: a debounced request that survived would add a second "sync".
        clock->advance(60s);
        settle();
        QCOMPARE(engine.log, expected);
        // The queue is local to this test, while the trigger lives until cleanup(), so it must not
        // keep the pointer.
        trigger->setTransferQueue(nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncTrigger)
#include "tst_AccountSyncTrigger.moc"
