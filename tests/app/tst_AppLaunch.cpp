// The windows' launch task and signed-in handler over a real session store
// and keychain: "app_open" once per process, the session restored from the
// keychain, and the account follow-up only for a session that may use the
// account. Also the window title the open book gives.
#include "RunToEnd.h"
#include "TestServices.h"
#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/SessionStore.h"
#include "app/AppLaunch.h"
#include "app/BookWindowTitle.h"
#include "library/store/BookMeta.h"
#include "settings/SettingsRouter.h"

#include <QSignalSpy>
#include <QTest>

using namespace folivo;

class tst_AppLaunch : public QObject
{
    Q_OBJECT

    AppLaunch::Services servicesFor(TestServices &services, AppLaunch::ProcessState &process,
                                    QStringList &log)
    {
        AppLaunch::Services s;
        s.process = &process;
        s.session = &services->session();
        s.track = [&log](const QString &event) { log.append(QStringLiteral("track ") + event); };
        s.requestSync = [&log] { log.append(QStringLiteral("sync")); };
        s.resumeCloudJobs = [&log] { log.append(QStringLiteral("cloud")); };
        s.resendPushToken = [&log] { log.append(QStringLiteral("push")); };
        s.resetSettings = [&log] { log.append(QStringLiteral("settings closed")); };
        return s;
    }

private Q_SLOTS:

