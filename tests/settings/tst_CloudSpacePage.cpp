// The Cloud Storage page in the settings panel as a person uses it, against
// the service double: the figures, bar, legend and rows of the account's
// storage, a book's menu opened by mouse and by keyboard, "Delete Cloud
// Copy" confirmed, "Empty Now" cancelled, the over-quota and unavailable
// forms, every control named; each state written light and dark.

#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "SettingsTestRoot.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "app/MainWindow.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/ProgressSpinner.h"
#include "platform/Defaults.h"
#include "settings/CloudSpacePage.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsWindow.h"

#include <QAccessible>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace folivo;

namespace {

// Stores the appearance setting and then waits until AppearanceManager reports it, because a
// render taken before the change arrives would show the old palette.
void setDark(TestServices &services, bool dark)
{
    services->defaults().setValue(DesignKeys::appearance.name,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    FOLIVO_TRY_COMPARE(services->appearance().isDark(), dark);
}

// Asks the accessibility interface rather than the widget's own property, so a name derived from a
// button's text or a label counts as well. A widget without an interface gives an empty string,
// which verifyNamed treats as unnamed.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// Returns the first visible button whose text matches exactly, or nullptr. Hidden buttons are
// skipped, so callers check the result before clicking it.
QAbstractButton *shownButton(QWidget *root, const QString &text)
{
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (b->isVisible() && b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

// Each test first writes the account's storage into the service double, then builds a signed-in
// root, shows a main window on it and opens the page through the router. That order matters,
// because the page reads the status when it opens. The double and its account are shared by all
// the tests, and init() clears what the previous one left. The renders come after the checks on a
// state and end in the light appearance.
class tst_CloudSpacePage : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    QString m_userId;

    // Gives a reference into the double, so assigning to it changes what the next status answer
    // reports. It looks the account up by m_userId, which initTestCase has to fill first.
    CloudSpaceState::Account &cloud() { return m_service.sync().cloudSpace.account(m_userId); }

    // Makes a fresh root with a new device and token on each call, while the account's storage
    // stays in the shared double.
    std::unique_ptr<TestServices> root()
    {
        return SettingsTestRoot::make(m_service, m_userId, true);
    }

    static bool showReady(MainWindow &window) { return SettingsTestRoot::showReady(window); }

    // The panel opened on Cloud Storage; its page once its first load ended.
    static CloudSpacePage *openPage(TestServices &services, MainWindow &window)
    {
        // Goes through the router with the page's raw value, so the window, the sidebar selection
        // and the page are built by the app's own path.
        services->settingsRouter().open(SettingsPages::rawValue(SettingsPage::cloudSpace));
        // The window pointer is tested before its visibility, since it may still be null while the
        // panel is being opened.
        if (!folivo::waitInEventLoop(
                [&] { return window.settingsWindow() && window.settingsWindow()->isVisible(); },
                5000))
            return nullptr;
        // The cast yields null if the panel shows another page, and the test then stops at its own
        // QVERIFY.
        auto *page = qobject_cast<CloudSpacePage *>(window.settingsWindow()->view()->pageWidget());
        if (!page)
            return nullptr;
        // Waits for the form to leave loading rather than for loaded, so a refused first load also
        // ends the wait and unavailable() can use this helper.
        if (!folivo::waitInEventLoop(
                [&] { return page->model().form() != CloudSpacePageModel::Form::loading; }, 15000))
            return nullptr;
        // Lets events that are already posted, such as layout requests, run before the caller
        // reads visibility or geometry.
        QCoreApplication::processEvents();
        return page;
    }

    static void renderBoth(TestServices &services, QWidget *sheet, const QString &name)
    {
        // Light is written first, then dark, both under the same name with the flag telling them
        // apart.
        for (const bool dark : { false, true }) {
            setDark(services, dark);
            renderWidget(sheet, name, dark);
        }
        // Puts the light appearance back so that the steps after a render go on in a known state.
        setDark(services, false);
    }

    static void verifyNamed(QWidget *root)
    {
        // Looks only at visible widgets that can take focus, the ones a keyboard user can land on.
        // A failure returns from this helper, not from the calling test, though the test is still
        // marked as failed.
        for (QWidget *w : root->findChildren<QWidget *>()) {
            if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus)
                continue;
            // Scroll areas and scroll bars need no name of their own. The cast is to QScrollArea,
            // not to QAbstractScrollArea, so an item view is still checked.
            if (qobject_cast<QScrollArea *>(w) || qobject_cast<QScrollBar *>(w))
                continue;
            QVERIFY2(
                !accessibleName(w).isEmpty(),
                qPrintable(QString::fromLatin1(w->metaObject()->className()) + " has no name"));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The double has to be running before a root is made, because the root takes its service
        // address from baseUrl().
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        DoubleAccounts &accounts = m_service.accounts();
        m_userId = accounts.createAccount(QStringLiteral("reader@example.com"));
        // Uses the version constants of SessionStore, so the account's consent stays current when
        // those are raised.
        accounts.setConsent(m_userId, SessionStore::termsVersion, SessionStore::consentVersion);
    }

    void init()
    {
        // Overwrites the account in place, dropping the books, the sizes and the recorded expiries
        // and clearings of the test before.
        cloud() = CloudSpaceState::Account();
        // Removes the fixed answer that unavailable() sets; if it stayed, the tests after it would
        // get an unusable status too.
        m_service.sync().statusBody.reset();
    }

    // The storage with its figures, bar, legend and rows; a book's cloud
    // copy deleted from its menu by mouse; the menu by keyboard; "Empty Now"
    // asked and cancelled.
    void deleteACloudCopyByMouseAndKeys()
    {
        cloud().quotaBytes = 5'000'000'000;
        // The digests count towards the books figure: 1,782,290,001 bytes of books less 52,000,000
        // of chats, plus these 120,000,000, is 1,850,290,001, shown as 1.9 GB. Left out, they
        // would make it 1.7 GB.
        cloud().digestBytes = 120'000'000;
        // Each entry covers a case: chats inside the size, an id with a space, a right-to-left
        // title, control characters in a title, a title too long for a row, and a book in Recently
        // Deleted. A null optional means no chat size was sent.
        cloud().books = {
            { "b-1", "The Long Way Home", 1'250'000'000, 50'000'000, false },
            { "my book", "Notes on a Space in an Id", 340'000'000, std::nullopt, false },
            { "b-rtl", QString::fromUtf8("مكتبة الإسكندرية"), 12'340'000, 2'000'000, false },
            { "b-ctl", QStringLiteral("Line one\nLine two\tand a tab"), 1, std::nullopt, false },
            { "b-long",
              QStringLiteral("A Title So Long That It Cannot Possibly Fit On One Row Of "
                             "The Settings Panel And Must Be Cut"),
              99'950'000, std::nullopt, false },
            { "t-1", "Deleted Book", 80'000'000, std::nullopt, true },
        };
        auto services = root();
        // Declared after the services, so it is destroyed before them; the window uses the root it
        // is given here.
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        CloudSpacePage *page = openPage(*services, window);
        QVERIFY(page);
        SettingsWindow *sheet = window.settingsWindow();
        QCOMPARE(page->model().form(), CloudSpacePageModel::Form::loaded);
        QVERIFY(!page->spinner()->isVisible());
        QVERIFY(!page->overQuotaBanner()->isVisible());
        // Only the quota half is compared, as this test sets no usedBytes.
        QVERIFY(page->figures()->text().endsWith(QLatin1String(" / 5 GB")));
        QVERIFY(page->usageBar()->isVisible());
        // One segment is for the books and one for the chats.
        QCOMPARE(page->usageBar()->segments().size(), 2);
        // Books less their chats (those in Recently Deleted too), and the digests.
        QCOMPARE(page->booksValue()->text(), QStringLiteral("1.9 GB"));
        QCOMPARE(page->chatsValue()->text(), QStringLiteral("52 MB"));
        QVERIFY(page->bookList()->isVisible());
        // Six books were sent; the one in Recently Deleted is counted on the trash card instead of
        // being a row.
        QCOMPARE(page->bookRows()->rowCount(), 5);
        // The line break and the tab each become a space, which keeps the title on a single line.
        QCOMPARE(page->bookRows()->index(3).data().toString(),
                 QStringLiteral("Line one Line two and a tab"));
        // A row shows the whole size with its chats included: 1,250,000,000 bytes is 1.25 GB,
        // rounded up to 1.3.
        QCOMPARE(page->bookRows()->index(0).data(CloudSpaceBookRows::sizeRole).toString(),
                 QStringLiteral("1.3 GB"));
        QVERIFY(page->trashCard()->isVisible());
        QCOMPARE(page->trashSize()->text(), QStringLiteral("80 MB"));
        QVERIFY(!page->errorText()->isVisible());
        verifyNamed(sheet);
        renderBoth(*services, sheet, QStringLiteral("cloud-space"));

        // A right click on the row opens its menu.
        CloudSpaceBookList *list = page->bookList();
        // Row 1 is the book whose id holds a space, so the delete below also carries that id
        // through the dialog and the request.
        const QRect row = list->visualRect(page->bookRows()->index(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        // QTest's clicks on a widget deliver mouse events only, so the context menu event is built
        // by hand. It lies 4 pixels from the row's right edge, to show that the menu opens away
        // from the title too.
        QContextMenuEvent mouseMenu(
            QContextMenuEvent::Mouse, QPoint(row.right() - 4, row.center().y()),
            list->viewport()->mapToGlobal(QPoint(row.right() - 4, row.center().y())));
        // Goes to the viewport, since visualRect() gives viewport coordinates. The menu has to
        // open without blocking: one run with exec() would hold this call until it was closed.
        QApplication::sendEvent(list->viewport(), &mouseMenu);
        QMenu *menu = list->openMenu();
        QVERIFY(menu);
        FOLIVO_TRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Delete Cloud Copy"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Clear Chats for This Book"));
        // actionGeometry() is in the menu's own coordinates, so its centre can be clicked
        // directly.
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(menu->actions().at(0)).center());
        LivoDialogCenter &dialogs = (*services)->dialogs();
        FOLIVO_TRY_VERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title,
                 QStringLiteral("Delete the cloud copy of “Notes on a Space in an Id”?"));
        // This book has no chats, so its full 340,000,000 bytes count as freed.
        QCOMPARE(dialogs.current()->message.value_or(QString()),
                 QStringLiteral("This book stays on this device. Frees 340 MB. Other devices can "
                                "no longer download it from the cloud."));
        // The model holds the book while the dialog asks; nothing has been sent yet.
        QCOMPARE(page->model().pendingExpire()->bookId, QStringLiteral("my book"));
        auto *host = sheet->findChild<LivoDialogHost *>();
        QVERIFY(host);
        // Waits until the dialog's view carries no graphics effect, so that the renders and the
        // click meet the dialog in its final look.
        FOLIVO_TRY_VERIFY(host->dialogView() && host->dialogView()->isVisible()
                          && !host->dialogView()->graphicsEffect());
        renderBoth(*services, sheet, QStringLiteral("cloud-space-delete-dialog"));
        // Counted before the click and compared with greater-than, since the sync engine may ask
        // for the status as well as the page.
        const int statusBefore = m_service.requestCount("GET", "/api/sync/v1/status");
        QAbstractButton *confirm = shownButton(host->dialogView(), QStringLiteral("Delete"));
        QVERIFY(confirm);
        QTest::mouseClick(confirm, Qt::LeftButton);
        // The pending book is gone as soon as the button is clicked, before the request has ended.
        QVERIFY(!page->model().pendingExpire());
        // Busy covers the request and the reload after it, so the rows can be read once this ends.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!page->model().isBusy(), 15000);
        QCOMPARE(cloud().expired, QStringList { "my book" });
        QVERIFY(m_service.requestCount("GET", "/api/sync/v1/status") > statusBefore);
        QCOMPARE(page->bookRows()->rowCount(), 4);
        QVERIFY(list->isEnabled());

        // The keyboard: Down moves through the rows, the menu key opens the
        // current row's menu, Escape closes it.
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentIndex(page->bookRows()->index(0));
        // Moves from row 0 to row 1, which is now the book with the right-to-left title, as the
        // deleted one has left the list.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_Menu);
        menu = list->openMenu();
        QVERIFY(menu);
        FOLIVO_TRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        // openMenu() has to become null after closing; otherwise the next check could be met by
        // the old menu.
        FOLIVO_TRY_VERIFY(!list->openMenu());
        // Shift+F10 is the other customary key for a context menu and has to work like the menu
        // key.
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        menu = list->openMenu();
        QVERIFY(menu);
        FOLIVO_TRY_VERIFY(menu->isVisible());
        // The first Down highlights “Delete Cloud Copy” and the second “Clear Chats for This
        // Book”, which Return then triggers.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        FOLIVO_TRY_VERIFY(dialogs.current());
        // The right-to-left title stands between U+2068 and U+2069, which isolate its direction so
        // that the quotes and the question mark keep their places. The Latin title in the delete
        // dialog has no such marks.
        QCOMPARE(dialogs.current()->title,
                 QStringLiteral("Clear chats for “\u2068%1\u2069”?")
                     .arg(QString::fromUtf8("مكتبة الإسكندرية")));
        FOLIVO_TRY_VERIFY(host->dialogView() && host->dialogView()->isVisible()
                          && !host->dialogView()->graphicsEffect());
        renderBoth(*services, sheet, QStringLiteral("cloud-space-clear-dialog"));
        QTest::keyClick(host->dialogView(), Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!dialogs.current());
        // Escape has to drop the pending book as well as the dialog, and the next check shows that
        // no clearing reached the account.
        QVERIFY(!page->model().pendingClear());
        QVERIFY(cloud().chatsCleared.isEmpty());

        // "Empty Now" with the keyboard, then cancelled.
        page->emptyNowButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(page->emptyNowButton(), Qt::Key_Space);
        FOLIVO_TRY_VERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, QStringLiteral("Empty Recently Deleted now?"));
        QCOMPARE(
            dialogs.current()->message.value_or(QString()),
            QStringLiteral("1 books, 80 MB, will be permanently deleted. This can’t be undone."));
        QAbstractButton *cancel = shownButton(host->dialogView(), QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!dialogs.current());
        QVERIFY(!page->model().showsEmptyTrash());
        // Not busy straight after the cancel means that no purge was started.
        QVERIFY(!page->model().isBusy());
    }

    // Over quota: the banner, the figures in the warning colour, and the bar
    // filled to its end.
    void overQuota()
    {
        cloud().quotaBytes = 1'000'000'000;
        cloud().usedBytes = 1'200'000'000;
        // The size includes the chats, so the bar shows 1,000,000,000 bytes of books and
        // 200,000,000 of chats.
        cloud().books = { { "b-1", "Big Book", 1'200'000'000, 200'000'000, false } };
        auto services = root();
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        CloudSpacePage *page = openPage(*services, window);
        QVERIFY(page);
        QVERIFY(page->overQuotaBanner()->isVisible());
        QCOMPARE(page->figures()->text(), QStringLiteral("1.2 GB / 1 GB"));
        // Compared before renderBoth switches the appearance, since the expected colour is a fixed
        // value.
        QCOMPARE(page->figures()->resolvedColor(), QColor(QStringLiteral("#B25A18")));
        const QList<QRectF> segments = page->usageBar()->segments();
        QCOMPARE(segments.size(), 2);
        // The bar is scaled to the use once that exceeds the quota: five sixths for books and one
        // sixth for chats reach the end. One pixel is allowed for rounding.
        QVERIFY(segments.last().right() >= page->usageBar()->width() - 1);
        QVERIFY(!page->trashCard()->isVisible());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("cloud-space-over-quota"));
    }

    // Nothing in the account: the empty text, no legend, no lists.
    void emptyAccount()
    {
        cloud().quotaBytes = 0;
        cloud().usedBytes = 0;
        auto services = root();
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        CloudSpacePage *page = openPage(*services, window);
        QVERIFY(page);
        QCOMPARE(page->figures()->text(), QStringLiteral("0 MB / 0 MB"));
        QVERIFY(page->emptyText()->isVisible());
        QVERIFY(!page->booksLegend()->isVisible());
        QVERIFY(!page->byBookSection()->isVisible());
        QVERIFY(!page->trashCard()->isVisible());
        // A quota of zero does not count as exceeded.
        QVERIFY(!page->overQuotaBanner()->isVisible());
        QVERIFY(page->usageBar()->segments().isEmpty());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("cloud-space-empty"));
    }

    // The first load refused: the unavailable text, nothing else.
    void unavailable()
    {
        // Every status answer unusable (the engine's own status pass asks too).
        m_service.sync().statusBody = QByteArray("{\"quotaBytes\": \"none\"}");
        auto services = root();
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        CloudSpacePage *page = openPage(*services, window);
        QVERIFY(page);
        // openPage returned a page although the load failed, because it waits only for loading to
        // end.
        QCOMPARE(page->model().form(), CloudSpacePageModel::Form::unavailable);
        QVERIFY(page->unavailableText()->isVisible());
        QCOMPARE(page->unavailableText()->text(),
                 QStringLiteral("Cloud storage is currently unavailable."));
        QVERIFY(!page->figures()->isVisible());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("cloud-space-unavailable"));
    }

