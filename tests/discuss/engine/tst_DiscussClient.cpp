/*
 * Asks questions through a DiscussClient and records each call as an Outcome: a start error, or
 * the events received and the way the stream ended. A test first queues what the double will
 * answer, as whole HTTP replies or as a script of stream steps, and then drives the coroutine
 * while a manual clock jumps over the retry waits and their lengths are noted. The double is
 * started once, but the root, the telemetry and the client are rebuilt for each test function and
 * data row, and the client must go before the root it borrows from.
 */
#include "ClockDriver.h"
#include "DiscussRoutes.h"
#include "ServiceFixture.h"
#include "TestTransport.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "discuss/engine/DiscussClient.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "telemetry/Analytics.h"

#include <QtTest>

using namespace folivo;

using namespace std::chrono_literals;

namespace {

// Either startError is set and the rest stays empty, or the stream was read to its end. An error
// event sent by the service is listed in events and does not by itself set endError.
struct Outcome
{
    std::optional<DiscussError> startError; // the call failed: no stream
    QList<DiscussEvent> events;
    std::optional<DiscussError> endError; // how the stream ended
};

using EventHook = std::function<QCoro::Task<void>(DiscussEventStream &, const DiscussEvent &)>;

// Reads one answer to its end. The request, hook and token are taken by value so that they live in
// the coroutine's frame, since the caller's temporaries may be gone when it resumes.
QCoro::Task<Outcome> ask(DiscussClient *client, DiscussRequest request, EventHook hook = {},
                         CancellationToken cancel = CancellationToken())
{
    Outcome outcome;
    auto started
        = co_await client->streamDiscussion(std::move(request), cancel, std::function<void()>());
    if (!started) {
        outcome.startError = started.error();
        co_return outcome;
    }
    DiscussEventStreamPtr stream = started.value();
    while (std::optional<DiscussEvent> event = co_await stream->next()) {
        outcome.events.append(*event);
        // The hook is awaited before the next event is taken, so it can do its own network work
        // while the stream is still open.
        if (hook)
            co_await hook(*stream, *event);
    }
    // Read only after next() has returned nothing, when the ending is settled.
    outcome.endError = stream->error();
    co_return outcome;
}

// Gives an equal request for equal text, which requestCarriesHeadersAndBody relies on when it
// compares the decoded body with a second call.
DiscussRequest question(const QString &text = QStringLiteral("Who is Ishmael?"))
{
    DiscussRequest r;
    r.bookId = QStringLiteral("user-book");
    r.source = BookSource::User;
    r.question = text;
    r.supportsToolRoundtrip = true;
    return r;
}

// Plain ints, so that the expected kinds can sit in a data column and be compared as lists.
QList<int> kindsOf(const QList<DiscussEvent> &events)
{
    QList<int> kinds;
    for (const DiscussEvent &e : events)
        kinds.append(int(e.kind()));
    return kinds;
}

// Joins the token events and skips the others, so a comparison does not depend on how the answer
// was cut into tokens.
QString tokensOf(const QList<DiscussEvent> &events)
{
    QString text;
    for (const DiscussEvent &e : events) {
        if (e.kind() == DiscussEvent::Kind::Token)
            text += e.text();
    }
    return text;
}

constexpr int Token = int(DiscussEvent::Kind::Token);
constexpr int Meta = int(DiscussEvent::Kind::Meta);
// An error event inside the stream, as opposed to Outcome::endError.
constexpr int Err = int(DiscussEvent::Kind::Error);
constexpr int Tool = int(DiscussEvent::Kind::ToolRequest);
constexpr int Progress = int(DiscussEvent::Kind::Progress);
constexpr int Done = int(DiscussEvent::Kind::Done);

} // namespace

