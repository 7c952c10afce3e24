/*
 * Exercises the account routes of an in-process ServiceDouble over real HTTP and checks the
 * status, the JSON answer and the double's own account state. A test goes through call(), which
 * builds the request and waits for exchange(); signIn() chains two such calls and takes the code
 * straight from the double, so no mail is involved. Each test gets a new service and network
 * manager, and the double reads the time from m_now, so time moves only when a test moves it. The
 * last test starts a separate program and can see only its HTTP answers, its printed output and
 * its state file.
 */
#include "AccountRoutes.h"
#include "ServiceDouble.h"
#include "SyncServiceState.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace folivo;

namespace {

// What a test keeps of a reply once the reply object is gone. A status of 0 means no HTTP status
// arrived, so a failed transfer can't pass for an expected code.
struct Answer
{
    int status = 0;
    QJsonObject json;
    // Empty when the answer has no error field, which is what lets a row that expects success
    // compare against an empty string.
    QString error() const { return json.value(QLatin1String("error")).toString(); }
};

// The request, verb and body are taken by value because the coroutine suspends while the caller's
// temporaries may go away; the copies live in its frame. The manager is only pointed to and must
// outlive the wait.
QCoro::Task<Answer> exchange(QNetworkAccessManager *nam, QNetworkRequest request, QByteArray verb,
                             QByteArray body)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = nam->sendCustomRequest(request, verb, body);
    // Resumes once the reply has finished, so the status and the whole body are there to read
    // below.
    co_await reply;
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that is empty or no JSON object, as after a 204, gives an empty object and not a
    // failure.
    answer.json = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    co_return answer;
}

} // namespace

// The double's accounts: codes, sign-in, tokens per device, consent, the
// device list, revocation and the standalone program's codes.
class tst_DoubleAccounts : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceDouble> m_service;
    // Declared after the service and so destroyed before it, the same order that cleanup() uses.
    std::unique_ptr<QNetworkAccessManager> m_nam;
    // The double's clock. Tests add seconds to it to age codes and sessions without waiting.
    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);

    DoubleAccounts &accounts() { return m_service->accounts(); }

    // Blocks until the answer is in. The wait runs the event loop, which the double needs in order
    // to answer from this same thread. An empty token sends no Authorization header at all.
    Answer call(const QByteArray &verb, const QString &path, const QJsonObject &body = {},
                const QString &token = {})
    {
        QNetworkRequest request(m_service->url(path));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        // A POST without fields still sends "{}", while another verb without fields sends no body.
        const QByteArray bytes = body.isEmpty() && verb != "POST"
            ? QByteArray()
            : QJsonDocument(body).toJson(QJsonDocument::Compact);
        return QCoro::waitFor(exchange(m_nam.get(), request, verb, bytes));
    }

    // Requests a code for the address and signs in with it from `deviceId`.
    QJsonObject signIn(const QString &email, const QString &deviceId,
                       const QString &purpose = QStringLiteral("signup"))
    {
        const Answer sent = call("POST", "/api/auth/email/request",
                                 { { "email", email }, { "purpose", purpose } });
        // A refused code request ends here with an empty object, so callers check for emptiness or
        // a missing token.
        if (sent.status != 200)
            return {};
        // pendingCode() is asked with the address as the caller spelled it, so it has to find the
        // code under the same normalised form as the route does.
        const Answer verified = call("POST", "/api/auth/email/verify",
                                     { { "email", email },
                                       { "code", accounts().pendingCode(email) },
                                       { "deviceId", deviceId },
                                       { "deviceName", deviceId + " computer" },
                                       { "platform", "linux" } });
        return verified.status == 200 ? verified.json : QJsonObject();
    }

