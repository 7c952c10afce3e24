// The engine's journal on disk: which write's outcome is published, and a
// confirmation that returns only once the journal as it stands was written,
// for the account still loaded.

#include "RunToEnd.h"
#include "TestServices.h"
#include "app/LibraryServices.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/journal/AccountSyncJournal.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace folivo;

namespace {

// Runs the confirmation to its end and keeps its outcome.
QCoro::Task<void> confirmInto(AccountSyncCoordinator &sync, std::optional<Expected<void>> *out)
{
    out->emplace(co_await sync.journalKeeper().saveStateAndConfirm());
}

Error noRoom()
{
    return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite,
                 QStringLiteral("No space left on device"));
}

} // namespace

class tst_JournalPersistence : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> root;
    std::unique_ptr<QTemporaryDir> dir;
    // Each write waits for a permit when `holdWrites` is set; the outcome of
    // the n-th write is `outcomes[n]` (success past the end).
    QSemaphore permits;
    std::atomic<bool> holdWrites { false };
    std::atomic<int> writes { 0 };
    QList<bool> outcomes;
    std::unique_ptr<AccountSyncJournal> journal;

    AccountSyncCoordinator &sync() { return (*root)->library().syncCoordinator; }
    QString path() const { return dir->filePath(QStringLiteral("sync-state.json")); }
    void change(const QString &id)
    {
        sync().journalKeeper().recordMutation(QStringLiteral("thread"), id,
                                              QStringLiteral("delete"), QStringLiteral("book-1"));
    }
    QByteArray onDisk()
    {
        journal->waitForWrites();
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<TestServices>(TestServices::Options { .manualClock = true });
        dir = std::make_unique<QTemporaryDir>();
        holdWrites = false;
        // The permits an earlier test's cleanup released but no write took
        // would let this test's held writes through.
        permits.acquire(permits.available());
        writes = 0;
        outcomes.clear();
        journal = std::make_unique<AccountSyncJournal>(
            [this](const AccountSyncState &state, const QString &target) -> Expected<void> {
                const int n = writes++;
                if (holdWrites)
                    permits.acquire();
                if (n < outcomes.size() && !outcomes.at(n))
                    return noRoom();
                return AccountSyncJournal::writeAtomically(state, target);
            });
        QVERIFY(sync().journalKeeper().loadJournal(*journal, path()));
    }
    void cleanup()
    {
        holdWrites = false;
        permits.release(100);
        journal->waitForWrites();
        sync().journalKeeper().releaseJournal();
        journal.reset();
        root.reset();
        dir.reset();
    }

    void onlyTheNewestWriteSpeaks_data()
    {
        QTest::addColumn<QList<bool>>("outcomes");
        QTest::addColumn<bool>("errorShown");
        QTest::newRow("a failure, then a success") << QList<bool> { false, true } << false;
        QTest::newRow("a success, then a failure") << QList<bool> { true, false } << true;
        QTest::newRow("two failures") << QList<bool> { false, false } << true;
    }
    void onlyTheNewestWriteSpeaks()
    {
        QFETCH(QList<bool>, outcomes);
        QFETCH(bool, errorShown);
        this->outcomes = outcomes;
        QSignalSpy published(&sync(), &AccountSyncCoordinator::persistenceErrorChanged);
        // The first write begins before the second save (a save still waiting
        // would be written by the newer one instead).
        holdWrites = true;
        change("T1");
        QTRY_COMPARE(writes.load(), 1);
        change("T2");
        permits.release(2);
        journal->waitForWrites();
        QTRY_COMPARE(writes.load(), 2);
        QCoreApplication::processEvents();
        const QString message = AccountSyncCoordinator::userMessage(noRoom());
        QCOMPARE(sync().persistenceError(), errorShown ? message : QString());
        // The first write's result was stale: it never published anything.
        QCOMPARE(published.size(), errorShown ? 1 : 0);
        QCOMPARE(sync().statusText(), errorShown ? message : QString());
    }

    void aLaterSuccessClearsTheErrorAndLeavesTheStatus()
    {
        outcomes = { false };
        change("T1");
        QTRY_VERIFY(!sync().persistenceError().isEmpty());
        change("T2");
        QTRY_VERIFY(sync().persistenceError().isEmpty());
        QCOMPARE(sync().statusText(), AccountSyncCoordinator::userMessage(noRoom()));
        QVERIFY(onDisk().contains("T2"));
    }

    void confirmationWritesAgainWhenTheJournalChangedMeanwhile()
    {
        holdWrites = true;
        std::optional<Expected<void>> first, second, third;
        auto a = confirmInto(sync(), &first);
        auto b = confirmInto(sync(), &second);
        auto c = confirmInto(sync(), &third);
        change("T1"); // while the confirmations' writes wait
        holdWrites = false;
        permits.release(100);
        QTRY_VERIFY(first && second && third);
        QVERIFY(*first);
        QVERIFY(*second);
        QVERIFY(*third);
        // Whatever the callers saw, the journal they were told of is on disk.
        QVERIFY(onDisk().contains("T1"));
    }

    // A save and then a confirmation of the journal as that save holds it (as
    // every publication of the queue does) write it once; a save that failed
    // is written again for the confirmation.
    void aConfirmationWaitsForTheSaveOfTheSameJournal_data()
    {
        QTest::addColumn<bool>("saveWritten");
        QTest::addColumn<int>("expectedWrites");
        QTest::newRow("the save is written") << true << 1;
        QTest::newRow("the save fails") << false << 2;
    }
    void aConfirmationWaitsForTheSaveOfTheSameJournal()
    {
        QFETCH(bool, saveWritten);
        QFETCH(int, expectedWrites);
        journal->waitForWrites();
        const int before = writes;
        outcomes = QList<bool>(before, true) << saveWritten;
        holdWrites = true; // the save is still queued when the confirmation comes
        change("T1");
        std::optional<Expected<void>> confirmed;
        auto c = confirmInto(sync(), &confirmed);
        holdWrites = false;
        permits.release(100);
        QTRY_VERIFY(confirmed);
        QVERIFY2(*confirmed, *confirmed ? "" : qPrintable(confirmed->error().toString()));
        QCOMPARE(writes.load() - before, expectedWrites);
        QVERIFY(onDisk().contains("T1"));
        QTRY_VERIFY(sync().persistenceError().isEmpty());
    }

    void signingOutCancelsWaitersAndSilencesTheirWrites()
    {
        holdWrites = true;
        outcomes = { false, false, false };
        std::optional<Expected<void>> first, second;
        auto a = confirmInto(sync(), &first);
        auto b = confirmInto(sync(), &second);
        sync().journalKeeper().releaseJournal();
        holdWrites = false;
        permits.release(100);
        QTRY_VERIFY(first && second);
        QVERIFY(!*first);
        QVERIFY(!*second);
        QCOMPARE(first->error().domain, QStringLiteral("folivo.sync"));
        QCOMPARE(second->error().domain, QStringLiteral("folivo.sync"));
        QVERIFY(sync().persistenceError().isEmpty());
        QVERIFY(sync().statusText().isEmpty());
    }

    void withoutALoadedJournalNothingIsWrittenOrConfirmed()
    {
        journal->waitForWrites();
        sync().journalKeeper().releaseJournal();
        const int before = writes;
        change("T1");
        const Expected<void> confirmed = runToEnd(sync().journalKeeper().saveStateAndConfirm());
        QVERIFY(!confirmed);
        QCOMPARE(confirmed.error().domain, QStringLiteral("CloudDigestError"));
        journal->waitForWrites();
        QCOMPARE(writes.load(), before);
        QVERIFY(!QFile::exists(path()));
    }

    void aFailedWriteKeepsTheLastWholeFile()
    {
        change("T1");
        QVERIFY(onDisk().contains("T1"));
        outcomes = QList<bool>(writes, true) << false;
        change("T2");
        const QByteArray kept = onDisk();
        QVERIFY(kept.contains("T1"));
        QVERIFY(!kept.contains("T2"));
        QTRY_COMPARE(sync().persistenceError(), AccountSyncCoordinator::userMessage(noRoom()));
        // What the disk refused is still in memory and written by the next save.
        outcomes.clear();
        change("T3");
        QVERIFY(onDisk().contains("T2"));
    }
};

QTEST_GUILESS_MAIN(tst_JournalPersistence)
#include "tst_JournalPersistence.moc"
