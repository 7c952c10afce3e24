#pragma once

#include "cloud/transfers/BookDownloadState.h"

#include <QDateTime>
#include <QMarginsF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>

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

// The trailing controls of a caption row, right to left: the optional
// "More" button (22 wide, moved 6 over the badge), the Digest badge's 22
// slot and the cloud mark's 28; all as tall as the row, centred on it.
namespace BookStatusTrailing {
constexpr qreal cloudWidth = 28;
constexpr qreal cloudIconSize = 12.075;
constexpr qreal badgeWidth = 22;
constexpr qreal moreWidth = 22;
constexpr qreal moreOverlap = 6;
constexpr qreal gridHeight = 20;
constexpr qreal listHeight = 24;

struct Geometry
{
    QRectF cloudMark;
    QRectF digestBadge;
    QRectF moreButton; // empty without a menu
    QRectF bounds; // the whole row of controls
};
// The row's width: 50, or 66 with the "More" button.
qreal width(bool hasMore);
// The controls ending at `trailing` (the x of the row's end), centred on `centreY`.
Geometry make(qreal trailing, qreal centreY, qreal height, bool hasMore);

enum class Part { none, cloudMark, digestBadge, moreButton };
// Which control a click at `pos` lands on. The "More" button lies above the
// badge where they overlap; the mark and the badge count only when they
// take clicks.
Part hitTest(const Geometry &g, const QPointF &pos, bool cloudTakesClicks, bool badgeTakesClicks);
} // namespace BookStatusTrailing

// The three dots of the "More" button, from the trailing end of its frame.
namespace BookMoreButton {
constexpr qreal dotDiameter = 25.0 / 12.0;
constexpr qreal dotSpacing = 1.5625;
constexpr qreal trailingInset = 1.5625;
std::array<QRectF, 3> dotRects(const QRectF &frame);
} // namespace BookMoreButton

// What a book's cloud mark shows.
namespace BookCloudMark {
enum class Content {
    nothing, // readable from local files
    ring, // a download with a known fraction
    spinner, // a download without one, or a wait
    cloud, // paused, or only in the cloud: grey
    dangerCloud // failed: red
};
Content content(const std::optional<BookDownloadState> &download, bool locallyReadable);
} // namespace BookCloudMark

// The download ring: a track and an arc that starts at the top and grows
// clockwise, or a short arc turning once a second.
namespace BookProgressRing {
constexpr qreal sizeFactor = 0.85; // of the mark's icon size
constexpr qreal lineWidth = 2;
constexpr qreal trackOpacity = 0.3;
constexpr qreal spinnerLength = 0.28;
constexpr int spinnerIntervalMs = 50;
// The ring's square, centred in the mark's box.
QRectF box(const QRectF &markBox, qreal iconSize);
// How much of the circle the arc covers: the fraction held to 0.02 ... 1.
qreal trimEnd(double fraction);
// The spinner's start, in degrees clockwise from three o'clock: the
// fractional second of `at` (counted from 2001-01-01) turned into a full turn, less 90.
qreal spinnerStartAngle(const QDateTime &at);
} // namespace BookProgressRing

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
    BookStatusTrailing::Geometry trailing;

    static constexpr qreal conflictBadgeSide = 17;
    // Outside selection mode the caption row carries the "More" button.
    static GridCellGeometry make(const QRectF &cell, bool selectionMode);
};

// The parts of a list row laid out in its rectangle.
struct ListRowGeometry
{
    QRectF selectionMark; // empty outside selection mode
    QRectF thumbnail;
    QRectF title;
    QRectF meta;
    QRectF status; // the trailing controls
    QRectF conflictBadge;
    BookStatusTrailing::Geometry trailing;

    static ListRowGeometry make(const QRectF &row, bool selectionMode);
};

// The shelf's import entry, shaped like a book: the tile's 2:3 jacket with
// its title line under it (9 below, 20 high, 2 in from the sides), the
// row's 44 by 66 jacket with its title 16 after it (the row padded 24 and 8).
struct ImportEntryGeometry
{
    QRectF jacket;
    QRectF title;

    static constexpr qreal gridTitleSize = 10.5;
    static constexpr qreal listTitleSize = 15;
    static constexpr qreal titleLineHeight = 20;
    static ImportEntryGeometry grid(const QRectF &cell);
    static ImportEntryGeometry list(const QRectF &row);
};

} // namespace folivo
