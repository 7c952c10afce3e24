// Cloud work that outlives the process and the connection, against the
// service double on the manual clock: the reconnect and restart schedule, a
// job followed again by a new root on the same home, the double going away
// while a book is digesting, withdrawals sent after a relaunch, the books
// queued before a quit, and the fetch of an original from the account.

#include "CloudRunWorld.h"

#include "cloud/bundles/BookBundleInstall.h"

namespace {

// Book file sync's queue as the tests need it: records each request and,
// when told to, places the book's original as the transfer would.
class RecordingBookSync : public BookBundleManager::BookSyncRequests
{
public:
    QList<QPair<QString, bool>> requests;
    QByteArray placed; // empty: the transfer brings no original

    QCoro::Task<void> request(QString bookId, bool userInitiated) override
    {
        requests.append({ bookId, userInitiated });
        if (!placed.isEmpty())
            writeAll(
                LocalBookStore::bookFilePath(bookId, QStringLiteral("pdf"), QStringLiteral(".pdf")),
                placed);
        co_return;
    }
};

const QString staleChunker = QStringLiteral("1.x-legacy");

} // namespace

class TestCloudImportResume : public QObject
{
    Q_OBJECT

    std::unique_ptr<CloudRunWorld> m_world;

    CloudImportCoordinator &cloud() { return m_world->coordinator(); }

    // A staged file with a row, as a run in progress has.
    QString stagedFile(const QString &file = QStringLiteral("store/sample.pdf"))
    {
        QStringList finished;
        CloudImportCoordinator::Services held = cloud().services();
        held.makeClient = nullptr; // the file waits in the queue
        cloud().setServices(held);
        const QStringList copies = m_world->importFiles({ fixture(file) }, &finished);
        if (!m_world->waitUntil([&] { return finished.size() == 1; }) || copies.isEmpty())
            return {};
        return copies.first();
    }

    // New jobs answer "queued", then `polls` times "processing" at
    // `progress`, then "completed".
    void processingFor(int polls, double progress)
    {
        QList<QJsonObject> script { QJsonObject { { "stage", "queued" }, { "jobsAhead", 1 } } };
        for (int i = 0; i < polls; ++i)
            script.append(QJsonObject { { "stage", "processing" }, { "progress", progress } });
        script.append(QJsonObject { { "stage", "completed" }, { "overallProgress", 1.0 } });
        m_world->cloud->script = script;
    }

    const Progress *row(const QString &key)
    {
        for (const Progress &p : cloud().inFlight())
            if (p.id == key)
                return &p;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        m_world = std::make_unique<CloudRunWorld>();
        QVERIFY(m_world->start());
    }
    void cleanup() { m_world.reset(); }

    // ---- The schedule ------------------------------------------------------------------------

