/*
 * Drives the batch transport's register, seal and cancel calls against a service double and checks
 * which outcome each answer turns into. A test scripts a reply or installs the batch routes,
 * builds a transport that reads its token through a callback, and runs the returned task to its
 * end with the fixture's clock. What was really sent is then read back from the double's recorded
 * requests. The fixture and the token are shared by the whole class, so both are reset before each
 * test.
 */
#include "ClockDriver.h"
#include "CloudBatchRoutes.h"
#include "ServiceFixture.h"
#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "cloud/batch/CloudBatchTransport.h"
#include "platform/CancellationToken.h"
#include "platform/ManualClock.h"
#include "service/ServiceTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace folivo;

namespace {

using Case = CloudBatchTransportError::Case;
using Outcome = CloudBatchTransport::Outcome;

// Turns an outcome into one string, so that a failing QCOMPARE prints the error's text instead of
// a bare false. Cancellation is looked at before the error, because a cancelled outcome without an
// error would otherwise read as "success".
QString describe(const std::optional<Outcome> &outcome)
{
    if (!outcome)
        return QStringLiteral("no outcome");
    if (outcome->cancelled)
        return QStringLiteral("cancelled");
    return outcome->error ? outcome->error->toString() : QStringLiteral("success");
}

} // namespace

// Registers the type with Qt's meta-type system, which stores the "expected" column of
// statusTable_data(). The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<CloudBatchTransportError>)

class TestCloudBatchTransport : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_fixture;
    // Optional, so that a test can tell an absent token from an empty one.
    std::optional<QString> m_token = QStringLiteral("batch-token");

    // The transport gets a lambda over this object, not a copy of the token, so it sees whatever
    // m_token holds when it asks. A transport passed as through is only borrowed: the caller keeps
    // it alive until the run has ended.
    CloudBatchTransport transport(ServiceTransport *through = nullptr)
    {
        return CloudBatchTransport(
            through ? through : &m_fixture.transport(), [this] { return m_token; },
            &m_fixture.root().analytics());
    }
    // The result is empty if the driver comes back without an outcome, which is a different thing
    // from an outcome that carries an error.
    std::optional<Outcome> run(QCoro::Task<Outcome> task)
    {
        return ClockDriver::run(std::move(task), &m_fixture.clock());
    }

