#pragma once

#include <QRectF>
#include <QSizeF>

namespace folivo {

// Where the "Discuss" pill goes for a text selection, in the coordinates of
// the page view (y grows downwards): 8 points above the selection with its
// arrow at the bottom when it fits 8 points inside the view's top, otherwise
// 8 points below it (kept 8 points inside the bottom); horizontally centred
// on the selection and kept 8 points inside both sides.
struct PdfSelectionPillPlacement
{
    static constexpr double pillHeight = 34;
    static constexpr double gap = 8;

    QRectF frame;
    bool arrowAtBottom = true;

    static PdfSelectionPillPlacement place(const QRectF &selectionInView, const QSizeF &viewSize,
                                           double pillWidth);
};

} // namespace folivo
