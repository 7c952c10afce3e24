#include "app/MainWindow.h"

#include "account/SessionStore.h"
#include "app/AppLanguage.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "import/ImportFailureBanner.h"
#include "import/ImportWindowHost.h"
#include "library/store/LocalBookStore.h"
#include "library/view/CoverImageCache.h"
#include "library/view/LibraryLaunchCover.h"
#include "library/view/LibraryLaunchHold.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "platform/AppPaths.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderScreenServices.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace folivo {

MainWindow::MainWindow(AppServices &services, QWidget *parent)
    : QMainWindow(parent)
    , m_services(services)
{
    setWindowTitle(QStringLiteral("Folivo"));
    setMinimumSize(1000, 600);
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("mainContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_library = content;
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(content);
    setCentralWidget(m_pages);
    placeLibrary(services);
    hostImport(services);
    FolivoAppearanceModifier::apply(services.design(), this);
    LivoDialogHost::install(services.design(), this, services.dialogs());
    showLaunchCover(services);
}

void MainWindow::placeLibrary(AppServices &services)
{
    LibraryServices &library = services.library();
    LibraryController::Services s;
    s.defaults = &services.defaults();
    s.notifications = &services.notifications();
    s.clock = &services.clock();
    s.collections = &library.collections;
    s.cloudImport = &library.cloudImport;
    s.trash = &library.trash;
    s.sync = &library.syncCoordinator;
    s.syncTrigger = &library.syncTrigger;
    s.api = &services.api();
    s.importService = &services.importService();
    s.dialogs = &services.dialogs();
    m_libraryController = std::make_unique<LibraryController>(std::move(s));
    m_covers = std::make_unique<CoverImageCache>();
    m_libraryView = new LibraryView({ services.design(), *m_libraryController, *m_covers,
                                      &library.collections, &services.notifications() },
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
    // (at least 0.8 s, at most about 1.5 s), then fades out.
    m_launchCover = new LibraryLaunchCover(services.design(), this);
    m_launchCover->setGeometry(rect());
    m_launchCover->show();
    m_launchCover->raise();
    m_launchHold = new LibraryLaunchHold(services.clock(), this);
    CoverImageCache *covers = m_covers.get();
    auto warmUp = [covers] {
        const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
        for (qsizetype i = 0; i < std::min<qsizetype>(books.size(), 40); ++i)
            if (const std::optional<QString> path = LocalBookStore::coverPath(books.at(i).id))
                covers->image(*path, CoverTier::standard);
    };
    connect(m_launchHold, &LibraryLaunchHold::ended, this, [this] {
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
    });
    m_launchHold->start(QtConcurrent::run(std::move(warmUp)));
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_launchCover)
        m_launchCover->setGeometry(rect());
}

void MainWindow::hostImport(AppServices &services)
{
    QWidget *content = m_library;
    auto *layout = static_cast<QVBoxLayout *>(content->layout());

    // Failures of the import: the caller's own (a refused drop, a file that
    // did not import) and the cloud import coordinator's banner.
    auto *banner = new ImportFailureBanner(services.design(), services.cloudImport(), content);
    layout->insertWidget(0, banner);

    ImportWindowHost::Services host(services.design());
    host.service = &services.importService();
    host.defaults = &services.defaults();
    host.review = &services.importReview();
    host.feedback = &services.importFeedback();
    SessionStore *session = &services.session();
    host.performConsent = [session] { return session->acceptConsent(); };
    host.showError = [banner](const Error &error) { banner->showError(error); };
    // No sign-in screen exists yet: without this handler a signed-out user's
    // files are imported on this device instead of waiting for a sign-in.
    host.onSignInRequired = nullptr;
    m_importHost = new ImportWindowHost(this, content, std::move(host));

    auto *importAction = new QAction(tr("Import Books…"), this);
    importAction->setShortcut(QKeySequence::Open);
    connect(importAction, &QAction::triggered, m_importHost, &ImportWindowHost::openPanel);
    addAction(importAction);
    // The library's Import button and empty state ask for the same panel.
    connect(m_libraryController.get(), &LibraryController::importPanelRequested, m_importHost,
            &ImportWindowHost::openPanel);
}

MainWindow::~MainWindow()
{
    // The screen uses the readers' services: it goes first. The library view
    // goes before the controller and the cover cache it draws from.
    delete m_reader;
    delete m_launchCover;
    delete m_libraryView;
}

ReaderAreaView *MainWindow::readerScreen() const { return m_reader; }

ReaderAreaView *MainWindow::openBook(const QString &bookId)
{
    closeBook();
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
                                          AppLanguage::uiLocale() };
        m_readers = std::make_unique<ReaderScreenServices>(
            base, AppPaths::dataDir() + QStringLiteral("/reader-profile"));
    }
    m_reader = m_readers->makeScreen(
        bookId,
        [this] {
            closeBook();
            m_libraryController->closeBook();
        },
        m_pages);
    m_pages->addWidget(m_reader);
    m_pages->setCurrentWidget(m_reader);
    return m_reader;
}

void MainWindow::closeBook()
{
    if (!m_reader)
        return;
    m_pages->setCurrentWidget(m_library);
    m_reader->controller().leave();
    m_reader->deleteLater();
    m_reader = nullptr;
}

} // namespace folivo