    // What the keychain holds decides the follow-up: a signed-in user or a
    // held token (no account required) gets it; nobody gets nothing. No
    // service answers here, and without an earlier answer an account counts
    // as required.
    void followUpFollowsTheStoredSession_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<bool>("followUp");
        QTest::newRow("signed in") << "tok"
                                   << "u-1" << true << true << true;
        QTest::newRow("token without a user, account required") << "tok"
                                                                << "" << false << true << false;
        QTest::newRow("empty token") << ""
                                     << "u-1" << false << false << false;
        QTest::newRow("nothing stored") << QString() << QString() << false << false << false;
    }
    void followUpFollowsTheStoredSession()
    {
        QFETCH(QString, token);
        QFETCH(QString, userId);
        QFETCH(bool, signedIn);
        QFETCH(bool, hasToken);
        QFETCH(bool, followUp);
        TestServices services;
        Keychain &keychain = services->keychain();
        if (!token.isNull())
            keychain.saveString(token, Keychain::tokenKey);
        if (!userId.isEmpty()) {
            keychain.saveString(userId, Keychain::userIdKey);
            keychain.saveString(QStringLiteral("1"), Keychain::signedInKey);
        }
        AppLaunch::ProcessState process;
        QStringList log;
        AppLaunch launch(servicesFor(services, process, log));
        QSignalSpy signedInChanges(&services->session(), &SessionStore::signedInChanged);
        QVERIFY(!services->session().bootstrapped());
        runToEnd(launch.launchTask());

        SessionStore &session = services->session();
        QVERIFY(session.bootstrapped());
        QCOMPARE(session.isSignedIn(), signedIn);
        QCOMPARE(session.hasToken(), hasToken);
        QCOMPARE(services->sessionToken().token().has_value(), hasToken);
        QStringList expected { QStringLiteral("track app_open") };
        if (followUp)
            expected << QStringLiteral("sync") << QStringLiteral("cloud") << QStringLiteral("push");
        QCOMPARE(log, expected);
        // The value the session starts with is no change.
        QCOMPARE(signedInChanges.size(), 0);
        // A window's task runs once.
        runToEnd(launch.launchTask());
        QCOMPARE(log, expected);
    }

    // Two windows: "app_open" once; each window's task restores the session
    // and runs its own follow-up.
    void appOpenIsReportedOncePerProcess()
    {
        TestServices::Options signedIn;
        signedIn.signedIn = true;
        TestServices services(signedIn);
        AppLaunch::ProcessState process;
        QStringList log;
        AppLaunch first(servicesFor(services, process, log));
        AppLaunch second(servicesFor(services, process, log));
        runToEnd(first.launchTask());
        runToEnd(second.launchTask());
        QCOMPARE(log.count(QStringLiteral("track app_open")), 1);
        QCOMPARE(log.count(QStringLiteral("sync")), 2);
        QVERIFY(process.didTrackAppOpen);
    }

    // Signing in runs the follow-up; signing out closes the settings panel.
    void signedInChangeHandler()
    {
        TestServices services;
        AppLaunch::ProcessState process;
        QStringList log;
        AppLaunch launch(servicesFor(services, process, log));
        runToEnd(launch.launchTask());
        QCOMPARE(log, QStringList { QStringLiteral("track app_open") });
        log.clear();

        // A later bootstrap that finds a signed-in user is a change.
        Keychain &keychain = services->keychain();
        keychain.saveString(QStringLiteral("tok"), Keychain::tokenKey);
        keychain.saveString(QStringLiteral("u-1"), Keychain::userIdKey);
        keychain.saveString(QStringLiteral("1"), Keychain::signedInKey);
        runToEnd(services->session().bootstrap());
        QCOMPARE(log, (QStringList { "sync", "cloud", "push" }));

        log.clear();
        launch.onSignedInChange(false);
        QCOMPARE(log, QStringList { QStringLiteral("settings closed") });
    }

    // Signing out closes the settings panel and its next opening starts on
    // the first page; with the panel closed both values are still written.
    void signingOutResetsTheSettingsPanel()
    {
        TestServices services;
        AppLaunch::ProcessState process;
        QStringList log;
        AppLaunch::Services s = servicesFor(services, process, log);
        SettingsRouter &router = services->settingsRouter();
        s.resetSettings = [&router] { router.resetForSignOut(); };
        AppLaunch launch(std::move(s));
        router.open(3);
        QVERIFY(router.isPresented());
        QCOMPARE(router.tab(), 3);
        launch.onSignedInChange(false);
        QVERIFY(!router.isPresented());
        QCOMPARE(router.tab(), 0);

        router.setTab(5);
        launch.onSignedInChange(false);
        QVERIFY(!router.isPresented());
        QCOMPARE(router.tab(), 0);
    }

    void windowTitle_data()
    {
        QTest::addColumn<bool>("hasMeta");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("window");
        QTest::newRow("no book") << false << ""
                                 << ""
                                 << ""
                                 << "Folivo";
        QTest::newRow("author") << true << "Tidewater"
                                << "Ann Lee"
                                << "Ann Lee"
                                << "Tidewater — Ann Lee";
        QTest::newRow("unknown author") << true << "Tidewater"
                                        << "Unknown"
                                        << "Unknown Author"
                                        << "Tidewater — Unknown Author";
        QTest::newRow("empty author") << true << "Tidewater"
                                      << ""
                                      << "Unknown Author"
                                      << "Tidewater — Unknown Author";
    }
    void windowTitle()
    {
        QFETCH(bool, hasMeta);
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(QString, subtitle);
        QFETCH(QString, window);
        std::optional<LocalBookStore::BookMeta> meta;
        if (hasMeta) {
            meta.emplace();
            meta->title = title;
            meta->author = author;
        }
        QCOMPARE(BookWindowTitle::bookTitle(meta), title);
        QCOMPARE(BookWindowTitle::bookSubtitle(meta), subtitle);
        QCOMPARE(BookWindowTitle::windowTitle(BookWindowTitle::bookTitle(meta),
                                              BookWindowTitle::bookSubtitle(meta)),
                 window);
    }

    // A book without files, or an id that cannot name files, has no title.
    void lookUpWithoutABook()
    {
        TestServices services;
        QVERIFY(!BookWindowTitle::lookUp(std::nullopt));
        QVERIFY(!BookWindowTitle::lookUp(QStringLiteral("user-0123456789abcdef")));
        QVERIFY(!BookWindowTitle::lookUp(QStringLiteral("../escape")));
    }
};

QTEST_MAIN(tst_AppLaunch)
#include "tst_AppLaunch.moc"
