/*
 * Runs the client's coroutines to their end with a hand-driven clock and checks both sides: the
 * result the caller gets and the request the service double recorded. Before every test and data
 * row, init() clears the double, installs the standard routes and builds a new transport and
 * client. Decoded bodies are read from m_state, while headers, method and path come from
 * lastRequest(), which has to be read before the next call. A test that needs a failure replaces a
 * route with reply(), and two tests build a transport of their own for a different address.
 */
#include "ClockDriver.h"
#include "DiscussRoutes.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestTransport.h"

#include "account/AuthTokenStore.h"
#include "design/DiscussStatus.h"
#include "discuss/engine/DiscussClient.h"
#include "platform/AppLanguage.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"

#include <QtTest>

using namespace folivo;

// The discussion panel includes the design's streaming status and the
// client's results together: the names must not collide.
static_assert(std::is_enum_v<DiscussStatus>);

// Lets a ServiceReply be a column type in the startersNeverFail table.
Q_DECLARE_METATYPE(ServiceReply)

// The discussion client's short requests against the service double: what
// they send, what they make of the replies, and that none of them retries.
class TestDiscussSideRequests : public QObject
{
    Q_OBJECT

    TestHome m_home;
    ServiceDouble m_service;
    ManualClock m_clock;
    NotificationCenter m_center;
    // Shared with the installed routes, which record request bodies here and take their answers,
    // such as title and starters, from it.
    std::shared_ptr<DiscussServiceState> m_state;
    std::unique_ptr<TestTransport> m_transport;
    // Declared after the transport it was built on, so it is destroyed first; the transport in
    // turn goes before the clock and the notification center.
    std::unique_ptr<DiscussClient> m_client;

    // Waits for a request and returns its result by value. An empty optional means the task did
    // not end in time; qFatal then stops the whole run, because the QtTest check macros return
    // without a value and cannot be used in a function that returns T.
    template <typename T> T run(QCoro::Task<T> task)
    {
        std::optional<T> result = ClockDriver::run(std::move(task), &m_clock, nullptr, 8000);
        if (!result)
            qFatal("the request never finished");
        return std::move(*result);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        m_service.clearRoutes();
        // Clearing the recorded requests keeps requestCount() and lastRequest() about the running
        // test alone.
        m_service.clearRequests();
        // Has to follow clearRoutes(), which would otherwise remove the routes just installed.
        m_state = DiscussRoutes::install(m_service);
        m_transport = std::make_unique<TestTransport>(m_service.baseUrl(), m_clock, m_center);
        // The first star opens the unique_ptr, the second is TestTransport's own operator for the
        // transport it wraps.
        m_client = std::make_unique<DiscussClient>(**m_transport);
    }

    void feedbackIsPostedUnchanged()
    {
        m_transport->sessionToken().setToken(QStringLiteral("tok"));
        MessageFeedbackRequest feedback {
            "T-1", "user-b", "down", QStringList { "wrong" }, QStringLiteral("no"), std::nullopt
        };
        QVERIFY(run(m_client->submitFeedback(feedback, CancellationToken())).ok());
        QCOMPARE(m_state->feedback.size(), 1);
        // Reading the recorded JSON back into a request compares all fields at once, including the
        // one left unset.
        QCOMPARE(*MessageFeedbackRequest::fromJson(m_state->feedback.first()), feedback);
        const ServiceRequest sent = m_service.lastRequest();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        // The header may be missing or hold another type, but this request must not ask for an
        // event stream.
        QVERIFY(!sent.hasHeader("Accept") || sent.header("Accept") != "text/event-stream");
    }

    // The turn id is one path segment whatever it holds.
    void deleteFeedbackEncodesTheIdAsOneSegment_data()
    {
        QTest::addColumn<QString>("turnId");
        QTest::newRow("uuid") << "6F1C2A34-0000-4000-8000-00000000000A";
        // Sent as it is, this id would climb out of the feedback path and address another route.
        QTest::newRow("slash and dots") << "../../api/library";
        // Without encoding, everything after the question mark would leave the path as query and
        // fragment.
        QTest::newRow("query and fragment") << "a?b=c#d";
        // The percent sign needs encoding too, or it would read as the start of an escape.
        QTest::newRow("percent and space") << "50% off";
    }

    void deleteFeedbackEncodesTheIdAsOneSegment()
    {
        QFETCH(QString, turnId);
        QVERIFY(run(m_client->deleteFeedback(turnId, CancellationToken())).ok());
        // The double decodes the segment, so getting the same text back shows that encoding lost
        // nothing.
        QCOMPARE(m_state->deletedFeedback, QStringList { turnId });
        const ServiceRequest sent = m_service.lastRequest();
        QCOMPARE(sent.method, QByteArray("DELETE"));
        QVERIFY(sent.body.isEmpty());
        QVERIFY(!sent.hasHeader("Content-Type"));
        QVERIFY(sent.query.isEmpty());
    }

