// A sync run that a passing failure ends is run again by itself, against the
// service double on the manual clock: after the service's Retry-After for a
// 429 (as seconds or as a date), after a short back-off for a gateway
// failure or a refused connection, doubling while the failure lasts; and the
// line each outcome leaves.

#include "ServiceExchange.h"
#include "SyncEngineFixture.h"
#include "SyncFaults.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/Keychain.h"

#include <QTest>

using namespace folivo;
using namespace std::chrono_literals;

class tst_AccountSyncRetry : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    ManualClock &clock() { return m_fixture.clock(); }
    SyncFaults &faults() { return m_sync.service().faults; }
    int statusRequests()
    {
        return m_fixture.service().requestCount("GET", QStringLiteral("/api/sync/v1/status"));
    }

    // Signed in with storage active and sync consented, the engine running
    // by itself (in the background: no poll, so only retries start runs).
    void signInAndRunByItself()
    {
        Keychain &keychain = m_fixture.root().keychain();
        keychain.saveString(m_sync.user, Keychain::userIdKey);
        keychain.saveString(QStringLiteral("1"), Keychain::signedInKey);
        m_sync.defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        m_sync.defaults().setValue(AccountSyncStorage::syncConsentKey(m_sync.user), true);
        m_sync.service().account(m_sync.user).consent
            = QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } };
        // The double dates its answers ("Retry-After" as a date) on this clock.
        ManualClock *time = &clock();
        m_sync.service().now = [time] { return time->now(); };
        const QString token = m_sync.token;
        sync().turnOn().setSyncClient(m_sync.client.get(),
                                      [token]() -> std::optional<QString> { return token; });
        sync().schedule().setForegroundQuery([] { return false; });
        sync().schedule().setAllowsAutomaticSync(true);
    }

    int requestsInFlight()
    {
        const QList<QNetworkReply *> replies
            = m_fixture.root().network().findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        return int(std::count_if(replies.cbegin(), replies.cend(),
                                 [](const QNetworkReply *reply) { return reply->isRunning(); }));
    }
    // Turns the loop until `done`, jumping the clock to the next wait when
    // nothing else happens and that wait is at most `maxStep` away (the
    // transport's retries and the requests' spacing, not the run's retry
    // unless asked); `done` is asked before every jump.
    template <typename Done> bool driveUntil(Done done, std::chrono::milliseconds maxStep = 10s)
    {
        QElapsedTimer real;
        real.start();
        while (real.elapsed() < 15000) {
            if (done())
                return true;
            if (!ClockDriver::quietFor(5) || requestsInFlight() > 0)
                continue;
            if (done())
                return true;
            const QDateTime next = clock().nextDeadline();
            if (next.isValid() && clock().now().msecsTo(next) <= maxStep.count())
                clock().advanceTo(next);
        }
        return done();
    }
    bool idle() const
    {
        return !const_cast<tst_AccountSyncRetry *>(this)->sync().schedule().isAutomaticSyncRunning()
            && !const_cast<tst_AccountSyncRetry *>(this)->sync().isSyncing();
    }
    // The run has ended on its failure and its retry waits.
    bool failedAndWaiting() { return idle() && sync().schedule().runRetryAt().has_value(); }
    bool settled()
    {
        return driveUntil(
            [this] { return idle() && requestsInFlight() == 0 && ClockDriver::quietFor(20); });
    }
    // Moves the clock to just before the retry: nothing is sent; then onto
    // it: one more run starts.
    void reachRetry(const QDateTime &at)
    {
        const int before = statusRequests();
        clock().advance(std::chrono::milliseconds(clock().now().msecsTo(at) - 1));
        for (int turn = 0; turn < 4; ++turn)
            ClockDriver::quietFor(5);
        QCOMPARE(statusRequests(), before);
        QVERIFY(!sync().schedule().isAutomaticSyncRunning());
        clock().advance(1ms);
        QVERIFY(sync().schedule().isAutomaticSyncRunning());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init() { QVERIFY(m_sync.reset()); }
    void cleanup()
    {
        faults().clear();
        sync().schedule().setAllowsAutomaticSync(false);
        m_fixture.service().resumeListening();
        QVERIFY(settled());
        m_sync.end();
    }

    // One passing failure ends the run; it runs again after the time the
    // service named or the first back-off, not at the next poll, and then
    // completes.
    void aPassingFailureIsRetried_data()
    {
        QTest::addColumn<QString>("fault"); // the double's fault, or "refused"
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("times");
        QTest::addColumn<bool>("serviceNamedTheTime");
        QTest::addColumn<QString>("line");
        const QString tooOften
            = QStringLiteral("Syncing too often. Sync will retry automatically.");
        QTest::newRow("429 with Retry-After in seconds") << "429"
                                                         << "status" << 1 << true << tooOften;
        QTest::newRow("429 with Retry-After as a date") << "429-date"
                                                        << "status" << 1 << true << tooOften;
        QTest::newRow("429 of the pull") << "429"
                                         << "bootstrap" << 1 << true << tooOften;
        // The transport sends a 502 six times before the run hears of it.
        QTest::newRow("502 of the pull")
            << "502"
            << "bootstrap" << 6 << false
            << QStringLiteral("Cloud sync is unavailable. Try again later.");
        QTest::newRow("refused connection")
            << "refused"
            << "status" << 0 << false
            << QStringLiteral("Cannot connect to cloud storage. Check your connection and try "
                              "again.");
    }
    void aPassingFailureIsRetried()
    {
        QFETCH(QString, fault);
        QFETCH(QString, endpoint);
        QFETCH(int, times);
        QFETCH(bool, serviceNamedTheTime);
        QFETCH(QString, line);
        signInAndRunByItself();
        if (fault == QLatin1String("refused")) {
            m_fixture.service().pauseListening();
        } else {
            const std::optional<SyncFaults::Fault> kind = SyncFaults::fromName(fault);
            QVERIFY(kind);
            faults().inject(endpoint, QList<SyncFaults::Fault>(times, *kind));
        }

        sync().schedule().requestAutomaticSync(false);
        QVERIFY(driveUntil([this] { return failedAndWaiting(); }));
        QCOMPARE(sync().statusText(), line);
        QCOMPARE(sync().schedule().runRetryFailures(), 1);
        const QDateTime retryAt = *sync().schedule().runRetryAt();
        if (serviceNamedTheTime) {
            // The service asked for about a second: the retry goes when it
            // may, and no sooner.
            QCOMPARE(retryAt, m_sync.client->rateLimitedUntil());
            QVERIFY(clock().now().msecsTo(retryAt) <= 1000);
        } else {
            QCOMPARE(
                clock().now().msecsTo(retryAt),
                qint64(std::chrono::milliseconds(AccountSyncSchedule::runRetryFirstDelay).count()));
        }
        QVERIFY(clock().now().msecsTo(retryAt)
                < std::chrono::milliseconds(AccountSyncSchedule::pollInterval).count());

        m_fixture.service().resumeListening();
        const int before = statusRequests();
        reachRetry(retryAt);
        QVERIFY(settled());
        QVERIFY(statusRequests() > before);
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
        QVERIFY(!sync().schedule().runRetryAt());
        QCOMPARE(sync().schedule().runRetryFailures(), 0);
    }

    // A service that stays unavailable: each run ends on its 503 and the
    // next waits twice as long, one run per wait, never a loop; once the
    // service answers the series ends.
    void aLastingFailureKeepsBackingOff()
    {
        signInAndRunByItself();
        faults().setMix({ SyncFaults::Fault::Unavailable }, 1.0, 7);
        sync().schedule().requestAutomaticSync(false);

        qint64 expected
            = std::chrono::milliseconds(AccountSyncSchedule::runRetryFirstDelay).count();
        for (int failure = 1; failure <= 4; ++failure) {
            QVERIFY(driveUntil([this] { return failedAndWaiting(); }));
            QCOMPARE(sync().schedule().runRetryFailures(), failure);
            QCOMPARE(sync().statusText(),
                     QStringLiteral(
                         "Cloud files are still being prepared. Sync will retry automatically."));
            const QDateTime retryAt = *sync().schedule().runRetryAt();
            QCOMPARE(clock().now().msecsTo(retryAt), expected);
            // The transport's own six tries of the status request per run.
            const int before = statusRequests();
            reachRetry(retryAt);
            QVERIFY(driveUntil([this] {
                return failedAndWaiting() || (idle() && !sync().schedule().runRetryAt());
            }));
            QCOMPARE(statusRequests(), before + 6);
            expected *= 2;
        }
        QCOMPARE(sync().schedule().runRetryFailures(), 5);

        faults().clear();
        reachRetry(*sync().schedule().runRetryAt());
        QVERIFY(settled());
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync complete"));
        QCOMPARE(sync().schedule().runRetryFailures(), 0);
        QVERIFY(!sync().schedule().runRetryAt());
    }

    // The back-off doubles from its first wait and stops at its cap.
    void backOffDoublesToItsCap()
    {
        QCOMPARE(AccountSyncSchedule::runRetryDelay(1), 5000ms);
        QCOMPARE(AccountSyncSchedule::runRetryDelay(2), 10000ms);
        QCOMPARE(AccountSyncSchedule::runRetryDelay(4), 40000ms);
        QCOMPARE(AccountSyncSchedule::runRetryDelay(7), 300000ms);
        QCOMPARE(AccountSyncSchedule::runRetryDelay(1000), 300000ms);
    }

    // What counts as passing: what the service or the network get over by
    // themselves; a refusal that needs the person, or the upload limit that
    // lasts hours, is not retried.
    void passingFailures_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("passing");
        QTest::newRow("429") << "folivo.sync.http" << 429 << "" << true;
        QTest::newRow("429 upload limit")
            << "folivo.sync.http" << 429 << R"({"code":"sync_upload_rate_limited"})" << false;
        QTest::newRow("502") << "folivo.sync.http" << 502 << "" << true;
        QTest::newRow("503") << "folivo.sync.http" << 503 << "" << true;
        QTest::newRow("500") << "folivo.sync.http" << 500 << "" << false;
        QTest::newRow("401") << "folivo.sync.http" << 401 << "" << false;
        QTest::newRow("413") << "folivo.sync.http" << 413 << "" << false;
        QTest::newRow("refused") << "QNetworkReply" << int(QNetworkReply::ConnectionRefusedError)
                                 << "" << true;
        QTest::newRow("cut") << "QNetworkReply" << int(QNetworkReply::RemoteHostClosedError) << ""
                             << true;
        QTest::newRow("cancelled")
            << "QNetworkReply" << int(QNetworkReply::OperationCanceledError) << "" << false;
        QTest::newRow("storage unavailable") << "folivo.sync.unavailable" << 503 << "" << true;
        QTest::newRow("corrupt reply") << "folivo.sync.corrupt" << 259 << "" << false;
    }
    void passingFailures()
    {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, body);
        QFETCH(bool, passing);
        QCOMPARE(AccountSyncSchedule::isPassingFailure(Error(domain, code, body)), passing);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncRetry)
#include "tst_AccountSyncRetry.moc"
