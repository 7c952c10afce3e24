#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"

#include <QColor>
#include <QFont>

class QWidget;

namespace folivo {

// The theme's colours resolved for one widget (its own appearance, light or
// dark), and the plain fonts and text tints views draw their labels with.
namespace ThemePaint {
QColor resolve(const ThemeColor &color, const QWidget *widget, const DesignContext &design);
QColor ink(const QWidget *widget, const DesignContext &design);
QColor accent(const QWidget *widget, const DesignContext &design);
QColor errorRed(const QWidget *widget, const DesignContext &design);
QFont font(qreal pointSize, QFont::Weight weight = QFont::Normal);
// Sets the colour a label's text is drawn in.
void tint(QWidget *widget, const QColor &color);
} // namespace ThemePaint

} // namespace folivo
