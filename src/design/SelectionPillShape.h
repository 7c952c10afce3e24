#pragma once

#include <QPainterPath>
#include <QRectF>

namespace folivo {

// The outline of the selection pill: a capsule (ends of radius half the
// height) with an arrow 8 wide and 4 high centred on the bottom or top edge,
// its tip outside `rect`.
struct SelectionPillShape
{
    bool isArrowAtBottom = true;

    static constexpr qreal arrowWidth = 8;
    static constexpr qreal arrowHeight = 4;

    QPainterPath path(const QRectF &rect) const;
};

} // namespace folivo
