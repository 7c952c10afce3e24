/*
 * Drives the settings panel and its building blocks as real widgets and reads back what a person
 * or an assistive tool would meet: visibility, colours, accessible names, selection and router
 * state. Cases on single blocks build a plain TestServices, while cases on the whole panel get a
 * root wired to one service double and open a MainWindow on it. There, input goes through the
 * window, the router and the sidebar, and results are polled with the event loop running, because
 * replies, layout and closing arrive later. The service double and its account outlive the single
 * cases, so what a case adds to the account has to be taken away again.
 */
#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "SettingsTestRoot.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "account/SignedInDevicesModel.h"
#include "account/views/LoginSheet.h"
#include "account/views/SignedInDevicesSettingsView.h"
#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "app/MainWindow.h"
#include "design/AppSkin.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/LivoDialogCenter.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/Defaults.h"
#include "settings/SettingsAccountPage.h"
#include "settings/SettingsAccountPageModel.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPanelModel.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"
#include "updates/UpdateChecker.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

// Lets the sidebar case take the page out of a QSignalSpy argument, which is a QVariant, with
// value<SettingsPage>(). The macro has to stand at global scope, so it stays outside the namespace
// below.
Q_DECLARE_METATYPE(folivo::SettingsPage)

namespace {

using P = SettingsPage;

// Goes through the stored setting, as a user's choice would, instead of poking the manager
// directly.
void setDark(TestServices &services, bool dark)
{
    services->defaults().setValue(DesignKeys::appearance.name,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // Wait until the manager reports the new appearance, so callers can check colours or render
    // straight afterwards.
    FOLIVO_TRY_COMPARE(services->appearance().isDark(), dark);
}

QString accessibleText(QWidget *widget, QAccessible::Text role)
{
    // A widget without an accessibility interface gives an empty string, which a caller checking
    // for a name treats just like an unnamed control.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(role) : QString();
}

// The hairlines a card's rows draw: the rows whose divider shows.
int dividersOf(SettingsCard *card)
{
    // isVisible() is true only once the parents are shown too, so a card that was never shown
    // counts 0 whatever its rows hold. Each child adds at most one, since the three row types are
    // tried in turn.
    int shown = 0;
    // Direct children only: labels and other widgets inside a row must not be taken for rows.
    for (QWidget *w : card->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (auto *row = qobject_cast<SettingsRow *>(w))
            shown += row->isVisible() && row->showsDivider();
        else if (auto *note = qobject_cast<SettingsNoteRow *>(w))
            shown += note->isVisible() && note->showsDivider();
        else if (auto *button = qobject_cast<SettingsRowButton *>(w))
            shown += button->isVisible() && button->showsDivider();
    }
    return shown;
}

} // namespace

// The settings panel as a person meets it: opened from the window's menu
// key on Account, its sidebar walked with the arrow keys, each page's
// controls named for assistive tools, and the blocks pages are built of.
class tst_SettingsWindow : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    // Set once in initTestCase() and read by root() and the devices case, so it must be filled
    // before either runs.
    QString m_userId;

    // The caller owns the result and declares it before the MainWindow, so the window is destroyed
    // first. In the cases, `(*services)->` first dereferences this pointer and then uses
    // TestServices' own arrow to reach the app's services.
    std::unique_ptr<TestServices> root(bool signedIn)
    {
        return SettingsTestRoot::make(m_service, m_userId, signedIn);
    }

    static bool showReady(MainWindow &window) { return SettingsTestRoot::showReady(window); }

private Q_SLOTS:
    void initTestCase()
    {
        // The double has to be running before a case builds a root against it, and a failure here
        // stops the whole run.
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        DoubleAccounts &accounts = m_service.accounts();
        m_userId = accounts.createAccount(QStringLiteral("reader@example.com"));
        // Consent is recorded with SessionStore's own constants, so the account stays up to date
        // when those versions are raised.
        accounts.setConsent(m_userId, SessionStore::termsVersion, SessionStore::consentVersion);
    }

    // --- building blocks

