/*
 * Drives a real main window against a service double and checks the screens that updates bring up:
 * the blocking one for a required version, the window with the download button, and the card of
 * unseen changelog entries. A window test writes the platform entry into the double first, then
 * builds the services and the window, waits until the launch cover is gone and polls for the
 * screen it expects. The double and the URL catcher live for the whole run, and the app config and
 * caught addresses are reset before each test. Two table tests call the card's static functions
 * without a window.
 */
#include "AppConfigRoutes.h"
#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "TestServices.h"
#include "UpdateTestRows.h"
#include "WidgetRender.h"

#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "app/MainWindow.h"
#include "app/UpdatePromptHost.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "platform/Defaults.h"
#include "settings/SettingsBlocks.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateFrameworkManager.h"
#include "updates/UpdateViews.h"

#include <QApplication>
#include <QDesktopServices>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

using namespace folivo;

namespace {

// Goes through the stored setting rather than the manager, then runs the event loop until the
// manager reports the new appearance, so a render that follows shows it. QVERIFY leaves only this
// helper when it fails; the calling test runs on, already marked as failed.
void setDark(TestServices &services, bool dark)
{
    services->defaults().setValue(DesignKeys::appearance.name,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    QVERIFY(waitInEventLoop([&] { return services->appearance().isDark() == dark; }));
}

// False means the window never became active or the launch cover was still up after 15 seconds.
// Callers wrap it in QVERIFY, so they stop before looking for any prompt.
bool showReady(MainWindow &window)
{
    // The forced screen test checks that the 320 wide screen lies inside this window's frame, so
    // the size must leave room for it.
    window.resize(1100, 720);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    return waitInEventLoop([&] { return !window.launchCover(); }, 15000);
}

// Searches the top-level widgets because the tests are handed no pointer when the window opens.
// Hidden instances are skipped, so a closed window that still exists does not count. Null when
// none is visible; callers poll it or test it before use.
UpdateWindow *updateWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<UpdateWindow *>(w); window && window->isVisible())
            return window;
    return nullptr;
}

// The tables vary id, version and minVersion. The date is the same for every entry and the single
// English feature follows the id, so id 100 gives "Feature 100".
ChangelogEntry entry(qint64 id, const QString &version, const QString &minVersion)
{
    ChangelogEntry e;
    e.id = id;
    e.version = version;
    e.date = QStringLiteral("2026-12-18");
    e.minVersion = minVersion;
    e.features.insert(QStringLiteral("en"), { QStringLiteral("Feature %1").arg(id) });
    return e;
}

} // namespace

// Opens addresses handed to the desktop instead of a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival and emptied before each test, so a test can compare the whole list.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices finds this by the name "open" given at registration, so it must stay a slot
    // with that name and a single QUrl argument.
    void open(const QUrl &url) { urls.append(url); }
};

