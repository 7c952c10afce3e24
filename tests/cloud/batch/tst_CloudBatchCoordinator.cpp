/*
 * Tests how a cloud import batch goes from creation through registration, job recording and
 * sealing to one summary notification, against a service double and a manual clock. Each test gets
 * a fresh coordinator that keeps its ledger in a defaults file in a temporary directory, hands
 * summaries to a recording notifier and asks lambdas about the account, the token and the
 * installed or gone books. A test changes that shared state or moves the clock, calls settle() so
 * that requests and tasks can finish, and then reads the ledger, the notifier and the service's
 * request log.
 */
#include "ClockDriver.h"
#include "CloudBatchRoutes.h"
#include "Drain.h"
#include "ServiceFixture.h"
#include "app/AppServices.h"
#include "cloud/batch/CloudBatchCoordinator.h"
#include "cloud/batch/CloudBatchLedgerStore.h"
#include "cloud/batch/CloudBatchNotifying.h"
#include "cloud/batch/CloudBatchPushRoute.h"
#include "notifications/PushRegistry.h"
#include "platform/CancellationToken.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

using State = CloudBatchRecord::MemberState;

// Builds the absolute path that serves as a member's key. The folder is fixed, so one name gives
// the same key in two batches, which the test on shared members relies on; createBatch() refuses a
// relative key.
QString keyOf(const QString &name)
{
    return QStringLiteral("/tmp/cloud-imports/0D1C6C55-2B1E-4C1B-9E8A-1F2A3B4C5D6E/") + name;
}

// Makes one entry per name in the given order, so members[i] of the stored record belongs to
// names[i].
QList<CloudBatchCoordinator::Entry> entries(const QStringList &names)
{
    QList<CloudBatchCoordinator::Entry> list;
    for (const QString &name : names)
        list.append({ keyOf(name), name, std::nullopt });
    return list;
}

// Turns an outcome into text so that QCOMPARE can print both sides. A missing outcome has its own
// wording, which keeps a run that did not finish apart from one that failed.
QString describe(const std::optional<CloudStatus> &status)
{
    if (!status)
        return QStringLiteral("no outcome");
    return *status ? QStringLiteral("registered") : status->failure().toString();
}

