/*
 * Checks the review counters and the upload of diagnostic reports against a local service double.
 * The double and one defaults store are set up once, while init() builds a new transport and
 * client before each test and clears what the double recorded. Reports go from the uploader
 * through the client to the double, which keeps them in m_state->crashReports for the tests to
 * read back. Uploader timing runs on m_clock, so its waits pass when a test moves that clock.
 */
#include "ApiRoutes.h"
#include "ClockDriver.h"
#include "Drain.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"
#include "TestTransport.h"

#include "account/AuthTokenStore.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "telemetry/AppReviewManager.h"
#include "telemetry/DiagnosticReportUploader.h"
#include "telemetry/TelemetryKeys.h"

#include <QNetworkAccessManager>
#include <QtTest>

using namespace folivo;

using namespace std::chrono_literals;

// The review-request counters and the upload of diagnostic reports.
class TestReviewAndDiagnostics : public QObject
{
    Q_OBJECT

    TestHome m_home;
    ServiceDouble m_service;
    ManualClock m_clock;
    NotificationCenter m_center;
    std::shared_ptr<ApiServiceState> m_state;
    // Built on the service, the clock and the center above, and used by the client below. Members
    // are destroyed in reverse order, so the client goes before its transport.
    std::unique_ptr<TestTransport> m_transport;
    std::unique_ptr<APIClient> m_client;
    std::unique_ptr<Defaults> m_defaults;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_state = ApiRoutes::install(m_service);
        m_defaults = std::make_unique<Defaults>(m_home.path() + QStringLiteral("/defaults.json"));
    }
    void init()
    {
        // The routes are installed once for the whole class, so reports recorded by one test would
        // otherwise add to the sizes the next one compares.
        m_state->crashReports.clear();
        m_transport = std::make_unique<TestTransport>(m_service.baseUrl(), m_clock, m_center);
        m_client = std::make_unique<APIClient>(**m_transport);
        // m_defaults also outlives each test: without the reset, the false stored by
        // optedOutDeliveriesAreDropped would still be there for the next one.
        m_defaults->reset(TelemetryKeys::usageDataOptIn);
    }

    void reviewCounters()
    {
        // Separate services, so the counters start at zero whatever m_defaults holds.
        TestServices services;
        Defaults &defaults = services->defaults();
        AppReviewManager review(defaults);
        QCOMPARE(review.completedReadCount(), 0);
        QVERIFY(!review.hasCompletedRead());
        QVERIFY(!review.hasRequestedReviewForCurrentVersion());
        review.recordCompletedRead();
        review.recordDiscussion();
        review.recordDiscussion();
        QCOMPARE(review.completedReadCount(), 1);
        QVERIFY(review.hasCompletedRead());
        // A second manager over the same defaults also reads 2: the count lives in the defaults,
        // not in the object.
        QCOMPARE(AppReviewManager(defaults).discussionCount(), 2);
        QCOMPARE(defaults.integer(TelemetryKeys::discussionCount.name), 2);

        // Exact strings: "0.1" is not "0.1.0".
        const QString version = review.currentVersion();
        QVERIFY(!version.isEmpty());
        defaults.setValue(TelemetryKeys::lastRequestedVersion.name,
                          version.section(QLatin1Char('.'), 0, 1));
        QVERIFY(!review.hasRequestedReviewForCurrentVersion());
        defaults.setValue(TelemetryKeys::lastRequestedVersion.name, version);
        QVERIFY(review.hasRequestedReviewForCurrentVersion());
    }

    void reportsArePostedWithASession()
    {
        m_transport->sessionToken().setToken(QStringLiteral("tok"));
        DiagnosticReportUploader uploader(*m_client, m_transport->sessionToken(), m_clock,
                                          *m_defaults);
        uploader.receiveReports(
            { { { "crash", 1 } }, { { "hang", 2 } }, { { "disk", QVariantMap { { "w", 3 } } } } });
        // The posts complete later, in the event loop, hence the retrying comparison. One delivery
        // of three reports makes three posts.
        QTRY_COMPARE(m_state->crashReports.size(), 3);
        QCOMPARE(m_state->crashReports[0], QJsonObject({ { "crash", 1 } }));
        QCOMPARE(m_service.lastRequest().header("Authorization"), QByteArray("Bearer tok"));
    }

    void optedOutDeliveriesAreDropped()
    {
        m_transport->sessionToken().setToken(QStringLiteral("tok"));
        m_defaults->set(TelemetryKeys::usageDataOptIn, false);
        DiagnosticReportUploader uploader(*m_client, m_transport->sessionToken(), m_clock,
                                          *m_defaults);
        uploader.receiveReports({ { { "crash", 1 } } });
        // An upload would be posted to the uploader, then sent: drain both.
        QVERIFY(Drain::events(&uploader));
        QVERIFY(Drain::network(&m_transport->network()));
        QVERIFY(m_state->crashReports.isEmpty());
    }

    void anUploadWaitsForASession()
    {
        DiagnosticReportUploader uploader(*m_client, m_transport->sessionToken(), m_clock,
                                          *m_defaults);
        // Nobody signs in: 120 checks half a second apart, then nothing is sent.
        QList<qint64> waits;
        // 120 waits of 500 ms make 60 s on the manual clock, which pass without real waiting.
        const auto gaveUp = ClockDriver::run(uploader.upload({ { "crash", 1 } }), &m_clock, &waits);
        QVERIFY(gaveUp);
        QCOMPARE(*gaveUp, false);
        QCOMPARE(waits.size(), 120);
        QVERIFY(m_state->crashReports.isEmpty());

        // A session that starts after 10 s lets the upload go at the next check.
        std::optional<bool> sent;
        auto runner = ClockDriver::storeInto(uploader.upload({ { "crash", 2 } }), &sent);
        m_clock.advance(10s);
        // The token arrives at 10 s and the next check falls at 10.5 s, which the following 500 ms
        // step reaches.
        m_transport->sessionToken().setToken(QStringLiteral("late"));
        m_clock.advance(500ms);
        QTRY_VERIFY(sent.has_value());
        QVERIFY(*sent);
        // One report, not two: the upload that gave up earlier is not sent once a session exists.
        QCOMPARE(m_state->crashReports.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestReviewAndDiagnostics)
#include "tst_ReviewAndDiagnostics.moc"
