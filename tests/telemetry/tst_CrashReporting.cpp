/*
 * Exercises the crash reporter through its static functions, with a local service double as the
 * address for reports. The reporter is process-wide and reads its address from the environment
 * when it starts, so each test that needs it calls start() and cleanup() stops it and restores the
 * address and the opt-in. Reports wait in an outbox on disk until a whole, successful reply
 * arrives. The last test runs this same executable as a child that kills itself with a signal,
 * then starts the reporter here to see the child's crash delivered; main() chooses between the two
 * roles.
 */
#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"

#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Sha256.h"
#include "telemetry/CrashReporterClient.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/PerfSpan.h"
#include "telemetry/TelemetryKeys.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace folivo;

// The crash reporter: when it starts, what it scrubs, what its breadcrumbs
// say, and a crash of a child process reported at the next start.
class TestCrashReporting : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // Built on the home directory above and declared after it, so it is destroyed first.
    std::unique_ptr<TestServices> m_services;
    ServiceDouble m_service;
    // Filled by the "/crash" handler and not emptied between tests, so a test that counts reports
    // clears it first.
    QList<QJsonObject> m_reports;

    Defaults &defaults() { return (*m_services)->defaults(); }
    Keychain &keychain() { return (*m_services)->keychain(); }

    // Returns the recorded breadcrumbs of one category, in the order the client lists them. The
    // reporter must be started, because the client pointer is used without a check.
    QJsonArray crumbs(const char *category)
    {
        QJsonArray found;
        for (const QJsonValue &c : CrashReporting::client()->breadcrumbs())
            if (c.toObject().value("category").toString() == QLatin1String(category))
                found.append(c);
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<TestHome>();
        m_services = std::make_unique<TestServices>(*m_home);
        QVERIFY(m_service.start());
        // Keeps the body of each report and answers with success, which lets the client take the
        // report out of its outbox.
        m_service.on("POST", QStringLiteral("/crash"), [this](const ServiceRequest &r) {
            m_reports.append(r.json().object());
            return ServiceReply::json({ { "id", "ok" } });
        });
        qputenv("FOLIVO_CRASH_REPORT_URL",
                m_service.url(QStringLiteral("/crash")).toString().toUtf8());
        // Set before any start(), so that the transaction the span test waits for is not left to
        // sampling.
        qputenv("FOLIVO_TRACES_SAMPLE_RATE", "1");
    }

    // Stopping comes first, so that the next test's start() reads the restored settings. The
    // address is put back because two tests overwrite it, and the child process inherits it as
    // well.
    void cleanup()
    {
        CrashReporting::stop();
        defaults().reset(TelemetryKeys::usageDataOptIn);
        qputenv("FOLIVO_CRASH_REPORT_URL",
                m_service.url(QStringLiteral("/crash")).toString().toUtf8());
    }

    void startsOnlyWhenAllowedAndConfigured()
    {
        defaults().set(TelemetryKeys::usageDataOptIn, false);
        CrashReporting::start(defaults(), keychain());
        QVERIFY(!CrashReporting::isStarted());
        // Left while the reporter is stopped; the empty "ui.action" list further down shows that
        // it was not kept for the later start.
        CrashReporting::actionBreadcrumb(QStringLiteral("ignored"));

        defaults().reset(TelemetryKeys::usageDataOptIn);
        // An address of nothing but spaces counts as not configured, although the opt-in is back
        // at its default.
        qputenv("FOLIVO_CRASH_REPORT_URL", "   ");
        CrashReporting::start(defaults(), keychain());
        QVERIFY(!CrashReporting::isStarted());

        const QByteArray padded
            = "  " + m_service.url(QStringLiteral("/crash")).toString().toUtf8() + " ";
        qputenv("FOLIVO_CRASH_REPORT_URL", padded);
        CrashReporting::start(defaults(), keychain());
        QVERIFY(CrashReporting::isStarted());
        // Surrounding spaces do not prevent a start, and the address option keeps them as given.
        QCOMPARE(CrashReporting::client()->options().address.toUtf8(), padded);
        QVERIFY(crumbs("ui.action").isEmpty());

        // The switch off and on again starts a fresh client with the user installed.
        keychain().saveString(QStringLiteral("user-7"), Keychain::userIdKey);
        CrashReporting::setEnabled(false, defaults(), keychain());
        QVERIFY(!CrashReporting::isStarted());
        CrashReporting::setEnabled(true, defaults(), keychain());
        QVERIFY(CrashReporting::isStarted());
        const auto user = CrashReporting::client()->user();
        QVERIFY(user);
        // The user is the SHA-256 of the stored id in hexadecimal, so the id itself does not
        // appear there. 256 bits at 4 bits a digit give the 64 characters checked next.
        QCOMPARE(*user, Sha256::hex("user-7"));
        QCOMPARE(user->size(), 64);
        keychain().deleteItem(Keychain::userIdKey);
        // setUser() reads the keychain again, so calling it after the id is deleted clears the
        // user of the running client.
        CrashReporting::setUser(keychain());
        QVERIFY(!CrashReporting::client()->user());
    }

    void breadcrumbs()
    {
        CrashReporting::start(defaults(), keychain());
        QVERIFY(CrashReporting::isStarted());
        // The three calls probe the level: 399 is "info", 400 is "warning", and 0 is "info" again.
        // The lower-case method must come out in capitals, and the address without its query and
        // fragment.
        CrashReporting::httpBreadcrumb(399, "get", "https://h/api/x?q=secret#frag", 12.5);
        CrashReporting::httpBreadcrumb(400, "post", "/api/:id");
        CrashReporting::httpBreadcrumb(0, "GET", "/api/x");
        const QJsonArray http = crumbs("http");
        QCOMPARE(http.size(), 3);
        QCOMPARE(http[0].toObject().value("level").toString(), QStringLiteral("info"));
        QCOMPARE(http[0].toObject().value("message").toString(),
                 QStringLiteral("GET https://h/api/x -> 399"));
        const QJsonObject data = http[0].toObject().value("data").toObject();
        QCOMPARE(data.value("url").toString(), QStringLiteral("https://h/api/x"));
        QCOMPARE(data.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(data.value("duration_ms").toDouble(), 12.5);
        QCOMPARE(http[1].toObject().value("level").toString(), QStringLiteral("warning"));
        // No duration was passed for this request, so the key is left out instead of being set to
        // zero.
        QVERIFY(!http[1].toObject().value("data").toObject().contains("duration_ms"));
        QCOMPARE(http[2].toObject().value("level").toString(), QStringLiteral("info"));

        // The destination loses everything from the question mark, which keeps the book's id out
        // of the trail.
        CrashReporting::navigationBreadcrumb(QStringLiteral("ReaderAreaView?book=1"),
                                             QStringLiteral("BookListView"));
        const QJsonObject nav = crumbs("navigation")[0].toObject();
        QCOMPARE(nav.value("message").toString(), QStringLiteral("Navigated to ReaderAreaView"));
        QCOMPARE(nav.value("data").toObject().value("from").toString(),
                 QStringLiteral("BookListView"));

        // The format is put in lower case, and 150,000 bytes is reported as the bucket "100KB-1MB"
        // in place of the exact size.
        CrashReporting::bookOpenBreadcrumb(QStringLiteral("EPUB"), 150'000);
        const QJsonObject open = crumbs("book.open")[0].toObject();
        QCOMPARE(open.value("message").toString(), QStringLiteral("Opened book (epub)"));
        QCOMPARE(open.value("data").toObject().value("size_bucket").toString(),
                 QStringLiteral("100KB-1MB"));

        CrashReporting::memoryBreadcrumb(QStringLiteral("sync.start"));
        QVERIFY(crumbs("memory")[0].toObject().value("data").toObject().value("residentMB").toInt()
                > 0);

        CrashReporting::syncBreadcrumb(QStringLiteral("request_failed"),
                                       QStringLiteral("source=sync"));
        QCOMPARE(crumbs("sync")[0].toObject().value("message").toString(),
                 QStringLiteral("Sync: request_failed"));

        // Message and data round differently. The message cuts off decimals, so 250.6 becomes 250;
        // the data rounds distances to one decimal, -12.36 to -12.4, and velocity to a whole
        // number, -1.5 to -2. The missing optional value is written as "none".
        CrashReporting::pdfSwipeBreadcrumb(-12.36, 3.04, 250.6, -1.5, true, std::nullopt,
                                           QStringLiteral("edge"));
        const QJsonObject swipe = crumbs("pdf.swipe")[0].toObject();
        QCOMPARE(swipe.value("message").toString(),
                 QStringLiteral("PDF swipe: dx=-12 dy=3 vx=250 sys=none comp=true reason=edge"));
        QCOMPARE(swipe.value("data").toObject().value("dx").toDouble(), -12.4);
        QCOMPARE(swipe.value("data").toObject().value("vy").toDouble(), -2.0);
    }

    // Units are decimal and a bucket's lower bound belongs to it: 99,999 is still "<100KB" while
    // 100,000 is "100KB-1MB". By the same rule exactly 200,000,000 lands in ">200MB", and a
    // negative size falls into the lowest bucket.
    void sizeBuckets_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("bucket");
        QTest::newRow("negative") << qint64(-1) << "<100KB";
        QTest::newRow("99999") << qint64(99'999) << "<100KB";
        QTest::newRow("100000") << qint64(100'000) << "100KB-1MB";
        QTest::newRow("1000000") << qint64(1'000'000) << "1MB-10MB";
        QTest::newRow("49999999") << qint64(49'999'999) << "10MB-50MB";
        QTest::newRow("199999999") << qint64(199'999'999) << "50MB-200MB";
        QTest::newRow("200000000") << qint64(200'000'000) << ">200MB";
    }
    void sizeBuckets()
    {
        QFETCH(qint64, size);
        QFETCH(QString, bucket);
        QCOMPARE(CrashReporting::sizeBucket(size), bucket);
    }

    void urlsLoseQueriesAndFragments()
    {
        QCOMPARE(CrashReporting::sanitizedURL("https://h.example/a/b?token=1#x"),
                 QStringLiteral("https://h.example/a/b"));
        // A string that is no valid URL is still cut at the question mark, so a malformed address
        // does not carry its query through.
        QCOMPARE(CrashReporting::sanitizedURL("ht tp://bad url?x=1"),
                 QStringLiteral("ht tp://bad url"));
        // The cut is made at the first question mark, not the last.
        QCOMPARE(CrashReporting::stripQuery("a?b?c"), QStringLiteral("a"));
        QCOMPARE(CrashReporting::stripQuery("plain"), QStringLiteral("plain"));
    }

    void scrubbing()
    {
        // In the request, the address loses its query, query_string is blanked but stays as a key,
        // and cookies and headers are removed. In the extra data, the keys that may hold a
        // reader's content go, and "detail" stays.
        const QJsonObject event = CrashReporting::scrubEvent(
            QJsonObject { { "request",
                            QJsonObject { { "url", "https://h/x?y=1" },
                                          { "query_string", "y=1" },
                                          { "cookies", "c=1" },
                                          { "headers", QJsonObject { { "A", "b" } } } } },
                          { "extra",
                            QJsonObject { { "bookTitle", "Walden" },
                                          { "title", "t" },
                                          { "query", "q" },
                                          { "body", "b" },
                                          { "detail", "kept" } } } });
        QCOMPARE(event.value("request").toObject(),
                 QJsonObject({ { "url", "https://h/x" }, { "query_string", "" } }));
        QCOMPARE(event.value("extra").toObject(), QJsonObject({ { "detail", "kept" } }));

        // An HTTPClientError with status 502 is filtered out, while the same error with status 500
        // passes.
        QVERIFY(!CrashReporting::filterEvent(
            QJsonObject { { "exception",
                            QJsonArray { QJsonObject { { "type", "HTTPClientError" },
                                                       { "value", "status 502" } } } } }));
        QVERIFY(CrashReporting::filterEvent(
            QJsonObject { { "exception",
                            QJsonArray { QJsonObject { { "type", "HTTPClientError" },
                                                       { "value", "status 500" } } } } }));

        // An "url" that is not text has no query to strip and stays as it is in a breadcrumb. The
        // span below is stricter: there the same value 7 is removed.
        const QJsonObject crumb = CrashReporting::scrubBreadcrumb(QJsonObject {
            { "message", "GET /x?y" },
            { "data", QJsonObject { { "url", 7 }, { "http.query", "y" }, { "title", "t" } } } });
        QCOMPARE(crumb.value("message").toString(), QStringLiteral("GET /x"));
        QCOMPARE(crumb.value("data").toObject(), QJsonObject({ { "url", 7 } }));

        const QJsonObject span = CrashReporting::scrubSpan(QJsonObject {
            { "description", "load?x" },
            { "data", QJsonObject { { "url", 7 }, { "http.fragment", "f" }, { "other", 1 } } } });
        QCOMPARE(span.value("description").toString(), QStringLiteral("load"));
        QCOMPARE(span.value("data").toObject(), QJsonObject({ { "other", 1 } }));
    }

    void warningsFeedbackAndSpansReachTheAddress()
    {
        CrashReporting::start(defaults(), keychain());
        // Earlier tests may have left reports in the list, and the wait below expects exactly
        // three.
        m_reports.clear();
        CrashReporting::actionBreadcrumb(QStringLiteral("import.start"));
        CrashReporting::captureWarning(QStringLiteral("import_failed"), QStringLiteral("zip"));
        // The second argument is the e-mail address; one of spaces alone must leave the "email"
        // field out of the report.
        CrashReporting::sendUserFeedback(QStringLiteral("hello"), QStringLiteral("   "),
                                         QByteArray("png"));
        PerfSpan span = CrashReporting::startBookOpenSpan();
        QVERIFY(span.isRecording());
        span.setTag(QStringLiteral("epub"), QStringLiteral("format"));
        span.finish(false);
        FOLIVO_TRY_COMPARE(m_reports.size(), 3);
        // A report arrives at the service before its reply gets back to the client. Waiting for
        // the empty outbox keeps these reports out of the next test, which counts pending ones.
        FOLIVO_TRY_VERIFY(CrashReporting::client()->pendingReports().isEmpty());

        // Sorted by type, so the checks do not depend on the order in which the three reports
        // arrived.
        QHash<QString, QJsonObject> byType;
        for (const QJsonObject &r : m_reports)
            byType.insert(r.value("type").toString(), r);
        const QJsonObject warning = byType.value("event");
        QCOMPARE(warning.value("level").toString(), QStringLiteral("warning"));
        QCOMPARE(warning.value("extra").toObject().value("detail").toString(),
                 QStringLiteral("zip"));
        QCOMPARE(
            warning.value("breadcrumbs").toArray().last().toObject().value("message").toString(),
            QStringLiteral("import.start"));
        const QJsonObject feedback = byType.value("feedback");
        QVERIFY(!feedback.contains("email"));
        QCOMPARE(feedback.value("attachments").toArray().size(), 1);
        const QJsonObject transaction = byType.value("transaction");
        QCOMPARE(transaction.value("transaction").toString(), QStringLiteral("book.open"));
        QCOMPARE(transaction.value("op").toString(), QStringLiteral("ui.load"));
        // Follows from finish(false): an unsuccessful span is sent with this status, not left out.
        QCOMPARE(transaction.value("status").toString(), QStringLiteral("internal_error"));
        QCOMPARE(transaction.value("tags").toObject().value("format").toString(),
                 QStringLiteral("epub"));

        CrashReporting::stop();
        // With the reporter stopped a span object is still returned, so callers need no check of
        // their own; it records nothing and finish() can be called as usual.
        PerfSpan idle = CrashReporting::startBookOpenSpan();
        QVERIFY(!idle.isRecording());
        idle.finish(true);
    }

    // The first two rows have a 200 status but a body cut after 0 or 4 bytes, so success must not
    // be judged by the status line. The last has a whole body and a failing status.
    void aReportLeavesTheOutboxOnlyWhenItsReplyArrivesWhole_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("cutAfter"); // -1: the whole body
        QTest::newRow("status line and headers only") << 200 << 0;
        QTest::newRow("body cut short") << 200 << 4;
        QTest::newRow("server error") << 500 << -1;
    }
    void aReportLeavesTheOutboxOnlyWhenItsReplyArrivesWhole()
    {
        QFETCH(int, status);
        QFETCH(int, cutAfter);
        const QString route = QStringLiteral("/crash-unsure");
        const ServiceReply answer
            = ServiceReply::json(status, QJsonObject { { "id", "accepted" } });
        m_service.reply("POST", route, cutAfter < 0 ? answer : answer.cutAfter(cutAfter));
        // A route of its own keeps these replies apart from the "/crash" handler. It must be set
        // before start(), which reads it.
        qputenv("FOLIVO_CRASH_REPORT_URL", m_service.url(route).toString().toUtf8());
        CrashReporting::start(defaults(), keychain());
        QVERIFY(CrashReporting::isStarted());
        CrashReporterClient *client = CrashReporting::client();
        // Both spies are attached before the report is made, so that neither signal can be missed.
        QSignalSpy failed(client, &CrashReporterClient::reportFailed);
        QSignalSpy sent(client, &CrashReporterClient::reportSent);

        CrashReporting::captureWarning(QStringLiteral("import_failed"));
        QVERIFY(failed.wait(10000));
        QCOMPARE(sent.count(), 0);
        // The failed report is still there, which is what makes the second attempt possible.
        QCOMPARE(client->pendingReports().size(), 1);

        // A whole answer delivers it.
        m_service.reply("POST", route, ServiceReply::json({ { "id", "accepted" } }));
        // Sends the same report again from the outbox; no new warning is captured.
        client->sendPending();
        QVERIFY(sent.wait(10000));
        QVERIFY(client->pendingReports().isEmpty());
    }

    void launchMeasurementRules()
    {
        const QDateTime start = QDateTime::currentDateTimeUtc();
        // A launch counts below 30 s: 29.9 s is recorded and 30.0 s is not. The third argument "1"
        // suppresses recording, while "0" or nothing allows it. Without a known start time there
        // is nothing to measure.
        QVERIFY(CrashReporting::shouldRecordLaunch(start, start.addMSecs(29'900), {}));
        QVERIFY(!CrashReporting::shouldRecordLaunch(start, start.addMSecs(30'000), {}));
        QVERIFY(!CrashReporting::shouldRecordLaunch(start, start.addMSecs(10), "1"));
        QVERIFY(CrashReporting::shouldRecordLaunch(start, start.addMSecs(10), "0"));
        QVERIFY(!CrashReporting::shouldRecordLaunch(std::nullopt, start, {}));
        const auto processStart = CrashReporting::processStartDate();
        QVERIFY(processStart);
        // Loose bounds, since the true start time is unknown here: under ten minutes ago, and at
        // most one second ahead to allow for coarse clock readings.
        QVERIFY(processStart->secsTo(QDateTime::currentDateTimeUtc()) < 600);
        QVERIFY(*processStart <= QDateTime::currentDateTimeUtc().addSecs(1));
    }

    void aCrashIsSentAtTheNextStart()
    {
        m_reports.clear();
        // The child opens the defaults file itself, so values held in memory have to be written
        // out before it starts.
        QVERIFY(defaults().synchronize());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This variable makes main() run crashingChild() instead of the tests; without it the
        // child would run the suite and start a child of its own.
        env.insert(QStringLiteral("FOLIVO_CRASH_CHILD"), QStringLiteral("1"));
        // Sharing the home directory puts the child's crash file into the outbox that this process
        // reads.
        env.insert(QStringLiteral("FOLIVO_HOME"), qEnvironmentVariable("FOLIVO_HOME"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        // Tells a death by signal from the child's ordinary returns of 3 and 4, which would count
        // as a normal exit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(m_reports.isEmpty());

        const QDir outbox(QDir(AppPaths::dataDir()).filePath(QStringLiteral("crash-reports")));
        const QStringList crashes
            = outbox.entryList({ QStringLiteral("*-crash-*.json") }, QDir::Files);
        QCOMPARE(crashes.size(), 1);

        // Starting the reporter is enough to send what the dead process left behind; no further
        // call is needed.
        CrashReporting::start(defaults(), keychain());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!m_reports.isEmpty(), 10000);
        const QJsonObject report = m_reports.first();
        QCOMPARE(report.value("type").toString(), QStringLiteral("crash"));
        QCOMPARE(report.value("signal").toInt(), int(SIGSEGV));
        QCOMPARE(report.value("signalName").toString(), QStringLiteral("SIGSEGV"));
        // A crash report carries its breadcrumbs under "context", whereas the warning checked
        // earlier has them at the top level.
        const QJsonArray trail = report.value("context").toObject().value("breadcrumbs").toArray();
        QVERIFY(!trail.isEmpty());
        // The child left this one just before dying, with a query attached; it comes back without
        // the query and with the method in capitals.
        QCOMPARE(trail.last().toObject().value("message").toString(),
                 QStringLiteral("GET /api/devices/:id -> 500"));
        // The file is removed after the reply, which can be later than the arrival of the report,
        // so this has to wait too.
        FOLIVO_TRY_VERIFY(
            outbox.entryList({ QStringLiteral("*-crash-*.json") }, QDir::Files).isEmpty());
    }
};

// A child that starts the reporter, leaves a breadcrumb and dies on a signal.
static int crashingChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Defaults defaults(AppPaths::defaultsFile());
    // A memory backend keeps the child away from the keychain of the system.
    Keychain keychain(std::make_shared<KeychainMemoryBackend>(), QStringLiteral("child"));
    CrashReporting::start(defaults, keychain);
    // Without a running reporter the crash would leave no report, so the child exits normally and
    // the parent's check of the exit status fails.
    if (!CrashReporting::isStarted())
        return 3;
    CrashReporting::httpBreadcrumb(500, "get", "/api/devices/:id?secret=1");
    std::raise(SIGSEGV);
    // Reached if the signal does not end the process, which the parent then sees as a normal exit.
    return 4;
}

int main(int argc, char **argv)
{
    // Decided before any test object exists, so the child sets up no service of its own and uses
    // the home directory and address handed down by its parent.
    if (qEnvironmentVariableIsSet("FOLIVO_CRASH_CHILD"))
        return crashingChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashReporting test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CrashReporting.moc"
