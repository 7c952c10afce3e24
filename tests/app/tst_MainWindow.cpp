#include "Drain.h"
#include "EventLoopWait.h"
#include "MainWindowSteps.h"
#include "RunToEnd.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"
#include "TrashPasses.h"
#include "WidgetRender.h"
#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/SessionStore.h"
#include "account/views/AuthFlowView.h"
#include "account/views/ConsentGateView.h"
#include "account/views/LoginSheet.h"
#include "app/AccountScreens.h"
#include "app/AppKeys.h"
#include "app/AppMenuBar.h"
#include "app/KeyboardShortcutsWindow.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "app/ReaderCommands.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "design/AppAppearance.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "discuss/engine/DiscussKeys.h"
#include "import/ImportHandlers.h"
#include "import/ImportSource.h"
#include "intake/ImportService.h"
#include "library/trash/BookTrashStore.h"
#include "library/trash/window/RecentlyDeletedView.h"
#include "library/view/FilterCheckRow.h"
#include "library/view/LibraryFilterPanel.h"
#include "library/view/LibraryNoticeBar.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryTopBar.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/RequiredMembers.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfView.h"
#include "search/views/LibrarySearchPanel.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
constexpr int loadTimeoutMs = 60000;

using MainWindowSteps::importBook;
using MainWindowSteps::isListed;
using MainWindowSteps::setDark;

void renderBoth(TestServices &services, QWidget *widget, const QString &name)
{
    for (const bool dark : { false, true }) {
        setDark(services, dark);
        renderWidget(widget, name, dark);
    }
    setDark(services, false);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    // Shows the window and waits until the launch cover has gone and the
    // library has loaded.
    static bool showReady(TestServices &services, MainWindow &window, bool manualClock = false)
    {
        window.resize(1200, 760);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            qWarning("the window did not become active");
            return false;
        }
        if (!folivo::waitInEventLoop([&] { return window.libraryController().hasLoadedBooks(); },
                                     loadTimeoutMs)) {
            qWarning("the library did not load");
            return false;
        }
        if (manualClock)
            services.manualClock().advance(std::chrono::seconds(2));
        if (!folivo::waitInEventLoop([&] { return !window.launchCover(); }, 10000)) {
            qWarning("the launch cover stayed");
            return false;
        }
        return true;
    }

    // The double the window's sign-in talks to: any address, the code 000000.
    static bool startSignInService(ServiceDouble &service)
    {
        if (!service.start())
            return false;
        service.installDefaultRoutes();
        service.accounts().fixedCode = QStringLiteral("000000");
        return true;
    }
    static TestServices::Options optionsFor(const ServiceDouble &service)
    {
        TestServices::Options options;
        options.serviceAddress = service.baseUrl();
        return options;
    }

