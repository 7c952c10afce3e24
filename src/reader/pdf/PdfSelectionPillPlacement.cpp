#include "reader/pdf/PdfSelectionPillPlacement.h"

#include <algorithm>

namespace folivo {

PdfSelectionPillPlacement PdfSelectionPillPlacement::place(const QRectF &selection,
                                                           const QSizeF &viewSize, double pillWidth)
{
    PdfSelectionPillPlacement result;
    double top = selection.top() - gap - pillHeight;
    result.arrowAtBottom = top >= gap;
    if (!result.arrowAtBottom)
        top = std::min(selection.bottom() + gap, viewSize.height() - gap - pillHeight);
    const double x = std::max(
        std::min(selection.center().x() - pillWidth / 2, viewSize.width() - pillWidth - gap), gap);
    result.frame = QRectF(x, top, pillWidth, pillHeight);
    return result;
}

} // namespace folivo