    void cardsShowDividersOnlyBetweenRows()
    {
        // Declared before the widgets in this and the other cases: locals are destroyed in reverse
        // order, so the widgets go before the services whose design context they were built from.
        TestServices services;
        const DesignContext design = services->design();
        SettingsCard one(design);
        one.addRow(new SettingsRow(design, QStringLiteral("Only")));
        // Three different row types in one card, so each branch of dividersOf() is used. Three
        // rows give two dividers, one row gives none.
        SettingsCard three(design);
        auto *last = new SettingsNoteRow(design, QStringLiteral("Note"));
        three.addRow(new SettingsRow(design, QStringLiteral("First")));
        three.addRow(new SettingsRowButton(design, QStringLiteral("Second")));
        three.addRow(last);
        // Both cards must be shown before counting, because dividersOf() skips rows that are not
        // visible.
        for (SettingsCard *card : { &one, &three }) {
            card->resize(331, 200);
            card->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&three));
        QCOMPARE(dividersOf(&one), 0);
        QCOMPARE(dividersOf(&three), 2);
        QVERIFY(!last->showsDivider());
        // The last row hidden: the row above it is now last.
        last->hide();
        // With the note hidden, First and Second remain, so the count falls from 2 to 1. It is
        // polled because the card may catch up with the hidden row only after events have run.
        FOLIVO_TRY_COMPARE(dividersOf(&three), 1);
        // The card's one SettingsRowButton is "Second", which now ends the card and so gives up
        // its divider.
        QVERIFY(!three.findChild<SettingsRowButton *>()->showsDivider());