// The question stream against the service double over loopback: events in
// order as they arrive, the tool round trip on a second connection, the
// retry schedule and the mapping of every failure.
class TestDiscussClient : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Bound to the fixture's double, so m_fixture has to be declared before it.
    ServiceDouble &m_service = m_fixture.service();
    // Scripts appended here are answers for coming questions; with none appended, the double gives
    // its own full answer with a tool request.
    std::shared_ptr<DiscussServiceState> m_state;

    // Telemetry goes to its own clock, so its flush timer never counts as a
    // retry wait of the client.
    ManualClock m_analyticsClock;
    // From here the members are declared in the order in which they depend on each other, so
    // destruction, which runs backwards, takes the client first and the transport last.
    std::unique_ptr<TestTransport> m_analyticsTransport;
    std::unique_ptr<APIClient> m_analyticsApi;
    std::unique_ptr<Analytics> m_analytics;
    std::unique_ptr<DiscussClient> m_client;

    // The client and its telemetry, before the root they use goes.
    void dropClient()
    {
        // The reverse of the order in init. Resetting an empty pointer does nothing, so this may
        // run before the first client exists and again after cleanup.
        m_client.reset();
        m_analytics.reset();
        m_analyticsApi.reset();
        m_analyticsTransport.reset();
    }

    // Asks with the test's client. If waits is given, it collects the length of each retry wait in
    // milliseconds; the result is empty when the call did not finish, so tests check it before
    // reading it.
    std::optional<Outcome> run(DiscussRequest request, QList<qint64> *waits = nullptr,
                               EventHook hook = {})
    {
        return ClockDriver::run(ask(m_client.get(), std::move(request), std::move(hook)),
                                &m_fixture.clock(), waits, 8000);
    }

    // Asks while the service's first answer is `first`, and cancels the call
    // once it waits to retry; none when it never waited or never ended.
    std::optional<Outcome> askAndCancelTheRetryWait(const ServiceReply &first)
    {
        m_service.enqueue("POST", "/api/discuss", { first });
        CancellationToken cancel;
        // Declared before the runner that fills it, so on an early return it is destroyed after
        // the runner.
        std::optional<Outcome> result;
        auto runner = ClockDriver::storeInto(ask(m_client.get(), question(), {}, cancel), &result);
        // Nothing advances the clock here, so once the client sleeps it stays in its retry wait
        // until the cancel below.
        if (!QTest::qWaitFor([this] { return m_fixture.clock().sleeperCount() > 0; }, 5000))
            return std::nullopt;
        // The copy of the token given to the call shares its state with this one, so the cancel
        // reaches the sleeping client.
        cancel.cancel();
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, 5000))
            return std::nullopt;
        return result;
    }

    // Answers a tool request the way the view model does: while the stream
    // stays open, on another connection.
    int m_toolRequests = 0;
    // One entry per tool request: 1 if the answer's stream was still open when the reply was about
    // to be posted, 0 if it had finished.
    QList<int> m_openWhenToolPosted;
    bool m_toolPostedOk = false;
    // The event is a copy, but the stream is a reference; it stays valid because ask awaits this
    // task while holding the stream.
    QCoro::Task<void> answerTool(DiscussEventStream &stream, DiscussEvent event)
    {
        if (event.kind() != DiscussEvent::Kind::ToolRequest)
            co_return;
        ++m_toolRequests;
        m_openWhenToolPosted.append(stream.isFinished() ? 0 : 1);
        const DiscussToolRequest request = event.toolRequest();
        QList<DiscussToolQueryResult> perQuery;
        perQuery.append(DiscussToolQueryResult { request.query.value_or(QString()),
                                                 QString::fromLatin1("r"), 3 });
        const auto posted = co_await m_client->postToolResult(
            request.callId,
            QStringLiteral(
                "〔全文检索命中〕\n[c1-u7] Call me Ishmael. Some years ago, never mind how long"),
            perQuery, std::nullopt, CancellationToken());
        m_toolPostedOk = posted.ok();
    }

