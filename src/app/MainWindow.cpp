#include "app/MainWindow.h"
#include "sync/engine/AccountSyncDigestCatchUp.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "account/views/LoginSheet.h"
#include "app/AccountScreens.h"
#include "app/AppInstanceChannel.h"
#include "app/AppKeys.h"
#include "app/AppLaunch.h"
#include "app/AppMenuBar.h"
#include "app/AppRelaunch.h"
#include "app/AppServices.h"
#include "app/BookWindowTitle.h"
#include "app/FileOpenRouter.h"
#include "app/GlobalPromptOwner.h"
#include "app/KeyboardShortcutsWindow.h"
#include "app/LibraryServices.h"
#include "app/OpenedFileImporter.h"
#include "app/ReaderCommands.h"
#include "app/UpdatePromptHost.h"
#include "app/WelcomeGateModel.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/TongduConfirmDialogModifier.h"
#include "cloud/transfers/CloudStorageFullNotice.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "design/widgets/PopupKeeper.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "intake/ImportFailureBanner.h"
#include "intake/ImportWindowHost.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/BookMeta.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/window/RecentlyDeletedView.h"
#include "library/view/CoverImageCache.h"
#include "library/view/LibraryLaunchCover.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "notifications/BookNotificationCoordinator.h"
#include "notifications/NotificationPrimerBanner.h"
#include "notifications/PushNotificationManager.h"
#include "platform/AppConfig.h"
#include "platform/AppLanguage.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/LegalLinks.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkGate.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderScreenServices.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/layout/ReaderKeys.h"
#include "search/SearchInputDevice.h"
#include "search/views/LibrarySearchPanel.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsWindow.h"
#include "share/ConversationSharing.h"
#include "share/ShareManager.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/BookSyncCoordinator.h"
#include "telemetry/Analytics.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateFrameworkManager.h"
#include "updates/UpdateViews.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace folivo {

namespace {

// The window became active again: the account's consent (kept as it is when
// the service does not answer) and its answer-extension setting, afresh.
QCoro::Task<void> refreshSessionOnActivation(SessionStore *session)
{
    co_await session->syncConsent(true);
    co_await session->refreshDefaultExtendAnswer();
}

} // namespace

MainWindow::MainWindow(AppServices &services, QWidget *parent)
    : QMainWindow(parent)
    , m_services(services)
{
    setWindowTitle(QStringLiteral("Folivo"));
    setMinimumSize(1000, 600);
    // The size and place the last window had (moved onto a screen when
    // that place is no longer on one).
    if (const QByteArray kept = services.defaults().get(AppKeys::windowGeometry); !kept.isEmpty())
        restoreGeometry(kept);
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("mainContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_library = content;
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(content);
    setCentralWidget(m_pages);
    m_accountScreens = new AccountScreens(services, this);
    placeLibrary(services);
    hostImport(services);
    hostLibrarySearch(services);
    FolivoAppearanceModifier::apply(services.design(), this);
    LivoDialogHost::install(services.design(), this, services.dialogs());
    buildMenus(services);
    m_prompts = new WindowPromptOwnership(services.globalPrompts(), services.defaults(),
                                          &services.dialogs(), this);
    // The storage-full notice sends the user to Storage & Sync.
    SettingsRouter *storageRouter = &services.settingsRouter();
    m_prompts->followStorageFullNotice(services.storageFullNotice(), [storageRouter] {
        storageRouter->open(SettingsPages::rawValue(SettingsPage::storage));
    });
    hostSettings(services);
    hostUpdates(services);

    // Files opened from outside: this window imports those it claims and
    // opens a single file's book once it is ready.
    OpenedFileImporter::Services opened;
    opened.router = &services.fileOpenRouter();
    opened.importService = &services.importService();
    opened.center = &services.notifications();
    opened.bundlesRoot = services.library().storage.bundlesRootPath();
    opened.openBook = [this](const QString &bookId) { openBook(bookId); };
    // The banner is made below; a file fails only once the window runs.
    opened.showError = [this](const Error &error, const QString &fileName) {
        if (m_banner)
            m_banner->showError(error, fileName);
    };
    m_unsetServices
        += qualifiedMembers(QStringLiteral("OpenedFileImporter"), opened.unsetMembers());
    m_opened = new OpenedFileImporter(std::move(opened), this);

    // Sending a library book for processing asks first.
    TongduConfirmDialogModifier::Services confirm;
    confirm.dialogs = &services.dialogs();
    confirm.cloudImport = &services.cloudImport();
    confirm.session = &services.session();
    confirm.defaults = &services.defaults();
    m_digestConfirm = new TongduConfirmDialogModifier(QString(), confirm, this);
    LibraryController *controller = m_libraryController.get();
    connect(controller, &LibraryController::digestConfirmChanged, this, [this, controller] {
        if (const std::optional<QString> id = controller->digestConfirmBookId()) {
            m_digestConfirm->setBookId(*id);
            controller->dismissDigestConfirm();
            m_digestConfirm->present();
        }
    });

    // The launch task runs when the window first appears; signing in runs
    // the account follow-up again, signing out closes the settings panel.
    // (The root resumes cloud jobs, once per process; the push token has no
    // road here yet.)
    AppLaunch::Services launch;
    launch.process = &services.appLaunch();
    launch.session = &services.session();
    Analytics *analytics = &services.analytics();
    launch.track = [analytics](const QString &event) { analytics->track(event); };
    AccountSyncTrigger *trigger = &services.library().syncTrigger;
    launch.requestSync = [trigger] { trigger->request(true); };
    SettingsRouter *settings = &services.settingsRouter();
    launch.resetSettings = [settings] { settings->resetForSignOut(); };
    UpdateChecker *updateChecker = &services.updates();
    launch.startUpdates = [updateChecker] { updateChecker->startListening(); };
    m_unsetServices += qualifiedMembers(QStringLiteral("AppLaunch"), launch.unsetMembers());
    m_launch = new AppLaunch(std::move(launch), this);

    // The duplicate notice's Open and Show in Library; a failure brought back
    // from the cloud shows the library.
    connect(m_importHost, &ImportWindowHost::openBookRequested, controller,
            [controller](const QString &bookId) { controller->openBook(bookId); });
    connect(m_importHost, &ImportWindowHost::showBookRequested, this,
            [this](const LibraryBookHighlight &highlight) { revealInLibrary(highlight.bookID); });
    services.notifications().addObserver(openFailureLibrary, this,
                                         [this](const Notification &) { returnToLibrary(); });

    // The library menu's "Recently Deleted" and the deletion notice's "View".
    connect(controller, &LibraryController::recentlyDeletedRequested, this,
            &MainWindow::showRecentlyDeleted);
    // Quitting by any road leaves the book as Back does, before anything goes.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        leaveReader();
        keepGeometry();
    });

    hostNotifications(services);
    showLaunchCover(services);
}