private Q_SLOTS:
    // Started once for the whole class. When this check fails, QtTest skips the test functions.
    void initTestCase() { QVERIFY(m_fixture.start()); }
    // Runs before each data row too, so a reply or a recorded request of one row does not reach
    // the next. The token is put back because withoutATokenNothingIsSent() replaces it.
    void init()
    {
        m_fixture.reset();
        m_token = QStringLiteral("batch-token");
    }
    void cleanup() { m_fixture.end(); }

    // Every answer the service can give, over real HTTP.
    void statusTable_data()
    {
        // An empty "expected" means the call succeeds.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<CloudBatchTransportError>>("expected");
        const auto none = std::optional<CloudBatchTransportError>();
        const auto of = [](Case c) { return std::optional(CloudBatchTransportError::of(c)); };
        const auto rejected = [](int status, std::optional<QString> code) {
            return std::optional(CloudBatchTransportError::rejected(status, std::move(code)));
        };
        // Both ends of the 2xx range, 200 and 299, are success whatever the body: "not json" under
        // a 201 is no error.
        QTest::newRow("200") << 200 << QByteArray("{}") << none;
        QTest::newRow("201 with an odd body") << 201 << QByteArray("not json") << none;
        QTest::newRow("204") << 204 << QByteArray() << none;
        QTest::newRow("299") << 299 << QByteArray() << none;
        QTest::newRow("401") << 401 << QByteArray(R"({"code":"unauthorized"})")
                             << of(Case::unauthorized);
        // 408, 425 and 429 are 4xx answers that count as network trouble rather than as a
        // rejection. The code in the body of the 429 is dropped.
        QTest::newRow("408") << 408 << QByteArray() << of(Case::network);
        QTest::newRow("425") << 425 << QByteArray() << of(Case::network);
        QTest::newRow("429") << 429 << QByteArray(R"({"code":"rate_limited"})")
                             << of(Case::network);
        QTest::newRow("500") << 500 << QByteArray() << of(Case::network);
        QTest::newRow("502") << 502 << QByteArray() << of(Case::network);
        // The one 5xx row with a case of its own; its neighbours 502 and 504 are network errors.
        QTest::newRow("503") << 503 << QByteArray(R"({"code":"down"})")
                             << of(Case::serviceUnavailable);
        QTest::newRow("504") << 504 << QByteArray() << of(Case::network);
        QTest::newRow("599") << 599 << QByteArray() << of(Case::network);
        // A rejection keeps the status and, where the body has one, the service's code.
        QTest::newRow("400 with a code") << 400 << QByteArray(R"({"code":"invalid_batch"})")
                                         << rejected(400, QStringLiteral("invalid_batch"));
        QTest::newRow("402") << 402 << QByteArray() << rejected(402, std::nullopt);
        // Named for the call, since a 404 is a rejection here but success for a cancel.
        QTest::newRow("404 registering") << 404 << QByteArray() << rejected(404, std::nullopt);
        QTest::newRow("409 with a code") << 409 << QByteArray(R"({"code":"batch_exists"})")
                                         << rejected(409, QStringLiteral("batch_exists"));
        QTest::newRow("409 empty") << 409 << QByteArray() << rejected(409, std::nullopt);
        // A code that cannot be read never hides the rejection: for HTML, for a number and for an
        // array the 409 stays and the code is nullopt.
        QTest::newRow("409 not JSON")
            << 409 << QByteArray("<html>conflict</html>") << rejected(409, std::nullopt);
        QTest::newRow("409 code not a string")
            << 409 << QByteArray(R"({"code":7})") << rejected(409, std::nullopt);
        QTest::newRow("409 a JSON array")
            << 409 << QByteArray(R"(["batch_exists"])") << rejected(409, std::nullopt);
        // 426 and 430 sit one above 425 and 429, so a mapping that took a range instead of the
        // single statuses would fail here.
        QTest::newRow("426") << 426 << QByteArray() << rejected(426, std::nullopt);
        QTest::newRow("430") << 430 << QByteArray() << rejected(430, std::nullopt);
    }
    void statusTable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<CloudBatchTransportError>, expected);
        // A raw reply, because several of the bodies are not JSON objects.
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/batches"),
                                  ServiceReply::raw(status, body));
        const std::optional<Outcome> outcome
            = run(transport().registerBatch(QStringLiteral("b-1"), 3));
        // Checked first, since the lines below dereference the outcome; QVERIFY2 leaves the
        // function when it fails.
        QVERIFY2(outcome, "no outcome");
        QVERIFY(!outcome->cancelled);
        QCOMPARE(outcome->error, expected);
        if (expected && expected->kind == Case::rejected)
            QCOMPARE(outcome->error->code, expected->code); // == ignores nothing, but say it
        // Mapped alike without the network.
        QCOMPARE(CloudBatchTransport::judge(status, body), expected);
        // One past the 5xx range: 599 is a network error, 600 a rejection that keeps its status.
        QCOMPARE(CloudBatchTransport::judge(600, QByteArray()),
                 std::optional(CloudBatchTransportError::rejected(600, std::nullopt)));
    }

    // The other tests compare errors with QCOMPARE and lean on this equality. If it left out the
    // code, a 409 with "batch_exists" and a 409 with an empty body would pass for each other.
    void errorsCompareByCaseStatusAndCode()
    {
        QCOMPARE(CloudBatchTransportError::rejected(409, QStringLiteral("x")),
                 CloudBatchTransportError::rejected(409, QStringLiteral("x")));
        QVERIFY(!(CloudBatchTransportError::rejected(409, QStringLiteral("x"))
                  == CloudBatchTransportError::rejected(409, std::nullopt)));
        QVERIFY(!(CloudBatchTransportError::rejected(409, std::nullopt)
                  == CloudBatchTransportError::rejected(400, std::nullopt)));
        QVERIFY(!(CloudBatchTransportError::of(Case::network)
                  == CloudBatchTransportError::of(Case::serviceUnavailable)));
    }

    void withoutATokenNothingIsSent_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("absent") << std::optional<QString>();
        // The outer optional has a value here, and that value is an empty string.
        QTest::newRow("empty") << std::optional<QString>(QString());
    }
    void withoutATokenNothingIsSent()
    {
        QFETCH(std::optional<QString>, token);
        // The routes are in place so that a request let through would be answered and recorded;
        // the count of 0 at the end is what shows that nothing left.
        CloudBatchRoutes::install(m_fixture.service());
        m_token = token;
        const auto unauthorized = CloudBatchTransportError::of(Case::unauthorized);
        QCOMPARE(run(transport().registerBatch(QStringLiteral("b-1"), 2))->error, unauthorized);
        QCOMPARE(run(transport().seal(QStringLiteral("b-1"), 0, 0))->error, unauthorized);
        QCOMPARE(run(transport().cancel(QStringLiteral("b-1")))->error, unauthorized);
        QCOMPARE(m_fixture.service().requests().size(), 0);
    }

    void requestsHaveTheirShape()
    {
        const auto state = CloudBatchRoutes::install(m_fixture.service());
        // One transport makes the three calls in this order, because the double's model needs the
        // batch registered before it can be sealed. The indexes into the request list below follow
        // the same order.
        const CloudBatchTransport t = transport();
        QCOMPARE(describe(run(t.registerBatch(QStringLiteral("b-1"), 3))),
                 QStringLiteral("success"));
        QCOMPARE(describe(run(t.seal(QStringLiteral("b-1"), 1, 0))), QStringLiteral("success"));
        QCOMPARE(describe(run(t.cancel(QStringLiteral("b-1")))), QStringLiteral("success"));

        const QList<ServiceRequest> requests = m_fixture.service().requests();
        // A wrong count ends the test here, before the list is indexed.
        QCOMPARE(requests.size(), 3);
        const ServiceRequest &reg = requests[0];
        QCOMPARE(reg.method, QByteArray("POST"));
        QCOMPARE(reg.path, QStringLiteral("/api/cloud/batches"));
        QCOMPARE(reg.header("Authorization"), QByteArray("Bearer batch-token"));
        QCOMPARE(reg.header("Accept"), QByteArray("application/json"));
        QCOMPARE(reg.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(reg.hasHeader("X-Device-Id"));
        const QJsonObject body = reg.json().object();
        // keys() comes back sorted, so the expected names are in alphabetical order. Comparing the
        // whole list also catches an extra key.
        QCOMPARE(body.keys(), (QStringList { "batchId", "expectedCount" }));
        QCOMPARE(body.value("batchId").toString(), QStringLiteral("b-1"));
        QCOMPARE(body.value("expectedCount").toInt(), 3);

        const ServiceRequest &seal = requests[1];
        QCOMPARE(seal.path, QStringLiteral("/api/cloud/batches/b-1/seal"));
        QCOMPARE(seal.json().object(),
                 (QJsonObject { { "submissionFailedCount", 1 }, { "cancelledCount", 0 } }));

        const ServiceRequest &cancel = requests[2];
        QCOMPARE(cancel.method, QByteArray("DELETE"));
        QCOMPARE(cancel.path, QStringLiteral("/api/cloud/batches/b-1"));
        // A cancel says everything in its path, so it has neither a body nor a content type.
        QVERIFY(cancel.body.isEmpty());
        QVERIFY(!cancel.hasHeader("Content-Type"));
        // The state returned by install() is the double's own, so this shows that the DELETE
        // reached the model under the right id.
        QVERIFY(state->cancelled.contains(QStringLiteral("b-1")));
    }

    // The id stays one path segment whatever it holds.
    void batchIdIsOneSegment()
    {
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/batches/{id}/seal"),
                                  ServiceReply::json(QJsonObject {}));
        // Sent bare, the slashes would add segments, the ".." could climb out of the batch's path
        // and the "?" would start a query.
        QVERIFY(run(transport().seal(QStringLiteral("a/../b?x"), 0, 0))->ok());
        QCOMPARE(m_fixture.service().lastRequest().path,
                 QStringLiteral("/api/cloud/batches/a/../b?x/seal"));
        // path is the decoded form and cannot tell an escaped slash from a real one, so the raw
        // path is compared as well: "/" must be %2F and "?" must be %3F, while the dots stay.
        QCOMPARE(m_fixture.service().lastRequest().rawPath(),
                 QByteArray("/api/cloud/batches/a%2F..%2Fb%3Fx/seal"));
    }

    // The double's model: ids are never reused, a batch gone is 404, which a
    // cancel takes for success.
    void doubleModelsBatches()
    {
        // One batch is followed through its life, so each step depends on the ones before it.
        const auto state = CloudBatchRoutes::install(m_fixture.service());
        const CloudBatchTransport t = transport();
        QVERIFY(run(t.registerBatch(QStringLiteral("b-1"), 2))->ok());
        QCOMPARE(run(t.registerBatch(QStringLiteral("b-1"), 2))->error,
                 CloudBatchTransportError::rejected(409, QStringLiteral("batch_exists")));
        QCOMPARE(run(t.registerBatch(QStringLiteral("b-2"), 51))->error,
                 CloudBatchTransportError::rejected(400, QStringLiteral("invalid_batch")));
        // 2 failed and 1 cancelled make 3, more than the 2 registered. The refusal leaves the
        // batch open, as the next seal shows.
        QCOMPARE(run(t.seal(QStringLiteral("b-1"), 2, 1))->error,
                 CloudBatchTransportError::rejected(400, QStringLiteral("invalid_counts")));
        QVERIFY(run(t.seal(QStringLiteral("b-1"), 1, 0))->ok());
        QVERIFY(run(t.seal(QStringLiteral("b-1"), 1, 0))->ok()); // a retry after a lost reply
        // The total is 1 as before but split the other way, so this is no retry: a sealed batch
        // accepts only the counts it was sealed with.
        QCOMPARE(run(t.seal(QStringLiteral("b-1"), 0, 1))->error,
                 CloudBatchTransportError::rejected(409, QStringLiteral("batch_sealed")));
        QVERIFY(state->batches.value(QStringLiteral("b-1")).sealed);
        QVERIFY(run(t.cancel(QStringLiteral("b-1")))->ok());
        QVERIFY(run(t.cancel(QStringLiteral("b-1")))->ok()); // 404: gone already
        // Both cancels went out, so the second success comes from the 404 answer and not from
        // something remembered on the client.
        QCOMPARE(m_fixture.service()
                     .requests("DELETE", QStringLiteral("/api/cloud/batches/{id}"))
                     .size(),
                 2);
        // Only a cancel takes the 404 for success; a seal reports it.
        QCOMPARE(run(t.seal(QStringLiteral("b-1"), 0, 0))->error,
                 CloudBatchTransportError::rejected(404, QStringLiteral("batch_not_found")));
        QCOMPARE(run(t.registerBatch(QStringLiteral("b-1"), 2))->error,
                 CloudBatchTransportError::rejected(409, QStringLiteral("batch_exists")));

        // "b-3" was never registered, so without the fault its cancel would meet a 404 and
        // succeed. The 502 must still come out as an error.
        state->addFault(QStringLiteral("cancel"), ServiceReply::status(502));
        QCOMPARE(run(t.cancel(QStringLiteral("b-3")))->error,
                 CloudBatchTransportError::of(Case::network));
    }

    void unauthorizedIsReported()
    {
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/batches"),
                                  ServiceReply::raw(401, "{}"));
        QCOMPARE(run(transport().registerBatch(QStringLiteral("b-1"), 1))->error,
                 CloudBatchTransportError::of(Case::unauthorized));
        // Besides returning the error, a 401 posts a notification.
        QVERIFY(m_fixture.postedNames().contains(AuthTokenStore::unauthorizedNotification));
    }

    void unreachableServiceIsNetwork()
    {
        // Port 1 on the local machine is expected to have no listener, so the connection fails and
        // there is no HTTP status to map. The pointer must outlive the run, as the batch transport
        // only borrows it.
        const std::unique_ptr<ServiceTransport> nowhere
            = m_fixture.transportTo(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        QCOMPARE(run(transport(nowhere.get()).registerBatch(QStringLiteral("b-1"), 1))->error,
                 CloudBatchTransportError::of(Case::network));
    }

    void cancellingTheCallerIsNotANetworkFailure()
    {
        // The reply is held back, so that only the cancellation can end the call.
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/batches"),
                                  ServiceReply::stall());
        CancellationToken cancel;
        // Cancelling waits until the double has the request. The queued connection puts it off
        // until the signal's emission is over, and the lambda's copy of the token acts on the same
        // cancellation as the one passed to registerBatch().
        QObject::connect(
            &m_fixture.service(), &ServiceDouble::requestReceived, &m_fixture.service(),
            [cancel] { cancel.cancel(); }, Qt::QueuedConnection);
        const std::optional<Outcome> outcome
            = run(transport().registerBatch(QStringLiteral("b-1"), 1, cancel));
        QCOMPARE(describe(outcome), QStringLiteral("cancelled"));
        // The request was sent once and not tried again after the cancel.
        QCOMPARE(m_fixture.service().requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCloudBatchTransport)
#include "tst_CloudBatchTransport.moc"
