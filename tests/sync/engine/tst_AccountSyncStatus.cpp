// The status pass, the retention plan's keep-list and the pause against the
// service double: what the service is asked and told, what the engine
// publishes, and what it drops when the account changes or a reply is bad.

#include "SyncEngineFixture.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "library/store/BookSyncError.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

const QString unavailableText = QStringLiteral("Cloud sync is unavailable. Try again later.");
const QString genericText = QStringLiteral("Cloud sync incomplete. Try again.");

// The consent this device stored: none, paused or given.
enum class Consent { Absent, Paused, Given };

} // namespace

Q_DECLARE_METATYPE(Consent)

class tst_AccountSyncStatus : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    Defaults &defaults() { return m_sync.defaults(); }
    SyncServiceState &service() { return m_sync.service(); }
    SyncServiceState::Account &serviceAccount() { return service().account(m_sync.user); }

    // This device signed in to the account (storage active, consent given,
    // sync on at the service) with the engine's client and token.
    void signIn()
    {
        QVERIFY(m_sync.signInHere());
        setServiceEnabled(true);
        const QString token = m_sync.token;
        sync().turnOn().setSyncClient(m_sync.client.get(),
                                      [token] { return std::optional<QString>(token); });
    }
    void setConsent(Consent consent)
    {
        const QString key = AccountSyncStorage::syncConsentKey(m_sync.user);
        if (consent == Consent::Absent)
            defaults().remove(key);
        else
            defaults().setValue(key, consent == Consent::Given);
    }
    // What the service holds as the account's consent (sync on or off there).
    void setServiceEnabled(bool enabled)
    {
        serviceAccount().consent
            = QJsonObject { { "enabled", enabled }, { "consentVersion", "2026-09-27" } };
    }
    void setPlan(const QStringList &keep, const QStringList &purge, qint64 revision)
    {
        serviceAccount().graceUntil = QStringLiteral("2027-01-31T00:00:00Z");
        serviceAccount().keepBookIds = keep;
        serviceAccount().purgeBookIds = purge;
        serviceAccount().planRevision = revision;
    }
    static QCoro::Task<Expected<void>> statusPass(AccountSyncCoordinator &engine)
    {
        co_await engine.status().refreshStatus();
        co_return Expected<void>();
    }
    void runPass() { QVERIFY_OK(m_sync.run(statusPass(sync()))); }
    // The sync interface's requests since the log was cleared: "GET status".
    QStringList syncRequests()
    {
        QStringList out;
        const QString prefix = QStringLiteral("/api/sync/v1/");
        for (const ServiceRequest &request : m_fixture.service().requests()) {
            if (request.path.startsWith(prefix))
                out.append(QString::fromLatin1(request.method) + ' '
                           + request.path.mid(prefix.size()));
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init() { QVERIFY(m_sync.reset()); }
    void cleanup() { m_sync.end(); }

    // One pass for each state of this device and of the service.
    void statusPass_data()
    {
        QTest::addColumn<Consent>("consent");
        QTest::addColumn<bool>("storageActive");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("serviceEnabled");
        QTest::addColumn<bool>("grace");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("enabled"); // published at the end
        QTest::addColumn<QString>("text");

        const QString status = QStringLiteral("GET status");
        const QString plan = QStringLiteral("GET retention-plan");
        const QString consent = QStringLiteral("POST consent");
        QTest::newRow("on and active: nothing more")
            << Consent::Given << true << true << true << false << QStringList { status } << true
            << QString();
        QTest::newRow("grace fetches the plan")
            << Consent::Given << true << true << true << true << QStringList { status, plan }
            << true << QString();
        QTest::newRow("plan before the turn-on")
            << Consent::Absent << false << true << false << true
            << QStringList { status, plan, status, consent } << true << QString();
        QTest::newRow("never consented here: turned on")
            << Consent::Absent << true << true << true << false
            << QStringList { status, status, consent } << true << QString();
        QTest::newRow("paused, service on: told again")
            << Consent::Paused << true << true << true << false << QStringList { status, consent }
            << false << QString();
        QTest::newRow("paused, service off: nothing sent")
            << Consent::Paused << true << true << false << false << QStringList { status } << false
            << QString();
        QTest::newRow("unavailable") << Consent::Given << true << false << true << false
                                     << QStringList { status } << true << unavailableText;
        QTest::newRow("unavailable while paused")
            << Consent::Paused << true << false << true << false << QStringList { status } << false
            << unavailableText;
    }
    void statusPass()
    {
        QFETCH(Consent, consent);
        QFETCH(bool, storageActive);
        QFETCH(bool, available);
        QFETCH(bool, serviceEnabled);
        QFETCH(bool, grace);
        QFETCH(QStringList, requests);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        signIn();
        setConsent(consent);
        defaults().setValue(AccountSyncStorage::storageActivatedKey, storageActive);
        service().available = available;
        setServiceEnabled(serviceEnabled);
        if (grace)
            setPlan({ "book-a" }, { "book-b" }, 3);
        QSignalSpy quota(&sync(), &AccountSyncCoordinator::quotaChanged);
        const QDateTime start = m_sync.now();

        runPass();

        QCOMPARE(syncRequests(), requests);
        QCOMPARE(sync().isAvailable(), available);
        QCOMPARE(sync().isEnabled(), enabled);
        QCOMPARE(sync().statusText(), text);
        QCOMPARE(sync().status().lastStatusAt(), std::optional<QDateTime>(start));
        QCOMPARE(sync().quotaBytes(), service().files.quotaBytes);
        QCOMPARE(quota.size(), 1);
        QCOMPARE(sync().status().retentionPlan().has_value(), grace);
        if (grace) {
            QCOMPARE(sync().status().retentionPlan()->keepBookIds, QStringList { "book-a" });
            QCOMPARE(sync().status().retentionPlan()->purgeBookIds, QStringList { "book-b" });
            QCOMPARE(sync().status().retentionPlan()->revision, qint64(3));
            QCOMPARE(sync().status().retentionPlan()->graceUntil, serviceAccount().graceUntil);
        }
        if (requests.contains("POST consent") && consent == Consent::Paused)
            QCOMPARE(serviceAccount().deviceConsents.value("device-A"),
                     (QJsonObject { { "enabled", false }, { "consentVersion", "2026-09-27" } }));
        QVERIFY(!sync().status().activationID());
    }

    // The grace period ends: the next pass drops the plan it published.
    void planClearedWithoutGrace()
    {
        signIn();
        setPlan({ "book-a" }, {}, 1);
        runPass();
        QVERIFY(sync().status().retentionPlan());
        serviceAccount().graceUntil.reset();
        QSignalSpy changed(&sync(), &AccountSyncCoordinator::retentionPlanChanged);
        m_fixture.service().clearRequests();
        runPass();
        QVERIFY(!sync().status().retentionPlan());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(syncRequests(), QStringList { "GET status" });
    }

    // A second pass while the first one's turn-on still runs starts no
    // turn-on of its own; the first clears its mark when it ends.
    void overlappingPassesTurnOnOnce()
    {
        signIn();
        setConsent(Consent::Absent);
        QCoro::Task<Expected<void>> first = statusPass(sync());
        QTRY_VERIFY(sync().status().activationID()); // its status came back; the turn-on began
        const QUuid activation = *sync().status().activationID();

        QVERIFY_OK(m_sync.run(statusPass(sync())));
        QCOMPARE(sync().status().activationID(), std::optional<QUuid>(activation));
        // The first pass's status, the turn-on's, the second pass's; no consent yet.
        QCOMPARE(syncRequests(), QStringList({ "GET status", "GET status", "GET status" }));

        QVERIFY_OK(m_sync.run(std::move(first)));
        QCOMPARE(serviceAccount().consentPosts, 1);
        QVERIFY(!sync().status().activationID());
        QVERIFY(sync().isEnabled());
        QVERIFY(sync().statusText().isEmpty());
    }

    // The user signs out or another account signs in while the status is
    // asked for: the answer is dropped, nothing is shown or published.
    void accountChangesDuringTheRequest_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("sign-out") << true;
        QTest::newRow("another account") << false;
    }
    void accountChangesDuringTheRequest()
    {
        QFETCH(bool, signOut);
        signIn();
        service().available = false; // would be shown, were it still this user's
        QCoro::Task<Expected<void>> pass = statusPass(sync());
        if (signOut)
            m_fixture.root().keychain().saveString(QStringLiteral("0"), Keychain::signedInKey);
        else
            m_fixture.root().keychain().saveString(QStringLiteral("someone-else"),
                                                   Keychain::userIdKey);
        QVERIFY_OK(m_sync.run(std::move(pass)));
        QCOMPARE(syncRequests(), QStringList { "GET status" });
        QVERIFY(sync().statusText().isEmpty());
        QVERIFY(!sync().status().lastStatusAt());
        QCOMPARE(sync().quotaBytes(), qint64(0));
        QVERIFY(!sync().isAvailable());
    }

    // Nobody signed in when the pass begins: the sign-in text, nothing asked.
    void nobodySignedIn()
    {
        sync().turnOn().setSyncClient(m_sync.client.get(), [] { return std::optional<QString>(); });
        runPass();
        QCOMPARE(sync().statusText(), QStringLiteral("Sign in and enable cloud sync to continue."));
        QVERIFY(syncRequests().isEmpty());
    }

    // At launch the account is known from the stored defaults while the
    // token is still being read: the pass asks nothing and logs no failure
    // (every start wrote "Sign in to use cloud storage." to the log).
    void noTokenYetIsNoLoggedFailure_data()
    {
        QTest::addColumn<bool>("accountStored");
        QTest::newRow("nobody signed in") << false;
        QTest::newRow("stored session not read yet") << true;
    }
    void noTokenYetIsNoLoggedFailure()
    {
        QFETCH(bool, accountStored);
        if (accountStored)
            signIn();
        sync().turnOn().setSyncClient(m_sync.client.get(), [] { return std::optional<QString>(); });
        m_fixture.service().clearRequests();
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
        runPass();
        qInstallMessageHandler(previous);
        QVERIFY(syncRequests().isEmpty());
        for (const QString &line : std::as_const(logged))
            QVERIFY2(!line.contains(QStringLiteral("sync.status failed")), qPrintable(line));
    }

    // Status replies the engine cannot trust fail the pass with the generic
    // text and publish nothing of themselves.
    void malformedStatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray rest
            = R"("available":false,"enabled":false,"mode":"full","reservedBytes":0)";
        QTest::newRow("no quotaBytes") << QByteArray("{" + rest + R"(,"usedBytes":1})");
        QTest::newRow("negative usedBytes")
            << QByteArray("{" + rest + R"(,"quotaBytes":100,"usedBytes":-1})");
        QTest::newRow("negative quotaBytes")
            << QByteArray("{" + rest + R"(,"quotaBytes":-5,"usedBytes":1})");
        QTest::newRow("2^63 quotaBytes")
            << QByteArray("{" + rest + R"(,"quotaBytes":9223372036854775808,"usedBytes":1})");
        QTest::newRow("fractional usedBytes")
            << QByteArray("{" + rest + R"(,"quotaBytes":100,"usedBytes":1.5})");
        QTest::newRow("quota as text")
            << QByteArray("{" + rest + R"(,"quotaBytes":"100","usedBytes":1})");
        QTest::newRow("not JSON") << QByteArray("<html>gateway</html>");
        QTest::newRow("an array") << QByteArray("[]");
    }
    void malformedStatus()
    {
        QFETCH(QByteArray, body);
        signIn();
        setPlan({ "book-a" }, {}, 1);
        runPass();
        const std::optional<QDateTime> acceptedAt = sync().status().lastStatusAt();
        const qint64 quota = sync().quotaBytes();
        const qint64 used = sync().usedBytes();
        QVERIFY(sync().isAvailable());
        QVERIFY(sync().status().retentionPlan());

        m_fixture.clock().advance(std::chrono::seconds(30));
        service().statusBody = body;
        m_fixture.service().clearRequests();
        runPass();
        QCOMPARE(sync().statusText(), genericText);
        QCOMPARE(syncRequests(), QStringList { "GET status" });
        QCOMPARE(sync().status().lastStatusAt(), acceptedAt);
        QCOMPARE(sync().quotaBytes(), quota);
        QCOMPARE(sync().usedBytes(), used);
        QVERIFY(sync().isAvailable());
        QVERIFY(sync().isEnabled());
        QVERIFY(sync().status().retentionPlan());
    }

    // A retention plan naming books by ids that could be paths, or more
    // books than the engine takes in, is refused whole.
    void untrustedPlan_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("purge");
        QTest::addColumn<bool>("accepted");
        QStringList many;
        for (int i = 0; i < 100000; ++i)
            many.append(QStringLiteral("book-%1").arg(i));
        const QStringList most = many.mid(0, AccountSyncServiceStatus::maxRetentionPlanIds);
        QTest::newRow("path in keep") << QStringList { "book-a", "../x" } << QStringList() << false;
        QTest::newRow("path in purge") << QStringList() << QStringList { "a/b" } << false;
        QTest::newRow("empty id") << QStringList { "" } << QStringList() << false;
        QTest::newRow("100,000 ids") << many.mid(0, 50000) << many.mid(50000) << false;
        QTest::newRow("at the bound") << most.mid(0, 10) << most.mid(10) << true;
    }
    void untrustedPlan()
    {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, purge);
        QFETCH(bool, accepted);
        signIn();
        setPlan(keep, purge, 2);
        runPass();
        QCOMPARE(sync().status().retentionPlan().has_value(), accepted);
        QCOMPARE(sync().statusText(), accepted ? QString() : genericText);
        if (accepted)
            QCOMPARE(sync().status().retentionPlan()->purgeBookIds.size(), purge.size());
    }

    // The service unreachable for the whole pass: the connection text,
    // nothing published, the journal's queued changes kept.
    void unreachableService()
    {
        signIn();
        runPass(); // the account's own journal is the loaded one from here on
        sync().journalKeeper().recordMutation(
            QStringLiteral("collection"), QStringLiteral("c1"), QStringLiteral("upsert"),
            std::nullopt, JSONValue(JSONValue::Object { { "name", JSONValue("Shelf") } }));
        ServiceDouble gone;
        QVERIFY(gone.start());
        const quint16 port = gone.port();
        gone.stop();
        const std::unique_ptr<ServiceTransport> transport
            = m_fixture.transportTo(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        AccountSyncRequestLimiter limiter(m_fixture.clock());
        AccountSyncClient client(*transport, limiter);
        const QString token = m_sync.token;
        sync().turnOn().setSyncClient(&client, [token] { return std::optional<QString>(token); });
        const std::optional<QDateTime> acceptedAt = sync().status().lastStatusAt();
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);
        m_fixture.clock().advance(std::chrono::seconds(30));
        runPass();
        sync().turnOn().setSyncClient(m_sync.client.get(),
                                      [token] { return std::optional<QString>(token); });
        QCOMPARE(sync().statusText(),
                 QStringLiteral(
                     "Cannot connect to cloud storage. Check your connection and try again."));
        QCOMPARE(sync().status().lastStatusAt(), acceptedAt);
        QVERIFY(sync().isAvailable());
        QCOMPARE(sync().journalKeeper().pendingMutations().size(), 1);
    }

    // --- The keep-list.

    void keepListWithoutPlanSendsNothing()
    {
        signIn();
        QVERIFY_OK(m_sync.run(sync().status().saveRetentionKeepList({ "book-a" })));
        QVERIFY(syncRequests().isEmpty());
        QVERIFY(!sync().status().retentionPlan());
    }

    // The published plan's revision goes back as a number with the ids in
    // the order given; the service's new plan is published.
    void keepListSaved()
    {
        signIn();
        setPlan({ "book-a", "book-b" }, { "book-c" }, 4);
        runPass();
        m_fixture.service().clearRequests();
        QSignalSpy changed(&sync(), &AccountSyncCoordinator::retentionPlanChanged);
        QVERIFY_OK(m_sync.run(sync().status().saveRetentionKeepList({ "book-c", "book-a" })));
        const QList<ServiceRequest> posts
            = m_fixture.service().requests("POST", "/api/sync/v1/retention-plan");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().body,
                 QByteArray(R"({"keepBookIds":["book-c","book-a"],"revision":4})"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(sync().status().retentionPlan()->revision, qint64(5));
        QCOMPARE(sync().status().retentionPlan()->keepBookIds, QStringList({ "book-a", "book-c" }));
        QCOMPARE(sync().status().retentionPlan()->purgeBookIds, QStringList { "book-b" });
    }

    // A save the service refuses, or whose answer arrives for an account no
    // longer signed in, leaves the published plan as it was.
    void keepListRefused_data()
    {
        QTest::addColumn<bool>("switchAccount");
        QTest::addColumn<QString>("text"); // of the error, empty for a cancellation
        QTest::newRow("another device saved first")
            << false
            << QStringLiteral(
                   "Another device changed this just now. Sync will retry automatically.");
        QTest::newRow("account switched") << true << QString();
    }
    void keepListRefused()
    {
        QFETCH(bool, switchAccount);
        QFETCH(QString, text);
        signIn();
        setPlan({ "book-a", "book-b" }, {}, 7);
        runPass();
        if (!switchAccount)
            serviceAccount().planRevision = 8; // the other device's save
        QCoro::Task<Expected<void>> save = sync().status().saveRetentionKeepList({ "book-b" });
        if (switchAccount)
            m_fixture.root().keychain().saveString(QStringLiteral("someone-else"),
                                                   Keychain::userIdKey);
        const Expected<void> outcome = m_sync.run(std::move(save));
        QVERIFY(!outcome);
        if (text.isEmpty())
            QVERIFY(AccountSyncCoordinator::isCancellation(outcome.error()));
        else
            QCOMPARE(AccountSyncCoordinator::userMessage(outcome.error()), text);
        QCOMPARE(sync().status().retentionPlan()->revision, qint64(7));
        QCOMPARE(sync().status().retentionPlan()->keepBookIds, QStringList({ "book-a", "book-b" }));
        QCOMPARE(m_fixture.service().requestCount("POST", "/api/sync/v1/retention-plan"), 1);
    }

    // --- The pause.

    // The pause is kept under the user's own consent key, told to the
    // service, and shows the text the book transfers show for it.
    void pause()
    {
        const QString user = QStringLiteral("u_123");
        m_fixture.root().keychain().saveString(user, Keychain::userIdKey);
        m_fixture.root().keychain().saveString(QStringLiteral("1"), Keychain::signedInKey);
        QVERIFY(sync().journalKeeper().loadJournal(*m_sync.journal, m_sync.journalPath(), user));
        const QString token = m_sync.token;
        sync().turnOn().setSyncClient(m_sync.client.get(),
                                      [token] { return std::optional<QString>(token); });
        const QString key
            = QStringLiteral("folivo.accountSync.consent.")
            + QString::fromLatin1(
                  QCryptographicHash::hash("u_123", QCryptographicHash::Sha256).toHex());
        defaults().setValue(key, true);
        sync().status().setSyncing(true);

        QVERIFY_OK(m_sync.run(sync().status().pauseSync()));

        QCOMPARE(defaults().value(key), QVariant(false));
        QVERIFY(!m_sync.library().storage.isSyncAllowedForCurrentUser());
        QCOMPARE(sync().statusText(), QStringLiteral("Sync paused"));
        QCOMPARE(sync().statusText(), bookSyncErrorDescription(BookSyncError::Removed));
        QVERIFY(!sync().isSyncing());
        QVERIFY(!sync().isEnabled());
        QCOMPARE(serviceAccount().deviceConsents.value("device-A"),
                 (QJsonObject { { "enabled", false }, { "consentVersion", "2026-09-27" } }));
    }

    // The service cannot be told: the error reaches the caller and this
    // device stays paused.
    void pauseWhenTheServiceFails()
    {
        signIn();
        service().faults.inject(QStringLiteral("consent"), { SyncFaults::Fault::Unavailable });
        const Expected<void> outcome = m_sync.run(sync().status().pauseSync());
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().code, 503);
        QVERIFY(!m_sync.library().storage.isSyncAllowedForCurrentUser());
        QCOMPARE(sync().statusText(), QStringLiteral("Sync paused"));
        QVERIFY(!sync().isEnabled());
        QCOMPARE(serviceAccount().consentPosts, 0);
    }

    // A pause while sync is being turned on stops the turn-on, which would
    // otherwise switch sync back on behind it.
    void pauseStopsATurnOn()
    {
        signIn();
        setConsent(Consent::Absent);
        QCoro::Task<Expected<void>> turnOn = sync().turnOn().turnOnSync();
        QVERIFY_OK(m_sync.run(sync().status().pauseSync()));
        const Expected<void> outcome = m_sync.run(std::move(turnOn));
        QVERIFY(!outcome);
        QVERIFY(AccountSyncCoordinator::isCancellation(outcome.error()));
        QVERIFY(!sync().isEnabled());
        QVERIFY(!m_sync.library().storage.isSyncAllowedForCurrentUser());
        QCOMPARE(serviceAccount().consent.value("enabled"), QJsonValue(false));
    }

    void pauseWithNobodySignedIn()
    {
        sync().turnOn().setSyncClient(m_sync.client.get(), [] { return std::optional<QString>(); });
        const Expected<void> outcome = m_sync.run(sync().status().pauseSync());
        QVERIFY(!outcome);
        QCOMPARE(outcome.error(), AccountSyncCoordinator::notSignedInError());
        QVERIFY(sync().statusText().isEmpty());
        QVERIFY(syncRequests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncStatus)
#include "tst_AccountSyncStatus.moc"
