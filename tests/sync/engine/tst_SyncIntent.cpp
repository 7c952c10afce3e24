// What a person does on two or three devices survives sync: seeded scripts of
// their actions, sync runs, faults of the service and kills, run on real
// device processes against the double, end with every device equal to the
// others, to the account and to a model of the person's actions.

#include "SyncSimulation.h"

#include <QElapsedTimer>
#include <QTest>

using namespace folivo;

namespace {

SyncSimulation::Options options(int devices)
{
    SyncSimulation::Options o;
    o.program = QStringLiteral(FOLIVO_SYNC_DEVICE_PROGRAM);
    o.devices = devices;
    o.steps = 40;
    return o;
}

// The fixed seeds: together they use every step of the script and every
// fault of the mix (coversEveryStepAndFault checks it).
struct Seeded
{
    quint64 seed;
    int devices;
};
constexpr Seeded seeds[] = { { 5, 3 }, { 41, 3 }, { 90, 2 } };

} // namespace

class tst_SyncIntent : public QObject
{
    Q_OBJECT

    QSet<QString> m_faults;

    // A row: a script, and the seed and rate of its fault mix.
    static void scriptColumns()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<double>("faultRate");
    }
    // Runs the row's script on two devices (or `devices`) under its seed's fault mix.
    static void runScript(int devices = 2)
    {
        QFETCH(QStringList, steps);
        QFETCH(quint64, seed);
        QFETCH(double, faultRate);
        QList<SyncIntentStep> script;
        for (const QString &step : std::as_const(steps))
            script.append(SyncIntentStep::fromString(step));
        SyncSimulation::Options o = options(devices);
        o.faultRate = faultRate;
        const SyncSimulation::Outcome outcome = SyncSimulation::run(script, seed, o);
        QVERIFY2(outcome.passed, qPrintable(outcome.why));
    }