class TestUpdateScreens : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    UrlCatcher m_urls;

    // Points the services at the double, which must already be running. Passing a home lets two
    // sets of services work on the same stored state in turn, as a second launch does. The cloud
    // notice is marked as shown before any window exists, so it is not pending while a test waits
    // for an update prompt.
    std::unique_ptr<TestServices> root(const TestHome *home = nullptr)
    {
        TestServices::Options options;
        options.serviceAddress = m_service.baseUrl();
        auto services = home ? std::make_unique<TestServices>(*home, options)
                             : std::make_unique<TestServices>(options);
        (*services)->defaults().setValue(WindowPromptOwnership::cloudNoticeShownKey, true);
        return services;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
        // Plain http is caught too, so that the row with an http address can show that nothing was
        // opened. Otherwise such an address would go to the desktop and leave the list empty all
        // the same.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
    }
    void init()
    {
        // The versions in the window tests are chosen around 0.1.0. afterUpdateRows changes this
        // process-wide value, and setting it here puts it back for the next test.
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        AppConfigState &config = m_service.appConfig();
        // Assigned through the reference, so the double itself loses the entry and changelog of
        // the test before.
        config = AppConfigState();
        m_urls.urls.clear();
    }
    void cleanupTestCase()
    {
        // The handlers are process wide, so both schemes are given back once the last test is
        // done.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // Below the minimum the window is blocked by a screen that Escape and
    // its missing close button leave standing; "Update Now" opens the update
    // window, whose "Open Download Page" opens the https address.
    void forcedScreenBlocksAndLeadsToTheDownload()
    {
        // The arguments are newest version, minimum, notes and address. The running 0.1.0 is below
        // the minimum 0.2.0, which makes 0.3.0 a required update; the notes are filled because the
        // notes panel is expected to be visible.
        m_service.appConfig().linuxEntry = AppConfigState::entry(
            "0.3.0", "0.2.0", "Reading positions now sync within seconds.\n\nSafer imports.",
            "https://folivo.app/download");
        auto services = root();
        // Declared after the services so that it is destroyed first, while the root it was built
        // on still exists.
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        UpdatePromptHost &prompts = window.updatePrompts();
        // The screen appears only after the launch check is answered, so the pointer is tested
        // before its visibility on each poll.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(prompts.forceScreen() && prompts.forceScreen()->isVisible(),
                                       15000);
        ForceUpdateView *screen = prompts.forceScreen();
        QCOMPARE(screen->windowModality(), Qt::WindowModal);
        QCOMPARE(screen->parentWidget(), &window);
        QVERIFY(!(screen->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(screen->versionLabel()->text(), QStringLiteral("New version 0.3.0"));
        QVERIFY(screen->notesPanel()->isVisible());
        QCOMPARE(screen->width(), 320);
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen));
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(screen->isVisible());
        // Calling reject() directly shows that the refusal does not depend on how the key press
        // was delivered.
        screen->reject();
        QVERIFY(screen->isVisible());
        // The window manager's close is refused too.
        screen->windowHandle()->close();
        QVERIFY(screen->isVisible());
        // The main window stays blocked.
        QVERIFY(QApplication::activeModalWidget() == screen);
        for (const bool dark : { false, true }) {
            setDark(*services, dark);
            renderWidget(screen, QStringLiteral("update-forced"), dark);
        }
        // The loop ends in dark, so light is restored before the test goes on.
        setDark(*services, false);

        QTest::mouseClick(screen->updateButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(updateWindow());
        UpdateWindow *update = updateWindow();
        // Waiting for the state first keeps the headline and button from being read while the
        // check may still be running.
        FOLIVO_TRY_COMPARE(services->root().updateManager().state(),
                           UpdateFrameworkManager::State::available);
        QVERIFY(screen->isVisible());
        QCOMPARE(update->headline()->text(), QStringLiteral("Folivo 0.3.0 is available"));
        QVERIFY(update->downloadButton()->isVisible() && update->downloadButton()->isEnabled());
        // A required update is not one to put off.
        QCOMPARE(update->closeButton()->text(), QStringLiteral("Close"));
        // The screen stands over its window.
        QVERIFY2(window.frameGeometry().contains(screen->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(screen->frameGeometry().x())
                                .arg(screen->frameGeometry().y())
                                .arg(screen->width())
                                .arg(screen->height())));
        for (const bool dark : { false, true }) {
            setDark(*services, dark);
            renderWidget(update, QStringLiteral("update-window-available"), dark);
        }
        setDark(*services, false);
        // The update window is not blocked by the screen.
        QTest::mouseClick(update->downloadButton(), Qt::LeftButton);
        // Equality with a one-item list also proves that a single click opened the address exactly
        // once.
        QCOMPARE(m_urls.urls, QList<QUrl> { QUrl("https://folivo.app/download") });
        // Pressing again asks again, and the screen stays.
        QTest::mouseClick(screen->updateButton(), Qt::LeftButton);
        // One request for each of the two clicks on "Update Now"; the check made at launch is not
        // in this count.
        QCOMPARE(services->root().updateManager().checkRequests(), 2);
        QVERIFY(screen->isVisible());

        // A check that finds the minimum met releases the window.
        m_service.appConfig().linuxEntry
            = AppConfigState::entry("0.1.0", "0.1.0", "", "https://folivo.app/download");
        // The minimum is now 0.1.0, equal to the running version, and equal counts as met. The
        // direct call stands in for the user coming back to the application.
        services->root().updates().applicationBecameActive();
        // From here on the host no longer reports a screen, so the earlier screen pointer must not
        // be used again.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!prompts.forceScreen(), 15000);
        // The update window does not have to go with the forced screen. Left open, it would be
        // found by updateWindow() in a later test.
        if (UpdateWindow *left = updateWindow())
            left->close();
    }

    // The service stops requiring the version while the screen stands: the
    // check "Update Now" makes learns it, and the screen goes at once.
    void aCheckFromTheScreenReleasesItOnceTheVersionSuffices()
    {
        m_service.appConfig().linuxEntry
            = AppConfigState::entry("0.3.0", "0.2.0", "", "https://folivo.app/download");
        auto services = root();
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        UpdatePromptHost &prompts = window.updatePrompts();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(prompts.forceScreen() && prompts.forceScreen()->isVisible(),
                                       15000);
        // Changed only after the launch check has raised the screen, so the window still goes by
        // the old minimum until the click asks again. The newest version stays 0.3.0, so there is
        // still an update to offer.
        m_service.appConfig().linuxEntry
            = AppConfigState::entry("0.3.0", "0.1.0", "", "https://folivo.app/download");
        QTest::mouseClick(prompts.forceScreen()->updateButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!prompts.forceScreen(), 15000);
        FOLIVO_TRY_VERIFY(updateWindow());
        FOLIVO_TRY_COMPARE(services->root().updateManager().state(),
                           UpdateFrameworkManager::State::available);
        // A newer version, no longer required: it may wait.
        QCOMPARE(updateWindow()->closeButton()->text(), QStringLiteral("Not Now"));
        updateWindow()->close();
    }

    // Quitting still closes everything while the screen stands.
    void quitWorksOverTheForcedScreen()
    {
        m_service.appConfig().linuxEntry
            = AppConfigState::entry("0.3.0", "0.2.0", "", "https://folivo.app/download");
        auto services = root();
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        UpdatePromptHost &prompts = window.updatePrompts();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(prompts.forceScreen() && prompts.forceScreen()->isVisible(),
                                       15000);
        prompts.forceScreen()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(prompts.forceScreen()));
        // Sent to the screen and not to the main window, because the modal screen is what has the
        // keyboard.
        QTest::keyClick(prompts.forceScreen(), Qt::Key_Q, Qt::ControlModifier);
        FOLIVO_TRY_VERIFY(!window.isVisible());
        // The screen may be gone or merely hidden after quitting; the null test comes first so
        // that both pass.
        QVERIFY(!prompts.forceScreen() || !prompts.forceScreen()->isVisible());
    }

    // The update window's other outcomes.
    void updateWindowUpToDateAndUnsafeAddress_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<bool>("downloadEnabled");
        QTest::newRow("up to date") << "0.1.0"
                                    << "https://folivo.app/download"
                                    << "Folivo is up to date" << false;
        // Both address rows offer a version newer than 0.1.0, so only the address can keep the
        // button from being usable.
        QTest::newRow("http address") << "0.3.0"
                                      << "http://folivo.app/download"
                                      << "Folivo 0.3.0 is available" << false;
        QTest::newRow("javascript address") << "0.3.0"
                                            << "javascript:alert(1)"
                                            << "Folivo 0.3.0 is available" << false;
    }
    void updateWindowUpToDateAndUnsafeAddress()
    {
        QFETCH(QString, latest);
        QFETCH(QString, store);
        QFETCH(QString, headline);
        QFETCH(bool, downloadEnabled);
        // The minimum 0.0.1 is below the running 0.1.0 in every row, so no forced screen gets in
        // the way.
        m_service.appConfig().linuxEntry = AppConfigState::entry(latest, "0.0.1", "", store);
        auto services = root();
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        // With no forced screen there is no "Update Now" to click, so the check is started on the
        // manager directly.
        services->root().updateManager().checkForUpdates();
        FOLIVO_TRY_VERIFY(updateWindow());
        UpdateWindow *update = updateWindow();
        FOLIVO_TRY_COMPARE(update->headline()->text(), headline);
        // A hidden button and a disabled one both count as not offered.
        QCOMPARE(update->downloadButton()->isVisible() && update->downloadButton()->isEnabled(),
                 downloadEnabled);
        // Clicked although it is not offered, to show that the click leads nowhere.
        QTest::mouseClick(update->downloadButton(), Qt::LeftButton);
        QVERIFY(m_urls.urls.isEmpty());
        // The image name is fixed, so only one row renders; the available state is already
        // rendered by the forced screen test.
        if (QTest::currentDataTag() == QByteArray("up to date")) {
            for (const bool dark : { false, true }) {
                setDark(*services, dark);
                renderWidget(update, QStringLiteral("update-window-current"), dark);
            }
        }
        update->close();
    }

    // The card lists the unseen entries up to the track's newest version.
    void cardBound_data()
    {
        QTest::addColumn<QString>("latest"); // "-": no newer version known
        QTest::addColumn<QString>("latestDirect"); // "-": absent
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QStringList>("listed");
        // With nothing known the bound is still not open: 99.99.99 is listed and 100.0 is not.
        QTest::newRow("no newer version: everything")
            << "-"
            << "-" << QStringList { "100.0", "99.99.99", "1.0" }
            << QStringList { "99.99.99", "1.0" };
        // The bound is 1.4.0 although latest is 1.5.0. An entry equal to the bound stays, so 1.4.0
        // is listed and 1.5.0 is dropped.
        QTest::newRow("latestDirect bounds before latest")
            << "1.5.0"
            << "1.4.0" << QStringList { "1.5.0", "1.4.0", "1.3.0" }
            << QStringList { "1.4.0", "1.3.0" };
        // Parts compare as numbers: 10 is above 9, so 1.10.0 lies beyond 1.9.2. Compared as text
        // it would come first and be listed.
        QTest::newRow("latest bounds without latestDirect")
            << "1.9.2"
            << "-" << QStringList { "1.10.0", "1.9.2" } << QStringList { "1.9.2" };
        QTest::newRow("all above the bound")
            << "1.0"
            << "-" << QStringList { "2.0", "3.0" } << QStringList {};
    }
    void cardBound()
    {
        QFETCH(QString, latest);
        QFETCH(QString, latestDirect);
        QFETCH(QStringList, versions);
        QFETCH(QStringList, listed);
        const std::optional<UpdateChecker::PlatformConfig> config
            = configFromRow(latest, latestDirect);
        QList<ChangelogEntry> unseen;
        // Ids count down from 100, so the first version in a row has the highest id. The expected
        // lists keep the order of the input.
        qint64 id = 100;
        for (const QString &version : versions)
            unseen.append(entry(id--, version, version));
        QStringList shown;
        for (const ChangelogEntry &e :
             WhatsNewCard::reachable(unseen, WhatsNewCard::trackLatest(config)))
            shown.append(e.version);
        QCOMPARE(shown, listed);
    }

    void afterUpdateRows_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("minVersion");
        QTest::addColumn<bool>("needs");
        // With equal leading parts the longer version is the newer one; the missing third part is
        // not read as zero.
        QTest::newRow("1.2.0 is newer than 1.2") << "1.2"
                                                 << "1.2.0" << true;
        QTest::newRow("equal: no badge") << "1.2.0"
                                         << "1.2.0" << false;
        // The second part decides: 2 is below 3, so the 9 after it does not matter.
        QTest::newRow("older: no badge") << "1.3"
                                         << "1.2.9" << false;
        QTest::newRow("missing version compares as 1.0.0") << ""
                                                           << "1.0.1" << true;
    }
    void afterUpdateRows()
    {
        QFETCH(QString, running);
        QFETCH(QString, minVersion);
        QFETCH(bool, needs);
        // currentVersion() is expected to follow this value, so it must be set before the call
        // below. The entry's own version stays "1.0" in every row, which leaves minVersion to
        // decide.
        QCoreApplication::setApplicationVersion(running);
        QCOMPARE(
            WhatsNewCard::needsUpdate(entry(1, "1.0", minVersion), UpdateChecker::currentVersion()),
            needs);
    }

    // After an update the unseen entries show once, in a card whose "Later"
    // marks everything seen; the next launch shows none.
    void whatsNewCardShowsOnce()
    {
        // Declared outside both blocks because it has to outlast them. Each block is one launch,
        // and its end destroys window and services before the next one starts on the same stored
        // state.
        TestHome home;
        // The service lists the next version, which needs an update.
        m_service.appConfig().linuxEntry
            = AppConfigState::entry("0.2.0", "0.0.1", "", "https://folivo.app/download");
        m_service.appConfig().changelog = { AppConfigState::changelogEntry(
            50, "0.2.0", "0.2.0",
            { "Highlights sync between devices", "<b>Markup</b> stays text" }) };
        {
            auto services = root(&home);
            // Must be stored before the window is built, so that the launch evaluation finds 2 as
            // the last entry seen and treats 50 as unseen.
            services->root().defaults().setValue(UpdateChecker::lastSeenKey, 2);
            MainWindow window((*services).root());
            QVERIFY(showReady(window));
            UpdatePromptHost &prompts = window.updatePrompts();
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
                prompts.whatsNewCard() && prompts.whatsNewCard()->isVisible(), 15000);
            WhatsNewCard *card = prompts.whatsNewCard();
            QCOMPARE(card->windowModality(), Qt::WindowModal);
            QList<qint64> listed;
            for (const ChangelogEntry &e : card->frozenEntries())
                listed.append(e.id);
            // The newest entry comes first.
            QCOMPARE(listed.first(), qint64(50));
            QVERIFY(listed.size() >= 2);
            QVERIFY(card->isUpdateMode());
            QVERIFY(card->laterButton());
            QVERIFY(card->findChild<QWidget *>(QStringLiteral("afterUpdateBadge")));
            for (const bool dark : { false, true }) {
                setDark(*services, dark);
                renderWidget(card, QStringLiteral("update-whats-new"), dark);
            }
            setDark(*services, false);
            QTest::mouseClick(card->laterButton(), Qt::LeftButton);
            FOLIVO_TRY_VERIFY(!prompts.whatsNewCard());
            // The marker moves from 2 to 50, the id at the head of the list, which is what keeps
            // the second launch quiet.
            QCOMPARE(services->root().defaults().integer(UpdateChecker::lastSeenKey), qint64(50));
            QVERIFY(!services->root().updates().pendingWhatsNew());
            QVERIFY(m_urls.urls.isEmpty());
        }
        {
            auto services = root(&home);
            MainWindow window((*services).root());
            QVERIFY(showReady(window));
            // Without this wait the missing card below would prove nothing, as the launch might
            // not have been evaluated yet.
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(services->root().updates().hasEvaluatedOnLaunch(),
                                           15000);
            QVERIFY(!services->root().updates().pendingWhatsNew());
            QVERIFY(!window.updatePrompts().whatsNewCard());
        }
    }
};

// The Q_OBJECT classes are declared in this source file, so their generated meta-object code has
// to be included after them.
QTEST_MAIN(TestUpdateScreens)
#include "tst_UpdateScreens.moc"
