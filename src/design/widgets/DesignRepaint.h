#pragma once

#include "design/DesignContext.h"

class QWidget;

namespace folivo {

// Repaints `widget` whenever the skin or the appearance changes, for views
// that work their colours out at each drawing.
void repaintOnDesignChange(QWidget *widget, DesignContext design);

} // namespace folivo
