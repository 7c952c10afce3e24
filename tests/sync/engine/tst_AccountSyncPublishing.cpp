// Publishing the journal's queue to the service double's sync service: batches,
// acknowledgements, replays, conflicts, refusals and their journal.

#include "HeldWriter.h"
#include "SyncEngineFixture.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/journal/SyncDate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

using Object = JSONValue::Object;

QJsonObject collection(const QString &id, int n)
{
    return QJsonObject { { "kind", "collection" },
                         { "id", id },
                         { "payload", QJsonObject { { "n", n } } } };
}

} // namespace

class tst_AccountSyncPublishing : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    Expected<void> publish()
    {
        return m_sync.run(sync().publishing().publishPendingMutations(*m_sync.client, m_sync.token,
                                                                      QStringLiteral("device-A")));
    }
    int posts() { return m_fixture.service().requestCount("POST", "/api/sync/v1/mutations"); }

    // The book of the replay tests, its stored position's keys, and a position.
    const QString replayedBook = QStringLiteral("user-00000000000000d1");
    QString progressKey(const char *field)
    {
        return m_sync.library().storage.scopedDefaultsKey(QStringLiteral("folivo.progress.")
                                                          + replayedBook + '.' + field);
    }
    static Object position(const char *unit, double pct, const QDateTime &at)
    {
        return Object { { "unitUid", JSONValue(QString::fromLatin1(unit)) },
                        { "pct", JSONValue(pct) },
                        { "updatedAt", JSONValue(formatSyncDate(at)) } };
    }
    // The first batch is applied, then another device records position u-2
    // (read at `at`) and the reply is lost (502); the retry is answered.
    void readByAnotherDeviceBeforeTheRetry(const QDateTime &at)
    {
        changedByAnotherDeviceBeforeTheRetry([this, at] {
            m_sync.otherDevice("progress", replayedBook, "upsert",
                               QJsonObject { { "unitUid", "u-2" },
                                             { "pct", 0.2 },
                                             { "updatedAt", formatSyncDate(at) } },
                               replayedBook);
        });
    }
    void changedByAnotherDeviceBeforeTheRetry(std::function<void()> change)
    {
        SyncServiceState &service = m_fixture.service().sync();
        auto calls = std::make_shared<int>(0);
        m_fixture.service().on("POST", "/api/sync/v1/mutations",
                               [this, &service, change, calls](const ServiceRequest &request) {
                                   const QJsonObject reply = service.applyBatch(
                                       m_sync.user, QJsonDocument::fromJson(request.body).object());
                                   if ((*calls)++ > 0)
                                       return ServiceReply::json(reply);
                                   change();
                                   return ServiceReply::error(502, "bad_gateway");
                               });
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init() { QVERIFY(m_sync.reset()); }
    void cleanup() { m_sync.end(); }

    void emptyQueueSendsNothing()
    {
        QVERIFY(publish());
        QCOMPARE(posts(), 0);
    }

    // 150 changes go in two batches of 100 and 50, each on disk before it
    // is sent; the service's entities replace the queue.
    void batchesAndAcknowledgements()
    {
        for (int i = 0; i < 150; ++i)
            sync().journalKeeper().recordMutation("collection", QString::number(i), "upsert",
                                                  std::nullopt, Object { { "n", i } });
        QVERIFY(publish());
        QCOMPARE(posts(), 2);
        const QList<ServiceRequest> sent
            = m_fixture.service().requests("POST", "/api/sync/v1/mutations");
        QCOMPARE(
            QJsonDocument::fromJson(sent[0].body).object().value("operations").toArray().size(),
            100);
        QCOMPARE(
            QJsonDocument::fromJson(sent[1].body).object().value("operations").toArray().size(),
            50);
        QCOMPARE(QJsonDocument::fromJson(sent[0].body).object().value("deviceId").toString(),
                 QStringLiteral("device-A"));
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QCOMPARE(sync().journalKeeper().state().entities.size(), 150);
        QCOMPARE(m_fixture.service().sync().account(m_sync.user).entities.size(), 150);
        m_sync.journal->waitForWrites();
        AccountSyncJournal reader;
        QCOMPARE(reader.loadState(m_sync.journalPath())->entities.size(), 150);
    }

    // Two edits of one record: the second goes in the next batch, based on
    // the revision the service gave the first.
    void secondEditIsRebased()
    {
        sync().journalKeeper().recordMutation("collection", "c", "upsert", std::nullopt,
                                              Object { { "n", 1 } });
        sync().journalKeeper().recordMutation("collection", "c", "upsert", std::nullopt,
                                              Object { { "n", 2 } });
        QVERIFY(publish());
        QCOMPARE(posts(), 2);
        const QJsonObject stored
            = m_fixture.service().sync().account(m_sync.user).entities.value("collection:c");
        QCOMPARE(stored.value("payload").toObject().value("n").toInt(), 2);
        QCOMPARE(sync().journalKeeper().state().entities.value("collection:c").revision,
                 stored.value("revision").toInteger());
    }

    // A batch the service applied but answered 502 is sent again by the
    // retry: the service answers "replayed" and applies nothing twice.
    void appliedButUnansweredIsReplayed()
    {
        sync().journalKeeper().recordMutation("collection", "c", "upsert", std::nullopt,
                                              Object { { "n", 1 } });
        SyncServiceState &service = m_fixture.service().sync();
        const QString user = m_sync.user;
        auto calls = std::make_shared<int>(0);
        QStringList statuses;
        m_fixture.service().on(
            "POST", "/api/sync/v1/mutations",
            [&service, &statuses, user, calls](const ServiceRequest &request) {
                const QJsonObject reply
                    = service.applyBatch(user, QJsonDocument::fromJson(request.body).object());
                statuses
                    << reply.value("results").toArray().at(0).toObject().value("status").toString();
                if ((*calls)++ == 0)
                    return ServiceReply::error(502, "bad_gateway");
                return ServiceReply::json(reply);
            });
        QVERIFY(publish());
        QCOMPARE(statuses, QStringList({ "applied", "replayed" }));
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QCOMPARE(service.account(m_sync.user).revision, 1);
        QCOMPARE(sync().journalKeeper().state().entities.value("collection:c").revision, 1);
    }

    // Applied but unanswered, then changed by another device before the
    // retry: the replay brings the other device's later version, and this
    // device shows it (the pull had kept it out while the change was queued).
    void aReplayShowsTheAccountsLaterVersion()
    {
        QVERIFY(m_sync.signInHere());
        const QDateTime mine = m_sync.now();
        m_sync.defaults().setValue(progressKey("unitUid"), QStringLiteral("u-1"));
        m_sync.defaults().setValue(progressKey("updatedAt"), mine);
        sync().journalKeeper().recordMutation("progress", replayedBook, "upsert", replayedBook,
                                              position("u-1", 0.1, mine));
        readByAnotherDeviceBeforeTheRetry(mine.addSecs(60));
        QVERIFY(publish());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QCOMPARE(m_sync.defaults().string(progressKey("unitUid")), QStringLiteral("u-2"));
    }

    // The same, killed once the journal holds the reply: its write went to
    // disk before the stores took the account's version in (as its thread
    // may), and the preferences' delayed write is held, as a kill inside the
    // delay leaves it. Read from disk as the device started again reads
    // them, the journal has nothing left to send or take in, so the
    // preferences hold what the other device did: the bookmark removed
    // there is gone, the position read there is the one shown.
    void aReplayedVersionIsOnDiskBeforeTheJournalSaysSo_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("a bookmark removed on the other device") << QStringLiteral("bookmark");
        QTest::addRow("a later position read on the other device") << QStringLiteral("progress");
    }

    void aReplayedVersionIsOnDiskBeforeTheJournalSaysSo()
    {
        QFETCH(QString, kind);
        QVERIFY(m_sync.signInHere());
        // The account's journal as the application loads it.
        AccountSyncRecorder &recorder = m_fixture.root().syncRecorder();
        recorder.accountChanged();
        AccountSyncJournal *journal = &m_fixture.root().syncJournal();
        const QString journalPath = sync().journalKeeper().journalPath();
        QVERIFY(!journalPath.isEmpty());
        const QString book = replayedBook;
        const QDateTime mine = m_sync.now();
        if (kind == QLatin1String("bookmark")) {
            // Recorded at once, as its recording's delay ended long before.
            Bookmarks::save({ { QStringLiteral("page-2"), QStringLiteral("Page 2"), mine } }, book);
            recorder.recordBookUserData(book);
            QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);
            const QString id = sync().journalKeeper().pendingMutations().first().id;
            changedByAnotherDeviceBeforeTheRetry(
                [this, id, book] { m_sync.otherDevice("bookmark", id, "delete", {}, book); });
        } else {
            m_sync.defaults().setValue(progressKey("unitUid"), QStringLiteral("u-1"));
            m_sync.defaults().setValue(progressKey("updatedAt"), mine);
            sync().journalKeeper().recordMutation("progress", book, "upsert", book,
                                                  position("u-1", 0.1, mine));
            readByAnotherDeviceBeforeTheRetry(mine.addSecs(60));
        }
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);
        const QString key = sync().journalKeeper().pendingMutations().first().key();
        m_sync.defaults().synchronize();
        WriterHold delayedWrite;
        m_sync.defaults().setBackgroundWriteHold([&delayedWrite] { delayedWrite.stop(); });
        sync().resolver().setEntityApplier([this, journal](const AccountSyncEntity &entity) {
            journal->waitForWrites();
            (void)sync().pull().applyEntityLocally(entity); // runs to its end: no file work
            return Expected<void>();
        });
        QVERIFY(publish());
        journal->waitForWrites();

        // The kill: the files as they are now.
        QTemporaryDir restarted;
        const QString copy = restarted.filePath(QStringLiteral("defaults.json"));
        QVERIFY(QFile::copy(m_sync.defaults().filePath(), copy));
        delayedWrite.release();
        m_sync.defaults().setBackgroundWriteHold({});
        sync().resolver().setEntityApplier({});
        AccountSyncJournal reader;
        const Expected<AccountSyncState> onDisk = reader.loadState(journalPath);
        QVERIFY(onDisk);
        QVERIFY(onDisk->pending.isEmpty());
        QCOMPARE(onDisk->entities.value(key).revision,
                 sync().journalKeeper().state().entities.value(key).revision);
        const Defaults preferences(copy);
        if (kind == QLatin1String("bookmark")) {
            const QByteArray stored = preferences.data(Bookmarks::storageKey(book));
            const JsonResult<QList<BookmarkEntry>> marks
                = Json::fromBytes<QList<BookmarkEntry>>(stored.isNull() ? "[]" : stored);
            QVERIFY(marks);
            QVERIFY2(marks->isEmpty(), stored.constData());
        } else {
            QCOMPARE(preferences.string(progressKey("unitUid")), QStringLiteral("u-2"));
        }
    }

    // The same, with a later position of this device still queued behind the
    // replayed one: the replay's revision holds the other device's change,
    // which the queued position was made without seeing. It meets it as a
    // conflict, and the later of the two positions is the account's and
    // this device's; an earlier one never replaces it.
    void aReplayDoesNotRebaseWhatIsQueuedOntoAnotherDevicesChange_data()
    {
        QTest::addColumn<int>("queuedAfter"); // seconds after the first position
        QTest::addRow("read here before the other device's") << 30;
        QTest::addRow("read here after the other device's") << 90;
    }

    void aReplayDoesNotRebaseWhatIsQueuedOntoAnotherDevicesChange()
    {
        QFETCH(int, queuedAfter);
        QVERIFY(m_sync.signInHere());
        const QDateTime first = m_sync.now();
        const QDateTime queued = first.addSecs(queuedAfter);
        const QDateTime other = first.addSecs(60);
        const QString book = replayedBook;
        sync().journalKeeper().recordMutation("progress", book, "upsert", book,
                                              position("u-1", 0.1, first));
        sync().journalKeeper().recordMutation("progress", book, "upsert", book,
                                              position("u-3", 0.3, queued));
        m_sync.defaults().setValue(progressKey("unitUid"), QStringLiteral("u-3"));
        m_sync.defaults().setValue(progressKey("pct"), 0.3);
        m_sync.defaults().setValue(progressKey("updatedAt"), queued);
        readByAnotherDeviceBeforeTheRetry(other);
        QVERIFY(publish());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        // The person's last reading, across both devices.
        const QString latest = queued > other ? QStringLiteral("u-3") : QStringLiteral("u-2");
        const QJsonObject stored
            = m_fixture.service().sync().account(m_sync.user).entities.value("progress:" + book);
        QCOMPARE(stored.value("payload").toObject().value("unitUid").toString(), latest);
        QCOMPARE(m_sync.defaults().string(progressKey("unitUid")), latest);
    }

    // A book taken back from the account's trash by this device's restore:
    // its own records the account holds (a bookmark another device set) come
    // into the stores with the reply. A kill right after any journal write
    // leaves that write and the preferences the journal wrote before it (its
    // first step); read as the device started again reads them, either the
    // restore is still queued, to go again, or the bookmark is there. Saved
    // before the records were applied, the journal said the restore was
    // settled while the preferences lacked the bookmark, for good.
    void aRestoredBooksOwnRecordsAreOnDiskBeforeTheJournalSettlesItsRestore()
    {
        QVERIFY(m_sync.signInHere());
        const QString book = QStringLiteral("user-00000000000000e1");
        const QString markId = AccountSyncStorage::sha256Hex(book + QStringLiteral(":page-4"));
        m_sync.otherDevice("book", book, "upsert", QJsonObject { { "title", "Kept" } });
        m_sync.otherDevice("bookmark", markId, "upsert",
                           QJsonObject { { "position", "page-4" },
                                         { "label", "Page 4" },
                                         { "createdAt", storeSeconds(m_sync.now()) } },
                           book);
        m_sync.otherDevice("book", book, "delete");

        // Every write of the journal, with the preferences as they were on
        // disk once it was written.
        struct Written
        {
            AccountSyncState state;
            QByteArray preferences;
        };
        QMutex lock;
        QList<Written> writes;
        const QString preferences = m_sync.defaults().filePath();
        AccountSyncJournal journal([&](const AccountSyncState &state,
                                       const QString &path) -> Expected<void> {
            const Expected<void> written = AccountSyncJournal::writeAtomically(state, path);
            QFile file(preferences);
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            const QMutexLocker hold(&lock);
            writes.append({ state, bytes });
            return written;
        });
        const QString path = m_sync.dir->filePath(QStringLiteral("killed/sync-state.json"));
        QVERIFY(sync().journalKeeper().loadJournal(journal, path, m_sync.user));
        // The recording that follows the records would load the account's
        // journal of the application in place of this one.
        AccountSyncRecorder *const recorder = sync().recorder();
        sync().setRecorder(nullptr);
        const auto back = qScopeGuard([this, recorder] {
            sync().setRecorder(recorder);
            QVERIFY(sync().journalKeeper().loadJournal(*m_sync.journal, m_sync.journalPath(),
                                                       m_sync.user));
        });
        QVERIFY_OK(m_sync.pull());
        QVERIFY(sync().journalKeeper().state().entities.value("book:" + book).deletedAt);
        // The library's delete took the book's list; the account keeps the record.
        Bookmarks::save({}, book);
        m_sync.defaults().synchronize();
        sync().journalKeeper().recordMutation("book", book, "restore", std::nullopt,
                                              JSONValue(Object { { "title", JSONValue("Kept") } }));
        // As the stores take the records in, the journal's thread has
        // written what was saved before (as it may: its writes begin at once).
        const QString markKey = Bookmarks::storageKey(book);
        const QMetaObject::Connection taking = connect(
            &m_sync.defaults(), &Defaults::changed, this,
            [&](const QString &key) {
                if (key == markKey)
                    journal.waitForWrites();
            },
            Qt::DirectConnection);
        QVERIFY(publish());
        disconnect(taking);
        journal.waitForWrites();
        QCOMPARE(Bookmarks::load(book).size(), 1);

        int settled = 0;
        const QMutexLocker hold(&lock);
        for (const Written &w : std::as_const(writes)) {
            const auto restore = std::find_if(w.state.pending.cbegin(), w.state.pending.cend(),
                                              [&](const AccountSyncMutation &m) {
                                                  return m.id == book && m.action == "restore";
                                              });
            const auto entity = w.state.entities.constFind("book:" + book);
            if (restore != w.state.pending.cend() || entity == w.state.entities.cend()
                || entity->deletedAt)
                continue;
            ++settled;
            QTemporaryDir restarted;
            const QString copy = restarted.filePath(QStringLiteral("defaults.json"));
            QFile out(copy);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(w.preferences) >= 0);
            out.close();
            const QByteArray stored = Defaults(copy).data(markKey);
            const JsonResult<QList<BookmarkEntry>> marks
                = Json::fromBytes<QList<BookmarkEntry>>(stored.isNull() ? "[]" : stored);
            QVERIFY(marks);
            QVERIFY2(marks->size() == 1, stored.constData());
        }
        QVERIFY(settled > 0);
    }

    void conflictsAndRefusals()
    {
        SyncServiceState &service = m_fixture.service().sync();
        // A record of a kind no automatic rule settles: the conflict stays.
        QJsonObject theirs = collection("theirs", 5);
        theirs.insert("kind", "shelf");
        service.seed(m_sync.user, theirs);
        // Based on nothing while the service holds it: a conflict with its entity.
        sync().journalKeeper().recordMutation("shelf", "theirs", "upsert", std::nullopt,
                                              Object { { "n", 6 } });
        // A restore of something the service never had: refused without entity.
        sync().journalKeeper().recordMutation("book", "ghost", "restore", std::nullopt, Object {});
        // A refusal without entity drops the change: it is logged with its key and code.
        QTest::ignoreMessage(QtWarningMsg,
                             "sync.publish refused key=book:ghost code=not_found status=rejected");
        QVERIFY(publish());
        QCOMPARE(sync().resolver().conflicts().size(), 1);
        QCOMPARE(sync().resolver().conflicts().value("shelf:theirs").payload.toObject().value("n"),
                 JSONValue(5));
        QCOMPARE(sync().journalKeeper().pendingMutations().size(),
                 1); // the conflicted change waits
        QCOMPARE(posts(), 1);
        // Not sent again while the conflict stands.
        QVERIFY(publish());
        QCOMPARE(posts(), 1);
    }

    // Another account signs in while the batch is on its way: the reply
    // reaches neither journal, and the change stays queued in its own.
    void aReplyAfterAnAccountChangeIsNotFoldedIn()
    {
        QVERIFY(m_sync.signInHere());
        sync().journalKeeper().recordMutation("collection", "c", "upsert", std::nullopt,
                                              Object { { "n", 1 } });
        SyncServiceState &service = m_fixture.service().sync();
        const QString user = m_sync.user;
        AccountSyncJournal otherJournal;
        const QString otherPath = m_sync.dir->filePath(QStringLiteral("other-sync-state.json"));
        m_fixture.service().on(
            "POST", "/api/sync/v1/mutations", [&](const ServiceRequest &request) {
                const QJsonObject reply
                    = service.applyBatch(user, QJsonDocument::fromJson(request.body).object());
                m_fixture.root().keychain().saveString(QStringLiteral("other-user"),
                                                       Keychain::userIdKey);
                sync().journalKeeper().loadJournal(otherJournal, otherPath,
                                                   QStringLiteral("other-user"));
                return ServiceReply::json(reply);
            });
        const Expected<void> done = publish();
        QVERIFY(!done);
        QVERIFY(AccountSyncCoordinator::isCancellation(done.error()));
        QVERIFY(sync().journalKeeper().state().entities.isEmpty());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());

        m_fixture.root().keychain().saveString(user, Keychain::userIdKey);
        QVERIFY(sync().journalKeeper().loadJournal(*m_sync.journal, m_sync.journalPath(), user));
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);
        QVERIFY(!sync().journalKeeper().state().entities.contains("collection:c"));
        otherJournal.waitForWrites();
        m_sync.journal->waitForWrites();
    }

    // A change applied by the account whose answer was cut off, the account
    // signing out and in again meanwhile; before it goes again another device
    // changes the record, and this device deletes it. The replay brings the
    // other device's version, with which the queued deletion does not merge:
    // the replayed change leaves the queue all the same, and the deletion,
    // the person's last word, reaches the account.
    void aReplayBeforeAQueuedDeletionLeavesTheQueue_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("a collection") << QStringLiteral("collection");
        QTest::addRow("a book") << QStringLiteral("book");
    }

    void aReplayBeforeAQueuedDeletionLeavesTheQueue()
    {
        QFETCH(QString, kind);
        QVERIFY(m_sync.signInHere());
        const bool book = kind == QLatin1String("book");
        CollectionStore &collections = m_sync.library().collections;
        AccountSyncRecorder &recorder = m_fixture.root().syncRecorder();
        recorder.accountChanged();
        // The collection made and deleted as the window does; the book's
        // changes as its details sheet and the library queue them.
        QString id = replayedBook;
        if (book)
            sync().journalKeeper().recordMutation(
                kind, id, "upsert", id,
                Object { { "title", JSONValue(QStringLiteral("Mine")) },
                         { "updatedAt", JSONValue(formatSyncDate(m_sync.now())) } });
        else {
            id = collections.create(QStringLiteral("Mine")).id;
            recorder.recordCollectionsChange();
        }
        const QString key = kind + ':' + id;
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);
        SyncServiceState &service = m_fixture.service().sync();
        auto calls = std::make_shared<int>(0);
        Keychain &keychain = m_fixture.root().keychain();
        m_fixture.service().on("POST", "/api/sync/v1/mutations",
                               [&, calls](const ServiceRequest &request) {
                                   const QJsonObject reply = service.applyBatch(
                                       m_sync.user, QJsonDocument::fromJson(request.body).object());
                                   if ((*calls)++ > 0)
                                       return ServiceReply::json(reply);
                                   keychain.saveString(QStringLiteral("0"), Keychain::signedInKey);
                                   recorder.accountChanged();
                                   keychain.saveString(QStringLiteral("1"), Keychain::signedInKey);
                                   recorder.accountChanged();
                                   return ServiceReply::json(reply).cutAfter(8);
                               });
        QVERIFY(!publish());
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);

        // Renamed there a minute later.
        const QDateTime renamed = m_sync.now().addSecs(60);
        QJsonObject theirs
            = service.account(m_sync.user).entities.value(key).value("payload").toObject();
        theirs.insert(book ? "title" : "name", "Theirs");
        theirs.insert("updatedAt",
                      book ? QJsonValue(formatSyncDate(renamed))
                           : QJsonValue(storeSeconds(renamed)));
        if (!book)
            theirs.insert("nameUpdatedAt", storeSeconds(renamed));
        QCOMPARE(m_sync.otherDevice(kind, id, "upsert", theirs, book ? id : QString())
                     .value("status")
                     .toString(),
                 QStringLiteral("applied"));
        // Deleted here five minutes after that.
        m_fixture.clock().advance(std::chrono::minutes(6));
        if (book) {
            sync().journalKeeper().recordMutation(kind, id, "delete", id);
        } else {
            collections.deleteCollection(id);
            recorder.recordCollectionsChange();
        }
        const int before = posts();
        QVERIFY_OK(publish());
        QVERIFY(posts() - before <= 3);
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QVERIFY(service.account(m_sync.user).entities.value(key).contains("deletedAt"));
    }

    void emptyResultsAreAConflict()
    {
        sync().journalKeeper().recordMutation("collection", "c", "upsert", std::nullopt,
                                              Object { { "n", 1 } });
        m_fixture.service().reply("POST", "/api/sync/v1/mutations",
                                  ServiceReply::json(QJsonObject { { "results", QJsonArray() } }));
        const Expected<void> done = publish();
        QVERIFY(!done);
        QCOMPARE(done.error().code, 409);
        QCOMPARE(done.error().localizedDescription, QStringLiteral("sync_conflict"));
    }

    // A result naming an entity by an id that could leave its folder is not
    // taken into the journal.
    void invalidIdsInRepliesAreRefused()
    {
        sync().journalKeeper().recordMutation("collection", "c", "upsert", std::nullopt,
                                              Object { { "n", 1 } });
        const QString opId = sync().journalKeeper().pendingMutations().first().operationId;
        QJsonObject bad { { "kind", "collection" },
                          { "id", "../../x" },
                          { "revision", 3 },
                          { "payload", QJsonObject() } };
        m_fixture.service().reply(
            "POST", "/api/sync/v1/mutations",
            ServiceReply::json(QJsonObject {
                { "results",
                  QJsonArray { QJsonObject {
                      { "operationId", opId }, { "status", "applied" }, { "entity", bad } } } } }));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("sync.publish invalid entity ids in result op=" + opId));
        QVERIFY(publish());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QVERIFY(!sync().journalKeeper().state().entities.contains("collection:../../x"));
    }

    void unauthorizedFails()
    {
        sync().journalKeeper().recordMutation("collection", "c", "upsert", std::nullopt,
                                              Object { { "n", 1 } });
        m_sync.token = QStringLiteral("revoked");
        const Expected<void> done = publish();
        QVERIFY(!done);
        QCOMPARE(done.error().code, 401);
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncPublishing)
#include "tst_AccountSyncPublishing.moc"
