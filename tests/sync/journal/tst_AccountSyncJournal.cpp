// The journal writer: numbered saves written in order on its own thread,
// loads that see the newest state, and files that are never half written.

#include "FileSystemFailure.h"
#include "platform/AtomicFile.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/journal/AccountSyncJournalLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

using namespace folivo;

namespace {

AccountSyncState stateWithCursor(const QString &cursor)
{
    AccountSyncState s(cursor);
    s.recordMutation("collection", cursor, "upsert", std::nullopt, JSONValue(cursor));
    s.pending[0].operationId = cursor; // comparable across calls
    return s;
}

// A journal of every kind of record, with keys and texts that need escaping.
AccountSyncState richState(int books = 30)
{
    AccountSyncState s(QStringLiteral("cursor-1"));
    s.migrationCompleted = true;
    for (int i = 0; i < books; ++i) {
        AccountSyncEntity book;
        book.kind = QStringLiteral("book");
        book.id = QStringLiteral("b%1").arg(i);
        book.revision = i + 1;
        book.payload = JSONValue(
            JSONValue::Object { { QStringLiteral("title"),
                                  JSONValue(QStringLiteral("Title \"%1\"\n\u00e9\u4e66").arg(i)) },
                                { QStringLiteral("author"), JSONValue(QStringLiteral("A\tB")) },
                                { QStringLiteral("pages"), JSONValue(double(i) + 0.5) } });
        if (i % 7 == 0)
            book.deletedAt = QStringLiteral("2026-01-0%1T00:00:00Z").arg(i % 9 + 1);
        s.entities.insert(book.key(), book);
        AccountSyncFile file;
        file.id = QStringLiteral("f%1").arg(i);
        file.bookId = book.id;
        file.component = QStringLiteral("original");
        file.sha256 = QString(64, QLatin1Char('a'));
        file.byteSize = 1000 + i;
        file.fileName = QStringLiteral("Book %1.epub").arg(i);
        s.files.insert(file.id, file);
        s.installedFiles[book.id].insert(QStringLiteral("original"), file.id);
        s.uploads.insert(file.id, QStringLiteral("upload-%1").arg(i));
        s.migratedBooks.insert(book.id);
        s.dirtyBooks.insert(book.id, i);
        s.recordMutation("bookmark", QStringLiteral("m%1").arg(i), "upsert", book.id,
                         JSONValue(QStringLiteral("note %1").arg(i)));
    }
    s.legacyBooks.insert(QStringLiteral("legacy \"one\""));
    s.publishRetryAfter.insert(QStringLiteral("b3"),
                               QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    s.conflicts.insert(QStringLiteral("book:b2"), s.entities.value(QStringLiteral("book:b2")));
    s.reviewedConflictCopies.append(s.pending.first());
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

// The changes of the tables below; `first` is the state before them.
void applyChange(int change, AccountSyncState &state, const AccountSyncState &first,
                 AccountSyncJournal &journal, const QString &path)
{
    switch (change) {
    case 1:
        state.entities[QStringLiteral("book:b5")].payload
            = JSONValue(JSONValue::Object { { QStringLiteral("title"), JSONValue("New") } });
        break;
    case 2:
        state.entities.remove(QStringLiteral("book:b1"));
        state.files.remove(QStringLiteral("f1"));
        state.entities.insert(QStringLiteral("book:new \"b\""),
                              state.entities.value(QStringLiteral("book:b4")));
        break;
    case 3:
        state.pending.removeFirst();
        state.pending.removeFirst();
        state.pending[3].payload = JSONValue(QStringLiteral("edited"));
        state.recordMutation("collection", QStringLiteral("c"), "upsert", std::nullopt,
                             JSONValue(1.0));
        break;
    case 4:
        state.cursor.reset();
        state.migratedBooks.remove(QStringLiteral("b0"));
        state.legacyBooks.insert(QStringLiteral("b0"));
        state.installedFiles[QStringLiteral("b2")].insert(QStringLiteral("cover"),
                                                          QStringLiteral("f-c"));
        state.dirtyBooks[QStringLiteral("b3")] = 99;
        state.uploads.insert(QStringLiteral("\x01"), QStringLiteral("control"));
        state.publishRetryAfter.clear();
        state.migrationCompleted = false;
        break;
    case 5:
        state = AccountSyncState();
        break;
    case 6:
        state.entities[QStringLiteral("book:b5")].revision = 77;
        journal.save(state, path);
        state = first;
        break;
    case 7:
        (void)state.files.take(QStringLiteral("f2"));
        state.conflicts.erase(state.conflicts.constFind(QStringLiteral("book:b2")));
        state.uploads.removeIf([](const QMap<QString, QString>::iterator &it) {
            return it.key().startsWith(QLatin1String("f1"));
        });
        state.publishRetryAfter.clear();
        state.legacyBooks.clear();
        break;
    case 8:
        // Changed and changed back before the save; a map set whole.
        state.entities.remove(QStringLiteral("book:b6"));
        state.entities.insert(QStringLiteral("book:b6"),
                              first.entities.value(QStringLiteral("book:b6")));
        state.files.insert(QStringLiteral("f-new"), state.files.value(QStringLiteral("f3")));
        state.files.remove(QStringLiteral("f-new"));
        state.installedFiles = QMap<QString, QMap<QString, QString>> {
            { QStringLiteral("b9"), { { QStringLiteral("original"), QStringLiteral("f9") } } }
        };
        break;
    default:
        break;
    }
}

// The journal of a run, after its step `step`: records queued and
// acknowledged, titles changed, sets, maps and lists edited. The same for
// every process (the new operation's id is the step's).
void takeStep(AccountSyncState &state, int step)
{
    const QString book = QStringLiteral("b%1").arg(step % 180);
    switch (step % 5) {
    case 0:
        state.recordMutation("bookmark", QStringLiteral("k%1").arg(step), "upsert", book,
                             JSONValue(QString(step % 40, QLatin1Char('n'))));
        break;
    case 1:
        state.acknowledgeServerEntity(state.pending.first().operationId, std::nullopt);
        state.cursor = QStringLiteral("cursor-%1").arg(step);
        break;
    case 2:
        // Long titles on a few books: the log outgrows the file soon.
        state.entities[QStringLiteral("book:b%1").arg(step / 5 % 6)].payload
            = JSONValue(JSONValue::Object {
                { QStringLiteral("title"), JSONValue(QString(3000 + step, QLatin1Char('t'))) } });
        state.uploads.insert(book + QStringLiteral(":original"), QStringLiteral("up-%1").arg(step));
        break;
    case 3:
        state.migratedBooks.remove(book);
        state.legacyBooks.insert(book);
        state.dirtyBooks[book] = step;
        break;
    case 4:
        state.files.remove(QStringLiteral("f%1").arg(step % 180));
        state.installedFiles.remove(book);
        state.reviewedConflictCopies.append(state.pending.last());
        break;
    }
    for (AccountSyncMutation &m : state.pending) {
        if (m.id == QStringLiteral("k%1").arg(step))
            m.operationId = QStringLiteral("op-%1").arg(step);
    }
}

// The journal the steps start from, the same in every process.
AccountSyncState firstOfARun()
{
    AccountSyncState state = richState(170);
    for (qsizetype i = 0; i < state.pending.size(); ++i)
        state.pending[i].operationId = QStringLiteral("first-%1").arg(i);
    state.reviewedConflictCopies.first().operationId = QStringLiteral("first-0");
    return state;
}

// The writer the kill test runs as its own process: it saves the steps one by
// one and prints the number of each step once its save is confirmed, until
// it is killed.
int writeUntilKilled(const QString &folder)
{
    AccountSyncJournal journal;
    const QString path = QDir(folder).filePath(QStringLiteral("sync-state.json"));
    AccountSyncState state = firstOfARun();
    for (int step = 0; step < 100000; ++step) {
        takeStep(state, step);
        journal.save(state, path);
        journal.waitForWrites();
        std::printf("%d\n", step);
        std::fflush(stdout);
    }
    return 0;
}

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
        AccountSyncJournal journal(
            [&](const AccountSyncState &state, const QString &target) -> Expected<void> {
                if (++writes == 2)
                    return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite,
                                 "no room");
                return AccountSyncJournal::writeAtomically(state, target);
            });
        Outcomes outcomes;
        journal.save(stateWithCursor("A"), path, outcomes.completion(journal, path));
        journal.waitForWrites(); // A written before B is queued
        journal.save(stateWithCursor("B"), path, outcomes.completion(journal, path));
        journal.waitForWrites();
        QCOMPARE(outcomes.results, (QList<QPair<quint64, bool>> { { 1, true }, { 2, false } }));
        QCOMPARE(journal.loadState(path)->cursor, std::optional<QString>("B"));
        QCOMPARE(AccountSyncState::fromBytes(readFile(path))->cursor, std::optional<QString>("A"));
    }

