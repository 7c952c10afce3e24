#pragma once

#include "cloud/processing/TongduGridBadge.h"
#include "design/ThemeColor.h"
#include "library/view/BookCellLayout.h"

#include <QDateTime>

#include <optional>

class QPainter;

namespace folivo {

// Paints the trailing controls of a book's caption row (cloud mark, Digest
// badge, "More" dots), the download ring and the conflict badge, from the
// design tokens. The cells are painted, not built from widgets: the shelf
// view hit-tests the same geometry (BookStatusTrailing) for clicks.
namespace BookStatusPainter {

struct Inputs
{
    BookCloudMark::Content cloud = BookCloudMark::Content::nothing;
    std::optional<double> fraction; // the ring's, with Content::ring
    TongduGridBadge::BadgeState digest = TongduGridBadge::BadgeState::hidden;
    TongduGridBadge::Style digestStyle = TongduGridBadge::Style::row;
    QColor accent; // the skin's, for the chip style
    QDateTime now; // the spinner's position and the sparkles' breath
};

// The whole cluster in its geometry.
void paintTrailing(QPainter &painter, const BookStatusTrailing::Geometry &g, const Inputs &inputs,
                   const Appearance &appearance, qreal dpr);
// The ring in its square: a determinate arc with a fraction, else the spinner at `now`.
void paintRing(QPainter &painter, const QRectF &box, std::optional<double> fraction,
               const QDateTime &now, const QColor &grey);
// The Digest badge in its row style: sparkles when ready, an exclamation
// mark when failed, nothing otherwise.
void paintDigestRow(QPainter &painter, const QRectF &slot, TongduGridBadge::BadgeState state,
                    const Appearance &appearance, qreal dpr);
// The badge in its chip style (13 across): sparkles in the accent when
// ready, grey when pending, breathing at `now` while processing; an
// exclamation mark when failed.
void paintDigestChip(QPainter &painter, const QRectF &slot, TongduGridBadge::BadgeState state,
                     const QColor &accent, const QDateTime &now, const Appearance &appearance,
                     qreal dpr);
void paintMoreDots(QPainter &painter, const QRectF &frame, const Appearance &appearance);

} // namespace BookStatusPainter

} // namespace folivo
