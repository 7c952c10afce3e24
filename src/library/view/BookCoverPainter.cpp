/*
 * Paints book covers through a cache of ready framed images, along with the import tile and the
 * conflict badge. Painting a cover builds a key and looks it up; on a miss it queues the rendering
 * and fills in a plain rounded shape. The key has to name whatever changes the rendered pixels, or
 * a stale frame would be drawn. Rendering works on copies of its input and draws into its own
 * QImage, so it does not depend on the widget being painted.
 */
#include "library/view/BookCoverPainter.h"

#include "design/LibraryColors.h"
#include "design/widgets/IconLibrary.h"
#include "library/view/BookJacket.h"
#include "library/view/CoverImageCache.h"

#include <QPainter>
#include <QPainterPath>

namespace folivo {

namespace {

// Has to hold the lowest shadow shape in renderFramed, which reaches exactly 4 below the cover.
constexpr qreal shadowRoom = 4;

} // namespace

// An image is identified by its QImage cache key, which changes when its pixels do, so the book's
// texts matter only for a generated jacket. A null pointer and a null image both mean the jacket,
// as in paint and renderFramed. The four texts go into one multi-argument arg call, which
// substitutes in a single pass, so a title containing "%1" is left as it is.
QString BookCoverPainter::framedKey(const Cover &cover, const QImage *image, const QSizeF &size,
                                    qreal dpr, qreal cornerRadius, const Appearance &appearance)
{
    const QString what = image && !image->isNull()
        ? QStringLiteral("image|%1").arg(image->cacheKey())
        : QStringLiteral("jacket|%1|%2|%3|%4")
              .arg(cover.id, cover.title, cover.author, cover.tone.value_or(QString()));
    // Sizes enter in device pixels. The last number packs two flags into 0 to 3: light with
    // increased contrast is 1, plain dark is 2.
    return what
        + QStringLiteral("|%1|%2|%3|%4")
              .arg(qRound(size.width() * dpr))
              .arg(qRound(size.height() * dpr))
              .arg(cornerRadius)
              .arg(int(appearance.dark) * 2 + int(appearance.increaseContrast));
}

QImage BookCoverPainter::renderFramed(const Cover &cover, const QImage &image, const QSizeF &size,
                                      qreal dpr, qreal cornerRadius, const Appearance &appearance)
{
    // Room below the cover for its shadow in the light appearance.
    const QSizeF total(size.width(), size.height() + shadowRoom);
    // The room is added in dark appearance too, so the image size does not depend on the theme:
    // 120 by 180 at a ratio of 2 gives 240 by 368 pixels.
    QImage out((total * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is opened, so the drawing below can use logical units.
    out.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels; the corners and the shadow room need real transparency.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF rect(QPointF(0, 0), size);
    if (!appearance.dark) {
        // Two soft shadows as offset translucent shapes, the cover's own
        // area cleared again.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 18));
        // For a 120 by 180 cover this covers x 1 to 119 and y 4 to 184, the last row of the room.
        p.drawRoundedRect(rect.translated(0, 3).adjusted(1, 1, -1, 1), cornerRadius, cornerRadius);
        p.setBrush(QColor(0, 0, 0, 30));
        p.drawRoundedRect(rect.translated(0, 1), cornerRadius, cornerRadius);
        // Source mode replaces pixels instead of blending. With the default mode a transparent
        // brush would change nothing, and the shadow would show through translucent cover images.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setBrush(Qt::transparent);
        p.drawRoundedRect(rect, cornerRadius, cornerRadius);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    QPainterPath clip;
    clip.addRoundedRect(rect, cornerRadius, cornerRadius);
    p.setClipPath(clip);
    if (!image.isNull()) {
        // Fill the box, the aspect kept, the overflow cut.
        const QSizeF scaled
            = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        // The scaled image is centred and the clip cuts the rest: 300 by 400 in a 120 by 180 box
        // becomes 135 by 180, losing 7.5 on both sides.
        p.drawImage(QRectF(rect.center().x() - scaled.width() / 2,
                           rect.center().y() - scaled.height() / 2, scaled.width(),
                           scaled.height()),
                    image);
    } else {
        BookJacket::paint(p, rect, cover.title, cover.author,
                          BookJacket::colors(cover.id, cover.tone));
    }
    p.setClipping(false);
    // One device pixel in logical units, 0.5 at a ratio of 2. The outline is inset by half of that
    // so the stroke stays within the cover.
    const qreal line = 1.0 / std::max(dpr, 1.0);
    p.setPen(QPen(LibraryColors::coverBorder().resolve(appearance), line));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(line / 2, line / 2, -line / 2, -line / 2), cornerRadius,
                      cornerRadius);
    return out;
}

bool BookCoverPainter::paint(QPainter &painter, const QRectF &rect, const Cover &cover,
                             const QImage *image, const Appearance &appearance, qreal dpr,
                             CoverImageCache &cache, qreal cornerRadius)
{
    const QString key = framedKey(cover, image, rect.size(), dpr, cornerRadius, appearance);
    if (const std::optional<QImage> framed = cache.framed(key)) {
        // Drawn at its own size, so its shadow falls 4 below `rect`; the caller has to leave that
        // strip free.
        painter.drawImage(rect.topLeft(), *framed);
        return true;
    }
    // Framed on the thread pool; meanwhile the cover's shape in its tone.
    const QImage source = image ? *image : QImage();
    const QSizeF size = rect.size();
    auto make = [cover, source, size, dpr, cornerRadius, appearance] {
        return renderFramed(cover, source, size, dpr, cornerRadius, appearance);
    };
    cache.requestFramed(key, std::move(make));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(BookJacket::colors(cover.id, cover.tone).shade);
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    painter.restore();
    return false;
}

void BookCoverPainter::paintImportTile(QPainter &painter, const QRectF &rect,
                                       const Appearance &appearance, qreal dpr)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(LibraryColors::importFill().resolve(appearance));
    painter.drawRoundedRect(rect, 8, 8);
    QPen dashed(LibraryColors::importBorder().resolve(appearance), 1.5);
    // Dash lengths count in pen widths, so dividing by 1.5 gives dashes of 5 and gaps of 4.
    dashed.setDashPattern({ 5 / 1.5, 4 / 1.5 });
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, which keeps the dashed line inside the tile.
    painter.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    const QPixmap plus = IconLibrary::pixmap(QStringLiteral("plus"), 18,
                                             LibraryColors::checkmark().resolve(appearance), dpr);
    painter.drawPixmap(QPointF(rect.center().x() - 9, rect.center().y() - 9), plus);
    painter.restore();
}

void BookCoverPainter::paintConflictBadge(QPainter &painter, const QRectF &rect, qreal dpr)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 64));
    painter.drawEllipse(rect.translated(0, 1));
    painter.setBrush(LibraryColors::conflictOrange());
    painter.drawEllipse(rect);
    // Leaves 4 on each side, so the icon follows the badge: 9 in one of 17, 5.6 in one of 13.6.
    const qreal icon = rect.width() - 8;
    painter.drawPixmap(
        rect.topLeft() + QPointF(4, 4),
        IconLibrary::pixmap(QStringLiteral("arrow.triangle.2.circlepath"), icon, Qt::white, dpr));
    painter.restore();
}

} // namespace folivo
