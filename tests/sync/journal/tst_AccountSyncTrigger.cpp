// The sync trigger: inert before account storage is active, debounced
// requests, immediate requests and forwarded change notices.

#include "LibraryTestRoot.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "sync/journal/AccountSyncTrigger.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTest>

using namespace folivo;

using namespace std::chrono_literals;

namespace {

class RecordingEngine : public AccountSyncTrigger::Engine
{
public:
    void requestAutomaticSync(bool runAgainAfterCurrent) override
    {
        syncRequests << runAgainAfterCurrent;
    }
    QCoro::Task<void> recordCollectionsChange() override
    {
        ++collectionRecords;
        co_return;
    }
    QList<bool> syncRequests;
    int collectionRecords = 0;
};

// Lets the calls queued so far (the trigger's hops to its thread, and what
// they queue in turn) run.
void settle()
{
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
        engine = RecordingEngine();
        trigger->setEngine(&engine);
    }
    void cleanup()
    {
        trigger.reset();
        clock.reset();
        root.reset();
    }

    void inertBeforeActivation()
    {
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
        QCOMPARE(engine.syncRequests, QList<bool>({ false }));
        clock->advance(13s);
        settle();
        clock->advance(60s);
        settle();
        QCOMPARE(engine.syncRequests.size(), 1);
    }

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
        QVERIFY(caller->wait(5000));
        delete caller;
        QTRY_COMPARE(engine.syncRequests.size(), 1);
    }

    void collectionsChangeIsForwarded()
    {
        QCoro::waitFor(trigger->collectionsDidChange());
        QCOMPARE(engine.collectionRecords, 1);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncTrigger)
#include "tst_AccountSyncTrigger.moc"
