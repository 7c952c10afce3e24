/*
 * Turns a cell or row rectangle and a few flags into the rectangles, labels and marks that the
 * library shelf shows. Nothing here paints, and apart from one constant time reference nothing is
 * kept between calls, so equal input gives equal layout. The grid and list builders place the
 * cover first, let BookStatusTrailing claim the trailing end, and give the text whatever width is
 * left. Hit-testing works on the geometry built that way, so it has to be given the one made for
 * the rectangle and mode on screen.
 */
#include "library/view/BookCellLayout.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace folivo {

QString BookReadingProgressBar::progressLabel(double pct)
{
    // Negative values count as unread; a tiny positive one does not: 0.004 rounds to "0%".
    if (pct <= 0)
        return QCoreApplication::translate("BookReadingProgressBar", "Unread");
    // Tested before rounding, so 0.979 still reads "98%" while 0.98 jumps to "100%" and "99%"
    // never appears.
    if (pct >= 0.98)
        return QStringLiteral("100%");
    return QString::number(qint64(std::round(pct * 100))) + QLatin1Char('%');
}

bool BookReadingProgressBar::isShown(double pct) { return pct > 0; }

QRectF BookReadingProgressBar::trackRect(const QRectF &cover)
{
    // A 120 by 180 cover at the origin gives a track at (8, 168.5), 104 wide. The floor of 0 keeps
    // a cover narrower than 16 from producing a negative width.
    return { cover.left() + 8, cover.bottom() - 7 - barHeight, std::max(0.0, cover.width() - 16),
             barHeight };
}

qreal BookReadingProgressBar::fillWidth(double pct, qreal trackWidth)
{
    const qreal wanted = pct > 1 ? trackWidth : pct * trackWidth;
    // The lower bound is applied first and the track's width last, so a track narrower than 4.5 is
    // filled but not overrun. On a 104 track, 0.01 asks for 1.04 and gets 4.5; 0.5 gets 52.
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
    // The larger bottom inset lifts the badge in selection mode: on a 120 by 180 cover at the
    // origin, a 17 high badge starts at y 145 there and at y 6 otherwise.
    const qreal y = selectionMode ? inner.bottom() - badgeSize.height() : inner.top();
    return { QPointF(inner.left(), y), badgeSize };
}

qreal BookStatusTrailing::width(bool hasMore)
{
    // The button adds 22 - 6 = 16, since its first 6 lie over the badge's slot.
    return cloudWidth + badgeWidth + (hasMore ? moreWidth - moreOverlap : 0);
}

BookStatusTrailing::Geometry BookStatusTrailing::make(qreal trailing, qreal centreY, qreal height,
                                                      bool hasMore)
{
    Geometry g;
    const qreal top = centreY - height / 2;
    // The total width is taken off the trailing end first, then the parts are laid left to right,
    // so the last one ends exactly at `trailing`. For 117 with the button: mark 51 to 79, badge 79
    // to 101, button 95 to 117.
    const qreal left = trailing - width(hasMore);
    g.cloudMark = QRectF(left, top, cloudWidth, height);
    g.digestBadge = QRectF(g.cloudMark.right(), top, badgeWidth, height);
    if (hasMore)
        g.moreButton = QRectF(g.digestBadge.right() - moreOverlap, top, moreWidth, height);
    g.bounds = QRectF(left, top, trailing - left, height);
    return g;
}

BookStatusTrailing::Part BookStatusTrailing::hitTest(const Geometry &g, const QPointF &pos,
                                                     bool cloudTakesClicks, bool badgeTakesClicks)
{
    // The order settles shared points: the button wins the 6 wide overlap, and the badge wins the
    // edge it shares with the mark, because QRectF::contains counts edges as inside.
    if (!g.moreButton.isEmpty() && g.moreButton.contains(pos))
        return Part::moreButton;
    if (badgeTakesClicks && g.digestBadge.contains(pos))
        return Part::digestBadge;
    if (cloudTakesClicks && g.cloudMark.contains(pos))
        return Part::cloudMark;
    return Part::none;
}

