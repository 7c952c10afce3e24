#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QString>

namespace folivo {

// The reading-progress text of a grid cell and the strip along a cover's foot.
namespace BookReadingProgressBar {
// "Unread" at 0 or below, "100%" from 0.98, else the rounded percentage.
QString progressLabel(double pct);
constexpr qreal scrimHeight = 34;
constexpr qreal barHeight = 4.5;
// The strip is drawn only for progress above 0.
bool isShown(double pct);
// The track inside a cover: 4.5 high, 8 in from the sides, 7 up from the foot.
QRectF trackRect(const QRectF &cover);
// pct of the track, at least a 4.5 dot, at most the whole track.
qreal fillWidth(double pct, qreal trackWidth);
} // namespace BookReadingProgressBar

// Where the badges over a grid cover go: top leading outside selection mode,
// bottom leading (clear of the selection mark) inside it.
namespace BookCoverBadgeLayout {
Qt::Alignment alignment(bool selectionMode);
QMarginsF insets(bool selectionMode);
// The badge's rectangle of `badgeSize` inside `cover`.
QRectF place(const QRectF &cover, const QSizeF &badgeSize, bool selectionMode);
} // namespace BookCoverBadgeLayout

// The library shelf's measures, in points.
namespace LibraryShelfMetrics {
constexpr qreal columnWidth = 120;
constexpr qreal columnSpacing = 24;
constexpr qreal rowSpacing = 28;
constexpr qreal gridPadding = 24;
constexpr qreal listPaddingVertical = 8;
constexpr qreal coverCorner = 8;
constexpr qreal captionTop = 9;
constexpr qreal captionHeight = 20;
constexpr qreal listThumbWidth = 44;
constexpr qreal listThumbHeight = 66;
constexpr qreal listRowPaddingH = 24;
constexpr qreal listRowPaddingV = 8;
constexpr qreal listSpacing = 16;
constexpr qreal selectionMarkSide = 18;
// A grid cell: the 2:3 cover, then the caption row.
qreal gridCellHeight();
qreal listRowHeight();
// How many columns fit `width` (at least one).
int columnCount(qreal width);
} // namespace LibraryShelfMetrics

// The parts of a grid cell laid out in its rectangle.
struct GridCellGeometry
{
    QRectF cover;
    QRectF caption; // the caption text
    QRectF status; // the status cluster at the caption's end
    QRectF selectionMark;
    QRectF ring; // 4 outside the cell
    QRectF conflictBadge;

    static constexpr qreal conflictBadgeSide = 17;
    static GridCellGeometry make(const QRectF &cell, bool selectionMode);
};

// The parts of a list row laid out in its rectangle.
struct ListRowGeometry
{
    QRectF selectionMark; // empty outside selection mode
    QRectF thumbnail;
    QRectF title;
    QRectF meta;
    QRectF status;
    QRectF conflictBadge;

    static ListRowGeometry make(const QRectF &row, bool selectionMode, qreal statusWidth);
};

} // namespace folivo
