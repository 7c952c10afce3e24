#include "settings/LicensesView.h"

namespace folivo {

LicensesView::LicensesView(const DesignContext &design, QWidget *parent)
    : QDialog(parent)
{
    Q_UNUSED(design);
    setWindowTitle(tr("Open Source Licenses"));
}

} // namespace folivo