        // The border belongs to the light appearance alone. Going dark and back also shows that
        // the card follows a change while it is on screen.
        setDark(services, true);
        QVERIFY(!three.drawsBorder());
        setDark(services, false);
        QVERIFY(three.drawsBorder());
    }

    void rowColoursFollowTheirFlags()
    {
        TestServices services;
        const DesignContext design = services->design();
        SettingsRow row(design, QStringLiteral("Title"), QStringLiteral("Caption"));
        // Expected colours are resolved for light. The case sets no appearance itself, so it
        // relies on fresh TestServices starting out light.
        const Appearance light = Appearance::light();
        QCOMPARE(row.titleLabel()->resolvedColor(), QColor(QStringLiteral("#111111")));
        QCOMPARE(row.captionLabel()->resolvedColor(),
                 Theme::Colors::textSecondary().resolve(light));
        // Danger recolours the title and leaves the caption in its secondary colour.
        row.setDanger(true);
        QCOMPARE(row.titleLabel()->resolvedColor(), QColor(QStringLiteral("#B23A30")));
        QCOMPARE(row.captionLabel()->resolvedColor(),
                 Theme::Colors::textSecondary().resolve(light));
        // The caption has its own flag, checked here while danger is still set, so the two must
        // work side by side.
        row.setCaptionIsWarn(true);
        QCOMPARE(row.captionLabel()->resolvedColor(), QColor(QStringLiteral("#B25A18")));

        // The tone given to the constructor takes effect at once, and setTone() then replaces it
        // rather than adding to it.
        SettingsNoteRow note(design, QStringLiteral("n"), SettingsNoteRow::Tone::danger);
        QCOMPARE(note.label()->resolvedColor(), QColor(QStringLiteral("#B23A30")));
        note.setTone(SettingsNoteRow::Tone::warn);
        QCOMPARE(note.label()->resolvedColor(), QColor(QStringLiteral("#B25A18")));

        // A long title shrinks, never below 85 %, and takes at most three lines.
        row.setTitle(QString(QStringLiteral("word ")).repeated(80));
        // The title is now 80 times five characters, 400 in all, far too much for three lines at
        // this width, so the scale is driven down to its lower limit.
        row.resize(200, 400);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // Sized by hand so the label's width is known: the same 150 is passed to heightForWidth()
        // below, whatever width the row's layout would have given it.
        row.titleLabel()->resize(150, row.titleLabel()->height());
        QCOMPARE(row.titleLabel()->appliedScale(), 0.85);
        // Line spacing can be fractional while the height is a whole number, so the limit is
        // rounded up: a spacing of 16.5, for example, allows 50 rather than 49.5.
        QVERIFY(row.titleLabel()->heightForWidth(150)
                <= qCeil(QFontMetricsF(row.titleLabel()->font()).lineSpacing() * 3));
    }

    // One run per skin, named by its raw value. A skin added to allCases() is covered without
    // touching the test.
    void capsuleButtons_data()
    {
        QTest::addColumn<QString>("skin");
        for (const AppSkin skin : AppSkin::allCases())
            QTest::newRow(qPrintable(skin.rawValue())) << skin.rawValue();
    }

    // Primary: the skin's accent fill and on-accent text, even when marked
    // danger; busy: a spinner and no clicks.
    void capsuleButtons()
    {
        QFETCH(QString, skin);
        TestServices services;
        const DesignContext design = services->design();
        // The raw value came from allCases(), so fromRawValue() finds a skin and the result can be
        // dereferenced. The skin is applied before the buttons are built.
        services->themes().apply(*AppSkin::fromRawValue(skin));
        const Appearance light = Appearance::light();
        // The two flags are primary and danger, in that order. With both set the primary colours
        // win; the second button sets danger alone and gets the red label.
        TextCapsuleButton primary(design, QStringLiteral("Go"), true, true);
        // Expected values come from the applied skin's spec, not from fixed colours, so the same
        // lines serve each data row.
        QCOMPARE(primary.fillColor(), services->themes().spec().accent.resolve(light));
        QCOMPARE(primary.labelColor(), services->themes().spec().onAccent.resolve(light));
        TextCapsuleButton danger(design, QStringLiteral("Remove"), false, true);
        QCOMPARE(danger.labelColor(), QColor(QStringLiteral("#B23A30")));

        int clicks = 0;
        connect(&danger, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        danger.show();
        QVERIFY(QTest::qWaitForWindowExposed(&danger));
        // The same click is tried in three states: busy, disabled and free. Busy is cleared before
        // disabled is set, so each has to block the click by itself.
        danger.setBusy(true);
        QVERIFY(danger.spinner()->isVisible());
        QTest::mouseClick(&danger, Qt::LeftButton);
        QCOMPARE(clicks, 0);
        danger.setBusy(false);
        danger.setDisabledFlag(true);
        QTest::mouseClick(&danger, Qt::LeftButton);
        QCOMPARE(clicks, 0);
        danger.setDisabledFlag(false);
        // This click must count. It shows that the zeros above came from the two flags and not
        // from clicks that missed the button.
        QTest::mouseClick(&danger, Qt::LeftButton);
        QCOMPARE(clicks, 1);
    }

    void linkRowAnswersAnywhereOnIt()
    {
        TestServices services;
        SettingsLinkRow row(services->design(), QStringLiteral("Terms of Use"));
        int clicks = 0;
        connect(&row, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        // The height is asked for the same 331 the row is given, so the click positions below fall
        // on a row of its natural size.
        row.resize(331, row.heightForWidth(331));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // Without a value the label stays hidden; setValue() at the end has to bring it up on a
        // row already on screen.
        QVERIFY(!row.valueLabel()->isVisible());
        // One click 3 pixels from the right edge, one 3 pixels in from the top left corner, then
        // Space from the keyboard: three clicks in all.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 3, row.height() / 2));
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(3, 3));
        row.setFocus();
        QTest::keyClick(&row, Qt::Key_Space);
        QCOMPARE(clicks, 3);
        row.setValue(QStringLiteral("12 MB"));
        QVERIFY(row.valueLabel()->isVisible());
    }

    // --- the sidebar

    void sidebarRowsCarryTheirIdentifiersAndTheDot()
    {
        TestServices services;
        UpdateChecker &updates = services->updates();
        SettingsSidebar sidebar(services->design(), updates);
        // The signed-in list of pages, with Account selected. The sidebar stands alone here, with
        // no window or router behind it.
        sidebar.setPages(SettingsPages::visiblePages(true), P::account);
        sidebar.resize(SettingsSidebar::sidebarWidth, 500);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        // Collected in row order, so the comparison below checks the order of the rows as well as
        // their identifiers.
        QStringList ids;
        for (SettingsSidebarRow *row : sidebar.rows()) {
            ids.append(accessibleText(row, QAccessible::UserText));
            QCOMPARE(accessibleText(row, QAccessible::Name), SettingsPages::title(row->page()));
            QVERIFY(!row->showsUpdateDot());
        }
        // The number is the page's raw value, not its place: Account is 0 and comes first, while
        // Privacy is 6 and stands just before About, which is 5. Renumbering a page would change
        // its identifier.
        QCOMPARE(ids,
                 QStringList({ "settings-tab-0", "settings-tab-4", "settings-tab-8",
                               "settings-tab-7", "settings-tab-2", "settings-tab-3",
                               "settings-tab-6", "settings-tab-5" }));
        QAccessibleInterface *account
            = QAccessible::queryAccessibleInterface(sidebar.rows().first());
        QVERIFY(account->state().selected);
        QVERIFY(!QAccessible::queryAccessibleInterface(sidebar.rows().at(1))->state().selected);

        // Each row is compared with whether it is About's, so a dot missing there and a dot on
        // another row both fail. Nothing is waited for: the rows must follow the checker at once.
        updates.setHasNewVersion(true);
        for (SettingsSidebarRow *row : sidebar.rows())
            QCOMPARE(row->showsUpdateDot(), row->page() == P::about);
        updates.setHasNewVersion(false);
        QVERIFY(!sidebar.row(P::about)->showsUpdateDot());

        // Clicking the selected row again asks for nothing; another row is asked for.
        QSignalSpy picked(&sidebar, &SettingsSidebar::pageSelected);
        QTest::mouseClick(sidebar.row(P::account), Qt::LeftButton);
        QVERIFY(picked.isEmpty());
        // A click only announces the page. Account therefore stays the selected row, which the
        // tint and colour checks below depend on.
        QTest::mouseClick(sidebar.row(P::privacy), Qt::LeftButton);
        QCOMPARE(picked.size(), 1);
        // The outer first() is the first emission, the inner one its first argument, the page.
        QCOMPARE(picked.first().first().value<SettingsPage>(), P::privacy);

        // Under the pointer an unselected row is tinted; the selected one keeps its accent.
        SettingsSidebarRow *memory = sidebar.row(P::memory);
        // Alpha 0 means that no background is drawn, the resting state of an unselected row.
        QCOMPARE(memory->backgroundColor().alpha(), 0);
        // Taken before the pointer moves, to be compared once the pointer is over this very row.
        const QColor selectedTint = sidebar.row(P::account)->backgroundColor();
        QTest::mouseMove(memory, memory->rect().center());
        FOLIVO_TRY_VERIFY(memory->isHovered());
        QVERIFY(memory->backgroundColor().alpha() > 0);
        // One move does two things: it ends the hover on the Memory row and starts one on the
        // selected row, whose background must not change.
        QTest::mouseMove(sidebar.row(P::account), sidebar.row(P::account)->rect().center());
        FOLIVO_TRY_VERIFY(!memory->isHovered());
        QCOMPARE(sidebar.row(P::account)->backgroundColor(), selectedTint);

        // The selected row alone in the skin's colour; a skin change recolours it.
        const QColor grey = sidebar.row(P::memory)->rowColor();
        QCOMPARE(sidebar.row(P::account)->rowColor(), QColor(QStringLiteral("#158141")));
        services->themes().apply(AppSkin::mocha);
        QCOMPARE(sidebar.row(P::account)->rowColor(), QColor(QStringLiteral("#D72348")));
        QCOMPARE(sidebar.row(P::memory)->rowColor(), grey);
    }

    // --- the panel in its window

    void theMenuKeyOpensTheSheetOnAccount()
    {
        auto services = root(true);
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        SettingsRouter &router = (*services)->settingsRouter();
        // Start from another tab, so that tab 0 after the key press proves that the menu key
        // resets it.
        router.setTab(SettingsPages::rawValue(P::privacy));
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        FOLIVO_TRY_VERIFY(window.settingsWindow() && window.settingsWindow()->isVisible());
        // Used only until the panel closes. settingsWindow() becomes null then, so later steps ask
        // the window for the panel again.
        SettingsWindow *sheet = window.settingsWindow();
        QVERIFY(router.isPresented());
        QCOMPARE(router.tab(), 0);
        QCOMPARE(sheet->size(), SettingsWindow::sheetSize);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->parentWidget(), &window);
        QCOMPARE(sheet->view()->shownPage(), P::account);
        QVERIFY(sheet->view()->sidebar()->row(P::account)->isSelected());
        QCOMPARE(sheet->view()->sidebar()->rows().size(), 8);
        QCOMPARE(accessibleText(sheet->closeButton(), QAccessible::Name), QStringLiteral("Close"));
        QCOMPARE(accessibleText(sheet->closeButton(), QAccessible::Description),
                 QStringLiteral("Close settings panel"));

        // A row picked sets the tab; the close button closes, keeping it.
        QTest::mouseClick(sheet->view()->sidebar()->row(P::about), Qt::LeftButton);
        // The click travels from the row to the router and on to the view: the tab takes About's
        // raw value, 5, and the page follows.
        QCOMPARE(router.tab(), 5);
        QCOMPARE(sheet->view()->shownPage(), P::about);
        QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!window.settingsWindow());
        QVERIFY(!router.isPresented());
        // Closing drops the presented flag but leaves the tab on 5, which is why the next opening
        // has to go back to Account by itself.
        QCOMPARE(router.tab(), 5);

        // Escape closes it too; reopening from the menu starts on Account.
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        FOLIVO_TRY_VERIFY(window.settingsWindow() && window.settingsWindow()->isVisible());
        QCOMPARE(window.settingsWindow()->view()->shownPage(), P::account);
        QTest::keyClick(window.settingsWindow(), Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!window.settingsWindow());
        QVERIFY(!router.isPresented());

        // An opener naming Cloud Storage: no row is highlighted.
        router.open(SettingsPages::rawValue(P::cloudSpace));
        FOLIVO_TRY_VERIFY(window.settingsWindow());
        QCOMPARE(window.settingsWindow()->view()->shownPage(), P::cloudSpace);
        for (SettingsSidebarRow *row : window.settingsWindow()->view()->sidebar()->rows())
            QVERIFY(!row->isSelected());

        // Signing out closes the panel and resets the tab.
        bool out = false;
        // The pointers are parameters and not captures, because a coroutine keeps its parameters
        // in its own frame while captures live in the lambda object. The returned task is dropped
        // and the work carries on by itself, so `out` must live until it is set.
        auto signOut = [](SessionStore *s, bool *done) -> QCoro::Task<void> {
            co_await s->signOut();
            *done = true;
        };
        signOut(&(*services)->session(), &out);
        // The sign-out finishing and the panel closing are waited for separately, as nothing here
        // promises that they happen together.
        FOLIVO_TRY_VERIFY(out);
        FOLIVO_TRY_VERIFY(!window.settingsWindow());
        QVERIFY(!router.isPresented());
        QCOMPARE(router.tab(), 0);
    }

    // Up and Down move through the rows and show each page, which starts
    // scrolled to the top; the ends stay put.
    void arrowKeysMoveThroughTheSidebar()
    {
        auto services = root(true);
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        (*services)->settingsRouter().open(0);
        FOLIVO_TRY_VERIFY(window.settingsWindow() && window.settingsWindow()->isVisible());
        SettingsView *view = window.settingsWindow()->view();
        SettingsSidebar *sidebar = view->sidebar();
        // A widget has keyboard focus only in the active window, so the panel is activated before
        // focus is set and checked.
        window.settingsWindow()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.settingsWindow()));
        sidebar->row(P::account)->setFocus(Qt::TabFocusReason);
        FOLIVO_TRY_VERIFY(sidebar->row(P::account)->hasFocus());
        // Begins with Account, already on screen, so the list can be compared with the full set of
        // visible pages.
        QList<SettingsPage> seen { view->shownPage() };
        // Eight presses for eight rows: seven move on, and the eighth meets the end and must
        // change nothing. A page is added only when it differs from the last one, giving 1 + 7 = 8
        // entries.
        for (int i = 0; i < 8; ++i) {
            // Sent to whichever widget has focus, so the walk works only if focus moves along with
            // the selection.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            if (seen.last() != view->shownPage())
                seen.append(view->shownPage());
            QCOMPARE(view->scrollArea()->verticalScrollBar()->value(), 0);
        }
        QCOMPARE(seen, SettingsPages::visiblePages(true));
        // Each fresh page scrolls with overlay scroll bars that hide when idle.
        FOLIVO_TRY_VERIFY(OverlayScrollerEnforcer::hasOverlayScrollers(view->scrollArea()));
        QVERIFY(sidebar->row(P::about)->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(view->shownPage(), P::privacy);
        // The router follows the keys as well: one step up from About is Privacy, whose raw value
        // is 6.
        QCOMPARE((*services)->settingsRouter().tab(), 6);
        // Home jumps from the seventh row straight to the first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        QCOMPARE(view->shownPage(), P::account);
    }

    // The Account page's devices list as a person sees it: a computer that
    // signs in to the account while the page is left is listed when the
    // person comes back to the page, and again after closing the panel and
    // opening it anew; the page does not change while it is on screen.
    void devicesListShowsDevicesAddedWhileAway()
    {
        auto services = root(true);
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        DoubleAccounts &accounts = m_service.accounts();
        // What the service holds at the moment of the call, read afresh each time. Names are
        // sorted here and in `shown`, so the order of the list does not matter.
        const auto held = [&] {
            QStringList names;
            for (const DoubleAccounts::Device &device : accounts.devices(m_userId))
                names.append(device.name);
            names.sort();
            return names;
        };
        // What the page shows. The result is empty while the panel, the page or its list is absent
        // or still loading, so a polled comparison goes on waiting instead of following a null
        // pointer.
        const auto shown = [&window]() -> QStringList {
            SettingsWindow *sheet = window.settingsWindow();
            auto *page = sheet ? qobject_cast<SettingsAccountPage *>(sheet->view()->pageWidget())
                               : nullptr;
            auto *view
                = page ? static_cast<SignedInDevicesSettingsView *>(page->devicesView()) : nullptr;
            if (!view || view->model().isBusy() || !view->deviceList())
                return {};
            QStringList names;
            // Starts from the model but adds a name only when a visible label bears it. A device
            // that was loaded but not drawn is thus missing here, and the comparison with `held`
            // fails.
            for (const SignedInDevice &device : view->model().list()->devices) {
                // Listed and on screen: a visible label carries its name.
                for (QLabel *label : view->deviceList()->findChildren<QLabel *>())
                    if (label->isVisible() && label->text() == device.name) {
                        // Stop at the first match, so a device is added once even if several
                        // labels carry its name.
                        names.append(device.name);
                        break;
                    }
            }
            names.sort();
            return names;
        };
        // Returns false if the main window does not become active or the panel does not appear on
        // Account. The callers turn that into a failure with QVERIFY.
        const auto openOnAccount = [&] {
            window.activateWindow();
            if (!QTest::qWaitForWindowActive(&window))
                return false;
            QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
            return waitInEventLoop([&] {
                return window.settingsWindow() && window.settingsWindow()->isVisible()
                    && window.settingsWindow()->view()->shownPage() == P::account;
            });
        };
        QVERIFY(openOnAccount());
        // Compares with the service's own list instead of fixed names, and allows ten seconds
        // because the list arrives by request.
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(shown(), held(), 10000);
        QVERIFY(!shown().contains(QStringLiteral("Study Laptop")));

        // Another computer signs in while the page is on screen: nothing asks.
        accounts.signIn(m_userId, QStringLiteral("DEVICE-STUDY"), QStringLiteral("Study Laptop"));
        // Counted before the wait. An equal count afterwards means that the page did not ask again
        // in those 200 milliseconds.
        const int asked = int(m_service.requestCount("GET", "/api/devices"));
        spinEventLoop(200);
        QVERIFY(!shown().contains(QStringLiteral("Study Laptop")));
        QCOMPARE(int(m_service.requestCount("GET", "/api/devices")), asked);

        // Away to another page and back.
        SettingsSidebar *sidebar = window.settingsWindow()->view()->sidebar();
        QTest::mouseClick(sidebar->row(P::appearance), Qt::LeftButton);
        QCOMPARE(window.settingsWindow()->view()->shownPage(), P::appearance);
        QTest::mouseClick(sidebar->row(P::account), Qt::LeftButton);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(shown(), held(), 10000);
        // Checked by name too, since the comparison above would also pass if both lists lacked the
        // laptop.
        QVERIFY(shown().contains(QStringLiteral("Study Laptop")));
        // Once laid out for the longer list, no row is cut.
        const auto rowsWhole = [&window] {
            auto *page = qobject_cast<SettingsAccountPage *>(
                window.settingsWindow()->view()->pageWidget());
            auto *view = static_cast<SignedInDevicesSettingsView *>(page->devicesView());
            for (QWidget *row :
                 view->deviceList()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (row->objectName() != QLatin1String("deviceDivider")
                    && row->height() < row->sizeHint().height())
                    return false;
            return true;
        };
        // Polled, because the list may get its final height only after the new rows have been laid
        // out.
        FOLIVO_TRY_VERIFY(rowsWhole());
        for (const bool dark : { false, true }) {
            setDark(*services, dark);
            renderWidget(window.settingsWindow(), QStringLiteral("settings-devices-shown-again"),
                         dark);
        }
        setDark(*services, false);

        // The panel closed, a third computer signs in, the panel opened again.
        QTest::keyClick(window.settingsWindow(), Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!window.settingsWindow());
        // Signs in while no panel exists, so the new name can appear only if opening the panel
        // loads the list again.
        accounts.signIn(m_userId, QStringLiteral("DEVICE-KITCHEN"), QStringLiteral("Kitchen PC"));
        QVERIFY(openOnAccount());
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(shown(), held(), 10000);
        QVERIFY(shown().contains(QStringLiteral("Kitchen PC")));

        // The account lives in the shared service double, so both computers are removed again for
        // the cases that follow.
        accounts.removeDevice(m_userId, QStringLiteral("DEVICE-STUDY"));
        accounts.removeDevice(m_userId, QStringLiteral("DEVICE-KITCHEN"));
    }

    void everyControlIsNamed_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }

    // Every page, light and dark, written under ui-renders/; each shown
    // control has a name for assistive tools.
    void everyControlIsNamed()
    {
        // Decides three things below: the session the root starts with, the pages that are walked
        // and the "in" or "out" in the render names.
        QFETCH(bool, signedIn);
        auto services = root(signedIn);
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        SettingsRouter &router = (*services)->settingsRouter();
        router.open(0);
        FOLIVO_TRY_VERIFY(window.settingsWindow() && window.settingsWindow()->isVisible());
        SettingsWindow *sheet = window.settingsWindow();
        for (SettingsPage page : SettingsPages::visiblePages(signedIn)) {
            // When the page is already on screen this click asks for nothing, and the check that
            // follows still holds.
            QTest::mouseClick(sheet->view()->sidebar()->row(page), Qt::LeftButton);
            QCOMPARE(sheet->view()->shownPage(), page);
            // The devices list loads by request. Waiting until it is idle means that its controls
            // are on the page when names are checked. The view may be null at first, so it is
            // tested before its model.
            if (page == P::account && signedIn) {
                auto *account = qobject_cast<SettingsAccountPage *>(sheet->view()->pageWidget());
                QVERIFY(account);
                FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
                    account->devicesView()
                        && !static_cast<SignedInDevicesSettingsView *>(account->devicesView())
                                ->model()
                                .isBusy(),
                    10000);
            }
            // Let pending layout and show events run, so that isVisible() below speaks for the
            // finished page.
            QCoreApplication::processEvents();
            for (QWidget *w : sheet->findChildren<QWidget *>()) {
                // What cannot be seen or cannot take focus is not a control a person could land
                // on, so it needs no name.
                if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus)
                    continue;
                // Scroll areas and scroll bars may take focus for scrolling but are not controls
                // of the page itself.
                if (qobject_cast<QScrollArea *>(w) || qobject_cast<QScrollBar *>(w))
                    continue;
                // The message gives the widget's class and the page title, because the loop alone
                // would not tell which control failed.
                QVERIFY2(!accessibleText(w, QAccessible::Name).isEmpty(),
                         qPrintable(QStringLiteral("%1 on %2 has no name")
                                        .arg(QString::fromLatin1(w->metaObject()->className()),
                                             SettingsPages::title(page))));
            }
            // Signed in, the Privacy page gives "settings-in-6". Light and dark share the name,
            // with the appearance passed to the render separately.
            const QString name = QStringLiteral("settings-%1-%2")
                                     .arg(signedIn ? QStringLiteral("in") : QStringLiteral("out"))
                                     .arg(SettingsPages::rawValue(page));
            for (const bool dark : { false, true }) {
                setDark(*services, dark);
                renderWidget(sheet, name, dark);
            }
            setDark(*services, false);
        }
    }

    // An Apple account links an e-mail through the sign-in sheet in its
    // binding form; "Manage" opens the shared links over the panel.
    void accountPageOpensItsSheets()
    {
        // Starts signed out, because the prepared account uses e-mail and this case needs one that
        // signed in with Apple.
        auto services = root(false);
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        bool signedIn = false;
        // The flag takes the outcome itself, not just the end of the work: a refused sign-in
        // leaves it false and the wait below runs out.
        auto apple = [](SessionStore *s, bool *done) -> QCoro::Task<void> {
            *done = bool(co_await s->signInWithApple(DoubleAccounts::appleTestIdentityToken,
                                                     QStringLiteral("nonce"), std::nullopt,
                                                     std::nullopt, true));
        };
        apple(&(*services)->session(), &signedIn);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(signedIn, 10000);
        (*services)->settingsRouter().open(0);
        FOLIVO_TRY_VERIFY(window.settingsWindow() && window.settingsWindow()->isVisible());
        auto *page
            = qobject_cast<SettingsAccountPage *>(window.settingsWindow()->view()->pageWidget());
        QVERIFY(page && page->identityRow() && page->linkEmailButton());
        QCOMPARE(page->identityRow()->titleLabel()->text(), QStringLiteral("Signed in with Apple"));
        // The identity row shows no caption while the button for linking an e-mail is on offer.
        QVERIFY(!page->identityRow()->captionLabel()->isVisible());
        QVERIFY(page->linkEmailButton()->isVisible());

        QTest::mouseClick(page->linkEmailButton(), Qt::LeftButton);
        // The sheet must exist as soon as the click returns, though it may take a little longer to
        // become visible.
        auto *sheet = qobject_cast<LoginSheet *>(page->loginSheet());
        QVERIFY(sheet);
        QVERIFY(sheet->isBinding());
        QVERIFY(!sheet->isGate());
        FOLIVO_TRY_VERIFY(sheet->isVisible());
        sheet->reject();
        // The page has to let go of the sheet once it is dismissed, so loginSheet() goes back to
        // null.
        FOLIVO_TRY_VERIFY(!page->loginSheet());

        QTest::mouseClick(page->manageLinksButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(page->sharedLinksSheet() && page->sharedLinksSheet()->isVisible());
        // The panel and not the main window is the parent, which keeps the sheet over the panel.
        // Closing it must leave the panel open.
        QCOMPARE(page->sharedLinksSheet()->parentWidget(), window.settingsWindow());
        page->sharedLinksSheet()->close();
        QVERIFY(window.settingsWindow()->isVisible());
    }

    // A refused deletion leaves the account and tells why, over the panel.
    void aRefusedDeletionShowsItsAlert()
    {
        auto services = root(true);
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        (*services)->settingsRouter().open(0);
        FOLIVO_TRY_VERIFY(window.settingsWindow() && window.settingsWindow()->isVisible());
        auto *page
            = qobject_cast<SettingsAccountPage *>(window.settingsWindow()->view()->pageWidget());
        QVERIFY(page);
        FOLIVO_TRY_VERIFY(page->deleteRow());
        LivoDialogCenter &dialogs = (*services)->dialogs();
        // Clicking the row only brings up the question. The deletion itself starts when the first
        // action is performed.
        QTest::mouseClick(page->deleteRow(), Qt::LeftButton);
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, QStringLiteral("Delete account?"));
        QCOMPARE(dialogs.current()->actions.first().title, QStringLiteral("Delete Account"));
        // Queued before the action runs, so the refusal is ready when the delete request arrives.
        m_service.enqueue("DELETE", QStringLiteral("/api/account"),
                          { ServiceReply::error(400, QStringLiteral("bad_request")) });
        // A copy, because the action runs after dismiss(), when current() can no longer be relied
        // on. Dismissing and then performing stands in for a press on the dialog's button.
        const LivoDialogSpec confirm = *dialogs.current();
        dialogs.dismiss();
        confirm.actions.first().perform({});
        // The row is disabled while the request runs, so a second deletion cannot be started from
        // it. It is enabled again once the refusal is in.
        QVERIFY(!page->deleteRow()->isEnabled());
        // Waits for the title and not just for some dialog, so the earlier question cannot be
        // taken for the alert.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(dialogs.current()
                                           && dialogs.current()->title
                                               == QStringLiteral("Couldn't delete the account"),
                                       15000);
        QVERIFY(page->deleteRow()->isEnabled());
        QVERIFY((*services)->session().isSignedIn());
        QVERIFY(window.settingsWindow());
        // The alert stands over the panel, drawn once its fade-in is over.
        auto *host = window.settingsWindow()->findChild<LivoDialogHost *>();
        QVERIFY(host);
        // The fade runs as a graphics effect on the dialog view, so the absence of an effect marks
        // its end. Rendering sooner would catch a half-faded alert.
        FOLIVO_TRY_VERIFY(host->dialogView() && host->dialogView()->isVisible()
                          && !host->dialogView()->graphicsEffect());
        renderWidget(window.settingsWindow(), QStringLiteral("settings-delete-refused"), false);
        // Copied for the same reason as the question above. Its cancel handler must clear the
        // error held by the page's model, or the model would still report a failed deletion.
        const LivoDialogSpec alert = *dialogs.current();
        dialogs.dismiss();
        alert.onCancel();
        QVERIFY(!page->model().deleteError());
    }
};

// Supplies main() with the application object these widgets need. The .moc include after it has to
// stay, because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_SettingsWindow)
#include "tst_SettingsWindow.moc"