    // Ten thousand books: the page builds and scrolls without a row widget each.
    void tenThousandBooks()
    {
        for (int i = 0; i < 10'000; ++i)
            cloud().books.append({ QStringLiteral("b-%1").arg(i), QStringLiteral("Book %1").arg(i),
                                   qint64(i + 1) * 100'000, std::nullopt, false });
        auto services = root();
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        CloudSpacePage *page = openPage(*services, window);
        QVERIFY(page);
        QCOMPARE(page->bookRows()->rowCount(), 10'000);
        // The list is as tall as all its rows together, so scrolling belongs to the panel's scroll
        // area and not to the list.
        QCOMPARE(page->bookList()->height(), 10'000 * page->bookList()->rowHeight());
        // The last row brought into view by the keyboard.
        CloudSpaceBookList *list = page->bookList();
        list->setFocus(Qt::TabFocusReason);
        // Starts one row above the end, so that a single Down reaches the last row, 9,999.
        list->setCurrentIndex(page->bookRows()->index(9'998));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 9'999);
        QScrollArea *area = window.settingsWindow()->view()->scrollArea();
        // Waits until the scroll area has taken in the list's full height. Past 400,000 pixels of
        // range, ten thousand rows account for about 40 each.
        FOLIVO_TRY_VERIFY(area->verticalScrollBar()->maximum() > 400'000);
        // Leaving the last row and returning makes the list ask for it to be shown again, now that
        // the scroll range is complete.
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 9'999);
        QVERIFY(area->verticalScrollBar()->value() > 0);
        // Maps the row's lower edge into the panel's viewport; at or above the viewport's height,
        // the last row is not cut off below.
        const QPoint bottom = list->viewport()->mapTo(
            area->viewport(), list->visualRect(list->currentIndex()).bottomLeft());
        QVERIFY(bottom.y() <= area->viewport()->height());
    }
};

// Creates a full QApplication, which the widgets need. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_CloudSpacePage)
#include "tst_CloudSpacePage.moc"
