#include "design/SelectionPillShape.h"

namespace folivo {

QPainterPath SelectionPillShape::path(const QRectF &rect) const
{
    // y grows downwards. QPainterPath::arcTo measures angles counter-clockwise
    // from 3 o'clock, so the on-screen clockwise half turns below are
    // negative sweeps.
    const qreal r = rect.height() / 2;
    const qreal midX = rect.center().x();
    const qreal half = arrowWidth / 2;
    QPainterPath p;
    if (isArrowAtBottom) {
        p.moveTo(rect.left() + r, rect.bottom());
        p.lineTo(midX - half, rect.bottom());
        p.lineTo(midX, rect.bottom() + arrowHeight);
        p.lineTo(midX + half, rect.bottom());
        p.lineTo(rect.right() - r, rect.bottom());
        // Right end: from the bottom point up round the right to the top.
        p.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), -90, 180);
        p.lineTo(rect.left() + r, rect.top());
        // Left end: from the top point round the left to the bottom.
        p.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 90, 180);
    } else {
        p.moveTo(rect.left() + r, rect.top());
        p.lineTo(midX - half, rect.top());
        p.lineTo(midX, rect.top() - arrowHeight);
        p.lineTo(midX + half, rect.top());
        p.lineTo(rect.right() - r, rect.top());
        // Right end: from the top point down round the right to the bottom.
        p.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -180);
        p.lineTo(rect.left() + r, rect.bottom());
        // Left end: from the bottom point round the left to the top.
        p.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), -90, -180);
    }
    p.closeSubpath();
    return p;
}

} // namespace folivo
