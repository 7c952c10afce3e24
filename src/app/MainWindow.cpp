#include "app/MainWindow.h"

#include "app/AppServices.h"
#include "design/widgets/FolivoAppearanceModifier.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"

#include <QLabel>

namespace folivo {

MainWindow::MainWindow(AppServices &services, QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Folivo"));
    setMinimumSize(1000, 600);
    auto *placeholder = new QLabel(tr("Library"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    FolivoAppearanceModifier::apply(services.design(), this);
    LivoDialogHost::install(services.design(), this, services.dialogs());
}

} // namespace folivo
