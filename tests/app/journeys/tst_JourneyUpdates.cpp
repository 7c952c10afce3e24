// Updates as a person meets them: the service publishes a newer version; the
// About page, reached from the settings, offers it, and its button opens the
// update window whose "Open Download Page" opens the download address in
// the browser. Then the service raises its minimum above this version: the
// next launch is blocked by the forced-update screen, which leads to the
// same download page.

#include "AppConfigRoutes.h"
#include "EventLoopWait.h"
#include "Journey.h"

#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "app/UpdatePromptHost.h"
#include "design/widgets/LivoButton.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "platform/BuildStamp.h"
#include "settings/SettingsAboutPage.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateViews.h"

#include <QDesktopServices>
#include <QTest>

using namespace folivo;

class JourneyBrowser : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

class tst_JourneyUpdates : public QObject
{
    Q_OBJECT

    JourneyBrowser m_browser;

    static UpdateWindow *shownUpdateWindow()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<UpdateWindow *>(w); window && window->isVisible())
                return window;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(BuildStamp::version());
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    void newerVersionThenHigherMinimum()
    {
        const QString download = QStringLiteral("https://folivo.app/download/linux");
        Journey journey(QStringLiteral("updates"));
        journey.service().appConfig().linuxEntry = AppConfigState::entry(
            QStringLiteral("9.1.0"), QStringLiteral("0.0.1"),
            QStringLiteral("Highlights sync between your devices."), download);
        QVERIFY(journey.start());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(journey.root().updates().hasNewVersion(), 15000);
        // The library's top bar names the newer version.
        LibraryTopBar *bar = journey.window().libraryView()->topBar();
        FOLIVO_TRY_VERIFY(bar->updateBadge()->isVisible());
        QCOMPARE(bar->updateBadge()->text(), QStringLiteral("Update to v9.1.0"));

        // Settings… from the File menu, then About in the sidebar.
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-file"), QStringLiteral("Settings…")));
        SettingsWindow *sheet = nullptr;
        FOLIVO_TRY_VERIFY((sheet = journey.window().settingsWindow()) && sheet->isVisible());
        Journey::click(sheet->view()->sidebar()->row(SettingsPage::about));
        FOLIVO_TRY_COMPARE(sheet->view()->shownPage(), SettingsPage::about);
        auto *about = qobject_cast<SettingsAboutPage *>(sheet->view()->pageWidget());
        QVERIFY(about);
        QCOMPARE(about->updateValue()->text(), QStringLiteral("New Version Available"));
        QCOMPARE(about->updateButton()->text(), QStringLiteral("Update Now"));
        QVERIFY(sheet->view()->sidebar()->row(SettingsPage::about)->showsUpdateDot());
        journey.render(QStringLiteral("updates-about"), sheet);

        Journey::click(about->updateButton());
        UpdateWindow *update = nullptr;
        FOLIVO_TRY_VERIFY((update = shownUpdateWindow()));
        FOLIVO_TRY_COMPARE(update->headline()->text(), QStringLiteral("Folivo 9.1.0 is available"));
        journey.render(QStringLiteral("updates-window"), update);
        Journey::click(update->downloadButton());
        QCOMPARE(m_browser.opened, QList<QUrl> { QUrl(download) });
        FOLIVO_TRY_VERIFY(!shownUpdateWindow());
        sheet->close();

        // The service now requires a newer version than this one.
        journey.service().appConfig().linuxEntry = AppConfigState::entry(
            QStringLiteral("9.1.0"), QStringLiteral("9.0.0"),
            QStringLiteral("This version can no longer reach your library."), download);
        QVERIFY(journey.restart());
        UpdatePromptHost &prompts = journey.window().updatePrompts();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(prompts.forceScreen() && prompts.forceScreen()->isVisible(),
                                       15000);
        ForceUpdateView *screen = prompts.forceScreen();
        QVERIFY(QApplication::activeModalWidget() == screen);
        journey.render(QStringLiteral("updates-forced"), screen);
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(screen->isVisible());
        Journey::click(screen->updateButton());
        // Found again on each try: the window shown is the one to press.
        FOLIVO_TRY_VERIFY((update = shownUpdateWindow()) && update->downloadButton()->isVisible());
        Journey::click(update->downloadButton());
        QCOMPARE(m_browser.opened.size(), 2);
        QCOMPARE(m_browser.opened.last(), QUrl(download));
        QVERIFY(screen->isVisible());
    }
};

QTEST_MAIN(tst_JourneyUpdates)
#include "tst_JourneyUpdates.moc"
