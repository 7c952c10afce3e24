/*
 * Calls the client's endpoint methods and checks each against the state of a modelled service: the
 * test seeds or reads that state directly, while the client reaches it over HTTP. init() installs
 * the routes anew after each reset and caches a session token, so the calls go out signed in. A
 * test that needs an odd answer registers its own reply, which takes the place of the installed
 * route. Calls that end at once go through run(), and those that wait for a deadline use
 * ClockDriver with the manual clock.
 */
#include "ApiRoutes.h"
#include "ClockDriver.h"
#include "ServiceFixture.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "service/BookContentResponse.h"
#include "service/LibraryBook.h"

#include <QNetworkReply>
#include <QtTest>

using namespace folivo;

// Every endpoint call of the API client round-trips against the modelled
// service on the double.
class TestAPIEndpoints : public QObject
{
    Q_OBJECT

    ServiceFixture m_fixture;
    // Refers into the fixture declared above it, so the two must stay in this order.
    ServiceDouble &m_service = m_fixture.service();
    // Shared with the installed routes: what a test puts here is what the service answers, and
    // what the client sends is recorded here.
    std::shared_ptr<ApiServiceState> m_state;
    APIClient *m_client = nullptr;

    // Unwraps the result so that tests can use it directly. A call that does not finish ends the
    // whole program, since there is no value to return. No clock is passed, so calls that sleep do
    // not belong here.
    template <typename T> T run(QCoro::Task<T> task)
    {
        auto result = ClockDriver::run(std::move(task));
        if (!result)
            qFatal("the call did not finish");
        return std::move(*result);
    }

    // Builds the entry through SignedInDevice's own toJson(), so the seeded list has the form the
    // client reads.
    QJsonObject device(const char *id, const char *name, const char *platform, bool current)
    {
        return SignedInDevice { QString::fromLatin1(id), QString::fromLatin1(name),
                                QString::fromLatin1(platform),
                                QStringLiteral("2025-03-01T09:30:00Z"), current }
            .toJson();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }

    void init()
    {
        m_fixture.reset();
        // Has to follow the reset, and gives each test a fresh state.
        m_state = ApiRoutes::install(m_service);
        m_fixture.root().sessionToken().setToken(QStringLiteral("session-token"));
        m_client = &m_fixture.root().api();
    }
    void cleanup() { m_fixture.end(); }