    void reconnectDelays_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("seconds");
        QTest::newRow("first") << 0 << 15;
        QTest::newRow("second") << 1 << 30;
        QTest::newRow("third") << 2 << 60;
        QTest::newRow("fourth") << 3 << 120;
        QTest::newRow("fifth") << 4 << 240;
        QTest::newRow("sixth: capped") << 5 << 300;
        QTest::newRow("twelfth") << 11 << 300;
        QTest::newRow("far beyond: no overflow") << 40 << 300;
    }
    void reconnectDelays()
    {
        QFETCH(int, attempt);
        QFETCH(int, seconds);
        QCOMPARE(CloudImportCoordinator::reconnectDelaySeconds(attempt), seconds);
    }

    // Each loss of a remembered job's connection waits longer; after twelve
    // only the row says "Reconnecting", until an unforced resumption; a
    // progress report in between starts the waits afresh.
    void reconnectsFollowTheScheduleUpToTwelve()
    {
        const QString key = stagedFile();
        QVERIFY(!key.isEmpty());
        const QList<int> expected { 15, 30, 60, 120, 240, 300, 300, 300, 300, 300, 300, 300 };
        for (int i = 0; i < expected.size(); ++i) {
            cloud().scheduleReconnect(key);
            QVERIFY(cloud().hasReconnectTask(key));
            QCOMPARE(int(m_world->clock().now().secsTo(m_world->clock().nextDeadline())),
                     expected[i]);
        }
        QCOMPARE(row(key)->stageText, QStringLiteral("Reconnecting"));
        cloud().scheduleReconnect(key);
        QVERIFY(!cloud().hasReconnectTask(key));
        QCOMPARE(cloud().reconnectAttempts(key), 12);
        QCOMPARE(row(key)->stageText, QStringLiteral("Reconnecting"));
        // A forced pass keeps the count; an unforced one resets it.
        cloud().resumePendingJobs(true);
        QCOMPARE(cloud().reconnectAttempts(key), 12);
        cloud().resumePendingJobs();
        QCOMPARE(cloud().reconnectAttempts(key), 0);
        cloud().scheduleReconnect(key);
        cloud().scheduleReconnect(key);
        QCOMPARE(cloud().reconnectAttempts(key), 2);
        cloud().applyProgress(Event::uploading(0.5), key);
        QCOMPARE(cloud().reconnectAttempts(key), 0);
        cloud().scheduleReconnect(key);
        QCOMPARE(int(m_world->clock().now().secsTo(m_world->clock().nextDeadline())), 15);
        // The file's clean-up ends the pending reconnect.
        cloud().cancelFile(key);
        QVERIFY(!cloud().hasReconnectTask(key));
    }

    void restartLimits_data()
    {
        QTest::addColumn<bool>("serviceUnavailable");
        QTest::addColumn<int>("earlierLosses");
        QTest::addColumn<QString>("outcome"); // restart, park or refuse
        QTest::newRow("network, first") << false << 0 << "restart";
        QTest::newRow("network, 40th") << false << 39 << "restart";
        QTest::newRow("network, 41st") << false << 40 << "refuse";
        QTest::newRow("service, first") << true << 0 << "restart";
        QTest::newRow("service, third") << true << 2 << "restart";
        QTest::newRow("service, fourth: parked") << true << 3 << "park";
        QTest::newRow("service after 39 network losses") << true << 39 << "park";
    }
    void restartLimits()
    {
        QFETCH(bool, serviceUnavailable);
        QFETCH(int, earlierLosses);
        QFETCH(QString, outcome);
        const QString key = stagedFile();
        QVERIFY(!key.isEmpty());
        const CloudImportCoordinator::WorkItem item { key, std::nullopt, std::nullopt };
        for (int i = 0; i < earlierLosses; ++i)
            QVERIFY(cloud().retryAfterConnectionLoss(item, false));
        QCOMPARE(cloud().networkRetries(key), earlierLosses);
        const int sleepers = m_world->clock().sleeperCount();
        const bool accepted = cloud().retryAfterConnectionLoss(item, serviceUnavailable);
        QCOMPARE(accepted, outcome != QLatin1String("refuse"));
        QCOMPARE(cloud().isParked(key), outcome == QLatin1String("park"));
        if (outcome == QLatin1String("restart")) {
            QCOMPARE(cloud().networkRetries(key), earlierLosses + 1);
            QCOMPARE(int(m_world->clock().now().secsTo(m_world->clock().nextDeadline())), 15);
            QCOMPARE(row(key)->stageText, QStringLiteral("Reconnecting"));
        } else {
            // Parking or refusing schedules nothing new and counts nothing.
            QCOMPARE(cloud().networkRetries(key), earlierLosses);
            QCOMPARE(m_world->clock().sleeperCount(), sleepers);
        }
    }

    // A restart waits 15 s and queues the file again only while its row is
    // there and the same account is signed in (the file waits queued already
    // here, so a restart adds a second copy).
    void aRestartQueuesTheFileOnlyWhileItIsWanted_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("queuedCopies");
        QTest::newRow("nothing") << "" << 2;
        QTest::newRow("account changed") << "account" << 1;
        QTest::newRow("file cancelled") << "cancel" << 0;
    }
    void aRestartQueuesTheFileOnlyWhileItIsWanted()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, queuedCopies);
        const QString key = stagedFile();
        QVERIFY(!key.isEmpty());
        const CloudImportCoordinator::WorkItem item = cloud().queue().value(0);
        QCOMPARE(item.filePath, key);
        QVERIFY(cloud().retryAfterConnectionLoss(item, false));
        if (meanwhile == QLatin1String("account")) {
            CloudImportCoordinator::Services services = cloud().services();
            services.account.currentUserId = [] { return std::optional<QString>("someone-else"); };
            cloud().setServices(services);
        } else if (meanwhile == QLatin1String("cancel")) {
            cloud().cancelFile(key);
        }
        m_world->clock().advance(std::chrono::seconds(14));
        QCoreApplication::processEvents();
        QCOMPARE(int(cloud().queue().count(item)), std::min(queuedCopies, 1));
        m_world->clock().advance(std::chrono::seconds(1));
        QVERIFY(m_world->waitUntil([&] { return !cloud().hasReconnectTask(key); }));
        QCOMPARE(int(cloud().queue().count(item)), queuedCopies);
    }

    void aParkedFileWaitsForAnUnforcedResumption()
    {
        const QString key = stagedFile();
        QVERIFY(!key.isEmpty());
        const CloudImportCoordinator::WorkItem item { key, std::nullopt, std::nullopt };
        for (int i = 0; i < 4; ++i)
            QVERIFY(cloud().retryAfterConnectionLoss(item, true));
        QVERIFY(cloud().isParked(key));
        cloud().cancelFile(key); // the pending restart of the third loss goes too
        QVERIFY(!cloud().isParked(key));

        const QString again = stagedFile(QStringLiteral("store/sample.docx"));
        const CloudImportCoordinator::WorkItem second = cloud().queue().value(0);
        QCOMPARE(second.filePath, again);
        for (int i = 0; i < 4; ++i)
            QVERIFY(cloud().retryAfterConnectionLoss(second, true));
        cloud().resumePendingJobs(true);
        QVERIFY(cloud().isParked(again));
        QCOMPARE(cloud().networkRetries(again), 3);
        cloud().resumePendingJobs();
        QVERIFY(!cloud().isParked(again));
        QCOMPARE(cloud().networkRetries(again), 0);
        // It was still queued, so it is not queued twice.
        QCOMPARE(int(cloud().queue().count(second)), 1);

        // With a remembered job, or without its file, nothing restarts.
        CloudPendingJob record;
        record.jobId = QStringLiteral("job-9");
        record.key = again;
        record.filename = QStringLiteral("sample.pdf");
        record.accountID = TestServices::testUserId;
        record.createdAt = m_world->clock().now();
        cloud().savePendingJobs({ record }, TestServices::testUserId);
        QVERIFY(!cloud().retryAfterConnectionLoss(second, false));
        cloud().savePendingJobs({}, TestServices::testUserId);
        QVERIFY(QFile::remove(again));
        QVERIFY(!cloud().retryAfterConnectionLoss(second, true));
    }

    // ---- Against the double ------------------------------------------------------------------

    // The double stops listening while the book is digesting: the row reads
    // "Reconnecting" while the client keeps asking; once the double listens
    // again the job is followed to its end and installed once.
    void aLostConnectionWhileDigestingRecovers()
    {
        processingFor(4, 0.3);
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        const QStringList copies = m_world->importFiles({ fixture("store/sample.pdf") });
        QCOMPARE(copies.size(), 1);
        const QString key = copies.first();
        QVERIFY(m_world->driveUntil(
            [&] { return row(key) && row(key)->stageText == QLatin1String("Digesting"); }));
        QVERIFY(cloud().hasPendingJob(key));
        m_world->service.pauseListening();
        QVERIFY(m_world->driveUntil(
            [&] { return row(key) && row(key)->stageText == QLatin1String("Reconnecting"); }));
        // A few minutes without the service change nothing else.
        const QDateTime lost = m_world->clock().now();
        QVERIFY(m_world->driveUntil([&] { return lost.secsTo(m_world->clock().now()) > 300; }));
        QCOMPARE(row(key)->stageText, QStringLiteral("Reconnecting"));
        QVERIFY(!cloud().failure());
        QVERIFY(m_world->service.resumeListening());
        QVERIFY(m_world->driveUntil([&] { return LocalBookStore::hasCurrentVectorIndex(bookId); }));
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(!cloud().failure());
        QVERIFY(!cloud().hasPendingJob(key));
        QCOMPARE(m_world->service.requestCount("GET", "/api/cloud/jobs/{id}/content"), 1);
    }

    // The person signs out while the book is digesting and signs in again
    // to the same account: the service refuses the run's old token, yet the
    // job goes on there, so it is followed again with the new session and
    // its result installed; nothing says to sign in, and the job is not
    // forgotten.
    void aJobOutlivesTheSessionThatStartedIt()
    {
        processingFor(3, 0.77);
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        const QString key = m_world->importFiles({ fixture("store/sample.pdf") }).value(0);
        QVERIFY(m_world->driveUntil([&] {
            return cloud().hasPendingJob(key) && row(key)
                && row(key)->stageText == QLatin1String("Digesting");
        }));
        // Signed out and in again: a new token; the old one is refused.
        const QString newSession = QStringLiteral("second-session-token");
        m_world->root->root().sessionToken().setToken(newSession);
        m_world->cloud->addFault(QStringLiteral("status"),
                                 ServiceReply::error(401, QStringLiteral("unauthorized")));
        QVERIFY(m_world->driveUntil([&] { return LocalBookStore::hasCurrentVectorIndex(bookId); }));
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(!cloud().failure());
        QVERIFY(!cloud().hasPendingJob(key));
        const QList<ServiceRequest> polls
            = m_world->service.requests("GET", "/api/cloud/jobs/{id}");
        QVERIFY(!polls.isEmpty());
        QCOMPARE(polls.last().header("Authorization"), "Bearer " + newSession.toUtf8());
        QCOMPARE(m_world->summaries.results.size(), 1);
        QVERIFY(m_world->summaries.results.first().succeeded);
    }

    // The connection goes while the result comes down and stays away past
    // the download's own attempts: the row reads "Reconnecting", a reconnect
    // is scheduled for the job, and once the double is back the job is
    // followed again and its result installed.
    void aLostDownloadReconnectsToTheJob()
    {
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        ServiceDouble *service = &m_world->service;
        m_world->cloud->faults[QStringLiteral("content")].prepend(
            [service](const ServiceRequest &, const QByteArray &) {
                QTimer::singleShot(0, service, [service] { service->pauseListening(); });
                return ServiceReply::stall();
            });
        const QStringList copies = m_world->importFiles({ fixture("store/sample.pdf") });
        const QString key = copies.value(0);
        QVERIFY(m_world->driveUntil([&] { return cloud().hasReconnectTask(key); }, 60000));
        QVERIFY(!service->isListening());
        QCOMPARE(row(key)->stageText, QStringLiteral("Reconnecting"));
        QCOMPARE(cloud().reconnectAttempts(key), 1);
        QVERIFY(cloud().hasPendingJob(key));
        QVERIFY(!cloud().failure());
        QVERIFY(service->resumeListening());
        QVERIFY(m_world->driveUntil([&] { return LocalBookStore::hasCurrentVectorIndex(bookId); }));
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(!cloud().failure());
        QVERIFY(!cloud().hasPendingJob(key));
    }

    // The service's queue stays full for the hour the client waits (720
    // attempts, 5 s apart): a digest taken at the last attempt completes;
    // one still refused then fails with the full queue.
    void aFullQueueIsWaitedOut_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("completes");
        QTest::newRow("taken at the 720th attempt") << 719 << true;
        QTest::newRow("refused 720 times") << 720 << false;
    }
    void aFullQueueIsWaitedOut()
    {
        QFETCH(int, refusals);
        QFETCH(bool, completes);
        m_world->cloud->addFault(
            QStringLiteral("digest"),
            ServiceReply::json(429, QJsonObject { { "code", "cloud_queue_full" } }), refusals);
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        const QDateTime started = m_world->clock().now();
        m_world->importFiles({ fixture("store/sample.pdf") });
        QVERIFY(m_world->driveUntil(
            [&] {
                return LocalBookStore::hasCurrentVectorIndex(bookId)
                    || cloud().failure().has_value();
            },
            120000));
        QCOMPARE(m_world->service.requestCount("POST", "/api/cloud/uploads/{id}/digest"), 720);
        QVERIFY(started.secsTo(m_world->clock().now()) >= 719 * 5);
        if (completes) {
            QVERIFY(LocalBookStore::hasCurrentVectorIndex(bookId));
            QVERIFY(!cloud().failure());
        } else {
            QVERIFY(cloud().failure());
            QVERIFY(cloud().failure()->failureCode == QStringLiteral("cloud_queue_full"));
        }
    }

    // ---- Relaunch ----------------------------------------------------------------------------

    // A job created before the quit is followed by the next root on the same
    // home and its result installed once; the quit withdrew nothing.
    void aJobOutlivesTheRoot()
    {
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        const QStringList copies = m_world->importFiles({ fixture("store/sample.pdf") });
        const QString key = copies.value(0);
        QVERIFY(m_world->driveUntil([&] { return cloud().hasPendingJob(key); }));
        m_world->rebuild();
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookId));
        QCOMPARE(m_world->service.requestCount("DELETE", "/api/cloud/jobs/{id}"), 0);
        QVERIFY(cloud().inFlight().isEmpty());

        // The launch's follow-up: the session is settled and signed in.
        cloud().resumePendingJobs();
        QVERIFY(row(key));
        QCOMPARE(row(key)->stageText, QStringLiteral("Digesting"));
        QVERIFY(m_world->driveUntil([&] { return LocalBookStore::hasCurrentVectorIndex(bookId); }));
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(!cloud().failure());
        QCOMPARE(m_world->service.requestCount("GET", "/api/cloud/jobs/{id}/content"), 1);
        QCOMPARE(m_world->service.requestCount("DELETE", "/api/cloud/jobs/{id}"), 0);
        // Another pass finds nothing left to follow.
        cloud().resumePendingJobs();
        QVERIFY(m_world->idle());
    }

    // A withdrawal that could not be delivered (no token, the service
    // failing) stays remembered; the next root sends it once, with the
    // token, and forgets it when the service answered.
    void aWithdrawalIsSentAfterARelaunch_data()
    {
        QTest::addColumn<QString>("firstTry"); // what kept it from the service
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("no token, then accepted") << "no token" << 200 << true;
        QTest::newRow("service error, then gone") << "500" << 404 << true;
        QTest::newRow("service error twice") << "500" << 500 << false;
    }
    void aWithdrawalIsSentAfterARelaunch()
    {
        QFETCH(QString, firstTry);
        QFETCH(int, finalStatus);
        QFETCH(bool, forgotten);
        const QString jobId = QStringLiteral("job-41");
        QJsonObject accepted { { "stage", "failed" }, { "cancelled", true } };
        if (firstTry == QLatin1String("no token"))
            m_world->root->root().sessionToken().setToken(std::nullopt);
        else
            m_world->cloud->addFault(QStringLiteral("deleteJob"),
                                     ServiceReply::error(500, QStringLiteral("internal")));
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        CloudPendingJob record;
        record.jobId = jobId;
        record.key = QStringLiteral("/nowhere/sample.pdf");
        record.filename = QStringLiteral("sample.pdf");
        record.existingBookId = bookId;
        record.accountID = TestServices::testUserId;
        record.createdAt = m_world->clock().now();
        cloud().savePendingJobs({ record }, TestServices::testUserId);
        cloud().cancel(bookId);
        QVERIFY(m_world->waitUntil([&] { return !cloud().pendingJobCancellations().isEmpty(); }));
        QCOMPARE(cloud().pendingJobCancellations(), QStringList { jobId });

        m_world->rebuild();
        m_world->service.clearRequests();
        if (finalStatus == 200)
            m_world->cloud->addFault(QStringLiteral("deleteJob"), ServiceReply::json(accepted));
        else if (finalStatus == 404)
            m_world->cloud->addFault(QStringLiteral("deleteJob"),
                                     ServiceReply::error(404, QStringLiteral("not_found")));
        else
            m_world->cloud->addFault(QStringLiteral("deleteJob"),
                                     ServiceReply::error(500, QStringLiteral("internal")));
        cloud().resumePendingJobs();
        QVERIFY(m_world->waitUntil(
            [&] { return m_world->service.requestCount("DELETE", "/api/cloud/jobs/{id}") == 1; }));
        QVERIFY(m_world->waitUntil(
            [&] { return cloud().pendingJobCancellations().isEmpty() == forgotten; }));
        const ServiceRequest sent
            = m_world->service.requests("DELETE", "/api/cloud/jobs/{id}").first();
        QCOMPARE(sent.path, QStringLiteral("/api/cloud/jobs/") + jobId);
        QCOMPARE(sent.header("Authorization"),
                 QByteArray("Bearer ") + TestServices::testToken.toUtf8());
        QCOMPARE(m_world->root->root().defaults().contains(
                     QStringLiteral("folivo.cloudImport.pendingCancellations")),
                 !forgotten);
        // A pass with nothing remembered sends nothing.
        if (forgotten) {
            cloud().resumePendingJobs();
            QCoreApplication::processEvents();
            QCOMPARE(m_world->service.requestCount("DELETE", "/api/cloud/jobs/{id}"), 1);
        }
    }

    // A stored list holding an id twice sends it once; a value of another
    // kind reads as nothing.
    void storedWithdrawalsAreASet()
    {
        Defaults &defaults = m_world->root->root().defaults();
        const QString key = QStringLiteral("folivo.cloudImport.pendingCancellations");
        defaults.setValue(key, QStringList { "job-1", "job-2", "job-1" });
        QCOMPARE(cloud().pendingJobCancellations(), (QStringList { "job-1", "job-2" }));
        m_world->cloud->addFault(QStringLiteral("deleteJob"),
                                 ServiceReply::error(500, QStringLiteral("internal")));
        cloud().flushPendingCancellations();
        QVERIFY(m_world->waitUntil(
            [&] { return m_world->service.requestCount("DELETE", "/api/cloud/jobs/{id}") == 2; }));
        // The first failed and stays; the second was answered (404: gone).
        QVERIFY(m_world->waitUntil([&] { return cloud().pendingJobCancellations().size() == 1; }));
        QCOMPARE(cloud().pendingJobCancellations(), QStringList { "job-1" });
        defaults.setValue(key, 7);
        QVERIFY(cloud().pendingJobCancellations().isEmpty());
    }

    // ---- Books queued before a quit ----------------------------------------------------------

    void pendingDigestSteps_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<bool>("indexCurrent");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("step");
        using Step = CloudImportCoordinator::PendingDigestStep;
        QTest::newRow("still processing")
            << "user-0123456789abcdef" << true << true << true << int(Step::keep);
        QTest::newRow("index complete")
            << "user-0123456789abcdef" << false << true << false << int(Step::drop);
        QTest::newRow("failed") << "user-0123456789abcdef" << false << false << true
                                << int(Step::drop);
        QTest::newRow("user book")
            << "user-0123456789abcdef" << false << false << false << int(Step::restart);
        QTest::newRow("not the user's import")
            << "book-42" << false << false << false << int(Step::drop);
        QTest::newRow("prefix in the middle")
            << "my-user-book" << false << false << false << int(Step::drop);
    }
    void pendingDigestSteps()
    {
        QFETCH(QString, bookId);
        QFETCH(bool, processing);
        QFETCH(bool, indexCurrent);
        QFETCH(bool, failed);
        QFETCH(int, step);
        QCOMPARE(int(CloudImportCoordinator::pendingDigestStep(bookId, processing, indexCurrent,
                                                               failed)),
                 step);
    }

    // A book queued before the quit is started again by the next root and
    // processed; the others of the list are kept or dropped as they stand.
    void queuedBooksStartAgainAfterARelaunch()
    {
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString restarted = bookIdOfBytes(pdf);
        m_world->originals.insert(restarted, { pdf, QStringLiteral("pdf") });
        QVERIFY(!addLibraryBook(restarted, QStringLiteral("pdf"),
                                { { QStringLiteral("pdf.pdf"), pdf } })
                     .isEmpty());
        const QString ready = QStringLiteral("user-00000000000000aa");
        addLibraryBook(ready, QStringLiteral("pdf"), {});
        QVERIFY(LocalBookStore::hasContent(ready));
        QList<BookChunk> chunks {
            { ready + "-u1", 1, QStringLiteral("Passage"), {}, {}, ready + "-u1" }
        };
        QVERIFY(runToEnd(LocalBookStore::writeIndex(ready, chunks, std::vector<float>(384, 0.5f),
                                                    { .chunkerVersion = "2.0+bge-fp16" })));
        const QString failed = QStringLiteral("user-00000000000000bb");
        addLibraryBook(failed, QStringLiteral("pdf"), {});
        QVERIFY(LocalBookStore::hasContent(failed));
        const QString notOwn = QStringLiteral("shared-book-1");
        // The previous process queued them all; its queue went with it.
        m_world->root->root().defaults().setValue(
            m_world->root->root().library().storage.scopedDefaultsKey(
                QStringLiteral("folivo.pendingDigestBookIds")),
            QStringList { ready, failed, notOwn, restarted });
        m_world->rebuild();
        CloudImportCoordinator::Failure failure;
        failure.id = QStringLiteral("missing_original-") + failed;
        failure.bookId = failed;
        failure.message = QStringLiteral("Original file missing. Please re-import this book.");
        cloud().setFailure(failure);

        cloud().resumePendingJobs();
        QVERIFY(cloud().isProcessing(restarted));
        QCOMPARE(cloud().pendingDigestBookIds(), QStringList { restarted });
        QVERIFY(
            m_world->driveUntil([&] { return LocalBookStore::hasCurrentVectorIndex(restarted); }));
        QVERIFY(m_world->driveUntil([&] { return m_world->idle(); }));
        QVERIFY(cloud().pendingDigestBookIds().isEmpty());
    }

    // ---- The original from the account -------------------------------------------------------

    // A library book whose original is only in the account is asked of book
    // file sync as the user's request; the original is looked for every
    // 250 ms, 20 times, and the book is queued once it lies there, or
    // recorded as missing its original.
    void anOriginalIsFetchedBeforeTheDigest_data()
    {
        QTest::addColumn<bool>("transferBringsIt");
        QTest::addColumn<int>("waits");
        QTest::newRow("brought by the transfer") << true << 0;
        QTest::newRow("never arrives") << false << 20;
    }
    void anOriginalIsFetchedBeforeTheDigest()
    {
        QFETCH(bool, transferBringsIt);
        QFETCH(int, waits);
        const QByteArray pdf = readAll(fixture("store/sample.pdf"));
        const QString bookId = bookIdOfBytes(pdf);
        m_world->originals.insert(bookId, { pdf, QStringLiteral("pdf") });
        addLibraryBook(bookId, QStringLiteral("pdf"), {});
        QVERIFY(LocalBookStore::hasContent(bookId));
        RecordingBookSync sync;
        if (transferBringsIt)
            sync.placed = pdf;
        CloudImportCoordinator::Services services = cloud().services();
        services.bookSync = &sync;
        services.makeClient = nullptr; // queued, not run
        cloud().setServices(services);
        const int others = m_world->clock().sleeperCount();
        cloud().startDigest(bookId);
        // The watchdog sleeps from the start; one more sleeper is a look's wait.
        QVERIFY(m_world->waitUntil([&] { return m_world->clock().sleeperCount() == others + 1; }));
        int waited = 0;
        while (!cloud().preparingBookIds().isEmpty()) {
            QVERIFY(m_world->waitUntil([&] {
                return cloud().preparingBookIds().isEmpty()
                    || m_world->clock().sleeperCount() == others + 2;
            }));
            if (m_world->clock().sleeperCount() == others + 2) {
                QCOMPARE(m_world->clock().now().msecsTo(m_world->clock().nextDeadline()),
                         qint64(250));
                m_world->clock().advance(std::chrono::milliseconds(250));
                ++waited;
            }
        }
        QCOMPARE(waited, waits);
        QCOMPARE(sync.requests, (QList<QPair<QString, bool>> { { bookId, true } }));
        if (transferBringsIt) {
            QVERIFY(!cloud().failure());
            QCOMPARE(cloud().queue().size(), 1);
            QVERIFY(cloud().queue().first().existingBookId == bookId);
            QCOMPARE(cloud().pendingDigestBookIds(), QStringList { bookId });
        } else {
            QVERIFY(cloud().failure());
            QVERIFY(cloud().failure()->failureCode == QStringLiteral("missing_original"));
            QVERIFY(cloud().queue().isEmpty());
        }
    }
};

QTEST_MAIN(TestCloudImportResume)
#include "tst_CloudImportResume.moc"
