/*
 * Drives the query embedding client against a loopback service double and checks which replies
 * become a vector, what goes over the wire, and when the client gives up. A test first registers a
 * reply for the route, then takes the client from the fixture's root and awaits it through
 * embed(), or through ClockDriver::storeInto() where the test must move the clock itself. The
 * fixture is shared by the whole class, so init() resets it before each test and each data row;
 * request counts start from zero because of that. Refusals of every kind show up the same way, as
 * an empty optional.
 */
#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "retrieval/CloudEmbedQueryClient.h"

#include "ClockDriver.h"
#include "ServiceFixture.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

const QString route = QStringLiteral("/api/cloud/embed-query");
const QString gemini = QStringLiteral("gemini:gemini-embedding-001:768");
const QString e5 = QStringLiteral("local:cloud-multilingual-e5-small:384");

// The claimed dimension and the number of values are separate arguments so that a reply can
// contradict itself, as with dim 768 and 767 values. Element i is i / 1000, which makes positions
// recognisable: element 5 is 0.005.
QJsonObject vectorReply(const QString &profile, int dim, int values)
{
    QJsonArray vector;
    for (int i = 0; i < values; ++i)
        vector.append(double(i) / 1000.0);
    return QJsonObject { { "vector", vector }, { "profile", profile }, { "dim", dim } };
}

} // namespace

