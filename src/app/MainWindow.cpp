#include "app/MainWindow.h"

#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "import/ImportFailureBanner.h"
#include "import/ImportWindowHost.h"
#include "platform/AppPaths.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderScreenServices.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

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
    layout->addStretch(1);
    auto *placeholder = new QLabel(tr("Library"), content);
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder);
    layout->addStretch(1);
    m_library = content;
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(content);
    setCentralWidget(m_pages);
    hostImport(services);
    FolivoAppearanceModifier::apply(services.design(), this);
    LivoDialogHost::install(services.design(), this, services.dialogs());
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

    auto *button = new QPushButton(tr("Import Books…"), content);
    button->setObjectName(QStringLiteral("importBooksButton"));
    button->setAccessibleName(tr("Import Books"));
    connect(button, &QPushButton::clicked, m_importHost, &ImportWindowHost::openPanel);
    layout->insertWidget(layout->count() - 1, button, 0, Qt::AlignHCenter);
}

MainWindow::~MainWindow()
{
    // The screen uses the readers' services: it goes first.
    delete m_reader;
}

ReaderAreaView *MainWindow::readerScreen() const { return m_reader; }

ReaderAreaView *MainWindow::openBook(const QString &bookId)
{
    closeBook();
    if (!m_readers) {
        ReaderScreenServices::Base base {
            m_services.defaults(),        m_services.notifications(), m_services.clock(),
            m_services.library().storage, m_services.design(),        &m_services.analytics(),
            &m_services.fontDownloader(), &m_services.epubFontProbe()
        };
        m_readers = std::make_unique<ReaderScreenServices>(
            base, AppPaths::dataDir() + QStringLiteral("/reader-profile"));
    }
    m_reader = m_readers->makeScreen(
        bookId, [this] { closeBook(); }, m_pages);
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