void MainWindow::hostNotifications(AppServices &services)
{
    // A clicked notification's book opens here, with its discussion panel,
    // in the window that presents the application-wide prompts.
    // With every window out of sight nobody owns them: the first takes it.
    PushNotificationManager *push = &services.pushNotifications();
    GlobalPromptOwner *owners = &services.globalPrompts();
    const auto consume = [this, push, owners] {
        const std::optional<QString> bookId = push->selectedBookId();
        if (!bookId || (!m_prompts->ownsGlobalPrompts() && owners->owner()))
            return;
        push->clearSelectedBookId();
        m_services.defaults().set(ReaderKeys::discussPanelOpen, true);
        if (isMinimized() || !isVisible())
            showNormal();
        raise();
        activateWindow();
        m_libraryController->openBook(*bookId);
    };
    connect(push, &PushNotificationManager::selectedBookIdChanged, this, consume);
    connect(m_prompts, &WindowPromptOwnership::ownershipChanged, this, [consume](bool owns) {
        if (owns)
            consume();
    });
    // The offer to turn notifications on while a book is processed.
    m_primer = new NotificationPrimerModifier(services.design(), services.notificationPrimer(),
                                              services.cloudImport(), m_pages);
    // Beside a book the banner leaves the discussion column, and its
    // composer, uncovered.
    m_primer->setKeepClear([this]() -> QWidget * {
        return m_reader && m_pages->currentWidget() == m_reader ? m_reader->discussColumn()
                                                                : nullptr;
    });
    connect(m_pages, &QStackedWidget::currentChanged, m_primer,
            &NotificationPrimerModifier::relayout);
}

void MainWindow::revealInLibrary(const QString &bookId)
{
    returnToLibrary();
    m_libraryController->setScope(LibraryScope::all());
    (void)m_libraryController->openExistingBook(bookId, false);
}

void MainWindow::returnToLibrary()
{
    closeBook();
    m_libraryController->closeBook();
}

