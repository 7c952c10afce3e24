/*
 * Sends requests through the API client and checks both ends: what the service double received and
 * what result the caller got. A test first registers the replies, then runs the request through
 * ClockDriver, which moves the manual clock and records the waits in milliseconds. Tests that must
 * act in the middle of a request start it with storeInto() instead and advance the clock
 * themselves. The fixture is reset before each test and collects the notifications posted during
 * it, so replies, tokens and counts do not carry over.
 */
#include "ClockDriver.h"
#include "Drain.h"
#include "ServiceFixture.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "platform/CancellationToken.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "service/GatewayFailure.h"
#include "service/LibraryBook.h"
#include "telemetry/CrashReporterClient.h"
#include "telemetry/CrashReporting.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace folivo;

using namespace std::chrono_literals;
using Response = ServiceResponse;

// Lets a ServiceReply be a column of a data-driven test, as aCutReplyIsANetworkError_data() needs.
Q_DECLARE_METATYPE(ServiceReply)

// The core request against the service double over real HTTP on loopback:
// headers, tokens, the retry schedule (on a manual clock), error mapping and
// the application-wide notifications.
class TestAPIClient : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Bound to the fixture above, which therefore has to be declared first.
    ServiceDouble &m_service = m_fixture.service();
    // Owned by the fixture's root and fetched again in init() after each reset.
    APIClient *m_client = nullptr;

    QUrl at(const QString &path) { return m_fixture.transport().endpoint(path); }
    // The identifier is passed apart from the path so that a slash inside it is escaped: "b/1"
    // stays one path segment.
    QUrl at(const QString &path, const QString &id)
    {
        return m_fixture.transport().endpoint(path, id);
    }

    // Drives the task to its end on the manual clock, so minutes of retry waits cost no real time.
    // An empty optional means that the task did not finish, which is why callers test the result
    // before using it.
    std::optional<APIResult<Response>> run(QCoro::Task<APIResult<Response>> task,
                                           QList<qint64> *waits = nullptr)
    {
        return ClockDriver::run(std::move(task), &m_fixture.clock(), waits);
    }

    // Waits are recorded in milliseconds, so { 2, 4 } becomes { 2000, 4000 }.
    QList<qint64> seconds(std::initializer_list<qint64> list)
    {
        QList<qint64> ms;
        for (qint64 s : list)
            ms.append(s * 1000);
        return ms;
    }

