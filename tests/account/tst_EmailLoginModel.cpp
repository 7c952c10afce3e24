/*
 * Runs the e-mail sign-in model and the signed-in devices model against a service double and
 * compares their state with the requests the double recorded. The double is started once; before
 * each test its routes and recorded requests are reset and a new set of application services is
 * built on a manual clock. A test then prepares accounts or routes, runs a model coroutine to its
 * end with settle(), and checks the outcome. The list race is the exception: it leaves two
 * requests open and answers them by hand.
 */
#include "RunToEnd.h"
#include "ServiceDouble.h"
#include "TestServices.h"

#include "account/AuthTokenStore.h"
#include "account/EmailLoginModel.h"
#include "account/Keychain.h"
#include "account/SessionStore.h"
#include "account/SignedInDevicesModel.h"
#include "app/AppServices.h"
#include "platform/CancellationToken.h"
#include "platform/ManualClock.h"

#include <QPointer>
#include <QTest>

using namespace folivo;
using namespace std::chrono_literals;
using Purpose = EmailLoginModel::EmailPurpose;
using Conflict = EmailLoginModel::EmailConflict;

// Lets the optional conflict serve as a data column in answersOfACodeRequest(); the alias Conflict
// names the same type, so this one declaration covers both spellings.
Q_DECLARE_METATYPE(std::optional<EmailLoginModel::EmailConflict>)

// The e-mail sign-in model against the double (conflicts, texts, the resend
// countdown on the manual clock) and the signed-in devices model.
class tst_EmailLoginModel : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    // Replaced by init() and released by cleanup(), so each test gets its own services object.
    std::unique_ptr<TestServices> m_root;

    // The star reaches the TestServices, whose own arrow operator leads on to the application
    // services; manualClock() below belongs to TestServices itself.
    SessionStore &session() { return (*m_root)->session(); }
    ManualClock &clock() { return m_root->manualClock(); }
    // The checks after a settle() call rely on the task having finished, so a task that waits for
    // the manual clock must not be passed here.
    void settle(QCoro::Task<void> task) { runToEnd(std::move(task)); }

