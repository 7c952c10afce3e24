#include "library/view/BookCoverPainter.h"

#include "design/widgets/IconLibrary.h"
#include "library/view/BookJacket.h"
#include "library/view/LibraryColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace folivo {

namespace {

QPixmap jacketPixmap(const BookCoverPainter::Cover &cover, const QSizeF &size, qreal dpr)
{
    const QSize pixels = (size * dpr).toSize();
    const QString key
        = QStringLiteral("folivo-jacket|%1|%2|%3|%4|%5|%6")
              .arg(cover.id, cover.title, cover.author, cover.tone.value_or(QString()))
              .arg(pixels.width())
              .arg(pixels.height());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        BookJacket::paint(p, QRectF(QPointF(0, 0), size), cover.title, cover.author,
                          BookJacket::colors(cover.id, cover.tone));
    }
    pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// The image scaled to fill `size` once per image and size.
QPixmap filledPixmap(const QImage &image, const QSizeF &size, qreal dpr)
{
    const QSize pixels = (size * dpr).toSize();
    const QString key = QStringLiteral("folivo-cover|%1|%2|%3")
                            .arg(image.cacheKey())
                            .arg(pixels.width())
                            .arg(pixels.height());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QImage scaled
        = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2,
                     pixels.width(), pixels.height());
    pixmap = QPixmap::fromImage(scaled.copy(crop));
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

void BookCoverPainter::paint(QPainter &painter, const QRectF &rect, const Cover &cover,
                             const QImage *image, const Appearance &appearance, qreal dpr,
                             qreal cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, cornerRadius, cornerRadius);
    if (!appearance.dark) {
        // Two soft shadows, drawn as offset translucent shapes (a blur per
        // cell per frame would cost the scrolling its smoothness).
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 18));
        painter.drawRoundedRect(rect.translated(0, 3).adjusted(1, 1, -1, 1), cornerRadius,
                                cornerRadius);
        painter.setBrush(QColor(0, 0, 0, 30));
        painter.drawRoundedRect(rect.translated(0, 1), cornerRadius, cornerRadius);
    }
    painter.setClipPath(clip, Qt::IntersectClip);
    if (image && !image->isNull())
        painter.drawPixmap(rect.topLeft(), filledPixmap(*image, rect.size(), dpr));
    else
        painter.drawPixmap(rect.topLeft(), jacketPixmap(cover, rect.size(), dpr));
    painter.setClipping(false);
    const qreal line = 1.0 / std::max(dpr, 1.0);
    painter.setPen(QPen(LibraryColors::coverBorder().resolve(appearance), line));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(line / 2, line / 2, -line / 2, -line / 2), cornerRadius,
                            cornerRadius);
    painter.restore();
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
    dashed.setDashPattern({ 5 / 1.5, 4 / 1.5 });
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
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
    const qreal icon = rect.width() - 8;
    painter.drawPixmap(
        rect.topLeft() + QPointF(4, 4),
        IconLibrary::pixmap(QStringLiteral("arrow.triangle.2.circlepath"), icon, Qt::white, dpr));
    painter.restore();
}

} // namespace folivo