void MainWindow::updateTitle()
{
    // The metadata is read (or rebuilt from the content file) off the GUI
    // thread; a later book's title wins over an earlier one still on its way.
    const std::optional<QString> bookId
        = m_reader ? std::optional<QString>(m_reader->controller().bookId()) : std::nullopt;
    const quint64 generation = ++m_titleGeneration;
    if (!bookId) {
        setWindowTitle(BookWindowTitle::windowTitle(QString(), QString()));
        return;
    }
    QPointer<MainWindow> self(this);
    // Under a pass of the store's gate: the root waits for a lookup under way
    // before it goes, and one that starts after it went reads nothing.
    std::shared_ptr<WorkGate> store = LocalBookStore::state().workGate();
    QtConcurrent::run([store, bookId]() -> std::optional<LocalBookStore::BookMeta> {
        const std::optional<WorkGate::Pass> pass = store->enter();
        return pass ? BookWindowTitle::lookUp(bookId) : std::nullopt;
    }).then(this, [self, generation](const std::optional<LocalBookStore::BookMeta> &meta) {
        if (!self || generation != self->m_titleGeneration)
            return;
        self->setWindowTitle(BookWindowTitle::windowTitle(BookWindowTitle::bookTitle(meta),
                                                          BookWindowTitle::bookSubtitle(meta)));
    });
}

void MainWindow::buildMenus(AppServices &services)
{
    ReaderCommands::Services commands;
    commands.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    SettingsRouter *settingsRouter = &services.settingsRouter();
    commands.openSettings = [settingsRouter] { settingsRouter->open(0); };
    UpdateFrameworkManager *updateManager = &services.updateManager();
    commands.checkForUpdates = [updateManager] { updateManager->checkForUpdates(); };
    commands.website = LegalLinks::website();
    commands.supportAddress = AppConfig::supportAddress();
    DesignContext design = services.design();
    commands.openKeyboardShortcuts = [this, design] {
        if (!m_shortcuts) {
            m_shortcuts = new KeyboardShortcutsWindow(design, this);
            // Over this window and inside it; later the user's place stays.
            PopupKeeper::of(m_shortcuts, this)->setFirstShowOnly(true);
        }
        m_shortcuts->show();
        m_shortcuts->raise();
        m_shortcuts->activateWindow();
    };
    commands.discussionHasZoom = [this] {
        // The discussion has the zoom while the keyboard is in its column,
        // or after a click in it until a click in the book.
        if (!m_reader || !m_reader->discussColumn())
            return false;
        QWidget *focus = QApplication::focusWidget();
        if (focus && m_reader->discussColumn()->isAncestorOf(focus))
            return true;
        const DiscussPanel *panel = m_reader->discussPanel();
        return panel && panel->panelModel().lastTapWasInPanel()
            && m_reader->discussColumn()->isVisible();
    };
    m_unsetServices += qualifiedMembers(QStringLiteral("ReaderCommands"), commands.unsetMembers());
    m_commands = std::make_unique<ReaderCommands>(services.defaults(), std::move(commands));
    m_menus = new AppMenuBar(menuBar(), *m_commands, this);
    // The library's items go dark while the settings panel is up.
    connect(&services.settingsRouter(), &SettingsRouter::presentedChanged, m_commands.get(),
            &ReaderCommands::setSettingsPresented);
    connect(m_pages, &QStackedWidget::currentChanged, this, &MainWindow::syncCommandProxies);
    // "Display As" in the View menu and the library's own toggle are one choice.
    LibraryController *library = m_libraryController.get();
    connect(m_commands.get(), &ReaderCommands::changed, this, [this, library] {
        const LibraryViewMode mode
            = m_commands->isGridView() ? LibraryViewMode::grid : LibraryViewMode::list;
        if (library->viewMode() != mode)
            library->setViewMode(mode);
    });
    // The library's filter shows checked in the View menu.
    connect(m_libraryController.get(), &LibraryController::displayOptionsChanged, this,
            &MainWindow::syncCommandProxies);
    syncCommandProxies();
}

void MainWindow::syncCommandProxies()
{
    const bool reading = m_reader && m_pages->currentWidget() == m_reader;
    if (reading) {
        ReaderAreaView *view = m_reader;
        ReaderAreaController *c = &view->controller();
        ReaderCommandProxy proxy;
        proxy.zoomIn = [c] { c->zoomIn(); };
        proxy.zoomOut = [c] { c->zoomOut(); };
        proxy.resetZoom = [c] { c->resetZoom(); };
        proxy.focusDiscuss = [c] { c->focusDiscuss(); };
        proxy.toggleBookmark = [c] { c->toggleCurrentBookmark(); };
        proxy.goBack = [view] { view->goBack(); };
        proxy.toggleNavigation = [view] { view->showNavigation(); };
        proxy.toggleDiscussPanel = [c] { c->toggleDiscussPanel(); };
        proxy.isNavigationEnabled = c->isNavigationEnabled();
        proxy.isFindEnabled = c->isFindEnabled();
        proxy.find = [c] { c->openSearchBar(); };
        proxy.findNext = [c] { c->search().stepToNextMatch(); };
        proxy.findPrevious = [c] { c->search().stepToPreviousMatch(); };
        m_commands->setReaderProxy(proxy);
        m_commands->setLibraryProxy(std::nullopt);
        return;
    }
    m_commands->setReaderProxy(std::nullopt);
    LibraryController *controller = m_libraryController.get();
    LibraryCommandProxy library;
    library.importBooks = [this] { m_importHost->openPanel(); };
    library.search = [controller] { controller->openLibrarySearch(); };
    library.progress = controller->contentFilter().progress;
    library.setProgress
        = [controller](ReadingProgressFilter f) { controller->setProgressFilter(f); };
    m_commands->setLibraryProxy(library);
}