    void libraryAndBook()
    {
        LibraryBook entry;
        entry.id = QStringLiteral("b1");
        entry.title = QStringLiteral("Walden");
        entry.author = QStringLiteral("Thoreau");
        // The entry goes out through toJson() and comes back through the client, and the
        // comparison of whole lists covers both directions.
        m_state->libraryBooks.append(entry.toJson());
        const auto library = run(m_client->fetchLibrary());
        QVERIFY(library.ok());
        QCOMPARE(library.value(), QList<LibraryBook> { entry });

        BookContentResponse content;
        // The slash must be escaped in the path, or the service would see two segments and not
        // find the book under this key.
        content.book.id = QStringLiteral("a/b");
        content.book.title = QStringLiteral("Walden");
        content.book.author = QStringLiteral("Thoreau");
        content.book.format = QStringLiteral("epub");
        // Checks the prepared content by itself first, so a failure further down points to the
        // call and not to the test's data.
        QVERIFY(BookContentResponse::fromJson(content.toJson()).ok());
        m_state->books.insert(QStringLiteral("a/b"), content.toJson());
        const auto book = run(m_client->fetchBook(QStringLiteral("a/b")));
        // The message is evaluated even when the check passes, so error() is read only if the call
        // failed.
        QVERIFY2(book.ok(), qPrintable(book.ok() ? QString() : book.error().debugText()));
        QCOMPARE(book.value().book.id, QStringLiteral("a/b"));

        const auto missing = run(m_client->fetchBook(QStringLiteral("nope")));
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().statusCode(), 404);
    }

    void memory()
    {
        m_state->memoryEnabled = false;
        const auto enabled = run(m_client->fetchMemoryEnabled());
        QVERIFY(enabled.ok());
        QCOMPARE(enabled.value(), false);

        QVERIFY(run(m_client->setMemoryEnabled(true)).ok()); // a 204 reply
        QCOMPARE(m_state->memoryEnabled, true);
        const ServiceRequest put = m_service.lastRequest();
        // The body holds the one field and nothing else.
        QCOMPARE(put.json().object(), QJsonObject({ { "enabled", true } }));
        QCOMPARE(put.header("Content-Type"), QByteArray("application/json"));

        QVERIFY(run(m_client->clearAllUserMemory()).ok());
        QCOMPARE(m_state->memoryClears, 1);
        // A request without a body must not announce a content type.
        QVERIFY(!m_service.lastRequest().hasHeader("Content-Type"));
        QVERIFY(m_service.lastRequest().body.isEmpty());

        QVERIFY(run(m_client->deleteBookMemory(QStringLiteral("b 1/x"))).ok());
        QCOMPARE(m_state->deletedBookMemories, QStringList { QStringLiteral("b 1/x") });
        // The raw path shows the escaping: the space becomes %20 and the slash %2F. The service
        // turned them back, as the identifier recorded above shows.
        QCOMPARE(m_service.lastRequest().rawPath(), QByteArray("/api/memory/book/b%201%2Fx"));
    }

    void enabledRepliesAreStrict()
    {
        // An object without "enabled" is a decoding error. It is not read as false, which would
        // pass for a real setting.
        m_service.reply("GET", QStringLiteral("/api/memory/enabled"),
                        ServiceReply::json(QJsonObject()));
        const auto empty = run(m_client->fetchMemoryEnabled());
        QVERIFY(!empty.ok());
        QCOMPARE(empty.error().kind(), APIError::Kind::decodingError);

        // Unknown fields are ignored, so the strictness concerns just the field that is needed.
        m_service.reply("GET", QStringLiteral("/api/settings/auto-tongdu"),
                        ServiceReply::json({ { "enabled", true }, { "extra", 1 } }));
        const auto extra = run(m_client->fetchAutoTongduEnabled());
        QVERIFY(extra.ok());
        QCOMPARE(extra.value(), true);
    }

    void silentServiceTimesOutTheMemoryRead()
    {
        using namespace std::chrono_literals;
        m_service.reply("GET", QStringLiteral("/api/memory/enabled"), ServiceReply::stall());
        QList<qint64> waits;
        // The deadline sleeps on the manual clock, so the clock is passed here and run() is not
        // used.
        const auto result
            = ClockDriver::run(m_client->fetchMemoryEnabled(4000ms), &m_fixture.clock(), &waits);
        QVERIFY(result && !result->ok());
        QCOMPARE(result->error().kind(), APIError::Kind::networkError);
        // One wait of the full deadline and no retry wait after it.
        QCOMPARE(waits, QList<qint64> { 4000 });
    }

    void settings()
    {
        // The service's answer is the result, even when it differs from what was sent.
        m_service.reply("PUT", QStringLiteral("/api/settings/auto-tongdu"),
                        ServiceReply::json({ { "enabled", false } }));
        const auto set = run(m_client->setAutoTongduEnabled(true));
        QVERIFY(set.ok());
        QCOMPARE(set.value(), false);
        QCOMPARE(m_service.lastRequest().body, QByteArray(R"({"enabled":true})"));

        // This route was not replaced, so the write reaches the modelled state and the read below
        // returns it.
        QVERIFY(run(m_client->setExtendAnswersEnabled(true)).ok());
        QCOMPARE(m_state->extendAnswers, true);
        QCOMPARE(run(m_client->fetchExtendAnswersEnabled()).value(), true);
    }

    void activeDigests()
    {
        // The service may name a book twice. The result is a set, so three entries become two.
        m_state->activeDigestBookIds = { "b1", "b2", "b1" };
        const auto ids = run(m_client->fetchActiveDigestBookIDs());
        QVERIFY(ids.ok());
        QCOMPARE(ids.value(), (QSet<QString> { "b1", "b2" }));
        m_state->activeDigestBookIds.clear();
        // An empty list is a valid answer and gives an empty set, not an error.
        QCOMPARE(run(m_client->fetchActiveDigestBookIDs()).value(), QSet<QString>());
    }

    void devices()
    {
        m_state->devices = { device("d1", "MacBook Pro", "mac", true),
                             device("d/2", "ThinkPad", "linux", false) };
        const auto listed = run(m_client->fetchSignedInDevices());
        QVERIFY(listed.ok());
        QCOMPARE(listed.value().devices.size(), 2);
        QCOMPARE(listed.value().devices[0].symbolName(), QStringLiteral("laptopcomputer"));
        QCOMPARE(listed.value().devices[1].name, QStringLiteral("ThinkPad"));
        QCOMPARE(m_service.lastRequest().header("Authorization"),
                 QByteArray("Bearer session-token"));

        // A token given to the call takes precedence over the session's.
        QVERIFY(run(m_client->fetchSignedInDevices(QStringLiteral("given"))).ok());
        QCOMPARE(m_service.lastRequest().header("Authorization"), QByteArray("Bearer given"));

        QVERIFY(run(m_client->removeSignedInDevice(QStringLiteral("d/2"))).ok());
        // Checked in raw form, because once decoded "d/2" could not be told from two segments.
        QCOMPARE(m_service.lastRequest().rawPath(), QByteArray("/api/devices/d%2F2"));
        QCOMPARE(m_state->devices.size(), 1);
        // Removing a device the service does not know is reported to the caller as a 404, not
        // passed over as already done.
        QCOMPARE(run(m_client->removeSignedInDevice(QStringLiteral("gone"))).error().statusCode(),
                 404);
    }

    void aSilentDeviceListFailsAfterFourSeconds()
    {
        m_service.reply("GET", QStringLiteral("/api/devices"), ServiceReply::stall());
        QList<qint64> waits;
        // No deadline is given, so the four seconds are the call's own default.
        const auto result
            = ClockDriver::run(m_client->fetchSignedInDevices(), &m_fixture.clock(), &waits);
        QVERIFY(result && !result->ok());
        QCOMPARE(result->error().underlying().code, int(QNetworkReply::TimeoutError));
        QCOMPARE(waits, QList<qint64> { 4000 });
    }

    void deviceSymbols_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        // On the platform "mac" the name picks the symbol, and on the others here the platform
        // alone decides.
        QTest::newRow("mini") << "mac"
                              << "Mac mini"
                              << "macmini";
        QTest::newRow("imac") << "mac"
                              << "iMac"
                              << "imac";
        QTest::newRow("studio") << "mac"
                                << "Mac Studio"
                                << "macstudio";
        // "Mac Pro" and "MacBook Pro" both end in "Pro" and must still get different symbols.
        QTest::newRow("pro") << "mac"
                             << "Mac Pro"
                             << "macpro.gen3";
        QTest::newRow("book pro") << "mac"
                                  << "MacBook Pro"
                                  << "laptopcomputer";
        // A Mac whose name tells no model falls back to the laptop.
        QTest::newRow("plain mac") << "mac"
                                   << "Mac"
                                   << "laptopcomputer";
        QTest::newRow("iphone") << "iphone"
                                << "x"
                                << "iphone";
        QTest::newRow("ipad") << "ipad"
                              << "x"
                              << "ipad";
        // The name would match a Mac mini, but it is not consulted for this platform.
        QTest::newRow("linux") << "linux"
                               << "Mac mini"
                               << "desktopcomputer";
        // An empty platform gets the same general symbol as Linux.
        QTest::newRow("empty") << ""
                               << "x"
                               << "desktopcomputer";
    }
    void deviceSymbols()
    {
        QFETCH(QString, platform);
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((SignedInDevice { "id", name, platform, "t", false }.symbolName()), symbol);
    }

    void telemetryUploads()
    {
        const QJsonArray events { QJsonObject { { "event", "app_open" } } };
        QVERIFY(run(m_client->uploadEvents(events)).ok());
        QCOMPARE(m_state->eventBatches.size(), 1);
        // The array travels inside an object under "events", unchanged.
        QCOMPARE(m_state->eventBatches[0].value("events").toArray(), events);
        QCOMPARE(m_service.lastRequest().header("Authorization"),
                 QByteArray("Bearer session-token"));

        // Anonymous events take the common path too: the cached token goes along.
        QVERIFY(run(m_client->uploadAnonymousEvents(QStringLiteral("DEV-1"), events)).ok());
        QCOMPARE(m_state->anonymousEvents.size(), 1);
        // The device identifier goes in the body, beside the token in the header.
        QCOMPARE(m_state->anonymousEvents[0].value("deviceId").toString(), QStringLiteral("DEV-1"));
        QCOMPARE(m_service.lastRequest().header("Authorization"),
                 QByteArray("Bearer session-token"));

        // The report is handed over as a ready JSON object, and its fields arrive under the same
        // names.
        QVERIFY(run(m_client->uploadCrashReport({ { "kind", "hang" } })).ok());
        QCOMPARE(m_state->crashReports.size(), 1);
        QCOMPARE(m_state->crashReports[0].value("kind").toString(), QStringLiteral("hang"));
    }
};

QTEST_GUILESS_MAIN(TestAPIEndpoints)
#include "tst_APIEndpoints.moc"
