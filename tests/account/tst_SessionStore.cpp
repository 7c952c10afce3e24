/*
 * Drives a session store through start-up, sign-in, consent, session checks, sign-out and account
 * deletion against an in-process service double, with an in-memory keychain that can refuse chosen
 * writes and removals. Before each test a new home and backend are made and build() puts a service
 * root over them; calling build() again within a test stands for a restart, since home and backend
 * stay while the root is replaced. Tests set up the double's accounts or replies, run a coroutine
 * to its end through run() or runVoid(), then compare the session's state with the stored items,
 * the defaults, the requests received and the notifications gathered in m_posted. Setup traffic
 * has to be cleared before requests or notifications are counted.
 */
#include "AccountRoutes.h"
#include "ClockDriver.h"
#include "EventLoopWait.h"
#include "HeldWriter.h"
#include "RunToEnd.h"
#include "ServiceDouble.h"
#include "TestServices.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "search/SearchHistoryStore.h"
#include "service/APIClient.h"
#include "service/ResponseInspector.h"
#include "sync/journal/AccountStorageMigration.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// The in-memory store, refusing writes or deletes of the keys a test names.
class RefusingBackend : public KeychainMemoryBackend
{
public:
    // Keys are matched by name alone, whatever the service. The sets are empty at first, so
    // nothing is refused until a test fills them, which it can do after a successful sign-in to
    // make just the later step fail.
    QSet<QString> refuseWrites;
    QSet<QString> refuseRemoves;
    // The status given for refused writes and removals alike. The choice matters: with
    // AccessDenied a sign-in is rolled back, with Unavailable it goes on for the current run only.
    KeychainStatus status = KeychainStatus::AccessDenied;

    KeychainReply write(const QString &service, const QString &key, const QByteArray &data) override
    {
        // The refusal returns before the base class is reached, so a value stored earlier under
        // this key stays as it was.
        if (refuseWrites.contains(key))
            return { status, {}, QStringLiteral("refused") };
        return KeychainMemoryBackend::write(service, key, data);
    }
    KeychainReply remove(const QString &service, const QString &key) override
    {
        // A refused removal leaves the item in place, which lets a test sign out while the token
        // is still in the store.
        if (refuseRemoves.contains(key))
            return { status, {}, QStringLiteral("refused") };
        return KeychainMemoryBackend::remove(service, key);
    }
    // Looks into the backend itself and not through the Keychain, which may answer from values it
    // holds in memory. Any reply that is not ok becomes nullopt, so a caller can't tell a missing
    // item from a failed read here.
    std::optional<QString> stored(const QString &service, const QString &key)
    {
        const KeychainReply reply = KeychainMemoryBackend::read(service, key);
        if (!reply.ok())
            return std::nullopt;
        return QString::fromUtf8(reply.data);
    }
};

// The consent version the store treats as current. Tests use it for up-to-date consent and
// "2025-01-01" for an older one.
const QString terms = SessionStore::consentVersion;

} // namespace

// The session store against the service double: start-up, the request
// helper's retries, sign-in, consent, the session check, sign-out and
// deletion, and the keychain's failures.
class tst_SessionStore : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    // Outlives the root: build() reuses it, and cleanup() destroys it only after the root that
    // works in it.
    std::unique_ptr<TestHome> m_home;
    // Shared with the root through the options, so the items in it survive a rebuild and a test
    // can still inspect or refuse them while the session runs.
    std::shared_ptr<RefusingBackend> m_backend;
    std::unique_ptr<TestServices> m_root;
    // Filled by the observer that build() registers. Tests clear it after their setup so that
    // refreshedCount() counts only what the step under test posted.
    QList<Notification> m_posted;

    // Makes a root over the current home and backend. Called a second time in a test, it acts as a
    // restart: state held in memory is lost, while what the home and the backend hold is found
    // again.
    void build()
    {
        // The old root must be gone before the new one is made, otherwise two of them would work
        // over the same home and keychain for a moment.
        m_root.reset();
        TestServices::Options options;
        // Time stands still unless a test hands the clock to ClockDriver, so retry waits of many
        // seconds cost no real time.
        options.manualClock = true;
        options.serviceAddress = m_service.baseUrl();
        options.keychainBackend = m_backend;
        m_root = std::make_unique<TestServices>(*m_home, options);
        // Cleared before the observer is added, so a rebuilt root starts counting at zero and
        // notifications of the previous one are forgotten.
        m_posted.clear();
        (*m_root)->notifications().addObserver(
            QString(), nullptr, [this](const Notification &n) { m_posted.append(n); });
    }

    SessionStore &session() { return (*m_root)->session(); }
    Defaults &defaults() { return (*m_root)->defaults(); }
    Keychain &keychain() { return (*m_root)->keychain(); }
    ManualClock &clock() { return m_root->manualClock(); }
    DoubleAccounts &accounts() { return m_service.accounts(); }
    QString service() const { return Keychain::defaultService(); }

    // Runs an operation to its end; the clock stands still (its deadlines
    // are not what these tests are about).
    template <typename T> T run(QCoro::Task<T> task)
    {
        // ClockDriver::run() gives an empty optional when the task did not finish, which is
        // different from a task that finished with an error: that error is inside T and goes back
        // to the caller.
        std::optional<T> result = ClockDriver::run(std::move(task));
        // QVERIFY can't be used here because it returns without a value, and there is no T to
        // return. Aborting also keeps the line below from reading an empty optional.
        if (!result)
            qFatal("the operation did not finish");
        return std::move(*result);
    }
    // A void task needs its own path, since run() keeps the result in a std::optional<T> and that
    // can't hold void.
    void runVoid(QCoro::Task<void> task) { runToEnd(std::move(task)); }

    int refreshedCount() const
    {
        // Counts since the last build() or m_posted.clear(), whichever came later. A test that
        // expects 1 after a sign-in therefore has to clear the list first, as the sign-in posts
        // one itself.
        return int(std::count_if(m_posted.cbegin(), m_posted.cend(), [](const Notification &n) {
            return n.name == AuthTokenStore::sessionRefreshedNotification;
        }));
    }

    // Signs `email` up (or in) with the code the double sent.
    Expected<void> signIn(const QString &email, bool signup = true, bool acceptAgreements = true)
    {
        // Two steps in fixed order: the code must have been requested before pendingCode() can
        // hand it over. The purpose also decides the last argument of verifyEmailCode(), so
        // signIn(email, false, false) asks for a "login" code and then verifies with false for the
        // agreements and true at the end.
        const Expected<void> sent = run(session().requestEmailCode(
            email, signup ? QStringLiteral("signup") : QStringLiteral("login")));
        // A refused code request is returned as it is, and no verification is tried without a
        // code.
        if (!sent)
            return sent;
        return run(session().verifyEmailCode(email, accounts().pendingCode(email), acceptAgreements,
                                             !signup));
    }

    // Lists what the backend really holds. Values that the keychain only keeps in memory after a
    // refused write do not show up, and the test without a keyring depends on that.
    QStringList storedKeys() { return m_backend->keys(service()); }

    // The signed-in account's localBooks folder, made with one book file in
    // it ("book1.json"); empty when it could not be written.
    QString accountFolderWithABook(const QString &user)
    {
        // Failures are reported as an empty string because QVERIFY can't return from a function
        // with a result; callers check the path with isEmpty() first.
        const AccountSyncStorage &storage = (*m_root)->library().storage;
        const QString accountBooks = storage.accountDirectory(user) + "/localBooks";
        if (!QDir().mkpath(accountBooks))
            return QString();
        QFile book(accountBooks + "/book1.json");
        // A short write counts as failure too: "{}" is two bytes. The file is closed when the
        // function returns, so the book is on disk before a caller moves or deletes the folder.
        if (!book.open(QIODevice::WriteOnly) || book.write("{}") != 2)
            return QString();
        return accountBooks;
    }