void MainWindow::hostLibrarySearch(AppServices &services)
{
    // The top bar's Search shows the library search in place of the shelf
    // while the controller has it open.
    LibraryController *controller = m_libraryController.get();
    m_searchDevice = std::make_unique<SearchInputDevice>();
    connect(m_libraryView, &LibraryView::searchRequested, controller,
            &LibraryController::openLibrarySearch);
    DesignContext design = services.design();
    Defaults *defaults = &services.defaults();
    connect(controller, &LibraryController::librarySearchChanged, this,
            [this, controller, design, defaults] {
                const bool open = controller->isLibrarySearchOpen() && controller->librarySearch();
                if (open && !m_searchPanel) {
                    auto *panel = new LibrarySearchPanel(design, *controller->librarySearch(),
                                                         controller->globalSearchBooks(), *defaults,
                                                         *m_searchDevice, m_libraryView);
                    connect(panel, &LibrarySearchPanel::openFileRequested, controller,
                            &LibraryController::openSearchedBook);
                    connect(panel, &LibrarySearchPanel::jumpToHitRequested, controller,
                            &LibraryController::openSearchHit);
                    connect(panel, &SearchPanelShell::closeRequested, controller,
                            &LibraryController::closeLibrarySearch);
                    m_searchPanel = panel;
                    m_libraryView->setSearchPanel(panel);
                    m_libraryView->showSearchPanel(true);
                    panel->focusSearchField();
                } else if (open) {
                    m_searchPanel->setBooks(controller->globalSearchBooks());
                } else if (m_searchPanel) {
                    m_libraryView->showSearchPanel(false);
                    m_libraryView->setSearchPanel(nullptr);
                    m_searchPanel->deleteLater();
                    m_searchPanel = nullptr;
                }
            });
}

void MainWindow::showRecentlyDeleted()
{
    if (m_recentlyDeleted) {
        m_recentlyDeleted->raise();
        m_recentlyDeleted->activateWindow();
        return;
    }
    LibraryServices &library = m_services.library();
    m_recentlyDeleted
        = RecentlyDeletedView::present(this, m_services.design(), m_services.dialogs(),
                                       library.trash, library.syncCoordinator.trash());
}

QDialog *MainWindow::recentlyDeletedSheet() const { return m_recentlyDeleted; }

SettingsWindow *MainWindow::settingsWindow() const { return m_settings; }

void MainWindow::hostSettings(AppServices &services)
{
    SettingsRouter *router = &services.settingsRouter();
    auto follow = [this, router] {
        if (router->isPresented() && !m_settings && m_prompts->ownsGlobalPrompts()) {
            LibraryServices &library = m_services.library();
            SettingsEnvironment environment {
                m_services.design(),
                m_services.defaults(),
                m_services.clock(),
                m_services.session(),
                m_services.api(),
                m_services.transport(),
                m_services.network(),
                m_services.syncClient(),
                library.syncCoordinator,
                library.trash,
                m_services.dialogs(),
                *router,
                m_services.updates(),
                m_services.autoTongdu(),
                m_services.shares(),
                m_services.deviceListCache(),
                m_services.analytics(),
                [](const QUrl &url) { QDesktopServices::openUrl(url); },
                [](const QString &text) { QGuiApplication::clipboard()->setText(text); },
                [defaults = &m_services.defaults()] {
                    return AppRelaunch::relaunchApplication(*defaults);
                },
                m_services.keychain(),
                m_services.updateManager(),
                m_services.pushNotifications(),
                m_services.bookNotifications(),
            };
            m_settings = new SettingsWindow(environment, this);
            m_settings->open();
        } else if (!router->isPresented() && m_settings) {
            m_settings->close();
        }
    };
    connect(router, &SettingsRouter::presentedChanged, this, follow);
    // A window that takes the prompts over presents a panel still asked for.
    connect(m_prompts, &WindowPromptOwnership::ownershipChanged, this, [follow](bool owns) {
        if (owns)
            follow();
    });
}

