// The sync client's request core against the service double, on the manual
// clock: the spacing of requests, retries, the two 429 forms and the reply check.

#include "ServiceFixture.h"
#include "SyncClockDriver.h"
#include "platform/ManualClock.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

ServiceReply reply(int status, const QByteArray &body = "{}")
{
    return ServiceReply::raw(status, body, "application/json");
}

} // namespace

// Sends single requests through the real client and transport to a local service double, with time
// on a manual clock. SyncClockDriver moves that clock over each wait and notes its length, so
// tests compare exact lists of milliseconds and take no real minutes. The limiter is shared state
// between requests: spacing and back-off left by one call show up as the first wait of the next.
// HTTP error statuses come back as responses that check() turns into errors, except 429, which
// fails the call itself.
class tst_AccountSyncClient : public QObject
{
    Q_OBJECT
    ServiceFixture m_fixture;
    std::unique_ptr<AccountSyncRequestLimiter> m_limiter;
    // The client is built on a reference to the limiter, so it is declared after it and destroyed
    // before it; cleanup() resets the two in the same order.
    std::unique_ptr<AccountSyncClient> m_client;

    // Runs one request to its end, retries included. Pass a list as "waits" to get the length of
    // each wait in milliseconds, in order; a GET goes out with no body.
    std::optional<AccountSyncResult<ServiceResponse>> send(const QByteArray &method,
                                                           QList<qint64> *waits = nullptr)
    {
        AccountSyncClient::Request request;
        // The query travels inside the endpoint string, and requestForm reads c1 and 10 back on
        // the service's side to show that it is not escaped away.
        request.endpoint = QStringLiteral("changes?cursor=c1&limit=10");
        request.method = method;
        request.token = QStringLiteral("tok-1");
        if (method == "POST")
            request.body = QByteArray("{\"operations\":[]}");
        return SyncClockDriver::run(m_client->send(std::move(request), CancellationToken()),
                                    m_fixture.clock(), m_fixture.root().network(), waits);
    }
    QDateTime now() { return m_fixture.clock().now(); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        m_fixture.reset();
        // A new limiter for each test and row: one kept from before would bring its last request
        // time or a long back-off along and add waits to the lists compared here.
        m_limiter = std::make_unique<AccountSyncRequestLimiter>(m_fixture.clock());
        m_client = std::make_unique<AccountSyncClient>(m_fixture.transport(), *m_limiter);
    }
    void cleanup()
    {
        m_client.reset();
        m_limiter.reset();
        m_fixture.end();
    }

