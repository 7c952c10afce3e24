/*
 * Tests the About page on two levels: static functions of SettingsAboutPageModel and ChangelogView
 * are checked against data tables, and a real MainWindow is driven by mouse clicks against a
 * ServiceDouble. One double and one account serve the whole run, while init() puts back the app
 * config, the application version and the caught URLs before each test function and data row. A
 * test that wants a newer version sets it in its own body, before it builds the window. Window
 * tests reach the page through openAbout(), and https links land in m_urls until cleanupTestCase()
 * removes the handler.
 */
#include "AppConfigRoutes.h"
#include "EventLoopWait.h"
#include "SettingsTestRoot.h"
#include "UpdateTestRows.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "platform/ManualClock.h"
#include "settings/ChangelogView.h"
#include "settings/SettingsAboutPage.h"
#include "settings/SettingsAboutPageModel.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateFrameworkManager.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScrollArea>
#include <QTest>

using namespace folivo;

namespace {

// Writes the setting, then waits until isDark() agrees, so that a render made next shows the
// asked-for mode. If that mode is already on, the wait ends at once.
void setDark(TestServices &services, bool dark)
{
    services->defaults().setValue(DesignKeys::appearance.name,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    QVERIFY(waitInEventLoop([&] { return services->appearance().isDark() == dark; }));
}

// The date is the same for every entry, so only the id and the two versions can tell entries apart
// in these tests.
ChangelogEntry changelogEntry(qint64 id, const QString &version, const QString &minVersion)
{
    ChangelogEntry e;
    e.id = id;
    e.version = version;
    e.date = QStringLiteral("2026-12-18");
    e.minVersion = minVersion;
    return e;
}

} // namespace

// Takes the place of the browser. QDesktopServices calls the handler by its name, so open() has to
// stay a slot with a single QUrl argument and the class needs Q_OBJECT.
class AboutUrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

class TestSettingsAboutPage : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    // Set once in initTestCase() and shared by both window tests; the signed-out one passes it
    // too, with the sign-in flag false.
    QString m_userId;
    AboutUrlCatcher m_urls;