void MainWindow::hostUpdates(AppServices &services)
{
    // Every update control leads to the one update window, shown on top of
    // whatever is open (a parentless window, so no sheet blocks it).
    UpdateFrameworkManager *manager = &services.updateManager();
    if (!manager->hasPresenter()) {
        const DesignContext design = services.design();
        manager->setPresenter([manager, design] {
            auto *window = qobject_cast<QWidget *>(manager->adoptedWindow());
            if (!window) {
                auto *made = new UpdateWindow(design, *manager);
                made->setAttribute(Qt::WA_DeleteOnClose);
                manager->adoptWindow(made);
                window = made;
                // Centred over the window it was asked from (a parentless
                // window is otherwise left at the screen's corner where no
                // window manager places it).
                made->adjustSize();
                const QWidget *over = QApplication::activeWindow();
                const QRect area
                    = over ? over->frameGeometry() : made->screen()->availableGeometry();
                made->move(area.center() - made->rect().center());
            }
            window->show();
            window->raise();
            window->activateWindow();
        });
    }
    WindowPromptOwnership *prompts = m_prompts;
    m_updatePrompts
        = new UpdatePromptHost(services.design(), services.updates(), *manager, this,
                               [prompts](bool pending) { return prompts->gatedPrompt(pending); });
    connect(m_prompts, &WindowPromptOwnership::ownershipChanged, m_updatePrompts,
            &UpdatePromptHost::follow);
    // The library's badge names the newer version while one is known.
    UpdateChecker *checker = &services.updates();
    auto badge = [this, checker] {
        const std::optional<UpdateChecker::PlatformConfig> latest = checker->latestConfig();
        m_libraryView->setUpdateVersion(checker->hasNewVersion() && latest
                                            ? std::optional<QString>(latest->latest)
                                            : std::nullopt);
    };
    connect(checker, &UpdateChecker::changed, this, badge);
    badge();
}

QStringList MainWindow::unsetServices() const
{
    return m_services.unsetServices() + m_unsetServices;
}

void MainWindow::leaveReader()
{
    if (m_reader)
        m_reader->controller().leave();
}

void MainWindow::keepGeometry()
{
    m_services.defaults().set(AppKeys::windowGeometry, saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window and quitting (which closes every window) leave the
    // book as Back does.
    leaveReader();
    keepGeometry();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Keys reach the shelf from the start: arrows move among the books and
    // Enter opens one.
    if (!m_focusPlaced) {
        m_focusPlaced = true;
        if (!m_reader)
            m_libraryView->shelf()->setFocus(Qt::OtherFocusReason);
    }
    m_prompts->claimGlobalPrompts();
    m_opened->windowAppeared();
    if (!m_launch->hasRun())
        (void)m_launch->launchTask();
    // Collection changes made elsewhere reach the sync each time the content appears.
    (void)m_services.library().syncTrigger.collectionsDidChange();
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (!isMinimized())
        m_prompts->releaseGlobalPrompts();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_gate)
        m_gate->windowBecameActive();
}