private Q_SLOTS:
    void init()
    {
        // The test object lives through all tests, so a clock moved by an earlier one has to be
        // put back.
        m_now = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
        m_service = std::make_unique<ServiceDouble>();
        QVERIFY(m_service->start());
        m_service->installDefaultRoutes();
        // The callback reads the member at each call, so a later change of m_now takes effect at
        // once.
        accounts().now = [this] { return m_now; };
        m_nam = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        // The client goes first, closing its connections while the service still exists.
        m_nam.reset();
        m_service.reset();
    }

    void aCodeSignsUpThenLogsIn()
    {
        QStringList sent;
        // The handler refers to a local list, so no code may be requested after this test's body
        // returns; cleanup() then drops the handler with the service.
        accounts().onCodeSent = [&sent](const QString &email, const QString &code) {
            sent.append(email + QLatin1Char(':') + code);
        };
        const QJsonObject first = signIn(QStringLiteral(" A@Example.org "), QStringLiteral("D1"));
        QVERIFY(!first.isEmpty());
        QVERIFY(first.value("signedIn").toBool());
        QCOMPARE(first.value("merged").toBool(), false);
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().startsWith("a@example.org:"));
        // The prefix is 14 characters long, so a six-character code makes 20.
        QCOMPARE(sent.first().size(), QString("a@example.org:").size() + 6);
        const QString user = first.value("userId").toString();
        // userForToken() takes the whole header value, with "Bearer " in front, and not the bare
        // token.
        QCOMPARE(accounts().userForToken("Bearer " + first.value("token").toString().toUtf8()),
                 user);

        // Logging in from a second device: the same account, a token of its own.
        const QJsonObject second
            = signIn(QStringLiteral("a@example.org"), QStringLiteral("D2"), "login");
        QCOMPARE(second.value("userId").toString(), user);
        QVERIFY(second.value("token") != first.value("token"));
        QCOMPARE(accounts().devices(user).size(), 2);
        // A code is used once.
        QCOMPARE(call("POST", "/api/auth/email/verify",
                      { { "email", "a@example.org" }, { "code", sent.last().section(':', 1) } })
                     .error(),
                 QStringLiteral("验证码已过期或不存在"));
    }

    void requestsAreJudged_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("login of an unknown address") << "new@example.org"
                                                     << "login" << 404 << "not_registered";
        QTest::newRow("sign-up of a known address") << "known@example.org"
                                                    << "signup" << 409 << "already_registered";
        QTest::newRow("not an address") << "nobody"
                                        << "login" << 400 << "请输入有效的邮箱地址";
        // The local part is valid in form; with "@example.org" the address has 10012 characters
        // and must fail on length.
        QTest::newRow("ten thousand characters")
            << QString(10000, QLatin1Char('a')) + "@example.org"
            << "signup" << 400 << "请输入有效的邮箱地址";
        // An empty purpose leaves the field out of the body. Without it, an address that has no
        // account is accepted.
        QTest::newRow("binding of a new address") << "other@example.org"
                                                  << "" << 200 << "";
    }

    void requestsAreJudged()
    {
        QFETCH(QString, email);
        QFETCH(QString, purpose);
        QFETCH(int, status);
        QFETCH(QString, error);
        // init() runs before each row as well, so the known account has to be made anew each time.
        accounts().createAccount(QStringLiteral("known@example.org"));
        QJsonObject body { { "email", email } };
        if (!purpose.isEmpty())
            body.insert("purpose", purpose);
        const Answer answer = call("POST", "/api/auth/email/request", body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.error(), error);
        // A code may be pending exactly when the request was accepted; a refusal must leave none
        // behind.
        QCOMPARE(accounts().pendingCode(email).isEmpty(), status != 200);
    }

    void codesExpireAndRunOutOfAttempts()
    {
        const QString email = QStringLiteral("b@example.org");
        QCOMPARE(call("POST", "/api/auth/email/request", { { "email", email } }).status, 200);
        const QString code = accounts().pendingCode(email);
        // Picks a guess that differs from the real code even if that code happens to be 000000.
        const QString wrong = code == "000000" ? "111111" : "000000";
        // Starting at 1 makes codeAttempts - 1 wrong tries. With a limit of 5, four are answered
        // as plain errors and the fifth, below, cancels the code.
        for (int i = 1; i < DoubleAccounts::codeAttempts; ++i)
            QCOMPARE(
                call("POST", "/api/auth/email/verify", { { "email", email }, { "code", wrong } })
                    .error(),
                QStringLiteral("验证码错误"));
        QCOMPARE(call("POST", "/api/auth/email/verify", { { "email", email }, { "code", wrong } })
                     .error(),
                 QStringLiteral("验证码尝试次数过多，已作废"));
        // Even the right code is refused now, since the last wrong try used it up.
        QCOMPARE(call("POST", "/api/auth/email/verify", { { "email", email }, { "code", code } })
                     .error(),
                 QStringLiteral("验证码已过期或不存在"));

        QCOMPARE(call("POST", "/api/auth/email/request", { { "email", email } }).status, 200);
        const QString fresh = accounts().pendingCode(email);
        // Eleven minutes pass on the double's clock, enough for the fresh code to expire.
        m_now = m_now.addSecs(11 * 60);
        QCOMPARE(call("POST", "/api/auth/email/verify", { { "email", email }, { "code", fresh } })
                     .error(),
                 QStringLiteral("验证码已过期或不存在"));
        QCOMPARE(call("POST", "/api/auth/email/verify", { { "email", email } }).error(),
                 QStringLiteral("邮箱和验证码不能为空"));
        // No code is pending for this address, and that is reported first: the answer is the code
        // error and not no_account, although existingOnly is set.
        QCOMPARE(
            call("POST", "/api/auth/email/verify",
                 { { "email", "c@example.org" }, { "code", "123456" }, { "existingOnly", true } })
                .error(),
            QStringLiteral("验证码已过期或不存在"));
    }

    void aFixedCodeSignsInAnyAddress()
    {
        // With a fixed code set, verifying works without a code request before it, and creates the
        // account.
        accounts().fixedCode = QStringLiteral("000000");
        const Answer verified = call("POST", "/api/auth/email/verify",
                                     { { "email", "trial@example.org" }, { "code", "000000" } });
        QCOMPARE(verified.status, 200);
        QVERIFY(accounts().accountByEmail("trial@example.org"));
        // A login of an address without an account is still refused.
        QCOMPARE(call("POST", "/api/auth/email/verify",
                      { { "email", "nobody@example.org" },
                        { "code", "000000" },
                        { "existingOnly", true } })
                     .error(),
                 QStringLiteral("no_account"));
    }

    void consentDevicesAndRevocation()
    {
        // Two devices of one account, each with its own token; the checks below play one against
        // the other.
        const QString a = signIn("d@example.org", "MINE").value("token").toString();
        const QString b = signIn("d@example.org", "OTHER", "login").value("token").toString();
        QVERIFY(!a.isEmpty() && !b.isEmpty());

        // Before any agreement both versions are present as null, not missing from the object.
        QCOMPARE(call("GET", "/api/account/consent", {}, a).json,
                 (QJsonObject { { "termsVersion", QJsonValue::Null },
                                { "aiVersion", QJsonValue::Null } }));
        QCOMPARE(call("POST", "/api/account/consent",
                      { { "termsVersion", "2026-10-04" },
                        { "aiVersion", "2026-10-04" },
                        { "aiAllowed", true } },
                      a)
                     .status,
                 200);
        // Revoked with the second device's token and read back with the first one's, so consent
        // belongs to the account and not to the device.
        QCOMPARE(call("POST", "/api/account/consent/revoke-ai", {}, b).status, 200);
        QCOMPARE(
            call("GET", "/api/account/consent", {}, a).json,
            (QJsonObject { { "termsVersion", "2026-10-04" }, { "aiVersion", QJsonValue::Null } }));

        // Moves the clock from 10:00:00 to 10:01:30, the time expected as lastSeenAt below: the
        // listing request itself counts as a sign of life.
        m_now = m_now.addSecs(90);
        const QJsonArray devices
            = call("GET", "/api/devices", {}, a).json.value("devices").toArray();
        QCOMPARE(devices.size(), 2);
        // The device that asks is listed first and is the one marked as current.
        QCOMPARE(devices.at(0).toObject().value("id").toString(), QStringLiteral("MINE"));
        QVERIFY(devices.at(0).toObject().value("isCurrent").toBool());
        QVERIFY(!devices.at(1).toObject().value("isCurrent").toBool());
        QCOMPARE(devices.at(1).toObject().value("name").toString(),
                 QStringLiteral("OTHER computer"));
        QCOMPARE(devices.at(0).toObject().value("lastSeenAt").toString(),
                 QStringLiteral("2026-03-01T10:01:30.000Z"));

        // Removing the other device signs it out.
        QCOMPARE(call("DELETE", "/api/devices/OTHER", {}, a).status, 204);
        QCOMPARE(call("GET", "/api/devices", {}, b).status, 401);
        // A second removal finds nothing and answers 404, so it is told apart from the first,
        // which gave 204.
        QCOMPARE(call("DELETE", "/api/devices/OTHER", {}, a).status, 404);
        QCOMPARE(call("POST", "/api/auth/signout", {}, a).status, 200);
        QCOMPARE(call("GET", "/api/account/consent", {}, a).status, 401);
        QCOMPARE(call("GET", "/api/devices").status, 401);
    }

    void deletionEndsEveryDevice()
    {
        const QString a = signIn("e@example.org", "ONE").value("token").toString();
        const QString b = signIn("e@example.org", "TWO", "login").value("token").toString();
        const QString user = *accounts().userForToken("Bearer " + a.toUtf8());
        SyncServiceState &sync = m_service->sync();
        // A record and a file are planted first, so that finding none after the deletion proves
        // something.
        sync.seed(user,
                  QJsonObject { { "kind", "book" }, { "id", "b1" }, { "payload", QJsonObject() } });
        sync.files.seedFile(user, "b1", "original", "bytes", "2026-03-01T10:00:00Z");
        QCOMPARE(call("DELETE", "/api/account", {}, a).status, 204);
        // The deletion was asked for by one device, yet the other one's token stops working too.
        QCOMPARE(call("GET", "/api/devices", {}, b).status, 401);
        QVERIFY(!accounts().accountByEmail("e@example.org"));
        // Its synced records and files went with it.
        QVERIFY(sync.account(user).entities.isEmpty());
        QVERIFY(sync.files.files.isEmpty());
    }

    void appleAndRequirement()
    {
        QCOMPARE(call("POST", "/api/auth/apple", { { "identityToken", "forged" } }).status, 401);
        const Answer apple = call(
            "POST", "/api/auth/apple",
            { { "identityToken", DoubleAccounts::appleTestIdentityToken }, { "deviceId", "MAC" } });
        QCOMPARE(apple.status, 200);
        QVERIFY(accounts().userForToken("Bearer " + apple.json.value("token").toString().toUtf8()));
        QCOMPARE(call("GET", "/api/auth/requirement").json.value("requireAccount").toBool(), true);
        // The flag is read at each request, so changing it needs no new routes.
        accounts().requireAccount = false;
        QCOMPARE(call("GET", "/api/auth/requirement").json.value("requireAccount").toBool(), false);
    }

    void theStateSurvivesARestart()
    {
        const QJsonObject signedIn = signIn("f@example.org", "KEEP");
        const QJsonObject saved = accounts().toJson();
        // A second set of accounts with no service around it: what it knows can come only from the
        // saved JSON.
        DoubleAccounts restored;
        restored.restore(saved);
        QCOMPARE(restored.userForToken("Bearer " + signedIn.value("token").toString().toUtf8()),
                 signedIn.value("userId").toString());
        // An account made after the restore must not be given the id of one that was saved.
        QCOMPARE(restored.createAccount("g@example.org") == signedIn.value("userId").toString(),
                 false);
    }

    void theProgramPrintsItsCodes()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath("double-state.json");
        QProcess program;
        // Port 0 lets the system pick a free port, so the address has to be read from the output.
        program.start(QStringLiteral(FOLIVO_SERVICE_DOUBLE_PROGRAM),
                      { "--port", "0", "--quiet", "--fixed-code", "000000", "--state", state });
        QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on (http://[^ \\n]+/)"));
        QRegularExpressionMatch match;
        QElapsedTimer clock;
        clock.start();
        // Output can arrive in parts, so it is collected and the whole of it matched again after
        // every wait of up to 100 ms, for 5 s at most.
        while (!(match = listening.match(QString::fromUtf8(out))).hasMatch()
               && clock.elapsed() < 5000) {
            program.waitForReadyRead(100);
            out += program.readAllStandardOutput();
        }
        QVERIFY2(match.hasMatch(), out.constData());
        const QUrl base(match.captured(1));
        // The captured address ends in a slash, so a relative path is appended to it.
        QNetworkRequest request(base.resolved(QUrl("api/auth/email/request")));
        QCOMPARE(QCoro::waitFor(exchange(m_nam.get(), request, "POST",
                                         R"({"email":"a@example.org","purpose":"signup"})"))
                     .status,
                 200);
        // The line may already be in the collected output, so that is looked at before waiting for
        // more.
        clock.restart();
        while (!out.contains("code for a@example.org: 000000") && clock.elapsed() < 5000) {
            program.waitForReadyRead(100);
            out += program.readAllStandardOutput();
        }
        QVERIFY2(out.contains("code for a@example.org: 000000"), out.constData());
        QNetworkRequest verify(base.resolved(QUrl("api/auth/email/verify")));
        QCOMPARE(QCoro::waitFor(exchange(m_nam.get(), verify, "POST",
                                         R"({"email":"a@example.org","code":"000000"})"))
                     .status,
                 200);
        program.terminate();
        // The state file is opened only after the process has ended, when nothing writes to it any
        // longer.
        QVERIFY(program.waitForFinished(5000));
        QFile saved(state);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("a@example.org"));
    }
};

// Runs with a core application and an event loop but no display.
QTEST_GUILESS_MAIN(tst_DoubleAccounts)
#include "tst_DoubleAccounts.moc"
