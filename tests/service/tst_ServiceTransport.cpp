/*
 * Runs calls through the transport against a local HTTP service and checks both ends: the result
 * the caller gets and the request the service recorded. Most tests script a reply for a route,
 * build a call with the helper, drive it to its end and compare. Deadlines and retry waits run on
 * a manual clock, so those tests state exact times, while the idle time of opened streams is
 * measured in real time. The fixture shared by the tests is reset before and ended after each data
 * row; tests that need another base address or an observer build a transport of their own.
 */
#include "ClockDriver.h"
#include "Drain.h"
#include "ServiceFixture.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "app/AppServices.h"
#include "platform/AppConfig.h"
#include "platform/CancellationToken.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "service/ResponseInspector.h"
#include "service/RouteTemplate.h"
#include "service/ServiceTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace folivo;

using namespace std::chrono_literals;

// QTest::addColumn and QFETCH carry their values through QMetaType, so the types used as columns
// are declared to it.
Q_DECLARE_METATYPE(ServiceReply)

namespace {

// What the test does to a transfer that has its head but will not end by itself: leave it alone,
// let its deadline pass, or cancel it.
enum class After { Nothing, Deadline, Cancel };

// The body is 35 bytes long, and its first 10 are {"books":[ so a cut there leaves broken JSON as
// well as a short body.
const QByteArray wholeBody = R"({"books":["a","b","c","d","e","f"]})";

} // namespace

Q_DECLARE_METATYPE(After)
Q_DECLARE_METATYPE(ServiceCall::Token)
Q_DECLARE_METATYPE(ServiceCall::DeviceHeaders)
Q_DECLARE_METATYPE(ServiceCall::Notices)

