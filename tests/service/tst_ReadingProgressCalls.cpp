// The reading-progress calls of the API client against the service double:
// one attempt each, the null answer, the replies that are not a position.

#include "ClockDriver.h"
#include "ServiceFixture.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "service/APIClient.h"

#include <QtTest>

using namespace folivo;

// Holds one fixture for the whole run: initTestCase() starts it once, while init() and cleanup()
// run around each test and each data row, so every row begins with a new signed-in account.
class tst_ReadingProgressCalls : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Bound to an object inside m_fixture, so m_fixture must stay declared above it: members are
    // initialised in the order of declaration.
    ServiceDouble &m_service = m_fixture.service();
    APIClient *m_client = nullptr;
    QString m_user;

    // Drives a client call to its end and hands back its result. An unfinished call leaves no T to
    // return, and QVERIFY cannot be used in a function that returns a value, so qFatal() stops the
    // program.
    template <typename T> T run(QCoro::Task<T> task)
    {
        auto result = ClockDriver::run(std::move(task));
        if (!result)
            qFatal("the call did not finish");
        return std::move(*result);
    }
    // The pattern, not a concrete path: replies are set and requests counted under it for any book
    // id.
    static QString route() { return QStringLiteral("/api/progress/{bookId}"); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // The reset comes first; routes, account and token are then set up on the fresh state, and
        // the client pointer is taken again last.
        m_fixture.reset();
        m_service.installDefaultRoutes();
        m_user = m_service.accounts().createAccount(QStringLiteral("reader@example.org"));
        m_fixture.root().sessionToken().setToken(
            m_service.accounts().signIn(m_user, QStringLiteral("device-a")));
        m_client = &m_fixture.root().api();
    }
    void cleanup() { m_fixture.end(); }

    void roundTripPerAccount()
    {
        // None yet: the service's null.
        const auto none = run(m_client->fetchReadingProgress(QStringLiteral("user-b1")));
        // error() is read only on failure, as the message argument may be evaluated on success as
        // well.
        QVERIFY2(none.ok(), qPrintable(none.ok() ? QString() : none.error().debugText()));
        // Two layers: ok() says the call succeeded, and the empty optional inside says there is no
        // position yet.
        QVERIFY(!none.value());

        QVERIFY(run(m_client->updateReadingProgress(QStringLiteral("user-b1"), 0.42,
                                                    QStringLiteral("page-12")))
                    .ok());
        const ServiceRequest put = m_service.lastRequest();
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.rawPath(), QByteArray("/api/progress/user-b1"));
        QCOMPARE(put.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(put.header("Accept"), QByteArray("application/json"));
        // Compares the whole object, so an additional key in the body would fail as well as a
        // wrong value.
        QCOMPARE(put.json().object(),
                 QJsonObject({ { "pct", 0.42 }, { "lastUnitUid", "page-12" } }));

        const auto got = run(m_client->fetchReadingProgress(QStringLiteral("user-b1")));
        QVERIFY(got.ok() && got.value());
        QCOMPARE(got.value()->pct, 0.42);
        QCOMPARE(got.value()->lastUnitUid, QStringLiteral("page-12"));

        // Without a unit the key is left out.
        QVERIFY(run(m_client->updateReadingProgress(QStringLiteral("user-b2"), 0.1, std::nullopt))
                    .ok());
        QCOMPARE(m_service.lastRequest().json().object(), QJsonObject({ { "pct", 0.1 } }));

        // Another account sees none of it.
        const QString other
            = m_service.accounts().createAccount(QStringLiteral("other@example.org"));
        // The same client goes on in use; changing the token is enough to make its next request
        // count for the other account.
        m_fixture.root().sessionToken().setToken(
            m_service.accounts().signIn(other, QStringLiteral("device-c")));
        const auto theirs = run(m_client->fetchReadingProgress(QStringLiteral("user-b1")));
        QVERIFY(theirs.ok());
        QVERIFY(!theirs.value());
    }

    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>(
            "outcome"); // "none", "pct <n>", "decoding", "http <status> <message>"
        // Whether the reply must also post the notification that an account is required.
        QTest::addColumn<bool>("accountNotice");
        QTest::newRow("null") << 200 << QByteArray("null") << "none" << false;
        QTest::newRow("null in blanks") << 200 << QByteArray(" \n null \r\n") << "none" << false;
        // An empty body is not the same as null: it counts as unreadable and not as "no position".
        QTest::newRow("empty") << 200 << QByteArray() << "decoding" << false;
        // Values above 1 are accepted: 42.5 passes, while the next rows show -1 and 1e9 refused.
        QTest::newRow("pct only") << 200 << QByteArray(R"({"pct": 42.5})") << "pct 42.5" << false;
        QTest::newRow("pct negative") << 200 << QByteArray(R"({"pct": -1})") << "decoding" << false;
        QTest::newRow("pct huge") << 200 << QByteArray(R"({"pct": 1e9})") << "decoding" << false;
        QTest::newRow("pct text") << 200 << QByteArray(R"({"pct": "NaN"})") << "decoding" << false;
        QTest::newRow("an array") << 200 << QByteArray("[]") << "decoding" << false;
        // Well-formed JSON with an acceptable pct; the unit id of 1,048,576 characters is what
        // makes the reply fail.
        QTest::newRow("1 MB") << 200
                              << QByteArray(R"({"pct": 0.5, "lastUnitUid": ")")
                + QByteArray(1024 * 1024, 'u') + QByteArray(R"("})")
                              << "decoding" << false;
        QTest::newRow("account required") << 403 << QByteArray(R"({"error": "account_required"})")
                                          << "http 403 account_required" << true;
        // The notice depends on the message, whichever of the two keys carries it. The row after
        // this shows that status 403 alone does not post it.
        QTest::newRow("account required as code")
            << 403 << QByteArray(R"({"code": "account_required"})") << "http 403 account_required"
            << true;
        QTest::newRow("other 403")
            << 403 << QByteArray(R"({"error": "nope"})") << "http 403 nope" << false;
        // Without a JSON body there is no message, so the expected text ends in the blank after
        // the status.
        QTest::newRow("500 not JSON") << 500 << QByteArray("<html>") << "http 500 " << false;
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(bool, accountNotice);
        // Takes the place of the default answer for this route, so the row's status and body reach
        // the client as they are.
        m_service.reply("GET", route(), ServiceReply::raw(status, body, "application/json"));
        const auto result = run(m_client->fetchReadingProgress(QStringLiteral("user-b1")));
        // Folds the result into one string, so a mismatch shows the actual outcome. Another kind
        // of error falls to its debug text, which matches no row.
        QString got;
        if (result.ok())
            got = result.value() ? QStringLiteral("pct %1").arg(result.value()->pct)
                                 : QStringLiteral("none");
        else if (result.error().kind() == APIError::Kind::decodingError)
            got = QStringLiteral("decoding");
        else if (result.error().kind() == APIError::Kind::httpError)
            got = QStringLiteral("http %1 %2")
                      .arg(result.error().statusCode())
                      .arg(result.error().message().value_or(QString()));
        else
            got = result.error().debugText();
        QCOMPARE(got, outcome);
        QCOMPARE(m_fixture.postedNames().count(AuthTokenStore::accountRequiredNotification),
                 accountNotice ? 1 : 0);
        // One attempt, whatever the answer.
        QCOMPARE(m_service.requestCount("GET", route()), 1);
    }

    void oneAttemptOnAGatewayFailure()
    {
        m_service.reply("PUT", route(), ServiceReply::error(502, QStringLiteral("bad_gateway")));
        const auto result
            = run(m_client->updateReadingProgress(QStringLiteral("user-b1"), 0.5, std::nullopt));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().statusCode(), 502);
        // A 502 is reported to the caller at once; a silent retry would raise this count to 2.
        QCOMPARE(m_service.requestCount("PUT", route()), 1);
    }

    void withoutATokenNoAuthorization()
    {
        // Removes the token set by init(). The request is still sent, and the 401 is the service's
        // answer to it.
        m_fixture.root().sessionToken().setToken(std::nullopt);
        const auto result = run(m_client->fetchReadingProgress(QStringLiteral("user-b1")));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().statusCode(), 401);
        QVERIFY(!m_service.lastRequest().hasHeader("Authorization"));
    }

    void badInputIsNeverSent_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<double>("pct");
        // Put into the path, dot segments would lead out of /api/progress/, so such ids are
        // refused before a request is built.
        QTest::newRow("parent") << "../x" << 0.5;
        QTest::newRow("dots") << ".." << 0.5;
        // JSON has no number for NaN or infinity, so these values could not be carried in the
        // body.
        QTest::newRow("NaN") << "user-b1" << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << "user-b1" << std::numeric_limits<double>::infinity();
    }
    void badInputIsNeverSent()
    {
        QFETCH(QString, bookId);
        QFETCH(double, pct);
        QVERIFY(!run(m_client->updateReadingProgress(bookId, pct, std::nullopt)).ok());
        // Fetching takes no pct. In the NaN and infinity rows the book id is valid, so a fetch
        // would really be sent and break the count of zero below.
        if (std::isfinite(pct))
            QVERIFY(!run(m_client->fetchReadingProgress(bookId)).ok());
        // init() sets up its account directly on the double and not over HTTP, so the list is
        // empty unless a refused call got out.
        QCOMPARE(m_service.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ReadingProgressCalls)
#include "tst_ReadingProgressCalls.moc"
