/*
 * Drives Analytics end to end: a test records events, moves a hand-driven clock or flushes, then
 * reads the bodies that the local service double received. Each test gets a new defaults object,
 * keychain, transport, client and Analytics from init(), while the double and the clock live on
 * through the whole run. Signed-in events collect in a queue and leave as one batch; pre-login and
 * session events go singly to an anonymous endpoint with a device id. Sending is asynchronous, so
 * a test waits for an arrival with QTRY_COMPARE and calls settled() before claiming that nothing
 * was sent.
 */
#include "ApiRoutes.h"
#include "Drain.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestTransport.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "service/RouteTemplate.h"
#include "telemetry/Analytics.h"
#include "telemetry/TelemetryKeys.h"

#include <QNetworkAccessManager>
#include <QtTest>

using namespace folivo;

using namespace std::chrono_literals;

// The event vocabulary, the routing of signed-in and signed-out events, the
// batching rules and the opt-in, against the telemetry endpoints of the double.
class TestAnalytics : public QObject
{
    Q_OBJECT

    TestHome m_home;
    ServiceDouble m_service;
    // Not recreated by init(), so time advanced in one test carries over to the next. Tests must
    // rely on time elapsed since their own first record, not on absolute values.
    ManualClock m_clock;
    NotificationCenter m_center;
    // Holds what the telemetry routes received: eventBatches for signed-in batches,
    // anonymousEvents for single events. init() takes it anew from ApiRoutes::install().
    std::shared_ptr<ApiServiceState> m_state;
    std::shared_ptr<KeychainMemoryBackend> m_store;
    std::unique_ptr<Keychain> m_keychain;
    std::unique_ptr<TestTransport> m_transport;
    std::unique_ptr<APIClient> m_client;
    std::unique_ptr<Defaults> m_defaults;
    // Declared last and therefore destroyed first, ahead of the client, keychain and defaults it
    // is built on.
    std::unique_ptr<Analytics> m_analytics;