// The one transport of the service clients, against the service double over
// loopback: what counts as a complete reply, the request it builds, streams
// handed over after their head, and who is told about the session answers.
class TestServiceTransport : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Bound to a part of m_fixture, so m_fixture has to stay declared above it: members are
    // initialized in the order of their declaration.
    ServiceDouble &m_service = m_fixture.service();

    ServiceTransport &transport() { return m_fixture.transport(); }

    // Leaves all but the address at the defaults of ServiceCall. The path is given without a
    // leading slash and is joined to the transport's base, while the routes of the service are
    // written with one.
    ServiceCall get(const QString &path)
    {
        ServiceCall call;
        call.url = transport().endpoint(path);
        return call;
    }

    // Whether a reply of the transport's network manager has its status line.
    bool headArrived()
    {
        // The manager is the parent of the replies it creates, so they can be found from here
        // although the transport keeps them to itself. The attribute stays invalid until the
        // status line has been read.
        const auto replies = m_fixture.root().network().findChildren<QNetworkReply *>();
        return std::any_of(replies.begin(), replies.end(), [](const QNetworkReply *reply) {
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        });
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    // QtTest calls init() and cleanup() around each data row, not just around each test function,
    // so no row starts with the state of the one before.
    void init() { m_fixture.reset(); }
    void cleanup() { m_fixture.end(); }

    // A reply is an answer only when its transfer completed.
    void onlyCompleteRepliesAreAnswers_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        QTest::addColumn<After>("after"); // what the test does once the head arrived
        QTest::addColumn<int>("failure"); // -1: an answer; else the network error's code

        const ServiceReply whole = ServiceReply::raw(200, wholeBody, "application/json");
        // The same 35 bytes in two pieces of 10 and 25, sent without a pause.
        const QList<ServiceReply::Step> steps { { 0, wholeBody.left(10) },
                                                { 0, wholeBody.mid(10) } };
        QTest::newRow("whole body") << whole << After::Nothing << -1;
        // No length and no last chunk announce the end here, so the closed connection is the
        // regular end of the body and must not be taken for a cut.
        QTest::newRow("body ended by closing the connection")
            << ServiceReply::stream(200, "application/json", steps, ServiceReply::Framing::Close)
            << After::Nothing << -1;
        QTest::newRow("cut after the head")
            << whole.cutAfter(0) << After::Nothing << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("cut after 10 bytes")
            << whole.cutAfter(10) << After::Nothing << int(QNetworkReply::RemoteHostClosedError);
        // A chunked body has a closing chunk of its own, so the loss of the connection before it
        // shows that the body is incomplete even without an announced length.
        QTest::newRow("chunked body cut after 10 bytes")
            << ServiceReply::stream(200, "application/json", steps).cutAfter(10) << After::Nothing
            << int(QNetworkReply::RemoteHostClosedError);
        // The status does not excuse a broken body: a 500 that is cut gives a network error, not
        // an answer with status 500.
        QTest::newRow("error body cut")
            << ServiceReply::error(500, "boom").cutAfter(3) << After::Nothing
            << int(QNetworkReply::RemoteHostClosedError);
        // A stalled reply neither ends nor closes, so only the deadline or a cancel can finish the
        // call. The deadline therefore has to cover the body too, not just the wait for the head.
        QTest::newRow("stall after the head, deadline")
            << whole.stallAfter(0) << After::Deadline << int(QNetworkReply::TimeoutError);
        QTest::newRow("stall mid-body, deadline")
            << whole.stallAfter(10) << After::Deadline << int(QNetworkReply::TimeoutError);
        QTest::newRow("cancel after the head")
            << whole.stallAfter(0) << After::Cancel << int(QNetworkReply::OperationCanceledError);
    }
    void onlyCompleteRepliesAreAnswers()
    {
        QFETCH(ServiceReply, reply);
        QFETCH(After, after);
        QFETCH(int, failure);
        m_service.reply("GET", QStringLiteral("/api/books"), reply);
        ServiceCall call = get(QStringLiteral("api/books"));
        call.deadline = 4000ms;
        // Counts the requests that the transport itself makes, since the manager emits finished
        // once for each of its replies.
        QSignalSpy sent(&m_fixture.root().network(), &QNetworkAccessManager::finished);
        CancellationToken cancel;
        std::optional<APIResult<ServiceResponse>> result;
        // The call runs on while the test goes ahead, so the test can step in during the transfer.
        // The result stays empty until the call has ended.
        auto runner = ClockDriver::storeInto(transport().send(std::move(call), cancel), &result);

        if (after != After::Nothing) {
            // Without this wait the deadline or the cancel could strike before the head had
            // arrived, and the row would test another case than its name says.
            QTRY_VERIFY(headArrived());
            QVERIFY(Drain::events());
            QVERIFY(!result);
        }
        if (after == After::Deadline) {
            // The deadline of 4000 ms is tested at its edge: at 3999 ms the call must still be
            // pending, and the one millisecond that follows ends it.
            m_fixture.clock().advance(3999ms);
            QVERIFY(Drain::events());
            QVERIFY(!result);
            m_fixture.clock().advance(1ms);
        } else if (after == After::Cancel) {
            cancel.cancel();
        }
        // Ending the call takes turns of the event loop, even after the clock has moved or the
        // token was cancelled, so the result is polled for.
        QTRY_VERIFY(result.has_value());
        if (failure < 0) {
            // The message is evaluated even when the check passes, hence the second look at ok()
            // before error() is read.
            QVERIFY2(result->ok(),
                     qPrintable(result->ok() ? QString() : result->error().debugText()));
            QCOMPARE(result->value().statusCode, 200);
            QCOMPARE(result->value().body, wholeBody);
        } else {
            QVERIFY(!result->ok());
            QCOMPARE(result->error().kind(), APIError::Kind::networkError);
            // The kind is the same for a cut, a deadline and a cancel; the underlying code is what
            // tells them apart.
            QCOMPARE(result->error().underlying().code, failure);
        }
        // One request of the transport's, never retried. (Qt itself may send
        // it again on a new connection when the first closes before the reply
        // was read, so the service can count two.)
        QCOMPARE(sent.size(), 1);
        QVERIFY(m_service.requestCount("GET", QStringLiteral("/api/books")) >= 1);
    }

    void buildsTheRequest_data()
    {
        QTest::addColumn<QString>("base");
        // Where the token comes from: the session, the call itself, or nowhere.
        QTest::addColumn<ServiceCall::Token>("token");
        QTest::addColumn<ServiceCall::DeviceHeaders>("device");
        QTest::addColumn<QByteArray>("authorization"); // "-": none
        QTest::addColumn<bool>("deviceHeaders");
        using T = ServiceCall::Token;
        using D = ServiceCall::DeviceHeaders;
        QTest::newRow("session token")
            << "/" << T::Session << D::UnderApi << QByteArray("Bearer session") << true;
        // The call names no explicit token, so an empty one is sent. The header is still there,
        // which sets this case apart from a call without a token.
        QTest::newRow("explicit empty token")
            << "/" << T::Explicit << D::UnderApi << QByteArray("Bearer") << true;
        // The session token is set for this row as well, so the header is missing by the call's
        // choice and not for want of a token.
        QTest::newRow("no token though signed in")
            << "/" << T::None << D::UnderApi << QByteArray("-") << true;
        // The full path is /p/api/things, which does not begin with /api/, so a call that wants
        // its device headers under the api only goes without them. The token does not depend on
        // the path.
        QTest::newRow("base path, headers under api only")
            << "/p/" << T::Session << D::UnderApi << QByteArray("Bearer session") << false;
        QTest::newRow("base path, headers always")
            << "/p/" << T::Session << D::Always << QByteArray("Bearer session") << true;
    }
    void buildsTheRequest()
    {
        QFETCH(QString, base);
        QFETCH(ServiceCall::Token, token);
        QFETCH(ServiceCall::DeviceHeaders, device);
        QFETCH(QByteArray, authorization);
        QFETCH(bool, deviceHeaders);
        m_fixture.root().sessionToken().setToken(QStringLiteral("session"));
        m_service.reply("POST", base + QStringLiteral("api/things"), ServiceReply::noContent());
        // A transport of its own for each row, because the base address belongs to the transport
        // and not to the call.
        const std::unique_ptr<ServiceTransport> based = m_fixture.transportTo(m_service.url(base));
        ServiceCall call;
        call.url = based->endpoint(QStringLiteral("api/things"));
        call.method = "POST";
        call.body = QByteArray("{}");
        call.token = token;
        call.deviceHeaders = device;
        const auto result = ClockDriver::run(based->send(std::move(call)));
        // A 204 has no body and still counts as a complete answer.
        QVERIFY(result && result->ok());
        QCOMPARE(result->value().statusCode, 204);

        const ServiceRequest sent = m_service.lastRequest();
        QCOMPARE(sent.path, base + QStringLiteral("api/things"));
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        // Trimmed because an empty token leaves "Bearer " with a trailing space, which need not
        // survive the trip; both forms compare as "Bearer".
        if (authorization == "-")
            QVERIFY(!sent.hasHeader("Authorization"));
        else
            QCOMPARE(sent.header("Authorization").trimmed(), authorization);
        QCOMPARE(sent.hasHeader("X-Device-Id"), deviceHeaders);
        QCOMPARE(sent.hasHeader("X-Device-Platform"), deviceHeaders);
        // The id sent is the one the keychain still returns afterwards, so it is a lasting id and
        // not one made up for each request.
        if (deviceHeaders)
            QCOMPARE(sent.header("X-Device-Id"),
                     m_fixture.root().keychain().readOrCreateDeviceId().toUtf8());
    }

    // A stream is handed over once its head is in, while its body still
    // comes; other replies are read whole.
    void openHandsOverASuccessAfterItsHead()
    {
        // The exchange belongs to the service and may be gone by the time the test wants it; the
        // QPointer then turns null, and the check before the next write catches that.
        QPointer<ServiceExchange> exchange;
        m_service.onExchange("POST", QStringLiteral("/api/stream"),
                             [&exchange](ServiceExchange *ex) {
                                 exchange = ex;
                                 // Head and first event go out, but the exchange is not finished,
                                 // so open() can only return here if it does not wait for the end
                                 // of the body.
                                 ex->beginStream(200, "text/event-stream");
                                 ex->write("data: one\n\n");
                             });
        ServiceCall call = get(QStringLiteral("api/stream"));
        call.method = "POST";
        call.body = QByteArray("{}");
        const auto opened = ClockDriver::run(transport().open(std::move(call)));
        QVERIFY(opened && opened->ok());
        // The caller owns the stream it is handed, and the unique_ptr deletes it on every way out,
        // a failed check included.
        std::unique_ptr<QNetworkReply> stream(opened->value().stream);
        QVERIFY(stream);
        QCOMPARE(opened->value().response.statusCode, 200);
        QVERIFY(!stream->isFinished());
        // "data: one" and its two line feeds make 11 bytes. They are only counted here and not
        // read, so that the readAll() below returns both events.
        QTRY_COMPARE(stream->bytesAvailable(), qint64(11));
        QVERIFY(exchange);
        // Sent after the hand-over, so these bytes show that the reply goes on receiving once the
        // transport has let go of it.
        exchange->write("data: two\n\n");
        exchange->finish();
        QTRY_VERIFY(stream->isFinished());
        QCOMPARE(stream->readAll(), QByteArray("data: one\n\ndata: two\n\n"));
        QCOMPARE(stream->error(), QNetworkReply::NoError);

        // The same route now refuses. A status that is no success gives no stream: its body is
        // read whole into the response, where httpFailure() can find the message.
        m_service.reply("POST", QStringLiteral("/api/stream"),
                        ServiceReply::error(429, "slow_down"));
        ServiceCall refused = get(QStringLiteral("api/stream"));
        refused.method = "POST";
        const auto answered = ClockDriver::run(transport().open(std::move(refused)));
        // The result is ok although the status is 429: open() fails when there is no complete
        // reply, not when the service says no.
        QVERIFY(answered && answered->ok());
        QVERIFY(!answered->value().stream);
        QCOMPARE(answered->value().response.statusCode, 429);
        QCOMPARE(ServiceTransport::httpFailure(answered->value().response).message(),
                 std::optional<QString>(QStringLiteral("slow_down")));
    }

    // A success is handed over once its head is in, however its body ends;
    // its reader learns a broken body from transferFailure(), whether or not
    // the reply itself reports an error.
    void openedStreamsShowHowTheirBodyEnded_data()
    {
        // The body has 35 bytes, so cuts at 0 and 10 lose all of it or its last 25 bytes.
        QTest::addColumn<int>("cutAfter"); // -1: the whole body
        QTest::newRow("whole body") << -1;
        QTest::newRow("cut after the head") << 0;
        QTest::newRow("cut after 10 bytes") << 10;
    }
    void openedStreamsShowHowTheirBodyEnded()
    {
        QFETCH(int, cutAfter);
        const ServiceReply whole = ServiceReply::raw(200, wholeBody, "application/json");
        m_service.reply("GET", QStringLiteral("/api/books"),
                        cutAfter < 0 ? whole : whole.cutAfter(cutAfter));
        const auto opened = ClockDriver::run(transport().open(get(QStringLiteral("api/books"))));
        // Holds for the cut replies as well, even for the one cut at 0, because the head is all
        // that open() waits for.
        QVERIFY(opened && opened->ok());
        std::unique_ptr<QNetworkReply> stream(opened->value().stream);
        QVERIFY(stream);
        QTRY_VERIFY(stream->isFinished());
        // Read before transferFailure() is asked, as that needs the number of bytes the reader
        // got. In the row cut at 10 it is told 10, for a body of 35.
        const QByteArray body = stream->readAll();
        const std::optional<Error> failure
            = ServiceTransport::transferFailure(*stream, body.size());
        if (cutAfter < 0) {
            QCOMPARE(body, wholeBody);
            QVERIFY2(!failure, qPrintable(failure ? failure->localizedDescription : QString()));
        } else {
            // What arrived before the cut is still delivered, so a reader that skips
            // transferFailure() would take these bytes for the whole body.
            QCOMPARE(body, wholeBody.left(cutAfter));
            QVERIFY(failure);
            QCOMPARE(failure->code, int(QNetworkReply::RemoteHostClosedError));
        }
    }

    // An opened reply ends after its idle time without a byte: silent before
    // its head (open() fails) or after it (its reader learns a time-out from
    // transferFailure()). A stream whose pieces come closer together than the
    // idle time runs as long as it lasts.
    void openedStreamsEndAfterTheirIdleTime_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        // False when open() itself must fail because no head came within the idle time.
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("failure"); // -1: the whole body
        // Nothing is sent at all, not even a status line, so there is no stream that could be
        // handed over.
        QTest::newRow("silent before the head")
            << ServiceReply::stall() << false << int(QNetworkReply::TimeoutError);
        const QByteArray frame = ServiceReply::sseEvent("{}");
        // Kept open after its only frame, so the stream never ends by itself and the idle time has
        // to end it.
        QTest::newRow("silent after a frame")
            << ServiceReply::eventStream({ { 0, frame } }).keptOpen() << true
            << int(QNetworkReply::TimeoutError);
        // Six gaps of a quarter of the idle time: a stream of one and a half
        // idle times, never silent for long.
        QList<ServiceReply::Step> trickle;
        // Each pause of 200 ms stays well below the idle time of 800 ms, yet the stream as a whole
        // outlasts it. A limit on the total time instead of on the silence would fail this row.
        for (int i = 0; i < 6; ++i)
            trickle.append({ i == 0 ? 0 : 200, frame });
        QTest::newRow("pieces within the idle time")
            << ServiceReply::eventStream(trickle) << true << -1;
    }
    void openedStreamsEndAfterTheirIdleTime()
    {
        QFETCH(ServiceReply, reply);
        QFETCH(bool, opens);
        QFETCH(int, failure);
        // Real time, not the manual clock, which this test never moves. The value has to stay well
        // above the 200 ms pauses of the trickled stream, or a slow machine could end that one
        // early.
        const auto idle = 800ms;
        m_service.reply("POST", QStringLiteral("/api/stream"), reply);
        ServiceCall call = get(QStringLiteral("api/stream"));
        call.method = "POST";
        call.body = QByteArray("{}");
        call.idleTimeout = idle;
        QElapsedTimer waited;
        // Started before the call is sent, so that the time measured can only be longer than the
        // silence itself, and the checks for at least 800 ms hold.
        waited.start();
        std::optional<APIResult<ServiceOpening>> opened;
        auto runner = ClockDriver::storeInto(transport().open(std::move(call)), &opened);
        QTRY_VERIFY_WITH_TIMEOUT(opened.has_value(), 10000);
        // The silence came before the head, so the error is the result of open() and there is no
        // stream to look at.
        if (!opens) {
            QVERIFY(!opened->ok());
            QCOMPARE(opened->error().kind(), APIError::Kind::networkError);
            QCOMPARE(opened->error().underlying().code, failure);
            QVERIFY(waited.elapsed() >= idle.count());
            return;
        }
        QVERIFY(opened->ok());
        std::unique_ptr<QNetworkReply> stream(opened->value().stream);
        QVERIFY(stream);
        QTRY_VERIFY_WITH_TIMEOUT(stream->isFinished(), 10000);
        const QByteArray body = stream->readAll();
        // The reader learns of a time-out here and not from open(), which had already succeeded
        // when the silence began.
        const std::optional<Error> ended = ServiceTransport::transferFailure(*stream, body.size());
        if (failure < 0) {
            QVERIFY2(!ended, qPrintable(ended ? ended->localizedDescription : QString()));
            // All six frames have to arrive, which shows that each piece started the idle time
            // anew.
            QCOMPARE(body, ServiceReply::sseEvent("{}").repeated(6));
        } else {
            QVERIFY(ended);
            QCOMPARE(ended->code, failure);
            QVERIFY(waited.elapsed() >= idle.count());
        }
    }

    // Retries run on the clock; the observer sees every reply, the retried one too.
    void retriesOnTheClock()
    {
        // The queued replies are used up one for each request, so the call meets 503, then 502,
        // then a success.
        m_service.enqueue("GET", QStringLiteral("/api/busy"),
                          { ServiceReply::error(503, "busy"), ServiceReply::error(502, "gateway"),
                            ServiceReply::json({ { "ok", true } }) });
        ServiceCall call = get(QStringLiteral("api/busy"));
        call.retries = true;
        QList<int> seen;
        // The lambda writes to a local list, which is fine as the call has ended before the
        // function returns.
        call.replyObserver = [&seen](const ServiceResponse &r) { seen.append(r.statusCode); };
        QList<qint64> waits;
        const auto result
            = ClockDriver::run(transport().send(std::move(call)), &m_fixture.clock(), &waits);
        QVERIFY(result && result->ok());
        QCOMPARE(seen, (QList<int> { 503, 502, 200 }));
        // The wait doubles from 2000 to 4000 ms. The driver moves the manual clock over these
        // waits and notes them, so none of the 6000 ms is really spent.
        QCOMPARE(waits, (QList<qint64> { 2000, 4000 }));

        // Without retries the first reply is the answer.
        m_service.enqueue("GET", QStringLiteral("/api/busy"),
                          { ServiceReply::error(502, "gateway") });
        // The same list of waits is passed again, so a retry would show up as a third entry.
        const auto once = ClockDriver::run(transport().send(get(QStringLiteral("api/busy"))),
                                           &m_fixture.clock(), &waits);
        QVERIFY(once && once->ok());
        // A 502 that is not retried is handed to the caller as an ordinary answer, not turned into
        // an error.
        QCOMPARE(once->value().statusCode, 502);
        QCOMPARE(waits.size(), 2);
    }

    void notices_data()
    {
        // Decides which answers are announced. Inspector reports a 401 if a token was sent, and a
        // 403 with the consent header. InspectorAndAccount also reports a 403 that requires an
        // account. Pipeline reports that one too, but not the consent, and treats a 401 by where
        // the token came from.
        QTest::addColumn<ServiceCall::Notices>("notices");
        QTest::addColumn<ServiceCall::Token>("token");
        QTest::addColumn<ServiceReply>("reply");
        // The names in the order of their posting; an empty list means that nothing may be posted.
        QTest::addColumn<QStringList>("posted");
        using N = ServiceCall::Notices;
        using T = ServiceCall::Token;
        const QString unauthorized = AuthTokenStore::unauthorizedNotification;
        const QString account = AuthTokenStore::accountRequiredNotification;
        const QString consent = ResponseInspector::consentRejectedNotification;
        const ServiceReply expired = ServiceReply::error(401, "unauthorized");
        const ServiceReply required = ServiceReply::error(403, "account_required");
        const ServiceReply noConsent
            = ServiceReply::error(403, "consent").withHeader("X-Folivo-Consent", "required");
        QTest::newRow("inspector, 401 with a token")
            << N::Inspector << T::Session << expired << QStringList { unauthorized };
        QTest::newRow("inspector, 401 without a token")
            << N::Inspector << T::None << expired << QStringList {};
        QTest::newRow("inspector, 403 consent")
            << N::Inspector << T::Session << noConsent << QStringList { consent };
        QTest::newRow("inspector, 403 account required")
            << N::Inspector << T::Session << required << QStringList {};
        QTest::newRow("stream, 403 account required")
            << N::InspectorAndAccount << T::Session << required << QStringList { account };
        // Here the pipeline differs from the inspector, which stays silent about the same reply
        // because no token was sent.
        QTest::newRow("pipeline, 401 without a token")
            << N::Pipeline << T::None << expired << QStringList { unauthorized };
        // The refused token was the call's own and not the session's, so the session is not
        // reported as unauthorized.
        QTest::newRow("pipeline, 401 with an explicit token")
            << N::Pipeline << T::Explicit << expired << QStringList {};
        QTest::newRow("pipeline, 403 account required")
            << N::Pipeline << T::Session << required << QStringList { account };
        QTest::newRow("pipeline, 403 consent")
            << N::Pipeline << T::Session << noConsent << QStringList {};
    }
    void notices()
    {
        QFETCH(ServiceCall::Notices, notices);
        QFETCH(ServiceCall::Token, token);
        QFETCH(ServiceReply, reply);
        QFETCH(QStringList, posted);
        // Signed in for each row, so rows without a token test the choice made by the call and not
        // a missing session.
        m_fixture.root().sessionToken().setToken(QStringLiteral("tok"));
        m_service.reply("GET", QStringLiteral("/api/x"), reply);
        ServiceCall call = get(QStringLiteral("api/x"));
        call.notices = notices;
        call.token = token;
        call.explicitToken = QStringLiteral("mine");
        const auto result = ClockDriver::run(transport().send(std::move(call)));
        // A 401 or 403 is still a complete answer, so the call succeeds; the notifications come on
        // top of the result and do not replace it.
        QVERIFY(result && result->ok());
        // The session store's own answer to a required account is not the transport's.
        QStringList names = m_fixture.postedNames();
        names.removeAll(AuthTokenStore::sessionRefreshedNotification);
        QCOMPARE(names, posted);
    }

    // What identifies the session follows a redirect only within the
    // service's origin; a request without it goes where it is sent.
    void redirectsStayWithinTheServiceOrigin_data()
    {
        QTest::addColumn<QString>("elsewhere"); // "port", "host" or "origin"
        QTest::addColumn<ServiceCall::Token>("token");
        QTest::addColumn<ServiceCall::DeviceHeaders>("device");
        QTest::addColumn<bool>("followed");
        using T = ServiceCall::Token;
        using D = ServiceCall::DeviceHeaders;
        // Another port on the same host is another origin, as an origin is made up of scheme, host
        // and port.
        QTest::newRow("token, 302 to another port") << "port" << T::Session << D::UnderApi << false;
        QTest::newRow("token, 301 to another host name")
            << "host" << T::Session << D::UnderApi << false;
        // The device headers identify the session as well, so they alone are enough to stop the
        // redirect.
        QTest::newRow("device headers only, 302 to another port")
            << "port" << T::None << D::Always << false;
        QTest::newRow("token, 302 within the origin")
            << "origin" << T::Session << D::UnderApi << true;
        // With neither token nor device headers there is nothing to protect, and the call may
        // leave the origin.
        QTest::newRow("nothing of the session, 302 to another port")
            << "port" << T::None << D::Never << true;
    }
    void redirectsStayWithinTheServiceOrigin()
    {
        QFETCH(QString, elsewhere);
        QFETCH(ServiceCall::Token, token);
        QFETCH(ServiceCall::DeviceHeaders, device);
        QFETCH(bool, followed);
        m_fixture.root().sessionToken().setToken(QStringLiteral("session"));
        // A second service on a port of its own, so that a request which leaves the origin really
        // arrives somewhere and can be looked at.
        ServiceDouble other;
        QVERIFY(other.start());
        const QByteArray landing = "/api/landing";
        other.reply("GET", QString::fromLatin1(landing), ServiceReply::noContent());
        // Both services answer the landing path, so a redirect that is wrongly followed ends in a
        // 204 and not in a 404 that might hide it.
        m_service.reply("GET", QString::fromLatin1(landing), ServiceReply::noContent());
        // Only "port" leads to the other service. "host" and "origin" both start from the
        // service's own address.
        QUrl target = elsewhere == QLatin1String("port")
            ? other.url(QString::fromLatin1(landing))
            : m_service.url(QString::fromLatin1(landing));
        // Reaches the same service on the same port under another name, so the row fails if
        // origins are compared by port or by the machine behind them.
        if (elsewhere == QLatin1String("host"))
            target.setHost(QStringLiteral("localhost"));
        m_service.reply("GET", QStringLiteral("/api/sync/v1/books/b1/files"),
                        ServiceReply::status(elsewhere == QLatin1String("host") ? 301 : 302)
                            .withHeader("Location", target.toEncoded()));
        ServiceCall call = get(QStringLiteral("api/sync/v1/books/b1/files"));
        call.token = token;
        call.deviceHeaders = device;
        const auto result = ClockDriver::run(transport().send(std::move(call)));
        QVERIFY(result);

        // A landing can be recorded by either service, so both are searched. The service's own
        // list also holds the request that was redirected, which the path sorts out.
        QList<ServiceRequest> landed = other.requests();
        for (const ServiceRequest &request : m_service.requests()) {
            if (request.path == QString::fromLatin1(landing))
                landed.append(request);
        }
        if (followed) {
            QVERIFY2(result->ok(),
                     qPrintable(result->ok() ? QString() : result->error().debugText()));
            QCOMPARE(result->value().statusCode, 204);
            QCOMPARE(landed.size(), 1);
            // Within the origin the token goes along with the redirect; the row without a token
            // must not gain one on the way.
            QCOMPARE(landed.first().hasHeader("Authorization"),
                     token == ServiceCall::Token::Session);
        } else {
            QVERIFY(!result->ok());
            // The caller gets an error and not the bare 302, so a refused redirect cannot be
            // mistaken for an answer.
            QCOMPARE(result->error().underlying().code, int(QNetworkReply::InsecureRedirectError));
            // Looked at before the check for an empty list, so that if a request did get through
            // with session headers, the failure names the header.
            for (const ServiceRequest &request : landed) {
                QVERIFY(!request.hasHeader("Authorization"));
                QVERIFY(!request.hasHeader("X-Device-Id"));
            }
            QVERIFY(landed.isEmpty());
        }
    }

    // The device headers go to the service's own origin, whatever the path.
    void deviceHeadersGoToTheServiceOnly()
    {
        // Another port and so another origin, though its path begins with /api/ like the service's
        // own.
        ServiceDouble other;
        QVERIFY(other.start());
        other.reply("GET", QStringLiteral("/api/elsewhere"), ServiceReply::noContent());
        // UnderApi would fit this path and Always fits any path, so in both cases it is only the
        // foreign origin that keeps the headers back.
        for (const ServiceCall::DeviceHeaders device :
             { ServiceCall::DeviceHeaders::UnderApi, ServiceCall::DeviceHeaders::Always }) {
            ServiceCall call;
            call.url = other.url(QStringLiteral("/api/elsewhere"));
            call.token = ServiceCall::Token::None;
            call.deviceHeaders = device;
            const auto result = ClockDriver::run(transport().send(std::move(call)));
            QVERIFY(result && result->ok());
            // Read from the other service, since that is where the headers would show up.
            const ServiceRequest sent = other.lastRequest();
            QVERIFY(!sent.hasHeader("X-Device-Id"));
            QVERIFY(!sent.hasHeader("X-Device-Name"));
            QVERIFY(!sent.hasHeader("X-Device-Platform"));
        }
    }

    // A body read whole is given up once it passes its call's limit, whether
    // announced or not.
    void bodiesStayWithinTheirLimit_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        QTest::addColumn<bool>("taken");
        // 3 MiB against a limit of 2 MiB, while the small body of 1 MiB stays below it.
        const QByteArray big(3 << 20, 'x');
        const QByteArray small(1 << 20, 'y');
        QTest::newRow("announced past the limit")
            << ServiceReply::raw(200, big, "application/octet-stream") << false;
        // No length is announced, and the first piece of 1 MiB is still within the limit; only the
        // second, of 2 MiB, takes the sum to 3 MiB. The bytes have to be counted as they come.
        QTest::newRow("chunked past the limit") << ServiceReply::stream(
            200, "application/octet-stream", { { 0, big.left(1 << 20) }, { 0, big.mid(1 << 20) } })
                                                << false;
        QTest::newRow("ended by closing, past the limit") << ServiceReply::stream(
            200, "application/octet-stream", { { 0, big } }, ServiceReply::Framing::Close)
                                                          << false;
        // The limit holds for error bodies too, so the caller gets a failure here and not an
        // answer with status 500.
        QTest::newRow("error past the limit")
            << ServiceReply::raw(500, big, "application/octet-stream") << false;
        QTest::newRow("within the limit")
            << ServiceReply::raw(200, small, "application/octet-stream") << true;
    }
    void bodiesStayWithinTheirLimit()
    {
        QFETCH(ServiceReply, reply);
        QFETCH(bool, taken);
        m_service.reply("GET", QStringLiteral("/api/big"), reply);
        ServiceCall call = get(QStringLiteral("api/big"));
        // 2 << 20 is 2097152 bytes. The limit belongs to the call, so other calls on the same
        // transport are not bound by it.
        call.maxBodyBytes = 2 << 20;
        const auto result = ClockDriver::run(transport().send(std::move(call)));
        QVERIFY(result);
        if (taken) {
            QVERIFY(result->ok());
            QCOMPARE(result->value().body.size(), qsizetype(1 << 20));
        } else {
            QVERIFY(!result->ok());
            // The caller gets no shortened body: the call fails as a whole, with a code that
            // differs from those of a cut or a time-out.
            QCOMPARE(result->error().underlying().code, int(QNetworkReply::ProtocolFailure));
        }
    }

    // The request observer hears the final outcome of each call that asks for
    // it, once, after its retries, with the route and never the ids.
    void theObserverHearsFinalOutcomes()
    {
        // Declared before the transports whose observers write to it, so it is destroyed after
        // them.
        QStringList heard;
        const auto listen = [&heard](ServiceTransport &t) {
            t.setRequestObserver([&heard](const ServiceRequestOutcome &o) {
                heard.append(QStringLiteral("%1 %2 -> %3 in %4 ms")
                                 .arg(o.method, o.route)
                                 .arg(o.statusCode)
                                 .arg(o.durationMs));
            });
        };
        // Has the same base address as the shared transport but is separate from it, so the
        // observer goes away with this test.
        const std::unique_ptr<ServiceTransport> observed
            = m_fixture.transportTo(transport().baseURL());
        listen(*observed);

        // Two failures before the success: a report for each reply would give three entries, a
        // report of the first reply would say 502.
        m_service.enqueue("POST", QStringLiteral("/api/devices/d-42"),
                          { ServiceReply::error(502, "gateway"),
                            ServiceReply::error(502, "gateway"),
                            ServiceReply::json({ { "ok", true } }) });
        ServiceCall call;
        call.url = observed->endpoint(QStringLiteral("api/devices/d-42"));
        call.method = "POST";
        call.body = QByteArray("{}");
        call.retries = true;
        // This flag is how a call asks to be reported to the observer.
        call.breadcrumb = true;
        const auto retried = ClockDriver::run(observed->send(std::move(call)), &m_fixture.clock());
        QVERIFY(retried && retried->ok());
        // The 6000 ms are the two waits of 2000 and 4000 ms. The duration is taken from the manual
        // clock, so it can be compared exactly. The id d-42 shows only as :id.
        QCOMPARE(heard, QStringList { QStringLiteral("POST /api/devices/:id -> 200 in 6000 ms") });

        // A call that does not ask is not told, whatever its answer.
        heard.clear();
        m_service.reply("GET", QStringLiteral("/api/devices/d-42"),
                        ServiceReply::error(404, "not_found"));
        ServiceCall quiet;
        quiet.url = observed->endpoint(QStringLiteral("api/devices/d-42"));
        const auto unasked = ClockDriver::run(observed->send(std::move(quiet)), &m_fixture.clock());
        QVERIFY(unasked && unasked->ok());
        QCOMPARE(unasked->value().statusCode, 404);
        QVERIFY(heard.isEmpty());

        // No HTTP reply at all: status 0, after the refused connection's retries.
        const std::unique_ptr<ServiceTransport> refused = m_fixture.transportToNowhere();
        // Checked before listen() dereferences it.
        QVERIFY(refused);
        listen(*refused);
        ServiceCall nowhere;
        nowhere.url = refused->endpoint(QStringLiteral("api/sync/changes"));
        // A refused connection is retried like a 502, with the same two waits, which is why the
        // time below is 6000 ms again.
        nowhere.retries = true;
        nowhere.breadcrumb = true;
        const auto failed = ClockDriver::run(refused->send(std::move(nowhere)), &m_fixture.clock());
        QVERIFY(failed && !failed->ok());
        QCOMPARE(failed->error().kind(), APIError::Kind::networkError);
        // Here sync and changes are words the route may show, so they stay as they are, and the
        // missing reply is written as status 0.
        QCOMPARE(heard, QStringList { QStringLiteral("GET /api/sync/changes -> 0 in 6000 ms") });
    }

    void routeTemplates_data()
    {
        // The path is split at its slashes. Segments that are known words stay, each other one
        // becomes :id, and empty ones are dropped.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("label");
        QTest::newRow("ids replaced") << "https://h/api/cloud/uploads/4f2a9c/parts"
                                      << "/api/cloud/uploads/:id/parts";
        // Not only numbers are replaced: books is no known word, so it becomes :id like the 7
        // after it. A new word in a path stays hidden until it is made known.
        QTest::newRow("unknown words too") << "https://h/api/books/7/files"
                                           << "/api/:id/:id/files";
        QTest::newRow("slash") << "https://h/"
                               << "/";
        // The empty segments between and after the slashes leave no trace, so both spellings of an
        // address give one label.
        QTest::newRow("doubled slashes") << "https://h/api//sync/changes/"
                                         << "/api/sync/changes";
        // API is not the known word api, so it is taken for an id.
        QTest::newRow("case-sensitive") << "https://h/API/sync"
                                        << "/:id/sync";
        QTest::newRow("query ignored") << "https://h/api/devices?id=7"
                                       << "/api/devices";
        // Split before it is decoded: a%2Fb is one segment. Decoding first would give a/b and so
        // two ids.
        QTest::newRow("encoded slash stays one id") << "https://h/api/devices/a%2Fb"
                                                    << "/api/devices/:id";
    }
    void routeTemplates()
    {
        QFETCH(QString, url);
        QFETCH(QString, label);
        QCOMPARE(routeTemplate(QUrl(url)), label);
        // Does not depend on the row. A missing address has a label of its own, which differs from
        // the "/" of an empty path.
        QCOMPARE(routeTemplate(std::nullopt), QStringLiteral("/unknown"));
    }

    void addresses()
    {
        // The second argument is a single path segment, whatever characters it holds. Unencoded,
        // "a/b?c#d" would add a path level and turn its tail into a query and a fragment.
        const QUrl url
            = transport().endpoint(QStringLiteral("api/devices"), QStringLiteral("a/b?c#d"));
        QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/api/devices/a%2Fb%3Fc%23d"));
        QVERIFY(!url.hasQuery());
        QVERIFY(!url.hasFragment());

        // No address: the configured one, so requests go nowhere else.
        qputenv("FOLIVO_API_BASE_URL",
                m_service.url(QStringLiteral("/configured/")).toString().toUtf8());
        // The text parses to an address without scheme or host, so it cannot serve as a base, and
        // the one from the environment is taken instead.
        const std::unique_ptr<ServiceTransport> unset
            = m_fixture.transportTo(QUrl(QStringLiteral("not a url")));
        // Removed before the first check, as a failed check returns at once and would leave the
        // variable set for the tests that follow. The transport must have read it by now.
        qunsetenv("FOLIVO_API_BASE_URL");
        QCOMPARE(unset->baseURL(), m_service.url(QStringLiteral("/configured/")));
        m_service.reply("GET", QStringLiteral("/configured/api/x"), ServiceReply::noContent());
        ServiceCall call;
        call.url = unset->endpoint(QStringLiteral("api/x"));
        const auto result = ClockDriver::run(unset->send(std::move(call)));
        QVERIFY(result && result->ok());
        // The prefix of the configured address is still part of the path, so it was joined with
        // the endpoint and not replaced by it.
        QCOMPARE(m_service.lastRequest().path, QStringLiteral("/configured/api/x"));

        ServiceCall relative;
        // An address without scheme and host is not completed from the base: endpoint() has to be
        // called for that. The call fails with a kind of its own, not as a network error.
        relative.url = QUrl(QStringLiteral("api/x"));
        const auto invalid = ClockDriver::run(transport().send(std::move(relative)));
        QVERIFY(invalid && !invalid->ok());
        QCOMPARE(invalid->error().kind(), APIError::Kind::invalidURL);
    }
};

// Runs the tests under a QCoreApplication, whose event loop the network classes need, and without
// a display.
QTEST_GUILESS_MAIN(TestServiceTransport)
#include "tst_ServiceTransport.moc"
