// The account's records reaching this device's stores through the pull from
// the service double: books (library and Recently Deleted), progress,
// bookmarks, collections, threads and messages; records with bad ids; and
// the trash layer (cloud deletions, restores and purges).
#include "../../library/store/StoreTestSupport.h"
#include "HeldPool.h"
#include "RunStepsStandIn.h"
#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/Keychain.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/journal/SyncDate.h"
#include "telemetry/CrashReporterClient.h"
#include "telemetry/CrashReporting.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <algorithm>

using namespace folivo;

namespace {

const QString bookA = QStringLiteral("user-00000000000000a1");
const QString bookB = QStringLiteral("user-00000000000000b2");

QJsonObject record(const QString &kind, const QString &id, const QJsonObject &payload,
                   const QString &bookId = QString())
{
    QJsonObject e { { "kind", kind }, { "id", id }, { "payload", payload } };
    if (!bookId.isEmpty())
        e.insert("bookId", bookId);
    return e;
}

// Awaits the search for hidden books, then sets `done`.
QCoro::Task<void> reportAndMark(AccountSyncCoordinator &sync, bool *done)
{
    co_await sync.trash().reportHiddenLiveBooks();
    *done = true;
}

} // namespace

class tst_AccountSyncApply : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    SyncServiceState &service() { return m_sync.service(); }

    void seed(const QJsonObject &entity) { service().seed(m_sync.user, entity); }
    void otherDevice(const QString &kind, const QString &id, const QString &action,
                     const QJsonObject &payload = {}, const QString &bookId = QString())
    {
        QCOMPARE(m_sync.otherDevice(kind, id, action, payload, bookId).value("status").toString(),
                 QStringLiteral("applied"));
    }
    bool storeBook(const QString &id, const QString &title = QStringLiteral("Here"))
    {
        BookContentResponse c = StoreTest::content(id, QStringLiteral("txt"));
        c.book.title = title;
        return bool(LocalBookStore::saveContent(c));
    }
    QString progressKey(const QString &bookId, const QString &field)
    {
        return m_sync.library().storage.scopedDefaultsKey(QStringLiteral("folivo.progress.")
                                                          + bookId + '.' + field);
    }
    std::optional<BookTrashStore::Entry> trashEntry(const QString &id)
    {
        for (const BookTrashStore::Entry &e : m_sync.library().trash.loadIndex()) {
            if (e.id == id)
                return e;
        }
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        service().now = [this] { return m_fixture.clock().now(); };
    }
    void cleanup()
    {
        QLoggingCategory::setFilterRules(QString());
        m_sync.end();
    }

    // Book records: a placeholder for a book only the account holds, the
    // title and author of one that is here, a cloud deletion moved into
    // Recently Deleted, and a deletion of a book this device never had.
    void books()
    {
        QVERIFY(storeBook(bookA, QStringLiteral("Old")));
        QVERIFY(storeBook(bookB));
        seed(record("book", bookA, { { "title", "New" }, { "author", "  Ann  " } }));
        seed(record("book", "cloudonly",
                    { { "title", "Far" },
                      { "fileName", "far.epub" },
                      { "format", "epub" },
                      { "importedAt", "2026-01-02T03:04:05Z" },
                      { "vectorInfo", QJsonObject { { "modelId", "e5-small" } } } }));
        seed(record("book", "noformat", { { "title", "Plain" } }));
        const QString purge = formatSyncDate(m_sync.now().addDays(20));
        QJsonObject deleted = record("book", bookB, { { "title", "Here" } });
        deleted.insert("deletedAt", formatSyncDate(m_sync.now()));
        deleted.insert("purgeAfter", purge);
        seed(deleted);
        QJsonObject neverHere = record("book", "gonebook", {});
        neverHere.insert("deletedAt", formatSyncDate(m_sync.now()));
        seed(neverHere);
        // Only a ready original gives the placeholder its size.
        QJsonObject page { { "cursor", "c:1" }, { "hasMore", false } };
        QJsonArray entities;
        for (const QJsonObject &e : service().account(m_sync.user).entities)
            entities.append(QJsonObject(e));
        page.insert("entities", entities);
        const auto file = [](const char *id, const char *bookId, int size, const char *status) {
            return QJsonObject { { "id", id },
                                 { "bookId", bookId },
                                 { "component", "original" },
                                 { "sha256", QString(64, 'a') },
                                 { "byteSize", size },
                                 { "status", status },
                                 { "fileName", "f" },
                                 { "contentType", "application/octet-stream" },
                                 { "revision", 1 },
                                 { "createdAt", "2026-01-01T00:00:00Z" } };
        };
        page.insert("files",
                    QJsonArray { file("f1", "cloudonly", 4096, "ready"),
                                 file("f2", "noformat", 999, "uploading") });
        m_fixture.service().reply("GET", "/api/sync/v1/bootstrap", ServiceReply::json(page));

        QVERIFY_OK(m_sync.pull());
        QCOMPARE(LocalBookStore::loadMeta(bookA)->title, QStringLiteral("New"));
        QCOMPARE(LocalBookStore::loadMeta(bookA)->author, QStringLiteral("Ann"));

        const std::optional<BookContentResponse> far = LocalBookStore::loadContent("cloudonly");
        QVERIFY(far);
        QCOMPARE(far->book.title, QStringLiteral("Far"));
        QCOMPARE(far->book.format, QStringLiteral("epub"));
        QCOMPARE(far->book.fileName, std::optional<QString>("far.epub"));
        QCOMPARE(far->book.fileSize, std::optional<qint64>(4096));
        QCOMPARE(far->book.importedAt, parseSyncDate("2026-01-02T03:04:05Z"));
        QVERIFY(far->units.isEmpty());
        const std::optional<BookContentResponse> plain = LocalBookStore::loadContent("noformat");
        QVERIFY(plain);
        QCOMPARE(plain->book.format, QStringLiteral("pdf"));
        QCOMPARE(plain->book.fileSize, std::nullopt);

        // The cloud's deletion: in Recently Deleted with the cloud's purge
        // date and nothing owed back to the cloud.
        const std::optional<BookTrashStore::Entry> trashed = trashEntry(bookB);
        QVERIFY(trashed);
        QCOMPARE(trashed->pending, std::nullopt);
        QCOMPARE(trashed->purgeAfter, *parseSyncDate(purge));
        QVERIFY(!LocalBookStore::hasContent(bookB));
        QVERIFY(!trashEntry("gonebook"));
        QVERIFY(!LocalBookStore::hasContent("gonebook"));
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty()); // nothing recorded back
    }

    // A book the account no longer lists at all (a bootstrap without it)
    // moves into Recently Deleted, in a week unless brought back.
    void bootstrapWithoutTheBook()
    {
        QVERIFY(storeBook(bookA));
        AccountSyncEntity known;
        known.kind = QStringLiteral("book");
        known.id = bookA;
        known.revision = 1;
        sync().journalKeeper().setEntity(known);
        seed(record("book", bookB, { { "title", "Other" } }));
        QVERIFY_OK(m_sync.pull());
        QVERIFY(trashEntry(bookA));
        QCOMPARE(trashEntry(bookA)->pending, std::nullopt);
        QCOMPARE(trashEntry(bookA)->purgeAfter, m_sync.now().addDays(7));
        QVERIFY(!sync().trash().hasCloudEntity(bookA));
    }

    // Delete, restore and purge by another device reach Recently Deleted
    // and the library here.
    void deleteRestorePurge()
    {
        QVERIFY(storeBook(bookA));
        seed(record("book", bookA, { { "title", "Here" } }));
        QVERIFY_OK(m_sync.pull());
        QVERIFY(LocalBookStore::hasContent(bookA));

        otherDevice("book", bookA, "delete");
        QVERIFY_OK(m_sync.pull());
        QVERIFY(trashEntry(bookA));
        QVERIFY(m_sync.library().trash.isInRecentlyDeleted(bookA));
        QVERIFY(!LocalBookStore::hasContent(bookA));

        otherDevice("book", bookA, "restore", { { "title", "Back" } });
        QVERIFY_OK(m_sync.pull());
        QVERIFY(!trashEntry(bookA));
        QVERIFY(LocalBookStore::hasContent(bookA));
        QCOMPARE(LocalBookStore::loadMeta(bookA)->title, QStringLiteral("Back"));

        otherDevice("book", bookA, "delete");
        otherDevice("book", bookA, "purge");
        QVERIFY_OK(m_sync.pull());
        // Purged in the cloud: finished here for good, once.
        const std::optional<BookTrashStore::Entry> purged = trashEntry(bookA);
        QVERIFY(purged);
        QCOMPARE(purged->pending, std::optional<QString>(BookTrashStore::pendingPermanent));
        QVERIFY(!LocalBookStore::hasContent(bookA));
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
    }

    // Reading progress against the time stored here: an earlier remote
    // time leaves it, equal or later ones (or none) write it.
    void progress_data()
    {
        QTest::addColumn<int>("remoteOffset"); // seconds from the stored time; 0x7fff: none
        QTest::addColumn<bool>("withUnit");
        QTest::addColumn<bool>("withPct");
        QTest::addColumn<bool>("written");
        QTest::newRow("earlier") << -60 << true << true << false;
        QTest::newRow("equal") << 0 << true << true << true;
        QTest::newRow("later") << 60 << true << true << true;
        QTest::newRow("no remote time") << 0x7fff << true << true << true;
        QTest::newRow("no unit") << 60 << false << true << false;
        QTest::newRow("no pct stores 0") << 60 << true << false << true;
    }
    void progress()
    {
        QFETCH(int, remoteOffset);
        QFETCH(bool, withUnit);
        QFETCH(bool, withPct);
        QFETCH(bool, written);
        QVERIFY(storeBook(bookA));
        const QDateTime stored = m_sync.now().addSecs(-3600);
        m_sync.defaults().setValue(progressKey(bookA, "unitUid"), QStringLiteral("mine"));
        m_sync.defaults().setValue(progressKey(bookA, "pct"), 0.25);
        m_sync.defaults().setValue(progressKey(bookA, "updatedAt"), stored);
        m_sync.defaults().setValue(progressKey(bookA, "cloudPending.pct"), 0.9);
        QJsonObject payload { { "deviceName", "Tablet" } };
        if (withUnit)
            payload.insert("unitUid", "theirs");
        if (withPct)
            payload.insert("pct", 0.75);
        if (remoteOffset != 0x7fff)
            payload.insert("updatedAt", formatSyncDate(stored.addSecs(remoteOffset)));
        seed(record("progress", bookA, payload, bookA));
        QVERIFY_OK(m_sync.pull());
        QCOMPARE(m_sync.defaults().string(progressKey(bookA, "unitUid")),
                 written ? "theirs" : "mine");
        QCOMPARE(m_sync.defaults().real(progressKey(bookA, "pct")),
                 written ? (withPct ? 0.75 : 0.0) : 0.25);
        QCOMPARE(m_sync.defaults().contains(progressKey(bookA, "cloudPending.pct")), !written);
        if (written) {
            QCOMPARE(m_sync.defaults().string(progressKey(bookA, "deviceName")),
                     QStringLiteral("Tablet"));
            const QDateTime expected
                = remoteOffset == 0x7fff ? stored : stored.addSecs(remoteOffset);
            QCOMPARE(m_sync.defaults().date(progressKey(bookA, "updatedAt")), expected);
        }
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
    }

    // A bookmark taken in, and its deletion by another device. The service
    // stamps deletions by its own clock, which may be days off this
    // device's: the bookmark deleted is removed here all the same, and one
    // set again here after the deletion stays.
    void bookmarks_data()
    {
        QTest::addColumn<int>("serviceSkewDays");
        QTest::addColumn<bool>("setAgainHere");
        QTest::newRow("service in step") << 0 << false;
        QTest::newRow("service days behind") << -5 << false;
        QTest::newRow("service days ahead") << 5 << false;
        QTest::newRow("set again here, service behind") << -5 << true;
        QTest::newRow("set again here, service ahead") << 5 << true;
    }
    void bookmarks()
    {
        QFETCH(int, serviceSkewDays);
        QFETCH(bool, setAgainHere);
        service().now
            = [this, serviceSkewDays] { return m_fixture.clock().now().addDays(serviceSkewDays); };
        QVERIFY(storeBook(bookA));
        const QDateTime made = m_sync.now().addSecs(-7200);
        Bookmarks::save({ BookmarkEntry { "page-9", "Page 9", made } }, bookA);
        const QJsonObject mark { { "position", "page-2" },
                                 { "label", "Page 2" },
                                 { "createdAt", storeSeconds(made) } };
        seed(record("bookmark", "bm2", mark, bookA));
        QVERIFY_OK(m_sync.pull());
        QCOMPARE(Bookmarks::load(bookA).size(), 2);
        QCOMPARE(Bookmarks::load(bookA).last().position, QStringLiteral("page-2"));

        m_fixture.clock().advance(std::chrono::hours(1));
        if (setAgainHere) {
            QList<BookmarkEntry> list = Bookmarks::load(bookA);
            list.last().createdAt = m_sync.now();
            Bookmarks::save(list, bookA);
        }
        otherDevice("bookmark", "bm2", "delete", {}, bookA);
        QVERIFY_OK(m_sync.pull());
        const QList<BookmarkEntry> after = Bookmarks::load(bookA);
        QCOMPARE(after.size(), setAgainHere ? 2 : 1);
        QCOMPARE(after.first().position, QStringLiteral("page-9"));
    }

    // Collections and threads from the cloud go to the end of their lists;
    // a thread keeps the turns stored for it; messages travel on their own.
    // Records that name books this device cannot show: a position and a
    // bookmark of a book it never had are kept for when the book comes, and
    // never make a book of their own; a collection drops a book gone for good.
    void recordsNamingBooksNotHere()
    {
        QVERIFY(storeBook(bookA));
        const QString never = QStringLiteral("never-here");
        seed(record("progress", never,
                    { { "unitUid", "u-3" },
                      { "pct", 0.25 },
                      { "updatedAt", formatSyncDate(m_sync.now()) } },
                    never));
        seed(record("bookmark", "m-never",
                    { { "position", "page-4" },
                      { "label", "Page 4" },
                      { "createdAt", storeSeconds(m_sync.now()) } },
                    never));
        QJsonObject purged = record("book", "purged", { { "title", "Gone" } });
        purged.insert("deletedAt", formatSyncDate(m_sync.now().addDays(-40)));
        purged.insert("purgeAfter", formatSyncDate(m_sync.now().addDays(-10)));
        seed(purged);
        seed(record("collection", "c1",
                    { { "id", "c1" },
                      { "name", "Shelf" },
                      { "bookIds", QJsonArray { "purged", bookA } },
                      { "createdAt", storeSeconds(m_sync.now()) } }));
        QVERIFY_OK(m_sync.pull());

        QVERIFY(!LocalBookStore::loadMeta(never));
        QCOMPARE(m_sync.defaults().string(progressKey(never, "unitUid")), QStringLiteral("u-3"));
        QCOMPARE(Bookmarks::load(never).size(), 1);
        QVERIFY(!LocalBookStore::loadMeta(QStringLiteral("purged")));
        const QList<BookCollection> collections = m_sync.library().collections.collections();
        QCOMPARE(collections.size(), 1);
        QCOMPARE(collections.first().bookIds, QStringList { bookA });
    }

    // A pulled page's bookmarks and collections are in the stores' file on
    // disk by the time the pull ends (the cursor after them is saved next):
    // a process killed then does not skip them.
    void pulledRecordsAreOnDiskBeforeTheCursor()
    {
        seed(record("bookmark", "m-disk",
                    { { "position", "page-4" },
                      { "label", "Page 4" },
                      { "createdAt", storeSeconds(m_sync.now()) } },
                    bookA));
        seed(record("collection", "c-disk",
                    { { "id", "c-disk" },
                      { "name", "On disk" },
                      { "bookIds", QJsonArray { bookA } },
                      { "createdAt", storeSeconds(m_sync.now()) } }));
        QVERIFY_OK(m_sync.pull());
        // Read back from the file by a store of its own, as the next process would.
        const QString copy = m_sync.dir->filePath(QStringLiteral("defaults-copy.json"));
        QVERIFY(QFile::copy(m_sync.defaults().filePath(), copy));
        const Defaults onDisk(copy);
        const AccountSyncStorage &storage = m_sync.library().storage;
        QVERIFY(onDisk.data(Bookmarks::storageKey(bookA)).contains("Page 4"));
        QVERIFY(onDisk.data(storage.scopedDefaultsKey(CollectionStore::collectionsKey))
                    .contains("On disk"));
    }

    void collectionsThreadsMessages()
    {
        QVERIFY(storeBook(bookA));
        m_sync.library().collections.replaceAll(
            { BookCollection { "c1", "First", {}, m_sync.now(), m_sync.now(), {}, {} },
              BookCollection { "c2", "Second", {}, m_sync.now(), m_sync.now(), {}, {} } });
        seed(record("collection", "c1",
                    { { "id", "c1" },
                      { "name", "Renamed" },
                      { "bookIds", QJsonArray { bookA } },
                      { "createdAt", storeSeconds(m_sync.now()) } }));
        const QString turn = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString thread = QStringLiteral("t1");
        seed(record("thread", thread, { { "id", thread }, { "title", "Talk" } }, bookA));
        seed(record("message", turn,
                    { { "threadId", thread },
                      { "id", turn },
                      { "role", "user" },
                      { "content", "Why?" },
                      { "isThinking", true } },
                    bookA));
        // A message whose thread the account deleted, and one for a thread
        // never seen here.
        QJsonObject goneThread = record("thread", "t-gone", { { "id", "t-gone" } }, bookA);
        goneThread.insert("deletedAt", formatSyncDate(m_sync.now()));
        seed(goneThread);
        const QString orphan = QUuid::createUuid().toString(QUuid::WithoutBraces);
        seed(record(
            "message", orphan,
            { { "threadId", "t-gone" }, { "id", orphan }, { "role", "user" }, { "content", "x" } },
            bookA));
        const QString lone = QUuid::createUuid().toString(QUuid::WithoutBraces);
        seed(record("message", lone,
                    { { "threadId", "t-new" },
                      { "id", lone },
                      { "role", "assistant" },
                      { "content", "Hi" } },
                    bookA));
        QVERIFY_OK(m_sync.pull());

        const QList<BookCollection> collections = m_sync.library().collections.collections();
        QCOMPARE(collections.size(), 2);
        QCOMPARE(collections.last().id, QStringLiteral("c1"));
        QCOMPARE(collections.last().name, QStringLiteral("Renamed"));
        QCOMPARE(collections.last().bookIds, QStringList { bookA });

        QList<DiscussThread> threads = m_sync.library().threads.load(bookA);
        QCOMPARE(threads.size(), 2);
        const auto find = [&threads](const QString &id) -> const DiscussThread * {
            for (const DiscussThread &t : threads)
                if (t.id == id)
                    return &t;
            return nullptr;
        };
        QVERIFY(find(thread));
        QCOMPARE(find(thread)->title, QStringLiteral("Talk"));
        QCOMPARE(find(thread)->turns.size(), 1);
        QCOMPARE(find(thread)->turns.first().content, QStringLiteral("Why?"));
        QVERIFY(!find(thread)->turns.first().isThinking);
        QVERIFY(find("t-new"));
        QVERIFY(find("t-new")->title.isEmpty());
        QCOMPARE(find("t-new")->turns.size(), 1);
        QVERIFY(!find("t-gone"));

        // The thread's record again, renamed: its turns stay.
        otherDevice("thread", thread, "upsert", { { "id", thread }, { "title", "Renamed talk" } },
                    bookA);
        // A message deletion whose id is no UUID removes nothing.
        seed(record("message", "not-a-uuid", { { "threadId", thread } }, bookA));
        otherDevice("message", "not-a-uuid", "delete", {}, bookA);
        QVERIFY_OK(m_sync.pull());
        threads = m_sync.library().threads.load(bookA);
        QCOMPARE(find(thread)->title, QStringLiteral("Renamed talk"));
        QCOMPARE(find(thread)->turns.size(), 1);
        otherDevice("message", turn, "delete", {}, bookA);
        QVERIFY_OK(m_sync.pull());
        threads = m_sync.library().threads.load(bookA);
        QVERIFY(find(thread)->turns.isEmpty());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
    }

    // A record whose ids could name another folder is skipped wherever it
    // stands: nothing of it is stored, and the cursor moves past it.
    void badIds_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("id");
        for (const char *field : { "id", "bookId" }) {
            QTest::addRow("%s slash", field) << field << "a/b";
            QTest::addRow("%s dot dot", field) << field << "..";
            QTest::addRow("%s 201 characters", field) << field << QString(201, 'x');
        }
    }
    void badIds()
    {
        QFETCH(QString, field);
        QFETCH(QString, id);
        seed(record("bookmark", "good",
                    { { "position", "p" }, { "label", "l" }, { "createdAt", 1.0 } }, bookA));
        QVERIFY_OK(m_sync.pull());
        const std::optional<QString> cursor = sync().journalKeeper().state().cursor;
        QVERIFY(cursor);
        QJsonObject bad
            = record("bookmark", "good2",
                     { { "position", "q" }, { "label", "l" }, { "createdAt", 1.0 } }, bookA);
        bad.insert(field, id);
        bad.insert("revision", 50);
        QJsonObject page { { "cursor", "c:99" },
                           { "hasMore", false },
                           { "files", QJsonArray() },
                           { "entities", QJsonArray { bad } } };
        m_fixture.service().reply("GET", "/api/sync/v1/changes", ServiceReply::json(page));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sync.pull skipped bookmark:"));
        QVERIFY_OK(m_sync.pull());
        QCOMPARE(sync().journalKeeper().state().cursor, std::optional<QString>("c:99"));
        QVERIFY(!sync().journalKeeper().isApplyingRemote());
        QCOMPARE(Bookmarks::load(bookA).size(), 1);
        QCOMPARE(sync().journalKeeper().state().entities.size(), 1);

        // Nor does such a record reach the stores or the conflicts any other way.
        AccountSyncEntity direct;
        direct.kind = QStringLiteral("bookmark");
        direct.id = QStringLiteral("good3");
        direct.bookId = bookA;
        if (field == QLatin1String("id"))
            direct.id = id;
        else
            direct.bookId = id;
        QVERIFY(!m_sync.run(sync().pull().applyEntityLocally(direct)));
        QTest::ignoreMessage(QtWarningMsg, "sync.recordConflict invalid ids, not recorded");
        sync().resolver().recordConflict(direct);
        QVERIFY(sync().resolver().conflicts().isEmpty());
    }

    // The trash layer while account storage is active: cloud deletions
    // mirrored into Recently Deleted unless a local change or a conflict
    // waits; restores elsewhere brought back; due purges finished once.
    void trashLayer()
    {
        for (const QString &id : { bookA, bookB, QStringLiteral("queued"),
                                   QStringLiteral("restored"), QStringLiteral("due") })
            QVERIFY(storeBook(id));
        const auto entity = [this](const QString &id, std::optional<int> purgeDays) {
            AccountSyncEntity e;
            e.kind = QStringLiteral("book");
            e.id = id;
            e.revision = 3;
            e.payload = JSONValue::Object {};
            if (purgeDays) {
                e.deletedAt = formatSyncDate(m_sync.now().addDays(-1));
                e.purgeAfter = formatSyncDate(m_sync.now().addDays(*purgeDays));
            }
            return e;
        };
        sync().journalKeeper().setEntity(entity(bookA, 10));
        sync().journalKeeper().setEntity(entity(bookB, 10));
        sync().journalKeeper().setEntity(entity("queued", 10));
        sync().journalKeeper().recordMutation("book", "queued", "restore", std::nullopt,
                                              JSONValue::Object { { "title", JSONValue("Mine") } });
        sync().resolver().recordConflict(entity(bookB, 10));
        // Restored in the cloud while in Recently Deleted here.
        QVERIFY_OK(m_sync.run(
            m_sync.library().trash.moveToRecentlyDeleted("restored", true, std::nullopt)));
        sync().journalKeeper().setEntity(entity("restored", std::nullopt));
        QVERIFY_OK(
            m_sync.run(m_sync.library().trash.moveToRecentlyDeleted("due", true, std::nullopt)));
        sync().journalKeeper().setEntity(entity("due", -1));

        QVERIFY_OK(m_sync.run(sync().trash().reconcileTrash(m_sync.user)));
        QVERIFY(trashEntry(bookA));
        QCOMPARE(trashEntry(bookA)->pending, std::nullopt);
        QCOMPARE(trashEntry(bookA)->purgeAfter, *parseSyncDate(*entity(bookA, 10).purgeAfter));
        QVERIFY(!trashEntry(bookB)); // the conflict first
        QVERIFY(!trashEntry("queued")); // the local change first
        QVERIFY(LocalBookStore::hasContent("queued"));
        QVERIFY(!trashEntry("restored"));
        QVERIFY(LocalBookStore::hasContent("restored"));
        QVERIFY(!sync().journalKeeper().isApplyingRemote());

        QVERIFY(sync().trash().applyDuePurges(m_sync.user));
        QCOMPARE(trashEntry("due")->pending,
                 std::optional<QString>(BookTrashStore::pendingPermanent));
        // Once per deletion and process: a second call leaves the entry be.
        QList<BookTrashStore::Entry> entries = m_sync.library().trash.loadIndex();
        for (BookTrashStore::Entry &e : entries) {
            if (e.id == QLatin1String("due"))
                e.pending = BookTrashStore::pendingDelete;
        }
        m_sync.library().trash.setEntries(entries);
        QVERIFY(m_sync.library().trash.saveIndex());
        QVERIFY(sync().trash().applyDuePurges(m_sync.user));
        QCOMPARE(trashEntry("due")->pending, std::optional<QString>(BookTrashStore::pendingDelete));

        // Another account signed in: nothing is touched.
        m_fixture.root().keychain().saveString(QStringLiteral("someone-else"), Keychain::userIdKey);
        QVERIFY(!sync().trash().applyDuePurges(m_sync.user));
        QVERIFY(!m_sync.run(sync().trash().reconcileTrash(m_sync.user)));
    }

