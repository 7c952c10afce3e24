#pragma once

#include "design/DesignContext.h"

#include <QPainterPath>
#include <QPen>

class QEvent;
class QPainter;
class QWidget;

namespace folivo {

// The ring around a control that has the keyboard focus: two points of the
// skin's accent just inside its edge. It shows only while the focus came
// from the keyboard (Tab, Backtab, a shortcut) and the control has not been
// clicked since; a click never shows it.
namespace FocusRing {

constexpr qreal width = 2;

// Follows the control's focus and presses: the control (or whoever filters
// its events) hands every event it receives here.
void track(QWidget *widget, const QEvent *event);
// The widget has the focus, the keyboard gave it and no click came since.
bool isShown(const QWidget *widget);
// The ring's colour in the widget's appearance.
QColor color(DesignContext design, const QWidget *widget);
// The pen of a control that rings itself whenever it has the focus (after a
// click too), along a shape of its own: color() at `opacity`, `width` wide.
QPen pen(DesignContext design, const QWidget *widget, double opacity, qreal width);
// Strokes the ring along `shape` (the control's outline) when isShown().
void paint(QPainter &painter, DesignContext design, const QWidget *widget,
           const QPainterPath &shape);
// A capsule or rounded rectangle inside `rect`, inset so the whole stroke shows.
QPainterPath outline(const QRectF &rect, qreal radius);

} // namespace FocusRing

} // namespace folivo
