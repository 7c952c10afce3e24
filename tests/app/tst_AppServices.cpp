#include "ApiRoutes.h"
#include "ClockDriver.h"
#include "EventLoopWait.h"
#include "RunToEnd.h"
#include "ServiceDouble.h"
#include "TestProcess.h"
#include "TestServices.h"
#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "design/DesignKeys.h"
#include "design/ThemeManager.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/BookTrashStore.h"
#include "notifications/PushRegistry.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "service/ServiceTransport.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/transport/AccountSyncClient.h"
#include "telemetry/Analytics.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

class TestAppServices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The root keeps its state under the home it was built over, saves its
    // preferences when it goes, and the next root over the same home reads them.
    void stateLivesUnderTheHomeAndOutlivesTheRoot()
    {
        TestHome home;
        {
            TestServices services(home);
            QCOMPARE(services->defaults().filePath(), AppPaths::defaultsFile());
            QVERIFY(services->defaults().filePath().startsWith(home.path()));
            services->defaults().setValue(QStringLiteral("folivo.kept"), true);
        }
        TestServices again(home);
        QVERIFY(again->defaults().boolean(QStringLiteral("folivo.kept")));
        // The design services are built over the root's own store.
        QCOMPARE(again->themes().skinRawValue(),
                 again->defaults().string(DesignKeys::selectedSkin.name));
    }

    // Two roots share nothing: a post on one reaches no observer of the other,
    // and credentials saved through one are not seen by the other.
    // Recently Deleted's refresh waits for the session's start-up: run
    // before it, a restore it owes the account (one a quit cut short) was
    // failed as signed out, and "Sign in to use cloud storage" was shown to
    // a person who is signed in.
    void theTrashRefreshWaitsForTheSession()
    {
        TestHome home;
        TestServices::Options options;
        options.signedIn = true;
        TestServices root(home, options);
        BookTrashStore &trash = root->library().trash;
        QSignalSpy refreshed(&trash, &BookTrashStore::refreshed);
        QCoro::Task<void> refreshing = trash.requestRefresh();
        QTRY_VERIFY(ClockDriver::quietFor(100));
        QCOMPARE(refreshed.count(), 0);
        QVERIFY(!root->session().bootstrapped());
        runToEnd(root->session().bootstrap());
        QVERIFY(root->session().isSignedIn());
        QTRY_COMPARE(refreshed.count(), 1);
        runToEnd(std::move(refreshing));
    }

    void rootsAreIndependent()
    {
        TestServices first;
        TestServices second;
        int heardByFirst = 0;
        int heardBySecond = 0;
        first->notifications().addObserver(QStringLiteral("n"), nullptr,
                                           [&](const Notification &) { ++heardByFirst; });
        second->notifications().addObserver(QStringLiteral("n"), nullptr,
                                            [&](const Notification &) { ++heardBySecond; });
        second->notifications().post(QStringLiteral("n"));
        QCOMPARE(heardByFirst, 0);
        QCOMPARE(heardBySecond, 1);

        QCOMPARE(first->keychain().saveString(QStringLiteral("u-1"), Keychain::userIdKey),
                 KeychainStatus::Success);
        QCOMPARE(first->keychain().readString(Keychain::userIdKey), QStringLiteral("u-1"));
        QCOMPARE(second->keychain().readString(Keychain::userIdKey), std::nullopt);
        QCOMPARE(first.keychainBackend().keys(first->keychain().service()),
                 QStringList { Keychain::userIdKey });
        QVERIFY(&first->network() != &second->network());
    }

    // Whoever builds the root chooses the clock; without one it is the system's.
    // The root's library side keeps its books under the root's home, follows
    // the root's keychain once account storage is active, and its store is the
    // one the store's functions reach while the root lives (an inner root's
    // while that one lives).
    void libraryStandsOnTheRoot()
    {
        TestServices services;
        LibraryServices &library = services->library();
        QCOMPARE(&LocalBookStore::StoreState::current(), &library.store);
        QVERIFY(LocalBookStore::libraryDirectory().startsWith(services.homePath()));
        {
            TestServices inner;
            QCOMPARE(&LocalBookStore::StoreState::current(), &inner->library().store);
        }
        QCOMPARE(&LocalBookStore::StoreState::current(), &library.store);

        services->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        QCOMPARE(services->keychain().saveString(QStringLiteral("u-1"), Keychain::userIdKey),
                 KeychainStatus::Success);
        QCOMPARE(services->keychain().saveString(QStringLiteral("1"), Keychain::signedInKey),
                 KeychainStatus::Success);
        QCOMPARE(library.storage.currentUserId(), QStringLiteral("u-1"));
        QVERIFY(LocalBookStore::libraryDirectory().startsWith(
            library.storage.accountDirectory(QStringLiteral("u-1"))));
    }

    // The service's "sync_changed" push asks the sync engine for a run, from
    // the event loop; a processing push asks nothing of it.
    void aSyncPushAsksForASyncRun()
    {
        TestServices services;
        AccountSyncCoordinator &sync = services->library().syncCoordinator;
        const int before = sync.schedule().automaticSyncRequests();
        services->pushes().receive({ { "type", "digest_completed" } });
        services->pushes().receive({ { "type", "sync_changed" } });
        QCOMPARE(sync.schedule().automaticSyncRequests(), before); // not inside the delivery
        QTRY_COMPARE(sync.schedule().automaticSyncRequests(), before + 1);
        services->pushes().receive({ { "type", "sync_changed" } });
        QTRY_COMPARE(sync.schedule().automaticSyncRequests(), before + 2);
        services->pushes().receive({ { "kind", "sync_changed" } });
        QCoreApplication::processEvents();
        QCOMPARE(sync.schedule().automaticSyncRequests(), before + 2);
    }

    void theBuilderChoosesTheClock()
    {
        TestServices::Options withManualClock;
        withManualClock.manualClock = true;
        TestServices manual(withManualClock);
        QCOMPARE(&manual->clock(), static_cast<Clock *>(&manual.manualClock()));
        const QDateTime start = manual->clock().now();
        manual.manualClock().advance(std::chrono::seconds(90));
        QCOMPARE(manual->clock().now(), start.addSecs(90));

        TestServices real;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QVERIFY(real->clock().now() >= before.addSecs(-1));
    }

    // Roots share no state: each has its own preferences, centre, keychain
    // and session token. A root whose session starts signed in leaves a
    // root beside it signed out, and each root's requests carry its own
    // token (what the service is sent, over loopback).
    void rootsShareNoState()
    {
        ServiceDouble service;
        QVERIFY(service.start());
        service.reply("POST", QStringLiteral("/api/things"),
                      ServiceReply::json({ { "ok", true } }));
        TestServices::Options signedIn;
        signedIn.serviceAddress = service.baseUrl();
        signedIn.signedIn = true;
        TestServices first(signedIn);
        runToEnd(first->session().bootstrap());
        QCOMPARE(first->sessionToken().token(), std::optional(TestServices::testToken));

        TestServices::Options signedOut;
        signedOut.serviceAddress = service.baseUrl();
        TestServices second(signedOut);
        QVERIFY(&first->defaults() != &second->defaults());
        QVERIFY(&first->notifications() != &second->notifications());
        QVERIFY(&first->keychain() != &second->keychain());
        QVERIFY(&first->sessionToken() != &second->sessionToken());
        runToEnd(second->session().bootstrap());
        QVERIFY(!second->session().hasToken());
        QVERIFY(!second->sessionToken().token());

        second->sessionToken().setToken(QStringLiteral("second-token"));
        QCOMPARE(first->sessionToken().token(), std::optional(TestServices::testToken));
        const auto bearer = [&service](TestServices &root) -> QByteArray {
            const QUrl things = root->transport().endpoint(QStringLiteral("api/things"));
            const auto sent = runToEnd(root->api().send(things, "POST", QByteArray("{}")));
            if (!sent.ok())
                return QByteArray();
            return service.lastRequest().header("Authorization");
        };
        QCOMPARE(bearer(first), QByteArray("Bearer ") + TestServices::testToken.toUtf8());
        QCOMPARE(bearer(second), QByteArray("Bearer second-token"));
    }

    // Every test program runs under a home of its own and keeps credentials
    // in memory, whatever a test forgets to set up.
    void testProgramsRunApartFromTheUsersState()
    {
        const QString home = TestProcess::home();
        if (home.isEmpty())
            QSKIP("the environment chose the home");
        QVERIFY(QFileInfo(home).isDir());
        QVERIFY(QFileInfo(home).fileName().startsWith(QLatin1String("folivo-tests-")));
        TestServices services;
        QCOMPARE(services->keychain().backend().name(), QStringLiteral("memory"));
    }

    // What the root reports of failures it sees nowhere else: a keychain
    // save that failed ("keychain_save_failed" with the store's status) and
    // a request of the sync client the service refused ("cloud_request_failed"
    // from the source "sync"), both to the double's telemetry endpoints.
    void failuresReachTelemetry()
    {
        ServiceDouble service;
        QVERIFY(service.start());
        const std::shared_ptr<ApiServiceState> api = ApiRoutes::install(service);
        service.reply("GET", QStringLiteral("/api/sync/v1/status"),
                      ServiceReply::json(409, QJsonObject { { "code", "sync_conflict" } }));
        TestServices::Options options;
        options.serviceAddress = service.baseUrl();
        options.signedIn = true;
        options.deviceId = QStringLiteral("DEVICE-1");
        options.keychainBackend = std::make_shared<KeychainMemoryBackend>();
        TestServices services(options);

        options.keychainBackend->setFailure(KeychainMemoryBackend::Operation::Write,
                                            KeychainStatus(-25299));
        QVERIFY(services->keychain().saveString(QStringLiteral("v"), QStringLiteral("folivo.x"))
                != KeychainStatus::Success);
        FOLIVO_TRY_VERIFY(!api->anonymousEvents.isEmpty() || !api->eventBatches.isEmpty());
        const auto sent = [&api](const QString &name) {
            QList<QJsonObject> found;
            QList<QJsonObject> bodies = api->anonymousEvents;
            bodies += api->eventBatches;
            for (const QJsonObject &body : std::as_const(bodies)) {
                const QJsonArray events = body.contains("events") ? body.value("events").toArray()
                                                                  : QJsonArray { body };
                for (const QJsonValue &event : events)
                    if (event.toObject().value("event").toString() == name)
                        found.append(event.toObject());
            }
            return found;
        };
        FOLIVO_TRY_COMPARE(sent(QStringLiteral("keychain_save_failed")).size(), 1);
        QCOMPARE(sent(QStringLiteral("keychain_save_failed"))
                     .first()
                     .value("props")
                     .toObject()
                     .value("system_status")
                     .toInt(),
                 -25299);
        options.keychainBackend->setFailure(KeychainMemoryBackend::Operation::Write, std::nullopt);

        const AccountSyncResult<QJsonObject> refused = runToEnd(
            services->syncClient().requestObject(QStringLiteral("status"), "GET", std::nullopt,
                                                 TestServices::testToken, CancellationToken()));
        QVERIFY(!refused);
        services->analytics().flushNow();
        FOLIVO_TRY_COMPARE(sent(QStringLiteral("cloud_request_failed")).size(), 1);
        const QJsonObject props
            = sent(QStringLiteral("cloud_request_failed")).first().value("props").toObject();
        QCOMPARE(props.value("source").toString(), QStringLiteral("sync"));
        QCOMPARE(props.value("http_status").toInt(), 409);
        QCOMPARE(props.value("code").toString(), QStringLiteral("sync_conflict"));
    }
};

QTEST_GUILESS_MAIN(TestAppServices)
#include "tst_AppServices.moc"