void MainWindow::placeLibrary(AppServices &services)
{
    LibraryServices &library = services.library();
    LibraryController::Services s;
    s.defaults = &services.defaults();
    s.notifications = &services.notifications();
    s.clock = &services.clock();
    s.token = services.sessionToken().reader();
    s.collections = &library.collections;
    s.cloudImport = &library.cloudImport;
    s.trash = &library.trash;
    s.sync = &library.syncCoordinator;
    s.syncTrigger = &library.syncTrigger;
    s.api = &services.api();
    s.importService = &services.importService();
    s.dialogs = &services.dialogs();
    s.cloudFailureClaim = &library.cloudFailureClaim;
    s.exports = &library.exports;
    s.downloads = &library.downloads;
    s.earlierAccountBooks = &services.earlierAccountBooks();
    BookSyncCoordinator *bookSync = &services.bookSync();
    s.fetchBook = [bookSync](const QString &bookId) { return bookSync->requestForLibrary(bookId); };
    s.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    s.supportAddress = AppConfig::supportAddress();
    AccountSyncCoordinator *sync = &library.syncCoordinator;
    s.cloudDigestReady
        = [sync](const QString &bookId) { return sync->digests().isDigestReady(bookId); };
    s.syncProblem = [sync](const QString &bookId) -> std::optional<QString> {
        const auto it = sync->status().migrationProblems().constFind(bookId);
        if (it == sync->status().migrationProblems().constEnd())
            return std::nullopt;
        return *it;
    };
    // The library's sign-in request ("Log in to sync across devices").
    s.signIn = [this] {
        LoginSheet *sheet = m_accountScreens->presentLoginSheet();
        connect(sheet, &QDialog::finished, m_libraryController.get(),
                &LibraryController::dismissLoginSheet);
    };
    // The top bar's Settings and the cloud failure guidance's "Settings"
    // open the panel on Account, its "Free Up Space" on Cloud Storage.
    SettingsRouter *settingsRouter = &services.settingsRouter();
    s.openSettings = [settingsRouter] {
        settingsRouter->open(SettingsPages::rawValue(SettingsPage::account));
    };
    UpdateFrameworkManager *libraryUpdates = &services.updateManager();
    s.checkForUpdates = [libraryUpdates] { libraryUpdates->checkForUpdates(); };
    s.openCloudSpaceSettings = [settingsRouter] {
        settingsRouter->open(SettingsPages::rawValue(SettingsPage::cloudSpace));
    };
    s.search.emplace(SearchServices { &library.searchIndex, library.threads, services.clock(),
                                      services.defaults(), AppLanguage::uiLocale() });
    m_unsetServices += qualifiedMembers(QStringLiteral("LibraryController"), s.unsetMembers());
    m_libraryController = std::make_unique<LibraryController>(std::move(s));
    m_covers = std::make_unique<CoverImageCache>();
    m_libraryView = new LibraryView({ services.design(), *m_libraryController, *m_covers,
                                      &library.collections, &services.notifications(),
                                      &services.foreground() },
                                    m_library);
    static_cast<QVBoxLayout *>(m_library->layout())->addWidget(m_libraryView, 1);

    LibraryController *controller = m_libraryController.get();
    connect(controller, &LibraryController::openBookChanged, this, [this, controller] {
        const std::optional<QString> &id = controller->selectedBookId();
        if (id && (!m_reader || m_reader->property("bookId").toString() != *id)) {
            if (ReaderAreaView *screen = openBook(*id))
                screen->setProperty("bookId", *id);
        }
    });
    controller->reloadBooks();
}

void MainWindow::showLaunchCover(AppServices &services)
{
    // The cover stands over the window while the first covers are decoded
    // (at least 0.85 s, at most about 1.55 s), then fades out. Only the
    // first windows of the process hold it.
    CoverImageCache *covers = m_covers.get();
    auto warmUp = [covers] {
        // The store is read under a pass of its gate, as the lookup above.
        std::shared_ptr<WorkGate> store = LocalBookStore::state().workGate();
        auto work = [covers, store] {
            const std::optional<WorkGate::Pass> pass = store->enter();
            if (!pass)
                return;
            const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
            for (qsizetype i = 0; i < std::min<qsizetype>(books.size(), 40); ++i)
                if (const std::optional<QString> path = LocalBookStore::coverPath(books.at(i).id))
                    covers->image(*path, CoverTier::standard);
        };
        return QtConcurrent::run(std::move(work));
    };
    m_gate
        = new WelcomeGateModel(services.clock(), services.launchState(), std::move(warmUp), this);
    // The cover stays until the session has bootstrapped (the window's launch
    // task runs it); then the sign-in flow, the consent gate or the library,
    // as the session says.
    SessionStore *session = &services.session();
    auto facts = [session] {
        return WelcomeGateModel::SessionFacts { session->bootstrapped(), session->isSignedIn(),
                                                session->hasToken(), session->isAccountRequired(),
                                                session->consentReady() };
    };
    m_gate->setSession(facts());
    m_gate->setActivationRefresh([session] { return refreshSessionOnActivation(session); });
    connect(session, &SessionStore::sessionChanged, m_gate,
            [gate = m_gate, facts] { gate->setSession(facts()); });
    // The launch cover stays above them while it fades.
    auto followGate = [this] {
        m_accountScreens->follow(m_gate->content());
        if (m_launchCover)
            m_launchCover->raise();
    };
    connect(m_gate, &WelcomeGateModel::contentChanged, m_accountScreens, followGate);
    followGate();
    // The sync engine's status pass, whenever the library comes up for a
    // signed-in account: it turns sync on where the user allows it.
    AccountSyncCoordinator *sync = &services.library().syncCoordinator;
    auto statusPass = [gate = m_gate, session, sync] {
        if (gate->content() == WelcomeGateModel::Content::mainContent && session->isSignedIn())
            (void)sync->status().refreshStatus();
    };
    connect(m_gate, &WelcomeGateModel::contentChanged, this, statusPass);
    connect(session, &SessionStore::signedInChanged, this, statusPass);
    statusPass();
    if (m_gate->content() != WelcomeGateModel::Content::launchCover)
        return;
    m_launchCover = new LibraryLaunchCover(services.design(), this);
    m_launchCover->setGeometry(rect());
    m_launchCover->show();
    m_launchCover->raise();
    connect(m_gate, &WelcomeGateModel::contentChanged, this, [this] {
        if (m_gate->content() != WelcomeGateModel::Content::launchCover)
            dismissLaunchCover();
    });
    m_gate->start();
}

