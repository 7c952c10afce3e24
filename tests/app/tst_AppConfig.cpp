/*
 * Checks how the service's base address is chosen and how request addresses are built from it.
 * Text is first parsed under strict rules, an environment variable may replace the built-in
 * address if it passes them, and a path is then appended to the result. The two larger tests are
 * tables, where a _data slot supplies rows to the slot of the same name. The environment variable
 * is the one piece of state the tests share, so it is cleared after each of them.
 */
#include "TestHome.h"
#include "platform/AppConfig.h"

#include <QTest>

using namespace folivo;

class TestAppConfig : public QObject
{
    Q_OBJECT
private:
    TestHome m_home;

private Q_SLOTS:
    // QTest calls this after each test function and each data row, also when a check failed and
    // returned early, so an override cannot leak into the next test.
    void cleanup() { qunsetenv("FOLIVO_API_BASE_URL"); }

    void parseBaseURL_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("https") << "https://api.example.com" << true;
        QTest::newRow("https with path") << "https://api.example.com/v1/" << true;
        QTest::newRow("loopback http with port") << "http://127.0.0.1:8123" << true;
        // Blanks around the address are tolerated, while a blank inside the host, as in a later
        // row, is not.
        QTest::newRow("surrounding blanks") << "  https://api.example.com  " << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not a URL") << "not a url" << false;
        QTest::newRow("relative") << "api/v1" << false;
        // The scheme is accepted here but the host is empty, so a scheme check alone would not be
        // enough.
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("file scheme") << "file:///etc/passwd" << false;
        QTest::newRow("other scheme") << "ftp://api.example.com" << false;
        QTest::newRow("blank inside") << "https://api example.com" << false;
        // Plain http only where nothing leaves the machine.
        QTest::newRow("http to another host") << "http://api.example.com" << false;
        QTest::newRow("http to a LAN address") << "http://192.168.1.20:8000" << false;
        // The host merely contains "localhost", so the rule has to compare the whole host name,
        // not search within it.
        QTest::newRow("http to a name ending in localhost") << "http://evil-localhost.com" << false;
        QTest::newRow("http to localhost") << "http://localhost:8000" << true;
        // Host names ignore case, and QUrl lowercases them when it parses.
        QTest::newRow("http to LOCALHOST") << "http://LOCALHOST:8000/v1" << true;
        QTest::newRow("http to another loopback address") << "http://127.0.0.2:8000" << true;
        QTest::newRow("http to IPv6 loopback") << "http://[::1]:8000" << true;
        // The limit to this machine concerns plain http only; with https a LAN address is fine.
        QTest::newRow("https to another host") << "https://192.168.1.20:8443" << true;
    }
    void parseBaseURL()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // A refused address comes back as an invalid QUrl, so validity is the whole answer.
        QCOMPARE(AppConfig::parseBaseURL(text).isValid(), valid);
    }

    void buildSettingIsAValidAddress()
    {
        QVERIFY(!AppConfig::apiBaseURLString().isEmpty());
        const QUrl url = AppConfig::apiBaseURL();
        QVERIFY(url.isValid());
        QVERIFY(!url.host().isEmpty());
    }

    void environmentOverrideAndFallback()
    {
        qputenv("FOLIVO_API_BASE_URL", "http://127.0.0.1:9/");
        // The string form returns the override as written, trailing slash included. The variable
        // is set three times in this test and must take effect each time, so its value cannot be
        // cached at first use.
        QCOMPARE(AppConfig::apiBaseURLString(), QStringLiteral("http://127.0.0.1:9/"));
        QCOMPARE(AppConfig::apiBaseURL(), QUrl(QStringLiteral("http://127.0.0.1:9/")));

        // An address that does not parse falls back to the built-in default.
        qputenv("FOLIVO_API_BASE_URL", "::definitely not a url::");
        QCOMPARE(AppConfig::apiBaseURL(), QUrl(AppConfig::defaultBaseURLString()));
        // Equality above would also hold if the default itself were unusable, so the default has
        // to pass the same parser.
        QVERIFY(AppConfig::parseBaseURL(AppConfig::defaultBaseURLString()).isValid());

        // Plain http to another machine is refused, never used in the clear.
        qputenv("FOLIVO_API_BASE_URL", "http://api.example.com");
        QCOMPARE(AppConfig::apiBaseURL(), QUrl(AppConfig::defaultBaseURLString()));
    }

    void appendingPath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare host") << "https://a.example"
                                   << "api/account/consent"
                                   << "https://a.example/api/account/consent";
        QTest::newRow("base path kept") << "https://a.example/v1"
                                        << "api/sync/v1"
                                        << "https://a.example/v1/api/sync/v1";
        QTest::newRow("slashes either side") << "https://a.example/v1/"
                                             << "/api/x"
                                             << "https://a.example/v1/api/x";
        QTest::newRow("query and fragment of the base dropped") << "https://a.example/?q=1#f"
                                                                << "api"
                                                                << "https://a.example/api";
        // The path is plain text, not URL syntax: "?" becomes %3F, "#" becomes %23 and "%" becomes
        // %25. Otherwise the id would be cut off at the "?" and the rest read as a query.
        QTest::newRow("id with URL syntax stays in the path")
            << "http://127.0.0.1:8000"
            << "api/books/a?b#c%d"
            << "http://127.0.0.1:8000/api/books/a%3Fb%23c%25d";
        QTest::newRow("non-ASCII encoded") << "https://a.example"
                                           << "api/书"
                                           << "https://a.example/api/%E4%B9%A6";
        // An empty path still yields the root slash.
        QTest::newRow("empty path") << "https://a.example"
                                    << ""
                                    << "https://a.example/";
    }
    void appendingPath()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // Compared fully encoded, because the default form of toString() may show escapes decoded
        // and hide a missing one.
        QCOMPARE(AppConfig::appendingPath(QUrl(base), path).toString(QUrl::FullyEncoded), expected);
    }
};

QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_AppConfig.moc"
