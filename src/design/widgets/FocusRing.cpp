/*
 * Remembers on the widget itself, in a dynamic property, whether the keyboard brought the focus,
 * and draws a ring from that. track() writes the flag and isShown() combines it with the actual
 * focus, so a widget whose events do not pass through track() shows no ring from paint(). color()
 * and pen() ignore the flag.
 */
#include "design/widgets/FocusRing.h"

#include "design/Theme.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

namespace folivo {

namespace {
const char *const keyboardFocus = "folivoKeyboardFocus";
} // namespace

void FocusRing::track(QWidget *widget, const QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
        // Written at every FocusIn, false included, so focus gained by a click replaces an earlier
        // keyboard mark.
        widget->setProperty(keyboardFocus,
                            reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                                || reason == Qt::ShortcutFocusReason);
        break;
    }
    case QEvent::FocusOut:
    case QEvent::MouseButtonPress:
        // Acts only if the mark was set, which spares a repaint at each ordinary click.
        if (widget->property(keyboardFocus).toBool()) {
            widget->setProperty(keyboardFocus, false);
            widget->update();
        }
        break;
    default:
        break;
    }
}

bool FocusRing::isShown(const QWidget *widget)
{
    return widget && widget->hasFocus() && widget->property(keyboardFocus).toBool();
}

QColor FocusRing::color(DesignContext design, const QWidget *widget)
{
    return Theme::Colors::accent(design.themes)
        .resolve(WidgetAppearance::of(widget, design.appearance));
}

QPen FocusRing::pen(DesignContext design, const QWidget *widget, double opacity, qreal width)
{
    QColor ring = color(design, widget);
    ring.setAlphaF(float(opacity));
    return QPen(ring, width);
}

QPainterPath FocusRing::outline(const QRectF &rect, qreal radius)
{
    // The stroke is centred on its path, so half its width is taken off each side. For a 40 by 20
    // rectangle with radius 10 the path is 38 by 18 with radius 9, still a capsule.
    const qreal inset = width / 2;
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    return SurfacePainter::roundedRect(
        r, std::clamp(radius - inset, 0.0, std::min(r.width(), r.height()) / 2));
}

void FocusRing::paint(QPainter &painter, DesignContext design, const QWidget *widget,
                      const QPainterPath &shape)
{
    if (!isShown(widget))
        return;
    painter.save();
    // The caller may have dimmed the painter; the ring is drawn at full opacity, and restore()
    // gives the caller its settings back.
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(design, widget), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

} // namespace folivo
