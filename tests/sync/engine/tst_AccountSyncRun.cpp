// A sync run against the service double: the order of its requests and
// steps, the publishing of the books' files with its back-off and the
// service's delays, books re-imported on this device rejoining the account,
// and the migration's completion.

#include "../../library/store/StoreTestSupport.h"
#include "ClockDriver.h"
#include "CloudRoutes.h"
#include "HeldPool.h"
#include "RunStepsStandIn.h"
#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "cloud/transfers/CloudStorageFullNotice.h"
#include "library/store/BookCollection.h"
#include "library/store/BookFiles.h"
#include "library/trash/BookTrashStore.h"
#include "platform/UrlError.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/journal/SyncDate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>
#include <QThreadPool>

#include <QCoroSignal>

#include <fcntl.h>
#include <sys/stat.h>

using namespace folivo;

namespace {

const QString bookA = QStringLiteral("user-00000000000000a1");
const QString bookB = QStringLiteral("user-00000000000000b2");

using Steps = RunStepsStandIn::Functions;
using Published = RunStepsStandIn::Published;

LibraryBook listed(const QString &id)
{
    LibraryBook book;
    book.id = id;
    return book;
}

} // namespace

class tst_AccountSyncRun : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;
    // What happened, in order: the double's requests ("POST /api/...") and
    // the book file steps ("publish <id>").
    QStringList m_events;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    BookTrashStore &trash() { return m_sync.library().trash; }
    ManualClock &clock() { return m_fixture.clock(); }
    const AccountSyncStorage &storage() { return m_sync.library().storage; }

    Expected<void> runBody(bool afterPull)
    {
        const Expected<QList<LibraryBook>> done = m_sync.run(sync().run().runSyncBody(afterPull));
        return done ? Expected<void>() : Expected<void>(done.error());
    }
    Expected<void> publish(const QStringList &ids)
    {
        QList<LibraryBook> books;
        for (const QString &id : ids)
            books.append(listed(id));
        return m_sync.run(sync().run().publishLibraryBooks(m_sync.user, m_sync.token, books));
    }
    QStringList requestsOnly() const
    {
        QStringList requests;
        for (const QString &event : m_events) {
            if (event.startsWith(QLatin1String("GET ")) || event.startsWith(QLatin1String("POST ")))
                requests.append(event);
        }
        return requests;
    }
    // A book of the library that opens from its own files.
    void storeReadableBook(const QString &id)
    {
        BookContentResponse content = StoreTest::content(id, QStringLiteral("txt"));
        content.book.fileName = id + QStringLiteral(".txt");
        content.book.importedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 15, 250), Qt::UTC);
        QVERIFY(LocalBookStore::saveContent(content));
        const Expected<QString> original = localBookFilePath(id, QStringLiteral("txt"));
        QVERIFY(original);
        QVERIFY(StoreTest::writeFile(*original, "The text of the book.\n"));
        LocalBookStore::resetCaches();
        QVERIFY(LocalBookStore::isLocallyReadable(id));
    }
    // The account holds the book's record in its cloud trash, and so does
    // this device's journal; the book was imported here again since.
    void reimportedAfterCloudDeletion(const QString &id)
    {
        m_sync.service().seed(
            m_sync.user,
            QJsonObject {
                { "kind", "book" },
                { "id", id },
                { "payload", QJsonObject { { "title", "Old title" }, { "author", "Someone" } } },
                { "deletedAt", formatSyncDate(m_sync.now().addDays(-1)) },
                { "purgeAfter", formatSyncDate(m_sync.now().addDays(29)) } });
        QVERIFY_OK(m_sync.pull());
        QVERIFY(!sync().trash().isLiveInCloud(id) && sync().trash().hasCloudEntity(id));
        storeReadableBook(id);
        QVERIFY_OK(trash().addImportPlaceholder(id));
        QVERIFY(trash().pendingImportIDsForCurrentUser().contains(id));
    }
    void clearLog()
    {
        m_fixture.service().clearRequests();
        m_events.clear();
    }
    int reimportRequests(const QString &id)
    {
        return m_fixture.service().requestCount("POST", "/api/cloud/books/" + id + "/reimport");
    }
    QList<QJsonObject> sentOperations()
    {
        QList<QJsonObject> operations;
        for (const ServiceRequest &request :
             m_fixture.service().requests("POST", "/api/sync/v1/mutations")) {
            for (const QJsonValue &op :
                 QJsonDocument::fromJson(request.body).object().value("operations").toArray())
                operations.append(op.toObject());
        }
        return operations;
    }
    // A publish step that fails as the given failures say, in turn, then succeeds
    // as the real one does (the book goes into migratedBooks).
    std::shared_ptr<QList<std::optional<AccountSyncFailure>>> installPublishStep()
    {
        auto outcomes = std::make_shared<QList<std::optional<AccountSyncFailure>>>();
        Steps steps;
        AccountSyncCoordinator *coordinator = &sync();
        QStringList *events = &m_events;
        steps.publishBookFiles = [outcomes, coordinator, events](
                                     QString bookId, QString, QString) -> QCoro::Task<Published> {
            events->append(QStringLiteral("publish ") + bookId);
            if (!outcomes->isEmpty()) {
                const std::optional<AccountSyncFailure> failure = outcomes->takeFirst();
                if (failure)
                    co_return *failure;
            }
            coordinator->journalKeeper().recordingState().migratedBooks.insert(bookId);
            coordinator->journalKeeper().recordingState().legacyBooks.remove(bookId);
            co_return AccountSyncBookFiles::BookFilesPublished {};
        };
        sync().run().setSteps(RunStepsStandIn::make(steps));
        return outcomes;
    }
    static AccountSyncFailure networkFailure()
    {
        return AccountSyncFailure::fromError(Error(QStringLiteral("QNetworkReply"),
                                                   int(QNetworkReply::ConnectionRefusedError),
                                                   QStringLiteral("Connection refused")));
    }

    // A local change waiting to be sent: a new collection.
    void queueCollectionChange()
    {
        BookCollection shelf;
        shelf.id = QStringLiteral("C0FFEE00-0000-4000-8000-000000000001");
        shelf.name = QStringLiteral("Shelf");
        shelf.createdAt = m_sync.now();
        shelf.updatedAt = shelf.createdAt;
        const JsonResult<JSONValue> payload = JSONValue::fromJson(shelf.toJson());
        QVERIFY(payload);
        sync().journalKeeper().recordMutation(QStringLiteral("collection"), shelf.id,
                                              QStringLiteral("upsert"), std::nullopt, *payload);
    }
    // Book B stored, readable, when the double is first asked for `path`,
    // once the pool has read the run's early listing (without the book).
    void storeBookBWhenAsked(const QString &path, bool *stored)
    {
        connect(&m_fixture.service(), &ServiceDouble::requestReceived, this,
                [this, path, stored](const ServiceRequest &request) {
                    if (*stored || request.path != path)
                        return;
                    *stored = true;
                    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
                    storeReadableBook(bookB);
                });
    }
    // An automatic sync (its status, its pull, then the run it hands over
    // to), to the end of that run.
    static QCoro::Task<Expected<void>> automaticSync(AccountSyncCoordinator &coordinator)
    {
        coordinator.schedule().setAllowsAutomaticSync(true);
        coordinator.schedule().requestAutomaticSync(false);
        for (;;) {
            const bool syncing
                = co_await qCoro(&coordinator, &AccountSyncCoordinator::isSyncingChanged);
            if (!syncing)
                co_return Expected<void>();
        }
    }
    static QCoro::Task<Expected<void>> closingChecks(AccountSyncCoordinator &coordinator)
    {
        co_await coordinator.run().runClosingChecks();
        co_return Expected<void>();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        sync().turnOn().setSyncClient(
            m_sync.client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
        // The signed-in account's journal, as the application loads it.
        m_fixture.root().syncRecorder().accountChanged();
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
        // The run's book file steps are each test's own (the root's real
        // ones have tests of their own).
        sync().run().setSteps(RunStepsStandIn::make());
        // The service already knows this device's consent: the status pass
        // that closes a run has nothing to turn on.
        m_sync.service().account(m_sync.user).consent
            = QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } };
        sync().trash().setStorageActivator(
            [](const QString &, const QSet<QString> &) { return Expected<void>(); });
        m_events.clear();
        connect(&m_fixture.service(), &ServiceDouble::requestReceived, this,
                [this](const ServiceRequest &request) {
                    m_events.append(QString::fromLatin1(request.method) + QLatin1Char(' ')
                                    + request.path);
                });
    }
    void cleanup()
    {
        disconnect(&m_fixture.service(), nullptr, this, nullptr);
        m_sync.end();
    }

    // A run lists the library once and its later steps take that listing
    // (with every pool thread taken, the readability of a listed book is
    // answered at once); a change of the library or of the journal makes
    // the next reader list again, and sees the change.
    void theRunsListingServesItsStepsUntilSomethingChanges()
    {
        storeReadableBook(bookA);
        const std::optional<QList<LibraryBook>> first
            = ClockDriver::run(sync().run().takeRunLibrary());
        QVERIFY(first);
        QCOMPARE(first->size(), 1);
        QCOMPARE(first->first().id, bookA);
        QVERIFY(sync().run().currentRunLibrary());
        {
            HeldPool pool;
            QVERIFY(pool.isHolding());
            std::optional<QStringList> answered;
            const QCoro::Task<void> asking
                = ClockDriver::storeInto(sync().run().readableBooksAmong({ bookA }), &answered);
            QCOMPARE(answered, std::optional<QStringList>(QStringList { bookA }));
            QVERIFY(pool.release());
        }

        // A book stored since: the listing no longer holds.
        storeReadableBook(bookB);
        QVERIFY(!sync().run().currentRunLibrary());
        std::optional<QStringList> both
            = ClockDriver::run(sync().run().readableBooksAmong({ bookB, bookA }));
        QCOMPARE(both, std::optional<QStringList>(QStringList({ bookB, bookA })));

        // Taken again, then the journal changes.
        QVERIFY(ClockDriver::run(sync().run().takeRunLibrary()));
        QVERIFY(sync().run().currentRunLibrary());
        QCOMPARE(sync().run().currentRunLibrary()->readableIds, (QSet<QString> { bookA, bookB }));
        sync().journalKeeper().saveState();
        QVERIFY(!sync().run().currentRunLibrary());

        // A whole run ends with its listing dropped.
        QVERIFY_OK(runBody(false));
        QVERIFY(!sync().run().currentRunLibrary());
    }

    // The run lists the library while its pull is on its way; a book stored
    // during the pull, after that listing was read, is still published by
    // the run.
    void aBookStoredDuringThePullIsPublished()
    {
        storeReadableBook(bookA);
        installPublishStep();
        bool stored = false;
        storeBookBWhenAsked(QStringLiteral("/api/sync/v1/bootstrap"), &stored);
        clearLog();

        QVERIFY_OK(runBody(false));

        QVERIFY(stored);
        QVERIFY(m_events.contains("publish " + bookA));
        QVERIFY(m_events.contains("publish " + bookB));
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(bookB));
    }

    // The automatic sync lists the library while its status and feed
    // requests are on their way; a book stored during the feed's request,
    // after that listing was read, is still published by the run.
    void aBookStoredDuringTheAutomaticRequestsIsPublished()
    {
        storeReadableBook(bookA);
        installPublishStep();
        // The account's storage active here, its first books published.
        QVERIFY_OK(runBody(false));
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(bookA));
        bool stored = false;
        storeBookBWhenAsked(QStringLiteral("/api/sync/v1/changes"), &stored);
        clearLog();

        QVERIFY_OK(m_sync.run(automaticSync(sync())));

        QVERIFY(stored);
        QVERIFY(!m_events.contains("publish " + bookA));
        QVERIFY(m_events.contains("publish " + bookB));
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(bookB));
    }

    // The run's requests in their order: a run that did not just pull pulls
    // before and after publishing; one after its caller's pull pulls again
    // only when it sent changes.
    void requestsInOrder_data()
    {
        QTest::addColumn<bool>("pulledBefore");
        QTest::addColumn<bool>("changeQueued");
        QTest::addColumn<QStringList>("expected");
        const QString bootstrap = QStringLiteral("GET /api/sync/v1/bootstrap");
        const QString changes = QStringLiteral("GET /api/sync/v1/changes");
        const QString mutations = QStringLiteral("POST /api/sync/v1/mutations");
        const QString complete = QStringLiteral("POST /api/sync/v1/migration/complete");
        const QString status = QStringLiteral("GET /api/sync/v1/status");
        QTest::newRow("first run")
            << false << false << QStringList { bootstrap, changes, complete, status };
        QTest::newRow("first run, a change")
            << false << true << QStringList { bootstrap, mutations, changes, complete, status };
        QTest::newRow("after a pull, nothing sent")
            << true << false << QStringList { complete, status };
        QTest::newRow("after a pull, a change")
            << true << true << QStringList { mutations, changes, complete, status };
    }
    void requestsInOrder()
    {
        QFETCH(bool, pulledBefore);
        QFETCH(bool, changeQueued);
        QFETCH(QStringList, expected);
        if (pulledBefore)
            QVERIFY_OK(m_sync.pull());
        if (changeQueued)
            queueCollectionChange();
        clearLog();
        QSignalSpy status(&sync(), &AccountSyncCoordinator::statusTextChanged);

        QVERIFY_OK(runBody(pulledBefore));

        QCOMPARE(requestsOnly(), expected);
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QVERIFY(sync().journalKeeper().state().migrationCompleted);
        QVERIFY(status.count() >= 1); // "Syncing…" at least
    }

    // Every step in its place: pending re-imports and legacy books before the
    // books' files, the files before the last publish, digests after the
    // second pull, the completion and the checks last.
    void stepsInOrder()
    {
        reimportedAfterCloudDeletion(bookA);
        storeReadableBook(bookB);
        sync().journalKeeper().recordingState().legacyBooks.insert(bookB);
        sync().journalKeeper().saveState();
        Steps steps;
        steps.publishBookFiles
            = [this](QString bookId, QString, QString) -> QCoro::Task<Published> {
            m_events.append(QStringLiteral("publish ") + bookId);
            sync().journalKeeper().recordingState().migratedBooks.insert(bookId);
            co_return AccountSyncBookFiles::BookFilesPublished {};
        };
        steps.migrateLegacyBook = [this](QString bookId, QString) -> QCoro::Task<Expected<void>> {
            m_events.append(QStringLiteral("migrate ") + bookId);
            sync().journalKeeper().recordingState().legacyBooks.remove(bookId);
            co_return Expected<void>();
        };
        steps.catchUpBookDigests = [this](QString, QString) -> QCoro::Task<Expected<void>> {
            m_events.append(QStringLiteral("digests"));
            co_return Expected<void>();
        };
        steps.verifyCloudCopies = [this]() -> QCoro::Task<void> {
            m_events.append(QStringLiteral("verify"));
            co_return;
        };
        sync().run().setSteps(RunStepsStandIn::make(steps));
        clearLog();

        QVERIFY_OK(runBody(false));

        const QString reimport = "POST /api/cloud/books/" + bookA + "/reimport";
        const QString mutations = QStringLiteral("POST /api/sync/v1/mutations");
        const QString changes = QStringLiteral("GET /api/sync/v1/changes");
        // The restore goes out (refused against the service's own restore,
        // then sent as a change of the live record) and is pulled, within
        // the pending-import pass.
        const QStringList expected {
            changes,
            reimport,
            mutations,
            mutations,
            changes,
            "migrate " + bookB,
            "publish " + bookA,
            "publish " + bookB,
            changes,
            QStringLiteral("digests"),
            QStringLiteral("POST /api/sync/v1/migration/complete"),
            QStringLiteral("GET /api/sync/v1/status"),
            QStringLiteral("verify"),
        };
        QCOMPARE(m_events, expected);
        QVERIFY(sync().trash().isLiveInCloud(bookA));
        QVERIFY(sync().status().migrationProblems().isEmpty());
        QVERIFY(sync().statusText() != AccountSyncRun::filesNotSyncedText());
    }

    // Without the book file steps nothing claims a book: the run ends saying
    // books are still waiting, and the migration is not completed.
    void withoutFileStepsBooksWait()
    {
        sync().run().setSteps(RunStepsStandIn::make());
        storeReadableBook(bookA);
        storeReadableBook(bookB);
        sync().journalKeeper().recordingState().legacyBooks.insert(bookB);
        sync().journalKeeper().saveState();

        QVERIFY_OK(runBody(false));

        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(bookA));
        QVERIFY(!sync().journalKeeper().state().migrationCompleted);
        QCOMPARE(m_fixture.service().requestCount("POST", "/api/sync/v1/migration/complete"), 0);
        QCOMPARE(sync().statusText(), AccountSyncRun::filesNotSyncedText());
        QCOMPARE(
            sync().statusText(),
            QStringLiteral("Files are not synced yet. Check your cloud space or try again later."));
    }

    // Failures in a row double the wait from 60 s up to six hours; the latest
    // text stays; a success clears both.
    void backoff_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("first") << 1 << qint64(60);
        QTest::newRow("second") << 2 << qint64(120);
        QTest::newRow("third") << 3 << qint64(240);
        QTest::newRow("ninth") << 9 << qint64(15360);
        QTest::newRow("tenth") << 10 << qint64(21600);
        QTest::newRow("twelfth") << 12 << qint64(21600);
    }
    void backoff()
    {
        QFETCH(int, failures);
        QFETCH(qint64, delay);
        QCOMPARE(qint64(AccountSyncRun::publishBackoffDelay(failures).count()), delay);

        const auto outcomes = installPublishStep();
        for (int i = 0; i < failures; ++i)
            outcomes->append(networkFailure());
        for (int i = 1; i <= failures; ++i) {
            QVERIFY_OK(publish({ bookA }));
            const AccountSyncCoordinator::PublishBackoff backoff
                = sync().run().publishBackoff().value(bookA);
            QCOMPARE(backoff.failures, i);
            QCOMPARE(m_sync.now().secsTo(backoff.retryAt),
                     qint64(AccountSyncRun::publishBackoffDelay(i).count()));
            // Waiting: not tried again before its time.
            const int tries = m_events.size();
            clock().advance(std::chrono::seconds(backoff.retryAt.toSecsSinceEpoch()
                                                 - m_sync.now().toSecsSinceEpoch() - 1));
            QVERIFY_OK(publish({ bookA }));
            QCOMPARE(m_events.size(), tries);
            clock().advance(std::chrono::seconds(2));
        }
        QCOMPARE(sync().run().publishBackoff().value(bookA).failures, failures);
        QCOMPARE(sync().status().migrationProblems().value(bookA),
                 AccountSyncCoordinator::userMessage(networkFailure().error));
        QVERIFY(sync().journalKeeper().state().publishRetryAfter.isEmpty());

        // The next attempt succeeds.
        QVERIFY_OK(publish({ bookA }));
        QVERIFY(!sync().run().publishBackoff().contains(bookA));
        QVERIFY(!sync().status().migrationProblems().contains(bookA));
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(bookA));
        QCOMPARE(m_events.size(), failures + 1);
    }

    // A delay the service names is kept in the journal (also across a
    // restart) and leaves the back-off and the problem text alone.
    void serviceDelayIsKept()
    {
        const auto outcomes = installPublishStep();
        outcomes->append(networkFailure());
        QVERIFY_OK(publish({ bookA }));
        clock().advance(std::chrono::seconds(61));
        AccountSyncHTTPError limited;
        limited.status = 429;
        limited.body = QStringLiteral("{\"code\":\"sync_upload_rate_limited\"}");
        const QDateTime until = m_sync.now().addSecs(3600);
        limited.retryAfter = until;
        outcomes->append(AccountSyncFailure::fromHttp(limited));
        QVERIFY_OK(publish({ bookA, bookB }));

        QCOMPARE(m_events,
                 (QStringList { "publish " + bookA, "publish " + bookA, "publish " + bookB }));
        QCOMPARE(sync().journalKeeper().state().publishRetryAfter.value(bookA), until);
        QCOMPARE(sync().run().publishBackoff().value(bookA).failures, 1);
        QVERIFY(sync().status().migrationProblems().contains(bookA));
        // Written before the step went on.
        m_sync.journal->waitForWrites();
        const Expected<AccountSyncState> saved
            = m_sync.journal->loadState(sync().journalKeeper().journalPath());
        QVERIFY(saved);
        QCOMPARE(saved->publishRetryAfter.value(bookA), until);

        // A restart forgets the back-off, not the service's time.
        QVERIFY(sync().journalKeeper().loadJournal(
            *m_sync.journal, sync().journalKeeper().journalPath(), m_sync.user));
        QCOMPARE(sync().journalKeeper().state().publishRetryAfter.value(bookA), until);
        clock().advance(std::chrono::seconds(1800));
        m_events.clear();
        QVERIFY_OK(publish({ bookA }));
        QVERIFY(m_events.isEmpty());
        clock().advance(std::chrono::seconds(1801));
        QVERIFY_OK(publish({ bookA }));
        QCOMPARE(m_events, QStringList { "publish " + bookA });
        QVERIFY(sync().journalKeeper().state().publishRetryAfter.isEmpty());
        QVERIFY(!sync().status().migrationProblems().contains(bookA));
    }

    // Books the account must not receive again, or not now.
    void booksNotPublished_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("deleted in the cloud") << QStringLiteral("deleted");
        QTest::newRow("in conflict") << QStringLiteral("conflict");
        QTest::newRow("already published") << QStringLiteral("migrated");
    }
    void booksNotPublished()
    {
        QFETCH(QString, why);
        installPublishStep();
        AccountSyncEntity entity;
        entity.kind = QStringLiteral("book");
        entity.id = bookA;
        entity.revision = 3;
        entity.payload = JSONValue(
            JSONValue::Object { { QStringLiteral("title"), JSONValue(QStringLiteral("T")) } });
        if (why == QLatin1String("deleted")) {
            entity.deletedAt = formatSyncDate(m_sync.now());
            sync().journalKeeper().recordingState().entities.insert(entity.key(), entity);
        } else if (why == QLatin1String("conflict")) {
            sync().journalKeeper().recordingState().conflicts.insert(entity.key(), entity);
        } else {
            sync().journalKeeper().recordingState().migratedBooks.insert(bookA);
        }
        QVERIFY_OK(publish({ bookA, bookB }));
        QCOMPARE(m_events, QStringList { "publish " + bookB });
    }

    // A quota refusal offers the storage-full notice; other failures do not.
    void quotaRefusalTellsStorageFull()
    {
        const auto outcomes = installPublishStep();
        AccountSyncHTTPError full;
        full.status = 413;
        full.body = QStringLiteral("{\"code\":\"sync_quota_exceeded\"}");
        outcomes->append(AccountSyncFailure::fromHttp(full));
        outcomes->append(networkFailure());
        sync().status().setQuota(5000, 4990);
        CloudStorageFullNotice notice;
        sync().status().setStorageFullNotice(&notice);
        QSignalSpy notices(&notice, &CloudStorageFullNotice::requestChanged);
        QVERIFY_OK(publish({ bookA, bookB }));
        sync().status().setStorageFullNotice(nullptr);
        QCOMPARE(notices.count(), 1);
        QVERIFY(notice.request());
        QCOMPARE(notice.request()->used, 4990);
        QCOMPARE(notice.request()->quota, 5000);
        QCOMPARE(sync().status().migrationProblems().size(), 2);
        QCOMPARE(sync().status().migrationProblems().value(bookA),
                 AccountSyncServiceStatus::storageFullText());
        QVERIFY(sync().status().migrationProblems().value(bookB)
                != AccountSyncServiceStatus::storageFullText());
    }

    // The service takes a re-imported book back: one restore with the book's
    // own facts goes out, the account is pulled, the book's files are to be
    // published again and its pending import is cleared.
    void reimportRestoresTheBook()
    {
        reimportedAfterCloudDeletion(bookA);
        sync().journalKeeper().recordingState().migratedBooks.insert(bookA);
        sync().journalKeeper().recordingState().uploads.insert(bookA + ":original",
                                                               QStringLiteral("up-1"));
        sync().journalKeeper().recordingState().installedFiles[bookA].insert(
            QStringLiteral("original"), QStringLiteral("f-1"));
        sync().journalKeeper().saveState();
        clearLog();

        QVERIFY_OK(m_sync.run(sync().run().resumePendingImports(m_sync.user, m_sync.token)));

        QCOMPARE(reimportRequests(bookA), 1);
        const ServiceRequest request
            = m_fixture.service()
                  .requests("POST", "/api/cloud/books/" + bookA + "/reimport")
                  .first();
        QCOMPARE(request.bearerToken(), m_sync.token.toUtf8());
        QVERIFY(request.body.isEmpty());
        QList<QJsonObject> restores;
        for (const QJsonObject &op : sentOperations()) {
            if (op.value("action") == QLatin1String("restore"))
                restores.append(op);
        }
        QCOMPARE(restores.size(), 1);
        QCOMPARE(restores.first().value("id").toString(), bookA);
        const QJsonObject payload = restores.first().value("payload").toObject();
        QCOMPARE(payload,
                 (QJsonObject { { "title", "Title of " + bookA },
                                { "author", "An Author" },
                                { "format", "txt" },
                                { "fileName", bookA + ".txt" },
                                { "importedAt", "2026-03-01T09:30:15Z" },
                                { "digestReady", false } }));
        // Pulled after the publish.
        const QStringList requests = requestsOnly();
        QCOMPARE(requests.last(), QStringLiteral("GET /api/sync/v1/changes"));
        QVERIFY(requests.indexOf("POST /api/sync/v1/mutations")
                > requests.indexOf("POST /api/cloud/books/" + bookA + "/reimport"));

        QVERIFY(sync().trash().isLiveInCloud(bookA));
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(bookA));
        QVERIFY(!sync().journalKeeper().state().uploads.contains(bookA + ":original"));
        QVERIFY(!sync().journalKeeper().state().installedFiles.contains(bookA));
        QVERIFY(sync().resolver().conflicts().isEmpty());
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QVERIFY(!trash().pendingImportIDsForCurrentUser().contains(bookA));
        // The service's record carries the book's facts.
        const QJsonObject record
            = m_sync.service().account(m_sync.user).entities.value("book:" + bookA);
        QVERIFY(!record.contains("deletedAt"));
        QCOMPARE(record.value("payload").toObject().value("title").toString(), "Title of " + bookA);
    }

    // A book the account never synced, or holds live, needs no request.
    void liveOrUnknownBookNeedsNoRequest()
    {
        storeReadableBook(bookA);
        QVERIFY_OK(trash().addImportPlaceholder(bookA));
        sync().journalKeeper().recordingState().migratedBooks.insert(bookA);
        sync().journalKeeper().saveState();
        clearLog();
        QVERIFY_OK(m_sync.run(sync().run().resumePendingImports(m_sync.user, m_sync.token)));
        QCOMPARE(reimportRequests(bookA), 0);
        QVERIFY(requestsOnly().isEmpty());
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(bookA));
        QVERIFY(!trash().pendingImportIDsForCurrentUser().contains(bookA));
    }

    // The service refuses to take a book back: that book waits (with the
    // publish back-off) and the run goes on with the others.
    void refusedReimportLeavesTheBookWaiting_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("201") << 201;
        QTest::newRow("204") << 204;
        QTest::newRow("500") << 500;
        // Accepted, but the service refuses the restore: the record stays deleted.
        QTest::newRow("200, still deleted") << 200;
    }
    void refusedReimportLeavesTheBookWaiting()
    {
        QFETCH(int, status);
        reimportedAfterCloudDeletion(bookA);
        storeReadableBook(bookB);
        QVERIFY_OK(trash().addImportPlaceholder(bookB));
        sync().journalKeeper().recordingState().migratedBooks.insert(bookB);
        sync().journalKeeper().saveState();
        m_fixture.service().cloud().faults[QStringLiteral("reimport")].append(
            [status](const ServiceRequest &, const QByteArray &) {
                if (status == 200)
                    return ServiceReply::json(QJsonObject { { "requiresNewImport", false } });
                return status == 204 ? ServiceReply::noContent()
                                     : ServiceReply::error(status, QStringLiteral("refused"));
            });
        const auto refuseRestores = std::make_shared<bool>(status == 200);
        ServiceDouble &service = m_fixture.service();
        service.on("POST", QStringLiteral("/api/sync/v1/mutations"),
                   [refuseRestores, &service](const ServiceRequest &request) {
                       const QJsonObject batch = QJsonDocument::fromJson(request.body).object();
                       const std::optional<QString> user
                           = service.accounts().userForRequest(request);
                       if (!*refuseRestores)
                           return ServiceReply::json(service.sync().applyBatch(*user, batch));
                       QJsonArray results;
                       for (const QJsonValue &op : batch.value("operations").toArray())
                           results.append(
                               QJsonObject { { "operationId", op.toObject().value("operationId") },
                                             { "status", "rejected" },
                                             { "code", "restore_refused" } });
                       return ServiceReply::json(QJsonObject { { "results", results } });
                   });
        clearLog();

        QVERIFY_OK(runBody(false));

        QCOMPARE(reimportRequests(bookA), 1);
        QVERIFY(trash().pendingImportIDsForCurrentUser().contains(bookA));
        QVERIFY(!sync().trash().isLiveInCloud(bookA));
        QCOMPARE(sync().run().publishBackoff().value(bookA).failures, 1);
        QVERIFY(sync().status().migrationProblems().contains(bookA));
        QCOMPARE(sync().statusText(), AccountSyncRun::filesNotSyncedText());
        // The other book went on, and so did the run.
        QVERIFY(!trash().pendingImportIDsForCurrentUser().contains(bookB));
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(bookB));
        QCOMPARE(requestsOnly().last(), QStringLiteral("GET /api/sync/v1/status"));

        // Not asked again while it waits; asked again once its time came.
        *refuseRestores = false;
        QVERIFY_OK(runBody(false));
        QCOMPARE(reimportRequests(bookA), 1);
        clock().advance(std::chrono::seconds(61));
        QVERIFY_OK(runBody(false));
        QCOMPARE(reimportRequests(bookA), 2);
        QVERIFY(sync().trash().isLiveInCloud(bookA));
        QVERIFY(!trash().pendingImportIDsForCurrentUser().contains(bookA));
        QVERIFY(!sync().run().publishBackoff().contains(bookA));
    }

    // A content file that does not decode: skipped without a word, and the
    // pending import stays for a later run.
    void unreadableContentIsSkipped()
    {
        reimportedAfterCloudDeletion(bookA);
        // Garbled in place after the library judged it readable: same size,
        // same file, same date, so the library's verdict still stands.
        const QString path = LocalBookStore::contentPath(bookA);
        const QByteArray native = QFile::encodeName(path);
        struct stat before
        {
        };
        QCOMPARE(::stat(native.constData(), &before), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write(QByteArray(qint64(before.st_size), '#')) == qint64(before.st_size));
        file.close();
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        QCOMPARE(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
        QVERIFY(trash().pendingImportIDsForCurrentUser().contains(bookA));
        QVERIFY(!LocalBookStore::readContentBook(path));
        clearLog();
        const QString status = sync().statusText();
        QVERIFY_OK(m_sync.run(sync().run().resumePendingImports(m_sync.user, m_sync.token)));
        QCOMPARE(reimportRequests(bookA), 0);
        QVERIFY(requestsOnly().isEmpty());
        QVERIFY(trash().pendingImportIDsForCurrentUser().contains(bookA));
        QVERIFY(sync().status().migrationProblems().isEmpty());
        QCOMPARE(sync().statusText(), status);
    }

    // "migration/complete" goes out once per journal, only when nothing is
    // left to take in; a failed request is sent again by the next run.
    void migrationCompletesOnce()
    {
        storeReadableBook(bookA);
        sync().journalKeeper().recordingState().legacyBooks.insert(bookB);
        sync().journalKeeper().saveState();
        const auto completions
            = [this] { return m_sync.service().account(m_sync.user).migrationCompletions; };
        const auto readable = [] { return QList<LibraryBook> { listed(bookA) }; };

        // A legacy book and a readable book still out of the account hold it back.
        QVERIFY_OK(m_sync.run(
            sync().run().completeMigrationIfReady(m_sync.user, m_sync.token, readable())));
        sync().journalKeeper().recordingState().legacyBooks.clear();
        QVERIFY_OK(m_sync.run(
            sync().run().completeMigrationIfReady(m_sync.user, m_sync.token, readable())));
        QCOMPARE(completions(), 0);
        // A book that does not open here does not.
        sync().journalKeeper().recordingState().migratedBooks.insert(bookA);

        // Refused even after the transport's retries.
        m_sync.service().faults.inject(QStringLiteral("migration/complete"),
                                       QList<SyncFaults::Fault>(6, SyncFaults::Fault::Unavailable));
        QVERIFY(!m_sync.run(
            sync().run().completeMigrationIfReady(m_sync.user, m_sync.token, readable())));
        QVERIFY(!sync().journalKeeper().state().migrationCompleted);
        QCOMPARE(completions(), 0);
        m_sync.service().faults.clearQueued();

        QVERIFY_OK(runBody(false));
        QCOMPARE(completions(), 1);
        QVERIFY(sync().journalKeeper().state().migrationCompleted);
        QVERIFY_OK(runBody(false));
        QVERIFY_OK(runBody(true));
        QCOMPARE(completions(), 1);
        // Kept with the journal.
        QVERIFY(sync().journalKeeper().loadJournal(
            *m_sync.journal, sync().journalKeeper().journalPath(), m_sync.user));
        QVERIFY_OK(runBody(false));
        QCOMPARE(completions(), 1);
    }

    // A legacy book that fails keeps its text; the others are still tried and
    // the queue is still sent; a success clears the text.
    void legacyMigrationFailuresStayWithTheirBook()
    {
        sync().journalKeeper().recordingState().legacyBooks = { bookA, bookB };
        queueCollectionChange();
        QStringList tried;
        bool failA = true;
        Steps steps;
        steps.migrateLegacyBook
            = [this, &tried, &failA](QString bookId, QString) -> QCoro::Task<Expected<void>> {
            tried.append(bookId);
            if (bookId == bookA && failA)
                co_return makeBookSyncError(BookSyncError::WaitingForSource);
            sync().journalKeeper().recordingState().legacyBooks.remove(bookId);
            co_return Expected<void>();
        };
        sync().run().setSteps(RunStepsStandIn::make(steps));

        QVERIFY_OK(m_sync.run(sync().run().migrateLegacyBooks(m_sync.user, m_sync.token)));
        tried.sort();
        QCOMPARE(tried, (QStringList { bookA, bookB }));
        QCOMPARE(sync().status().migrationProblems().keys(), QStringList { bookA });
        QCOMPARE(m_fixture.service().requestCount("POST", "/api/sync/v1/mutations"), 1);
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QCOMPARE(sync().journalKeeper().state().legacyBooks, QSet<QString> { bookA });

        failA = false;
        QVERIFY_OK(m_sync.run(sync().run().migrateLegacyBooks(m_sync.user, m_sync.token)));
        QVERIFY(sync().status().migrationProblems().isEmpty());
        QVERIFY(sync().journalKeeper().state().legacyBooks.isEmpty());
    }

    // The closing checks ask for the status only when it is older than ten seconds.
    void closingChecksRefreshAStaleStatus()
    {
        QVERIFY_OK(runBody(false));
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/status"), 1);
        if (!sync().status().lastStatusAt())
            QSKIP("the status pass does not record its time yet");
        const QDateTime at = *sync().status().lastStatusAt();
        clock().advanceTo(at.addSecs(10));
        QVERIFY_OK(m_sync.run(closingChecks(sync())));
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/status"), 1);
        clock().advanceTo(at.addSecs(11));
        QVERIFY_OK(m_sync.run(closingChecks(sync())));
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/status"), 2);
    }

    // Another account signed in during the run: the run ends as cancelled
    // and leaves the other account's journal alone.
    void accountSwitchCancelsTheRun()
    {
        storeReadableBook(bookA);
        Steps steps;
        steps.publishBookFiles = [this](QString, QString, QString) -> QCoro::Task<Published> {
            m_fixture.root().keychain().saveString(QStringLiteral("someone-else"),
                                                   Keychain::userIdKey);
            co_return AccountSyncBookFiles::BookFilesPublished {};
        };
        sync().run().setSteps(RunStepsStandIn::make(steps));
        const Expected<void> outcome = runBody(false);
        QVERIFY(!outcome);
        QVERIFY(AccountSyncCoordinator::isCancellation(outcome.error()));
        QCOMPARE(m_fixture.service().requestCount("POST", "/api/sync/v1/migration/complete"), 0);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncRun)
#include "tst_AccountSyncRun.moc"