private Q_SLOTS:
    void everyDeviceEndsWithWhatThePersonDid_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<int>("devices");
        for (const Seeded &s : seeds)
            QTest::addRow("seed %llu, %d devices", static_cast<unsigned long long>(s.seed),
                          s.devices)
                << s.seed << s.devices;
    }

    void everyDeviceEndsWithWhatThePersonDid()
    {
        QFETCH(quint64, seed);
        QFETCH(int, devices);
        QElapsedTimer timer;
        timer.start();
        const SyncSimulation::Outcome outcome
            = SyncSimulation::runSeed(seed, options(devices), true);
        qInfo("seed %llu: %lld ms", static_cast<unsigned long long>(seed), timer.elapsed());
        for (const QString &fault : outcome.faults)
            m_faults.insert(fault);
        QVERIFY2(outcome.passed, qPrintable(outcome.why));
    }

    // A book deleted and restored on one device comes back everywhere with
    // its bookmarks: one made here whose upsert the deletion dropped before
    // any sync sent it, one the account already held, and one of the other
    // device's that arrived here while the book was in Recently Deleted, and
    // one the other device set just before the deletion reached it. The
    // first rows run with the fault mix off (only the faults every run meets
    // once); the last one with seed 1100's mix, under which the restore's
    // own publish fails and a later run's publish takes it.
    void restoredBookKeepsItsBookmarks_data()
    {
        scriptColumns();
        QTest::addRow("bookmarked, deleted before a sync")
            << QStringList { "d0 bookmark B1 p3", "d0 delete B1", "barrier",
                             "d0 restore B1",     "d0 sync",      "d1 sync" }
            << quint64(1) << 0.0;
        QTest::addRow("bookmarked and sent, then deleted")
            << QStringList { "d0 bookmark B1 p3", "d0 sync", "d0 delete B1", "barrier",
                             "d0 restore B1",     "d0 sync", "d1 sync" }
            << quint64(1) << 0.0;
        QTest::addRow("the other device's bookmark, taken in while deleted here")
            << QStringList { "d1 bookmark B0 p1", "d1 sync", "d0 bookmark B0 p2",
                             "d0 delete B0",      "d0 sync", "d1 sync",
                             "d0 sync",           "barrier", "d0 restore B0" }
            << quint64(1) << 0.0;
        QTest::addRow("the other device's bookmark, set as the deletion reached it")
            << QStringList { "d1 bookmark B0 p2", "d0 delete B0", "barrier", "d0 restore B0" }
            << quint64(1) << 0.0;
        // Under seed 1's mix the deleting device's syncs fail, so its
        // deletion is still queued (or taken by the account, its answer
        // lost) when the person restores the book.
        QTest::addRow("restored while its deletion is still queued")
            << QStringList { "d1 bookmark B0 p1", "d1 sync", "d0 bookmark B0 p2", "d0 delete B0",
                             "d0 sync",           "d1 sync", "d0 sync",           "d0 restore B0" }
            << quint64(1) << SyncSimulation::Options().faultRate;
        QTest::addRow("restore published by a later run")
            << QStringList { "d0 sync",
                             "d1 sync",
                             "d0 read B0 u2 0.09",
                             "d0 signout",
                             "d1 delete B0",
                             "d1 read B2 u5 0.74",
                             "d1 bookmark B2 p2",
                             "d0 signin",
                             "d1 cremove C0 B2",
                             "d1 publish",
                             "d1 author B2 Author 10",
                             "d1 favourite C0 B1",
                             "d1 bookmark B2 p1",
                             "d0 delete B2",
                             "d0 unbookmark B1 p0",
                             "d0 unbookmark B1 p0",
                             "d0 bookmark B1 p3",
                             "d0 delete B1",
                             "d0 sync",
                             "d1 sync",
                             "d1 pull",
                             "d1 publish",
                             "d1 pull",
                             "d1 publish",
                             "d1 ccreate C1 Shelf 24",
                             "barrier",
                             "d0 restore B1" }
            << quint64(1100) << SyncSimulation::Options().faultRate;
    }

    void restoredBookKeepsItsBookmarks() { runScript(); }

    // A position read and a collection joined before the book's deletion
    // come back with its restore everywhere, though the read's queued
    // change went with the deletion before any sync sent it. Under seed
    // 7018's mix the device is killed in a sync run after the barrier, and
    // its restore then goes through the account, whose book comes back
    // before the saved copy here is put back; in the longer run the
    // collection's record comes in the same page as the book.
    void restoredBookKeepsThePositionReadBeforeItsDeletion_data()
    {
        scriptColumns();
        QTest::addRow("killed before the restore")
            << QStringList { "d1 cadd C0 B0", "d0 read B1 u7 0.86", "d1 publish",   "d0 delete B1",
                             "barrier",       "d0 kill sync:1",     "d0 restore B1" }
            << quint64(7018) << SyncSimulation::Options().faultRate;
        QTest::addRow("collection changed around the restore")
            << QStringList { "d0 import B3",
                             "d0 pull",
                             "d1 cadd C0 B0",
                             "d1 rename B2 Title 3",
                             "d0 cadd C0 B0",
                             "d0 cadd C0 B1",
                             "d1 bookmark B2 p3",
                             "d0 read B1 u7 0.86",
                             "d1 publish",
                             "d0 jump B2 j9 0.25",
                             "d1 author B2 Author 10",
                             "d0 jump B2 j11 0.65",
                             "d1 sync",
                             "d1 pull",
                             "d0 sync",
                             "d0 delete B1",
                             "d0 read B0 u16 0.1",
                             "d1 rename B2 Title 17",
                             "d1 jump B2 j18 0.4",
                             "barrier",
                             "d0 cadd C0 B2",
                             "d0 kill sync:1",
                             "d0 restore B1",
                             "d1 author B0 Author 23",
                             "d1 activate",
                             "d1 unbookmark B2 p0",
                             "d1 jump B0 j26 0.04",
                             "d1 cadd C0 B0",
                             "d0 bookmark B3 p2",
                             "d1 sync",
                             "d1 cremove C0 B0",
                             "invalid B2",
                             "d0 jump B3 j32 0.38",
                             "d0 cadd C0 B3",
                             "d0 rename B2 Title 34",
                             "stale",
                             "d0 sync",
                             "d0 cremove C0 B2",
                             "d0 favourite C0 B0",
                             "d0 rename B2 Title 39" }
            << quint64(7018) << SyncSimulation::Options().faultRate;
    }

    void restoredBookKeepsThePositionReadBeforeItsDeletion() { runScript(); }

    // A book renamed on one device and deleted on another, restored there
    // before its deletion left, carries the rename on every device: the
    // device that deleted it took the rename in while the book was in its
    // Recently Deleted, and the copy put back from there still had the title
    // of before. Rows: the rename pulled while the deletion waited, the
    // fault mix off (the first syncs meet the faults every run meets once);
    // the same with the device killed and started again before the restore;
    // the first script to show it, under seed 10021's mix on three devices,
    // where the deleting device's sync takes the rename in and its publish
    // then fails (503).
    void restoredBookCarriesTheRenameMadeElsewhere_data()
    {
        scriptColumns();
        QTest::addColumn<int>("devices");
        const QStringList renamedAndSent {
            "d1 rename B1 Title 3", "d1 sync", "d1 sync", "d1 sync", "d1 sync", "d1 sync"
        };
        QTest::addRow("rename pulled while the deletion was queued")
            << renamedAndSent + QStringList { "d0 delete B1", "d0 pull", "d0 restore B1" }
            << quint64(1) << 0.0 << 2;
        QTest::addRow("restarted before the restore") << renamedAndSent
                + QStringList { "d0 delete B1", "d0 pull", "d0 kill idle", "d0 restore B1" }
                                                      << quint64(1) << 0.0 << 2;
        QTest::addRow("deleting device's publish refused after its pull")
            << QStringList { "d2 import B3",
                             "d2 rename B1 Title 3",
                             "d1 favourite C0 B0",
                             "d0 read B2 u12 0.18",
                             "d0 publish",
                             "d0 favourite C0 B0",
                             "d1 sync",
                             "d0 sync",
                             "d0 sync",
                             "d1 sync",
                             "d1 delete B1",
                             "d2 sync",
                             "d1 sync",
                             "d1 restore B1" }
            << quint64(10021) << SyncSimulation::Options().faultRate << 3;
    }

    void restoredBookCarriesTheRenameMadeElsewhere()
    {
        QFETCH(int, devices);
        runScript(devices);
    }

    // A book restored on one device and deleted later on another stays
    // deleted everywhere: the restoring device does not bring it back when a
    // request of its restore failed and is tried again after the deletion.
    // Under seed 4002's mix the restore's first publish is cut and the
    // next one rate-limited, while the journal already carries the restore.
    void laterDeletionWinsOverARetriedRestore_data()
    {
        scriptColumns();
        QTest::addRow("restore's requests failing, deleted elsewhere after")
            << QStringList { "d1 delete B0", "barrier", "d1 restore B0",
                             "d1 pull",      "barrier", "d0 delete B0" }
            << quint64(4002) << SyncSimulation::Options().faultRate;
    }

    void laterDeletionWinsOverARetriedRestore() { runScript(); }

    // A bookmark removed and set again at the same place before the device
    // syncs again is there on every device afterwards, whether the account
    // already held it or had not heard of it yet. The first rows run with the
    // fault mix off; the last with seed 4094's, under which the first sync's
    // reply is lost.
    void bookmarkSetAgainAfterItsRemoval_data()
    {
        scriptColumns();
        QTest::addRow("held by the account")
            << QStringList { "d0 bookmark B2 p2", "d0 sync", "d1 sync", "d0 unbookmark B2 p2",
                             "d0 bookmark B2 p2" }
            << quint64(1) << 0.0;
        QTest::addRow("not sent yet") << QStringList { "d0 bookmark B2 p2", "d0 unbookmark B2 p2",
                                                       "d0 bookmark B2 p2", "d0 sync", "d1 sync" }
                                      << quint64(1) << 0.0;
        QTest::addRow("first sync's reply lost")
            << QStringList { "d0 bookmark B2 p2", "d0 sync", "d1 sync", "d0 unbookmark B2 p2",
                             "d0 bookmark B2 p2" }
            << quint64(4094) << SyncSimulation::Options().faultRate;
    }

    void bookmarkSetAgainAfterItsRemoval() { runScript(); }

    // A book deleted for good and then imported again from the same file
    // (so under the same id) is a new live book on every device and in the
    // account, with the new import's title and none of the purged book's
    // bookmarks or shelves; a bookmark set on it after that travels too.
    // Rows: imported on the other device, which still listed the book in
    // Recently Deleted; imported again on the device that purged it; imported
    // on the other device before its sync took in the purge; the first row
    // again under seed 2's fault mix.
    void purgedBookImportedAgain_data()
    {
        scriptColumns();
        const QStringList purged { "d0 bookmark B0 p1", "d0 favourite C0 B0",
                                   "d0 sync",           "d0 delete B0",
                                   "barrier",           "d0 purge B0" };
        QTest::addRow("on the other device")
            << purged + QStringList { "barrier", "d1 import B0", "barrier", "d1 bookmark B0 p2" }
            << quint64(1) << 0.0;
        QTest::addRow("on the device that purged it") << purged
                + QStringList { "barrier", "d0 import B0", "barrier", "d1 bookmark B0 p1",
                                "d0 read B0 u9 0.4" } << quint64(1)
                                                      << 0.0;
        QTest::addRow("before the other device took in the purge")
            << purged + QStringList { "d1 import B0", "barrier", "d0 bookmark B0 p2" } << quint64(1)
            << 0.0;
        QTest::addRow("under faults")
            << purged + QStringList { "barrier", "d1 import B0", "barrier", "d1 bookmark B0 p2" }
            << quint64(2) << SyncSimulation::Options().faultRate;
    }

    void purgedBookImportedAgain() { runScript(); }

    // A bookmark sent and then removed is gone everywhere, though the sync
    // that sent it lost its own pull and the next one brings the account's
    // version of it back inside the removal's recording delay. Under seed
    // 7247's mix (three devices) d0's first sync after the bookmark is
    // rate-limited after its publish.
    void bookmarkRemovedWhileTheAccountsVersionArrives_data()
    {
        scriptColumns();
        QTest::addRow("sync's pull rate-limited")
            << QStringList { "d2 message B2 Note 0",
                             "d2 pull",
                             "barrier",
                             "d2 crename C0 Shelf 7 renamed",
                             "d0 pull",
                             "d1 sync",
                             "d2 sync",
                             "d2 publish",
                             "d0 sync",
                             "stale",
                             "d2 pull",
                             "d0 bookmark B0 p1",
                             "d0 sync",
                             "d0 unbookmark B0 p1" }
            << quint64(7247) << SyncSimulation::Options().faultRate;
    }

    void bookmarkRemovedWhileTheAccountsVersionArrives() { runScript(3); }

    // A bookmark set on two devices (one record: its id is its book and
    // position) and then removed on one is gone everywhere, though the other
    // device's set, made later than the first but before the removal,
    // reaches the account only after the removal and is kept against it
    // there. A set made after the removal stays. Rows: neither device synced
    // before the removal; the remover sent its set first; three devices; the
    // first script under seed 9138's fault mix; and the controls: the other
    // device's set the earlier one, and sets made after the removal (once it
    // settled, while the remover deletes the returned bookmark again, and
    // after the removal alone was sent).
    void bookmarkRemovedAfterTheOtherDeviceSetItToo_data()
    {
        scriptColumns();
        QTest::addColumn<int>("devices");
        const QStringList bothSetThenRemoved { "d0 bookmark B2 p1", "d1 bookmark B2 p1",
                                               "d0 unbookmark B2 p1" };
        QTest::addRow("neither synced before the removal")
            << bothSetThenRemoved << quint64(1) << 0.0 << 2;
        QTest::addRow("the remover synced before removing")
            << QStringList { "d0 bookmark B2 p1", "d1 bookmark B2 p1", "d0 sync",
                             "d0 unbookmark B2 p1" }
            << quint64(1) << 0.0 << 2;
        QTest::addRow("three devices")
            << QStringList { "d0 bookmark B1 p2", "d2 bookmark B1 p2", "d0 unbookmark B1 p2" }
            << quint64(1) << 0.0 << 3;
        QTest::addRow("under faults")
            << bothSetThenRemoved << quint64(9138) << SyncSimulation::Options().faultRate << 2;
        QTest::addRow("the other device's set the earlier one")
            << QStringList { "d1 bookmark B2 p1", "d0 bookmark B2 p1", "d0 unbookmark B2 p1" }
            << quint64(1) << 0.0 << 2;
        QTest::addRow("set again on the other device after the removal settled")
            << bothSetThenRemoved + QStringList { "barrier", "d1 bookmark B2 p1" } << quint64(1)
            << 0.0 << 2;
        QTest::addRow("set again on the other device while the removal is undone")
            << bothSetThenRemoved
                + QStringList { "d0 sync", "d1 sync", "d1 unbookmark B2 p1", "d1 bookmark B2 p1",
                                "d0 sync" }
            << quint64(1) << 0.0 << 2;
        QTest::addRow("set on the other device after the removal was sent")
            << QStringList { "d0 bookmark B2 p1", "d0 sync", "d0 unbookmark B2 p1", "d0 sync",
                             "d1 bookmark B2 p1" }
            << quint64(1) << 0.0 << 2;
    }

    void bookmarkRemovedAfterTheOtherDeviceSetItToo()
    {
        QFETCH(int, devices);
        runScript(devices);
    }

    // An account deleted on one device leaves every device's books in its
    // library, none in the deleted account's folder, and the address's next
    // account holds them all. The other device learns of the deletion at
    // its next request (the service's answer to its session check), also
    // when it was away with a book imported and not yet sent. Rows: the
    // other device signs up again first; the deleting one does; the other
    // device's own import, made offline before the deletion; both devices
    // restarted signed out; and a service telling the other device only
    // the status, where the sign-up with the address takes the books in.
    void accountDeletedOnAnotherDevice_data()
    {
        scriptColumns();
        const QStringList synced { "d0 bookmark B1 p1", "d1 favourite C0 B2", "barrier" };
        QTest::addRow("the other device signs up again")
            << synced + QStringList { "d0 deleteaccount", "d1 sync", "d1 signin", "d0 signin" }
            << quint64(1) << 0.0;
        QTest::addRow("the deleting device signs up again")
            << synced + QStringList { "d0 deleteaccount", "d0 signin", "d1 sync", "d1 signin" }
            << quint64(1) << 0.0;
        QTest::addRow("the other device learns of it after the sign-up") << synced
                + QStringList { "d1 import B3", "d0 deleteaccount", "d0 signin", "d1 sync",
                                "d1 signin" } << quint64(1) << 0.0;
        QTest::addRow("the other device's book not sent yet")
            << synced + QStringList { "d1 import B3", "d0 deleteaccount", "d1 sync", "d1 signin" }
            << quint64(1) << 0.0;
        QTest::addRow("both restarted after the deletion")
            << synced + QStringList { "d0 deleteaccount", "d1 sync",   "d1 kill idle",
                                      "d0 kill idle",     "d1 signin", "d0 signin" }
            << quint64(1) << 0.0;
        // A service that answers the deleted account's device with a bare
        // 401: that device is signed out as removed, its books wait in the
        // account's folder, and the sign-up with the same address takes
        // them in.
        QTest::addRow("told only the status, the other device signs up again")
            << synced + QStringList { "bare401",      "d1 import B3", "d0 deleteaccount", "d1 sync",
                                      "d1 kill idle", "d1 signin",    "d0 signin" }
            << quint64(1) << 0.0;
        QTest::addRow("told only the status, after the deleting device's sign-up") << synced
                + QStringList { "bare401", "d0 deleteaccount", "d0 signin", "d1 sync",
                                "d1 signin" } << quint64(1) << 0.0;
    }

    void accountDeletedOnAnotherDevice() { runScript(); }

    // Changes made before a sign-out that had no chance to send them reach
    // the account they were made in, after a sign-in to the person's second
    // account and back, and never that second account. Rows: the fault mix
    // off; the sign-out made while the service refused connections.
    void signedOutWithChangesWaiting_data()
    {
        scriptColumns();
        const QStringList waiting { "d0 bookmark B1 p2", "d0 read B0 u4 0.3", "d0 cadd C0 B2",
                                    "d0 signout",        "d0 signin other",   "d0 sync",
                                    "d0 signout",        "d0 signin",         "d0 bookmark B1 p3" };
        QTest::addRow("to another account and back") << waiting << quint64(1) << 0.0;
        QTest::addRow("signed out under faults")
            << waiting << quint64(3) << SyncSimulation::Options().faultRate;
    }

    void signedOutWithChangesWaiting() { runScript(); }

    // A book taken out of a collection on one device, deleted and restored
    // on another before it synced, is back without that collection
    // everywhere: the restore puts back the book's own data, its membership
    // as of before the deletion, which the other device's later removal
    // outweighs. Rows: seed 41684's script, cut by hand to where no fault is
    // hit; seed 60721's, cut by hand (three devices, a pull between the
    // deletion and the restore); the remover putting the book in again
    // after the restore, which keeps it there.
    void restoreDoesNotUndoAnotherDevicesRemovalFromACollection_data()
    {
        scriptColumns();
        QTest::addColumn<int>("devices");
        const QStringList takenOutThenRestored { "d0 cadd C0 B1", "barrier", "d1 cremove C0 B1",
                                                 "d0 delete B1", "d0 restore B1" };
        QTest::addRow("taken out elsewhere, deleted and restored here")
            << takenOutThenRestored << quint64(41684) << SyncSimulation::Options().faultRate << 2;
        QTest::addRow("pulled between the deletion and the restore")
            << QStringList { "d2 favourite C0 B0", "barrier", "d2 cremove C0 B0",
                             "d1 delete B0",       "d1 pull", "d1 restore B0" }
            << quint64(60721) << SyncSimulation::Options().faultRate << 3;
        QTest::addRow("put in again after the restore")
            << takenOutThenRestored + QStringList { "d1 cadd C0 B1" } << quint64(41684)
            << SyncSimulation::Options().faultRate << 2;
    }

    void restoreDoesNotUndoAnotherDevicesRemovalFromACollection()
    {
        QFETCH(int, devices);
        runScript(devices);
    }

    // A bookmark set on two devices and removed on one of them is gone on
    // all three, though the removal's own request was taken by the account
    // with its answer lost (a cut after a 429), the other device's set then
    // brought the bookmark back there, and the retried removal was answered
    // as replayed with that version. Seed 41341's script, cut by hand.
    void bookmarkRemovalWhoseAnswerWasLostWinsOverAnEarlierSet_data()
    {
        scriptColumns();
        QTest::addRow("removal's publish rate-limited, then cut")
            << QStringList { "d2 bookmark B2 p3", "d0 bookmark B2 p3", "d2 unbookmark B2 p3",
                             "d1 bookmark B2 p2", "d1 sync",           "d2 publish",
                             "d2 publish" }
            << quint64(41341) << SyncSimulation::Options().faultRate;
    }

    void bookmarkRemovalWhoseAnswerWasLostWinsOverAnEarlierSet() { runScript(3); }

    // The fixed seeds' scripts use every step, and the double answered with
    // every fault of the mix.
    // A chapter picked in the contents is a jump: the device that took it
    // shows it, the account and the other device keep what was read until
    // the person reads on from it or stays on it.
    void aContentsJumpIsReadOnlyWhenReadOnOrStayedOn_data()
    {
        scriptColumns();
        QTest::addRow("jumped, then activated and closed")
            << QStringList { "d0 read B0 u1 0.1", "d0 sync",     "d1 sync", "d0 jump B0 j5 0.5",
                             "d0 activate",       "d0 close B0", "d0 sync", "d1 sync" }
            << quint64(1) << 0.0;
        QTest::addRow("jumped and stayed")
            << QStringList { "d0 read B0 u1 0.1", "d0 sync",     "d1 sync", "d0 jump B0 j5 0.5",
                             "d0 stay B0",        "d0 close B0", "d0 sync", "d1 sync" }
            << quint64(1) << 0.0;
        QTest::addRow("jumped, killed, reopened and stayed") << QStringList {
            "d0 read B0 u1 0.1", "d0 sync", "d0 jump B0 j5 0.5", "d0 kill", "d0 stay B0",
            "d0 sync",           "d1 sync"
        } << quint64(1) << 0.0;
        QTest::addRow("stayed while the other device read on")
            << QStringList { "d0 read B0 u1 0.1", "d0 sync", "d1 sync", "d0 jump B0 j5 0.5",
                             "d1 read B0 u7 0.7", "d1 sync", "barrier", "d0 stay B0",
                             "d0 sync",           "d1 sync" }
            << quint64(1) << 0.0;
        QTest::addRow("under faults")
            << QStringList { "d0 read B0 u1 0.1", "d0 sync",    "d0 jump B0 j5 0.5", "d0 activate",
                             "d0 sync",           "d0 stay B0", "d0 sync",           "d1 sync" }
            << quint64(5) << SyncSimulation::Options().faultRate;
    }
    void aContentsJumpIsReadOnlyWhenReadOnOrStayedOn() { runScript(); }

    void coversEveryStepAndFault()
    {
        QSet<QString> used;
        for (const Seeded &s : seeds) {
            for (const QString &op :
                 SyncSimulation::opsOf(SyncSimulation::script(s.seed, options(s.devices))))
                used.insert(op);
        }
        const QStringList every { "rename",  "author",  "favourite", "bookmark", "unbookmark",
                                  "ccreate", "crename", "cadd",      "cremove",  "cdelete",
                                  "read",    "jump",    "activate",  "close",    "message",
                                  "delete",  "restore", "purge",     "import",   "signout",
                                  "signin",  "sync",    "publish",   "pull",     "kill",
                                  "barrier", "invalid", "stale" };
        for (const QString &op : every)
            QVERIFY2(used.contains(op), qPrintable(op));
        if (m_faults.isEmpty())
            QSKIP("the seeds' runs did not run here");
        for (const QString &fault : { "502", "503", "429", "429-date", "cut", "refused",
                                      "applied-502", "applied-cut", "page-twice", "stale-more" })
            QVERIFY2(m_faults.contains(fault), qPrintable(fault));
    }
};

QTEST_GUILESS_MAIN(tst_SyncIntent)
#include "tst_SyncIntent.moc"