    // Returns nullptr if the settings window does not show in time or its current page is not the
    // About page, so callers check the result before using it. The page belongs to the given
    // window and must not be used after that window is gone.
    SettingsAboutPage *openAbout(MainWindow &window, TestServices &services)
    {
        // The settings window may not exist yet after this call, so the wait below tests the
        // pointer before it asks for visibility.
        services->settingsRouter().open(SettingsPages::rawValue(SettingsPage::about));
        if (!waitInEventLoop(
                [&] { return window.settingsWindow() && window.settingsWindow()->isVisible(); }))
            return nullptr;
        // The click goes through the sidebar as a user would, so the row is exercised as well as
        // the route.
        QTest::mouseClick(window.settingsWindow()->view()->sidebar()->row(SettingsPage::about),
                          Qt::LeftButton);
        return qobject_cast<SettingsAboutPage *>(window.settingsWindow()->view()->pageWidget());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        DoubleAccounts &accounts = m_service.accounts();
        m_userId = accounts.createAccount(QStringLiteral("reader@example.com"));
        // Taking both versions from SessionStore keeps the account's consent current when those
        // constants are raised.
        accounts.setConsent(m_userId, SessionStore::termsVersion, SessionStore::consentVersion);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
    }
    void init()
    {
        // The version tests count from 0.1.0: 0.2.0 is newer, and an entry that needs 0.1.1 is
        // still waiting.
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        // aboutPageSignedIn() changes this state on the shared double; without the reset its 0.2.0
        // would still be on offer in the tests after it.
        m_service.appConfig() = AppConfigState();
        m_urls.urls.clear();
    }
    // The handler points at m_urls, a member of this object, so it is taken out before the object
    // goes away.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    void shortenedUserId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        // Ids of up to 16 characters stay whole. Longer ones keep the first 12 and the last 4
        // around an ellipsis: the 17 characters of the next row lose only the "c" and become
        // "0123456789ab…defg".
        QTest::newRow("16 whole") << "0123456789abcdef"
                                  << "0123456789abcdef";
        QTest::newRow("17 shortened") << "0123456789abcdefg"
                                      << "0123456789ab…defg";
        QTest::newRow("uuid") << "3f2a9c1e-7b4d-4e8a-9f00-1c2d3e4f5a6b"
                              << "3f2a9c1e-7b4…5a6b";
        // An empty id gives an empty text, with no lone ellipsis.
        QTest::newRow("empty") << ""
                               << "";
    }
    void shortenedUserId()
    {
        QFETCH(QString, id);
        QFETCH(QString, shown);
        QCOMPARE(SettingsAboutPageModel::shortenedUserId(id), shown);
    }

    void updateRow_data()
    {
        using S = UpdateChecker::CheckStatus;
        using Row = SettingsAboutPageModel::UpdateRow;
        QTest::addColumn<S>("status");
        QTest::addColumn<bool>("hasNewVersion");
        QTest::addColumn<Row>("row");
        // While the status is idle the flag decides: with true the row offers the update, with
        // false it has no title and offers a check.
        QTest::newRow("idle, newer known")
            << S::idle() << true << Row { "New Version Available", "Update Now", true, false, {} };
        QTest::newRow("idle") << S::idle() << false << Row { {}, "Check Now", false, false, {} };
        // A running check has no button text, so there is nothing to press again; this is the one
        // row with the second flag set.
        QTest::newRow("checking") << S::checking() << false
                                  << Row { "Checking…", {}, false, true, {} };
        // The status of a finished check outweighs the flag: this row passes true and still reads
        // "Up to date", and the next one passes false and still offers 2.0.
        QTest::newRow("up to date")
            << S::upToDate() << true << Row { "Up to date", "Check Now", false, false, {} };
        QTest::newRow("has update")
            << S::hasUpdate("2.0", "n", "u") << false
            << Row { "New version available 2.0", "Update Now", true, false, {} };
        // The failure text goes into the last field and the title stays empty; on the page it
        // appears as the row's caption.
        QTest::newRow("failed")
            << S::failed("Check failed. Please try again later.") << false
            << Row { {}, "Retry", false, false, "Check failed. Please try again later." };
    }
    void updateRow()
    {
        QFETCH(UpdateChecker::CheckStatus, status);
        QFETCH(bool, hasNewVersion);
        QFETCH(SettingsAboutPageModel::UpdateRow, row);
        QCOMPARE(SettingsAboutPageModel::updateRowFor(status, hasNewVersion), row);
    }

    // "Copy" copies the whole id; "Copied" turns back 1.5 s after the first
    // press, even when pressed again meanwhile.
    void copyLabelTurnsBackOnTheClock()
    {
        // A manual clock makes the 1.5 s exact: time moves only through advance(), so the test
        // neither sleeps nor depends on the machine's speed.
        TestServices::Options options;
        options.manualClock = true;
        options.signedIn = true;
        options.userId = QStringLiteral("0123456789abcdefghij");
        TestServices services(options);
        ManualClock &clock = services.manualClock();
        // Both this list and the counter below are captured by reference, so they are declared
        // before the model and outlive it.
        QStringList copied;
        SettingsAboutPageModel::Services s;
        s.checker = &services->updates();
        s.session = &services->session();
        s.clock = &clock;
        s.copyText = [&copied](const QString &text) { copied.append(text); };
        int asked = 0;
        s.checkForUpdates = [&asked] { ++asked; };
        SettingsAboutPageModel model(std::move(s));
        (void)services->session().bootstrap();
        // The bootstrap runs as a task whose result is dropped, so the test waits here until the
        // user id has reached the model; copyUserId() needs it.
        FOLIVO_TRY_VERIFY(model.userId().has_value());
        QCOMPARE(model.copyLabel(), QStringLiteral("Copy"));
        model.copyUserId();
        QCOMPARE(copied, QStringList { "0123456789abcdefghij" });
        QCOMPARE(model.copyLabel(), QStringLiteral("Copied"));
        clock.advance(std::chrono::milliseconds(1000));
        // Lets work that became due with the new time run before the next press.
        QCoreApplication::processEvents();
        model.copyUserId();
        QCOMPARE(copied.size(), 2);
        // 1000 + 499 gives 1499 ms since the first press, one short of the limit. Had the second
        // press started the time anew, the label would stay until 2500 ms.
        clock.advance(std::chrono::milliseconds(499));
        QCoreApplication::processEvents();
        QCOMPARE(model.copyLabel(), QStringLiteral("Copied"));
        clock.advance(std::chrono::milliseconds(1));
        // At exactly 1500 ms the label turns back. The change may come through the event loop, so
        // it is waited for and not compared at once.
        FOLIVO_TRY_COMPARE(model.copyLabel(), QStringLiteral("Copy"));
        model.checkForUpdates();
        // The model hands the request on to the injected function once and does not need a window
        // for it.
        QCOMPARE(asked, 1);
        // Only the start is compared, because what follows the bracket is not fixed by this test.
        QVERIFY(
            SettingsAboutPageModel::versionLine().startsWith(QStringLiteral("Version 0.1.0 (")));
    }

    void changelogShownEntries_data()
    {
        QTest::addColumn<QString>("latest"); // "-": none known
        QTest::addColumn<QString>("latestDirect"); // "-": absent
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QStringList>("shown");
        // The upper limit is latestDirect if present, else latest, else 99.99.99. It is inclusive:
        // 99.99.99 itself is shown and 100.0 is not.
        QTest::newRow("none known: up to 99.99.99")
            << "-"
            << "-" << QStringList { "100.0", "99.99.99", "2.10" }
            << QStringList { "99.99.99", "2.10" };
        // Although latest is 2.5, the entry 2.5 is left out, because latestDirect has the last
        // word.
        QTest::newRow("latestDirect 2.4")
            << "2.5"
            << "2.4" << QStringList { "2.5", "2.4" } << QStringList { "2.4" };
        QTest::newRow("latest 2.4") << "2.4"
                                    << "-" << QStringList { "2.5", "2.4" } << QStringList { "2.4" };
        // Versions are compared number by number: 10 is greater than 9, so 2.10 lies beyond 2.9.
        // Compared as text, it would come first and be shown.
        QTest::newRow("2.10 beyond 2.9")
            << "2.9"
            << "-" << QStringList { "2.10", "2.9" } << QStringList { "2.9" };
    }
    void changelogShownEntries()
    {
        QFETCH(QString, latest);
        QFETCH(QString, latestDirect);
        QFETCH(QStringList, versions);
        QFETCH(QStringList, shown);
        const std::optional<UpdateChecker::PlatformConfig> config
            = configFromRow(latest, latestDirect);
        QList<ChangelogEntry> entries;
        // Each version also serves as the entry's minimum version, and the ids count up from 1 so
        // that no two entries share one.
        for (const QString &v : versions)
            entries.append(changelogEntry(entries.size() + 1, v, v));
        QStringList out;
        for (const ChangelogEntry &e : ChangelogView::shownEntries(entries, config))
            out.append(e.version);
        // The comparison covers the order too: filtering must keep the entries in the order given.
        QCOMPARE(out, shown);
        // An entry waits only if its minimum version is above the running one: 0.1.0 on 0.1.0 does
        // not wait, 0.1.1 does.
        QVERIFY(!ChangelogView::isWaiting(changelogEntry(1, "1", "0.1.0"), "0.1.0"));
        QVERIFY(ChangelogView::isWaiting(changelogEntry(1, "1", "0.1.1"), "0.1.0"));
    }

    // The page of a signed-in user with a newer version known: the version,
    // the update row leading to the update window, What's New, the user id
    // and the legal pages; renders light and dark.
    void aboutPageSignedIn()
    {
        // Has to be in place before the window starts, so that the checker finds 0.2.0, newer than
        // the running 0.1.0.
        m_service.appConfig().linuxEntry = AppConfigState::entry("0.2.0", "0.0.1", "Faster search.",
                                                                 "https://folivo.app/download");
        m_service.appConfig().changelog = { AppConfigState::changelogEntry(
            20, "0.2.0", "0.2.0", { "Faster search across the library" }) };
        auto services = SettingsTestRoot::make(m_service, m_userId, true);
        // Declared after the services so that it is destroyed before them; it works on their root.
        MainWindow window((*services).root());
        QVERIFY(SettingsTestRoot::showReady(window));
        UpdateChecker &checker = (*services)->updates();
        // The newer version arrives by way of the service double, hence the long timeout. Opening
        // the page only after this makes the update row's first state predictable.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(checker.hasNewVersion(), 15000);
        SettingsAboutPage *page = openAbout(window, *services);
        QVERIFY(page);
        QVERIFY(page->versionLabel()->text().startsWith(QStringLiteral("Version 0.1.0 (")));
        QVERIFY(page->updateValue());
        QCOMPARE(page->updateValue()->text(), QStringLiteral("New Version Available"));
        QVERIFY(page->updateButton() && page->updateButton()->isPrimary());
        QVERIFY(page->userIdRow()->isVisible());
        // Everything fits the panel's width.
        QVERIFY(page->minimumSizeHint().width() <= page->width());
        // Nothing reaches past the panel's right edge.
        QVERIFY(page->minimumSizeHint().width() <= 330);
        QCOMPARE(page->userIdValue()->text(), SettingsAboutPageModel::shortenedUserId(m_userId));
        // A label or button narrower than its size hint would cut its text, so fitting the panel
        // alone is not enough.
        QVERIFY(page->userIdValue()->width() >= page->userIdValue()->sizeHint().width());
        QVERIFY(page->copyButton()->width() >= page->copyButton()->sizeHint().width());
        for (const bool dark : { false, true }) {
            setDark(*services, dark);
            renderWidget(window.settingsWindow(), QStringLiteral("settings-about"), dark);
        }
        setDark(*services, false);

        // Copy puts the whole id on the clipboard.
        QTest::mouseClick(page->copyButton(), Qt::LeftButton);
        // The row shows the shortened id, but the clipboard must get the full one.
        QCOMPARE(QGuiApplication::clipboard()->text(), m_userId);
        QCOMPARE(page->copyButton()->text(), QStringLiteral("Copied"));

        // The legal rows open the web pages; the panel stays.
        QTest::mouseClick(page->termsRow(), Qt::LeftButton);
        QTest::mouseClick(page->privacyRow(), Qt::LeftButton);
        QTest::mouseClick(page->copyrightRow(), Qt::LeftButton);
        // The handler is called directly during each click, so no wait is needed. The exact count
        // also shows that no click opened two pages.
        QCOMPARE(m_urls.urls.size(), 3);
        QCOMPARE(m_urls.urls.at(0).path(), QStringLiteral("/terms"));
        QCOMPARE(m_urls.urls.at(1).path(), QStringLiteral("/privacy"));
        QCOMPARE(m_urls.urls.at(2).path(), QStringLiteral("/dmca"));
        QVERIFY(window.settingsWindow()->isVisible());
        m_urls.urls.clear();

        // What's New: the merged changelog up to the newer version.
        QTest::mouseClick(page->whatsNewRow(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(page->changelogSheet() && page->changelogSheet()->isVisible());
        auto *sheet = qobject_cast<ChangelogView *>(page->changelogSheet());
        QVERIFY(sheet && !sheet->emptyText());
        // The 0.2.0 entry cannot be in use yet on 0.1.0, so it has to carry this badge.
        QVERIFY(sheet->findChild<QWidget *>(QStringLiteral("afterUpdateBadge")));
        for (const bool dark : { false, true }) {
            setDark(*services, dark);
            renderWidget(sheet, QStringLiteral("settings-changelog"), dark);
        }
        setDark(*services, false);
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        // The page must drop its pointer once the sheet is closed, not merely hide the sheet.
        FOLIVO_TRY_VERIFY(!page->changelogSheet());

        // "Open Source Licenses" and "Send Feedback" open their sheets.
        QTest::mouseClick(page->licensesRow(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(page->licensesSheet() && page->licensesSheet()->isVisible());
        page->licensesSheet()->close();
        QTest::mouseClick(page->feedbackRow(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(page->feedbackSheet() && page->feedbackSheet()->isVisible());
        page->feedbackSheet()->close();
        QCOMPARE(page->feedbackRow()->objectName(),
                 QStringLiteral("settings-send-feedback-button"));

        // "Update Now" asks the update manager.
        QTest::mouseClick(page->updateButton(), Qt::LeftButton);
        QCOMPARE((*services)->updateManager().checkRequests(), 1);
        // A window is not required here: the cast gives null if none was adopted, and one that did
        // open is closed before the test ends.
        if (auto *w = qobject_cast<QWidget *>((*services)->updateManager().adoptedWindow()))
            w->close();
    }

    // Signed out, the support section holds only "Send Feedback"; a failed
    // store lookup shows its message as a warning with "Retry".
    void aboutPageSignedOut()
    {
        auto services = SettingsTestRoot::make(m_service, m_userId, false);
        MainWindow window((*services).root());
        QVERIFY(SettingsTestRoot::showReady(window));
        SettingsAboutPage *page = openAbout(window, *services);
        QVERIFY(page);
        QVERIFY(!page->userIdRow()->isVisible());
        // With no newer version known and no check made, this is the idle row of updateRow_data().
        QCOMPARE(page->updateButton()->text(), QStringLiteral("Check Now"));
        bool done = false;
        UpdateChecker &checker = (*services)->updates();
        // The lambda is kept in a named variable because its captures live in the lambda object,
        // not in the coroutine; a temporary would be gone when the coroutine resumes.
        auto run = [&]() -> QCoro::Task<void> {
            co_await checker.manualCheck();
            done = true;
        };
        (void)run();
        FOLIVO_TRY_VERIFY(done);
        // Here the state travels the whole way: the checker fails, the model builds the row, and
        // the open page updates itself without being opened again.
        QVERIFY(page->updateRow()->captionIsWarn());
        QCOMPARE(page->updateRow()->captionLabel()->text(),
                 QStringLiteral("Check failed. Please try again later."));
        QCOMPARE(page->updateButton()->text(), QStringLiteral("Retry"));
        renderWidget(window.settingsWindow(), QStringLiteral("settings-about-signed-out"), false);
    }
};

// Widgets need a full application object, which this macro creates; the .moc include below is
// needed because the Q_OBJECT classes are defined in this source file.
QTEST_MAIN(TestSettingsAboutPage)
#include "tst_SettingsAboutPage.moc"
