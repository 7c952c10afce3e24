/*
 * Works the Privacy, AI and Appearance pages with mouse and keys inside a real main window and
 * settings window. Each test builds a root for the shared account, waits for the main window,
 * opens one page through the settings router and then sends events to its controls. A change
 * travels from the control through the page's model to the service or to Defaults, and the tests
 * compare the control with the far end. Replies are delayed where a loading state has to be seen,
 * and pictures are taken between steps once the state has settled. Taking one changes the stored
 * appearance and leaves it light.
 */
#include "ApiRoutes.h"
#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "SettingsTestRoot.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "account/MemoryStatusCache.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "app/MainWindow.h"
#include "design/AppSkin.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/LivoDialogCenter.h"
#include "design/ThemeManager.h"
#include "design/widgets/BooleanRowLabel.h"
#include "design/widgets/FolivoSwitch.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "discuss/composer/MarkdownTextView.h"
#include "platform/AppLanguage.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"
#include "settings/SettingsAppearancePage.h"
#include "settings/SettingsAppearancePageModel.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsMemoryPage.h"
#include "settings/SettingsMemoryPageModel.h"
#include "settings/SettingsPrivacyPage.h"
#include "settings/SettingsPrivacyPageModel.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsWindow.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace folivo;

namespace {

// Switches by writing the stored preference, as the app itself would see it, and then waits,
// because the appearance follows the stored value and may do so only after the event loop has run.
// Whatever appearance was stored before is overwritten.
void setDark(TestServices &services, bool dark)
{
    services->defaults().setValue(DesignKeys::appearance.name,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    FOLIVO_TRY_COMPARE(services->appearance().isDark(), dark);
}

// The sheet as shown, light and dark; a page taller than the sheet also
// scrolled to its end ("-end").
void renderBoth(TestServices &services, SettingsWindow *sheet, const QString &name)
{
    // The bar belongs to the sheet's scroll area, so its maximum tells whether the page fits: 0
    // means there is nothing to scroll and no "-end" picture is written.
    QScrollBar *bar = sheet->view()->scrollArea()->verticalScrollBar();
    for (const bool dark : { false, true }) {
        setDark(services, dark);
        // Back to the top in each round, after the switch of appearance, so both first pictures
        // show the same part of the page.
        bar->setValue(0);
        renderWidget(sheet, name, dark);
        if (bar->maximum() > 0) {
            bar->setValue(bar->maximum());
            renderWidget(sheet, name + QStringLiteral("-end"), dark);
            bar->setValue(0);
        }
    }
    // Ends in light whatever was stored on entry, so a caller that looks at the stored appearance
    // afterwards has to count on "light".
    setDark(services, false);
}

// The current dialog's spec, ended as its cancel button ends it.
void cancelDialog(LivoDialogCenter &dialogs)
{
    // Needs a dialog to be up, as current() is dereferenced unchecked. The spec is copied first
    // because current() need not hold it any longer once dismiss() has run. The callback comes
    // last, so it may open another dialog without that one being dismissed.
    const LivoDialogSpec spec = *dialogs.current();
    dialogs.dismiss();
    // The callback is optional; a dialog without one simply closes.
    if (spec.onCancel)
        spec.onCancel();
}

// The current dialog's action titled `title`, run as its button runs it.
void chooseInDialog(LivoDialogCenter &dialogs, const QString &title)
{
    // Copied before the dismissal for the same reason as in cancelDialog, and it needs an open
    // dialog in the same way.
    const LivoDialogSpec spec = *dialogs.current();
    dialogs.dismiss();
    // A title that matches no action still closes the dialog but runs nothing, so the checks after
    // the call have to prove the effect. Actions with equal titles would all run.
    for (const LivoDialogSpec::Action &action : spec.actions) {
        if (action.title == title)
            action.perform({});
    }
}

} // namespace

// The Privacy, AI and Appearance pages in the real settings window, driven
// by mouse and keys against the service double, each written under
// ui-renders/ light and dark.
class tst_SettingsPreferencePages : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    QString m_userId;

    // Each test gets its own root, while the double and the account behind it are shared by the
    // whole class.
    std::unique_ptr<TestServices> root()
    {
        return SettingsTestRoot::make(m_service, m_userId, true);
    }

