#pragma once

#include "design/ThemeColor.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace folivo {

class CoverImageCache;

// Draws a book's cover in the library's frame: the image filling the box
// (aspect kept, overflow cut), or the generated jacket; then the rounded
// clip, the one-pixel hairline and, in the light appearance, a soft shadow.
// A framed cover is made once per cover, size and appearance on the thread
// pool and kept in the cover cache; until it is in, its shape in the book's
// tone stands in, so no frame waits on drawing a jacket or scaling an image.
namespace BookCoverPainter {

struct Cover
{
    QString id;
    QString title;
    QString author;
    std::optional<QString> tone;
};

// False while the framed cover is still being made.
bool paint(QPainter &painter, const QRectF &rect, const Cover &cover, const QImage *image,
           const Appearance &appearance, qreal dpr, CoverImageCache &cache, qreal cornerRadius = 8);
QString framedKey(const Cover &cover, const QImage *image, const QSizeF &size, qreal dpr,
                  qreal cornerRadius, const Appearance &appearance);
// The framed cover, its shadow room (4) below it; any thread.
QImage renderFramed(const Cover &cover, const QImage &image, const QSizeF &size, qreal dpr,
                    qreal cornerRadius, const Appearance &appearance);
// The dashed add tile that stands for importing a file.
void paintImportTile(QPainter &painter, const QRectF &rect, const Appearance &appearance,
                     qreal dpr);
// The pending-conflict badge: the two-arrow circle on orange.
void paintConflictBadge(QPainter &painter, const QRectF &rect, qreal dpr);

} // namespace BookCoverPainter

} // namespace folivo
