#pragma once

#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QString>

namespace folivo {

// Text chosen on one PDF page: the page (0-based), the text as the document
// gives it, and where it lies on the page in points (y grows downwards).
struct PdfTextSelection
{
    int pageIndex = -1;
    QString text;
    QList<QPolygonF> bounds;
    QRectF boundingRect;
    int startIndex = -1;
    int endIndex = -1;
    // Marked by the reader's search, not by the user's pointer: no pill
    // offers to discuss it.
    bool isSearchHit = false;

    bool isEmpty() const { return pageIndex < 0 || text.isEmpty(); }
    friend bool operator==(const PdfTextSelection &, const PdfTextSelection &) = default;
};

} // namespace folivo