private Q_SLOTS:
    // One service serves the whole class. If it can't start, Qt Test skips the test functions
    // instead of letting each of them fail on its own.
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        // Replies and faults set by the previous test would otherwise answer this one, so routes
        // are cleared before the default ones are installed again.
        m_service.clearRoutes();
        m_service.clearRequests();
        m_service.installDefaultRoutes();
        m_home = std::make_unique<TestHome>();
        m_backend = std::make_shared<RefusingBackend>();
        // Comes last because it reads m_home and m_backend; both are new here, so each test begins
        // with an empty keychain.
        build();
    }

    void cleanup()
    {
        // The root goes first, as it still uses the home directory that the next line removes. Qt
        // Test calls this after a failed test as well.
        m_root.reset();
        m_home.reset();
    }

    // --- start-up

    void bootstrap_data()
    {
        // Says how much of a session is in the keychain before start-up: nothing, a token whose
        // sign-in flag does not count, or a complete sign-in.
        QTest::addColumn<QString>("stored"); // "", "token", "signed-in"
        QTest::addColumn<std::optional<QString>>("consent");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("refreshed");
        QTest::newRow("no token") << "" << std::optional<QString>() << false << false << false
                                  << QStringList() << 0;
        // With a token but no sign-in, start-up asks whether an account is required and makes no
        // consent or settings requests.
        QTest::newRow("a token without sign-in")
            << "token" << std::optional<QString>() << true << false << false
            << QStringList { "GET /api/auth/requirement" } << 1;
        QTest::newRow("signed in, current consent")
            << "signed-in" << std::optional<QString>(terms) << true << true << true
            << QStringList { "GET /api/account/consent", "GET /api/settings/extend-answers",
                             "GET /api/memory/enabled" }
            << 1;
        // An older consent does not end the session: the user stays signed in and the settings are
        // still fetched, but consentReady() is false.
        QTest::newRow("signed in, older consent")
            << "signed-in" << std::optional<QString>("2025-01-01") << true << true << false
            << QStringList { "GET /api/account/consent", "GET /api/settings/extend-answers",
                             "GET /api/memory/enabled" }
            << 1;
    }

    void bootstrap()
    {
        QFETCH(QString, stored);
        QFETCH(std::optional<QString>, consent);
        QFETCH(bool, hasToken);
        QFETCH(bool, signedIn);
        QFETCH(bool, ready);
        QFETCH(QStringList, requests);
        QFETCH(int, refreshed);
        if (!stored.isEmpty()) {
            const QString user = accounts().createAccount("boot@example.org");
            // The same version is set for the terms and for the AI consent, so these rows cover
            // only matching pairs; consentTable() goes through the mixed ones.
            accounts().setConsent(user, consent, consent);
            const QString token = accounts().signIn(user, "BOOT");
            keychain().saveString(token, Keychain::tokenKey);
            keychain().saveString(user, Keychain::userIdKey);
            // Only "1" means signed in. The "token" row stores "true", and its expected result
            // shows that this other value is read as not signed in.
            keychain().saveString(stored == "signed-in" ? "1" : "true", Keychain::signedInKey);
        }
        // Set to true beforehand so that a reset becomes visible. Expected afterwards: false
        // without a token, still true for the bare token, true with current consent and false with
        // the older one.
        defaults().setValue("aiDataSharingConsented", true);
        m_service.clearRequests();

        runVoid(session().bootstrap());
        // Waits for the number of requests, since some of them may arrive after bootstrap() has
        // finished. The order is compared afterwards.
        QTRY_COMPARE(m_service.requests().size(), requests.size());
        QStringList seen;
        for (const ServiceRequest &r : m_service.requests())
            seen.append(QString::fromLatin1(r.method) + ' ' + r.path);
        QCOMPARE(seen, requests);
        QVERIFY(session().bootstrapped());
        QCOMPARE(session().hasToken(), hasToken);
        QCOMPARE(session().isSignedIn(), signedIn);
        QCOMPARE(session().consentReady(), ready);
        QCOMPARE(session().isAccountRequired(), stored == "token");
        QCOMPARE(refreshedCount(), refreshed);
        // Without a signed-in user the consent is not looked at.
        QCOMPARE(defaults().boolean("aiDataSharingConsented"), stored == "token" || ready);
        QCOMPARE((*m_root)->sessionToken().token().has_value(), hasToken);
    }

    void concurrentStartUpsShareOneRun()
    {
        // The token is stored without the sign-in flag, so one start-up run shows as exactly one
        // request for the account requirement.
        const QString user = accounts().createAccount("twice@example.org");
        keychain().saveString(accounts().signIn(user, "TWICE"), Keychain::tokenKey);
        m_service.clearRequests();
        auto first = session().bootstrap();
        // Started while the first run is still open. It has to join that run, which is why the
        // count is 1 after both have ended.
        auto second = session().bootstrap();
        runToEnd(std::move(first));
        runToEnd(std::move(second));
        QCOMPARE(m_service.requestCount("GET", "/api/auth/requirement"), 1);
        // Sharing ends with the run: a later call starts a new one, and the total rises from 1 to
        // 2.
        runVoid(session().bootstrap());
        QCOMPARE(m_service.requestCount("GET", "/api/auth/requirement"), 2);
    }

    // --- the request helper

    void retries_data()
    {
        QTest::addColumn<QList<ServiceReply>>("faults");
        QTest::addColumn<int>("status"); // 0: success
        // Expected waits in milliseconds, in order. An empty list means the first fault is final
        // and nothing is tried again.
        QTest::addColumn<QList<qint64>>("waits");
        QTest::addColumn<QString>("posted");
        using namespace AccountRoutes;
        // Each wait is 2000 ms longer than the one before, 2000 up to 10000. Five faults use up
        // all five waits, and the sixth send succeeds.
        QTest::newRow("five 502 then 200") << QList<ServiceReply>(5, Faults::badGateway()) << 0
                                           << QList<qint64> { 2000, 4000, 6000, 8000, 10000 } << "";
        // Six sends are the limit. The sixth 502 is returned to the caller with no further wait,
        // so the list of waits is the same as in the row above.
        QTest::newRow("six 502") << QList<ServiceReply>(6, Faults::badGateway()) << 502
                                 << QList<qint64> { 2000, 4000, 6000, 8000, 10000 } << "";
        // A 503 is only retried when it carries auth_unavailable. The row after this one has a
        // plain 503, which fails at once.
        QTest::newRow("503 auth_unavailable") << QList<ServiceReply> { Faults::authUnavailable() }
                                              << 0 << QList<qint64> { 2000 } << "";
        QTest::newRow("503 without it")
            << QList<ServiceReply> { Faults::unavailable() } << 503 << QList<qint64>() << "";
        QTest::newRow("401") << QList<ServiceReply> { Faults::unauthorized() } << 401
                             << QList<qint64>() << AuthTokenStore::unauthorizedNotification;
        QTest::newRow("403 account_required")
            << QList<ServiceReply> { Faults::accountRequired() } << 403 << QList<qint64>()
            << AuthTokenStore::accountRequiredNotification;
    }

    void retries()
    {
        QFETCH(QList<ServiceReply>, faults);
        QFETCH(int, status);
        QFETCH(QList<qint64>, waits);
        QFETCH(QString, posted);
        // Queued faults are used up first, one for each request; after them the normal route
        // answers.
        m_service.enqueue("POST", "/api/auth/email/request", faults);
        QList<qint64> waited;
        // Here the clock is passed in, so the driver moves it to each deadline and records the
        // length of the wait. The thirty seconds of the longest row pass without real waiting.
        const std::optional<APIResult<QJsonObject>> result = ClockDriver::run(
            session().sendRequest("api/auth/email/request",
                                  QByteArray(R"({"email":"r@example.org"})"), false),
            &clock(), &waited);
        QVERIFY(result);
        QCOMPARE(bool(*result), status == 0);
        if (status != 0)
            QCOMPARE(result->error().statusCode(), status);
        QCOMPARE(waited, waits);
        // On success there is one send more than faults, so 5 faults give 6 sends. On failure the
        // faults are the sends, at most 6: six 502 give 6, a single 401 gives 1.
        const int sends = status == 0 ? int(faults.size()) + 1 : qMin(int(faults.size()), 6);
        QCOMPARE(m_service.requestCount("POST", "/api/auth/email/request"), sends);
        QStringList names;
        for (const Notification &n : m_posted)
            names.append(n.name);
        QCOMPARE(names.contains(posted), !posted.isEmpty());
    }

    void theVerifyBodyNamesTheDevice()
    {
        // With a fixed code the verification works without asking for a code first, which is why
        // no email request may have been recorded at the end of this test.
        accounts().fixedCode = QStringLiteral("000000");
        QVERIFY(run(session().verifyEmailCode("dev@example.org", "000000", false, false)));
        const QJsonObject body
            = m_service.requests("POST", "/api/auth/email/verify").first().json().object();
        QCOMPARE(body.value("platform").toString(), QStringLiteral("linux"));
        QVERIFY(!body.value("deviceName").toString().isEmpty());
        QVERIFY(!body.value("appVersion").toString().isEmpty());
        // The key is left out altogether when the last argument of verifyEmailCode() is false; it
        // is not sent as false.
        QVERIFY(!body.contains("existingOnly"));
        // The id sent must be the stored one, as the session check and device removal later refer
        // to the device by it.
        QCOMPARE(body.value("deviceId").toString(), keychain().readString(Keychain::deviceIdKey));
        const QJsonObject request = m_service.requests("POST", "/api/auth/email/request").isEmpty()
            ? QJsonObject()
            : m_service.requests("POST", "/api/auth/email/request").first().json().object();
        QVERIFY(request.isEmpty());
    }

    // --- sign-in

    void aSignUpStoresTheSessionAndTheAgreement()
    {
        QVERIFY(signIn("new@example.org"));
        QVERIFY(session().isSignedIn());
        QVERIFY(session().hasToken());
        QVERIFY(session().consentReady());
        QCOMPARE(session().aiConsentState(), SessionStore::AIConsentState::allowed);
        QCOMPARE(session().userEmail(), QStringLiteral("new@example.org"));
        QCOMPARE(session().authProvider(), QStringLiteral("email"));
        // Dereferenced without a check, which is only valid because the sign-in was verified
        // above.
        const QString user = *session().userId();
        QCOMPARE(accounts().account(user)->termsVersion, terms);
        QCOMPARE(m_backend->stored(service(), Keychain::signedInKey), QStringLiteral("1"));
        QCOMPARE(m_backend->stored(service(), Keychain::userIdKey), user);
        // The token is held in two places, the keychain and the session token that requests use.
        // Both must agree, or requests would carry another token than the next start-up finds.
        QCOMPARE(m_backend->stored(service(), Keychain::tokenKey),
                 (*m_root)->sessionToken().token());
        QCOMPARE(defaults().string("folivo.accountTermsVersion." + user), terms);
        // A sign-in writes several items but announces itself once, so observers do not reload for
        // each of them.
        QCOMPARE(refreshedCount(), 1);
        // A request of the session carries the new token.
        QCOMPARE(m_service.requests("POST", "/api/account/consent").first().bearerToken(),
                 (*m_root)->sessionToken().token()->toUtf8());
    }

    void conflictsAndCodeErrorsReachTheCaller_data()
    {
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("login of an unknown address")
            << "login"
            << "unknown@example.org" << 404
            << "This email does not have an account yet. Please sign up.";
        QTest::newRow("sign-up of a known address")
            << "signup"
            << "known@example.org" << 409 << "This email already has an account. Please sign in.";
        // An overlong address has to come back as an ordinary 400 with a readable text, the same
        // way as the conflicts above.
        QTest::newRow("ten thousand characters") << "signup" << QString(10000, 'x') + "@example.org"
                                                 << 400 << "Please enter a valid email address.";
    }

    void conflictsAndCodeErrorsReachTheCaller()
    {
        QFETCH(QString, purpose);
        QFETCH(QString, email);
        QFETCH(int, status);
        QFETCH(QString, text);
        // Needed by the sign-up row, which expects 409 for this address. The other rows use
        // different addresses and are not affected.
        accounts().createAccount("known@example.org");
        const Expected<void> sent = run(session().requestEmailCode(email, purpose));
        QVERIFY(!sent);
        QCOMPARE(sent.error().domain, SessionStore::httpErrorDomain);
        QCOMPARE(sent.error().code, status);
        QCOMPARE(sent.error().localizedDescription, text);
    }

    void usedAndWrongCodesAreRefused()
    {
        // The sign-up creates the account, because a code for "login" is refused with 404 when the
        // address has none.
        QVERIFY(signIn("code@example.org"));
        runVoid(session().signOut());
        QVERIFY(run(session().requestEmailCode("code@example.org", "login")));
        const QString code = accounts().pendingCode("code@example.org");
        // Picks a code that is certain to differ: if the double sent 123456 the wrong one is
        // 654321, otherwise it is 123456.
        const QString wrong = code == "123456" ? "654321" : "123456";
        Expected<void> verified
            = run(session().verifyEmailCode("code@example.org", wrong, false, true));
        QCOMPARE(verified.error().localizedDescription,
                 QStringLiteral("The verification code is incorrect."));
        // One wrong attempt does not use up the code, so the right one is still accepted here.
        // After that it is spent, and the same code is reported as expired below.
        QVERIFY(run(session().verifyEmailCode("code@example.org", code, false, true)));
        runVoid(session().signOut());
        verified = run(session().verifyEmailCode("code@example.org", code, false, true));
        QCOMPARE(verified.error().localizedDescription,
                 QStringLiteral("This verification code has expired. Request a new code."));
        QVERIFY(!session().isSignedIn());
    }

    void unusableRepliesStoreNothing_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("no token") << QJsonObject { { "userId", "u1" }, { "signedIn", true } };
        // A token is sent in a request header, where a line break would end the line and let the
        // rest count as another header. Such a reply is refused as a whole, not trimmed.
        QTest::newRow("a token with a line break") << QJsonObject { { "userId", "u1" },
                                                                    { "token", "abc\r\nX-Evil: 1" },
                                                                    { "signedIn", true } };
        QTest::newRow("a token outside ASCII")
            << QJsonObject { { "userId", "u1" }, { "token", "jeton-é" }, { "signedIn", true } };
        // A missing signedIn is treated as an unreadable reply even though user id and token are
        // both usable.
        QTest::newRow("no signedIn") << QJsonObject { { "userId", "u1" }, { "token", "t" } };
    }

    void unusableRepliesStoreNothing()
    {
        QFETCH(QJsonObject, reply);
        m_service.reply("POST", "/api/auth/email/verify", ServiceReply::json(reply));
        const Expected<void> verified
            = run(session().verifyEmailCode("bad@example.org", "000000", false, false));
        QVERIFY(!verified);
        QCOMPARE(verified.error().localizedDescription,
                 QStringLiteral("Could not read the server response. Please try again."));
        // The device id is the one item that may remain: the verification request already names
        // the device, so the id exists before the reply is judged.
        QCOMPARE(storedKeys(), QStringList { Keychain::deviceIdKey });
        QVERIFY(!(*m_root)->sessionToken().token());
        QVERIFY(!session().hasToken());
    }

    void aFailingKeychainRollsTheSignInBack()
    {
        // Gives the rollback an earlier value to restore. The address must come back, while items
        // that did not exist before must be gone again and not left empty.
        keychain().saveString("earlier@example.org", Keychain::userEmailKey);
        // Only the token is refused and the other items can be written, so the test shows that a
        // partly stored session is undone. The status is the default AccessDenied.
        m_backend->refuseWrites = { Keychain::tokenKey };
        const Expected<void> verified = signIn("roll@example.org");
        QVERIFY(!verified);
        QCOMPARE(verified.error().domain, QStringLiteral("Folivo.Keychain"));
        QCOMPARE(verified.error().localizedDescription,
                 QStringLiteral("Login failed. Please try again later."));
        // Every item written before is back as it was.
        QCOMPARE(m_backend->stored(service(), Keychain::userEmailKey),
                 QStringLiteral("earlier@example.org"));
        QVERIFY(!m_backend->stored(service(), Keychain::userIdKey));
        QVERIFY(!m_backend->stored(service(), Keychain::signedInKey));
        QVERIFY(!m_backend->stored(service(), Keychain::authProviderKey));
        QVERIFY(!(*m_root)->sessionToken().token());
        QVERIFY(!session().isSignedIn());
        QVERIFY(!session().userId());
    }

    void anotherAccountStartsWithAnEmptyIdentity()
    {
        QVERIFY(signIn("first@example.org"));
        keychain().saveString("Apple Person", Keychain::appleNameKey);
        keychain().saveString("first@icloud.example", Keychain::appleEmailKey);
        runVoid(session().signOut());
        // The account-required path keeps the keychain: simulate a second
        // login over the first account's items.
        keychain().saveString(accounts().accountByEmail("first@example.org")->userId,
                              Keychain::userIdKey);
        keychain().saveString("first@example.org", Keychain::userEmailKey);
        keychain().saveString("Apple Person", Keychain::appleNameKey);
        keychain().saveString("apple", Keychain::authProviderKey);
        // The items above were written behind the session's back. A new root and bootstrap() make
        // the session start from them.
        build();
        runVoid(session().bootstrap());

        // A different user id must clear the identity items of the previous account. Without that
        // the new account would show the old Apple name and provider.
        QVERIFY(signIn("second@example.org"));
        QCOMPARE(m_backend->stored(service(), Keychain::userEmailKey),
                 QStringLiteral("second@example.org"));
        QVERIFY(!m_backend->stored(service(), Keychain::appleNameKey));
        QVERIFY(!m_backend->stored(service(), Keychain::appleEmailKey));
        QCOMPARE(m_backend->stored(service(), Keychain::authProviderKey), QStringLiteral("email"));
        QCOMPARE(session().authProvider(), QStringLiteral("email"));
        QVERIFY(!session().appleName());
        QCOMPARE(session().userEmail(), QStringLiteral("second@example.org"));
    }

    void theSameAccountKeepsItsAppleProvider()
    {
        QVERIFY(signIn("apple@example.org"));
        // Changes the provider behind the session's back, so that the email login below has
        // something it could wrongly overwrite with "email".
        keychain().saveString("apple", Keychain::authProviderKey);
        build();
        runVoid(session().bootstrap());
        // Signing in to the same account by email keeps the stored provider. The difference from
        // the test before is only whether the user id is the same.
        QVERIFY(signIn("apple@example.org", false, false));
        QCOMPARE(m_backend->stored(service(), Keychain::authProviderKey), QStringLiteral("apple"));
        QCOMPARE(session().authProvider(), QStringLiteral("apple"));
    }

    void withoutAKeyringTheSignInLastsThisRun()
    {
        // Unavailable, unlike AccessDenied, is no reason to fail the sign-in: the session goes on
        // in memory and the user is told.
        m_backend->status = KeychainStatus::Unavailable;
        m_backend->refuseWrites
            = { Keychain::deviceIdKey, Keychain::userEmailKey, Keychain::authProviderKey,
                Keychain::userIdKey,   Keychain::signedInKey,  Keychain::tokenKey };
        QSignalSpy notices(&session(), &SessionStore::userNotice);
        QVERIFY(signIn("nokeyring@example.org"));
        QVERIFY(session().isSignedIn());
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().first().toString().contains("keyring"));
        // The keychain answers with the value although the backend refused it, so code that reads
        // items through it works for the rest of the run. The next check shows that nothing was
        // stored.
        QCOMPARE(keychain().readString(Keychain::signedInKey), QStringLiteral("1"));
        QVERIFY(storedKeys().isEmpty());
        // Told once.
        runVoid(session().signOut());
        QVERIFY(signIn("nokeyring@example.org", false, false));
        QCOMPARE(notices.size(), 1);
        // The next run starts signed out.
        build();
        // The rebuilt root has a new keychain with nothing in memory and finds an empty backend,
        // so no token is left to restore.
        runVoid(session().bootstrap());
        QVERIFY(!session().hasToken());
    }

    // --- consent

    void consentTable_data()
    {
        // Ready needs current terms and an AI version that is either current or absent. The state
        // is allowed when both are current, and declined when the AI version is absent but some
        // terms version exists; the remaining rows are pending. So "other, absent" is declined and
        // still not ready.
        QTest::addColumn<std::optional<QString>>("termsVersion");
        QTest::addColumn<std::optional<QString>>("aiVersion");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<SessionStore::AIConsentState>("state");
        using S = SessionStore::AIConsentState;
        const std::optional<QString> none;
        const std::optional<QString> current = terms;
        const std::optional<QString> other = QStringLiteral("2025-01-01");
        QTest::newRow("current, current") << current << current << true << S::allowed;
        QTest::newRow("current, absent") << current << none << true << S::declined;
        QTest::newRow("current, other") << current << other << false << S::pending;
        QTest::newRow("other, absent") << other << none << false << S::declined;
        QTest::newRow("other, current") << other << current << false << S::pending;
        QTest::newRow("absent, current") << none << current << false << S::pending;
        QTest::newRow("absent, absent") << none << none << false << S::pending;
    }

    void consentTable()
    {
        QFETCH(std::optional<QString>, termsVersion);
        QFETCH(std::optional<QString>, aiVersion);
        QFETCH(bool, ready);
        QFETCH(SessionStore::AIConsentState, state);
        // Signs in without accepting the agreements, so a ready or allowed state can only come
        // from the versions set on the account below.
        QVERIFY(signIn("table@example.org", true, false));
        const QString user = *session().userId();
        accounts().setConsent(user, termsVersion, aiVersion);
        runVoid(session().syncConsent(false));
        QCOMPARE(session().consentReady(), ready);
        QCOMPARE(session().aiConsentState(), state);
        QCOMPARE(defaults().boolean("aiDataSharingConsented"),
                 state == SessionStore::AIConsentState::allowed);
        // The stored versions give the same answer when the service fails.
        m_service.reply("GET", "/api/account/consent", ServiceReply::error(500, "boom"));
        // A user with no stored versions replaces the state in memory. If this were left out, the
        // checks below would also pass when the failed sync had merely changed nothing.
        session().applyStoredConsent("nobody");
        runVoid(session().syncConsent(false));
        QCOMPARE(session().consentReady(), ready);
        QCOMPARE(session().aiConsentState(), state);
    }

    void aMalformedConsentFallsBackToTheStoredOne()
    {
        QVERIFY(signIn("malformed@example.org"));
        QVERIFY(session().consentReady());
        // The version is a number here, not a string. The whole reply is then dropped, including
        // its valid aiVersion, and the stored consent is used.
        m_service.reply(
            "GET", "/api/account/consent",
            ServiceReply::json({ { "termsVersion", 20261004 }, { "aiVersion", terms } }));
        session().applyStoredConsent("nobody");
        // Confirms that the state really was reset, so the success below is due to the fallback.
        QVERIFY(!session().consentReady());
        runVoid(session().syncConsent(false));
        QVERIFY(session().consentReady());
        QCOMPARE(session().aiConsentState(), SessionStore::AIConsentState::allowed);
    }

    void aFailedWithdrawalRestoresTheConsent()
    {
        QVERIFY(signIn("withdraw@example.org"));
        m_service.reply("POST", "/api/account/consent/revoke-ai", ServiceReply::error(500, "x"));
        // The withdrawal fails on the service, so state and default must both read as allowed
        // again; otherwise the device and the account would disagree about the consent.
        QVERIFY(!run(session().revokeAIConsent()));
        QCOMPARE(session().aiConsentState(), SessionStore::AIConsentState::allowed);
        QVERIFY(defaults().boolean("aiDataSharingConsented"));
    }

    void theRequirementFallsBackToItsLastAnswer()
    {
        accounts().requireAccount = false;
        QCOMPARE(run(session().fetchAccountRequirement()), false);
        m_service.reply("GET", "/api/auth/requirement", ServiceReply::error(500, "x"));
        QCOMPARE(run(session().fetchAccountRequirement()), false);
        // With no remembered answer and a failing service the stricter one applies: an account is
        // required.
        defaults().remove("lastRequireAccountAnswer");
        QCOMPARE(run(session().fetchAccountRequirement()), true);
    }

    // --- the session check

    void manyRefusalsMakeOneCheck()
    {
        QVERIFY(signIn("check@example.org"));
        const QString token = *(*m_root)->sessionToken().token();
        m_service.clearRequests();
        // Stands for many requests refused at the same moment. All posts carry the same token, so
        // one check answers for them all.
        for (int i = 0; i < 50; ++i)
            (*m_root)->notifications().post(AuthTokenStore::unauthorizedNotification, token, {});
        QTRY_COMPARE(m_service.requestCount("GET", "/api/devices"), 1);
        // A second check could start late, after the count has already reached 1. The test
        // therefore waits for a quiet spell and compares the count again.
        QTRY_VERIFY(ClockDriver::quietFor(50));
        QCOMPARE(m_service.requestCount("GET", "/api/devices"), 1);
        QVERIFY(session().isSignedIn());
    }

    void aRemovedDeviceIsSignedOut()
    {
        QVERIFY(signIn("removed@example.org"));
        const QString deviceId = *keychain().readString(Keychain::deviceIdKey);
        const QString user = *session().userId();
        QVERIFY(accounts().removeDevice(user, deviceId));
        m_posted.clear();
        // Any request of the session now meets 401, and the check confirms it.
        runVoid(session().syncConsent(true));
        // The check runs after the refused request, possibly beyond the end of syncConsent(), so
        // the result is waited for.
        QTRY_VERIFY(!session().hasToken());
        QVERIFY(session().wasDeviceRemoved());
        QVERIFY(!session().isSignedIn());
        // Ending the session does not undo the start-up: the store stays ready for a new sign-in
        // without another bootstrap().
        QVERIFY(session().bootstrapped());
        QCOMPARE(storedKeys(), QStringList { Keychain::deviceIdKey });
        QCOMPARE(m_backend->stored(service(), Keychain::deviceIdKey), deviceId);
        QVERIFY(defaults().boolean("defaultExtendAnswer"));
        QVERIFY(!defaults().boolean("aiDataSharingConsented"));
        QCOMPARE(refreshedCount(), 1);
    }

    // A device whose account was deleted on another one learns it from the
    // session check after its next refused request, and ends the session as
    // the deleting device does: the account's books back in this computer's
    // own library, the notice saying so. An answer naming another account,
    // or a device merely signed out elsewhere, leaves the account's books
    // in its folder.
    void aDeletionElsewhereReturnsTheBooks_data()
    {
        QTest::addColumn<QString>("how");
        // Whether the book ends up in the computer's own library. The same value decides if the
        // account counts as deleted and if the notice says so.
        QTest::addColumn<bool>("returned");
        QTest::addRow("deleted on another device") << "deleted" << true;
        QTest::addRow("an answer naming another account") << "other account" << false;
        QTest::addRow("this device removed") << "removed" << false;
    }

    void aDeletionElsewhereReturnsTheBooks()
    {
        QFETCH(QString, how);
        QFETCH(bool, returned);
        QVERIFY(signIn("elsewhere@example.org"));
        const QString user = *session().userId();
        const AccountSyncStorage &storage = (*m_root)->library().storage;
        const QString accountBooks = accountFolderWithABook(user);
        QVERIFY(!accountBooks.isEmpty());
        // Taken before the account or device is removed, because the session drops its token when
        // the check ends it.
        const QString token = *(*m_root)->sessionToken().token();
        if (how == "deleted") {
            accounts().deleteAccount(user);
        } else if (how == "other account") {
            const QString other = accounts().createAccount("someone@example.org");
            // The answer says account_deleted but names another user. The id has to match the
            // signed-in one before any books are moved, so this row ends like a plain removal.
            m_service.reply("GET", "/api/devices",
                            ServiceReply::json(401,
                                               { { "error", "account_deleted" },
                                                 { "code", "account_deleted" },
                                                 { "userId", other } }));
        } else {
            QVERIFY(accounts().removeDevice(user, *keychain().readString(Keychain::deviceIdKey)));
        }
        m_posted.clear();
        // A request of the session met 401; the check's answer decides.
        runVoid(session().verifySession(token, "route", "req"));
        QTRY_COMPARE(refreshedCount(), 1);
        QVERIFY(!session().hasToken());
        // True in each of the three cases; a deletion is reported in addition to the removal, not
        // instead of it.
        QVERIFY(session().wasDeviceRemoved());
        QCOMPARE(session().wasAccountDeleted(), returned);
        QCOMPARE(session().signedOutNotice().contains("deleted on another device"), returned);
        QCOMPARE(QFileInfo::exists(storage.stateRoot() + "/localBooks/book1.json"), returned);
        QCOMPARE(QFileInfo::exists(accountBooks + "/book1.json"), !returned);
        // The list under this key must be empty at the end whether the books were returned or not.
        QVERIFY(defaults().stringList(AccountStorageMigration::deletedAccountsKey).isEmpty());
    }

    // A service that answers a deleted account's device with a bare 401:
    // the device is signed out as removed and cannot know more, its books
    // wait in the account's folder. The sign-up with the same address (a new
    // account: an address names one at a time) takes them into this
    // computer's library, before the new account's storage is switched on.
    // The account's address is kept only as its hash.
    void aSignUpWithTheAddressTakesInItsFormerAccountsBooks()
    {
        const QString address = QStringLiteral("again@example.org");
        QVERIFY(signIn(address));
        const QString user = *session().userId();
        const QString addressKey = AccountSyncStorage::accountAddressKey(user);
        QCOMPARE(defaults().string(addressKey), AccountSyncStorage::addressHash(address));
        // Looks through all stored values, ignoring case, so the plain address would be found
        // under whatever key it was saved.
        const QVariantMap stored = defaults().dictionaryRepresentation();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            QVERIFY2(!it.value().toString().contains(address, Qt::CaseInsensitive),
                     qPrintable(it.key()));
        const AccountSyncStorage &storage = (*m_root)->library().storage;
        const QString accountBooks = accountFolderWithABook(user);
        QVERIFY(!accountBooks.isEmpty());
        const QString token = *(*m_root)->sessionToken().token();
        // The double now gives no hint that the account is gone. The device has to treat this as a
        // simple removal, and the book stays in the account's folder for the moment.
        accounts().answersAccountGone = false;
        accounts().deleteAccount(user);
        m_posted.clear();
        runVoid(session().verifySession(token, "route", "req"));
        QTRY_COMPARE(refreshedCount(), 1);
        QVERIFY(session().wasDeviceRemoved());
        QVERIFY(!session().wasAccountDeleted());
        QVERIFY(QFileInfo::exists(accountBooks + "/book1.json"));

        QVERIFY(signIn(address));
        // The address is the same but the account is new. The user id can't link the two, so the
        // stored address hash has to.
        QVERIFY(*session().userId() != user);
        QVERIFY(QFileInfo::exists(storage.stateRoot() + "/localBooks/book1.json"));
        // The old folder itself must be gone, not only the book in it. The old hash entry goes
        // too, and the new user id gets one of its own.
        QVERIFY(!QFileInfo::exists(accountBooks));
        QVERIFY(!defaults().contains(addressKey));
        QCOMPARE(defaults().string(AccountSyncStorage::accountAddressKey(*session().userId())),
                 AccountSyncStorage::addressHash(address));
    }

    void anOfflineCheckKeepsTheSession()
    {
        QVERIFY(signIn("offline@example.org"));
        // The connection drops without any HTTP status. That is no confirmation of a removal, so
        // the session has to stay.
        m_service.reply("GET", "/api/devices", ServiceReply::hangUp());
        runVoid(session().verifySession((*m_root)->sessionToken().token(), "route", "req"));
        QVERIFY(session().isSignedIn());
        QVERIFY(!session().wasDeviceRemoved());
    }

    void accountRequiredKeepsTheKeychain()
    {
        QVERIFY(signIn("required@example.org"));
        // Unlike a sign-out or a removal, this path ends the signed-in state but keeps the token
        // and the stored items, hence the comparison with the full list.
        const QStringList before = storedKeys();
        m_posted.clear();
        (*m_root)->notifications().post(AuthTokenStore::accountRequiredNotification);
        QTRY_VERIFY(session().isAccountRequired());
        QVERIFY(!session().isSignedIn());
        QVERIFY(session().hasToken());
        QCOMPARE(storedKeys(), before);
        QCOMPARE(refreshedCount(), 1);
    }

    // --- sign-out and deletion

    void signOutKeepsOnlyTheDeviceId()
    {
        QVERIFY(signIn("out@example.org"));
        const QString deviceId = *keychain().readString(Keychain::deviceIdKey);
        const QString token = *(*m_root)->sessionToken().token();
        // The local sign-out must not depend on the service: the items are deleted although this
        // request fails.
        m_service.reply("POST", "/api/auth/signout", ServiceReply::hangUp());
        runVoid(session().signOut());
        QCOMPARE(storedKeys(), QStringList { Keychain::deviceIdKey });
        QCOMPARE(m_backend->stored(service(), Keychain::deviceIdKey), deviceId);
        QVERIFY(!session().hasToken());
        QVERIFY(!(*m_root)->sessionToken().token());
        QVERIFY(!session().wasDeviceRemoved());
        // The request went out with the token even though it failed.
        QCOMPARE(m_service.requests("POST", "/api/auth/signout").first().bearerToken(),
                 token.toUtf8());
    }

    void everySessionEndHoldsTheDeviceIdLock()
    {
        // A request building its device header meanwhile would otherwise find
        // no id and make a second one.
        QVERIFY(signIn("lock@example.org"));
        QStringList unguarded;
        // The hook is called by the backend during its operations, so it sees the lock as it is at
        // that very moment. Keys that were changed while the lock was free are collected and must
        // be none.
        m_backend->setBeforeReplyHook(
            [&unguarded](KeychainMemoryBackend::Operation op, const QString &key) {
                // Only changes can leave the device id missing for another thread, so reads are
                // not checked.
                if (op == KeychainMemoryBackend::Operation::Read)
                    return;
                // Asked from another thread: is the lock held right now?
                const bool free = QtConcurrent::run([] {
                                      QMutex &lock = Keychain::deviceIdMutex();
                                      if (!lock.tryLock())
                                          return false;
                                      // Given back at once: the probe only asks, and keeping the
                                      // lock would block the code being tested.
                                      lock.unlock();
                                      return true;
                                  }).result();
                if (free)
                    unguarded.append(key);
            });
        runVoid(session().signOut());
        // The hook refers to a local list, so it must be taken out before this function returns.
        m_backend->setBeforeReplyHook(nullptr);
        QVERIFY(!session().hasToken());
        QCOMPARE(unguarded, QStringList());
    }

    void aTokenTheKeyringKeepsIsNotRestored()
    {
        QVERIFY(signIn("stuck@example.org"));
        // Set after the sign-in, so the token was stored normally and only its removal fails.
        m_backend->refuseRemoves = { Keychain::tokenKey };
        QSignalSpy notices(&session(), &SessionStore::userNotice);
        runVoid(session().signOut());
        QCOMPARE(notices.size(), 1);
        QVERIFY(!session().hasToken());
        // Still stored, but the next start-up does not take it back.
        QVERIFY(m_backend->stored(service(), Keychain::tokenKey));
        // The new root gets the backend that still holds the token, so start-up could read it. It
        // must notice that the session was ended and stay signed out.
        build();
        runVoid(session().bootstrap());
        QVERIFY(!session().hasToken());
        QVERIFY(!session().isSignedIn());
        QVERIFY(!(*m_root)->sessionToken().token());
    }

    void aRefusedDeletionChangesNothing()
    {
        QVERIFY(signIn("keep@example.org"));
        // The service decides first. As long as it has not confirmed the deletion, nothing on the
        // device may be removed, or the user would lose data of an account that still exists.
        m_service.reply("DELETE", "/api/account", ServiceReply::error(500, "boom"));
        const Expected<void> deleted = run(session().deleteAccount());
        QVERIFY(!deleted);
        QCOMPARE(deleted.error().code, 500);
        QVERIFY(session().isSignedIn());
        QVERIFY(storedKeys().contains(Keychain::tokenKey));
    }

    void deletionRemovesTheAccountsTraces()
    {
        QVERIFY(signIn("gone@example.org"));
        const QString user = *session().userId();
        const AccountSyncStorage &storage = (*m_root)->library().storage;
        const QString accountThreads = storage.accountDirectory(user) + "/threads";
        const QString accountBooks = storage.accountDirectory(user) + "/localBooks";
        QVERIFY(QDir().mkpath(accountThreads));
        QVERIFY(QDir().mkpath(accountBooks));
        {
            // The inner block closes the file, so its content is written out before
            // deleteAccount() moves it.
            QFile book(accountBooks + "/book1.json");
            QVERIFY(book.open(QIODevice::WriteOnly));
            book.write("{}");
        }
        QVERIFY(QDir().mkpath(storage.stateRoot() + "/threads"));
        const QString scoped = "folivo.account." + AccountSyncStorage::sha256Hex(user) + ".x";
        // A key that carries the hash of the user id. The two keys after it name only a book and
        // no account, yet they must go as well.
        defaults().setValue(scoped, 1);
        defaults().setValue("folivo.progress.book1.pct", 0.5);
        defaults().setValue("folivo.bookmarks.book1", "[]");
        SearchHistoryStore::record(defaults(), "whale", SearchHistoryStore::libraryScope);
        QVERIFY(run(session().deleteAccount()));
        // The device's searches knew the deleted account's books.
        QVERIFY(SearchHistoryStore::load(defaults(), SearchHistoryStore::libraryScope).isEmpty());
        QVERIFY(!QDir(accountThreads).exists());
        // The person's own files are not affected: the account's books are
        // the device's again, not left in its folder.
        QVERIFY(!QDir(accountBooks).exists());
        QVERIFY(QFileInfo::exists(storage.stateRoot() + "/localBooks/book1.json"));
        // The threads folder outside the account's directory is deleted too, while localBooks
        // beside it receives the book.
        QVERIFY(!QDir(storage.stateRoot() + "/threads").exists());
        QVERIFY(!defaults().contains(scoped));
        QVERIFY(!defaults().contains("folivo.progress.book1.pct"));
        QVERIFY(!defaults().contains("folivo.bookmarks.book1"));
        QVERIFY(!session().isSignedIn());
        QCOMPARE(storedKeys(), QStringList { Keychain::deviceIdKey });
        QVERIFY(!accounts().accountByEmail("gone@example.org"));
    }

    // A file is being imported when the person signs out, on a device whose
    // library is the account's: the keychain's change waits for the import,
    // and the book lies whole in the account's library, where it opens when
    // they sign in again, and nothing of it in the signed-out one. Changed
    // between two steps of the import, the original went to one folder and
    // the content to the other.
    void signOutWaitsForABookBeingWritten()
    {
        QVERIFY(signIn("reader@example.org"));
        const QString user = *session().userId();
        const AccountSyncStorage &storage = (*m_root)->library().storage;
        // With this set, the current books directory is the account's folder while someone is
        // signed in; the check below makes sure the import will really write there.
        defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        const QString accountBooks = storage.accountDirectory(user) + "/localBooks";
        QCOMPARE(storage.localBooksDirectory(), accountBooks);
        const QString source = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/genesis-office.epub");

        HeldImport import(source, QStringLiteral("genesis-office.epub"));
        // The import has to be stopped in the middle of its work before the sign-out begins,
        // otherwise the two might not overlap at all.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(import.hold.isHeld(), 20000);

        // QCoro tasks start running when they are created, so the sign-out is already under way
        // here. The task is kept and finished later.
        QCoro::Task<void> signingOut = session().signOut();
        // The second half of the condition is the failing case: if the sign-out did not wait, the
        // loop ends at once and the next line reports it, instead of running into the timeout.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            storage.waitingScopeSwitches() == 1 || !storage.currentUserId(), 20000);
        QVERIFY2(storage.currentUserId() == user, "signed out while a book was being written");

        import.hold.release();
        // Can only finish after the hold was released, since the change of user waits for the
        // import to end.
        runVoid(std::move(signingOut));
        QVERIFY(!storage.currentUserId());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(import.importing.isFinished(), 20000);
        const Expected<QString> bookId = import.importing.result();
        QVERIFY2(bookId, qPrintable(bookId ? QString() : bookId.error().toString()));

        QFile original(accountBooks + "/epub/" + *bookId + ".epub");
        QFile sourceFile(source);
        QVERIFY(original.open(QIODevice::ReadOnly) && sourceFile.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), sourceFile.readAll());
        // Asked again after the sign-out, because the answer depends on the current user and now
        // names the signed-out library.
        const QString signedOutBooks = storage.localBooksDirectory();
        QVERIFY(signedOutBooks != accountBooks);
        // Hidden files are included, so leftovers of the import under a dotted name would be found
        // as well.
        QDirIterator left(signedOutBooks, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (left.hasNext()) {
            const QString path = left.next();
            QVERIFY2(!path.contains(*bookId), qPrintable(path));
        }

        // Signing in again must switch back to the account's folder, where both the book and its
        // content can be loaded.
        QVERIFY(signIn("reader@example.org", false));
        QCOMPARE(storage.localBooksDirectory(), accountBooks);
        QVERIFY(LocalBookStore::isLocallyReadable(*bookId));
        const std::optional<BookContentResponse> content = LocalBookStore::loadContent(*bookId);
        QVERIFY(content && !content->units.isEmpty());
    }

    // --- the devices endpoint

    void aDeviceIdIsOneSegment()
    {
        QVERIFY(signIn("segment@example.org"));
        m_service.clearRequests();
        // An empty id would address the whole collection, and "." or ".." would be resolved to
        // another path. They fail as invalidURL before anything is sent, so the request count
        // stays 0.
        for (const QString &id : { QString(), QStringLiteral("."), QStringLiteral("..") }) {
            const APIStatus removed = run((*m_root)->api().removeSignedInDevice(id));
            QVERIFY(!removed);
            QCOMPARE(removed.error().kind(), APIError::Kind::invalidURL);
        }
        QCOMPARE(m_service.requests().size(), 0);
        QVERIFY(!run((*m_root)->api().removeSignedInDevice("a/../b")));
        // Slashes in an id are percent-encoded, so "a/../b" stays a single segment. The raw path
        // is compared because a decoded one would show the slashes again.
        QCOMPARE(m_service.lastRequest().rawPath(), QByteArray("/api/devices/a%2F..%2Fb"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_SessionStore)
#include "tst_SessionStore.moc"