    // Sets the session token alone and leaves the keychain untouched, so a test that skips this
    // call starts signed out.
    void signIn() { m_transport->sessionToken().setToken(QStringLiteral("tok")); }
    // Analytics posts each send to the client's thread, which starts the
    // request: once both have drained, whatever was sent has arrived.
    bool settled()
    {
        // The order matters: draining the client's events starts the requests, and draining the
        // network then sees them through. The other way round, the network could look idle before
        // a request had begun. A failed first step skips the second.
        return Drain::events(m_client.get()) && Drain::network(&m_transport->network());
    }
    // Lists the event names of one recorded body in the order sent. A body without an "events"
    // array gives an empty list, so a comparison fails instead of crashing.
    QStringList eventsOf(const QJsonObject &body)
    {
        QStringList names;
        for (const QJsonValue &e : body.value("events").toArray())
            names.append(e.toObject().value("event").toString());
        return names;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    // Rebuilds the chain from the bottom up, since the client takes the transport, and Analytics
    // takes the client, token, keychain and defaults. Old routes go first, which also removes the
    // failing reply one test installs.
    void init()
    {
        m_service.clearRoutes();
        m_service.clearRequests();
        m_state = ApiRoutes::install(m_service);
        m_defaults = std::make_unique<Defaults>(m_home.path() + QStringLiteral("/defaults.json"));
        // The defaults file has the same path in every test, so an opt-in value set by an earlier
        // test has to be cleared here.
        m_defaults->reset(TelemetryKeys::usageDataOptIn);
        // A new memory backend means that no token or device id survives from the previous test,
        // which the signed-out tests depend on.
        m_store = std::make_shared<KeychainMemoryBackend>();
        m_keychain = std::make_unique<Keychain>(m_store, QStringLiteral("svc"));
        m_transport = std::make_unique<TestTransport>(m_service.baseUrl(), m_clock, m_center);
        m_client = std::make_unique<APIClient>(**m_transport);
        m_analytics = std::make_unique<Analytics>(
            m_client.get(), m_clock, m_transport->sessionToken(), *m_keychain, *m_defaults);
    }

    void cleanup()
    {
        // A reply still on its way would resume a request of the client that
        // the next init() replaces.
        QVERIFY(settled());
        // Analytics goes before the defaults it was given by reference.
        m_analytics.reset();
        m_defaults.reset();
    }

    // Each row offers one property and says whether it survives the filter. The rows cover three
    // grounds for rejection: a wrong type, such as a status given as text, a disallowed value, and
    // an unknown key.
    void properties_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("kept");
        QTest::newRow("status as integer") << "http_status" << QVariant(404) << true;
        QTest::newRow("status as text")
            << "http_status" << QVariant(QStringLiteral("404")) << false;
        QTest::newRow("system status as 64-bit")
            << "system_status" << QVariant(qint64(-25300)) << true;
        // This row and the next pin the length limit: 160 characters pass and 161 do not. The
        // value is dropped whole, not shortened.
        QTest::newRow("route of 160")
            << "route" << QVariant(QString(160, QLatin1Char('a'))) << true;
        QTest::newRow("route of 161")
            << "route" << QVariant(QString(161, QLatin1Char('a'))) << false;
        QTest::newRow("route with ?") << "route" << QVariant(QStringLiteral("/api/x?y")) << false;
        QTest::newRow("route with =") << "route" << QVariant(QStringLiteral("a=b")) << false;
        // An empty string is kept, so emptiness is not a reason for rejection.
        QTest::newRow("empty route") << "route" << QVariant(QString()) << true;
        QTest::newRow("stage allowed marks")
            << "stage" << QVariant(QStringLiteral("a_b/c:d.e (f) -g")) << true;
        QTest::newRow("size bucket not text") << "size_bucket" << QVariant(3) << false;
        // Free text passes under this key although the same question mark gets a route rejected;
        // the character check depends on the key.
        QTest::newRow("unchecked key")
            << "error" << QVariant(QStringLiteral("any ? thing")) << true;
        QTest::newRow("unknown key") << "bookTitle" << QVariant(QStringLiteral("Walden")) << false;
    }
    void properties()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, kept);
        // The platform and distribution checks below apply to the rejected rows too: those two
        // properties are added whatever happens to the caller's one.
        const QVariantMap props = Analytics::filterProperties({ { key, value } });
        QCOMPARE(props.contains(key), kept);
        QCOMPARE(props.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(props.value("distribution").toString(), QStringLiteral("direct"));
    }

    void ourPlatformAndDistributionWin()
    {
        // Comparing the entire map shows that the caller's values were replaced and that nothing
        // else was added.
        const QVariantMap props
            = Analytics::filterProperties({ { "platform", "iOS" }, { "distribution", "store" } });
        QCOMPARE(props, (QVariantMap { { "platform", "linux" }, { "distribution", "direct" } }));
    }

    void unknownNamesAreDropped()
    {
        // Signed in on purpose, so that the drop can be put down to the misspelt name and not to
        // the signed-out rules.
        signIn();
        m_analytics->track(QStringLiteral("app_opne"));
        QCOMPARE(m_analytics->queuedCount(), 0);
        QVERIFY(!m_analytics->hasPendingFlush());
    }

    void signedInRecordsAreBatchedAfterFifteenSeconds()
    {
        signIn();
        m_analytics->track(QStringLiteral("reader_open"), { { "format", "epub" } });
        m_analytics->track(QStringLiteral("discuss_send"));
        m_analytics->track(QStringLiteral("book_import_start"));
        QCOMPARE(m_analytics->queuedCount(), 3);
        QVERIFY(m_analytics->hasPendingFlush());
        m_clock.advance(14s);
        // A record 14 s after the first does not postpone the flush.
        m_analytics->track(QStringLiteral("book_import_done"));
        // Without this wait the emptiness check would prove little, since a batch sent too early
        // might still be on its way.
        QVERIFY(settled());
        QVERIFY(m_state->eventBatches.isEmpty());
        // 14 s plus 1 s makes 15 s since the first record. Four records are queued, one short of
        // the number that sends at once, so the timer alone causes this batch.
        m_clock.advance(1s);
        QTRY_COMPARE(m_state->eventBatches.size(), 1);
        QCOMPARE(eventsOf(m_state->eventBatches[0]),
                 (QStringList { "reader_open", "discuss_send", "book_import_start",
                                "book_import_done" }));
        const QJsonObject first = m_state->eventBatches[0].value("events").toArray()[0].toObject();
        QCOMPARE(
            first.value("props").toObject(),
            QJsonObject(
                { { "format", "epub" }, { "platform", "linux" }, { "distribution", "direct" } }));
        // The timestamp is in UTC with whole seconds; fractions or a numeric offset would fail the
        // match.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(first.value("ts").toString())
                    .hasMatch());
        QCOMPARE(m_service.lastRequest().header("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(!m_analytics->hasPendingFlush());
    }

    void theFifthRecordSendsAtOnce()
    {
        signIn();
        for (int i = 0; i < 5; ++i)
            m_analytics->track(QStringLiteral("starter_question_shown"));
        // Both checks run before the batch has arrived: the fifth track() call itself empties the
        // queue and cancels the timer.
        QVERIFY(!m_analytics->hasPendingFlush());
        QCOMPARE(m_analytics->queuedCount(), 0);
        QTRY_COMPARE(m_state->eventBatches.size(), 1);
        QCOMPARE(eventsOf(m_state->eventBatches[0]).size(), 5);
        // No sleeper may remain on the clock, or a later advance would wake a timer whose records
        // have already gone.
        QCOMPARE(m_clock.sleeperCount(), 0);
    }

    // A session event skips the queue even when signed in. It needs a device id that is already
    // stored, unlike app_open, which creates one when signed out.
    void sessionEventsGoAloneWithTheCachedToken()
    {
        signIn();
        m_analytics->track(QStringLiteral("signout_done"));
        // No stored device id: dropped, and none created.
        QVERIFY(settled());
        QVERIFY(m_state->anonymousEvents.isEmpty());
        QVERIFY(!m_keychain->readString(Keychain::deviceIdKey));

        m_keychain->saveString(QStringLiteral("DEV-1"), Keychain::deviceIdKey);
        m_analytics->track(QStringLiteral("signout_done"));
        QTRY_COMPARE(m_state->anonymousEvents.size(), 1);
        QCOMPARE(m_state->anonymousEvents[0].value("deviceId").toString(), QStringLiteral("DEV-1"));
        // Exactly one event shows that the first signout_done was dropped for good and not held
        // until an id existed.
        QCOMPARE(eventsOf(m_state->anonymousEvents[0]), QStringList { "signout_done" });
        // The anonymous endpoint goes through the common request path: the cached token
        // rides along so the service can tie the session event to the account.
        QCOMPARE(m_service.lastRequest().header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(m_analytics->queuedCount(), 0);
    }

    void signedOutSendsOnlyPreLoginEvents()
    {
        m_analytics->track(QStringLiteral("reader_open"));
        m_analytics->track(QStringLiteral("app_open"));
        // Of the two events tracked, app_open arrives; reader_open is discarded, not queued for a
        // later sign-in.
        QTRY_COMPARE(m_state->anonymousEvents.size(), 1);
        QCOMPARE(eventsOf(m_state->anonymousEvents[0]), QStringList { "app_open" });
        const auto created = m_keychain->readString(Keychain::deviceIdKey);
        QVERIFY(created);
        QCOMPARE(m_state->anonymousEvents[0].value("deviceId").toString(), *created);
        QVERIFY(!m_service.lastRequest().hasHeader("Authorization")); // no token to send
        QCOMPARE(m_analytics->queuedCount(), 0);
        // Once everything has drained the count is read again, to catch a second request that was
        // slower than the first.
        QVERIFY(settled());
        QCOMPARE(m_state->anonymousEvents.size(), 1);
    }

    void aTokenInTheKeychainCountsAsSignedIn()
    {
        // No session token is set here. The stored one is enough for the event to be queued
        // instead of dropped.
        m_keychain->saveString(QStringLiteral("stored"), Keychain::tokenKey);
        m_analytics->track(QStringLiteral("reader_open"));
        QCOMPARE(m_analytics->queuedCount(), 1);
    }

    void optingOutDiscardsWhatIsQueued()
    {
        signIn();
        for (int i = 0; i < 3; ++i)
            m_analytics->track(QStringLiteral("reader_open"));
        // Opting out stops new records at once, so the count stays at 3 after a fourth track().
        // The queue is emptied at the next flush, which sends nothing.
        m_defaults->set(TelemetryKeys::usageDataOptIn, false);
        QVERIFY(!m_analytics->isEnabled());
        m_analytics->track(QStringLiteral("reader_open"));
        QCOMPARE(m_analytics->queuedCount(), 3);
        m_analytics->flushNow();
        QCOMPARE(m_analytics->queuedCount(), 0);
        QVERIFY(settled());
        QVERIFY(m_state->eventBatches.isEmpty());
        m_defaults->set(TelemetryKeys::usageDataOptIn, true);
        QVERIFY(m_analytics->isEnabled());
    }

    void flushNowWithNothingQueuedCancelsTheTimer()
    {
        signIn();
        m_analytics->track(QStringLiteral("reader_open"));
        m_analytics->flushNow();
        QTRY_COMPARE(m_state->eventBatches.size(), 1);
        QVERIFY(!m_analytics->hasPendingFlush());
        // The second flush finds an empty queue and must not post an empty batch, so the count
        // stays at 1.
        m_analytics->flushNow();
        QVERIFY(settled());
        QCOMPARE(m_state->eventBatches.size(), 1);
        QCOMPARE(m_clock.sleeperCount(), 0);
    }

    void aFailedSendLosesItsRecords()
    {
        signIn();
        // Replaces the installed route for this test, so the batch is answered with a 500.
        m_service.reply("POST", QStringLiteral("/api/telemetry/event"),
                        ServiceReply::error(500, "x"));
        m_analytics->track(QStringLiteral("reader_open"));
        m_analytics->flushNow();
        QTRY_COMPARE(m_service.requestCount("POST", QStringLiteral("/api/telemetry/event")), 1);
        QCOMPARE(m_analytics->queuedCount(), 0);
        // A failed batch is not put back, but it does not block what follows: a new record starts
        // a new timer.
        m_analytics->track(QStringLiteral("reader_open"));
        QVERIFY(m_analytics->hasPendingFlush());
    }

    // The service's own code is used when it is acceptable text; a space, a number, 81 characters
    // or a body that is no object falls back to "http_" plus the status. Reporting starts at 400.
    void requestFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("requestId");
        QTest::addColumn<QString>("code"); // empty: no report
        QTest::newRow("service code")
            << "/api/sync/v1/entities/b1" << 404 << QByteArray(R"({"code":"book_missing"})")
            << QByteArray("r-1") << "book_missing";
        QTest::newRow("code with a space")
            << "/api/sync" << 404 << QByteArray(R"({"code":"a b"})") << QByteArray() << "http_404";
        QTest::newRow("numeric code")
            << "/api/sync" << 404 << QByteArray(R"({"code":5})") << QByteArray() << "http_404";
        QTest::newRow("81 characters")
            << "/api/sync" << 404 << QByteArray(R"({"code":")") + QByteArray(81, 'a') + "\"}"
            << QByteArray() << "http_404";
        QTest::newRow("array body")
            << "/api/sync" << 404 << QByteArray("[1]") << QByteArray() << "http_404";
        QTest::newRow("400 is reported")
            << "/api/sync" << 400 << QByteArray() << QByteArray() << "http_400";
        QTest::newRow("399 is not") << "/api/sync" << 399 << QByteArray() << QByteArray() << "";
        // A failed telemetry upload is not reported, since the report would go to the same
        // endpoint and could fail in turn.
        QTest::newRow("telemetry itself")
            << "/api/telemetry/event" << 500 << QByteArray() << QByteArray() << "";
        QTest::newRow("original not ready")
            << "/api/cloud/jobs" << 409 << QByteArray(R"({"code":"account_original_not_ready"})")
            << QByteArray() << "";
    }
    void requestFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, requestId);
        QFETCH(QString, code);
        signIn();
        m_analytics->reportRequestFailure(
            status, QUrl(QStringLiteral("https://h") + path), "POST",
            [requestId](const QByteArray &name) {
                // Matches the name in any case, so the test does not depend on how Analytics
                // spells the header it asks for.
                return name.compare("x-request-id", Qt::CaseInsensitive) == 0 ? requestId
                                                                              : QByteArray();
            },
            body.isEmpty() ? std::nullopt : std::optional<QByteArray>(body),
            QStringLiteral("sync"));
        if (code.isEmpty()) {
            QCOMPARE(m_analytics->queuedCount(), 0);
            return;
        }
        QCOMPARE(m_analytics->queuedCount(), 1);
        m_analytics->flushNow();
        QTRY_COMPARE(m_state->eventBatches.size(), 1);
        const QJsonObject record = m_state->eventBatches[0].value("events").toArray()[0].toObject();
        QCOMPARE(record.value("event").toString(), QStringLiteral("cloud_request_failed"));
        const QJsonObject props = record.value("props").toObject();
        QCOMPARE(props.value("code").toString(), code);
        QCOMPARE(props.value("http_status").toInt(), status);
        QCOMPARE(props.value("stage").toString(), QStringLiteral("POST"));
        QCOMPARE(props.value("source").toString(), QStringLiteral("sync"));
        // The expected route comes from routeTemplate(), so the record must carry the template
        // form of the address.
        QCOMPARE(props.value("route").toString(), routeTemplate(QUrl("https://h" + path)));
        // For rows without a request id, a missing property also reads as an empty string, so
        // absent and empty both pass.
        QCOMPARE(props.value("request_id").toString(), QString::fromUtf8(requestId));
    }
};

QTEST_GUILESS_MAIN(TestAnalytics)
#include "tst_Analytics.moc"