    void sideErrorsAreGeneric_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("feedback 403 account_required") << "/api/feedback" << 403;
        QTest::newRow("tool result 500") << "/api/discuss/tool-result" << 500;
        QTest::newRow("image result 502 not retried") << "/api/discuss/image-result" << 502;
    }

    void sideErrorsAreGeneric()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        int accountRequired = 0;
        m_center.addObserver(AuthTokenStore::accountRequiredNotification, this,
                             [&](const Notification &) { ++accountRequired; });
        // Every row sends the text account_required, so the checks below show that neither the
        // text nor the 403 status raises the notification here.
        m_service.reply("POST", path, ServiceReply::error(status, "account_required"));
        // Starts as a success, so the failure checked below can only come from the request.
        DiscussResult<APIDone> result = APIDone {};
        if (path.endsWith(QLatin1String("feedback")))
            result = run(
                m_client->submitFeedback({ "t", "b", "up", {}, {}, {} }, CancellationToken()));
        else if (path.endsWith(QLatin1String("tool-result")))
            result = run(m_client->postToolResult("c", "r", std::nullopt, std::nullopt,
                                                  CancellationToken()));
        else
            result = run(m_client->postImageResult("c", "AAAA", "image/jpeg", CancellationToken()));
        // Removed before the first check: a failing check returns at once, and the observer refers
        // to a local counter.
        m_center.removeObservers(this);
        QVERIFY(!result.ok());
        QVERIFY(result.error().isHttpStatus(status));
        // The message is built from the status alone, for example "Server returned error code:
        // 403"; the text in the reply body does not show up.
        QCOMPARE(
            result.error().apiError().message(),
            std::optional<QString>(QStringLiteral("Server returned error code: %1").arg(status)));
        QCOMPARE(accountRequired, 0);
        QCOMPARE(m_service.requestCount("POST", path), 1);
    }

    void toolAndImageResultsCarryTheirBodies()
    {
        QVERIFY(
            run(m_client->postToolResult("call-7", "text", std::nullopt, true, CancellationToken()))
                .ok());
        // Whole objects are compared, so the argument passed as nullopt must be missing from the
        // body, not sent as null.
        QCOMPARE(
            m_state->toolResults.first(),
            (QJsonObject { { "callId", "call-7" }, { "result", "text" }, { "timedOut", true } }));
        QVERIFY(run(m_client->postImageResult("call-8", "AAEC", "image/jpeg", CancellationToken()))
                    .ok());
        QCOMPARE(m_state->imageResults.first(),
                 (QJsonObject { { "callId", "call-8" },
                                { "imageBase64", "AAEC" },
                                { "mimeType", "image/jpeg" } }));
    }

    void titles()
    {
        m_state->title = QStringLiteral("  Whale hunting  ");
        const auto title
            = run(m_client->generateTitle("Q?", QStringLiteral("A."), std::nullopt,
                                          QStringLiteral("Chapter 1"), CancellationToken()));
        QVERIFY(title.ok());
        QCOMPARE(title.value(), QStringLiteral("  Whale hunting  ")); // as given
        // The third argument was nullopt and has no key in the body.
        QCOMPARE(m_state->titleRequests.first(),
                 (QJsonObject {
                     { "question", "Q?" }, { "answer", "A." }, { "chapterTitle", "Chapter 1" } }));

        // Replaces the installed title route for the rest of this test. A refused title has its
        // own message with the status, unlike the generic one of the feedback and result requests.
        m_service.reply("POST", "/api/discuss/title", ServiceReply::error(404, "nope"));
        const auto missing = run(m_client->generateTitle("Q?", std::nullopt, std::nullopt,
                                                         std::nullopt, CancellationToken()));
        QVERIFY(!missing.ok());
        QVERIFY(missing.error().isHttpStatus(404));
        QCOMPARE(missing.error().apiError().message(),
                 std::optional<QString>("Failed to generate title: 404"));

        // The reply is valid JSON with a success status but has no title, which must surface as a
        // decoding error and not as an empty title.
        m_service.reply("POST", "/api/discuss/title", ServiceReply::json({ { "name", "x" } }));
        const auto undecodable = run(m_client->generateTitle("Q?", std::nullopt, std::nullopt,
                                                             std::nullopt, CancellationToken()));
        QVERIFY(!undecodable.ok());
        QCOMPARE(undecodable.error().apiError().kind(), APIError::Kind::decodingError);
    }

    void startersSendAtMost4000Characters()
    {
        // A static setting that outlives this test's client, so the last line puts it back for the
        // tests that follow.
        AppLanguage::setPreferredLocalizations({ QStringLiteral("zh-Hans") });
        // 4001 characters, each two UTF-16 units: the cut counts what people see.
        QString excerpt;
        for (int i = 0; i < 4001; ++i)
            excerpt += QString::fromUtf8("\xF0\x9F\x90\x8B"); // a whale
        m_state->starters = { "1", "2", "3", "4", "5" };
        const QStringList questions = run(m_client->fetchStarters(
            QStringLiteral("Moby-Dick"), std::nullopt, excerpt, CancellationToken()));
        // The service offers five questions; the first three are kept, in their order.
        QCOMPARE(questions, (QStringList { "1", "2", "3" }));
        const QJsonObject sent = m_state->starterRequests.first();
        // 4000 whales of two units each make 8000. A cut by UTF-16 units would leave 4000, and no
        // cut at all 8002.
        QCOMPARE(sent.value("excerpt").toString().size(), 8000);
        QCOMPARE(sent.value("uiLanguage").toString(), QStringLiteral("zh-Hans"));
        QCOMPARE(sent.value("bookTitle").toString(), QStringLiteral("Moby-Dick"));
        QVERIFY(!sent.contains("chapterTitle"));
        AppLanguage::setPreferredLocalizations({});
    }

    void startersNeverFail_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        QTest::newRow("500") << ServiceReply::error(500, "boom");
        QTest::newRow("not JSON") << ServiceReply::text(200, "hello");
        // Well-formed JSON without the questions key counts as no suggestions.
        QTest::newRow("no questions") << ServiceReply::json({ { "items", QJsonArray() } });
        QTest::newRow("cut") << ServiceReply::hangUp();
    }

    void startersNeverFail()
    {
        QFETCH(ServiceReply, reply);
        m_service.reply("POST", "/api/discuss/starters", reply);
        // fetchStarters returns a plain list with no place for an error, so each kind of failure
        // has to come out as an empty list.
        QCOMPARE(
            run(m_client->fetchStarters(std::nullopt, std::nullopt, "text", CancellationToken())),
            QStringList());
    }

    void startersFromAnUnreachableHostGiveNone()
    {
        // Starting and stopping a second double yields an address that was just valid but where
        // nothing listens any more. The address is read while it still runs.
        ServiceDouble gone;
        QVERIFY(gone.start());
        const QString address = gone.baseUrl().toString();
        gone.stop();
        TestTransport transport(QUrl(address), m_clock, m_center);
        DiscussClient client(*transport);
        QCOMPARE(run(client.fetchStarters(std::nullopt, std::nullopt, "text", CancellationToken())),
                 QStringList());
        // The same dead address gives an error here, because feedback reports its failures while
        // starters hide them.
        const auto feedback
            = run(client.submitFeedback({ "t", "b", "up", {}, {}, {} }, CancellationToken()));
        QVERIFY(!feedback.ok());
        QCOMPARE(feedback.error().apiError().kind(), APIError::Kind::networkError);
        QCOMPARE(m_clock.sleeperCount(), 0); // no retry waits
    }

    // Under a base address with a path of its own, only the starters request
    // carries the device headers.
    void deviceHeadersUnderABasePath()
    {
        // The routes include the prefix, so a client that dropped the base path would not reach
        // them.
        m_service.reply("POST", "/p/api/discuss/starters",
                        ServiceReply::json({ { "questions", QJsonArray { "q" } } }));
        m_service.reply("POST", "/p/api/discuss/tool-result", ServiceReply::noContent());
        TestTransport transport(m_service.url("/p"), m_clock, m_center);
        DiscussClient client(*transport);
        QCOMPARE(run(client.fetchStarters(std::nullopt, std::nullopt, "x", CancellationToken())),
                 QStringList { "q" });
        QVERIFY(m_service.lastRequest().hasHeader("X-Device-Id"));
        // No session token was set on this transport, so the device id is what the request
        // carries.
        QVERIFY(!m_service.lastRequest().hasHeader("Authorization"));
        QVERIFY(
            run(client.postToolResult("c", "r", std::nullopt, std::nullopt, CancellationToken()))
                .ok());
        QCOMPARE(m_service.lastRequest().path, QStringLiteral("/p/api/discuss/tool-result"));
        QVERIFY(!m_service.lastRequest().hasHeader("X-Device-Id"));
    }
};

QTEST_GUILESS_MAIN(TestDiscussSideRequests)
#include "tst_DiscussSideRequests.moc"