std::array<QRectF, 3> BookMoreButton::dotRects(const QRectF &frame)
{
    std::array<QRectF, 3> dots;
    const qreal top = frame.center().y() - dotDiameter / 2;
    qreal right = frame.right() - trailingInset;
    // Placed from the trailing end inwards but stored by index, so the array still runs left to
    // right.
    for (int i = 2; i >= 0; --i) {
        dots[size_t(i)] = QRectF(right - dotDiameter, top, dotDiameter, dotDiameter);
        right -= dotDiameter + dotSpacing;
    }
    return dots;
}

BookCloudMark::Content BookCloudMark::content(const std::optional<BookDownloadState> &download,
                                              bool locallyReadable)
{
    using Kind = BookDownloadState::Kind;
    // Local files matter only while there is no download state; once there is one, its kind alone
    // decides.
    if (!download)
        return locallyReadable ? Content::nothing : Content::cloud;
    switch (download->kind) {
    case Kind::downloading:
        return download->fraction ? Content::ring : Content::spinner;
    case Kind::fetchingMetadata:
    case Kind::waitingForSync:
    case Kind::preparingToRead:
    case Kind::waitingForSource:
        return Content::spinner;
    case Kind::paused:
        return Content::cloud;
    case Kind::failed:
        return Content::dangerCloud;
    }
    return Content::nothing;
}

QRectF BookProgressRing::box(const QRectF &markBox, qreal iconSize)
{
    const qreal side = iconSize * sizeFactor;
    return { markBox.center().x() - side / 2, markBox.center().y() - side / 2, side, side };
}

qreal BookProgressRing::trimEnd(double fraction)
{
    // The comparison is negated because a comparison with NaN is false, which sends NaN to the
    // floor as well.
    if (!(fraction >= 0.02)) // below the floor, negative or NaN
        return 0.02;
    return std::min(fraction, 1.0);
}

qreal BookProgressRing::spinnerStartAngle(const QDateTime &at)
{
    static const qint64 reference
        = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 ms = at.toMSecsSinceEpoch() - reference;
    // The remainder of a negative number is negative in C++, so times before the reference are
    // shifted into 0 to 999: -250 becomes 750. A value of 250 gives 0.25 * 360 - 90 = 0 degrees.
    const qint64 withinSecond = ((ms % 1000) + 1000) % 1000;
    return withinSecond / 1000.0 * 360 - 90;
}

qreal LibraryShelfMetrics::gridCellHeight()
{
    // 180 for the cover, 9 for the gap and 20 for the caption: 209. GridCellGeometry::make uses
    // the same sums, so the two must change together.
    return columnWidth * 3 / 2 + captionTop + captionHeight;
}

qreal LibraryShelfMetrics::listRowHeight() { return listThumbHeight + 2 * listRowPaddingV; }

int LibraryShelfMetrics::columnCount(qreal width)
{
    const qreal usable = width - 2 * gridPadding;
    // n columns have n - 1 gaps, so one spacing is added before dividing by column plus gap. A
    // width of 600 leaves 552 usable, and 576 / 144 gives 4; at 599 it is 3. Widths too small for
    // a column still give 1.
    return std::max(1, int(std::floor((usable + columnSpacing) / (columnWidth + columnSpacing))));
}

