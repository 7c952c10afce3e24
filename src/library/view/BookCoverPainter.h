#pragma once

#include "design/ThemeColor.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace folivo {

// Draws a book's cover in the library's frame: the image filling the box
// (aspect kept, overflow cut), or the generated jacket; then the rounded
// clip, the one-pixel hairline and, in the light appearance, a soft shadow.
// Jackets are drawn once per book and size and then reused.
namespace BookCoverPainter {

struct Cover
{
    QString id;
    QString title;
    QString author;
    std::optional<QString> tone;
};

void paint(QPainter &painter, const QRectF &rect, const Cover &cover, const QImage *image,
           const Appearance &appearance, qreal dpr, qreal cornerRadius = 8);
// The dashed add tile that stands for importing a file.
void paintImportTile(QPainter &painter, const QRectF &rect, const Appearance &appearance,
                     qreal dpr);
// The pending-conflict badge: the two-arrow circle on orange.
void paintConflictBadge(QPainter &painter, const QRectF &rect, qreal dpr);

} // namespace BookCoverPainter

} // namespace folivo