    // Saves queued behind a running write are written once, as the newest of
    // them; each is still completed, in order, with that write's outcome. A
    // side file queued between saves keeps the one before it.
    void waitingSavesAreWrittenByTheNewest_data()
    {
        QTest::addColumn<bool>("sideFileBetween");
        QTest::addColumn<bool>("newestFails");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("three waiting") << false << false << QStringList { "A", "D" };
        QTest::newRow("newest fails") << false << true << QStringList { "A", "D" };
        QTest::newRow("side file between") << true << false << QStringList { "A", "B", "D" };
        QTest::newRow("side file between, newest fails")
            << true << true << QStringList { "A", "B", "D" };
    }
    void waitingSavesAreWrittenByTheNewest()
    {
        QFETCH(bool, sideFileBetween);
        QFETCH(bool, newestFails);
        QFETCH(QStringList, written);
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        QSemaphore started;
        QSemaphore release;
        QStringList cursors;
        AccountSyncJournal journal(
            [&](const AccountSyncState &state, const QString &target) -> Expected<void> {
                cursors.append(*state.cursor);
                started.release();
                release.acquire();
                if (newestFails && *state.cursor == QLatin1String("D"))
                    return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite,
                                 "no room");
                return AccountSyncJournal::writeAtomically(state, target);
            });
        Outcomes outcomes;
        journal.save(stateWithCursor("A"), path, outcomes.completion(journal, path));
        started.acquire(); // A is being written
        journal.save(stateWithCursor("B"), path, outcomes.completion(journal, path));
        if (sideFileBetween)
            journal.writeSideFile(dir.filePath("side.json"), "{}");
        journal.save(stateWithCursor("C"), path, outcomes.completion(journal, path));
        journal.save(stateWithCursor("D"), path, outcomes.completion(journal, path));
        QCOMPARE(journal.loadState(path)->cursor, std::optional<QString>("D"));
        release.release(4);
        journal.waitForWrites();
        QCOMPARE(cursors, written);
        QCOMPARE(outcomes.results,
                 (QList<QPair<quint64, bool>> { { 1, true },
                                                { 2, sideFileBetween || !newestFails },
                                                { 3, !newestFails },
                                                { 4, !newestFails } }));
        QCOMPARE(AccountSyncState::fromBytes(readFile(path))->cursor,
                 std::optional<QString>(newestFails ? (sideFileBetween ? "B" : "A") : "D"));
        // A failed newest save keeps its state for the next load and write.
        QCOMPARE(journal.loadState(path)->cursor, std::optional<QString>("D"));
        if (sideFileBetween)
            QCOMPARE(readFile(dir.filePath("side.json")), QByteArray("{}"));
    }

    void loadingFiles_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no file
        QTest::addColumn<int>("errorCode"); // 0: loads
        QTest::addColumn<QString>("message");
        QTest::newRow("no file") << QByteArray("-") << 0 << QString();
        QTest::newRow("empty object")
            << QByteArray("{}") << AccountSyncJournal::errorDecode << "pending";
        QTest::newRow("truncated")
            << QByteArray("{\"pending\":[],\"cur") << AccountSyncJournal::errorDecode << "not JSON";
        QTest::newRow("version 2")
            << QByteArray("{\"schemaVersion\":2,\"pending\":[]}") << AccountSyncJournal::errorDecode
            << "Unsupported sync journal version";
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

    // The journal's own writes keep the records they encoded before and encode
    // only what changed: after each change the file must still hold exactly
    // what encoding the whole state gives, and read back as the state.
    void writesAfterChangesMatchAWholeEncoding_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("nothing changed") << 0;
        QTest::newRow("one entity's payload") << 1;
        QTest::newRow("entities added and removed") << 2;
        QTest::newRow("queue acknowledged and appended") << 3;
        QTest::newRow("sets, maps and cursor") << 4;
        QTest::newRow("everything emptied") << 5;
        QTest::newRow("a record changed back") << 6;
        QTest::newRow("taken, erased, removed by a test, cleared") << 7;
        QTest::newRow("changed back before the save, a map set whole") << 8;
    }
    void writesAfterChangesMatchAWholeEncoding()
    {
        QFETCH(int, change);
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        AccountSyncJournal journal;
        AccountSyncState state = richState();
        const AccountSyncState first = state;
        journal.save(state, path);
        journal.waitForWrites();
        QCOMPARE(readFile(path), state.toBytes());
        applyChange(change, state, first, journal, path);
        journal.save(state, path);
        journal.waitForWrites();
        QCOMPARE(readFile(path), state.toBytes());
        QCOMPARE(*AccountSyncState::fromBytes(readFile(path)), state);
        // A second journal, with nothing kept, reads the same.
        QCOMPARE(*AccountSyncJournal().loadState(path), state);
    }

    // Past the whole-file size a save appends what changed to the log beside
    // the file, which stays as it was written: the log holds about what
    // changed, and the two read back as the state.
    void aLargeJournalsChangesGoToItsLog_data() { writesAfterChangesMatchAWholeEncoding_data(); }
    void aLargeJournalsChangesGoToItsLog()
    {
        QFETCH(int, change);
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        const QString log = AccountSyncJournalLog::pathFor(path);
        AccountSyncJournal journal;
        AccountSyncState state = richState(300);
        const AccountSyncState first = state;
        QVERIFY(first.toBytes().size() > AccountSyncJournal::wholeFileBelow);
        journal.save(state, path);
        journal.waitForWrites();
        QCOMPARE(readFile(path), first.toBytes());
        QVERIFY(!QFile::exists(log));
        applyChange(change, state, first, journal, path);
        journal.save(state, path);
        journal.waitForWrites();
        QCOMPARE(*AccountSyncJournal().loadState(path), state);
        // A state or a map set whole is written whole; changes made through
        // the state's calls go to the log and leave the file as it was.
        const bool setWhole = change == 5 || change == 6 || change == 8;
        QCOMPARE(readFile(path), setWhole ? state.toBytes() : first.toBytes());
        if (setWhole)
            QVERIFY(!QFile::exists(log));
        if (change == 0)
            QVERIFY(!QFile::exists(log));
        if ((change >= 1 && change <= 4) || change == 7) {
            QVERIFY(QFile::exists(log));
            QVERIFY2(QFileInfo(log).size() < 2000,
                     qPrintable(QString::number(QFileInfo(log).size())));
        }
        // Written whole by a journal that did not write the log: the log goes.
        QVERIFY(AccountSyncJournal::writeAtomically(state, path));
        QVERIFY(!QFile::exists(log));
        QCOMPARE(*AccountSyncJournal().loadState(path), state);
    }

    // A save hands the writer only the records written since the save the
    // state continues. A copy that went another way, a state saved to
    // another file meanwhile, or one saved as a constant is written whole:
    // what the files read back as is always the state saved last.
    void aStateThatWentAnotherWayIsWrittenWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        const QString other = dir.filePath("other/sync-state.json");
        const QString log = AccountSyncJournalLog::pathFor(path);
        AccountSyncJournal journal;
        AccountSyncState state = richState(300);
        journal.save(state, path);
        journal.waitForWrites();
        const QByteArray file = readFile(path);

        // The copy continues the first save, as the state does.
        AccountSyncState copy = state;
        state.entities.remove(QStringLiteral("book:b3"));
        journal.save(state, path);
        journal.waitForWrites();
        QVERIFY(QFile::exists(log));
        QCOMPARE(*AccountSyncJournal().loadState(path), state);
        copy.files.remove(QStringLiteral("f4"));
        journal.save(copy, path);
        journal.waitForWrites();
        QVERIFY(copy.entities.contains(QStringLiteral("book:b3")));
        QCOMPARE(*AccountSyncJournal().loadState(path), copy);
        QVERIFY(readFile(path) != file);

        // The copy's next save continues its own: to the log again.
        copy.entities.remove(QStringLiteral("book:b5"));
        copy.cursor = QStringLiteral("after the copy");
        journal.save(copy, path);
        journal.waitForWrites();
        QVERIFY(QFile::exists(log));
        QCOMPARE(*AccountSyncJournal().loadState(path), copy);

        // Saved to another file between two saves of the first.
        journal.save(copy, other);
        const AccountSyncState atOther = copy;
        copy.migratedBooks.remove(QStringLiteral("b7"));
        journal.save(copy, path);
        journal.waitForWrites();
        QCOMPARE(*AccountSyncJournal().loadState(path), copy);
        QCOMPARE(*AccountSyncJournal().loadState(other), atOther);

        // A constant state, then the state it came from written on.
        const AccountSyncState constant = richState(250);
        journal.save(constant, path);
        copy.dirtyBooks[QStringLiteral("b8")] = 5;
        QCOMPARE(*journal.loadState(path), constant);
        journal.save(copy, path);
        journal.waitForWrites();
        QCOMPARE(*AccountSyncJournal().loadState(path), copy);
        QCOMPARE(*journal.loadState(path), copy);
    }

    // What a process killed after any confirmed write leaves on disk (the
    // file and the log as they stood) reads back as that write's state; a log
    // cut inside its last line (killed during the next write) as the state
    // before. The saves go on past the point where the log is folded into a
    // whole write.
    void everyConfirmedWriteSurvivesAKill()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        const QString log = AccountSyncJournalLog::pathFor(path);
        AccountSyncJournal journal;
        AccountSyncState state = firstOfARun();
        QVERIFY(state.toBytes().size() > AccountSyncJournal::wholeFileBelow);
        QList<AccountSyncState> confirmed;
        QList<QPair<QByteArray, QByteArray>> disk;
        int wholeWrites = 0;
        for (int step = 0; step < 150; ++step) {
            takeStep(state, step);
            journal.save(state, path);
            journal.waitForWrites();
            confirmed.append(state);
            disk.append({ readFile(path), QFile::exists(log) ? readFile(log) : QByteArray() });
            if (step == 0 || disk.last().first != disk.at(step - 1).first)
                ++wholeWrites;
        }
        QVERIFY(wholeWrites >= 2);
        // Every third write, and the cuts of every sixth: each load reads the
        // whole journal.
        for (qsizetype k = 0; k < confirmed.size(); k += 3) {
            QTemporaryDir copy;
            const QString copied = copy.filePath("sync-state.json");
            QVERIFY(AtomicFile::write(copied, disk.at(k).first));
            if (!disk.at(k).second.isEmpty())
                QVERIFY(
                    AtomicFile::write(AccountSyncJournalLog::pathFor(copied), disk.at(k).second));
            QCOMPARE(*AccountSyncJournal().loadState(copied), confirmed.at(k));
            if (k == 0 || k % 6 != 0 || disk.at(k).first != disk.at(k - 1).first)
                continue;
            const QByteArray &before = disk.at(k - 1).second;
            const QByteArray &after = disk.at(k).second;
            for (const qsizetype cut :
                 { before.size(), (before.size() + after.size()) / 2, after.size() - 1 }) {
                QVERIFY(
                    AtomicFile::write(AccountSyncJournalLog::pathFor(copied), after.first(cut)));
                QCOMPARE(*AccountSyncJournal().loadState(copied), confirmed.at(k - 1));
            }
        }
    }

    // A writer process killed (SIGKILL) at points before and after its log
    // is first folded into a whole write: the journal it leaves reads back as
    // the state of its last confirmed save, or of the save it was making.
    void aKilledWriterLosesNothingConfirmed()
    {
        for (const int killAfter : { 3, 41, 97, 133 }) {
            QTemporaryDir dir;
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(),
                         { QStringLiteral("--write-until-killed"), dir.path() });
            QVERIFY(writer.waitForStarted());
            int confirmed = -1;
            while (confirmed < killAfter) {
                if (!writer.canReadLine())
                    QVERIFY(writer.waitForReadyRead(30000));
                while (writer.canReadLine())
                    confirmed = writer.readLine().trimmed().toInt();
            }
            writer.kill();
            QVERIFY(writer.waitForFinished(30000));
            for (const QByteArray &line : writer.readAllStandardOutput().split('\n')) {
                if (!line.trimmed().isEmpty())
                    confirmed = line.trimmed().toInt();
            }
            AccountSyncState expected = firstOfARun();
            for (int step = 0; step <= confirmed; ++step)
                takeStep(expected, step);
            AccountSyncState next = expected;
            takeStep(next, confirmed + 1);
            const Expected<AccountSyncState> loaded
                = AccountSyncJournal().loadState(dir.filePath("sync-state.json"));
            QVERIFY(loaded);
            QVERIFY2(*loaded == expected || *loaded == next,
                     qPrintable(QStringLiteral("killed after step %1").arg(confirmed)));
        }
    }

    // A log that names other bytes than the file's is ignored; a whole line
    // of it that does not decode fails the load, and both files stay.
    void aStrayLogIsIgnoredAndADamagedOneRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        const QString log = AccountSyncJournalLog::pathFor(path);
        AccountSyncJournal journal;
        AccountSyncState state = richState(300);
        journal.save(state, path);
        journal.waitForWrites();
        state.cursor = QStringLiteral("two");
        journal.save(state, path);
        journal.waitForWrites();
        state.cursor = QStringLiteral("three");
        journal.save(state, path);
        journal.waitForWrites();
        const QByteArray changes = readFile(log);
        QCOMPARE(changes.count('\n'), 3);

        // The file put back as another state, the log left: that state.
        const AccountSyncState other = richState(200);
        QVERIFY(AtomicFile::write(path, other.toBytes()));
        QVERIFY(AtomicFile::write(log, changes));
        QCOMPARE(*AccountSyncJournal().loadState(path), other);

        // The first change damaged, the second whole: refused.
        QVERIFY(AccountSyncJournal::writeAtomically(richState(300), path));
        QByteArray damaged
            = AccountSyncJournalLog::header(AccountSyncJournalLog::digestOf(readFile(path)))
            + changes.sliced(changes.indexOf('\n') + 1);
        damaged[damaged.indexOf("two")] = 'T';
        QVERIFY(AtomicFile::write(log, damaged));
        const Expected<AccountSyncState> refused = AccountSyncJournal().loadState(path);
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, AccountSyncJournal::errorDecode);
        QCOMPARE(readFile(log), damaged);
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
            big.recordMutation("bookmark", QString::number(i), "upsert", QStringLiteral("b"),
                               JSONValue(QString(100, 'x')));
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--write-until-killed")
        return writeUntilKilled(QString::fromLocal8Bit(argv[2]));
    tst_AccountSyncJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AccountSyncJournal.moc"