private Q_SLOTS:
    // (These run first: each waits out the launch hold, whose wait must not
    // outlive the root of a test function that ended sooner.)
    // The launch gate follows the session: a new user meets the sign-in
    // flow, a signed-in one the library, and a device the service signed
    // out meets the flow again with its notice.
    void theGateFollowsTheSession()
    {
        ServiceDouble service;
        QVERIFY(startSignInService(service));
        TestServices services(optionsFor(service));
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FOLIVO_TRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::signIn);
        QVERIFY(window.accountScreens().signInScreen());
        FOLIVO_TRY_VERIFY(window.accountScreens().signInScreen()->isVisible());
        QCOMPARE(window.accountScreens().signInScreen()->geometry(), window.rect());

        SessionStore &session = services->session();
        bool signedIn = false;
        auto signIn = [](SessionStore *s, bool *done) -> QCoro::Task<void> {
            *done = bool(co_await s->verifyEmailCode(QStringLiteral("w@example.org"),
                                                     QStringLiteral("000000"), true, false));
        };
        signIn(&session, &signedIn);
        FOLIVO_TRY_VERIFY(signedIn);
        QCOMPARE(window.gate().content(), WelcomeGateModel::Content::mainContent);
        FOLIVO_TRY_VERIFY(!window.accountScreens().signInScreen());

        // The library's request opens the sheet over the window.
        window.libraryController().requestSignIn();
        FOLIVO_TRY_VERIFY(window.accountScreens().loginSheet());
        QCOMPARE(window.accountScreens().loginSheet()->windowModality(), Qt::WindowModal);
        window.accountScreens().loginSheet()->reject();
        FOLIVO_TRY_VERIFY(!window.libraryController().isLoginSheetRequested());

        // Removed on another device: the next refused request signs it out.
        const QString user = *session.userId();
        QVERIFY(service.accounts().removeDevice(
            user, *services->keychain().readString(Keychain::deviceIdKey)));
        services->notifications().post(AuthTokenStore::unauthorizedNotification,
                                       *services->sessionToken().token(), {});
        FOLIVO_TRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::signIn);
        QVERIFY(session.wasDeviceRemoved());
        FOLIVO_TRY_VERIFY(window.accountScreens().signInScreen());
    }

    // AI sharing withdrawn on another device is followed here when the
    // window next becomes active, not at the next launch: the window's
    // activation reads the account's consent again (its first activation,
    // the launch's, does not).
    void aWithdrawalElsewhereIsFollowedWhenTheWindowIsActivated()
    {
        ServiceDouble service;
        QVERIFY(startSignInService(service));
        TestServices services(optionsFor(service));
        MainWindow window(services.root());
        window.resize(1200, 760);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        SessionStore &session = services->session();
        bool signedIn = false;
        auto signIn = [](SessionStore *s, bool *done) -> QCoro::Task<void> {
            *done = bool(co_await s->verifyEmailCode(QStringLiteral("w@example.org"),
                                                     QStringLiteral("000000"), true, false))
                && bool(co_await s->acceptConsent());
        };
        signIn(&session, &signedIn);
        FOLIVO_TRY_VERIFY(signedIn);
        FOLIVO_TRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::mainContent);
        FOLIVO_TRY_VERIFY(services->defaults().get(DiscussKeys::aiDataSharingConsented));
        const int asked = service.requestCount("GET", QStringLiteral("/api/account/consent"));

        // Another device of the account withdraws AI sharing.
        const QString user = *session.userId();
        service.accounts().setConsent(user, service.accounts().account(user)->termsVersion,
                                      std::nullopt);
        QWidget elsewhere;
        elsewhere.resize(200, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        FOLIVO_TRY_VERIFY(!services->defaults().get(DiscussKeys::aiDataSharingConsented));
        QCOMPARE(service.requestCount("GET", QStringLiteral("/api/account/consent")), asked + 1);
        QCOMPARE(window.gate().activationRefreshes(), 1);
    }

    void aSignedInUserWithoutTheAgreementMeetsTheConsentGate()
    {
        TestServices::Options options;
        options.signedIn = true;
        TestServices services(options);
        services->defaults().remove(QStringLiteral("folivo.accountTermsVersion.")
                                    + TestServices::testUserId);
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FOLIVO_TRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::consentGate);
        FOLIVO_TRY_VERIFY(window.accountScreens().consentScreen());
    }

    // Every window's launch announces the held session again. A second
    // window of the same signed-in user leaves what the first showed alone
    // (the marks of the books being downloaded, the account's journal); a
    // sign-out and a sign-in still start the sync engine over.
    void aSecondWindowOfTheSameSessionKeepsItsState()
    {
        ServiceDouble service;
        QVERIFY(startSignInService(service));
        const QString email = QStringLiteral("w@example.org");
        const QString user = service.accounts().createAccount(email);
        int announced = 0;
        TestServices::Options options = optionsFor(service);
        options.signedIn = true;
        options.userId = user;
        options.token = service.accounts().signIn(user, QStringLiteral("device-A"));
        TestServices services(options);
        const NotificationCenter::Token listening = services->notifications().addObserver(
            AuthTokenStore::sessionRefreshedNotification, nullptr,
            [&announced](const Notification &) { ++announced; });
        const auto stopListening
            = qScopeGuard([&] { services->notifications().removeObserver(listening); });
        AccountSyncCoordinator &sync = services->library().syncCoordinator;
        DownloadProgressStore &downloads = services->library().downloads;
        const QString downloading = QStringLiteral("book-downloading");
        const QString failed = QStringLiteral("book-failed");
        const auto markDownloads = [&] {
            downloads.setDownloading(downloading, 0.4);
            downloads.markFailed(failed, QStringLiteral("Download failed"));
        };

        MainWindow first(services.root());
        QVERIFY(showReady(services, first));
        FOLIVO_TRY_COMPARE(announced, 1);
        QCOMPARE(sync.loadedAccount(), std::optional<QString>(user));
        markDownloads();
        const std::optional<BookDownloadState> before = downloads.state(downloading);
        QVERIFY(before);

        {
            MainWindow second(services.root());
            QVERIFY(showReady(services, second));
            FOLIVO_TRY_COMPARE(announced, 2);
            QVERIFY(Drain::events(QCoreApplication::instance(), 2));
            QCOMPARE(sync.loadedAccount(), std::optional<QString>(user));
            const std::optional<BookDownloadState> after
                = second.libraryController().states().downloadState(downloading);
            QVERIFY(after);
            QCOMPARE(int(after->kind), int(before->kind));
            QCOMPARE(after->fraction, before->fraction);
            QVERIFY(second.libraryController().states().downloadState(failed));
            QCOMPARE(int(second.libraryController().states().downloadState(failed)->kind),
                     int(BookDownloadState::Kind::failed));
        }

        // The sign-out starts over: nothing of the session stays.
        SessionStore &session = services->session();
        runToEnd(session.signOut());
        FOLIVO_TRY_COMPARE(announced, 3);
        FOLIVO_TRY_VERIFY(!downloads.state(downloading));
        QVERIFY(!downloads.state(failed));
        QVERIFY(!sync.loadedAccount());

        // So does a sign-in, of the same user with a new session.
        markDownloads();
        QVERIFY(downloads.state(downloading));
        QVERIFY(runToEnd(session.verifyEmailCode(email, QStringLiteral("000000"), true, false)));
        FOLIVO_TRY_COMPARE(announced, 4);
        FOLIVO_TRY_VERIFY(!downloads.state(downloading));
        QVERIFY(!downloads.state(failed));
        FOLIVO_TRY_COMPARE(sync.loadedAccount(), std::optional<QString>(user));
    }

    void showsWithItsMinimumSize()
    {
        TestServices services;
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Folivo"));
        QCOMPARE(window.minimumSize(), QSize(1000, 600));
        QVERIFY(window.width() >= 1000);
        QVERIFY(window.height() >= 600);
        // A resize below the minimum is refused.
        window.resize(400, 300);
        FOLIVO_TRY_VERIFY(window.width() >= 1000 && window.height() >= 600);
    }

    // The window is wired to the root's services: it takes the stored
    // appearance choice, and shows what the root's dialog centre presents.
    void followsTheRootsAppearanceAndDialogs()
    {
        TestServices services;
        services->defaults().setValue(DesignKeys::appearance.name, QStringLiteral("light"));
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor light = window.palette().color(QPalette::Window);
        services->defaults().setValue(DesignKeys::appearance.name, QStringLiteral("dark"));
        FOLIVO_TRY_VERIFY(window.palette().color(QPalette::Window).lightness() < light.lightness());

        auto *host = window.findChild<LivoDialogHost *>();
        QVERIFY(host);
        LivoDialogSpec spec;
        spec.title = QStringLiteral("Rename");
        spec.cancelTitle = QStringLiteral("Cancel");
        services->dialogs().present(spec);
        FOLIVO_TRY_VERIFY(host->dialogView() && host->dialogView()->isVisible());
        QCOMPARE(host->dialogView()->spec().title, QStringLiteral("Rename"));
    }

    // The production composition fills every required member of the
    // services it hands the window's screens and its own parts; the check
    // itself sees a member left empty.
    void leavesNoRequiredServiceUnset()
    {
        TestServices services;
        MainWindow window(services.root());
        QCOMPARE(window.unsetServices(), QStringList());

        QVERIFY(LibraryController::Services().unsetMembers().contains(QStringLiteral("search")));
        QVERIFY(CloudImportCoordinator::Services().unsetMembers().contains(
            QStringLiteral("trashReimport")));
        QVERIFY(
            BookTrashStore::Services().unsetMembers().contains(QStringLiteral("requestTransfer")));
        // An absent optional, an empty text or function and a null pointer
        // count as unset; the names come in the order asked.
        int number = 0;
        const QStringList unset = RequiredMembers()
                                      .require("pointer", static_cast<int *>(nullptr))
                                      .require("set pointer", &number)
                                      .require("optional", std::optional<int>())
                                      .require("set optional", std::optional<int>(0))
                                      .require("text", QString())
                                      .require("function", std::function<void()>())
                                      .require("set function", std::function<void()>([] {}))
                                      .unset();
        QCOMPARE(unset,
                 QStringList({ QStringLiteral("pointer"), QStringLiteral("optional"),
                               QStringLiteral("text"), QStringLiteral("function") }));
    }

    // The top bar's Search, Ctrl+F and Edit > Find… each open the library
    // search in place of the shelf.
    void librarySearchOpensFromTheTopBarTheKeysAndTheMenu()
    {
        // A token the service takes without an account: the window opens
        // on the library a person searches.
        TestServices::Options held;
        held.heldToken = true;
        TestServices services(held);
        QVERIFY(!importBook(services, epub).isEmpty());
        MainWindow window(services.root());
        QVERIFY(showReady(services, window));
        FOLIVO_TRY_VERIFY(window.libraryView()->isVisible());
        const auto closeSearch = [&window] {
            window.libraryController().closeLibrarySearch();
            return folivo::waitInEventLoop([&window] { return !window.librarySearchPanel(); },
                                           5000);
        };

        LivoButton *search = window.libraryView()->topBar()->searchButton();
        FOLIVO_TRY_VERIFY(search->isVisible());
        QTest::mouseClick(search, Qt::LeftButton);
        FOLIVO_TRY_VERIFY(window.librarySearchPanel() && window.librarySearchPanel()->isVisible());
        renderBoth(services, &window, QStringLiteral("main-window-library-search"));
        QVERIFY(closeSearch());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        FOLIVO_TRY_VERIFY(window.librarySearchPanel() && window.librarySearchPanel()->isVisible());
        QVERIFY(closeSearch());

        QAction *find = window.menus()->action(ReaderCommands::Item::find);
        QVERIFY(find->isEnabled());
        find->trigger();
        FOLIVO_TRY_VERIFY(window.librarySearchPanel() && window.librarySearchPanel()->isVisible());
    }

    // The deletion notice's "View" and the filter panel's "Recently Deleted"
    // open the Recently Deleted sheet over the window; its Restore brings the
    // book back to the shelf.
    void recentlyDeletedOpensFromTheNoticeAndTheFilterPanel()
    {
        TestServices services;
        const QString bookId = importBook(services, epub);
        QVERIFY(!bookId.isEmpty());
        MainWindow window(services.root());
        QVERIFY(showReady(services, window));
        FOLIVO_TRY_VERIFY(isListed(window, bookId));

        runToEnd(window.libraryController().deletion().deleteBooks({ bookId }, false, false));
        FOLIVO_TRY_VERIFY(!isListed(window, bookId));
        LibraryNoticeBar *notice = window.libraryView()->noticeBar();
        FOLIVO_TRY_VERIFY(notice->isVisible() && notice->viewButton()->isVisible());
        QTest::mouseClick(notice->viewButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(window.recentlyDeletedSheet()
                          && window.recentlyDeletedSheet()->isVisible());
        auto *sheet = window.recentlyDeletedSheet()->findChild<RecentlyDeletedView *>();
        QVERIFY(sheet);
        FOLIVO_TRY_VERIFY(sheet->restoreButton(bookId));
        renderBoth(services, sheet, QStringLiteral("main-window-recently-deleted"));
        // Its texts follow a switch of appearance made while it is open.
        setDark(services, true);
        FOLIVO_TRY_VERIFY(sheet->titleLabel()->palette().color(QPalette::WindowText).lightness()
                          > 160);
        setDark(services, false);
        FOLIVO_TRY_VERIFY(sheet->titleLabel()->palette().color(QPalette::WindowText).lightness()
                          < 100);
        QTest::mouseClick(sheet->restoreButton(bookId), Qt::LeftButton);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(isListed(window, bookId), loadTimeoutMs);
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!window.recentlyDeletedSheet());

        QTest::mouseClick(window.libraryView()->topBar()->filterButton(), Qt::LeftButton);
        LibraryFilterPanel *panel = window.libraryView()->filterPanel();
        FOLIVO_TRY_VERIFY(panel->isVisible());
        FilterCheckRow *item = nullptr;
        for (FilterCheckRow *row : panel->findChildren<FilterCheckRow *>()) {
            if (row->text() == QStringLiteral("Recently Deleted"))
                item = row;
        }
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
        FOLIVO_TRY_VERIFY(window.recentlyDeletedSheet()
                          && window.recentlyDeletedSheet()->isVisible());
        renderBoth(services, window.recentlyDeletedSheet(),
                   QStringLiteral("main-window-recently-deleted-empty"));
        TrashPasses::settle(services->library().trash);
    }

    // From launch to quit: the shelf has the keyboard, so Home, End and
    // Enter open the book; the menus follow the reader once it has loaded;
    // a page turned just before Ctrl+Q is the page saved.
    void keysFromLaunchToQuitKeepThePage()
    {
        TestServices::Options options;
        options.manualClock = true;
        TestServices services(options);
        const QString bookId = importBook(services, pdf);
        QVERIFY(!bookId.isEmpty());
        MainWindow window(services.root());
        QVERIFY(showReady(services, window, true));
        FOLIVO_TRY_VERIFY(isListed(window, bookId));

        QCOMPARE(QApplication::focusWidget(), window.libraryView()->shelf());
        // The first cell is the import tile; the book follows it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QCOMPARE(window.libraryView()->shelf()->currentIndex().data(LibraryItemModel::IdRole),
                 QVariant(bookId));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(window.readerScreen(), loadTimeoutMs);
        ReaderAreaView *reader = window.readerScreen();
        ReaderAreaController &controller = reader->controller();
        QCOMPARE(controller.bookId(), bookId);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(controller.isReaderReady(), loadTimeoutMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(controller.pdfPageCount() > 2, loadTimeoutMs);
        services.manualClock().advance(std::chrono::seconds(1));
        FOLIVO_TRY_VERIFY(!reader->cover()->isVisible());

        // "Contents & Navigation" and Find follow what the loaded book offers.
        QVERIFY(controller.isNavigationEnabled());
        QAction *contents = window.menus()->action(ReaderCommands::Item::contents);
        FOLIVO_TRY_VERIFY(contents->isEnabled());
        QCOMPARE(window.menus()->action(ReaderCommands::Item::find)->isEnabled(),
                 controller.isFindEnabled());

        QCOMPARE(controller.selectedPage(), 1);
        // End over the page turns to the last page (a citation's jump would
        // not be reading, and would keep the book's place).
        QVERIFY(reader->pdfReader() && reader->pdfReader()->pdfView());
        QTest::keyClick(reader->pdfReader()->pdfView(), Qt::Key_End);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(controller.selectedPage() > 1, 20000);
        const QString turned = QStringLiteral("page-%1").arg(controller.selectedPage());

        // The clock has not moved: only leaving the book saves its place.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
        FOLIVO_TRY_VERIFY(!window.isVisible());
        const QString key = services->library().storage.scopedDefaultsKey(
            QStringLiteral("folivo.progress.") + bookId + QStringLiteral(".unitUid"));
        QCOMPARE(services->defaults().string(key), turned);
    }

    // The window comes back at the size and place it had when it closed,
    // and a place off every screen comes back onto one.
    void keepsItsSizeAndPlaceAcrossLaunches()
    {
        TestHome home;
        const QRect kept(60, 50, 1100, 700);
        {
            TestServices services(home);
            MainWindow window(services.root());
            window.setGeometry(kept);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            FOLIVO_TRY_COMPARE(window.geometry(), kept);
            window.close();
        }
        {
            TestServices services(home);
            QVERIFY(!services->defaults().get(AppKeys::windowGeometry).isEmpty());
            MainWindow window(services.root());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            FOLIVO_TRY_COMPARE(window.geometry(), kept);
            window.move(6000, 5000);
            FOLIVO_TRY_COMPARE(window.pos(), QPoint(6000, 5000));
            window.close();
        }
        TestServices services(home);
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), kept.size());
        QVERIFY(window.screen()->availableGeometry().intersects(window.geometry()));
    }

    // Help > Keyboard Shortcuts shows the page keys among the menus'
    // shortcuts; Escape and "Done" close it.
    void shortcutsWindowListsThePageKeysAndClosesWithEscape()
    {
        TestServices services;
        MainWindow window(services.root());
        QVERIFY(showReady(services, window));
        window.menus()->action(ReaderCommands::Item::keyboardShortcuts)->trigger();
        FOLIVO_TRY_VERIFY(window.shortcutsWindow() && window.shortcutsWindow()->isVisible());
        KeyboardShortcutsWindow *shortcuts = window.shortcutsWindow();
        QVERIFY(QTest::qWaitForWindowActive(shortcuts));
        QCOMPARE(shortcuts->shownKeys(QStringLiteral("Next Page / Screen")),
                 (QStringList { QStringLiteral("Space"), QStringLiteral("or"),
                                QStringLiteral("Page Down") }));
        QCOMPARE(shortcuts->shownKeys(QStringLiteral("Previous Page / Screen")),
                 (QStringList { QStringLiteral("Shift"), QStringLiteral("Space"),
                                QStringLiteral("or"), QStringLiteral("Page Up") }));
        renderBoth(services, shortcuts, QStringLiteral("keyboard-shortcuts-with-page-keys"));

        // Escape as the keyboard delivers it: to the control with the focus.
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused && focused->window() == shortcuts ? focused : shortcuts,
                        Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!shortcuts->isVisible());
        window.menus()->action(ReaderCommands::Item::keyboardShortcuts)->trigger();
        FOLIVO_TRY_VERIFY(shortcuts->isVisible());
        QTest::mouseClick(shortcuts->doneButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(!shortcuts->isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