GridCellGeometry GridCellGeometry::make(const QRectF &cell, bool selectionMode)
{
    using namespace LibraryShelfMetrics;
    GridCellGeometry g;
    // The height comes from the cell's width, not from its own height, which keeps the cover at
    // 2:3.
    g.cover = QRectF(cell.left(), cell.top(), cell.width(), cell.width() * 3 / 2);
    // The caption row: 9 below the cover, 20 high, 2 + 1 in from the sides.
    const QRectF row(cell.left() + 3, g.cover.bottom() + captionTop, cell.width() - 6,
                     captionHeight);
    // Selection mode drops the "More" button, which leaves the caption 16 more: in a 120 wide cell
    // the text gets 48 normally and 64 while selecting.
    g.trailing = BookStatusTrailing::make(row.right(), row.center().y(),
                                          BookStatusTrailing::gridHeight, !selectionMode);
    g.status = g.trailing.bounds;
    g.caption
        = QRectF(row.left(), row.top(), std::max(0.0, g.status.left() - row.left()), row.height());
    g.selectionMark = selectionMode
        ? QRectF(cell.left() + 6, cell.top() + 6, selectionMarkSide, selectionMarkSide)
        : QRectF();
    // Built from the cover and caption heights, so a cell taller than its content does not stretch
    // the ring. A 120 wide cell gets one of 128 by 217.
    g.ring = QRectF(cell.left(), cell.top(), cell.width(),
                    g.cover.height() + captionTop + captionHeight)
                 .adjusted(-4, -4, 4, 4);
    // The selection mark takes the top leading corner, so in that mode the badge is placed at the
    // bottom.
    g.conflictBadge = BookCoverBadgeLayout::place(
        g.cover, QSizeF(conflictBadgeSide, conflictBadgeSide), selectionMode);
    return g;
}

ListRowGeometry ListRowGeometry::make(const QRectF &row, bool selectionMode)
{
    using namespace LibraryShelfMetrics;
    ListRowGeometry g;
    const QRectF inner
        = row.adjusted(listRowPaddingH, listRowPaddingV, -listRowPaddingH, -listRowPaddingV);
    // `x` is the leading edge of the next part; the selection mark pushes thumbnail and text 40 to
    // the right.
    qreal x = inner.left();
    const qreal midY = inner.center().y();
    if (selectionMode) {
        g.selectionMark = QRectF(x, midY - 12, 24, 24);
        x += 24 + listSpacing;
    }
    g.thumbnail = QRectF(x, midY - listThumbHeight / 2, listThumbWidth, listThumbHeight);
    x = g.thumbnail.right() + listSpacing;
    g.trailing = BookStatusTrailing::make(inner.right() - 1, midY, BookStatusTrailing::listHeight,
                                          !selectionMode);
    g.status = g.trailing.bounds;
    // The text stops one spacing short of the controls. In a 600 wide row outside selection mode
    // it runs from 84 to 493.
    const qreal textRight = g.status.left() - listSpacing;
    // Title and meta are offset from the middle line: with the middle at 41 they cover 22 to 40
    // and 47 to 61.
    g.title = QRectF(x, midY - 19, std::max(0.0, textRight - x), 18);
    g.meta = QRectF(x, midY + 6, std::max(0.0, textRight - x), 14);
    // The badge at 0.8 scale, 2 in from the thumbnail's top-leading corner.
    const qreal side = GridCellGeometry::conflictBadgeSide * 0.8;
    g.conflictBadge = QRectF(g.thumbnail.left() + 2, g.thumbnail.top() + 2, side, side);
    return g;
}

ImportEntryGeometry ImportEntryGeometry::grid(const QRectF &cell)
{
    using namespace LibraryShelfMetrics;
    ImportEntryGeometry g;
    // The same proportions as a book's cover, so the entry lines up with its neighbours in the
    // grid.
    g.jacket = QRectF(cell.left(), cell.top(), cell.width(), cell.width() * 3 / 2);
    g.title = QRectF(cell.left() + 2, g.jacket.bottom() + captionTop, cell.width() - 4,
                     titleLineHeight);
    return g;
}

ImportEntryGeometry ImportEntryGeometry::list(const QRectF &row)
{
    using namespace LibraryShelfMetrics;
    ImportEntryGeometry g;
    const QRectF inner
        = row.adjusted(listRowPaddingH, listRowPaddingV, -listRowPaddingH, -listRowPaddingV);
    const qreal midY = inner.center().y();
    // Matches the thumbnail of ListRowGeometry outside selection mode, so the title also starts at
    // the books' text edge.
    g.jacket = QRectF(inner.left(), midY - listThumbHeight / 2, listThumbWidth, listThumbHeight);
    const qreal x = g.jacket.right() + listSpacing;
    g.title
        = QRectF(x, midY - titleLineHeight / 2, std::max(0.0, inner.right() - x), titleLineHeight);
    return g;
}

} // namespace folivo
