#pragma once

#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

namespace folivo::PdfPageRotation {

// QtPdf places text on a page turned by its /Rotate as if the page were not
// turned: a selection's boxes, and the points it selects between, are the
// page's own unturned x and its unturned y counted down from the top of the
// page as shown. These map such points to the page as it is shown (points,
// y down, what the view draws and the pointer touches) and back, for a page
// turned clockwise by `rotation` degrees (0, 90, 180 or 270) and shown at
// `shown` points. A rotation of 0 changes nothing.
QPointF shownFromQtPdf(QPointF point, int rotation, QSizeF shown);
QPointF qtPdfFromShown(QPointF point, int rotation, QSizeF shown);
QPolygonF shownFromQtPdf(const QPolygonF &polygon, int rotation, QSizeF shown);
QRectF shownFromQtPdf(const QRectF &rect, int rotation, QSizeF shown);

} // namespace folivo::PdfPageRotation
