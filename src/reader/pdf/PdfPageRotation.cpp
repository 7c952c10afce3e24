#include "reader/pdf/PdfPageRotation.h"

namespace folivo::PdfPageRotation {

// With (w, h) the shown size, QtPdf's point (x, y) is the page's own point
// (x, h - y) in PDF space (y up), which the page's rotation turns onto the
// page as shown.
QPointF shownFromQtPdf(QPointF point, int rotation, QSizeF shown)
{
    const double w = shown.width();
    const double h = shown.height();
    switch (rotation) {
    case 90:
        return { h - point.y(), point.x() };
    case 180:
        return { w - point.x(), h - point.y() };
    case 270:
        return { w - h + point.y(), h - point.x() };
    default:
        return point;
    }
}

QPointF qtPdfFromShown(QPointF point, int rotation, QSizeF shown)
{
    const double w = shown.width();
    const double h = shown.height();
    switch (rotation) {
    case 90:
        return { point.y(), h - point.x() };
    case 180:
        return { w - point.x(), h - point.y() };
    case 270:
        return { h - point.y(), point.x() - w + h };
    default:
        return point;
    }
}

QPolygonF shownFromQtPdf(const QPolygonF &polygon, int rotation, QSizeF shown)
{
    QPolygonF out;
    out.reserve(polygon.size());
    for (const QPointF &p : polygon)
        out.append(shownFromQtPdf(p, rotation, shown));
    return out;
}

QRectF shownFromQtPdf(const QRectF &rect, int rotation, QSizeF shown)
{
    if (rect.isNull())
        return rect;
    return QRectF(shownFromQtPdf(rect.topLeft(), rotation, shown),
                  shownFromQtPdf(rect.bottomRight(), rotation, shown))
        .normalized();
}

} // namespace folivo::PdfPageRotation