private Q_SLOTS:
    // The fixture is started once for the whole run. What a single test changes is undone by
    // init() and cleanup().
    void initTestCase() { QVERIFY(m_fixture.start()); }

    void init()
    {
        m_fixture.reset();
        m_client = &m_fixture.root().api();
    }

    void cleanup() { m_fixture.end(); }

    void buildsTheRequest()
    {
        // No token is passed to send() below, so the one cached here is expected in the
        // Authorization header.
        m_fixture.root().sessionToken().setToken(QStringLiteral("cached-token"));
        m_service.reply("POST", QStringLiteral("/api/things"),
                        ServiceReply::json({ { "ok", true } }));
        const auto result = run(
            m_client->send(at(QStringLiteral("api/things")), "POST", QByteArray(R"({"a":1})")));
        QVERIFY(result && result->ok());
        QCOMPARE(result->value().statusCode, 200);
        QCOMPARE(result->value().body, QByteArray(R"({"ok":true})"));

        const ServiceRequest request = m_service.lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer cached-token"));
        QCOMPARE(request.body, QByteArray(R"({"a":1})"));
        // These values depend on the machine and the build, so only their presence is checked.
        // QVERIFY2 names the header that is absent.
        for (const char *name :
             { "X-Device-Id", "X-App-Version", "X-Device-Name", "X-Device-Platform" })
            QVERIFY2(request.hasHeader(name), name);
        QCOMPARE(request.header("X-Device-Platform"), QByteArray("linux"));
    }

    void deviceHeadersOnlyUnderApi()
    {
        m_service.reply("GET", QStringLiteral("/health"), ServiceReply::json({ { "ok", true } }));
        m_service.reply("GET", QStringLiteral("/base/api/x"),
                        ServiceReply::json({ { "ok", true } }));
        // Nothing is cached, no token is given and there is no body, so neither Authorization nor
        // Content-Type may appear.
        QVERIFY(run(m_client->send(at(QStringLiteral("health")), "GET"))->ok());
        QVERIFY(!m_service.lastRequest().hasHeader("X-Device-Id"));
        QVERIFY(!m_service.lastRequest().hasHeader("Content-Type"));
        QVERIFY(!m_service.lastRequest().hasHeader("Authorization"));

        // A base address with a path of its own: endpoint paths no longer begin "/api/".
        const std::unique_ptr<ServiceTransport> basedTransport
            = m_fixture.transportTo(m_service.url(QStringLiteral("/base")));
        // Built on the transport above and declared after it, so the client is destroyed first.
        APIClient based(*basedTransport);
        QVERIFY(run(based.send(basedTransport->endpoint(QStringLiteral("api/x")), "GET"))->ok());
        // Shows that the request did arrive under the longer path, so the missing header below is
        // not the mark of a lost request.
        QCOMPARE(m_service.lastRequest().path, QStringLiteral("/base/api/x"));
        // The path is matched from its start: "/base/api/x" contains "/api/" but does not begin
        // with it, so the device headers are left out.
        QVERIFY(!m_service.lastRequest().hasHeader("X-Device-Id"));
    }

    void explicitTokenWinsAndEmptyTokenIsSent()
    {
        // A token is cached as well, so the test can tell which of the two was sent.
        m_fixture.root().sessionToken().setToken(QStringLiteral("cached"));
        m_service.reply("GET", QStringLiteral("/api/x"), ServiceReply::json({ { "ok", true } }));
        QVERIFY(run(m_client->send(at(QStringLiteral("api/x")), "GET", std::nullopt,
                                   QStringLiteral("mine")))
                    ->ok());
        QCOMPARE(m_service.lastRequest().header("Authorization"), QByteArray("Bearer mine"));
        // An optional holding an empty string is not the same as nullopt. It counts as an explicit
        // token, so the cached one is not used and the header carries the bare scheme. The check
        // trims the value because a space may follow "Bearer".
        QVERIFY(
            run(m_client->send(at(QStringLiteral("api/x")), "GET", std::nullopt, QString()))->ok());
        QCOMPARE(m_service.lastRequest().header("Authorization").trimmed(), QByteArray("Bearer"));
    }

    void gatewayFailuresAreRetriedOnTheSchedule()
    {
        // Queued replies are used up in order: two failures, then a success on the third attempt.
        m_service.enqueue("POST", QStringLiteral("/api/push"),
                          { ServiceReply::error(502, "bad_gateway"),
                            ServiceReply::error(502, "bad_gateway"),
                            ServiceReply::json({ { "ok", true } }) });
        QList<qint64> waits;
        const auto result
            = run(m_client->send(at(QStringLiteral("api/push")), "POST", QByteArray("{\"n\":7}")),
                  &waits);
        QVERIFY(result && result->ok());
        // The wait grows by two seconds with each retry: 2 s after the first 502 and 4 s after the
        // second.
        QCOMPARE(waits, seconds({ 2, 4 }));
        const auto sent = m_service.requests("POST", QStringLiteral("/api/push"));
        QCOMPARE(sent.size(), 3);
        // The body must be sent whole on each attempt, though the first one already used it.
        for (const ServiceRequest &r : sent)
            QCOMPARE(r.body, QByteArray("{\"n\":7}"));
    }

    void retriesRunOutAfterFive()
    {
        CrashReporting::stop();
        qputenv("FOLIVO_CRASH_REPORT_URL",
                m_service.url(QStringLiteral("/crash")).toString().toUtf8());
        // The address set above points at the service double, and a running reporter is needed
        // here because the breadcrumbs are read back from its client further down.
        CrashReporting::start(m_fixture.root().defaults(), m_fixture.root().keychain());
        QVERIFY(CrashReporting::isStarted());

        // Unlike enqueue(), reply() keeps answering in the same way, so the 502 lasts until the
        // retries are spent.
        m_service.reply("POST", QStringLiteral("/api/push"),
                        ServiceReply::error(502, "bad_gateway"));
        QList<qint64> waits;
        const auto result
            = run(m_client->send(at(QStringLiteral("api/push")), "POST", QByteArray("{}")), &waits);
        QVERIFY(result && !result->ok());
        QCOMPARE(result->error().kind(), APIError::Kind::httpError);
        QCOMPARE(result->error().statusCode(), 502);
        QCOMPARE(result->error().message(), std::optional<QString>(QStringLiteral("bad_gateway")));
        QCOMPARE(waits, seconds({ 2, 4, 6, 8, 10 }));
        // The first attempt and five retries make six requests, one more than there are waits.
        QCOMPARE(m_service.requestCount("POST", QStringLiteral("/api/push")), 6);

        // One breadcrumb for the final answer, its duration covering the waits.
        const QJsonArray crumbs = CrashReporting::client()->breadcrumbs();
        QJsonObject last;
        int httpCrumbs = 0;
        for (const QJsonValue &c : crumbs) {
            // Breadcrumbs of other categories may be in the list too, so the HTTP ones are picked
            // out before they are counted.
            if (c.toObject().value("category").toString() == "http") {
                ++httpCrumbs;
                last = c.toObject();
            }
        }
        QCOMPARE(httpCrumbs, 1);
        QCOMPARE(last.value("level").toString(), QStringLiteral("warning"));
        // The breadcrumb carries a route pattern instead of the real path: "push" has become
        // ":id".
        QCOMPARE(last.value("message").toString(), QStringLiteral("POST /api/:id -> 502"));
        // 2 + 4 + 6 + 8 + 10 = 30 seconds on the manual clock, which the requests themselves do
        // not move.
        QCOMPARE(last.value("data").toObject().value("duration_ms").toDouble(), 30000.0);
        // The reporter and the environment variable belong to the whole process, so both are put
        // back for the tests that follow.
        CrashReporting::stop();
        qunsetenv("FOLIVO_CRASH_REPORT_URL");
    }

    void refusedConnectionsAreRetriedTwice()
    {
        const std::unique_ptr<ServiceTransport> refusedTransport = m_fixture.transportToNowhere();
        QVERIFY(refusedTransport);
        APIClient refused(*refusedTransport);
        QList<qint64> waits;
        const auto result
            = run(refused.send(refusedTransport->endpoint(QStringLiteral("api/x")), "GET"), &waits);
        QVERIFY(result && !result->ok());
        QCOMPARE(result->error().kind(), APIError::Kind::networkError);
        // The network error keeps Qt's own code, which tells a refusal from a timeout or a cut
        // connection.
        QCOMPARE(result->error().underlying().code, int(QNetworkReply::ConnectionRefusedError));
        // A refused connection stops sooner than a gateway failure.
        QCOMPARE(waits, seconds({ 2, 4 }));
    }

    // The services can go (a window closed, a test's root torn down) while a
    // request sleeps between retries: it then ends as cancelled when it wakes.
    void transportGoneDuringRetryWait()
    {
        std::unique_ptr<ServiceTransport> transport = m_fixture.transportToNowhere();
        QVERIFY(transport);
        const QUrl url = transport->endpoint(QStringLiteral("api/x"));
        auto client = std::make_unique<APIClient>(*transport);
        // Declared before the runner, which writes into it through a pointer once the request
        // ends.
        std::optional<APIResult<Response>> result;
        auto runner = ClockDriver::storeInto(client->send(url, "GET"), &result);
        // Waits for a retry sleep or for an early result. A request that ended too soon then fails
        // the next check at once and does not use up the ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.clock().sleeperCount() > 0 || result, 10000);
        QVERIFY(!result);
        // The client was built on the transport, so it goes first.
        client.reset();
        transport.reset();
        // Two seconds is the first retry wait, so this wakes the request after both objects are
        // gone.
        m_fixture.clock().advance(std::chrono::seconds(2));
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        QVERIFY(!result->ok());
        // The refusal that caused the retry is not what is reported: the outcome is a
        // cancellation.
        QCOMPARE(result->error().underlying().code, int(QNetworkReply::OperationCanceledError));
    }

    void serviceUnavailable_data()
    {
        // The GET and HEAD rows are retried although their bodies name no code. The other methods
        // may have changed something, and here they are retried just when a JSON body names
        // auth_unavailable.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("retried");
        QTest::newRow("GET") << QByteArray("GET") << QByteArray("{}") << true;
        QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray() << true;
        QTest::newRow("POST plain")
            << QByteArray("POST") << QByteArray(R"({"error":"down"})") << false;
        QTest::newRow("POST code auth_unavailable")
            << QByteArray("POST") << QByteArray(R"({"code":"auth_unavailable"})") << true;
        QTest::newRow("PUT error auth_unavailable")
            << QByteArray("PUT") << QByteArray(R"({"error":"auth_unavailable"})") << true;
        // A code that is not the awaited one does not end the search: the "error" field is read
        // next and decides.
        QTest::newRow("POST other code falls to error")
            << QByteArray("POST")
            << QByteArray(R"({"code":"sync_conflict","error":"auth_unavailable"})") << true;
        // The bare word is not JSON, so it is not recognised even though the text matches.
        QTest::newRow("DELETE not json")
            << QByteArray("DELETE") << QByteArray("auth_unavailable") << false;
        // The method is compared with case: "get" does not count as GET.
        QTest::newRow("lower-case get") << QByteArray("get") << QByteArray("{}") << false;
    }
    void serviceUnavailable()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(bool, retried);
        // The rule is checked on its own first, and then through the client, which has to act on
        // it in the same way.
        QCOMPARE(isRetryableGatewayFailure(503, method, body), retried);

        // "*" stands for any method. A retried request meets the second reply and succeeds after
        // one wait of 2 s. One that is not retried ends with the 503, and the success stays in the
        // queue.
        m_service.enqueue("*", QStringLiteral("/api/busy"),
                          { ServiceReply::raw(503, body, "application/json"),
                            ServiceReply::json({ { "ok", true } }) });
        QList<qint64> waits;
        const auto result = run(m_client->send(at(QStringLiteral("api/busy")), method), &waits);
        QVERIFY(result);
        QCOMPARE(result->ok(), retried);
        if (!retried) {
            QCOMPARE(result->error().statusCode(), 503);
            QVERIFY(waits.isEmpty());
        } else {
            QCOMPARE(waits, seconds({ 2 }));
        }
    }

    void unauthorized_data()
    {
        QTest::addColumn<int>("tokenMode"); // 0 none, 1 cached, 2 explicit
        QTest::addColumn<bool>("requestId");
        QTest::addColumn<bool>("posted");
        // The token that was refused, or an invalid variant where none was sent or nothing is
        // posted.
        QTest::addColumn<QVariant>("object");
        // A 401 is announced even when no token was sent. The notification then has no object.
        QTest::newRow("no token") << 0 << true << true << QVariant();
        QTest::newRow("cached token") << 1 << true << true << QVariant(QStringLiteral("cached"));
        QTest::newRow("no request id") << 1 << false << true << QVariant(QStringLiteral("cached"));
        // A 401 for an explicitly given token goes to the caller alone and posts nothing.
        QTest::newRow("explicit token") << 2 << true << false << QVariant();
    }
    void unauthorized()
    {
        QFETCH(int, tokenMode);
        QFETCH(bool, requestId);
        QFETCH(bool, posted);
        QFETCH(QVariant, object);
        if (tokenMode == 1)
            m_fixture.root().sessionToken().setToken(QStringLiteral("cached"));
        ServiceReply reply = ServiceReply::error(401, "account_required");
        if (requestId)
            reply = reply.withHeader("X-Request-ID", "req-42");
        // The pattern matches a single segment, which "b/1" becomes once its slash is escaped.
        m_service.reply("GET", QStringLiteral("/api/books/{id}"), reply);
        const auto result = run(m_client->send(
            at(QStringLiteral("api/books"), QStringLiteral("b/1")), "GET", std::nullopt,
            tokenMode == 2 ? std::optional<QString>(QStringLiteral("mine")) : std::nullopt));
        QVERIFY(result && !result->ok());
        QCOMPARE(result->error().statusCode(), 401);
        // The user sees a sentence about signing in, not the service's own "account_required".
        QCOMPARE(result->error().errorDescription(), QStringLiteral("Please sign in to continue."));
        // A 401 never counts as a required account.
        QCOMPARE(m_fixture.posted().size(), posted ? 1 : 0);
        // Stops here because first() must not be called on an empty list.
        if (!posted)
            return;
        const Notification &n = m_fixture.posted().first();
        QCOMPARE(n.name, AuthTokenStore::unauthorizedNotification);
        QCOMPARE(n.object, object);
        // Both segments after "/api" are replaced, so the book's identifier does not travel with
        // the notification.
        QCOMPARE(n.userInfo.value("route").toString(), QStringLiteral("/api/:id/:id"));
        // A reply without the header gives an empty request id, and the notification is posted all
        // the same.
        QCOMPARE(n.userInfo.value("request_id").toString(),
                 requestId ? QStringLiteral("req-42") : QString());
    }

    void forbidden_data()
    {
        // The JSON body decides, not the status alone: "account_required" in either field posts
        // the notification, while a deleted book or plain text yields an ordinary 403.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accountRequired");
        QTest::newRow("code") << QByteArray(R"({"code":"account_required"})") << true;
        QTest::newRow("error") << QByteArray(R"({"error":"account_required"})") << true;
        QTest::newRow("book deleted") << QByteArray(R"({"error":"book_deleted"})") << false;
        QTest::newRow("not json") << QByteArray("account_required") << false;
    }
    void forbidden()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, accountRequired);
        m_service.reply("GET", QStringLiteral("/api/x"),
                        ServiceReply::raw(403, body, "application/json"));
        const auto result = run(m_client->send(at(QStringLiteral("api/x")), "GET"));
        QVERIFY(result && !result->ok());
        QCOMPARE(result->error().statusCode(), 403);
        QCOMPARE(m_fixture.posted().size(), accountRequired ? 1 : 0);
        if (accountRequired) {
            QCOMPARE(m_fixture.posted().first().name, AuthTokenStore::accountRequiredNotification);
            // Unlike the unauthorized notification, this one carries no token.
            QVERIFY(!m_fixture.posted().first().object.isValid());
        }
    }

    void noContentIsASuccess()
    {
        // An empty 204 must come back as a success with an empty body, not as a reply that lacks
        // its content.
        m_service.reply("DELETE", QStringLiteral("/api/x"), ServiceReply::noContent());
        const auto result = run(m_client->send(at(QStringLiteral("api/x")), "DELETE"));
        QVERIFY(result && result->ok());
        QCOMPARE(result->value().statusCode, 204);
        QVERIFY(result->value().body.isEmpty());
    }

    void aTotalDeadlineEndsASilentService()
    {
        // The service takes the request and then stays silent, so nothing but the deadline can end
        // it.
        m_service.reply("GET", QStringLiteral("/api/slow"), ServiceReply::stall());
        std::optional<APIResult<Response>> result;
        auto runner = ClockDriver::storeInto(m_client->send(at(QStringLiteral("api/slow")), "GET",
                                                            std::nullopt, std::nullopt, 4000ms),
                                             &result);
        // The clock must not move before the request has reached the service, or the deadline
        // could run out without testing a silent reply.
        QTRY_COMPARE(m_service.requestCount("GET", QStringLiteral("/api/slow")), 1);
        m_fixture.clock().advance(3999ms);
        // Gives a deadline that fired early the chance to deliver its result before the check that
        // there is none.
        QVERIFY(Drain::events());
        QVERIFY(!result);
        QCOMPARE(m_fixture.clock().sleeperCount(), 1); // the deadline still waits
        m_fixture.clock().advance(1ms);
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->ok());
        QCOMPARE(result->error().kind(), APIError::Kind::networkError);
        QCOMPARE(result->error().underlying().code, int(QNetworkReply::TimeoutError));
        // A timeout is not retried: the deadline covers the whole call.
        QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/slow")), 1);
    }

    // A reply cut short is a network error, not a reply that fails to
    // decode, whatever its framing promised.
    void aCutReplyIsANetworkError_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        const QByteArray library = R"({"books":[{"id":"b1","title":"Walden"}]})";
        // Twelve bytes are exactly {"books":[{" and so the cut in the chunked row falls between
        // two chunks. No chunk is broken, and just the end of the stream is absent.
        const QList<ServiceReply::Step> pieces { { 0, library.left(12) }, { 0, library.mid(12) } };
        // Here the declared length is that of the whole library, so the shortfall can be seen from
        // the count of bytes.
        QTest::newRow("length") << ServiceReply::raw(200, library, "application/json").cutAfter(12);
        QTest::newRow("chunked")
            << ServiceReply::stream(200, "application/json", pieces).cutAfter(12);
    }
    void aCutReplyIsANetworkError()
    {
        QFETCH(ServiceReply, reply);
        m_service.reply("GET", QStringLiteral("/api/library"), reply);
        // Counted at the network manager, where a resend inside Qt still finishes as one reply.
        // The double's request count could be higher.
        QSignalSpy sent(&m_fixture.root().network(), &QNetworkAccessManager::finished);
        // fetchLibrary() is used because it decodes what it gets, so treating the fragment as a
        // full reply would surface as a decoding error.
        const auto result = ClockDriver::run(m_client->fetchLibrary(), &m_fixture.clock());
        QVERIFY(result && !result->ok());
        QCOMPARE(result->error().kind(), APIError::Kind::networkError);
        QCOMPARE(result->error().underlying().code, int(QNetworkReply::RemoteHostClosedError));
        QCOMPARE(sent.size(), 1); // not retried (Qt may resend it on its own)
    }

    void cancelDuringARetryWaitKeepsTheReplyInHand()
    {
        m_service.reply("GET", QStringLiteral("/api/x"), ServiceReply::error(502, "bad_gateway"));
        CancellationToken cancel;
        std::optional<APIResult<Response>> result;
        auto runner = ClockDriver::storeInto(m_client->send(at(QStringLiteral("api/x")), "GET",
                                                            std::nullopt, std::nullopt,
                                                            std::nullopt, cancel),
                                             &result);
        // One sleeper means that the first 502 has arrived and the request is waiting to retry.
        QTRY_COMPARE(m_fixture.clock().sleeperCount(), 1);
        cancel.cancel();
        // The clock is not advanced, so the cancellation itself has to end the wait.
        QTRY_VERIFY(result.has_value());
        // The caller gets the 502 already received, not a cancellation error as when the transport
        // disappears during the wait.
        QCOMPARE(result->error().statusCode(), 502);
        QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/x")), 1);
    }
};

QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_APIClient.moc"
