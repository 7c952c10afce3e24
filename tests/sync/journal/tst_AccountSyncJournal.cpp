// The journal writer: numbered saves written in order on its own thread,
// loads that see the newest state, and files that are never half written.

#include "FileSystemFailure.h"
#include "sync/journal/AccountSyncJournal.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace folivo;

namespace {

AccountSyncState stateWithCursor(const QString &cursor)
{
    AccountSyncState s(cursor);
    s.recordMutation("collection", cursor, "upsert", std::nullopt, JSONValue(cursor));
    s.pending[0].operationId = cursor; // comparable across calls
    return s;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Results of completions, as they arrive on the journal's thread.
struct Outcomes
{
    QMutex mutex;
    QList<QPair<quint64, bool>> results;
    QList<bool> latestAtCompletion;
    AccountSyncJournal::WriteCompletion completion(AccountSyncJournal &journal, const QString &path)
    {
        return [this, &journal, path](quint64 number, const Expected<void> &result) {
            QMutexLocker lock(&mutex);
            results.append({ number, bool(result) });
            latestAtCompletion.append(journal.isLatestWrite(number, path));
        };
    }
};

} // namespace

class tst_AccountSyncJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savesAreNumberedAndWrittenInOrder()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath("accounts/a/sync-state.json");
        const QString b = dir.filePath("accounts/b/sync-state.json");
        AccountSyncJournal journal;
        QVERIFY(!journal.isLatestWrite(1, a));
        Outcomes outcomes;
        QCOMPARE(journal.save(stateWithCursor("A"), a, outcomes.completion(journal, a)), 1u);
        QCOMPARE(journal.save(stateWithCursor("X"), b), 2u);
        QCOMPARE(journal.save(stateWithCursor("B"), a, outcomes.completion(journal, a)), 3u);
        QVERIFY(!journal.isLatestWrite(1, a));
        QVERIFY(journal.isLatestWrite(3, a));
        QVERIFY(journal.isLatestWrite(2, b));
        QCOMPARE(journal.loadState(a)->cursor, std::optional<QString>("B"));
        journal.waitForWrites();
        QCOMPARE(outcomes.results, (QList<QPair<quint64, bool>> { { 1, true }, { 3, true } }));
        QCOMPARE(outcomes.latestAtCompletion, (QList<bool> { false, true }));
        // Read from the file now: a second journal sees the same.
        AccountSyncJournal other;
        QCOMPARE(*other.loadState(a), stateWithCursor("B"));
        QCOMPARE(*other.loadState(b), stateWithCursor("X"));
    }

    // A load while writes are queued answers the newest state without the file.
    void loadSeesQueuedStates()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        QSemaphore release;
        AccountSyncJournal journal([&](const AccountSyncState &state, const QString &target) {
            release.acquire();
            return AccountSyncJournal::writeAtomically(state, target);
        });
        journal.save(stateWithCursor("A"), path);
        journal.save(stateWithCursor("B"), path);
        QCOMPARE(journal.loadState(path)->cursor, std::optional<QString>("B"));
        QVERIFY(!QFile::exists(path));
        release.release(2);
        journal.waitForWrites();
        QCOMPARE(AccountSyncState::fromBytes(readFile(path))->cursor, std::optional<QString>("B"));
    }

    void failedNewestWriteKeepsItsState()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        int writes = 0;
        AccountSyncJournal journal([&](const AccountSyncState &state, const QString &target) -> Expected<void> {
            if (++writes == 2)
                return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite, "no room");
            return AccountSyncJournal::writeAtomically(state, target);
        });
        Outcomes outcomes;
        journal.save(stateWithCursor("A"), path, outcomes.completion(journal, path));
        journal.save(stateWithCursor("B"), path, outcomes.completion(journal, path));
        journal.waitForWrites();
        QCOMPARE(outcomes.results, (QList<QPair<quint64, bool>> { { 1, true }, { 2, false } }));
        QCOMPARE(journal.loadState(path)->cursor, std::optional<QString>("B"));
        QCOMPARE(AccountSyncState::fromBytes(readFile(path))->cursor, std::optional<QString>("A"));
    }

    void loadingFiles_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no file
        QTest::addColumn<int>("errorCode"); // 0: loads
        QTest::addColumn<QString>("message");
        QTest::newRow("no file") << QByteArray("-") << 0 << QString();
        QTest::newRow("empty object") << QByteArray("{}") << AccountSyncJournal::errorDecode << "pending";
        QTest::newRow("truncated") << QByteArray("{\"pending\":[],\"cur") << AccountSyncJournal::errorDecode << "not JSON";
        QTest::newRow("version 2") << QByteArray("{\"schemaVersion\":2,\"pending\":[]}")
                                   << AccountSyncJournal::errorDecode << "Unsupported sync journal version";
    }
    void loadingFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, errorCode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        if (content != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        AccountSyncJournal journal;
        const Expected<AccountSyncState> state = journal.loadState(path);
        if (errorCode == 0) {
            QVERIFY(state);
            QCOMPARE(*state, AccountSyncState());
            QVERIFY(!QFile::exists(path));
            return;
        }
        QVERIFY(!state);
        QCOMPARE(state.error().code, errorCode);
        QVERIFY2(state.error().localizedDescription.contains(message),
                 qPrintable(state.error().localizedDescription));
        QCOMPARE(readFile(path), content); // the file is kept as it was
    }

    // A full disk while saving leaves the last file whole and the state in memory.
    void fullDiskKeepsTheLastFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        AccountSyncJournal journal;
        journal.save(stateWithCursor("A"), path);
        journal.waitForWrites();
        const QByteArray before = readFile(path);
        AccountSyncState big = stateWithCursor("B");
        for (int i = 0; i < 200; ++i)
            big.recordMutation("bookmark", QString::number(i), "upsert", QStringLiteral("b"), JSONValue(QString(100, 'x')));
        Expected<void> result;
        {
            FileSystemFailure::FileSizeLimit limit(4096);
            QVERIFY(limit.isActive());
            QVERIFY(before.size() < 4096);
            journal.save(big, path, [&](quint64, const Expected<void> &r) { result = r; });
            journal.waitForWrites();
        }
        QVERIFY(!result);
        QCOMPARE(result.error().code, AccountSyncJournal::errorWrite);
        QCOMPARE(readFile(path), before);
        QCOMPARE(*journal.loadState(path), big);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({ "sync-state.json" }));
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncJournal)
#include "tst_AccountSyncJournal.moc"
