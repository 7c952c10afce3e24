// The account's copies of a real book another device published: the engine
// asks the service whether the copy is complete and remembers it per account
// for a day; books in the cloud trash are listed, restored with their files
// or purged; pins are kept per account; the small questions about a book's
// cloud record are answered from the journal.

#include "AccountBookPublisher.h"
#include "SyncEngineFixture.h"
#include "SyncFileRoutes.h"
#include "SyncServiceState.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/Keychain.h"
#include "library/store/BookSyncError.h"
#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/NotificationCenter.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/journal/SyncDate.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace folivo;

namespace {

const QStringList indexedComponents { "original", "content", "chunks", "vectors" };

} // namespace

class tst_AccountSyncCloudCopies : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;
    QTemporaryDir m_made;
    std::optional<AccountBookFiles> m_epub;
    // The payload the other device published for the book.
    QJsonObject m_payload;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    SyncFileState &storedFiles() { return m_sync.service().files; }
    int listRequests()
    {
        return m_fixture.service().requestCount("GET", "/api/sync/v1/books/{bookId}/files");
    }
    QString bookId() const { return m_epub->bookId; }
    QString fileIdOf(const QString &component) const
    {
        return m_payload.value(component + "FileId").toString();
    }
    QJsonObject &storedRecord(const QString &component)
    {
        return storedFiles().files[fileIdOf(component)].record;
    }
    QString verifiedKey()
    {
        return m_sync.library().storage.scopedDefaultsKey("folivo.sync.verifiedCopies");
    }
    QCoro::Task<Expected<void>> passTask()
    {
        co_await sync().cloudCopies().verifyCloudCopies();
        co_return Expected<void>();
    }
    void pass() { QVERIFY_OK(m_sync.run(passTask())); }
    QCoro::Task<Expected<void>> deleteIndex()
    {
        co_await LocalBookStore::deleteIndexFiles(bookId());
        co_return Expected<void>();
    }
    QString progressKey(const QString &field)
    {
        return m_sync.library().storage.scopedDefaultsKey("folivo.progress." + bookId() + "."
                                                          + field);
    }

    // The other device's book published, pulled and downloaded here: in
    // step with the account and readable.
    bool bookHere()
    {
        const Expected<QJsonObject> uploaded
            = m_sync.run(uploadAccountBook(*m_sync.client, m_sync.token, *m_epub));
        if (!uploaded)
            return false;
        m_payload = *uploaded;
        m_sync.otherDevice("book", bookId(), "upsert", m_payload);
        if (!m_sync.pull() || !m_sync.run(sync().bookFiles().downloadBook(bookId())))
            return false;
        LocalBookStore::invalidateCaches(bookId());
        return LocalBookStore::isLocallyReadable(bookId())
            && sync().journalKeeper().state().migratedBooks.contains(bookId());
    }
    // Signs this device in as `user` (the journal and the storage scope follow).
    void signInAs(const QString &user)
    {
        m_fixture.root().keychain().saveString(user, Keychain::userIdKey);
        m_fixture.root().defaults().setValue(AccountSyncStorage::syncConsentKey(user), true);
        sync().schedule().resetForAccountChange();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sync.start());
        m_epub = makeAccountBookFiles(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub"),
            m_made.filePath("epub"));
        QVERIFY(m_epub);
    }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        sync().turnOn().setSyncClient(
            m_sync.client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
        m_fixture.root().syncRecorder().accountChanged();
        // Sync is on as the stored consent says.
        sync().schedule().resetForAccountChange();
        QVERIFY(sync().isEnabled());
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
    }
    void cleanup() { m_sync.end(); }

    // ---- Verification -------------------------------------------------------------------

    // The account's list decides: a component listed with no bytes, not
    // ready, with a short digest, named for another component, or a list
    // that names an id no file may have, is no complete copy.
    void listedFilesDecide_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("complete");

        QTest::newRow("as stored") << "content" << QString() << QJsonValue() << true;
        QTest::newRow("byteSize 0") << "content"
                                    << "byteSize" << QJsonValue(0) << false;
        QTest::newRow("status uploading") << "original"
                                          << "status" << QJsonValue("uploading") << false;
        QTest::newRow("63-character digest")
            << "vectors"
            << "sha256" << QJsonValue(QString(63, QLatin1Char('a'))) << false;
        QTest::newRow("another component's name") << "chunks"
                                                  << "component" << QJsonValue("cover") << false;
        QTest::newRow("the cover is never needed") << "cover"
                                                   << "status" << QJsonValue("failed") << true;
    }
    void listedFilesDecide()
    {
        QFETCH(QString, component);
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(bool, complete);
        // The book has a cover too.
        m_epub->files.insert("cover", QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/lighthouse.png"));
        QVERIFY(bookHere());
        m_epub->files.remove("cover");
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(bookId()));
        QVERIFY(!sync().cloudCopies().hasCompleteCloudCopy(bookId()));
        if (!field.isEmpty())
            storedRecord(component).insert(field, value);

        QSignalSpy changed(&sync(), &AccountSyncCoordinator::cloudCopiesChanged);
        const Expected<void> checked = m_sync.run(sync().cloudCopies().verifyCloudCopy(bookId()));
        QCOMPARE(bool(checked), complete);
        QCOMPARE(sync().cloudCopies().hasCompleteCloudCopy(bookId()), complete);
        QCOMPARE(changed.size(), complete ? 1 : 0);
        if (!complete) {
            QCOMPARE(bookSyncErrorCase(checked.error()),
                     std::optional<BookSyncError>(BookSyncError::InvalidPackage));
            QVERIFY(!sync().cloudCopies().verifiedCloudBooks().contains(bookId()));
            return;
        }
        // Every listed file is recorded, the cover's too; the verification is
        // stored for the account as [revision, seconds].
        QCOMPARE(sync().journalKeeper().state().files.value(fileIdOf("cover")).status,
                 storedRecord("cover").value("status").toString());
        const qint64 revision
            = sync().journalKeeper().state().entities.value("book:" + bookId()).revision;
        const QVariantList stored
            = m_sync.defaults().value(verifiedKey()).toMap().value(bookId()).toList();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).toDouble(), double(revision));
        QCOMPARE(stored.at(1).toDouble(), double(m_sync.now().toMSecsSinceEpoch()) / 1000.0);
    }

    // A list naming a file id that may not name a file on this device is
    // refused whole: nothing of it is recorded.
    void listWithBadIdIsRefusedWhole()
    {
        QVERIFY(bookHere());
        SyncFileState::File evil = storedFiles().files.value(fileIdOf("content"));
        evil.record.insert("id", "../evil");
        evil.record.insert("revision", 999999);
        storedFiles().files.insert("../evil", evil);

        const Expected<void> checked = m_sync.run(sync().cloudCopies().verifyCloudCopy(bookId()));
        QVERIFY(!checked);
        QVERIFY(!sync().journalKeeper().state().files.contains("../evil"));
        QVERIFY(!sync().cloudCopies().hasCompleteCloudCopy(bookId()));
    }

    // A book without an index here needs only its original and content.
    void requiredComponentsFollowTheIndex()
    {
        QVERIFY(bookHere());
        storedRecord("vectors").insert("status", "failed");
        QVERIFY(!m_sync.run(sync().cloudCopies().verifyCloudCopy(bookId())));
        QVERIFY_OK(m_sync.run(deleteIndex()));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookId()));
        QVERIFY_OK(m_sync.run(sync().cloudCopies().verifyCloudCopy(bookId())));
        QVERIFY(sync().cloudCopies().hasCompleteCloudCopy(bookId()));
    }

    // The pass asks once per revision; a failure waits 300 s (a new
    // revision may go at once) and takes the book's verified mark away.
    void passSpacingAndMemory()
    {
        QVERIFY(bookHere());
        m_fixture.service().clearRequests();
        pass();
        QCOMPARE(listRequests(), 1);
        QVERIFY(sync().cloudCopies().hasCompleteCloudCopy(bookId()));
        pass();
        QCOMPARE(listRequests(), 1); // verified at this revision: not asked again

        // A new revision of the record, and the account's copy lost a file.
        m_sync.otherDevice("book", bookId(), "upsert", m_payload);
        QVERIFY_OK(m_sync.pull());
        QVERIFY(!sync().cloudCopies().hasCompleteCloudCopy(bookId()));
        storedFiles().addFault(
            SyncFileState::Endpoint::List,
            SyncFileState::Fault::with(ServiceReply::error(500, "internal_error")));
        pass();
        QCOMPARE(listRequests(), 2);
        QVERIFY(!sync().cloudCopies().verifiedCloudBooks().contains(bookId()));
        pass();
        QCOMPARE(listRequests(), 2); // within 300 s: not again
        m_fixture.clock().advance(std::chrono::seconds(299));
        pass();
        QCOMPARE(listRequests(), 2);
        m_fixture.clock().advance(std::chrono::seconds(1));
        pass();
        QCOMPARE(listRequests(), 3);
        QVERIFY(sync().cloudCopies().hasCompleteCloudCopy(bookId()));

        // A queued change of the book keeps it from counting or being asked about.
        sync().journalKeeper().recordMutation(
            "book", bookId(), "upsert", std::nullopt,
            JSONValue(JSONValue::Object { { "title", JSONValue("Renamed") } }));
        QVERIFY(!sync().cloudCopies().hasCompleteCloudCopy(bookId()));
    }

    // A failed direct check leaves the mark and the spacing alone; only the
    // pass takes a mark away.
    void directFailureKeepsTheMark()
    {
        QVERIFY(bookHere());
        QVERIFY_OK(m_sync.run(sync().cloudCopies().verifyCloudCopy(bookId())));
        storedFiles().addFault(
            SyncFileState::Endpoint::List,
            SyncFileState::Fault::with(ServiceReply::error(500, "internal_error")));
        QVERIFY(!m_sync.run(sync().cloudCopies().verifyCloudCopy(bookId())));
        QVERIFY(sync().cloudCopies().hasCompleteCloudCopy(bookId()));
        QVERIFY(sync().cloudCopies().cloudVerificationAttempts().isEmpty());
    }

    // A 429 ends the pass; the book waits for the later of 60 s and the
    // service's time.
    void rateLimited_data()
    {
        QTest::addColumn<int>("retryAfterSeconds");
        QTest::addColumn<int>("heldSeconds");
        QTest::newRow("10 s ahead: 60 s") << 10 << 60;
        QTest::newRow("2 h ahead: 2 h") << 7200 << 7200;
    }
    void rateLimited()
    {
        QFETCH(int, retryAfterSeconds);
        QFETCH(int, heldSeconds);
        QVERIFY(bookHere());
        storedFiles().addFault(
            SyncFileState::Endpoint::List,
            SyncFileState::Fault::with(
                ServiceReply::error(429, "rate_limited")
                    .withHeader("Retry-After", QByteArray::number(retryAfterSeconds))));
        pass();
        QVERIFY(!sync().cloudCopies().isCloudVerificationRunning());
        const AccountSyncCoordinator::RevisionTime attempt
            = sync().cloudCopies().cloudVerificationAttempts().value(bookId());
        QCOMPARE(attempt.revision,
                 sync().journalKeeper().state().entities.value("book:" + bookId()).revision);
        const QDateTime expected = m_sync.now().addSecs(heldSeconds);
        QCOMPARE(attempt.at, expected);
        QVERIFY(!sync().cloudCopies().hasCompleteCloudCopy(bookId()));
    }

    // The remembered verifications, as stored, after a relaunch.
    void loadingTheMemory_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("loaded");
        const double now = 1'800'000'000;
        QTest::newRow("fresh and a day old")
            << QVariant(QVariantMap { { "fresh", QVariantList { 3.0, now - 86399 } },
                                      { "old", QVariantList { 3.0, now - 86400 } },
                                      { "future", QVariantList { 1.0, now + 500 } } })
            << QStringList { "fresh", "future" };
        QTest::newRow("three numbers dropped")
            << QVariant(QVariantMap { { "three", QVariantList { 3.0, now, 1.0 } },
                                      { "two", QVariantList { qint64(3), now } } })
            << QStringList { "two" };
        QTest::newRow("one value not numbers: nothing") << QVariant(QVariantMap {
            { "good", QVariantList { 3.0, now } }, { "bad", QVariantList { "3", now } } })
                                                        << QStringList {};
        QTest::newRow("a revision no integer holds") << QVariant(QVariantMap {
            { "huge", QVariantList { 1e300, now } }, { "good", QVariantList { 2.0, now } } })
                                                     << QStringList { "good" };
        QTest::newRow("not a dictionary") << QVariant(QVariantList { 1.0, 2.0 }) << QStringList {};
    }
    void loadingTheMemory()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, loaded);
        m_fixture.clock().advanceTo(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
        sync().journalKeeper().releaseJournal();
        QVERIFY(sync().cloudCopies().verifiedCloudBooks().isEmpty());
        QVERIFY(m_sync.defaults().setValue(verifiedKey(), stored));
        sync().cloudCopies().loadVerifiedCopies();
        QStringList ids = sync().cloudCopies().verifiedCloudBooks().keys();
        ids.sort();
        loaded.sort();
        QCOMPARE(ids, loaded);
        if (loaded.contains("good"))
            QCOMPARE(sync().cloudCopies().verifiedCloudBooks().value("good").revision, 2);
    }

    // The memory is the account's: restored when its journal loads, another
    // account's not seen.
    void memoryFollowsTheAccount()
    {
        QVERIFY(bookHere());
        QVERIFY_OK(m_sync.run(sync().cloudCopies().verifyCloudCopy(bookId())));
        const QString other = m_fixture.service().accounts().createAccount("other@example.org");
        signInAs(other);
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(other));
        QVERIFY(!sync().cloudCopies().verifiedCloudBooks().contains(bookId()));
        signInAs(m_sync.user);
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
        QVERIFY(sync().cloudCopies().verifiedCloudBooks().contains(bookId()));
        QVERIFY(sync().cloudCopies().hasCompleteCloudCopy(bookId()));
    }

    // ---- The cloud trash ------------------------------------------------------------------

    void cloudTrash_data()
    {
        QTest::addColumn<QString>("deletedAt"); // empty: live
        QTest::addColumn<int>("purgeInSeconds"); // relative to now; INT_MIN: no purge date
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("periodEnded");
        QTest::newRow("deleted, purge ahead") << "2026-01-01T00:00:00Z" << 3600 << true << false;
        QTest::newRow("purge date equal to now") << "2026-01-01T00:00:00Z" << 0 << false << true;
        QTest::newRow("purge date passed") << "2026-01-01T00:00:00Z" << -1 << false << true;
        QTest::newRow("no purge date") << "2026-01-01T00:00:00Z" << INT_MIN << false << true;
        QTest::newRow("live") << QString() << 3600 << false << false;
    }
    void cloudTrash()
    {
        QFETCH(QString, deletedAt);
        QFETCH(int, purgeInSeconds);
        QFETCH(bool, listed);
        QFETCH(bool, periodEnded);
        // Two recoverable books around the one of the row, set out of order.
        for (const QString &id :
             { QStringLiteral("zeta"), QStringLiteral("mid"), QStringLiteral("alpha") }) {
            AccountSyncEntity entity;
            entity.kind = "book";
            entity.id = id;
            entity.revision = 1;
            if (id == QLatin1String("mid")) {
                if (!deletedAt.isEmpty())
                    entity.deletedAt = deletedAt;
                if (purgeInSeconds != INT_MIN)
                    entity.purgeAfter = formatSyncDate(m_sync.now().addSecs(purgeInSeconds));
            } else {
                entity.deletedAt = "2026-01-01T00:00:00Z";
                entity.purgeAfter = formatSyncDate(m_sync.now().addDays(3));
            }
            sync().journalKeeper().setEntity(entity);
        }
        QStringList ids;
        for (const AccountSyncEntity &entity : sync().trash().cloudTrashedBooks(m_sync.now()))
            ids << entity.id;
        const QStringList expected
            = listed ? QStringList { "alpha", "mid", "zeta" } : QStringList { "alpha", "zeta" };
        QCOMPARE(ids, expected);
        QCOMPARE(sync().trash().recoveryPeriodEnded("mid"), periodEnded);
        QVERIFY(!sync().trash().recoveryPeriodEnded("unknown"));
        // The questions about the record.
        QVERIFY(sync().trash().hasCloudEntity("mid"));
        QCOMPARE(sync().trash().isLiveInCloud("mid"), deletedAt.isEmpty());
        QVERIFY(!sync().trash().hasCloudEntity("unknown")
                && !sync().trash().isLiveInCloud("unknown"));

        // Only a recoverable book is restored; nothing is queued otherwise.
        if (!listed) {
            const qsizetype queued = sync().journalKeeper().pendingMutations().size();
            const Expected<void> restored = m_sync.run(sync().trash().restoreBook("mid"));
            QVERIFY(!restored);
            QCOMPARE(bookSyncErrorCase(restored.error()),
                     std::optional<BookSyncError>(BookSyncError::Removed));
            QCOMPARE(sync().journalKeeper().pendingMutations().size(), queued);
        }
    }

    // Deleted on the other device, the book is in this device's cloud trash;
    // restored, it is live again in the account, its files here and its
    // reading position back.
    void restoreBringsTheBookBack()
    {
        QVERIFY(bookHere());
        const std::optional<QString> located = sync().cloudCopies().localOriginalFilePath(bookId());
        QVERIFY(located);
        const QString original = *located;
        m_sync.otherDevice("progress", bookId(), "upsert",
                           QJsonObject { { "unitUid", "u7" },
                                         { "pct", 0.25 },
                                         { "updatedAt", "2026-01-01T00:00:00Z" } },
                           bookId());
        m_sync.otherDevice("book", bookId(), "delete");
        QVERIFY_OK(m_sync.pull());
        const QList<AccountSyncEntity> trashed = sync().trash().cloudTrashedBooks(m_sync.now());
        QCOMPARE(trashed.size(), 1);
        QCOMPARE(trashed.first().id, bookId());
        QVERIFY(!sync().trash().recoveryPeriodEnded(bookId()));
        // Its original and reading position are gone from this device (the
        // deletion took the files into Recently Deleted, or they are lost).
        if (QFile::exists(original))
            QVERIFY(QFile::remove(original));
        LocalBookStore::invalidateCaches(bookId());
        QVERIFY(!LocalBookStore::isLocallyReadable(bookId()));
        m_sync.defaults().setValue(progressKey("unitUid"), QVariant());

        int libraryChanges = 0;
        m_fixture.root().notifications().addObserver(
            LocalBookStore::libraryDidChange, this,
            [&](const Notification &) { ++libraryChanges; });
        QVERIFY_OK(m_sync.run(sync().trash().restoreBook(bookId())));
        m_fixture.root().notifications().removeObservers(this);

        QVERIFY(sync().trash().isLiveInCloud(bookId()));
        QVERIFY(!m_sync.service()
                     .account(m_sync.user)
                     .entities.value("book:" + bookId())
                     .contains("deletedAt"));
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QVERIFY(sync().trash().cloudTrashedBooks(m_sync.now()).isEmpty());
        LocalBookStore::invalidateCaches(bookId());
        QVERIFY(LocalBookStore::isLocallyReadable(bookId()));
        QVERIFY(libraryChanges >= 1);
        QCOMPARE(m_sync.defaults().value(progressKey("unitUid")).toString(), QStringLiteral("u7"));
    }

    // A bookmark the other device set, removed here and then the book
    // deleted here before a sync (the deletion drops the removal from the
    // queue): the book restored from the account comes back without it, and
    // the removal goes to the account. A
    // bookmark the other device set after the removal comes back with it.
    void restoreKeepsABookmarkRemovedBeforeTheDeletion()
    {
        QVERIFY(bookHere());
        const auto setElsewhere = [&](const QString &position, const QDateTime &at) {
            const QString id = AccountSyncStorage::sha256Hex(bookId() + ':' + position);
            m_sync.otherDevice("bookmark", id, "upsert",
                               QJsonObject { { "position", position },
                                             { "label", position },
                                             { "createdAt", storeSeconds(at) } },
                               bookId());
            return "bookmark:" + id;
        };
        const QString removedKey = setElsewhere("page-3", m_sync.now().addSecs(-600));
        QVERIFY_OK(m_sync.pull());
        QCOMPARE(Bookmarks::load(bookId()).size(), 1);

        Bookmarks::save({}, bookId()); // the person's removal, recorded at once
        m_fixture.root().syncRecorder().recordBookUserData(bookId());
        const std::optional<AccountSyncMutation> removal
            = sync().journalKeeper().state().newestPending(removedKey);
        QVERIFY(removal && removal->action == "delete");
        sync().journalKeeper().recordBookDeletion(bookId());
        QVERIFY(!sync().journalKeeper().state().hasPending(removedKey));
        QVERIFY_OK(m_sync.run(
            sync().publishing().publishPendingMutations(*m_sync.client, m_sync.token, "device-A")));
        QVERIFY(sync().journalKeeper().state().entities.value("book:" + bookId()).deletedAt);

        m_fixture.clock().advance(std::chrono::minutes(5));
        const QString laterKey = setElsewhere("page-8", m_sync.now());
        QVERIFY_OK(m_sync.run(sync().trash().restoreBook(bookId())));
        QVERIFY_OK(m_sync.run(
            sync().publishing().publishPendingMutations(*m_sync.client, m_sync.token, "device-A")));

        QVERIFY_OK(m_sync.pull());
        QVERIFY(sync().trash().isLiveInCloud(bookId()));
        QStringList positions;
        for (const BookmarkEntry &b : Bookmarks::load(bookId()))
            positions.append(b.position);
        QCOMPARE(positions, QStringList { "page-8" });
        const auto &account = m_sync.service().account(m_sync.user).entities;
        QVERIFY2(account.value(removedKey).contains("deletedAt"),
                 QJsonDocument(account.value(removedKey)).toJson());
        QVERIFY(!account.value(laterKey).contains("deletedAt"));
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
    }

    void purge_data()
    {
        QTest::addColumn<int>("books");
        QTest::newRow("none: nothing happens") << 0;
        QTest::newRow("two books, one publish") << 2;
    }
    void purge()
    {
        QFETCH(int, books);
        QStringList ids;
        for (int i = 0; i < books; ++i) {
            const QString id = QStringLiteral("gone-%1").arg(i);
            m_sync.otherDevice("book", id, "upsert", QJsonObject { { "title", id } });
            m_sync.otherDevice("book", id, "delete");
            ids << id;
        }
        QVERIFY_OK(m_sync.pull());
        QCOMPARE(sync().trash().cloudTrashedBooks(m_sync.now()).size(), books);
        if (books == 0) // an empty purge needs nobody signed in
            m_fixture.root().keychain().saveString("0", Keychain::signedInKey);
        m_fixture.service().clearRequests();
        QVERIFY_OK(m_sync.run(sync().trash().purgeBook(ids)));
        QCOMPARE(m_fixture.service().requestCount("POST", "/api/sync/v1/mutations"), books ? 1 : 0);
        if (books == 0)
            QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/changes"), 0);
        QVERIFY(sync().trash().cloudTrashedBooks(m_sync.now()).isEmpty());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
    }

    // ---- Offline pins ---------------------------------------------------------------------

    void pinsPerAccount()
    {
        QVERIFY(bookHere());
        QSignalSpy changed(&sync(), &AccountSyncCoordinator::cloudCopiesChanged);
        // Unpinning a book never pinned stores false and still tells.
        QVERIFY_OK(m_sync.run(sync().cloudCopies().setOfflinePinned("never", false)));
        QCOMPARE(changed.size(), 1);
        QVERIFY(m_sync.defaults().contains(
            m_sync.library().storage.scopedDefaultsKey("folivo.offlinePinned.never")));
        QVERIFY(!sync().cloudCopies().isOfflinePinned("never"));

        QVERIFY_OK(m_sync.run(sync().cloudCopies().setOfflinePinned(bookId(), true)));
        QVERIFY(sync().cloudCopies().isOfflinePinned(bookId()));
        QVERIFY(LocalBookStore::isOfflinePinned(bookId()));

        const QString other = m_fixture.service().accounts().createAccount("other@example.org");
        signInAs(other);
        QVERIFY(!sync().cloudCopies().isOfflinePinned(bookId()));
        signInAs(m_sync.user);
        QVERIFY(sync().cloudCopies().isOfflinePinned(bookId()));

        // A book whose download fails is not pinned.
        const Expected<void> failed
            = m_sync.run(sync().cloudCopies().setOfflinePinned("not-in-account", true));
        QVERIFY(!failed);
        QVERIFY(!sync().cloudCopies().isOfflinePinned("not-in-account"));
    }

    // ---- Queries ---------------------------------------------------------------------------

    // The library's books outside the cloud trash: never synced and live
    // books stay, a book deleted in the cloud goes.
    void libraryOutsideCloudTrash_data()
    {
        QTest::addColumn<QString>("record"); // "none", "live", "deleted"
        QTest::addColumn<bool>("kept");
        QTest::newRow("never synchronised") << "none" << true;
        QTest::newRow("live") << "live" << true;
        QTest::newRow("deleted in the cloud") << "deleted" << false;
    }
    void libraryOutsideCloudTrash()
    {
        QFETCH(QString, record);
        QFETCH(bool, kept);
        QVERIFY(bookHere());
        if (record == QLatin1String("none"))
            sync().journalKeeper().removeEntity("book", bookId());
        if (record == QLatin1String("deleted")) {
            m_sync.otherDevice("book", bookId(), "delete");
            QVERIFY_OK(m_sync.pull());
        }
        QCOMPARE(sync().trash().hasCloudEntity(bookId()), record != QLatin1String("none"));
        QCOMPARE(sync().trash().isLiveInCloud(bookId()), record == QLatin1String("live"));
        std::optional<QList<LibraryBook>> books;
        auto list = [&]() -> QCoro::Task<Expected<void>> {
            books = co_await sync().run().libraryBookSyncStates();
            co_return Expected<void>();
        };
        QVERIFY_OK(m_sync.run(list()));
        QVERIFY(books);
        const bool listed = std::any_of(books->cbegin(), books->cend(),
                                        [&](const LibraryBook &b) { return b.id == bookId(); });
        QCOMPARE(listed, kept);
        if (record != QLatin1String("deleted")) {
            const std::optional<QString> original
                = sync().cloudCopies().localOriginalFilePath(bookId());
            QVERIFY(original && QFileInfo::exists(*original));
        }
        QVERIFY(!sync().cloudCopies().localOriginalFilePath("no-such-book"));
    }

    // After a change of session, until the account's journal loads, nothing
    // has a cloud record.
    void resetForgetsTheRecords()
    {
        QVERIFY(bookHere());
        QVERIFY_OK(m_sync.run(sync().cloudCopies().verifyCloudCopy(bookId())));
        m_fixture.root().keychain().saveString("0", Keychain::signedInKey);
        sync().schedule().resetForAccountChange();
        QVERIFY(!sync().trash().hasCloudEntity(bookId())
                && !sync().trash().isLiveInCloud(bookId()));
        QVERIFY(sync().cloudCopies().verifiedCloudBooks().isEmpty());
        QVERIFY(sync().cloudCopies().cloudVerificationAttempts().isEmpty());
        QVERIFY(!sync().cloudCopies().hasCompleteCloudCopy(bookId()));
    }
};

QTEST_MAIN(tst_AccountSyncCloudCopies)
#include "tst_AccountSyncCloudCopies.moc"
