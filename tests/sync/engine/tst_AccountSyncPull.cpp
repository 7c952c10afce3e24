// The pull from the service double's sync service: bootstrap pages, the
// change feed, expired cursors, bad ids and the books the account dropped.

#include "../../library/store/StoreTestSupport.h"
#include "ClockDriver.h"
#include "HeldPool.h"
#include "SyncEngineFixture.h"
#include "library/store/Bookmarks.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using namespace folivo;

namespace {

QJsonObject book(const QString &id, const QString &title)
{
    return QJsonObject { { "kind", "book" },
                         { "id", id },
                         { "payload", QJsonObject { { "title", title } } } };
}

AccountSyncEntity liveBook(const QString &id, qint64 revision)
{
    AccountSyncEntity e;
    e.kind = QStringLiteral("book");
    e.id = id;
    e.revision = revision;
    e.payload = JSONValue::Object {};
    return e;
}

QCoro::Task<Expected<void>> passTime(Clock &clock, std::chrono::milliseconds wait)
{
    co_await clock.sleepFor(wait);
    co_return Expected<void>();
}

} // namespace

class tst_AccountSyncPull : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    SyncServiceState &service() { return m_sync.service(); }
    Expected<void> pull()
    {
        return pull(sync().pull().pullRemoteChanges(*m_sync.client, m_sync.token));
    }
    Expected<void> pull(QCoro::Task<Expected<void>> running)
    {
        return m_sync.run(std::move(running));
    }
    QStringList paths()
    {
        QStringList out;
        for (const ServiceRequest &r : m_fixture.service().requests("GET", "/api/sync/v1/*"))
            out << r.rawPath().mid(int(strlen("/api/sync/v1/")));
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init() { QVERIFY(m_sync.reset()); }
    void cleanup() { m_sync.end(); }

    // The bootstrap's pages, then the feed from its cursor.
    void bootstrapThenFeed()
    {
        service().bootstrapPageSize = 2;
        for (const char *id : { "b1", "b2", "b3" })
            service().seed(m_sync.user, book(id, id));
        QVERIFY(pull());
        QCOMPARE(sync().journalKeeper().state().entities.size(), 3);
        QCOMPARE(paths().size(), 2);
        QCOMPARE(paths().at(0), QStringLiteral("bootstrap"));
        const ServiceRequest second = m_fixture.service().requests("GET", "/api/sync/v1/*").at(1);
        QCOMPARE(paths().at(1), QStringLiteral("changes"));
        QVERIFY(second.queryValue("cursor").startsWith("b:"));
        QCOMPARE(second.queryValue("limit"), QStringLiteral("250"));
        const QString cursor = *sync().journalKeeper().state().cursor;
        service().seed(m_sync.user, book("b4", "four"));
        QVERIFY(pull());
        QCOMPARE(m_fixture.service().lastRequest().queryValue("cursor"), cursor);
        QCOMPARE(sync().journalKeeper().state().entities.value("book:b4").payload.toObject().value(
                     "title"),
                 JSONValue("four"));
    }

    // Books the account no longer holds are judged against every page of
    // the bootstrap, not the first one only.
    void bootstrapReconcilesAgainstAllPages()
    {
        service().bootstrapPageSize = 2;
        for (const char *id : { "a1", "a2", "a3" })
            service().seed(m_sync.user, book(id, id));
        for (const char *id : { "a1", "a2", "a3", "gone", "queued" })
            sync().journalKeeper().setEntity(liveBook(id, 0));
        sync().journalKeeper().recordMutation("book", "queued", "upsert", std::nullopt,
                                              JSONValue::Object { { "title", "x" } });
        QStringList trashed;
        sync().pull().setTrashMover(
            [&trashed](const QString &id, const QDateTime &) -> Expected<void> {
                trashed << id;
                return {};
            });
        QVERIFY(pull());
        QVERIFY(sync().journalKeeper().state().entities.contains("book:a3")); // on the second page
        QVERIFY(!sync().journalKeeper().state().entities.contains("book:gone"));
        QVERIFY(sync().journalKeeper().state().entities.contains(
            "book:queued")); // a local change waits
        QVERIFY(trashed.isEmpty()); // neither has content on this device
    }

    // The user changes while the bootstrap moves the books it no longer lists
    // to Recently Deleted: the move stops, and the next account's journal
    // keeps its books.
    void bootstrapReconciliationStopsAtAnAccountChange()
    {
        QVERIFY(m_sync.signInHere());
        for (const char *id : { "gone1", "gone2" }) {
            sync().journalKeeper().setEntity(liveBook(id, 0));
            QVERIFY(LocalBookStore::saveContent(StoreTest::content(id, QStringLiteral("txt"))));
        }
        AccountSyncJournal otherJournal;
        const QString otherPath = m_sync.dir->filePath(QStringLiteral("other-sync-state.json"));
        QStringList trashed;
        sync().pull().setTrashMover([&](const QString &id, const QDateTime &) -> Expected<void> {
            trashed << id;
            m_fixture.root().keychain().saveString(QStringLiteral("other-user"),
                                                   Keychain::userIdKey);
            sync().journalKeeper().loadJournal(otherJournal, otherPath,
                                               QStringLiteral("other-user"));
            sync().journalKeeper().setEntity(liveBook("theirs", 3));
            return {};
        });
        const Expected<void> done = pull();
        QVERIFY(!done);
        QCOMPARE(trashed.size(), 1);
        QVERIFY(sync().journalKeeper().state().entities.contains("book:theirs"));
        otherJournal.waitForWrites();
        m_fixture.root().keychain().saveString(m_sync.user, Keychain::userIdKey);
        QVERIFY(m_sync.signInHere());
        m_sync.journal->waitForWrites();
    }

    // An expired cursor restarts from the bootstrap, a bounded number of times.
    void expiredCursor()
    {
        service().seed(m_sync.user, book("b1", "one"));
        QVERIFY(pull());
        service().seed(m_sync.user, book("b2", "two"));
        service().compact(m_sync.user);
        service().seed(m_sync.user, book("b3", "three"));
        service().account(m_sync.user).floor += 1; // the journal's cursor is now too old
        QVERIFY(pull());
        QCOMPARE(sync().journalKeeper().state().entities.size(), 3);
        QVERIFY(paths().contains("bootstrap"));

        m_fixture.service().reply("GET", "/api/sync/v1/bootstrap",
                                  ServiceReply::error(410, "cursor_expired"));
        m_fixture.service().reply("GET", "/api/sync/v1/changes",
                                  ServiceReply::error(410, "cursor_expired"));
        m_fixture.service().clearRequests();
        const Expected<void> done = pull();
        QVERIFY(!done);
        QCOMPARE(done.error().code, 410);
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/*"),
                 1 + AccountSyncPull::maxCursorRestarts);
    }

    // A pull asked for while one is held up joins it: one bootstrap, and
    // both callers learn how it ended.
    void secondPullJoinsTheRunningOne()
    {
        service().seed(m_sync.user, book("b1", "one"));
        service().faults.inject(QStringLiteral("bootstrap"), { SyncFaults::Fault::Stall });
        QCoro::Task<Expected<void>> first
            = sync().pull().pullRemoteChanges(*m_sync.client, m_sync.token);
        std::optional<Expected<void>> second;
        auto joining = ClockDriver::storeInto(
            sync().pull().pullRemoteChanges(*m_sync.client, m_sync.token), &second);
        const Expected<void> firstDone = pull(std::move(first));
        QVERIFY(!firstDone);
        QTRY_VERIFY(second.has_value());
        QVERIFY2(!*second, "the joined pull reported a success");
        QCOMPARE(second->error().code, firstDone.error().code);
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/bootstrap"), 1);
        QVERIFY(!sync().journalKeeper().state().cursor);

        QVERIFY(pull()); // the next pull runs
        QVERIFY(sync().journalKeeper().state().entities.contains("book:b1"));
    }

    // One record that cannot be taken in is skipped and counted, nothing
    // of it kept; the records after it and the next page go on.
    void invalidRecordsAreSkipped_data()
    {
        QTest::addColumn<QJsonObject>("bad");
        QTest::addColumn<bool>("isFile");
        const auto progress = [](const QJsonValue &pct) {
            return QJsonObject { { "kind", "progress" },
                                 { "id", "b1" },
                                 { "bookId", "b1" },
                                 { "revision", 1 },
                                 { "payload",
                                   QJsonObject { { "unitUid", "u-9" },
                                                 { "pct", pct },
                                                 { "updatedAt", "2030-01-01T00:00:00Z" } } } };
        };
        QJsonObject slash = book("a/b", "bad");
        slash.insert("revision", 1);
        QTest::newRow("entity id with a slash") << slash << false;
        QJsonObject dots = book("..", "bad");
        dots.insert("revision", 1);
        QTest::newRow("entity id dot dot") << dots << false;
        QJsonObject longId = book(QString(201, 'x'), "bad");
        longId.insert("revision", 1);
        QTest::newRow("entity id of 201 characters") << longId << false;
        QTest::newRow("file id with a slash")
            << QJsonObject { { "id", "f/1" },
                             { "bookId", "b1" },
                             { "component", "original" },
                             { "sha256", QString(64, 'a') },
                             { "byteSize", 10 },
                             { "fileName", "x.txt" },
                             { "contentType", "text/plain" },
                             { "revision", 1 },
                             { "status", "ready" },
                             { "createdAt", "2030-01-01T00:00:00Z" } }
            << true;
        QTest::newRow("progress pct -1") << progress(-1) << false;
        QTest::newRow("progress pct 7") << progress(7) << false;
        QTest::newRow("progress pct NaN") << progress("NaN") << false;
        QJsonObject undecodable { { "kind", "bookmark" },
                                  { "id", "m1" },
                                  { "bookId", "b1" },
                                  { "revision", 1 },
                                  { "payload", QJsonObject { { "position", "page-2" } } } };
        QTest::newRow("bookmark without its label and time") << undecodable << false;
    }
    void invalidRecordsAreSkipped()
    {
        QFETCH(QJsonObject, bad);
        QFETCH(bool, isFile);
        QJsonObject good = book("b2", "two");
        good.insert("revision", 2);
        QJsonObject page { { "cursor", "c:1" },
                           { "hasMore", true },
                           { "files", isFile ? QJsonArray { bad } : QJsonArray() },
                           { "entities",
                             isFile ? QJsonArray { good } : QJsonArray { bad, good } } };
        m_fixture.service().reply("GET", "/api/sync/v1/bootstrap", ServiceReply::json(page));
        QJsonObject later = book("b3", "three");
        later.insert("revision", 3);
        m_fixture.service().reply(
            "GET", "/api/sync/v1/changes",
            ServiceReply::json(QJsonObject { { "cursor", "c:2" },
                                             { "hasMore", false },
                                             { "files", QJsonArray() },
                                             { "entities", QJsonArray { later } } }));
        const int skipped = sync().pull().skippedRecordCount();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sync.pull skipped "));
        QVERIFY_OK(pull());
        QCOMPARE(sync().pull().skippedRecordCount(), skipped + 1);
        QCOMPARE(sync().journalKeeper().state().cursor, std::optional<QString>("c:2"));
        QVERIFY(!sync().journalKeeper().isApplyingRemote());
        QCOMPARE(QStringList(sync().journalKeeper().state().entities.keys()),
                 (QStringList { "book:b2", "book:b3" }));
        QVERIFY(sync().journalKeeper().state().files.isEmpty());
        // Nothing of the bad record reached the stores.
        QVERIFY(!m_sync.defaults().contains(m_sync.library().storage.scopedDefaultsKey(
            QStringLiteral("folivo.progress.b1.unitUid"))));
        QVERIFY(Bookmarks::load(QStringLiteral("b1")).isEmpty());
    }

    // A feed that answers "more" without moving its cursor is a bad reply,
    // asked once, not for good.
    void moreWithAnUnchangedCursorIsABadReply()
    {
        service().seed(m_sync.user, book("b1", "one"));
        QVERIFY_OK(pull());
        const QString cursor = *sync().journalKeeper().state().cursor;
        m_fixture.service().clearRequests();
        m_fixture.service().reply("GET", "/api/sync/v1/changes",
                                  ServiceReply::json(QJsonObject { { "cursor", cursor },
                                                                   { "hasMore", true },
                                                                   { "files", QJsonArray() },
                                                                   { "entities", QJsonArray() } }));
        QTest::ignoreMessage(QtWarningMsg, "sync.pull more pages with an unchanged cursor");
        const Expected<void> done = pull();
        QVERIFY(!done);
        QCOMPARE(done.error().domain, QStringLiteral("folivo.sync.decode"));
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/*"), 1);
    }

    // A feed that never ends is read a bounded number of pages per pull; the
    // next pull goes on from where it stopped.
    void onePullReadsABoundedNumberOfPages()
    {
        service().seed(m_sync.user, book("b1", "one"));
        QVERIFY_OK(pull());
        m_fixture.service().clearRequests();
        int served = 0;
        m_fixture.service().on("GET", "/api/sync/v1/changes", [&served](const ServiceRequest &) {
            ++served;
            return ServiceReply::json(QJsonObject { { "cursor", "n:" + QString::number(served) },
                                                    { "hasMore", true },
                                                    { "files", QJsonArray() },
                                                    { "entities", QJsonArray() } });
        });
        QVERIFY_OK(pull());
        QCOMPARE(served, AccountSyncPull::maxPagesPerPull);
        QCOMPARE(sync().journalKeeper().state().cursor,
                 std::optional<QString>("n:" + QString::number(served)));
        QVERIFY_OK(pull());
        QCOMPARE(served, 2 * AccountSyncPull::maxPagesPerPull);
    }

    // What the person does while a page is being written here (its book
    // placeholders go to disk on the pool, and the pull waits for them) is
    // recorded; the engine's own writes are not.
    void changesMadeWhileAPageAppliesAreRecorded()
    {
        QVERIFY(m_sync.signInHere());
        service().seed(m_sync.user, book("r1", "remote"));
        std::optional<Expected<void>> done;
        std::optional<QCoro::Task<void>> running;
        {
            HeldPool pool;
            QVERIFY(pool.isHolding());
            running.emplace(ClockDriver::storeInto(
                sync().pull().pullRemoteChanges(*m_sync.client, m_sync.token), &done));
            QTRY_VERIFY(sync().journalKeeper().isApplyingRemote());
            const BookCollection favourites
                = m_sync.library().collections.create(QStringLiteral("Favourites"));
            m_fixture.root().syncRecorder().recordCollectionsChange();
            Bookmarks::add({ QStringLiteral("page-3"), QStringLiteral("Page 3"), m_sync.now() },
                           QStringLiteral("local1"));
            m_fixture.root().syncRecorder().recordBookUserData(QStringLiteral("local1"));
            QVERIFY(sync().journalKeeper().state().hasPending("collection:" + favourites.id));
            QVERIFY(pool.release());
        }
        QTRY_VERIFY(done.has_value());
        QVERIFY_OK(*done);
        QStringList kinds;
        for (const AccountSyncMutation &m : sync().journalKeeper().pendingMutations())
            kinds << m.action + ' ' + m.kind;
        QCOMPARE(kinds, (QStringList { "upsert collection", "upsert bookmark" }));
        QVERIFY(sync().journalKeeper().state().entities.contains("book:r1"));
    }

    void olderRevisionsAndQueuedChanges()
    {
        sync().journalKeeper().setEntity(liveBook("b1", 50));
        service().seed(m_sync.user, book("b1", "old")); // revision 1
        service().seed(m_sync.user, book("b2", "remote"));
        sync().journalKeeper().recordMutation("book", "b2", "delete");
        QStringList applied;
        sync().resolver().setEntityApplier(
            [&applied](const AccountSyncEntity &e) -> Expected<void> {
                applied << e.id;
                return {};
            });
        QVERIFY(pull());
        QCOMPARE(sync().journalKeeper().state().entities.value("book:b1").revision, 50);
        QVERIFY(sync().journalKeeper().state().entities.contains("book:b2")); // stored, not applied
        QVERIFY(applied.isEmpty());
    }

    // A book deleted here (its queued position and bookmark dropped with the
    // deletion) and restored in the account by another device: what this
    // device recorded in it goes to the account again.
    void aRestoredBookGetsTheDataRecordedHereBeforeItsDeletion()
    {
        QVERIFY(m_sync.signInHere());
        AccountSyncRecorder &recorder = m_fixture.root().syncRecorder();
        recorder.accountChanged();
        sync().journalKeeper().setEntity(liveBook("b1", 0));
        const AccountSyncStorage &storage = m_sync.library().storage;
        const auto key = [&](const char *field) {
            return storage.scopedDefaultsKey(QStringLiteral("folivo.progress.b1.")
                                             + QLatin1String(field));
        };
        m_sync.defaults().setValue(key("unitUid"), QStringLiteral("u5"));
        m_sync.defaults().setValue(key("pct"), 0.56);
        m_sync.defaults().setValue(key("updatedAt"), m_sync.now());
        Bookmarks::add({ QStringLiteral("page-4"), QStringLiteral("Page 4"), m_sync.now() },
                       QStringLiteral("b1"));
        recorder.recordBookUserData(QStringLiteral("b1"));
        // The recordings the changes scheduled are done too.
        QVERIFY_OK(m_sync.run(passTime(m_fixture.clock(), std::chrono::seconds(1))));
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 2);
        // Deleted before they went out, and the deletion published.
        sync().journalKeeper().recordingState().recordBookDeletion(QStringLiteral("b1"));
        sync().journalKeeper().recordingState().pending.clear();
        AccountSyncEntity deleted = liveBook("b1", 0);
        deleted.deletedAt = QStringLiteral("2026-01-01T00:00:00Z");
        sync().journalKeeper().setEntity(deleted);
        service().seed(m_sync.user, book("b1", "restored"));
        sync().resolver().setEntityApplier(
            [](const AccountSyncEntity &) -> Expected<void> { return {}; });

        QVERIFY_OK(pull());
        QStringList kinds;
        for (const AccountSyncMutation &m : sync().journalKeeper().pendingMutations())
            kinds << m.action + ' ' + m.kind;
        QCOMPARE(kinds, (QStringList { "upsert progress", "upsert bookmark" }));
        QCOMPARE(sync()
                     .journalKeeper()
                     .pendingMutations()
                     .first()
                     .payload->toObject()
                     .value("unitUid")
                     .toString(),
                 QStringLiteral("u5"));
    }

    // A book whose Recently Deleted entry waits for an import takes the
    // account's record as it comes: what this device queued or disputed for
    // it is dropped, and a bootstrap that no longer lists it leaves it be.
    void aBookWaitingForItsImportTakesTheAccountsRecord()
    {
        service().seed(m_sync.user, book("p1", "remote"));
        sync().journalKeeper().recordMutation("book", "p1", "delete");
        sync().journalKeeper().recordingState().conflicts.insert("book:p1", liveBook("p1", 0));
        sync().journalKeeper().setEntity(liveBook("waiting", 0)); // in no page of the bootstrap
        sync().journalKeeper().setEntity(liveBook("dropped", 0));
        BookTrashStore &trash = m_sync.library().trash;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        BookTrashStore::Entry p1;
        p1.id = "p1";
        p1.title = "P";
        p1.deletedAt = now;
        p1.purgeAfter = now.addDays(30);
        p1.account = m_sync.library().storage.currentUserId(); // whoever reads here
        p1.pending = BookTrashStore::pendingImport;
        BookTrashStore::Entry waiting = p1;
        waiting.id = "waiting";
        BookTrashStore::Entry elsewhere = p1; // another account's
        elsewhere.id = "dropped";
        elsewhere.account = QStringLiteral("someone-else");
        trash.setEntries({ p1, waiting, elsewhere });
        QVERIFY(trash.saveIndex());
        QStringList applied;
        sync().resolver().setEntityApplier(
            [&applied](const AccountSyncEntity &e) -> Expected<void> {
                applied << e.id;
                return {};
            });
        QVERIFY(pull());
        QCOMPARE(applied, QStringList { "p1" });
        QVERIFY(!sync().journalKeeper().state().hasPending("book:p1"));
        QVERIFY(!sync().journalKeeper().state().conflicts.contains("book:p1"));
        QVERIFY(sync().journalKeeper().state().entities.contains("book:waiting"));
        QVERIFY(!sync().journalKeeper().state().entities.contains("book:dropped"));
    }

    // Another device's reading position arrives in a page, and the process
    // ends before the preferences file holds it (here: the file cannot be
    // written, so the disk keeps what it had before the pull). The next
    // launch reads the journal and the preferences from disk: its pull must
    // bring the position again, so the journal on disk may not have passed
    // the page.
    void aPositionPulledSurvivesAnEndBeforeItIsOnDisk()
    {
        QVERIFY(m_sync.signInHere());
        const QString bookId = QStringLiteral("b1");
        m_sync.otherDevice("progress", bookId, "upsert",
                           QJsonObject { { "unitUid", "u4" },
                                         { "pct", 0.19 },
                                         { "updatedAt", "2026-01-01T00:00:00Z" } },
                           bookId);
        Defaults &defaults = m_sync.defaults();
        const QString unitKey = m_sync.library().storage.scopedDefaultsKey(
            QStringLiteral("folivo.progress.") + bookId + QStringLiteral(".unitUid"));
        QVERIFY(defaults.synchronize());
        const QVariantMap onDisk = defaults.dictionaryRepresentation();
        // A folder where the file goes: no write replaces it, whoever runs the test.
        const QString file = defaults.filePath();
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file + QStringLiteral("/taken")));
        const auto unblock = qScopeGuard([&] { QDir(file).removeRecursively(); });

        const Expected<void> interrupted = m_sync.pull();
        QVERIFY(!interrupted);
        QCOMPARE(defaults.value(unitKey).toString(), QStringLiteral("u4")); // in memory only
        m_sync.journal->waitForWrites();

        // The next launch: the preferences as the disk holds them, the
        // journal read from its file by a journal of its own.
        for (const QString &key : defaults.allKeys()) {
            if (!onDisk.contains(key))
                defaults.remove(key);
        }
        for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it)
            defaults.setValue(it.key(), it.value());
        QVERIFY(!defaults.contains(unitKey));
        QDir(file).removeRecursively();
        auto fresh = std::make_unique<AccountSyncJournal>();
        QVERIFY(sync().journalKeeper().loadJournal(*fresh, m_sync.journalPath(), m_sync.user));
        m_sync.journal = std::move(fresh);
        QVERIFY_OK(m_sync.pull());
        QCOMPARE(defaults.value(unitKey).toString(), QStringLiteral("u4"));
        QVERIFY(defaults.synchronize());
    }

    // A book the account holds but this device cannot read carries the size
    // of the account's original in its metadata; a size it has stays.
    void cloudOriginalsGiveTheirSize()
    {
        service().pagesCarryFiles = true;
        const auto meta = [](const QString &id, std::optional<qint64> size) {
            LocalBookStore::BookMeta m;
            m.id = id;
            m.title = id;
            m.author = QString();
            m.fileSize = size;
            LocalBookStore::saveMeta(m);
        };
        meta("s1", std::nullopt);
        meta("s2", 99);
        for (const char *id : { "s1", "s2" }) {
            service().seed(m_sync.user, book(id, id));
            service().files.seedFile(m_sync.user, id, "original", QByteArray(1234, 'x'),
                                     "2026-05-01T00:00:00Z");
        }
        sync().resolver().setEntityApplier(
            [](const AccountSyncEntity &) -> Expected<void> { return {}; });
        QVERIFY(pull());
        QCOMPARE(LocalBookStore::loadMeta("s1")->fileSize, 1234);
        QCOMPARE(LocalBookStore::loadMeta("s2")->fileSize, 99);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncPull)
#include "tst_AccountSyncPull.moc"