private:
    // Crash reports reach `reports` from the service double.
    void startCrashReports(QList<QJsonObject> &reports)
    {
        m_fixture.service().on("POST", QStringLiteral("/crash"),
                               [&reports](const ServiceRequest &r) {
                                   reports.append(r.json().object());
                                   return ServiceReply::json({ { "id", "ok" } });
                               });
        qputenv("FOLIVO_CRASH_REPORT_URL",
                m_fixture.service().url(QStringLiteral("/crash")).toString().toUtf8());
        CrashReporting::start(m_sync.defaults(), m_fixture.root().keychain());
    }

    void stopCrashReports()
    {
        CrashReporting::stop();
        qunsetenv("FOLIVO_CRASH_REPORT_URL");
    }

    // Both books live in the journal with their files here; `hidden` deleted
    // here, its deletion not yet sent: Recently Deleted hides it while its
    // files are still in the library folder.
    bool hideOneOfTwoLiveBooks(const QString &hidden, const QString &shown)
    {
        if (!storeBook(hidden) || !storeBook(shown))
            return false;
        BookTrashStore::Entry entry;
        entry.id = hidden;
        entry.title = QStringLiteral("Here");
        entry.deletedAt = m_sync.now();
        entry.purgeAfter = m_sync.now().addDays(7);
        entry.account = m_sync.user;
        entry.pending = BookTrashStore::pendingDelete;
        m_sync.library().trash.setEntries({ entry });
        if (!m_sync.library().trash.saveIndex())
            return false;
        AccountSyncEntity live;
        live.kind = QStringLiteral("book");
        live.revision = 1;
        live.id = hidden;
        sync().journalKeeper().setEntity(live);
        live.id = shown; // shown by the library: not reported
        sync().journalKeeper().setEntity(live);
        return true;
    }

    // Whole runs of the sync engine from here on, with no book files to
    // publish and the account's consent known to the service; the books
    // live in the account, their files in step with it.
    void prepareRuns(const QStringList &books)
    {
        m_fixture.root().syncRecorder().accountChanged();
        for (const QString &id : books)
            otherDevice("book", id, "upsert", { { "title", "Here" } });
        QVERIFY_OK(m_sync.pull());
        for (const QString &id : books)
            sync().journalKeeper().recordingState().migratedBooks.insert(id);
        sync().journalKeeper().saveState();
        sync().turnOn().setSyncClient(
            m_sync.client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
        sync().run().setSteps(RunStepsStandIn::make());
        service().account(m_sync.user).consent
            = QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } };
        sync().trash().setStorageActivator(
            [](const QString &, const QSet<QString> &) { return Expected<void>(); });
    }
    // A run as the automatic sync makes one: the pull, then the run's body.
    Expected<void> runBody()
    {
        if (const Expected<void> pulled = m_sync.pull(); !pulled)
            return pulled;
        const Expected<QList<LibraryBook>> ran = m_sync.run(sync().run().runSyncBody(true));
        return ran ? Expected<void>() : Expected<void>(ran.error());
    }
    static bool onTheShelf(const QString &id)
    {
        const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
        return std::any_of(books.cbegin(), books.cend(),
                           [&id](const LibraryBook &book) { return book.id == id; });
    }
    // Two runs with nothing new: the second leaves the step's walk out.
    void runTwiceFindingNothing(const char *leftOut)
    {
        QLoggingCategory::setFilterRules(QStringLiteral("folivo.sync.trash.debug=true"));
        QVERIFY_OK(runBody());
        QTest::ignoreMessage(QtDebugMsg, leftOut);
        QVERIFY_OK(runBody());
    }

    static void checkHiddenReport(const QJsonObject &event, const QString &bookId)
    {
        QCOMPARE(event.value("message").toString(), QStringLiteral("library_hides_live_book"));
        QCOMPARE(event.value("level").toString(), QStringLiteral("warning"));
        QCOMPARE(event.value("extra").toObject().value("detail").toString(),
                 QStringLiteral("layer=trash"));
        QVERIFY(!QJsonDocument(event).toJson().contains(bookId.toUtf8()));
    }