// Lists the member states in ledger order, so one comparison covers the states and their
// positions.
QList<State> statesOf(const CloudBatchRecord &record)
{
    QList<State> states;
    for (const auto &member : record.members)
        states.append(member.state);
    return states;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every row
// starts with a new ledger and a new coordinator; the service itself is started once.
class TestCloudBatchCoordinator : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_fixture;
    // State behind the service double's batch routes. Tests queue faults in it and read what the
    // service was told at registration and at the seal.
    std::shared_ptr<CloudBatchServiceState> m_batches;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Defaults> m_defaults;
    // Keeps the summaries offered and refreshed. The coordinator gets its address, so this object
    // has to outlive the coordinator.
    RecordingCloudBatchNotifier m_notifier;
    // The signed-in account, empty when signed out. The coordinator asks for it through a lambda,
    // so a test switches accounts by assigning here, even while a request is in flight.
    std::optional<QString> m_account;
    std::optional<QString> m_token;
    // Book ids whose result counts as present in the library. A ready member whose id is not in
    // here holds the summary back.
    QSet<QString> m_installed;
    // Book ids that count as removed. A member whose book is in here gets excluded from the batch.
    QSet<QString> m_gone;
    // Declared last so that it is destroyed first, ahead of the notifier and the defaults it
    // points to.
    std::unique_ptr<CloudBatchCoordinator> m_coordinator;

    // Builds a coordinator on the current state. m_defaults must already exist because its raw
    // pointer is taken here; the relaunch test calls this again after it has replaced the
    // defaults.
    std::unique_ptr<CloudBatchCoordinator> makeCoordinator()
    {
        CloudBatchCoordinator::Services services;
        services.transport = CloudBatchTransport(
            &m_fixture.transport(), [this] { return m_token; }, &m_fixture.root().analytics());
        services.defaults = m_defaults.get();
        services.clock = &m_fixture.clock();
        services.notifier = &m_notifier;
        // These lambdas read the test's fields when they are called, so a book inserted later is
        // seen at the next evaluation without a new coordinator.
        services.isDigestReady = [this](const QString &id) { return m_installed.contains(id); };
        services.isBookGone = [this](const QString &id) { return m_gone.contains(id); };
        services.currentAccountID = [this] { return m_account; };
        return std::make_unique<CloudBatchCoordinator>(std::move(services));
    }
    CloudBatchCoordinator &batches() { return *m_coordinator; }

    // Lets every request in flight be answered and every task resume.
    void settle()
    {
        // One answer can lead to another request, such as a seal after a registration, so a single
        // pass is not enough. The manual clock does not move here: a retry that waits for time
        // stays asleep.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(Drain::network(&m_fixture.root().network()));
            QVERIFY(Drain::events(QCoreApplication::instance(), 3));
        }
    }
    // Counts the requests that reached the service, including those answered by a queued fault:
    // three faults and then a success count as four.
    int requests(const QByteArray &method, const QString &pattern)
    {
        return m_fixture.service().requestCount(method, pattern);
    }
    int registers() { return requests("POST", QStringLiteral("/api/cloud/batches")); }
    int seals() { return requests("POST", QStringLiteral("/api/cloud/batches/{id}/seal")); }
    int deletes() { return requests("DELETE", QStringLiteral("/api/cloud/batches/{id}")); }
    CloudBatchRecord stored(const QString &id)
    {
        // Reads the ledger of the account signed in at this moment. An id it does not hold gives a
        // default-constructed record, so a test that indexes members has to be sure the batch
        // exists.
        const std::optional<CloudBatchRecord> found = batches().record(id);
        return found ? *found : CloudBatchRecord();
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions, since none of them can work without
    // the service.
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        m_fixture.reset();
        m_batches = CloudBatchRoutes::install(m_fixture.service());
        m_dir = std::make_unique<QTemporaryDir>();
        // The file lies inside the directory made just above, and the coordinator below takes a
        // pointer to this object, so the three have to be made in this order.
        m_defaults = std::make_unique<Defaults>(m_dir->filePath(QStringLiteral("defaults.json")));
        m_notifier = RecordingCloudBatchNotifier();
        m_account = QStringLiteral("user-a");
        m_token = QStringLiteral("token-a");
        m_installed.clear();
        m_gone.clear();
        m_coordinator = makeCoordinator();
    }
    void cleanup()
    {
        // The coordinator goes while the defaults it points to still exist. settle() then lets
        // leftover replies and tasks run out before the defaults and their directory are removed.
        m_coordinator.reset();
        settle();
        m_defaults.reset();
        m_dir.reset();
        m_fixture.end();
    }

    void createBatchTakesOneToFiftyFiles()
    {
        // Starts with 51 names, one over the limit; the last one is removed further down to test
        // exactly 50.
        QStringList fifty;
        for (int i = 0; i < 51; ++i)
            fifty.append(QStringLiteral("f%1.txt").arg(i));
        QVERIFY(!batches().createBatch(QStringLiteral("b-none"), {}));
        QVERIFY(!batches().createBatch(QStringLiteral("b-51"), entries(fifty)));
        // Ids that would steer a request path or a later file read make no batch.
        QVERIFY(!batches().createBatch(QStringLiteral("../b"), entries({ "a.epub" })));
        QVERIFY(
            !batches().createBatch(QStringLiteral("b-rel"),
                                   { { QStringLiteral("a.epub"), QStringLiteral("a.epub"), {} } }));
        settle();
        // A refused batch leaves no trace: no record in the ledger and no request, even after
        // everything has run.
        QVERIFY(batches().ledger().isEmpty());
        QCOMPARE(registers(), 0);

        fifty.removeLast();
        QVERIFY(batches().createBatch(QStringLiteral("b-50"), entries(fifty)));
        // Read before settle(), so the record is already written when createBatch() returns, ahead
        // of the service's answer.
        const CloudBatchRecord record = stored(QStringLiteral("b-50"));
        QCOMPARE(record.expectedCount, 50);
        QCOMPARE(record.accountID, QStringLiteral("user-a"));
        // The manual clock stands still unless a test advances it, so the times can be compared
        // exactly.
        QCOMPARE(record.createdAt, m_fixture.clock().now());
        QVERIFY(std::all_of(record.members.cbegin(), record.members.cend(),
                            [](const auto &m) { return m.state == State::pending && !m.jobId; }));
        settle();
        QVERIFY(stored(QStringLiteral("b-50")).registered);
        QCOMPARE(m_batches->batches.value(QStringLiteral("b-50")).expectedCount, 50);

        // Again with the same id: nothing written, no registration.
        QVERIFY(batches().createBatch(QStringLiteral("b-50"), entries({ "other.pdf" })));
        settle();
        // The second call returns true but keeps the first batch: still 50 members, not the single
        // other.pdf.
        QCOMPARE(registers(), 1);
        QCOMPARE(stored(QStringLiteral("b-50")).members.size(), 50);

        // A batch belongs to an account, so none can be made while nobody is signed in.
        m_account.reset();
        QVERIFY(!batches().createBatch(QStringLiteral("b-signed-out"), entries({ "a.epub" })));
    }

    void registrationRetries_data()
    {
        QTest::addColumn<QList<int>>("answers"); // statuses before the model answers
        QTest::addColumn<QByteArray>("body");
        // Waits between tries in milliseconds. A row has one entry fewer than its answers when the
        // last answer ends the registration, and as many when a success follows.
        QTest::addColumn<QList<qint64>>("waits");
        QTest::addColumn<QString>("outcome");
        // Expected texts come from the same toString() that describe() uses, so a change in
        // wording does not break the rows.
        const QString unavailable
            = CloudDigestFailure(CloudServiceUnavailableError { true }).toString();
        // The wait before the next try is 3 s times the tries made so far: 3, 6 and 9 s. The
        // fourth request finds no fault left and succeeds.
        QTest::newRow("three network failures, then success")
            << QList<int> { 502, 500, 429 } << QByteArray() << QList<qint64> { 3000, 6000, 9000 }
            << QStringLiteral("registered");
        // A 503 is tried again at first, but on the third try it ends the registration, so there
        // are two waits and no fourth request.
        QTest::newRow("503 three times") << QList<int> { 503, 503, 503 } << QByteArray()
                                         << QList<qint64> { 3000, 6000 } << unavailable;
        // The limit goes by the number of tries, not by the number of 503 answers: a single 503
        // ends the registration when it comes on the third try.
        QTest::newRow("two network failures, then 503")
            << QList<int> { 502, 504, 503 } << QByteArray() << QList<qint64> { 3000, 6000 }
            << unavailable;
        // The tenth wait is 10 times 3 s, which is 30 s. The eleventh would be 33 s and is held at
        // 30 s. Eleven failures also show that a 502 does not end the series at the third try.
        QTest::newRow("waits stop growing at 30 s")
            << QList<int>(11, 502) << QByteArray()
            << QList<qint64> { 3000,  6000,  9000,  12000, 15000, 18000,
                               21000, 24000, 27000, 30000, 30000 }
            << QStringLiteral("registered");
        // A refused sign-in ends the registration at once, without a wait.
        QTest::newRow("401") << QList<int> { 401 } << QByteArray() << QList<qint64> {}
                             << CloudDigestFailure(CloudDigestError::Case::notSignedIn).toString();
        // The code in the body becomes the failure's code; with a body that cannot be read, as in
        // the next row, a fixed code takes its place.
        QTest::newRow("409 with a code")
            << QList<int> { 409 } << QByteArray(R"({"code":"batch_exists"})") << QList<qint64> {}
            << CloudDigestFailure(CloudDigestError::processingFailed("batch_exists")).toString();
        QTest::newRow("409 with a body that is not JSON")
            << QList<int> { 409 } << QByteArray("Conflict") << QList<qint64> {}
            << CloudDigestFailure(CloudDigestError::processingFailed("batch_register_failed"))
                   .toString();
    }
    void registrationRetries()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QByteArray, body);
        QFETCH(QList<qint64>, waits);
        QFETCH(QString, outcome);
        // Faults are used up in the order they are added. Once they are gone the route model
        // answers, which is the success some rows expect.
        for (int status : answers)
            m_batches->addFault(QStringLiteral("register"), ServiceReply::raw(status, body));
        const QString id = QStringLiteral("b-1");
        QVERIFY(batches().createBatch(id, entries({ "a.epub", "b.pdf" })));
        // A second caller joins the registration under way: one series of requests.
        QList<qint64> waited;
        const std::optional<CloudStatus> status
            = ClockDriver::run(batches().ensureRegistered(id), &m_fixture.clock(), &waited);
        QCOMPARE(describe(status), outcome);
        QCOMPARE(waited, waits);
        // Each fault uses one request and a success one more, so 502, 500, 429 and a success make
        // 4, while three 503 make 3. A higher count would mean that the caller had started a
        // series of its own.
        const int sent = int(answers.size()) + (outcome == QStringLiteral("registered") ? 1 : 0);
        QCOMPARE(registers(), sent);
        QCOMPARE(stored(id).registered, outcome == QStringLiteral("registered"));
        // Once registered, a caller returns without a request.
        if (stored(id).registered) {
            QCOMPARE(describe(ClockDriver::run(batches().ensureRegistered(id))),
                     QStringLiteral("registered"));
            QCOMPARE(registers(), sent);
        }
    }

    void memberUpdatesTakeTheNewestPendingBatch()
    {
        // Both batches hold a.epub under the same key. The clock does not move between them, so
        // their creation times are equal and cannot decide which one is newer.
        QVERIFY(batches().createBatch(QStringLiteral("b-old"), entries({ "a.epub", "b.pdf" })));
        QVERIFY(batches().createBatch(QStringLiteral("b-new"), entries({ "a.epub", "c.txt" })));
        QCOMPARE(batches().recordForMember(keyOf("a.epub"))->batchId, QStringLiteral("b-new"));
        batches().updateMember(keyOf("a.epub"), State::failed,
                               QStringLiteral("user-000000000000000a"));
        QCOMPARE(stored(QStringLiteral("b-new")).members[0].state, State::failed);
        QCOMPARE(stored(QStringLiteral("b-old")).members[0].state, State::pending);
        // The older batch is next; a settled member is not changed again.
        batches().updateMember(keyOf("a.epub"), State::ready,
                               QStringLiteral("user-000000000000000a"));
        QCOMPARE(stored(QStringLiteral("b-old")).members[0].state, State::ready);
        QCOMPARE(stored(QStringLiteral("b-new")).members[0].state, State::failed);
        // No batch has this member pending any more, so the update finds nothing to change.
        batches().updateMember(keyOf("a.epub"), State::cancelled);
        QCOMPARE(stored(QStringLiteral("b-old")).members[0].state, State::ready);
        // A book id that is no id is not kept.
        batches().updateMember(keyOf("b.pdf"), State::failed, QStringLiteral("../x"));
        // The state change and the book id are handled apart: the call is made with a malformed
        // id, and the member ends up without one.
        QVERIFY(!stored(QStringLiteral("b-old")).members[1].bookId);

        // Excluding a book reaches both batches; once out, nothing is written.
        batches().excludeBook(QStringLiteral("user-000000000000000a"));
        QVERIFY(stored(QStringLiteral("b-old")).members[0].excluded);
        QVERIFY(stored(QStringLiteral("b-new")).members[0].excluded);
        // The generation shows whether the defaults were written to. Comparing it catches a
        // needless save that would leave the records looking the same.
        const quint64 generation = m_defaults->generation();
        batches().excludeBook(QStringLiteral("user-000000000000000a"));
        QCOMPARE(m_defaults->generation(), generation);
        settle();
    }

    // A file's run that is stopped stops waiting; the batch's registration
    // goes on for the others.
    void aWaiterCanStopWaiting()
    {
        const QString id = QStringLiteral("b-w");
        // Two failures, so the registration needs three requests, with waits of 3 s and 6 s
        // between them.
        m_batches->addFault(QStringLiteral("register"), ServiceReply::status(502), 2);
        QVERIFY(batches().createBatch(id, entries({ "a.epub" })));
        settle();
        QCOMPARE(m_fixture.clock().sleeperCount(), 1); // 3 s before the second try
        CancellationToken stop;
        std::optional<CloudStatus> waited;
        auto waiter = ClockDriver::storeInto(batches().ensureRegistered(id, stop), &waited);
        // The caller is still waiting, because the registration it joined sleeps until the clock
        // moves.
        QVERIFY(!waited);
        stop.cancel();
        // The end of the wait may need the event loop, which QTRY_VERIFY keeps running. The clock
        // has not moved, so the outcome can only come from the cancelled token.
        QTRY_VERIFY(waited.has_value());
        QVERIFY(waited->failure().isCancelled());
        m_fixture.clock().advance(3s);
        settle();
        m_fixture.clock().advance(6s);
        settle();
        // The token ended one caller's wait and nothing more: the retries after 3 s and 6 s still
        // ran and the third one succeeded.
        QVERIFY(stored(id).registered);
        QCOMPARE(registers(), 3);
    }

    // Three files, two processed and one that the service failed
    // ("drm_protected"): sealed once all have jobs, one summary once both
    // results are in the library.
    void threeFilesTwoReadyOneFailed()
    {
        const QString id = QStringLiteral("b-3");
        QVERIFY(batches().createBatch(id, entries({ "a.epub", "b.pdf", "c.docx" })));
        settle();
        QVERIFY(stored(id).registered);

        batches().recordJobCreated(keyOf("a.epub"), QStringLiteral("job-1"), id);
        // Without a batch id the batch is found by the member's key.
        batches().recordJobCreated(keyOf("b.pdf"), QStringLiteral("job-2"), std::nullopt);
        settle();
        QCOMPARE(seals(), 0); // c.docx is neither submitted nor closed
        QVERIFY(batches().belongsToBatch(keyOf("c.docx")));
        // The two files with a job have left this list, and only the one still without a job
        // remains.
        QCOMPARE(batches().pendingSubmissions().size(), 1);
        QCOMPARE(batches().pendingSubmissions().first().second.key, keyOf("c.docx"));
        batches().recordJobCreated(keyOf("c.docx"), QStringLiteral("job-3"), id);
        settle();
        QCOMPARE(seals(), 1);
        QVERIFY(stored(id).sealed);
        // Both counts cover members without a job. All three files have one, so the service is
        // told 0 and 0 and can expect three results.
        QCOMPARE(m_batches->batches.value(id).submissionFailedCount, 0);
        QCOMPARE(m_batches->batches.value(id).cancelledCount, 0);
        QVERIFY(batches().pendingSubmissions().isEmpty());

        m_installed.insert(QStringLiteral("user-000000000000000a"));
        batches().updateMember(keyOf("a.epub"), State::ready,
                               QStringLiteral("user-000000000000000a"));
        // A settled member no longer belongs to the batch, unlike the pending c.docx above.
        QVERIFY(!batches().belongsToBatch(keyOf("a.epub")));
        batches().updateMember(keyOf("c.docx"), State::failed,
                               QStringLiteral("user-000000000000000c"));
        // b's result is not installed yet when it is reported ready.
        batches().updateMember(keyOf("b.pdf"), State::ready,
                               QStringLiteral("user-000000000000000b"));
        QCOMPARE(statesOf(stored(id)),
                 (QList<State> { State::ready, State::ready, State::failed }));
        // All three members are settled, but b's book is not in m_installed. The summary waits,
        // and the batch stays unconsumed so that a later look can deliver it.
        QVERIFY(m_notifier.delivered.isEmpty());
        QVERIFY(!stored(id).consumedAt);

        m_installed.insert(QStringLiteral("user-000000000000000b"));
        m_fixture.clock().advance(3s); // the re-evaluation
        settle();
        // Two ready and one failed. The counts come from the member states, so c.docx counts as
        // failed although it had a job.
        const CloudBatchSummary summary { id, QStringLiteral("user-a"), 2, 1 };
        QCOMPARE(m_notifier.delivered, QList<CloudBatchSummary> { summary });
        CloudBatchRecord record = stored(id);
        // Consumed means that the summary was offered, delivered means that the notifier took it.
        // Here both happen in the same evaluation and carry the same time.
        QCOMPARE(record.consumedAt, m_fixture.clock().now());
        QCOMPARE(record.deliveredAt, m_fixture.clock().now());
        QCOMPARE(record.deliveredReady, 2);
        QCOMPARE(record.deliveredFailed, 1);

        // Offered once: later evaluations, a push and a relaunch deliver nothing.
        batches().evaluate(id);
        batches().resumeBatches();
        // Enough time for ten more looks 3 s apart, had any been planned.
        m_fixture.clock().advance(30s);
        settle();
        QCOMPARE(m_notifier.delivered.size(), 1);
        QVERIFY(m_notifier.refreshed.isEmpty());
        QCOMPARE(seals(), 1);

        // Opening a ready book takes it out: the notification is brought up to date.
        batches().excludeBook(QStringLiteral("user-000000000000000a"));
        // The ready count drops from 2 to 1 and the failed one stays. The refresh replaces what is
        // shown and does not count as a second delivery.
        QCOMPARE(m_notifier.refreshed,
                 (QList<CloudBatchSummary> { { id, QStringLiteral("user-a"), 1, 1 } }));
        // The stored count follows the refresh, so the second exclusion below finds no difference
        // to report.
        QCOMPARE(stored(id).deliveredReady, 1);
        batches().excludeBook(QStringLiteral("user-000000000000000a")); // already out: nothing
        QCOMPARE(m_notifier.refreshed.size(), 1);
        QCOMPARE(registers(), 1);
    }

    void declinedSummaryIsNeverOfferedAgain()
    {
        // The notifier still records what it is offered but refuses to take it.
        m_notifier.accepts = false;
        const QString id = QStringLiteral("b-d");
        QVERIFY(batches().createBatch(id, entries({ "a.epub" })));
        batches().updateMember(keyOf("a.epub"), State::failed);
        // Checked without settle(): updateMember() evaluates the batch itself, and the summary
        // does not wait for the registration's answer.
        QCOMPARE(m_notifier.delivered.size(), 1);
        // Consumed but not delivered. The first keeps the summary from being offered again, the
        // second shows that there is no notification to refresh.
        QVERIFY(stored(id).consumedAt);
        QVERIFY(!stored(id).deliveredAt);
        batches().excludeBook(QStringLiteral("user-000000000000000a"));
        batches().evaluate(id);
        QCOMPARE(m_notifier.delivered.size(), 1);
        QVERIFY(m_notifier.refreshed.isEmpty());
        settle();
    }

    void allMembersCancelledCancelsTheBatch()
    {
        const QString id = QStringLiteral("b-c");
        QVERIFY(batches().createBatch(id, entries({ "a.epub", "b.pdf" })));
        // One file has a job and the other has none, and both are cancelled before the
        // registration is answered. The job decides what may still change further down.
        batches().recordJobCreated(keyOf("a.epub"), QStringLiteral("job-1"), id);
        batches().updateMember(keyOf("a.epub"), State::cancelled);
        batches().updateMember(keyOf("b.pdf"), State::cancelled);
        settle();
        // Registered first (the request went out at creation), then withdrawn.
        const QList<ServiceRequest> log = m_fixture.service().requests();
        // Exactly two requests: a batch that is withdrawn needs no seal.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].method, QByteArray("POST"));
        QCOMPARE(log[1].method, QByteArray("DELETE"));
        QCOMPARE(log[1].path, QStringLiteral("/api/cloud/batches/b-c"));
        const CloudBatchRecord record = stored(id);
        QVERIFY(record.remoteCancelled);
        // Marked as sealed although no seal was sent, so later evaluations do not try to send one.
        QVERIFY(record.sealed);
        QVERIFY(record.consumedAt); // nothing to tell
        QVERIFY(m_notifier.delivered.isEmpty());
        QCOMPARE(seals(), 0);
        QVERIFY(m_batches->cancelled.contains(id));

        // A job that finished after its file was cancelled still counts.
        batches().updateMember(keyOf("a.epub"), State::ready,
                               QStringLiteral("user-000000000000000a"));
        // A member with a job may still go from cancelled to ready, because the service can finish
        // work that was already under way.
        QCOMPARE(stored(id).members[0].state, State::ready);
        batches().updateMember(keyOf("b.pdf"), State::ready); // no job: stays cancelled
        QCOMPARE(stored(id).members[1].state, State::cancelled);
        // No registration ever again for a batch cancelled at the service.
        batches().resumeBatches();
        settle();
        QCOMPARE(registers(), 1);
    }

    void failedSealIsSentAgainAtTheNextEvaluation()
    {
        // The first seal is refused with a body that cannot be read; later ones reach the route
        // model.
        m_batches->addFault(QStringLiteral("seal"), ServiceReply::raw(409, "not json"));
        const QString id = QStringLiteral("b-s");
        QVERIFY(batches().createBatch(id, entries({ "a.epub", "b.pdf" })));
        batches().recordJobCreated(keyOf("a.epub"), QStringLiteral("job-1"), id);
        // a.epub has a job and b.pdf failed without one, so no file is left to submit and the seal
        // is due, although a.epub's result is still open.
        batches().updateMember(keyOf("b.pdf"), State::failed);
        settle();
        QCOMPARE(seals(), 1);
        // A refused seal leaves the flag unset and is not repeated on a timer; the next evaluation
        // sends it.
        QVERIFY(!stored(id).sealed);
        batches().evaluate(id);
        batches().evaluate(id); // a second evaluation while the seal runs sends nothing more
        settle();
        QCOMPARE(seals(), 2);
        QVERIFY(stored(id).sealed);
        // b.pdf failed before it had a job, so the service has to be told not to expect a result
        // for it.
        QCOMPARE(m_batches->batches.value(id).submissionFailedCount, 1);
    }

    void overdueBatchGivesUpItsPendingMembers()
    {
        const QString id = QStringLiteral("b-o");
        QVERIFY(batches().createBatch(id, entries({ "a.epub", "b.pdf" })));
        m_installed.insert(QStringLiteral("user-000000000000000a"));
        batches().recordJobCreated(keyOf("a.epub"), QStringLiteral("job-1"), id);
        batches().updateMember(keyOf("a.epub"), State::ready,
                               QStringLiteral("user-000000000000000a"));
        settle();
        // 172,800 s are exactly 48 hours. The limit has to be passed, not just reached, so b.pdf
        // is still pending here and fails one second later at 172,801 s.
        m_fixture.clock().advance(172'800s);
        batches().evaluate(id);
        QCOMPARE(stored(id).members[1].state, State::pending);
        m_fixture.clock().advance(1s);
        batches().evaluate(id);
        QCOMPARE(statesOf(stored(id)), (QList<State> { State::ready, State::failed }));
        // Giving up b.pdf settles the batch, so the same evaluation delivers the summary with 1
        // ready and 1 failed.
        QCOMPARE(m_notifier.delivered,
                 (QList<CloudBatchSummary> { { id, QStringLiteral("user-a"), 1, 1 } }));
        settle();
        // b.pdf had no job when it was given up, so the seal that follows reports it as a failed
        // submission.
        QCOMPARE(m_batches->batches.value(id).submissionFailedCount, 1);
    }

    void goneBooksAreLeftOut()
    {
        const QString id = QStringLiteral("b-g");
        QVERIFY(batches().createBatch(id, entries({ "a.epub" })));
        // The book is gone and not installed either. Being gone excludes the member, so the batch
        // does not wait for an installation that cannot come.
        m_gone.insert(QStringLiteral("user-000000000000000a"));
        batches().updateMember(keyOf("a.epub"), State::ready,
                               QStringLiteral("user-000000000000000a"));
        QVERIFY(stored(id).members[0].excluded);
        QVERIFY(stored(id).consumedAt);
        QVERIFY(m_notifier.delivered.isEmpty()); // it was the only one to report
        settle();
    }

    // Results that never arrive: ten looks 3 s apart, then only an outside
    // trigger; a batch push is one.
    void reevaluationBudgetThenAPush()
    {
        PushRegistry registry;
        int resumed = 0;
        registry.addHandler(batchPushHandler(batches(), [&resumed] { ++resumed; }));
        const QString id = QStringLiteral("b-p");
        QVERIFY(batches().createBatch(id, entries({ "a.epub" })));
        // Ready but not installed, which is the state that starts the repeated looks.
        batches().updateMember(keyOf("a.epub"), State::ready,
                               QStringLiteral("user-000000000000000a"));
        settle();
        int looks = 0;
        // Each step wakes the one sleeping look, which goes to sleep again while it has looks
        // left. The bound of 20 ends the loop if the budget did not.
        while (m_fixture.clock().sleeperCount() > 0 && looks < 20) {
            m_fixture.clock().advance(3s);
            ++looks;
        }
        // Ten looks 3 s apart cover 30 s after the member was reported ready.
        QCOMPARE(looks, 10);
        m_installed.insert(QStringLiteral("user-000000000000000a"));
        // The book is there now, but no look is planned any more, so time alone does not deliver
        // the summary.
        m_fixture.clock().advance(60s);
        QVERIFY(m_notifier.delivered.isEmpty());

        // An unknown batch and a push of another type both leave the callback alone, even though
        // the second names a real batch.
        registry.receive({ { "type", "digest_batch_completed" }, { "batchId", "unknown" } });
        registry.receive({ { "type", "sync_changed" }, { "batchId", id } });
        QCOMPARE(resumed, 0);
        QVERIFY(m_notifier.delivered.isEmpty());
        // This type calls the callback without naming a batch. The batch push below does so as
        // well and also gets the summary delivered.
        registry.receive({ { "type", "digest_completed" } });
        QCOMPARE(resumed, 1);
        registry.receive({ { "type", "digest_batch_completed" }, { "batchId", id } });
        QCOMPARE(resumed, 2);
        QCOMPARE(m_notifier.delivered.size(), 1);
        settle();
    }

    void pushLookup_data()
    {
        QTest::addColumn<QVariantMap>("push");
        QTest::addColumn<bool>("found");
        QTest::newRow("batch push")
            << QVariantMap { { "type", "digest_batch_completed" }, { "batchId", "b-1" } } << true;
        QTest::newRow("digest_completed")
            << QVariantMap { { "type", "digest_completed" }, { "batchId", "b-1" } } << false;
        QTest::newRow("no batchId")
            << QVariantMap { { "type", "digest_batch_completed" } } << false;
        // A number is not turned into text, so it matches no batch.
        QTest::newRow("batchId a number")
            << QVariantMap { { "type", "digest_batch_completed" }, { "batchId", 1 } } << false;
        QTest::newRow("unknown batch")
            << QVariantMap { { "type", "digest_batch_completed" }, { "batchId", "b-2" } } << false;
    }
    void pushLookup()
    {
        QFETCH(QVariantMap, push);
        QFETCH(bool, found);
        QVERIFY(batches().createBatch(QStringLiteral("b-1"), entries({ "a.epub" })));
        QCOMPARE(batches().batchIdForPush(push).has_value(), found);
        // The lookup goes through the ledger of the current account, so the same push finds
        // nothing after the switch.
        m_account = QStringLiteral("user-b"); // another account's ledger knows no batch
        QVERIFY(!batches().batchIdForPush(push));
        // Switched back before settle(), so that the registration's answer meets the account that
        // made the batch.
        m_account = QStringLiteral("user-a");
        settle();
    }

    // The registration's answer comes after another account signed in, whose
    // ledger holds a batch of the same id: nothing is recorded there.
    void replyAfterAnAccountSwitch()
    {
        const QString id = QStringLiteral("b-x");
        m_account = QStringLiteral("user-b");
        QVERIFY(batches().createBatch(id, entries({ "b.pdf" })));
        // Queued after createBatch() but still in time, because the request is answered only once
        // settle() runs the event loop.
        m_batches->addFault(QStringLiteral("register"), ServiceReply::status(500));
        settle(); // user-b's batch waits 3 s before its next try
        QCOMPARE(m_fixture.clock().sleeperCount(), 1);
        m_account = QStringLiteral("user-a");

        bool switched = false;
        // Ties the connection to this scope. It is declared after the flag the lambda uses, so it
        // is destroyed first and the lambda cannot run on a dead variable.
        QObject guard;
        connect(&m_fixture.service(), &ServiceDouble::requestReceived, &guard, [&] {
            if (!switched) {
                switched = true;
                // The switch happens when the request reaches the service, which is after it was
                // sent for user-a and before the coordinator handles the answer.
                m_account = QStringLiteral("user-b");
            }
        });
        // user-a's batch shares its id by chance.
        m_fixture.service().clearRequests();
        QVERIFY(batches().createBatch(id, entries({ "a.epub" })));
        settle();
        QVERIFY(switched);
        // This is user-a's request. user-b's retry sends none, as the clock has not moved.
        QCOMPARE(registers(), 1);
        // The service accepted user-a's batch, but the answer arrived while
        // user-b was signed in: user-b's batch of that id stays unregistered.
        const CloudBatchRecord b = stored(id);
        QCOMPARE(b.accountID, QStringLiteral("user-b"));
        QVERIFY(!b.registered);
        QCOMPARE(b.members.size(), 1);
        QCOMPARE(b.members[0].filename, QStringLiteral("b.pdf"));
        m_account = QStringLiteral("user-a");
        // The answer is dropped for both accounts: user-a's own batch stays unregistered too.
        QVERIFY(!stored(id).registered);
        QCOMPARE(m_fixture.clock().sleeperCount(), 1); // only user-b's own retry waits
    }

    // A new coordinator on the same defaults (a relaunch) finds the batches
    // and resumes what is open.
    void ledgerSurvivesARelaunch()
    {
        QVERIFY(batches().createBatch(QStringLiteral("b-done"), entries({ "c.txt" })));
        batches().updateMember(keyOf("c.txt"), State::failed);
        settle();
        // A 401 ends the registration without a planned retry, so b-open stays unregistered until
        // something resumes it.
        m_batches->addFault(QStringLiteral("register"), ServiceReply::status(401));
        QVERIFY(batches().createBatch(QStringLiteral("b-open"), entries({ "a.epub", "b.pdf" })));
        batches().recordJobCreated(keyOf("a.epub"), QStringLiteral("job-1"), std::nullopt);
        // The book id is kept while the member is still pending, so a submission after the
        // relaunch can use the same id.
        batches().setMemberBookId(QStringLiteral("b-open"), keyOf("b.pdf"),
                                  QStringLiteral("user-000000000000000b"));
        settle();
        QVERIFY(!stored(QStringLiteral("b-open")).registered);
        QVERIFY(stored(QStringLiteral("b-done")).sealed);
        const QList<CloudBatchRecord> before = batches().ledger();
        const int registersBefore = registers();
        const int sealsBefore = seals();
        // Writes the ledger to the file. The new Defaults below is built before the old one is
        // destroyed, so it cannot rely on anything written at destruction.
        QVERIFY(m_defaults->synchronize());

        // The coordinator points to the old defaults and has to go before they are replaced.
        m_coordinator.reset();
        m_defaults = std::make_unique<Defaults>(m_dir->filePath(QStringLiteral("defaults.json")));
        m_coordinator = makeCoordinator();
        QCOMPARE(batches().ledger(), before);
        // Each entry pairs a batch id with a member. a.epub has a job and b-done is settled, so
        // b.pdf is the only one left to submit.
        const auto pending = batches().pendingSubmissions();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().first, QStringLiteral("b-open"));
        QCOMPARE(pending.first().second.bookId, QStringLiteral("user-000000000000000b"));

        batches().resumeBatches();
        settle();
        QVERIFY(stored(QStringLiteral("b-open")).registered);
        QCOMPARE(registers(), registersBefore + 1); // the consumed, sealed batch is left alone
        // b.pdf has no job and is not closed, so b-open cannot be sealed yet.
        QCOMPARE(seals(), sealsBefore);
        QCOMPARE(m_notifier.delivered.size(), 1); // b-done's, before the relaunch
    }
};

// Runs with a QCoreApplication and no window system; settle() needs that instance to drain its
// events. The moc file is included because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestCloudBatchCoordinator)
#include "tst_CloudBatchCoordinator.moc"
