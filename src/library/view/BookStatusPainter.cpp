/*
 * Paints the small status marks of a book cell from state passed in by the caller. paintTrailing
 * places the parts: it chooses a ring, a spinner or a cloud icon for the cloud mark, then one of
 * two digest styles, then the dots. Animation comes only from the time in the inputs, so nothing
 * moves unless the caller repaints with a newer one. The painters that change pen, brush or
 * opacity restore the painter before they return.
 */
#include "library/view/BookStatusPainter.h"

#include "design/LibraryColors.h"
#include "design/Theme.h"
#include "design/widgets/IconLibrary.h"

#include <QPainter>
#include <QPixmapCache>

namespace folivo {

namespace {

// The cache key holds each value the pixmap depends on, so a further parameter has to go into the
// key too, or cells would share a wrong icon. An entry the cache has dropped is simply drawn
// again.
void paintIcon(QPainter &p, const QString &symbol, const QRectF &box, qreal size,
               const QColor &color, qreal dpr)
{
    // Every visible cell draws the same few tinted icons each frame.
    const QString key = QStringLiteral("folivo-status:%1:%2:%3:%4")
                            .arg(symbol)
                            .arg(size)
                            .arg(color.rgba(), 0, 16)
                            .arg(dpr);
    QPixmap icon;
    if (!QPixmapCache::find(key, &icon)) {
        icon = IconLibrary::pixmap(symbol, size, color, dpr);
        QPixmapCache::insert(key, icon);
    }
    // The pixmap's size is in device pixels: 21 pixels at a ratio of 2 are 10.5 wide on the
    // painter, and the centring needs that figure.
    const QSizeF shown = QSizeF(icon.size()) / icon.devicePixelRatio();
    p.drawPixmap(
        QPointF(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2), icon);
}

// An arc from `start` degrees clockwise from three o'clock, `turns` of the circle long.
void strokeArc(QPainter &p, const QRectF &box, qreal start, qreal turns)
{
    // Qt counts arcs in sixteenths of a degree and counterclockwise, hence the minus signs. A
    // start of -90 and 0.25 turns become 1440 and -1440, a quarter circle from twelve to three
    // o'clock.
    p.drawArc(box, qRound(-start * 16), qRound(-turns * 360 * 16));
}

} // namespace

void BookStatusPainter::paintRing(QPainter &p, const QRectF &box, std::optional<double> fraction,
                                  const QDateTime &now, const QColor &grey)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    QColor track = grey;
    // Multiplied rather than set, so a grey that is already translucent gives a still fainter
    // track.
    track.setAlphaF(track.alphaF() * BookProgressRing::trackOpacity);
    p.setPen(QPen(track, BookProgressRing::lineWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(box);
    p.setPen(QPen(grey, BookProgressRing::lineWidth, Qt::SolidLine, Qt::RoundCap));
    // The determinate arc starts at twelve o'clock; the spinner takes its start from the time and
    // keeps a fixed length.
    if (fraction)
        strokeArc(p, box, -90, BookProgressRing::trimEnd(*fraction));
    else
        strokeArc(p, box, BookProgressRing::spinnerStartAngle(now),
                  BookProgressRing::spinnerLength);
    p.restore();
}

void BookStatusPainter::paintDigestRow(QPainter &p, const QRectF &slot,
                                       TongduGridBadge::BadgeState state,
                                       const Appearance &appearance, qreal dpr)
{
    using State = TongduGridBadge::BadgeState;
    // Pending and processing draw nothing in this style, so a row has no sign of work under way.
    if (state == State::ready)
        paintIcon(p, QStringLiteral("sparkles"), slot, 10.5,
                  LibraryColors::mutedGrey().resolve(appearance), dpr);
    else if (state == State::failed)
        paintIcon(p, QStringLiteral("exclamationmark"), slot, 10.5,
                  Theme::Colors::danger().resolve(appearance), dpr);
}

void BookStatusPainter::paintDigestChip(QPainter &p, const QRectF &slot,
                                        TongduGridBadge::BadgeState state, const QColor &accent,
                                        const QDateTime &now, const Appearance &appearance,
                                        qreal dpr)
{
    using State = TongduGridBadge::BadgeState;
    if (state == State::hidden)
        return;
    constexpr qreal chipDiameter = 13;
    // Centred on the slot whatever its size: a slot centred at 50 gives a chip from 43.5 to 56.5.
    const QRectF chip(slot.center().x() - chipDiameter / 2, slot.center().y() - chipDiameter / 2,
                      chipDiameter, chipDiameter);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor back = LibraryColors::mutedGrey().resolve(appearance);
    back.setAlphaF(0.14f);
    p.setBrush(back);
    p.drawEllipse(chip);
    if (state == State::failed) {
        paintIcon(p, QStringLiteral("exclamationmark"), chip, 10,
                  Theme::Colors::danger().resolve(appearance), dpr);
    } else if (state == State::pending) {
        paintIcon(p, QStringLiteral("sparkles"), chip, 10,
                  LibraryColors::mutedGrey().resolve(appearance), dpr);
    } else {
        // The last branch serves both ready and processing. The opacity is set after the disc is
        // drawn, so only the sparkles breathe, and the restore below stops it from reaching later
        // painting.
        if (state == State::processing)
            p.setOpacity(
                TongduGridBadge::breathingOpacity(double(now.toMSecsSinceEpoch()) / 1000.0));
        paintIcon(p, QStringLiteral("sparkles"), chip, 10, accent, dpr);
    }
    p.restore();
}

void BookStatusPainter::paintMoreDots(QPainter &p, const QRectF &frame,
                                      const Appearance &appearance)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(LibraryColors::mutedGrey().resolve(appearance));
    for (const QRectF &dot : BookMoreButton::dotRects(frame))
        p.drawEllipse(dot);
    p.restore();
}

void BookStatusPainter::paintTrailing(QPainter &p, const BookStatusTrailing::Geometry &g,
                                      const Inputs &in, const Appearance &appearance, qreal dpr)
{
    using Content = BookCloudMark::Content;
    const QColor grey = LibraryColors::mutedGrey().resolve(appearance);
    switch (in.cloud) {
    case Content::nothing:
        break;
    case Content::ring:
    case Content::spinner:
        // The fraction is passed on only for the ring, so a value left over in the inputs cannot
        // turn the spinner into an arc. A ring without a fraction spins as well.
        paintRing(p, BookProgressRing::box(g.cloudMark, BookStatusTrailing::cloudIconSize),
                  in.cloud == Content::ring ? in.fraction : std::nullopt, in.now, grey);
        break;
    case Content::cloud:
        paintIcon(p, QStringLiteral("cloud"), g.cloudMark, BookStatusTrailing::cloudIconSize, grey,
                  dpr);
        break;
    case Content::dangerCloud:
        paintIcon(p, QStringLiteral("cloud"), g.cloudMark, BookStatusTrailing::cloudIconSize,
                  Theme::Colors::danger().resolve(appearance), dpr);
        break;
    }
    if (in.digestStyle == TongduGridBadge::Style::coverChip)
        paintDigestChip(p, g.digestBadge, in.digest, in.accent, in.now, appearance, dpr);
    else
        paintDigestRow(p, g.digestBadge, in.digest, appearance, dpr);
    // An empty rectangle in the geometry means there is no button to draw.
    if (!g.moreButton.isEmpty())
        paintMoreDots(p, g.moreButton, appearance);
}

} // namespace folivo