// The query embedding against the service double over loopback HTTP.
class TestCloudEmbedQueryClient : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    ServiceDouble &m_service = m_fixture.service();

    // Flattens two layers: the outer optional is empty when the run delivers no result, the inner
    // one when the client finished without a vector. Both come back as nullopt.
    std::optional<std::vector<float>> embed(CloudEmbedQueryClient &client, const QString &query,
                                            int expectedDim, const QString &modelId)
    {
        std::optional<std::optional<std::vector<float>>> out
            = ClockDriver::run(client.embedQuery(query, expectedDim, modelId), nullptr);
        return out ? *out : std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init() { m_fixture.reset(); }
    void cleanup() { m_fixture.end(); }

    void acceptance_data()
    {
        QTest::addColumn<QString>("modelId");
        QTest::addColumn<int>("expectedDim");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("vectorLength"); // -1: no vector
        auto json = [](const QJsonObject &o) { return QJsonDocument(o).toJson(); };
        const QString g = CloudEmbedQueryClient::cloudModelId;
        const QString e = CloudEmbedQueryClient::e5CloudModelId;
        QTest::newRow("gemini vector of its length")
            << g << 768 << 200 << json(vectorReply(gemini, 768, 768)) << 768;
        QTest::newRow("e5 vector of its length")
            << e << 384 << 200 << json(vectorReply(e5, 384, 384)) << 384;
        QTest::newRow("one value short")
            << g << 768 << 200 << json(vectorReply(gemini, 768, 767)) << -1;
        // This reply is consistent in itself; it is refused only because the caller's index has
        // 384 dimensions.
        QTest::newRow("index of another dimension")
            << g << 384 << 200 << json(vectorReply(gemini, 768, 768)) << -1;
        // The length fits the 384 the caller expects, so the profile alone has to give the
        // mismatch away.
        QTest::newRow("reply for the other profile")
            << g << 384 << 200 << json(vectorReply(e5, 384, 384)) << -1;
        // Truncated to an integer, 768.5 would become 768 and match, so the value has to be
        // checked before it is converted.
        QJsonObject fractional = vectorReply(gemini, 768, 768);
        fractional["dim"] = 768.5;
        QTest::newRow("dim not an integer") << g << 768 << 200 << json(fractional) << -1;
        QJsonObject missing = vectorReply(gemini, 768, 768);
        missing.remove("profile");
        QTest::newRow("profile missing") << g << 768 << 200 << json(missing) << -1;
        // The one generated value is replaced by two elements, so the length agrees with dim 2 and
        // the expected 2. Only the string element is left as a reason to refuse.
        QJsonObject textValue = vectorReply(gemini, 2, 1);
        textValue["vector"] = QJsonArray { 1.0, "2" };
        QTest::newRow("a value that is no number") << g << 2 << 200 << json(textValue) << -1;
        // The body would be accepted with status 200, which pins the refusal on the status.
        QTest::newRow("server error")
            << g << 768 << 500 << json(vectorReply(gemini, 768, 768)) << -1;
        QTest::newRow("not JSON") << g << 768 << 200 << QByteArray("vector please") << -1;
    }
    void acceptance()
    {
        QFETCH(QString, modelId);
        QFETCH(int, expectedDim);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, vectorLength);
        m_service.reply("POST", route, ServiceReply::raw(status, body, "application/json"));
        CloudEmbedQueryClient &client = m_fixture.root().embedQueryClient();
        const std::optional<std::vector<float>> v
            = embed(client, "What is X?", expectedDim, modelId);
        // One request for every row, the refused ones included: neither a bad body nor a 500 leads
        // to a second attempt.
        QCOMPARE(m_service.requestCount("POST", route), 1);
        if (vectorLength < 0) {
            QVERIFY(!v);
        } else {
            QVERIFY(v);
            QCOMPARE(int(v->size()), vectorLength);
            QCOMPARE((*v)[5], 0.005f);
        }
    }

    void anUnfinishedReplyGivesNothing_data()
    {
        QTest::addColumn<int>("cutAfter");
        // The cut is counted in body bytes: 0 leaves no body at all, while 1000 ends inside the
        // array of 768 values.
        QTest::newRow("status line and headers only") << 0;
        QTest::newRow("vector cut short") << 1000;
    }
    void anUnfinishedReplyGivesNothing()
    {
        QFETCH(int, cutAfter);
        // The JSON prefix of a cut body can be a shorter document that parses; only a body
        // that arrived whole counts.
        const ServiceReply whole = ServiceReply::json(vectorReply(gemini, 768, 768));
        m_service.reply("POST", route, whole.cutAfter(cutAfter));
        CloudEmbedQueryClient &client = m_fixture.root().embedQueryClient();
        QVERIFY(!embed(client, "What is X?", 768, CloudEmbedQueryClient::cloudModelId));
        // Unlike acceptance(), this leaves open whether a broken reply is asked for again.
        QVERIFY(m_service.requestCount("POST", route) >= 1);
    }

    void buildsTheRequest()
    {
        m_service.reply("POST", route, ServiceReply::json(vectorReply(gemini, 768, 768)));
        CloudEmbedQueryClient &client = m_fixture.root().embedQueryClient();
        // The blanks and the newline around the question must be gone from the body compared
        // below.
        QVERIFY(embed(client, " What is X?\n", 768, CloudEmbedQueryClient::cloudModelId));
        const ServiceRequest r = m_service.lastRequest();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.json().object(),
                 (QJsonObject { { "query", "What is X?" }, { "profile", gemini } }));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        QVERIFY(!r.header("X-Device-Id").isEmpty());
        QCOMPARE(r.header("X-Device-Platform"), QByteArray("linux"));
        QVERIFY(!r.hasHeader("Authorization")); // signed out, still sent

        // The client already exists when the token is set, so the header has to be worked out per
        // request and not at construction.
        m_fixture.root().sessionToken().setToken(QStringLiteral("tok-1"));
        QVERIFY(embed(client, "again", 768, CloudEmbedQueryClient::cloudModelId));
        QCOMPARE(m_service.lastRequest().header("Authorization"), QByteArray("Bearer tok-1"));
    }

    void sendsNothingForBlankQuestionsOrLocalModels()
    {
        m_service.reply("POST", route, ServiceReply::json(vectorReply(gemini, 768, 768)));
        CloudEmbedQueryClient &client = m_fixture.root().embedQueryClient();
        QVERIFY(!embed(client, " \n\t ", 768, CloudEmbedQueryClient::cloudModelId));
        QVERIFY(!embed(client, "What is X?", 768, "nl-embedding"));
        // Model ids match by exact case; this spelling counts as a local model and sends nothing.
        QVERIFY(!embed(client, "What is X?", 768, "Gemini-Embedding-001"));
        QCOMPARE(m_service.requestCount("*", route), 0);
        QVERIFY(CloudEmbedQueryClient::isCloudProfile("cloud-multilingual-e5-small"));
        QVERIFY(!CloudEmbedQueryClient::isCloudProfile("bge-en"));
    }

    // A 401 gives no vector in either case, but it is announced only if the request carried a
    // token. The notification's object is that token, so a receiver can tell which one was
    // refused.
    void unauthorizedIsReportedAndGivesNothing()
    {
        m_service.reply("POST", route, ServiceReply::error(401, "unauthorized"));
        CloudEmbedQueryClient &client = m_fixture.root().embedQueryClient();
        QVERIFY(!embed(client, "q", 768, CloudEmbedQueryClient::cloudModelId));
        QVERIFY(m_fixture.posted().isEmpty()); // no token, nothing to expire
        m_fixture.root().sessionToken().setToken(QStringLiteral("tok-2"));
        QVERIFY(!embed(client, "q", 768, CloudEmbedQueryClient::cloudModelId));
        QCOMPARE(m_fixture.posted().size(), 1);
        QCOMPARE(m_fixture.posted().first().name, AuthTokenStore::unauthorizedNotification);
        QCOMPARE(m_fixture.posted().first().object.toString(), QStringLiteral("tok-2"));
    }

    // The whole exchange gets 3 seconds on the transport's clock, whether the
    // service is silent or stops halfway through the body.
    void abandonedAfterThreeSeconds_data()
    {
        QTest::addColumn<bool>("headersSent");
        QTest::newRow("silent service") << false;
        QTest::newRow("stalls after the headers") << true;
    }
    void abandonedAfterThreeSeconds()
    {
        QFETCH(bool, headersSent);
        const ServiceReply answer = ServiceReply::json(vectorReply(gemini, 768, 768));
        m_service.reply("POST", route,
                        headersSent ? answer.stallAfter(100) : ServiceReply::stall());
        CloudEmbedQueryClient &client = m_fixture.root().embedQueryClient();
        QSignalSpy started(&m_service, &ServiceDouble::responseStarted);
        std::optional<std::optional<std::vector<float>>> result;
        // storeInto() starts the call without moving the clock, leaving the time steps to the
        // test. The result stays unset while the call is running.
        auto runner = ClockDriver::storeInto(
            client.embedQuery("slow", 768, CloudEmbedQueryClient::cloudModelId), &result);
        // The clock may move only after the request has arrived; advancing earlier could use up
        // time before the exchange is under way.
        QTRY_COMPARE(m_service.requestCount("POST", route), 1);
        // In the second row the reply must have begun, so that the limit strikes during the body.
        if (headersSent)
            QTRY_COMPARE(started.size(), 1);
        // 2999 ms leaves the call pending and 1 ms more makes exactly 3000, which pins the limit
        // from both sides.
        m_fixture.clock().advance(std::chrono::milliseconds(2999));
        QCOMPARE(m_fixture.clock().sleeperCount(), 1); // the limit is still waiting
        QVERIFY(!result);
        m_fixture.clock().advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(result.has_value());
        // The call has finished, so the outer optional is set; the inner one is empty because no
        // vector came.
        QVERIFY(!*result);
    }
};

QTEST_GUILESS_MAIN(TestCloudEmbedQueryClient)
#include "tst_CloudEmbedQueryClient.moc"
