#include "app/MainWindow.h"

#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "import/ImportFailureBanner.h"
#include "import/ImportWindowHost.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace folivo {

MainWindow::MainWindow(AppServices &services, QWidget *parent)
    : QMainWindow(parent)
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
    setCentralWidget(content);
    hostImport(services);
    FolivoAppearanceModifier::apply(services.design(), this);
    LivoDialogHost::install(services.design(), this, services.dialogs());
}

void MainWindow::hostImport(AppServices &services)
{
    QWidget *content = centralWidget();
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

} // namespace folivo