void MainWindow::dismissLaunchCover()
{
    if (!m_launchCover)
        return;
    auto *effect = new QGraphicsOpacityEffect(m_launchCover);
    m_launchCover->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", m_launchCover);
    fade->setDuration(280);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<LibraryLaunchCover> cover = m_launchCover;
    connect(fade, &QPropertyAnimation::finished, this, [this, cover] {
        if (cover)
            cover->deleteLater();
        m_launchCover = nullptr;
    });
    fade->start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_launchCover)
        m_launchCover->setGeometry(rect());
    m_accountScreens->fitToWindow();
    if (m_launchCover)
        m_launchCover->raise();
}

void MainWindow::hostImport(AppServices &services)
{
    QWidget *content = m_library;
    auto *layout = static_cast<QVBoxLayout *>(content->layout());

    // Failures of the import: the caller's own (a refused drop, a file that
    // did not import) and the cloud import coordinator's banner.
    auto *banner = new ImportFailureBanner(services.design(), services.cloudImport(), content);
    m_banner = banner;
    layout->insertWidget(0, banner);

    ImportWindowHost::Services host(services.design());
    host.service = &services.importService();
    host.defaults = &services.defaults();
    host.review = &services.importReview();
    host.feedback = &services.importFeedback();
    host.dialogs = &services.dialogs();
    SessionStore *session = &services.session();
    host.performConsent = [session] { return session->acceptConsent(); };
    host.showError = [banner](const Error &error, const QString &fileName) {
        banner->showError(error, fileName);
    };
    // A new drop takes the window's own errors away; a cloud failure stays.
    host.clearError = [banner] { banner->clearWindowErrors(); };
    host.onSignInRequired = [this] { m_accountScreens->presentLoginSheet(); };
    m_importHost = new ImportWindowHost(this, content, std::move(host));

    // "Import Books…" (Ctrl+O) is the File menu's, through the library's commands.
    // The library's Import button and empty state ask for the same panel.
    connect(m_libraryController.get(), &LibraryController::importPanelRequested, m_importHost,
            &ImportWindowHost::openPanel);
}

MainWindow::~MainWindow()
{
    leaveReader();
    // The screen uses the readers' services: it goes first. The library view
    // goes before the controller and the cover cache it draws from.
    delete m_reader;
    // A screen closed just before (its deletion still queued) uses them too.
    qDeleteAll(m_pages->findChildren<ReaderAreaView *>(Qt::FindDirectChildrenOnly));
    delete m_launchCover;
    delete m_libraryView;
}

ReaderAreaView *MainWindow::readerScreen() const { return m_reader; }

LibrarySearchPanel *MainWindow::librarySearchPanel() const { return m_searchPanel; }

KeyboardShortcutsWindow *MainWindow::shortcutsWindow() const { return m_shortcuts; }

void MainWindow::routeLaunch(const QStringList &arguments, const QString &workingDirectory)
{
    const OpenArguments opened = OpenArguments::parse(arguments, workingDirectory);
    m_services.fileOpenRouter().submit(opened.files);
    for (const QString &link : opened.links) {
        if (m_reader)
            m_reader->controller().handleInAppLink(link);
    }
    if (opened.refused.isEmpty())
        return;
    QStringList lines;
    for (const OpenArguments::Refusal &refusal : opened.refused)
        lines.append(refusal.name + QStringLiteral(": ") + refusal.reason);
    m_banner->showError(Error(QStringLiteral("folivo.open"), 1, lines.join(u'\n')));
}