private Q_SLOTS:
    // If the double cannot start, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(m_fixture.start()); }

    void init()
    {
        // Must come before the reset, because the previous client still refers to the old root's
        // transport.
        dropClient();
        m_fixture.reset();
        m_state = DiscussRoutes::install(m_service);
        AppServices &root = m_fixture.root();
        // Telemetry shares the root's token, keychain and defaults, but has its own transport and
        // clock.
        m_analyticsTransport = std::make_unique<TestTransport>(
            m_service.baseUrl(), m_analyticsClock, root.notifications(), &root.sessionToken());
        // The first star opens the unique_ptr, the second calls the operator of TestTransport that
        // yields what APIClient takes.
        m_analyticsApi = std::make_unique<APIClient>(**m_analyticsTransport);
        m_analytics
            = std::make_unique<Analytics>(m_analyticsApi.get(), m_analyticsClock,
                                          root.sessionToken(), root.keychain(), root.defaults());
        m_client = std::make_unique<DiscussClient>(root.transport(), m_analytics.get());
    }

    void cleanup()
    {
        // Qt Test calls cleanup after a failed check too, so the client goes before the root in
        // that case as well.
        dropClient();
        m_fixture.end();
    }

    void requestCarriesHeadersAndBody()
    {
        m_fixture.root().sessionToken().setToken(QStringLiteral("tok-1"));
        m_state->scripts.append({ DiscussAnswerStep::done() });
        const auto outcome = run(question());
        QVERIFY(outcome);
        QVERIFY(!outcome->startError);
        // value(0) gives an empty request when nothing was sent, so a missing request fails the
        // comparisons below and does not index past the end.
        const ServiceRequest sent = m_service.requests("POST", "/api/discuss").value(0);
        QCOMPARE(sent.header("Accept"), QByteArray("text/event-stream"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok-1"));
        QVERIFY(sent.hasHeader("X-Device-Id"));
        QCOMPARE(sent.header("X-Device-Platform"), QByteArray("linux"));
        QVERIFY(!sent.hasHeader("X-Folivo-Consent"));
        // Decoding the body that was sent has to give back the same request, which covers every
        // field that DiscussRequest compares.
        QCOMPARE(*DiscussRequest::fromJson(sent.json().object()), question());
    }

    // No token is set after init, so the Authorization header must be left out altogether, not
    // sent empty.
    void noTokenNoAuthorizationAndPathBaseNoDeviceHeaders()
    {
        // A base address with a path of its own: the request path does not
        // begin with "/api/", so no device headers go out.
        m_service.onExchange("POST", "/prefix/api/discuss", [](ServiceExchange *ex) {
            ex->beginStream(200, "text/event-stream");
            ex->write("data: [DONE]\n\n");
            ex->finish();
        });
        const std::unique_ptr<ServiceTransport> prefixed
            = m_fixture.transportTo(m_service.url("/prefix/"));
        // Declared after the transport it borrows, so it is destroyed first. It is built without
        // telemetry.
        DiscussClient client(*prefixed);
        const auto outcome = ClockDriver::run(ask(&client, question()), &m_fixture.clock());
        QVERIFY(outcome && !outcome->startError);
        const ServiceRequest sent = m_service.lastRequest();
        QCOMPARE(sent.path, QStringLiteral("/prefix/api/discuss"));
        QVERIFY(!sent.hasHeader("Authorization"));
        QVERIFY(!sent.hasHeader("X-Device-Id"));
    }

    // The whole answer, with a tool request answered on another connection
    // while the answer's stream stays open.
    void fullStreamWithToolRoundTrip()
    {
        // init does not touch these three, so they are cleared here.
        m_toolRequests = 0;
        m_openWhenToolPosted.clear();
        m_toolPostedOk = false;
        // Returns the task of answerTool and is no coroutine itself, so nothing in the running
        // task depends on the lambda's capture.
        const EventHook hook = [this](DiscussEventStream &stream, const DiscussEvent &event) {
            return answerTool(stream, event);
        };
        const auto outcome = run(question(QStringLiteral("Who is Ishmael?")), nullptr, hook);
        QVERIFY(outcome);
        QVERIFY(!outcome->startError);
        QVERIFY2(!outcome->endError, qPrintable(outcome->endError->debugText()));
        QCOMPARE(m_toolRequests, 1);
        QVERIFY(m_toolPostedOk);
        QCOMPARE(m_openWhenToolPosted, QList<int> { 1 });

        const QList<int> kinds = kindsOf(outcome->events);
        // Only the first three kinds and the last are fixed; the number of tokens between them is
        // left open. The lookups at 1 and 2 further down rely on this order.
        QCOMPARE(kinds.mid(0, 3), (QList<int> { Progress, Tool, Meta }));
        QCOMPARE(kinds.last(), Done);
        // The double's answer cites the passage the tool result gave it.
        QCOMPARE(tokensOf(outcome->events),
                 QStringLiteral(
                     "You asked: Who is Ishmael? The book says \u201CCall me Ishmael. Some "
                     "years ago, never mind\u2026\u201D ([the passage](folivo://uid/c1-u7))."));
        QCOMPARE(outcome->events.at(1).toolRequest().name, QStringLiteral("search_book"));
        QCOMPARE(outcome->events.at(2).meta().resolvedScope, std::optional(DiscussScope::Book));

        QCOMPARE(m_state->toolResults.size(), 1);
        QCOMPARE(m_state->toolResults.first().value("callId").toString(), QStringLiteral("call-1"));
        QCOMPARE(m_state->toolResults.first().value("perQuery").toArray().size(), 1);
        const ServiceRequest discuss = m_service.requests("POST", "/api/discuss").value(0);
        const ServiceRequest tool = m_service.requests("POST", "/api/discuss/tool-result").value(0);
        // Different connections show that the tool result did not have to wait for the answer's
        // connection to become free.
        QVERIFY(tool.connectionId != discuss.connectionId);
    }

    // Each event reaches the consumer while the rest of the answer is still
    // to come.
    void eventsArriveBeforeTheBodyEnds()
    {
        m_state->scripts.append({ DiscussAnswerStep::token("first"), DiscussAnswerStep::hold() });
        // Calls the client directly, because ask would read on to an end that the held answer does
        // not reach.
        std::optional<DiscussResult<DiscussEventStreamPtr>> started = ClockDriver::run(
            m_client->streamDiscussion(question(), CancellationToken(), {}), &m_fixture.clock());
        QVERIFY(started && started->ok());
        DiscussEventStreamPtr stream = started->value();
        // Nobody has called next() yet: the stream buffers events as they come in.
        QTRY_COMPARE_WITH_TIMEOUT(stream->bufferedCount(), 1, 5000);
        QVERIFY(!stream->isFinished());

        // The consumer stops: the stream ends normally, nothing more arrives.
        QSignalSpy finished(stream.get(), &DiscussEventStream::finished);
        stream->cancel();
        // Checked without turning the event loop, so cancel() has to emit finished before it
        // returns.
        QCOMPARE(finished.size(), 1);
        QVERIFY(stream->isFinished());
        QVERIFY(!stream->error());
        // An event buffered before the cancel is still handed out, and only after it comes the
        // end. The outer optional says whether the call finished, the inner one whether there was
        // an event; so "end && !*end" means a call that finished and found the stream over.
        const auto first = ClockDriver::run(stream->next());
        QVERIFY(first && *first);
        QCOMPARE((*first)->text(), QStringLiteral("first"));
        const auto end = ClockDriver::run(stream->next());
        QVERIFY(end && !*end);
    }

    // Each row gives the steps the double plays, the kinds of event that must come out and the way
    // the stream must end.
    void streamEndings_data()
    {
        QTest::addColumn<QList<DiscussAnswerStep>>("script");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<int>("end"); // 0 normal, -2 the client's error, 1 a read failure

        using S = DiscussAnswerStep;
        QTest::newRow("done ends normally")
            << QList<S> { S::token("a"), S::done() } << QList<int> { Token, Done } << 0;
        // The hold keeps the connection open after done, so this row passes only if the client
        // ends the stream at done and does not wait for the body to end.
        QTest::newRow("lines after done are not read")
            << QList<S> { S::token("a"), S::done(), S::token("late"), S::hold() }
            << QList<int> { Token, Done } << 0;
        QTest::newRow("body ends without done")
            << QList<S> { S::token("a"), S::token("b") } << QList<int> { Token, Token } << -2;
        // After an error event the end of the body is a normal ending even without done, and a
        // token that follows the error is still delivered.
        QTest::newRow("error event then body ends")
            << QList<S> { S::token("a"), S::frame({ { "error", "quota_exceeded" } }),
                          S::token("after") }
            << QList<int> { Token, Err, Token } << 0;
        // The half-written line yields no event, and the broken connection is a read failure,
        // unlike the row above where the body ends in good order.
        QTest::newRow("truncated mid-stream")
            << QList<S> { S::token("a"), S::raw("data: {\"tok"), S::cut(20) }
            << QList<int> { Token } << 1;
        // Covers a bare CR as line break and a CRLF split over two writes: the second step ends in
        // CR and the third begins with LF. The done line is followed by one break and no blank
        // line.
        QTest::newRow("CR and CRLF breaks")
            << QList<S> { S::raw("data: {\"token\":\"a\"}\r\r"),
                          S::raw("data: {\"token\":\"b\"}\r"), S::raw("\n\r\ndata: [DONE]\r\n") }
            << QList<int> { Token, Token, Done } << 0;
        // Each data line is decoded by itself. The two halves would be JSON if joined, but neither
        // is alone, so both are dropped and the only token is "ok", although no blank line comes
        // before it.
        QTest::newRow("undecodable frame skipped")
            << QList<S> { S::raw("data: {\"token\":\n"), S::raw("data: \"x\"}\n"), S::token("ok"),
                          S::done() }
            << QList<int> { Token, Done } << 0;
        // The unfinished last line still counts when the body ends; if it were dropped, Done would
        // be missing and the ending would be -2.
        QTest::newRow("last line without a break")
            << QList<S> { S::token("a"), S::raw("data: [DONE]") } << QList<int> { Token, Done }
            << 0;
    }

    void streamEndings()
    {
        QFETCH(QList<DiscussAnswerStep>, script);
        QFETCH(QList<int>, kinds);
        QFETCH(int, end);
        m_state->scripts.append(script);
        const auto outcome = run(question());
        QVERIFY(outcome);
        QVERIFY(!outcome->startError);
        QCOMPARE(kindsOf(outcome->events), kinds);
        switch (end) {
        case 0:
            QVERIFY2(!outcome->endError, qPrintable(outcome->endError->debugText()));
            break;
        case -2:
            QVERIFY(outcome->endError);
            QVERIFY(outcome->endError->isClientError(DiscussError::streamEndedEarlyCode));
            QCOMPARE(outcome->endError->apiError().underlying().localizedDescription,
                     QStringLiteral("Stream ended before completion"));
            break;
        default:
            QVERIFY(outcome->endError);
            QCOMPARE(outcome->endError->kind(), DiscussError::Kind::api);
            QCOMPARE(outcome->endError->apiError().kind(), APIError::Kind::networkError);
            // Both failures are reached through apiError(), so this keeps a lost connection apart
            // from the client's own early-end error.
            QVERIFY(!outcome->endError->isClientError(DiscussError::streamEndedEarlyCode));
        }
    }

    // Six replies cover the first try and five retries. Retry n waits n * 2000 ms, in total 30 s
    // on the manual clock, after which the last 502 is returned with the message from its body.
    void every502IsRetriedFiveTimes()
    {
        QList<ServiceReply> replies;
        for (int i = 0; i < 6; ++i)
            replies.append(ServiceReply::error(502, QStringLiteral("bad_gateway")));
        m_service.enqueue("POST", "/api/discuss", replies);
        QList<qint64> waits;
        const auto outcome = run(question(), &waits);
        QVERIFY(outcome && outcome->startError);
        QVERIFY(outcome->startError->isHttpStatus(502));
        QCOMPARE(outcome->startError->apiError().message(), std::optional<QString>("bad_gateway"));
        QCOMPARE(m_service.requestCount("POST", "/api/discuss"), 6);
        QCOMPARE(waits, (QList<qint64> { 2000, 4000, 6000, 8000, 10000 }));
    }

    // A 502 whose retry wait is cancelled becomes the final reply.
    void cancelled502WaitEndsWithThe502()
    {
        // The message from the body shows that the reply itself comes back. A cancelled wait after
        // a retryable 503 ends differently, as cancelled; see cancellingTheCallStopsARetryWait.
        const std::optional<Outcome> result = askAndCancelTheRetryWait(
            ServiceReply::json(502, QJsonObject { { "code", "upstream_down" } }));
        QVERIFY(result);
        QVERIFY(result->startError);
        QVERIFY(result->startError->isHttpStatus(502));
        QCOMPARE(result->startError->apiError().message(), std::optional<QString>("upstream_down"));
        QCOMPARE(m_service.requestCount("POST", "/api/discuss"), 1);
    }

    void a502ThenSuccessStreams()
    {
        // The queued reply is used up by the first request, so the retry is the one that meets the
        // script.
        m_service.enqueue("POST", "/api/discuss", { ServiceReply::status(502) });
        m_state->scripts.append({ DiscussAnswerStep::token("ok"), DiscussAnswerStep::done() });
        QList<qint64> waits;
        const auto outcome = run(question(), &waits);
        QVERIFY(outcome && !outcome->startError);
        QCOMPARE(tokensOf(outcome->events), QStringLiteral("ok"));
        QCOMPARE(waits, QList<qint64> { 2000 });
    }

    // A refused connection and a 502 share one retry counter.
    void refusedThen502SharesTheSchedule()
    {
        // Started and stopped just to obtain a port on which nothing listens. The replies are
        // queued while it is down and are served once it listens on that port again.
        ServiceDouble later;
        QVERIFY(later.start());
        const quint16 port = later.port();
        later.stop();
        later.enqueue("POST", "/api/discuss",
                      { ServiceReply::status(502),
                        ServiceReply::eventStream({ { 0, "data: [DONE]\n\n" } }) });
        const std::unique_ptr<ServiceTransport> transport
            = m_fixture.transportTo(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        DiscussClient client(*transport);

        // Stepped by hand and not with ClockDriver::run, because the service has to come up
        // between the start of the first wait and its end.
        std::optional<Outcome> result;
        auto runner = ClockDriver::storeInto(ask(&client, question()), &result);
        // Refused: the first wait; the service comes up meanwhile.
        QList<qint64> waits;
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.clock().sleeperCount(), 1, 5000);
        QVERIFY(later.start(port));
        // The clock stands still until it is advanced, so the distance to the next deadline is the
        // full length of the wait.
        waits.append(m_fixture.clock().now().msecsTo(m_fixture.clock().nextDeadline()));
        m_fixture.clock().advanceTo(m_fixture.clock().nextDeadline());
        // The 502: the second wait of the same schedule.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.clock().sleeperCount(), 1, 5000);
        waits.append(m_fixture.clock().now().msecsTo(m_fixture.clock().nextDeadline()));
        m_fixture.clock().advanceTo(m_fixture.clock().nextDeadline());
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
        QVERIFY(result);
        QVERIFY(!result->startError);
        QCOMPARE(kindsOf(result->events), QList<int> { Done });
        // With a counter of its own, the 502 would wait 2000 ms again; 4000 shows that it counts
        // as the second retry.
        QCOMPARE(waits, (QList<qint64> { 2000, 4000 }));
        // The refused attempt never reached the service, so it saw only the 502 and the success.
        QCOMPARE(later.requestCount("POST", "/api/discuss"), 2);
    }

    // A connection that is refused each time gives up after two retries, whereas a 502 gets five.
    void refusedEveryTimeFailsWithTheTransportError()
    {
        ServiceDouble gone;
        QVERIFY(gone.start());
        // Taken while the double is running, since that is when it has a port.
        const QString address = gone.baseUrl().toString();
        gone.stop();
        const std::unique_ptr<ServiceTransport> transport = m_fixture.transportTo(QUrl(address));
        DiscussClient client(*transport);
        QList<qint64> waits;
        const auto outcome = ClockDriver::run(ask(&client, question()), &m_fixture.clock(), &waits);
        QVERIFY(outcome && outcome->startError);
        QCOMPARE(outcome->startError->kind(), DiscussError::Kind::api);
        QCOMPARE(outcome->startError->apiError().kind(), APIError::Kind::networkError);
        QCOMPARE(outcome->startError->apiError().underlying().code,
                 int(QNetworkReply::ConnectionRefusedError));
        // Two retries, six seconds, then the error: no half-minute wait.
        QCOMPARE(waits, (QList<qint64> { 2000, 4000 }));
    }

    // The reason may stand under either key of the body, and both must lead to a retry.
    void authUnavailable503IsRetried_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("code") << "code";
        QTest::newRow("error") << "error";
    }

    void authUnavailable503IsRetried()
    {
        QFETCH(QString, key);
        m_fixture.root().sessionToken().setToken(QStringLiteral("tok"));
        m_service.enqueue("POST", "/api/discuss",
                          { ServiceReply::json(503, QJsonObject { { key, "auth_unavailable" } }) });
        m_state->scripts.append({ DiscussAnswerStep::done() });
        QList<qint64> waits;
        const auto outcome = run(question(), &waits);
        QVERIFY(outcome && !outcome->startError);
        QCOMPARE(waits, QList<qint64> { 2000 });
        QCOMPARE(m_analytics->queuedCount(), 1); // the 503 was reported once
    }

    // A 503 with any other reason than auth_unavailable is final: no wait, one request, and an
    // error marked as not safe to retry.
    void other503FailsAtOnce()
    {
        m_fixture.root().sessionToken().setToken(QStringLiteral("tok"));
        m_service.enqueue("POST", "/api/discuss",
                          { ServiceReply::error(503, QStringLiteral("maintenance")) });
        QList<qint64> waits;
        const auto outcome = run(question(), &waits);
        QVERIFY(outcome && outcome->startError);
        QCOMPARE(outcome->startError->kind(), DiscussError::Kind::serviceUnavailable);
        QCOMPARE(outcome->startError->unavailable().retrySafe, false);
        QVERIFY(waits.isEmpty());
        QCOMPARE(m_service.requestCount("POST", "/api/discuss"), 1);
        QCOMPARE(m_analytics->queuedCount(), 1);
    }

    // Ends in the same error kind as other503FailsAtOnce, so retrySafe is what tells a caller that
    // asking again later may help. It is true only because the last reply still said
    // auth_unavailable.
    void retryable503AfterFiveRetriesIsRetrySafe()
    {
        QList<ServiceReply> replies;
        for (int i = 0; i < 6; ++i)
            replies.append(ServiceReply::json(503, QJsonObject { { "code", "auth_unavailable" } }));
        m_service.enqueue("POST", "/api/discuss", replies);
        QList<qint64> waits;
        const auto outcome = run(question(), &waits);
        QVERIFY(outcome && outcome->startError);
        QCOMPARE(outcome->startError->kind(), DiscussError::Kind::serviceUnavailable);
        QCOMPARE(outcome->startError->unavailable().retrySafe, true);
        QCOMPARE(waits.size(), 5);
        QCOMPARE(m_service.requestCount("POST", "/api/discuss"), 6);
    }

    // Rows give a reply, the message the error must carry and how often the account-required
    // notification must be posted.
    void statusErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // "<none>": no message
        QTest::addColumn<int>("accountRequiredPosts");

        // A 401 carries no message at all, even when its body has a code.
        QTest::newRow("401 ignores its code")
            << 401 << QByteArray(R"({"code":"token_expired"})") << "<none>" << 0;
        QTest::newRow("403 account_required in error")
            << 403 << QByteArray(R"({"error":"account_required"})") << "account_required" << 1;
        // When both keys are present, the message comes from code and not from "x".
        QTest::newRow("403 account_required in code")
            << 403 << QByteArray(R"({"code":"account_required","error":"x"})") << "account_required"
            << 1;
        // An empty code still blocks error as the source of the message, which falls back to the
        // status text; the notification nevertheless looks at error and is posted.
        QTest::newRow("403 empty code is not replaced by error")
            << 403 << QByteArray(R"({"code":"","error":"account_required"})")
            << "Server returned error code: 403" << 1;
        QTest::newRow("429 with a code")
            << 429 << QByteArray(R"({"code":"rate_limited"})") << "rate_limited" << 0;
        // A body that is not JSON, or as in the next row not a JSON object, gives the generic text
        // with the status number.
        QTest::newRow("500 not JSON")
            << 500 << QByteArray("oops") << "Server returned error code: 500" << 0;
        QTest::newRow("404 JSON array")
            << 404 << QByteArray("[1]") << "Server returned error code: 404" << 0;
    }

    void statusErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(int, accountRequiredPosts);

        int posts = 0;
        m_fixture.center().addObserver(AuthTokenStore::accountRequiredNotification, this,
                                       [&posts](const Notification &) { ++posts; });
        m_service.enqueue("POST", "/api/discuss",
                          { ServiceReply::raw(status, body, "application/json") });
        const auto outcome = run(question());
        // Removed before the first check: a failing check returns from the function, and the
        // observer would be left with a reference to a dead local.
        m_fixture.center().removeObservers(this);
        QVERIFY(outcome && outcome->startError);
        QVERIFY(outcome->startError->isHttpStatus(status));
        const std::optional<QString> got = outcome->startError->apiError().message();
        QCOMPARE(got.value_or(QStringLiteral("<none>")), message);
        QCOMPARE(posts, accountRequiredPosts);
    }

    // The notification's object is the token in use when the request was refused, so a handler can
    // tell it from a newer one. The request id comes from the reply's X-Request-ID header.
    void unauthorizedPostsTheTokenNotification()
    {
        m_fixture.root().sessionToken().setToken(QStringLiteral("old-token"));
        QList<Notification> seen;
        m_fixture.center().addObserver(AuthTokenStore::unauthorizedNotification, this,
                                       [&seen](const Notification &n) { seen.append(n); });
        m_service.enqueue(
            "POST", "/api/discuss",
            { ServiceReply::error(401, "unauthorized").withHeader("X-Request-ID", "req-9") });
        const auto outcome = run(question());
        m_fixture.center().removeObservers(this);
        QVERIFY(outcome && outcome->startError && outcome->startError->isHttpStatus(401));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().object.toString(), QStringLiteral("old-token"));
        QCOMPARE(seen.first().userInfo.value("request_id").toString(), QStringLiteral("req-9"));
        QCOMPARE(seen.first().userInfo.value("route").toString(), QStringLiteral("/api/discuss"));
    }

    void cancellingTheCallStopsARetryWait()
    {
        // Here the cancel wins over the reply: the error is cancelled and not serviceUnavailable,
        // and no second request goes out.
        const std::optional<Outcome> result = askAndCancelTheRetryWait(
            ServiceReply::json(503, QJsonObject { { "code", "auth_unavailable" } }));
        QVERIFY(result);
        QVERIFY(result->startError);
        QCOMPARE(result->startError->kind(), DiscussError::Kind::cancelled);
        QCOMPARE(m_service.requestCount("POST", "/api/discuss"), 1);
    }
};

// Runs with a QCoreApplication and without a GUI; the network and the coroutines need its event
// loop. The .moc include is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDiscussClient)
#include "tst_DiscussClient.moc"