private Q_SLOTS:
    // A live book whose content is here but which the library hides is
    // reported to the crash reporter once per process, with the layer that
    // hides it and without its id.
    void hiddenLiveBookReportedOnce()
    {
        QList<QJsonObject> reports;
        startCrashReports(reports);
        QVERIFY(CrashReporting::isStarted());
        QVERIFY(hideOneOfTwoLiveBooks(bookA, bookB));

        QVERIFY_OK(m_sync.run(sync().trash().reconcileTrash(m_sync.user)));
        QTRY_COMPARE(reports.size(), 1);
        QTRY_VERIFY(CrashReporting::client()->pendingReports().isEmpty());
        checkHiddenReport(reports.first(), bookA);

        QVERIFY_OK(m_sync.run(sync().trash().reconcileTrash(m_sync.user)));
        QVERIFY(CrashReporting::client()->pendingReports().isEmpty());
        QCOMPARE(reports.size(), 1);
        stopCrashReports();
    }

    // The search for hidden books lists the library and reads the books'
    // files on the pool: with every pool thread taken the GUI thread goes on
    // serving events and the step waits; let go, it reports the same book.
    void hiddenLiveBooksAreFoundOffTheGuiThread()
    {
        QList<QJsonObject> reports;
        startCrashReports(reports);
        QVERIFY(CrashReporting::isStarted());
        // Another book than the test above's: each is reported once per process.
        const QString hidden = QStringLiteral("user-00000000000000c3");
        QVERIFY(hideOneOfTwoLiveBooks(hidden, bookA));
        bool done = false;
        std::optional<QCoro::Task<void>> running;
        {
            HeldPool pool;
            QVERIFY(pool.isHolding());
            running.emplace(reportAndMark(sync(), &done));
            bool served = false;
            QTimer::singleShot(0, this, [&served] { served = true; });
            QTRY_VERIFY(served);
            QVERIFY(!done);
            QVERIFY(CrashReporting::client()->pendingReports().isEmpty());
            QVERIFY(pool.release());
            QTRY_VERIFY(done);
        }
        QTRY_COMPARE(reports.size(), 1);
        checkHiddenReport(reports.first(), hidden);
        stopCrashReports();
    }

    // Runs that find nothing new leave the search for hidden books out; a
    // book the library hides after them, its record unchanged, is found and
    // reported all the same.
    void hiddenAfterRunsThatFoundNothing()
    {
        QList<QJsonObject> reports;
        startCrashReports(reports);
        // Not a book of the tests above: each is reported once per process.
        const QString hidden = QStringLiteral("user-00000000000000d4");
        QVERIFY(hideOneOfTwoLiveBooks(hidden, bookA));
        const QList<BookTrashStore::Entry> hiding = m_sync.library().trash.loadIndex();
        m_sync.library().trash.setEntries({});
        QVERIFY(m_sync.library().trash.saveIndex());
        QVERIFY(onTheShelf(hidden) && onTheShelf(bookA));
        prepareRuns({ hidden, bookA });
        runTwiceFindingNothing("sync.trash hidden books: nothing changed since the last search");

        m_sync.library().trash.setEntries(hiding);
        QVERIFY(m_sync.library().trash.saveIndex());
        QVERIFY(!onTheShelf(hidden));
        QVERIFY_OK(runBody());
        QTRY_COMPARE(reports.size(), 1);
        checkHiddenReport(reports.first(), hidden);
        stopCrashReports();
    }

    // Runs that find nothing new leave the walk of the cloud's deletions
    // out; what changes after them is still mirrored: a book the journal
    // has deleted leaves the shelf for Recently Deleted, a live one put
    // there here comes back to the shelf.
    void deletionsMirroredAfterRunsThatFoundNothing_data()
    {
        QTest::addColumn<bool>("deletedInTheJournal");
        QTest::newRow("deleted in the journal, still on the shelf") << true;
        QTest::newRow("live in the journal, in Recently Deleted here") << false;
    }
    void deletionsMirroredAfterRunsThatFoundNothing()
    {
        QFETCH(bool, deletedInTheJournal);
        QVERIFY(storeBook(bookA) && storeBook(bookB));
        prepareRuns({ bookA, bookB });
        runTwiceFindingNothing("sync.trash deletions: nothing changed since the last walk");
        QVERIFY(onTheShelf(bookA) && onTheShelf(bookB));

        if (deletedInTheJournal) {
            AccountSyncEntity deleted;
            deleted.kind = QStringLiteral("book");
            deleted.id = bookA;
            deleted.revision
                = sync()
                      .journalKeeper()
                      .state()
                      .entities.value(accountSyncEntityKey(QStringLiteral("book"), bookA))
                      .revision
                + 1;
            deleted.payload = JSONValue::Object {};
            deleted.deletedAt = formatSyncDate(m_sync.now());
            deleted.purgeAfter = formatSyncDate(m_sync.now().addDays(30));
            sync().journalKeeper().setEntity(deleted);
        } else {
            QVERIFY_OK(m_sync.run(
                m_sync.library().trash.moveToRecentlyDeleted(bookA, true, std::nullopt)));
            QVERIFY(!onTheShelf(bookA));
        }
        QVERIFY_OK(runBody());
        QCOMPARE(onTheShelf(bookA), !deletedInTheJournal);
        QCOMPARE(m_sync.library().trash.isInRecentlyDeleted(bookA), deletedInTheJournal);
        QVERIFY(onTheShelf(bookB));
    }

    // Keeping the cloud's versions of every conflict: a book the cloud
    // deleted moves into Recently Deleted (its files copied off the GUI
    // thread), the count drops to 0, the library is told once.
    void resolveAllKeepingTheCloud()
    {
        QVERIFY(storeBook(bookA));
        QVERIFY(storeBook(bookB, QStringLiteral("Old")));
        AccountSyncEntity a;
        a.kind = QStringLiteral("book");
        a.id = bookA;
        a.revision = 1;
        a.payload = JSONValue::Object {};
        sync().journalKeeper().setEntity(a);
        AccountSyncEntity b = a;
        b.id = bookB;
        sync().journalKeeper().setEntity(b);
        sync().journalKeeper().recordMutation("book", bookA, "upsert", std::nullopt,
                                              JSONValue::Object { { "title", JSONValue("Mine") } });
        sync().journalKeeper().recordMutation("book", bookB, "upsert", std::nullopt,
                                              JSONValue::Object { { "title", JSONValue("Mine") } });
        a.revision = 4;
        a.deletedAt = formatSyncDate(m_sync.now());
        a.purgeAfter = formatSyncDate(m_sync.now().addDays(9));
        b.revision = 5;
        b.payload = JSONValue::Object { { "title", JSONValue("Theirs") } };
        sync().resolver().recordConflict(a);
        sync().resolver().recordConflict(b);
        QCOMPARE(sync().conflictCount(), 2);
        int told = 0;
        m_fixture.center().addObserver(LocalBookStore::libraryDidChange, this,
                                       [&told](const Notification &n) {
                                           if (!n.object.isValid())
                                               ++told;
                                       });
        const int before = told;
        sync().resolver().resolveAllConflicts(false);
        QTRY_COMPARE(sync().conflictCount(), 0);
        QVERIFY(trashEntry(bookA));
        QCOMPARE(trashEntry(bookA)->pending, std::nullopt);
        QCOMPARE(LocalBookStore::loadMeta(bookB)->title, QStringLiteral("Theirs"));
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QCOMPARE(sync().resolver().reviewedConflictCopies().size(), 2);
        QVERIFY(!sync().journalKeeper().isApplyingRemote());
        QVERIFY(told > before);
        m_fixture.center().removeObservers(this);
    }

    // With account storage not active the layer changes nothing.
    void trashLayerWaitsForActivation()
    {
        m_sync.defaults().setValue(AccountSyncStorage::storageActivatedKey, false);
        QVERIFY(storeBook(bookA));
        AccountSyncEntity e;
        e.kind = QStringLiteral("book");
        e.id = bookA;
        e.revision = 2;
        e.deletedAt = formatSyncDate(m_sync.now().addDays(-40));
        e.purgeAfter = formatSyncDate(m_sync.now().addDays(5));
        sync().journalKeeper().setEntity(e);
        QVERIFY_OK(m_sync.run(sync().trash().reconcileTrash(m_sync.user)));
        QVERIFY(sync().trash().applyDuePurges(m_sync.user));
        QVERIFY(LocalBookStore::hasContent(bookA));
        QVERIFY(m_sync.library().trash.loadIndex().isEmpty());
    }

    // The activation is repeated only for another account or another set of
    // legacy books.
    void storageActivation()
    {
        QList<QSet<QString>> calls;
        sync().trash().setStorageActivator(
            [&calls](const QString &, const QSet<QString> &legacy) -> Expected<void> {
                calls.append(legacy);
                return {};
            });
        QVERIFY(QCoro::waitFor(sync().trash().refreshStorageActivation(m_sync.user)));
        QVERIFY(QCoro::waitFor(sync().trash().refreshStorageActivation(m_sync.user)));
        QCOMPARE(calls.size(), 1);
        QVERIFY(QCoro::waitFor(sync().trash().refreshStorageActivation(QStringLiteral("other"))));
        QCOMPARE(calls.size(), 2);
        sync().trash().setStorageActivator(
            [](const QString &, const QSet<QString> &) -> Expected<void> {
                return Error(QStringLiteral("test"), 1, QStringLiteral("no"));
            });
        QVERIFY(!QCoro::waitFor(sync().trash().refreshStorageActivation(m_sync.user)));
        QVERIFY(!QCoro::waitFor(
            sync().trash().refreshStorageActivation(m_sync.user))); // tried again, not remembered
        QCOMPARE(calls.size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncApply)
#include "tst_AccountSyncApply.moc"