ReaderAreaView *MainWindow::openBook(const QString &bookId)
{
    closeBook();
    // What the desktop still shows about the book is answered by opening it.
    m_services.bookNotifications().withdrawBookNotifications(bookId);
    if (!m_readers) {
        ReaderScreenServices::Base base { m_services.defaults(),
                                          m_services.notifications(),
                                          m_services.clock(),
                                          m_services.library().storage,
                                          m_services.design(),
                                          &m_services.analytics(),
                                          &m_services.library().syncTrigger,
                                          &m_services.library().searchIndex,
                                          &m_services.library().threads,
                                          AppLanguage::uiLocale(),
                                          &m_services.fontDownloader(),
                                          &m_services.epubFontProbe(),
                                          m_covers.get(),
                                          &m_services.library().readingProgress };
        m_readers = std::make_unique<ReaderScreenServices>(
            base, AppPaths::dataDir() + QStringLiteral("/reader-profile"));
        AppServices *root = &m_services;
        m_readers->setDiscussion(
            [root] {
                DiscussViewModel::Services s;
                s.client = &root->discussClient();
                s.threadStore = &root->library().threads;
                s.defaults = &root->defaults();
                s.clock = &root->clock();
                s.storage = &root->library().storage;
                s.notifications = &root->notifications();
                s.syncTrigger = &root->library().syncTrigger;
                s.analytics = &root->analytics();
                s.appReview = &root->appReview();
                s.retriever.sessions = &root->library().retrieverSessions;
                s.retriever.clock = &root->clock();
                AccountSyncTrigger *trigger = &root->library().syncTrigger;
                s.recordThreadDeletion = [trigger](const QString &book, const QString &thread) {
                    trigger->threadDidDelete(book, thread);
                };
                AccountSyncRecorder *recorder = &root->syncRecorder();
                s.recordMessageDeletions
                    = [recorder](const QString &book, const QList<QUuid> &messages) {
                          recorder->recordMessageDeletions(book, messages);
                      };
                return s;
            },
            &root->cloudImport());
        TongduConfirmDialogModifier::Services processing;
        processing.dialogs = &root->dialogs();
        processing.cloudImport = &root->cloudImport();
        processing.session = &root->session();
        processing.defaults = &root->defaults();
        m_readers->setDiscussionExtras(processing, &root->pdfThumbRenderer());
        m_readers->setSignIn([this] { m_accountScreens->presentLoginSheet(); });
        m_readers->setSharing(conversationSharing(root->shares()), [root] {
            const std::optional<QString> token = root->sessionToken().token();
            return token && !token->isEmpty();
        });
    }
    m_reader = m_readers->makeScreen(
        bookId, [this] { returnToLibrary(); }, m_pages);
    m_pages->addWidget(m_reader);
    m_pages->setCurrentWidget(m_reader);
    // The menus follow what the reader offers as it changes (navigation and
    // find come once the book has loaded).
    ReaderAreaController *controller = &m_reader->controller();
    connect(controller, &ReaderAreaController::changed, this, [this, controller] {
        const std::optional<ReaderCommandProxy> &shown = m_commands->readerProxy();
        if (m_reader && &m_reader->controller() == controller && shown
            && (shown->isNavigationEnabled != controller->isNavigationEnabled()
                || shown->isFindEnabled != controller->isFindEnabled()))
            syncCommandProxies();
    });
    // Another device's position, brought by the account as the book opened.
    connect(controller, &ReaderAreaController::remoteProgressPromptChanged, this,
            [this, controller] { presentRemoteProgress(controller); });
    updateTitle();
    return m_reader;
}

void MainWindow::presentRemoteProgress(ReaderAreaController *controller)
{
    LivoDialogCenter &dialogs = m_services.dialogs();
    const std::optional<RemoteProgressPrompt> &prompt = controller->remoteProgressPrompt();
    if (!prompt) {
        if (dialogs.current() && dialogs.current()->id == m_remoteProgressDialog)
            dialogs.dismiss();
        return;
    }
    QPointer<ReaderAreaController> reader(controller);
    LivoDialogSpec spec;
    m_remoteProgressDialog = spec.id;
    spec.title = tr("Sync Reading Progress");
    spec.message = prompt->messageText();
    spec.actions.append(LivoDialogSpec::Action::make(tr("Go to"),
                                                     LivoDialogSpec::Action::Role::normal,
                                                     [reader](const LivoDialogSpec::Outcome &) {
                                                         if (reader)
                                                             reader->acceptRemoteProgress();
                                                     }));
    spec.cancelTitle = tr("Ignore");
    spec.onCancelOutcome = [reader](const LivoDialogSpec::Outcome &) {
        if (reader)
            reader->dismissRemoteProgress();
    };
    dialogs.present(spec);
}

void MainWindow::closeBook()
{
    if (!m_reader)
        return;
    m_pages->setCurrentWidget(m_library);
    if (isVisible())
        m_libraryView->shelf()->setFocus(Qt::OtherFocusReason);
    m_reader->controller().leave();
    // An offer of the book's position goes with the book.
    LivoDialogCenter &dialogs = m_services.dialogs();
    if (dialogs.current() && dialogs.current()->id == m_remoteProgressDialog)
        dialogs.dismiss();
    m_reader->deleteLater();
    m_reader = nullptr;
    updateTitle();
}

} // namespace folivo