    void requestForm()
    {
        m_fixture.service().reply("GET", "/api/sync/v1/changes", reply(200, "{\"ok\":true}"));
        const auto result = send("GET");
        QVERIFY(result && result->ok());
        const ServiceRequest request = m_fixture.service().lastRequest();
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.queryValue("cursor"), QStringLiteral("c1"));
        QCOMPARE(request.queryValue("limit"), QStringLiteral("10"));
        // A null header value means that the header was not sent, as opposed to sent empty.
        QVERIFY(request.header("content-type").isNull());
        QVERIFY(request.header("accept").isNull());
        QVERIFY(!m_client->address(QStringLiteral("x")).isEmpty());
        // "%zz" is not a valid percent escape, and the answer is an empty address instead of a
        // repaired one.
        QVERIFY(m_client->address(QStringLiteral("bad%zz")).isEmpty());
    }

    // One row is one run of replies: the statuses served in order, the body of those that are not
    // 200, and then what must come of it. "sent" counts requests on the service, so it is one more
    // than the number of waits.
    void retries_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<QList<qint64>>("waits");
        // The waits grow by two seconds each time, 2 + 4 + 6 + 8 + 10 = 30 s in all. After the
        // sixth 502 the client gives up and hands that response over.
        QTest::newRow("502 six times")
            << QByteArray("GET") << QList<int> { 502, 502, 502, 502, 502, 502 } << QByteArray("{}")
            << 6 << 502 << QList<qint64> { 2000, 4000, 6000, 8000, 10000 };
        QTest::newRow("502 then 200") << QByteArray("GET") << QList<int> { 502, 200 }
                                      << QByteArray("{}") << 2 << 200 << QList<qint64> { 2000 };
        // A POST answered 503 may have been carried out, so it is repeated only for this code in
        // the body. The next row, with another code, stops after one request, while a GET needs no
        // code.
        QTest::newRow("POST 503 auth_unavailable")
            << QByteArray("POST") << QList<int> { 503, 200 }
            << QByteArray("{\"code\":\"auth_unavailable\"}") << 2 << 200 << QList<qint64> { 2000 };
        QTest::newRow("POST 503 other")
            << QByteArray("POST") << QList<int> { 503 } << QByteArray("{\"code\":\"down\"}") << 1
            << 503 << QList<qint64> {};
        QTest::newRow("GET 503") << QByteArray("GET") << QList<int> { 503, 200 } << QByteArray("{}")
                                 << 2 << 200 << QList<qint64> { 2000 };
    }
    void retries()
    {
        QFETCH(QByteArray, method);
        QFETCH(QList<int>, statuses);
        QFETCH(QByteArray, body);
        QFETCH(int, sent);
        QFETCH(int, finalStatus);
        QFETCH(QList<qint64>, waits);
        QList<ServiceReply> replies;
        for (int status : statuses)
            replies << reply(status, status == 200 ? QByteArray("{\"ok\":true}") : body);
        m_fixture.service().enqueue(method, "/api/sync/v1/changes", replies);
        QList<qint64> waited;
        const auto result = send(method, &waited);
        // Holds even for the rows ending in 502 or 503: a status the service did send is a result,
        // and check() below makes the error of it.
        QVERIFY(result && result->ok());
        QCOMPARE((*result)->statusCode, finalStatus);
        QCOMPARE(m_fixture.service().requestCount(method, "/api/sync/v1/changes"), sent);
        // The limiter's 750 ms between requests leave no entry of their own, because each retry
        // waits at least 2000 ms and the spacing has passed by then.
        QCOMPARE(waited, waits);
        const std::optional<AccountSyncHTTPError> checked
            = AccountSyncClient::check(result->value());
        QCOMPARE(checked.has_value(), finalStatus != 200);
    }

    void refusedConnectionsAreRetriedThenFail()
    {
        // A local port where nothing is expected to listen, so the connection is refused and no
        // HTTP reply exists. The call fails with an empty "http", unlike a run of 502s, which ends
        // in a response.
        const std::unique_ptr<ServiceTransport> nowhere
            = m_fixture.transportTo(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        AccountSyncClient client(*nowhere, *m_limiter);
        AccountSyncClient::Request request;
        request.endpoint = QStringLiteral("status");
        request.token = QStringLiteral("t");
        QList<qint64> waited;
        const auto result
            = SyncClockDriver::run(client.send(std::move(request), CancellationToken()),
                                   m_fixture.clock(), m_fixture.root().network(), &waited);
        QVERIFY(result && !result->ok());
        QVERIFY(!result->failure().http);
        // Sync takes the whole schedule (the discussion and the account's
        // calls stop after two).
        QCOMPARE(waited, (QList<qint64> { 2000, 4000, 6000, 8000, 10000 }));
    }

    // A service that takes the request and never answers is given up on
    // after the client's minute, on the clock every other wait runs on.
    void stalledRequestTimesOutOnTheClock()
    {
        m_fixture.service().reply("GET", "/api/sync/v1/changes", ServiceReply::stall());
        QList<qint64> waited;
        const auto result = send("GET", &waited);
        QVERIFY(result && !result->ok());
        QVERIFY(!result->failure().http);
        QCOMPARE(result->failure().error.code, int(QNetworkReply::TimeoutError));
        // One single wait, the timeout itself: a request that ran into it is not tried again, as
        // the request count of one confirms. With retries the user would sit through several such
        // minutes.
        QCOMPARE(waited, QList<qint64> { AccountSyncClient::requestTimeout.count() });
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/changes"), 1);
    }

    void spacing()
    {
        m_fixture.service().reply("GET", "/api/sync/v1/changes", reply(200));
        const QDateTime start = now();
        QVERIFY(send("GET")->ok());
        QList<qint64> waited;
        QVERIFY(send("GET", &waited)->ok());
        // The manual clock does not move during the first request, so the second one waits the
        // full 750 ms, and the clock is then exactly that far from the start.
        QCOMPARE(waited, QList<qint64> { 750 });
        QCOMPARE(start.msecsTo(now()), 750);
    }

    // The upload limit is known by its code in the body and tells its own time there; it does not
    // hold back other requests, so the next wait is the normal 750 ms. A 429 without that code
    // takes its time from Retry-After and stops the whole limiter for as long.
    void rateLimits_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfter"); // null: no header
        QTest::addColumn<qint64>("expectedSeconds"); // of retryAfter, from now
        QTest::addColumn<qint64>("nextWaitMs"); // the next request's wait
        const qint64 cap = AccountSyncRequestLimiter::maxBackoffSeconds;
        QTest::newRow("upload limit 120 s")
            << QByteArray("{\"code\":\"sync_upload_rate_limited\",\"retryAfterSeconds\":120}")
            << QByteArray() << qint64(120) << qint64(750);
        // Without a usable number the time falls back to 21600 s, six hours. A number in quotes,
        // two rows below, is not accepted as one and ends at the same value.
        QTest::newRow("upload limit without seconds")
            << QByteArray("{\"code\":\"sync_upload_rate_limited\"}") << QByteArray()
            << qint64(21600) << qint64(750);
        QTest::newRow("upload limit 1e12 s held to a day")
            << QByteArray("{\"code\":\"sync_upload_rate_limited\",\"retryAfterSeconds\":1e12}")
            << QByteArray() << qint64(86400) << qint64(750);
        QTest::newRow("upload limit seconds as text")
            << QByteArray("{\"code\":\"sync_upload_rate_limited\",\"retryAfterSeconds\":\"9\"}")
            << QByteArray() << qint64(21600) << qint64(750);
        QTest::newRow("Retry-After 30")
            << QByteArray("{}") << QByteArray("30") << qint64(30) << qint64(30000);
        // A header that is missing or does not parse as a whole gives 60 s; "30s" is not read as
        // 30.
        QTest::newRow("no header") << QByteArray() << QByteArray() << qint64(60) << qint64(60000);
        QTest::newRow("trailing word")
            << QByteArray("x") << QByteArray("30s") << qint64(60) << qint64(60000);
        QTest::newRow("a word") << QByteArray("{}") << QByteArray("soon") << qint64(60)
                                << qint64(60000);
        // A negative number is raised to zero, so the retry time is the moment of the request and
        // the usual spacing is all that remains.
        QTest::newRow("negative") << QByteArray("{}") << QByteArray("-30") << qint64(0)
                                  << qint64(750);
        // An expected value of -1 is a mark for the test body, not a number of seconds: the time
        // must lie before the request, however far back.
        QTest::newRow("past date")
            << QByteArray("{}") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << qint64(-1)
            << qint64(750);
        // Both this and "inf" parse as floating-point numbers that no integer type can hold, so
        // they must be held to the cap before any conversion or date arithmetic.
        QTest::newRow("1e300") << QByteArray("{}") << QByteArray("1e300") << cap << cap * 1000;
        QTest::newRow("inf") << QByteArray("{}") << QByteArray("inf") << cap << cap * 1000;
    }
    void rateLimits()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(qint64, expectedSeconds);
        QFETCH(qint64, nextWaitMs);
        ServiceReply limited = reply(429, body);
        if (!retryAfter.isNull())
            limited = limited.withHeader("Retry-After", retryAfter);
        // The 200 must still be waiting after the first call: a 429 is not retried within the
        // call, and the second send() receives that reply.
        m_fixture.service().enqueue("GET", "/api/sync/v1/changes", { limited, reply(200) });
        const QDateTime sentAt = now();
        const auto result = send("GET");
        QVERIFY(result && !result->ok());
        const std::optional<AccountSyncHTTPError> http = result->failure().http;
        QVERIFY(http);
        QCOMPARE(http->status, 429);
        QVERIFY(http->retryAfter);
        if (expectedSeconds >= 0)
            QCOMPARE(sentAt.secsTo(*http->retryAfter), expectedSeconds);
        else
            QVERIFY(*http->retryAfter < sentAt);
        QList<qint64> waited;
        QVERIFY(send("GET", &waited)->ok());
        QCOMPARE(waited.isEmpty() ? 0 : waited.first(), nextWaitMs);
    }

    void longerBackoffStays()
    {
        const QDateTime t = now();
        QCOMPARE(t.secsTo(m_limiter->recordBackoff("300")), 300);
        // A shorter back-off does not cut a longer one. Ten seconds asked for while 300 are
        // running returns the end of the 300.
        QCOMPARE(t.secsTo(m_limiter->recordBackoff("10")), 300);
        QCOMPARE(t.secsTo(m_limiter->recordBackoff("1.5")), 300);
    }

    void cancelledWaitTakesNoTurn()
    {
        m_limiter->recordBackoff("30");
        CancellationToken cancel;
        std::optional<bool> turn;
        // The lambda needs a name of its own: the coroutine reads its captures through the lambda
        // object, which must outlive the suspended task.
        auto waiting
            = [&]() -> QCoro::Task<void> { turn = co_await m_limiter->waitForTurn(cancel); };
        auto task = waiting();
        QVERIFY(!turn);
        cancel.cancel();
        // The clock is not advanced here, so the wait can end only through the cancellation. It
        // gives false, meaning no turn was granted.
        QTRY_VERIFY(turn.has_value());
        QVERIFY(!*turn);
        m_fixture.clock().advance(std::chrono::seconds(30));
        const auto next = ClockDriver::run(m_limiter->waitForTurn(), &m_fixture.clock());
        QVERIFY(next && *next);
    }

    void replyCheckKeepsTheRequestId()
    {
        m_fixture.service().reply(
            "GET", "/api/sync/v1/changes",
            reply(404, "{\"error\":\"not_found\"}").withHeader("X-Request-Id", "req-9"));
        const auto result = send("GET");
        QVERIFY(result && result->ok());
        const std::optional<AccountSyncHTTPError> http = AccountSyncClient::check(result->value());
        QVERIFY(http);
        QCOMPARE(http->status, 404);
        QCOMPARE(http->body, QStringLiteral("{\"error\":\"not_found\"}"));
        // The id comes from the X-Request-Id header and is carried in the error, next to the
        // unchanged body, so that a report can name the request.
        QCOMPARE(http->requestID, std::optional<QString>("req-9"));
        QVERIFY(!http->retryAfter);
    }

    // The larger size is 1,048,577 bytes, so a reader that takes a mebibyte at a time has one byte
    // left over; the empty file must still give the digest of no bytes.
    void fileDigests_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("a mebibyte and one") << qint64((1 << 20) + 1);
    }
    void fileDigests()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QByteArray bytes(size, '\0');
        // The value is i * 7 modulo 256, for example 0, 7, 14 at the start and 259 - 256 = 3 at
        // index 37, which brings in zero bytes and values above 127.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(i * 7);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == size);
        // Closing flushes what QFile still buffers; hashing the path before that could read a
        // shorter file.
        file.close();
        const Expected<FileDigest> digest = sha256HexOfFile(path);
        QVERIFY(digest);
        QCOMPARE(digest->size, size);
        QCOMPARE(digest->sha256,
                 QString::fromLatin1(
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QVERIFY(!sha256HexOfFile(dir.filePath("missing")));
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncClient)
#include "tst_AccountSyncClient.moc"
