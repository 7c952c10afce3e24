#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

namespace folivo {

// The brand's vector marks as paths. Outline builders take a rectangle and
// place every point at a fixed fraction of it (y grows downward); they keep no
// state, so each call builds a new path.

// The upright leaf (a blade and its midrib), stretched to the rectangle: the
// standard lockup draws it in a square and strokes it.
struct FolivoVerticalLeafShape
{
    static QPainterPath path(const QRectF &rect);
};

// The word mark "folivo", stretched to the rectangle; its frame's design
// aspect (width to height) is `aspectRatio`. The letters keep a margin of
// about a hundredth of the width at the sides and four hundredths of the
// height above and below. Filled with the non-zero rule, the counters stay
// open.
struct FolivoVerticalWordmarkShape
{
    static constexpr qreal aspectRatio = 3.437599364069952;
    static QPainterPath path(const QRectF &rect);
};

// The frame of the horizontal artwork (the leaf at the left, the word mark
// to its right) that the next two builders are made for.
inline constexpr QRectF brandArtworkFrame(0, 0, 5.1246, 1);
// The horizontal artwork's leaf and word mark, by the same fractions rule.
QPainterPath brandLeafOutline(const QRectF &rect);
QPainterPath brandWordmarkOutline(const QRectF &rect);

// The horizontal artwork's leaf fitted into a rectangle with one scale for
// both axes, centred (unlike the shapes above, which stretch).
struct BrandLeafShape
{
    static QPainterPath path(const QRectF &rect);
};

// The horizontal word mark built once in the artwork frame, its bounding box
// and the box's width-to-height ratio; each is computed on first use.
const QPainterPath &brandWordmarkPath();
QRectF brandWordmarkBounds();
qreal brandWordmarkAspectRatio();

// Where the standard vertical lockup puts its parts for a word-mark width w:
// the unit w / 88, the leaf (30 units square) centred above the word mark
// (w wide, w / aspect high), 15 units apart.
struct StandardVerticalLockupLayout
{
    qreal unit = 0;
    QSizeF size;
    QRectF leaf;
    QRectF wordmark;
    qreal leafLineWidth = 0;

    static StandardVerticalLockupLayout forWordmarkWidth(qreal wordmarkWidth);
};

// The stroke widths of the two leaves for a frame of side `size`.
inline qreal standardLeafLineWidth(qreal size) { return size * 2.4 / 28.4; }
inline qreal leafMarkLineWidth(qreal size) { return 0.098 * size; }

} // namespace folivo