private Q_SLOTS:
    // Has to succeed before the first init(), which reads the double's address; if it fails, Qt
    // Test skips the remaining tests.
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        // Clearing comes before the default routes are installed, or it would remove them again.
        // Clearing the requests lets the request counts in each test start from zero.
        m_service.clearRoutes();
        m_service.clearRequests();
        m_service.installDefaultRoutes();
        TestServices::Options options;
        // Time moves only when a test advances it, so the 60 second countdown is tested without
        // waiting.
        options.manualClock = true;
        options.serviceAddress = m_service.baseUrl();
        m_root = std::make_unique<TestServices>(options);
    }

    void cleanup() { m_root.reset(); }

    void answersOfACodeRequest_data()
    {
        QTest::addColumn<Purpose>("purpose");
        QTest::addColumn<QString>("email");
        QTest::addColumn<std::optional<Conflict>>("conflict");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("sent");
        const std::optional<Conflict> none;
        // A conflict and an error text exclude each other in these rows: an address that does not
        // fit the purpose gives a conflict and no text.
        QTest::newRow("login, unknown") << Purpose::login << "new@example.org"
                                        << std::optional(Conflict::notRegistered) << "" << false;
        QTest::newRow("sign-up, known")
            << Purpose::signup << "known@example.org" << std::optional(Conflict::alreadyRegistered)
            << "" << false;
        QTest::newRow("an invalid address shows the text")
            << Purpose::signup << "nobody" << none << "Please enter a valid email address."
            << false;
        QTest::newRow("binding sends no purpose")
            << Purpose::binding << "bind@example.org" << none << "" << true;
        // Only the line break at the end separates this from a registered address. The row expects
        // it to survive in the request, although the blanks put before the address are removed.
        QTest::newRow("a trailing line break is sent") << Purpose::login << "known@example.org\n"
                                                       << none << "" << true;
    }

    void answersOfACodeRequest()
    {
        QFETCH(Purpose, purpose);
        QFETCH(QString, email);
        QFETCH(std::optional<Conflict>, conflict);
        QFETCH(QString, error);
        QFETCH(bool, sent);
        // One registered address is enough to tell the rows apart: signing up with it conflicts,
        // and so does signing in with another.
        m_service.accounts().createAccount("known@example.org");
        EmailLoginModel model(clock(), false, purpose);
        model.setTermsAccepted(true);
        // The space and tab must be gone from the request, because the body is compared with the
        // column value without them.
        model.setEmail(" \t" + email);
        settle(model.requestCode(session(), false));
        QCOMPARE(model.conflict(), conflict);
        // value_or() turns a missing error into an empty string, so the column needs no optional
        // of its own.
        QCOMPARE(model.errorMessage().value_or(QString()), error);
        QCOMPARE(model.step() == EmailLoginModel::LoginStep::code, sent);
        QVERIFY(!model.isLoading());
        // The refused rows are checked here too, so even "nobody" has to reach the service: the
        // model does not hold back a malformed address itself.
        const QJsonObject body = m_service.lastRequest().json().object();
        QCOMPARE(body.value("email").toString(), email);
        QCOMPARE(body.contains("purpose"), purpose != Purpose::binding);
    }

    void nothingIsSentWithoutWhatItNeeds()
    {
        // The terms are not accepted here, and for a sign-up that alone blocks the request even
        // though the address is filled in.
        EmailLoginModel signup(clock(), false, Purpose::signup);
        signup.setEmail("a@example.org");
        QVERIFY(!signup.canSendCode());
        // Called in spite of canSendCode() being false: requestCode() has to hold back by itself
        // and not rely on a disabled button.
        settle(signup.requestCode(session(), false));
        EmailLoginModel blank(clock());
        // A no-break space counts as blank as well, not just the ASCII space and tab.
        blank.setEmail(QStringLiteral(" \t\u00A0 "));
        QVERIFY(!blank.canSendCode());
        settle(blank.requestCode(session(), false));
        // The pointers are passed as parameters because a coroutine copies its parameters into its
        // frame, whereas captures stay in the lambda object and could be gone when it resumes.
        settle([](EmailLoginModel *m, SessionStore *s) -> QCoro::Task<void> {
            co_await m->verifyCode(*s);
        }(&blank, &session()));
        QCOMPARE(m_service.requests().size(), 0);
        QVERIFY(!blank.errorMessage());
        // With true as the second argument and no purpose given, the model takes the binding
        // purpose.
        EmailLoginModel binding(clock(), true);
        QCOMPARE(binding.purpose(), Purpose::binding);
    }

    void theResendCountdown()
    {
        EmailLoginModel model(clock(), false, Purpose::signup);
        model.setTermsAccepted(true);
        model.setEmail("count@example.org");
        settle(model.requestCode(session(), false));
        QCOMPARE(model.resendTitle(), QStringLiteral("Resend in 60s"));
        CancellationToken stop;
        // Kept in a variable and not settled, since it advances with the manual clock while the
        // test goes on.
        auto countdown = model.runResendCountdown(stop);
        QStringList titles;
        for (int i = 0; i < 30; ++i) {
            // Thirty steps of one second take the title from 60 to 59 after the first and to 30
            // after the last.
            clock().advance(1000ms);
            titles.append(model.resendTitle());
        }
        QCOMPARE(titles.first(), QStringLiteral("Resend in 59s"));
        QCOMPARE(titles.last(), QStringLiteral("Resend in 30s"));
        // A resend now does nothing.
        model.setCode("123");
        settle(model.requestCode(session(), true));
        QCOMPARE(m_service.requestCount("POST", "/api/auth/email/request"), 1);
        // 30 s and 29.8 s make 59.8 s, which leaves 0.2 s. The remaining time is rounded up, so it
        // still reads 1 and the resend stays closed until the full 60 s.
        clock().advance(29800ms);
        QCOMPARE(model.resendSecondsRemaining(), 1);
        clock().advance(200ms);
        QCOMPARE(model.resendTitle(), QStringLiteral("Resend"));
        // Now the resend goes out: it drops the code typed earlier, "123", and starts a new 60
        // second wait.
        settle(model.requestCode(session(), true));
        QCOMPARE(m_service.requestCount("POST", "/api/auth/email/request"), 2);
        QVERIFY(model.code().isEmpty());
        QCOMPARE(model.resendSecondsRemaining(), 60);
        stop.cancel();
    }

    void switchingAndGoingBack()
    {
        EmailLoginModel model(clock());
        model.setEmail("kept@example.org");
        m_service.accounts().createAccount("kept@example.org");
        settle(model.requestCode(session(), false));
        QCOMPARE(model.step(), EmailLoginModel::LoginStep::code);
        model.setCode("12");
        // Switching keeps the address but discards what belonged to the old request, the typed
        // code and the resend time, so the other purpose is not held up by the earlier wait.
        model.switchPurpose(Purpose::signup);
        QCOMPARE(model.step(), EmailLoginModel::LoginStep::email);
        QCOMPARE(model.email(), QStringLiteral("kept@example.org"));
        QVERIFY(model.code().isEmpty());
        QVERIFY(!model.resendAvailableAt());
    }

    void aWrongCodeShowsItsText()
    {
        m_service.accounts().createAccount("wrong@example.org");
        EmailLoginModel model(clock());
        model.setEmail("wrong@example.org");
        settle(model.requestCode(session(), false));
        const QString code = m_service.accounts().pendingCode("wrong@example.org");
        // Picks a code that is sure to be wrong: if the pending one happens to be 111111, 222222
        // is used.
        model.setCode(code == "111111" ? "222222" : "111111");
        // Starts as true so that the check below fails unless verifyCode() really returned false.
        bool verified = true;
        settle([](EmailLoginModel *m, SessionStore *s, bool *out) -> QCoro::Task<void> {
            *out = co_await m->verifyCode(*s);
        }(&model, &session(), &verified));
        QVERIFY(!verified);
        QCOMPARE(model.errorMessage(), QStringLiteral("The verification code is incorrect."));
        QVERIFY(!model.conflict());
        // The right code is accepted after a failed attempt, and blanks around it do no harm.
        model.setCode(" " + code + " ");
        settle([](EmailLoginModel *m, SessionStore *s, bool *out) -> QCoro::Task<void> {
            *out = co_await m->verifyCode(*s);
        }(&model, &session(), &verified));
        QVERIFY(verified);
        QVERIFY(session().isSignedIn());
    }

    // --- the devices model

    void lastActiveTexts_data()
    {
        QTest::addColumn<QString>("lastSeenAt");
        QTest::addColumn<QString>("text");
        // With the time fixed at 10:05:30 UTC the age is 5 min 30 s, which is rounded down to 5.
        // The row with fractions gives 5 min 29.877 s and the same text.
        QTest::newRow("whole seconds") << "2025-03-01T10:00:00Z"
                                       << "Last active 5 min. ago";
        QTest::newRow("fractions") << "2025-03-01T10:00:00.123Z"
                                   << "Last active 5 min. ago";
        // 25 hours and 5 minutes before the fixed time, on the previous calendar day.
        QTest::newRow("yesterday") << "2025-02-28T09:00:00Z"
                                   << "Last active yesterday";
        QTest::newRow("not a date") << "last tuesday"
                                    << "";
        // A date without a time gives no text, just like a string that is not a date.
        QTest::newRow("date only") << "2025-03-01"
                                   << "";
    }

    void lastActiveTexts()
    {
        QFETCH(QString, lastSeenAt);
        QFETCH(QString, text);
        const QDateTime now(QDate(2025, 3, 1), QTime(10, 5, 30), Qt::UTC);
        QCOMPARE(SignedInDevicesModel::lastActiveText(lastSeenAt, now), text);
    }

    void anOlderListRequestIsDropped()
    {
        // The session is restored from keychain items instead of a sign-in: token, user id and
        // signed-in flag are stored first, then bootstrap() picks them up.
        const QString user = m_service.accounts().createAccount("list@example.org");
        (*m_root)->keychain().saveString(m_service.accounts().signIn(user, "HERE"),
                                         Keychain::tokenKey);
        (*m_root)->keychain().saveString(user, Keychain::userIdKey);
        (*m_root)->keychain().saveString("1", Keychain::signedInKey);
        settle(session().bootstrap());
        SignedInDevicesModel model(
            { &session(), &(*m_root)->api(), &(*m_root)->deviceListCache(), &clock() });
        int accepted = 0;
        model.onListChanged = [&accepted](const DeviceListResponse &) { ++accepted; };
        // The older request is answered first: only the newer one's list shows.
        // Each request goes on a connection of its own, so they may reach the
        // double in either order: both are held until the newer one is in.
        const QJsonObject device { { "id", "D" },
                                   { "name", "Desk" },
                                   { "platform", "linux" },
                                   { "lastSeenAt", "2025-03-01T10:00:00Z" },
                                   { "isCurrent", false } };
        // Guarded pointers, because the double owns the exchanges; one that has been destroyed
        // reads as null and is caught before it is answered.
        QList<QPointer<ServiceExchange>> held;
        m_service.onExchange("GET", "/api/devices",
                             [&held](ServiceExchange *ex) { held.append(ex); });
        model.start();
        // Waiting for the first request before refreshing settles which is which: held.first() is
        // the older one.
        QTRY_COMPARE(held.size(), 1);
        model.refresh();
        QVERIFY(model.isLoading());
        QTRY_COMPARE(held.size(), 2);
        QVERIFY(held.first() && held.last());
        // The newer answer is sent only once the older one is finished, which fixes their order.
        // The lists differ in length, none against two devices, so the size shows which one was
        // taken.
        connect(held.first(), &ServiceExchange::finished, held.last(),
                [newer = held.last(), device] {
                    const QJsonArray two { device, device };
                    newer->respond(ServiceReply::json({ { "devices", two } }));
                });
        held.first()->respond(ServiceReply::json({ { "devices", QJsonArray() } }));
        QTRY_COMPARE(accepted, 1);
        // Takes away the holding handler, so the later refreshes get the plain replies set below.
        m_service.removeRoutes("GET", "/api/devices");
        QCOMPARE(model.list()->devices.size(), 2);
        QVERIFY(!model.isLoading());
        // The cache now answers for this token.
        QCOMPARE(
            (*m_root)->deviceListCache().lookup((*m_root)->sessionToken().token())->devices.size(),
            2);
        m_service.reply("GET", "/api/devices",
                        ServiceReply::json({ { "devices", QJsonArray { device } } }));
        settle(model.refresh());
        QCOMPARE(accepted, 2);
        // One bad element fails the list; the one shown stays.
        QJsonObject bad { { "id", "X" }, { "name", "No platform" } };
        m_service.reply("GET", "/api/devices",
                        ServiceReply::json({ { "devices", QJsonArray { bad } } }));
        settle(model.refresh());
        // Still the single device from the previous refresh, and the failure leaves no error
        // message.
        QCOMPARE(model.list()->devices.size(), 1);
        QVERIFY(!model.errorMessage());
        // The current device is never removed from here.
        SignedInDevice current;
        current.id = QStringLiteral("HERE");
        current.isCurrent = true;
        // The id matches the device name used at sign-in. The call finishes without a DELETE
        // reaching the double.
        settle(model.remove(current));
        QCOMPARE(m_service.requestCount("DELETE", "/api/devices/{id}"), 0);
    }
};

// The models need an event loop for their network replies but no windows, so a core application is
// enough.
QTEST_GUILESS_MAIN(tst_EmailLoginModel)
#include "tst_EmailLoginModel.moc"
