#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

namespace folivo {

// Where the "Discuss" pill goes for a text selection, in the coordinates of
// the page view (y grows downwards): 8 points above the selection with its
// arrow at the bottom when it fits 8 points inside the view's top, otherwise
// 8 points below it (kept 8 points inside the bottom); horizontally centred
// on the selection and kept 8 points inside both sides.
//
// Given the selection's lines (a selection across the two pages of a spread
// spans the view's height), the pill goes above its first line or below its
// last, else above or below any one line, wherever it stays inside the view
// and covers none of the selected lines; only when no such place exists
// does it fall back to the rule for the lines' union.
struct PdfSelectionPillPlacement
{
    static constexpr double pillHeight = 34;
    static constexpr double gap = 8;

    QRectF frame;
    bool arrowAtBottom = true;

    static PdfSelectionPillPlacement place(const QRectF &selectionInView, const QSizeF &viewSize,
                                           double pillWidth);
    static PdfSelectionPillPlacement place(const QList<QRectF> &linesInView, const QSizeF &viewSize,
                                           double pillWidth);
};

} // namespace folivo
