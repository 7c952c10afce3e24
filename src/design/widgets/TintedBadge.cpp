/*
 * Paints a rounded tint behind a ThemedText and then lets the base class draw the text on top,
 * both from the same resolved colour.
 */
#include "design/widgets/TintedBadge.h"

#include <QPainter>
#include <QPainterPath>

namespace folivo {

TintedBadge::TintedBadge(DesignContext design, const QString &text, qreal pointSize,
                         QFont::Weight weight, std::function<ThemeColor()> color, QWidget *parent)
    : ThemedText(design, text, pointSize, weight, std::move(color), parent)
{
    setWordWrap(false);
    setContentsMargins(6, 2, 6, 2);
}

void TintedBadge::paintEvent(QPaintEvent *event)
{
    {
        // Scoped so that this painter ends before the base class opens its own on the widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        QColor tint = resolvedColor();
        tint.setAlphaF(tint.alphaF() * 0.1);
        painter.fillPath(shape, tint);
    }
    ThemedText::paintEvent(event);
}

} // namespace folivo
