#pragma once

#include "design/DesignContext.h"

#include <QDialog>

namespace folivo {

// The open-source acknowledgements sheet. Placeholder until its list lands:
// an empty sheet with the same constructor.
class LicensesView : public QDialog
{
    Q_OBJECT
public:
    explicit LicensesView(const DesignContext &design, QWidget *parent = nullptr);
};

} // namespace folivo