    static bool showReady(MainWindow &window) { return SettingsTestRoot::showReady(window); }

    // Opens the page by its raw name through the router and waits, since the window may appear
    // only after the event loop has run. Returns null when the window does not show in time or
    // when the page in it is not a Page, so callers check the result before using it. The page
    // belongs to the window.
    template <typename Page>
    static Page *openPage(TestServices &services, MainWindow &window, SettingsPage page)
    {
        services->settingsRouter().open(SettingsPages::rawValue(page));
        if (!folivo::waitInEventLoop(
                [&] { return window.settingsWindow() && window.settingsWindow()->isVisible(); }))
            return nullptr;
        return qobject_cast<Page *>(window.settingsWindow()->view()->pageWidget());
    }

private Q_SLOTS:
    // Done once. The account's consents are left to init, which also runs ahead of the first test.
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        m_userId = m_service.accounts().createAccount(QStringLiteral("reader@example.com"));
    }

    // Puts the shared account and settings back before each test. Extended answers starts on here,
    // which memoryByMouse needs in order to turn it off. The request log is not cleared, so counts
    // cover the whole run; clear-all is requested by memoryByMouse alone.
    void init()
    {
        m_service.accounts().setConsent(m_userId, SessionStore::termsVersion,
                                        SessionStore::consentVersion);
        m_service.api().memoryEnabled = true;
        m_service.api().extendAnswers = true;
        m_service.api().memoryClears = 0;
    }

    // A withdrawal the service refuses shows off at once, then on again
    // with the alert; a real withdrawal and a grant by the row's title
    // follow the service; Space switches usage reporting.
    void privacyByMouseAndKeys()
    {
        auto services = root();
        // Declared after the root and therefore destroyed before it, so the window never outlives
        // the services it uses.
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        auto *page = openPage<SettingsPrivacyPage>(*services, window, SettingsPage::privacy);
        QVERIFY(page);
        FolivoSwitch *ai = page->aiRow()->switchControl();
        // The starting point for a withdrawal: init has agreed AI sharing, and the switch has to
        // show it before it is clicked.
        FOLIVO_TRY_VERIFY(ai->isChecked());
        LivoDialogCenter &dialogs = (*services)->dialogs();

        // The delay keeps the request out long enough for the next lines to see the switch off and
        // the row loading.
        m_service.enqueue("POST", QStringLiteral("/api/account/consent/revoke-ai"),
                          { ServiceReply::error(500, QStringLiteral("internal")).delayed(100) });
        QTest::mouseClick(ai, Qt::LeftButton);
        QVERIFY(!ai->isChecked());
        QVERIFY(page->aiRow()->isLoading());
        // The alert is what marks the end of the refused request, so the checks on the restored
        // switch come after it.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(dialogs.current()
                                           && dialogs.current()->title
                                               == QStringLiteral("Couldn't update AI Data Sharing"),
                                       10000);
        QVERIFY(ai->isChecked());
        QVERIFY(!page->aiRow()->isLoading());
        // The queued error replaced the route, so the account still has its consent version.
        QVERIFY(m_service.accounts().account(m_userId)->aiVersion.has_value());
        // The alert stands over the panel, drawn once its fade-in is over.
        auto *host = window.settingsWindow()->findChild<LivoDialogHost *>();
        QVERIFY(host);
        // The fade-in works through a graphics effect on the view. Once that is gone the dialog is
        // fully drawn and the picture does not catch it half faded.
        FOLIVO_TRY_VERIFY(host->dialogView() && host->dialogView()->isVisible()
                          && !host->dialogView()->graphicsEffect());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-privacy-refused"));
        // Closing the alert has to clear the model's failure flag as well, which the next line
        // checks.
        cancelDialog(dialogs);
        QVERIFY(!page->model().consentUpdateFailed());

        // Nothing is queued this time, so the route carries out the withdrawal, and the switch,
        // the account and the session must all agree on off.
        QTest::mouseClick(ai, Qt::LeftButton);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->model().isUpdatingAIConsent(), 10000);
        QVERIFY(!ai->isChecked());
        QVERIFY(!m_service.accounts().account(m_userId)->aiVersion.has_value());
        QVERIFY(!(*services)->session().aiConsented());
        // The row's title toggles too.
        QTest::mouseClick(page->aiRow(), Qt::LeftButton, {},
                          page->aiRow()->label()->geometry().center());
        QVERIFY(page->aiRow()->isLoading());
        // A grant shows on only after the service has agreed, so the wait asks for both the
        // checked switch and the end of loading.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(ai->isChecked() && !page->aiRow()->isLoading(), 10000);
        QVERIFY(m_service.accounts().account(m_userId)->aiVersion.has_value());
        QVERIFY(!dialogs.current());

        FolivoSwitch *help = page->helpImproveRow()->switchControl();
        QVERIFY(help->isChecked());
        // Space goes to the switch by way of the keyboard, so it is given focus as the Tab key
        // would give it.
        help->setFocus(Qt::TabFocusReason);
        QTest::keyClick(help, Qt::Key_Space);
        QVERIFY(!help->isChecked());
        QCOMPARE((*services)->defaults().value(QStringLiteral("helpImproveFolivo")),
                 QVariant(false));
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-privacy"));
    }

    // The memory row waits for the service's value; a refused change puts
    // the switch back with the error line; "Cancel" clears nothing, "Clear"
    // clears once; Extended answers goes to the service.
    void memoryByMouse()
    {
        auto services = root();
        // Changed from the true that init sets, so the page's read has to bring back false.
        m_service.api().memoryEnabled = false;
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        // The session's own read at start-up done, nothing is known: the
        // page's read is the one that settles the row.
        MemoryStatusCache &cache = (*services)->session().memoryStatusCache();
        // current() is an optional, so this waits for any known value, even false. Clearing before
        // that read had finished would let it fill the cache again, and the row could then open
        // without waiting.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(cache.current(), 10000);
        cache.clear();
        auto *page = openPage<SettingsMemoryPage>(*services, window, SettingsPage::memory);
        QVERIFY(page);
        // Checked right after opening: with the cache empty the row has no value to show until the
        // page's own read is answered.
        QVERIFY(page->memoryRow()->isLoading());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->memoryRow()->isLoading(), 10000);
        FolivoSwitch *memory = page->memoryRow()->switchControl();
        QVERIFY(!memory->isChecked());
        QVERIFY(!page->errorLine()->isVisible());

        m_service.enqueue("PUT", QStringLiteral("/api/memory/enabled"),
                          { ServiceReply::error(500, QStringLiteral("internal")) });
        QTest::mouseClick(memory, Qt::LeftButton);
        // The switch moves at once and back again later, so waiting on the switch could pass too
        // early. The error line appears only with the refusal.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(page->errorLine()->isVisible(), 10000);
        QVERIFY(!memory->isChecked());
        QVERIFY(!page->memoryRow()->isLoading());
        // The click asked for on, the route never saw it, and so the double is still off, as is
        // the switch.
        QVERIFY(!m_service.api().memoryEnabled);
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-memory-refused"));

        // The same click again, now answered by the route: the switch and the double are both on
        // and the error line is gone.
        QTest::mouseClick(memory, Qt::LeftButton);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->memoryRow()->isLoading(), 10000);
        QVERIFY(memory->isChecked());
        QVERIFY(m_service.api().memoryEnabled);
        QVERIFY(!page->errorLine()->isVisible());

        FolivoSwitch *extend = page->extendRow()->switchControl();
        // Waits for the page to copy the service's value, which init set to on, so that the click
        // below is a real change to off.
        FOLIVO_TRY_VERIFY(extend->isChecked());
        QTest::mouseClick(extend, Qt::LeftButton);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->extendRow()->isLoading(), 10000);
        QVERIFY(!extend->isChecked());
        QVERIFY(!m_service.api().extendAnswers);

        LivoDialogCenter &dialogs = (*services)->dialogs();
        QCOMPARE(page->clearRow()->objectName(), QStringLiteral("clearAllMemory"));
        // The row only opens the question. No request may leave before an answer is chosen, which
        // the count of 0 after the cancel confirms.
        QTest::mouseClick(page->clearRow(), Qt::LeftButton);
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, QStringLiteral("Clear all memory?"));
        QCOMPARE(dialogs.current()->message,
                 std::optional(QStringLiteral("All cloud memory will be permanently deleted.")));
        cancelDialog(dialogs);
        QCOMPARE(m_service.requestCount("POST", QStringLiteral("/api/memory/clear-all")), 0);
        page->clearRow()->setFocus(Qt::TabFocusReason);
        // The same dialog by keyboard: Space on the focused row has to do what the click did.
        QTest::keyClick(page->clearRow(), Qt::Key_Space);
        QVERIFY(dialogs.current());
        // Held back for 150 ms so the disabled row can be seen. As a queued reply bypasses the
        // route that counts clears, the test counts requests in the log instead.
        m_service.enqueue("POST", QStringLiteral("/api/memory/clear-all"),
                          { ServiceReply::json({ { QStringLiteral("ok"), true } }).delayed(150) });
        chooseInDialog(dialogs, QStringLiteral("Clear"));
        QVERIFY(!page->clearRow()->isEnabled());
        // While the clear is out the row carries something at its trailing edge, and it has to be
        // gone again when the row is enabled.
        QVERIFY(page->clearRow()->row()->trailing());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(page->clearRow()->isEnabled(), 10000);
        QVERIFY(!page->clearRow()->row()->trailing());
        // One request in all: the cancelled dialog sent none and the confirmed one sent a single
        // POST.
        QCOMPARE(m_service.requestCount("POST", QStringLiteral("/api/memory/clear-all")), 1);
        // Clearing the stored memory must not turn the memory setting itself off.
        QVERIFY(memory->isChecked());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-memory"));
    }

    // A skin row clicked (or Space on it) becomes the only one checked and
    // recolours the panel; the font size steps stop at 12 and 20 and the
    // preview follows; the pickers answer the arrow keys.
    void appearanceByMouseAndKeys()
    {
        auto services = root();
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        auto *page = openPage<SettingsAppearancePage>(*services, window, SettingsPage::appearance);
        QVERIFY(page);
        ThemeManager &themes = (*services)->themes();
        QCOMPARE(themes.currentSkin(), AppSkin(AppSkin::newleaf));
        renderBoth(*services, window.settingsWindow(),
                   QStringLiteral("settings-appearance-newleaf"));

        // Rows are addressed by their place on the page: index 4 is mocha and, further down, index
        // 2 is nord. A new order of the skins has to be followed here.
        QTest::mouseClick(page->skinRows().at(4), Qt::LeftButton);
        QCOMPARE(themes.currentSkin(), AppSkin(AppSkin::mocha));
        // Goes through all the skins, so a mark left checked on the former skin fails as well as
        // one missing on mocha.
        for (const AppSkin skin : AppSkin::allCases())
            QCOMPARE(page->skinMarks(skin)->isChecked(), skin == AppSkin::mocha);
        // The strips line up whether or not their row is checked.
        QCOMPARE(page->skinMarks(AppSkin::mocha)->width(), page->skinMarks(AppSkin::nord)->width());
        // mapTo(page) brings both positions into the page's coordinates; a plain x() would be
        // relative to each widget's own parent and say nothing about alignment.
        QCOMPARE(page->skinMarks(AppSkin::mocha)->mapTo(page, QPoint()).x(),
                 page->skinMarks(AppSkin::nord)->mapTo(page, QPoint()).x());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-appearance-mocha"));
        // Clicking the current skin again changes nothing.
        QTest::mouseClick(page->skinRows().at(4), Qt::LeftButton);
        QVERIFY(page->skinMarks(AppSkin::mocha)->isChecked());
        page->skinRows().at(2)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(page->skinRows().at(2), Qt::Key_Space);
        QCOMPARE(themes.currentSkin(), AppSkin(AppSkin::nord));

        Defaults &defaults = (*services)->defaults();
        const QString sizeKey = ReaderKeys::discussFontSize.name;
        QVERIFY(!page->resetButton()->isVisible());
        QCOMPARE(page->fontSizeValue()->text(), QStringLiteral("15"));
        // The baseline for both directions. The tests compare with it rather than with a number of
        // pixels, because text height depends on the fonts at hand.
        const int previewAt15 = page->preview()->sizeHint().height();
        // Five clicks take 15 to 20. The sixth meets a disabled button and must change nothing.
        for (int i = 0; i < 6; ++i)
            QTest::mouseClick(page->largerButton(), Qt::LeftButton);
        QCOMPARE(defaults.real(sizeKey), 20.0);
        QCOMPARE(page->fontSizeValue()->text(), QStringLiteral("20"));
        QVERIFY(!page->largerButton()->isEnabled());
        QVERIFY(page->resetButton()->isVisible());
        // Waited for, since the preview may lay itself out again only after the event loop has
        // run.
        FOLIVO_TRY_VERIFY(page->preview()->sizeHint().height() > previewAt15);
        QTest::mouseClick(page->resetButton(), Qt::LeftButton);
        QCOMPARE(defaults.real(sizeKey), 15.0);
        QVERIFY(!page->resetButton()->isVisible());
        // Starts from 15 again after the reset: three clicks reach 12, and the fourth falls on the
        // disabled button.
        for (int i = 0; i < 4; ++i)
            QTest::mouseClick(page->smallerButton(), Qt::LeftButton);
        QCOMPARE(page->fontSizeValue()->text(), QStringLiteral("12"));
        QVERIFY(!page->smallerButton()->isEnabled());
        QVERIFY(page->largerButton()->isEnabled());
        QVERIFY(page->resetButton()->isVisible());
        FOLIVO_TRY_VERIFY(page->preview()->sizeHint().height() < previewAt15);
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-appearance-12pt"));

        // Appearance: stored as its raw value, the panel following it.
        QComboBox *appearance = page->appearancePicker();
        QCOMPARE(appearance->objectName(), QStringLiteral("settings.appearance"));
        // A closed QComboBox changes its selection on the arrow keys, so each press is a choice
        // made without opening the list.
        appearance->setFocus(Qt::TabFocusReason);
        QTest::keyClick(appearance, Qt::Key_Down);
        QTest::keyClick(appearance, Qt::Key_Down);
        QCOMPARE(defaults.value(DesignKeys::appearance.name), QVariant(QStringLiteral("dark")));
        // The stored value changes within the key press, while the appearance itself may follow
        // later, so only this check waits.
        FOLIVO_TRY_VERIFY((*services)->appearance().isDark());
        QTest::keyClick(appearance, Qt::Key_Up);
        QCOMPARE(defaults.value(DesignKeys::appearance.name), QVariant(QStringLiteral("light")));

        // Language: stored at once, the restart offered; "Later" keeps it.
        LivoDialogCenter &dialogs = (*services)->dialogs();
        QComboBox *language = page->languagePicker();
        QCOMPARE(language->count(), 9);
        QCOMPARE(language->itemText(3), QStringLiteral("English"));
        language->setFocus(Qt::TabFocusReason);
        // One step down from System is zhHans, which differs from the stored language, so the
        // restart is offered at once.
        QTest::keyClick(language, Qt::Key_Down);
        QCOMPARE(AppLanguage::stored(defaults), AppLanguage(AppLanguage::zhHans));
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, QStringLiteral("Restart Folivo?"));
        QCOMPARE(dialogs.current()->cancelTitle, QStringLiteral("Later"));
        QCOMPARE(dialogs.current()->actions.first().title, QStringLiteral("Restart Now"));
        renderBoth(*services, window.settingsWindow(),
                   QStringLiteral("settings-appearance-restart"));
        cancelDialog(dialogs);
        QCOMPARE(AppLanguage::stored(defaults), AppLanguage(AppLanguage::zhHans));
        // Going back to System is again a change from the stored zhHans, so the question comes up
        // a second time, and it is closed so that no dialog is still open when the test ends.
        QTest::keyClick(language, Qt::Key_Up);
        QCOMPARE(AppLanguage::stored(defaults), AppLanguage(AppLanguage::system));
        QVERIFY(dialogs.current());
        cancelDialog(dialogs);
    }
};

// Creates a QApplication, which the windows and widgets here require. The moc include follows
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_SettingsPreferencePages)
#include "tst_SettingsPreferencePages.moc"
