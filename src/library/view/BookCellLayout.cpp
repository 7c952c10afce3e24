#include "library/view/BookCellLayout.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace folivo {

QString BookReadingProgressBar::progressLabel(double pct)
{
    if (pct <= 0)
        return QCoreApplication::translate("BookReadingProgressBar", "Unread");
    if (pct >= 0.98)
        return QStringLiteral("100%");
    return QString::number(qint64(std::round(pct * 100))) + QLatin1Char('%');
}

bool BookReadingProgressBar::isShown(double pct) { return pct > 0; }

QRectF BookReadingProgressBar::trackRect(const QRectF &cover)
{
    return { cover.left() + 8, cover.bottom() - 7 - barHeight, std::max(0.0, cover.width() - 16),
             barHeight };
}

qreal BookReadingProgressBar::fillWidth(double pct, qreal trackWidth)
{
    const qreal wanted = pct > 1 ? trackWidth : pct * trackWidth;
    return std::min(std::max(wanted, barHeight), trackWidth);
}

Qt::Alignment BookCoverBadgeLayout::alignment(bool selectionMode)
{
    return selectionMode ? (Qt::AlignBottom | Qt::AlignLeading) : (Qt::AlignTop | Qt::AlignLeading);
}

QMarginsF BookCoverBadgeLayout::insets(bool selectionMode)
{
    // left (leading), top, right (trailing), bottom
    return selectionMode ? QMarginsF(6, 6, 6, 18) : QMarginsF(6, 6, 6, 6);
}

QRectF BookCoverBadgeLayout::place(const QRectF &cover, const QSizeF &badgeSize, bool selectionMode)
{
    const QRectF inner = cover.marginsRemoved(insets(selectionMode));
    const qreal y = selectionMode ? inner.bottom() - badgeSize.height() : inner.top();
    return { QPointF(inner.left(), y), badgeSize };
}

qreal LibraryShelfMetrics::gridCellHeight()
{
    return columnWidth * 3 / 2 + captionTop + captionHeight;
}

qreal LibraryShelfMetrics::listRowHeight() { return listThumbHeight + 2 * listRowPaddingV; }

int LibraryShelfMetrics::columnCount(qreal width)
{
    const qreal usable = width - 2 * gridPadding;
    return std::max(1, int(std::floor((usable + columnSpacing) / (columnWidth + columnSpacing))));
}

GridCellGeometry GridCellGeometry::make(const QRectF &cell, bool selectionMode)
{
    using namespace LibraryShelfMetrics;
    GridCellGeometry g;
    g.cover = QRectF(cell.left(), cell.top(), cell.width(), cell.width() * 3 / 2);
    // The caption row: 9 below the cover, 20 high, 2 + 1 in from the sides.
    const QRectF row(cell.left() + 3, g.cover.bottom() + captionTop, cell.width() - 6,
                     captionHeight);
    g.status = QRectF(row.right() - captionHeight, row.top(), captionHeight, captionHeight);
    g.caption = QRectF(row.left(), row.top(), row.width() - g.status.width() - 2, row.height());
    g.selectionMark = selectionMode
        ? QRectF(cell.left() + 6, cell.top() + 6, selectionMarkSide, selectionMarkSide)
        : QRectF();
    g.ring = QRectF(cell.left(), cell.top(), cell.width(),
                    g.cover.height() + captionTop + captionHeight)
                 .adjusted(-4, -4, 4, 4);
    g.conflictBadge = BookCoverBadgeLayout::place(
        g.cover, QSizeF(conflictBadgeSide, conflictBadgeSide), selectionMode);
    return g;
}

ListRowGeometry ListRowGeometry::make(const QRectF &row, bool selectionMode, qreal statusWidth)
{
    using namespace LibraryShelfMetrics;
    ListRowGeometry g;
    const QRectF inner
        = row.adjusted(listRowPaddingH, listRowPaddingV, -listRowPaddingH, -listRowPaddingV);
    qreal x = inner.left();
    const qreal midY = inner.center().y();
    if (selectionMode) {
        g.selectionMark = QRectF(x, midY - 12, 24, 24);
        x += 24 + listSpacing;
    }
    g.thumbnail = QRectF(x, midY - listThumbHeight / 2, listThumbWidth, listThumbHeight);
    x = g.thumbnail.right() + listSpacing;
    g.status = QRectF(inner.right() - 1 - statusWidth, midY - 12, statusWidth, 24);
    const qreal textRight = g.status.left() - listSpacing;
    g.title = QRectF(x, midY - 19, std::max(0.0, textRight - x), 18);
    g.meta = QRectF(x, midY + 6, std::max(0.0, textRight - x), 14);
    // The badge at 0.8 scale, 2 in from the thumbnail's top-leading corner.
    const qreal side = GridCellGeometry::conflictBadgeSide * 0.8;
    g.conflictBadge = QRectF(g.thumbnail.left() + 2, g.thumbnail.top() + 2, side, side);
    return g;
}

} // namespace folivo
