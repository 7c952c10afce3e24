/*
 * Computes where a pill of fixed height goes beside a text selection. The overload for a list of
 * lines tries candidate places in order of preference and takes the first that fits; when none
 * does, it hands the lines' union to the overload for one rectangle, which checks only the view's
 * edges and so may cover selected text.
 */
#include "reader/pdf/PdfSelectionPillPlacement.h"

#include <algorithm>

namespace folivo {

PdfSelectionPillPlacement PdfSelectionPillPlacement::place(const QRectF &selection,
                                                           const QSizeF &viewSize, double pillWidth)
{
    PdfSelectionPillPlacement result;
    double top = selection.top() - gap - pillHeight;
    // A selection starting at y 50 gives 50 - 8 - 34 = 8, which still fits above; at 49 the result
    // is 7 and the pill goes below.
    result.arrowAtBottom = top >= gap;
    if (!result.arrowAtBottom)
        top = std::min(selection.bottom() + gap, viewSize.height() - gap - pillHeight);
    // The gap on the left is applied last, so it wins when the view is too narrow for both.
    const double x = std::max(
        std::min(selection.center().x() - pillWidth / 2, viewSize.width() - pillWidth - gap), gap);
    result.frame = QRectF(x, top, pillWidth, pillHeight);
    return result;
}

PdfSelectionPillPlacement PdfSelectionPillPlacement::place(const QList<QRectF> &lines,
                                                           const QSizeF &viewSize, double pillWidth)
{
    QList<QRectF> shown;
    QRectF all;
    for (const QRectF &line : lines) {
        if (line.isEmpty())
            continue;
        shown.append(line);
        all = all.isNull() ? line : all.united(line);
    }
    if (shown.isEmpty())
        return place(QRectF(), viewSize, pillWidth);
    // Top to bottom, so "first" and "last" are those on screen.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const QRectF &a, const QRectF &b) { return a.top() < b.top(); });
    auto candidate = [&](const QRectF &line, bool above) {
        PdfSelectionPillPlacement p;
        p.arrowAtBottom = above;
        const double top = above ? line.top() - gap - pillHeight : line.bottom() + gap;
        const double x = std::max(
            std::min(line.center().x() - pillWidth / 2, viewSize.width() - pillWidth - gap), gap);
        p.frame = QRectF(x, top, pillWidth, pillHeight);
        return p;
    };
    auto fits = [&](const PdfSelectionPillPlacement &p) {
        if (p.frame.top() < gap || p.frame.bottom() > viewSize.height() - gap)
            return false;
        return std::none_of(shown.cbegin(), shown.cend(),
                            [&](const QRectF &line) { return line.intersects(p.frame); });
    };
    // The outer sides of the selection come first; trying them again in the loop below changes
    // nothing.
    QList<PdfSelectionPillPlacement> order { candidate(shown.first(), true),
                                             candidate(shown.last(), false) };
    for (const QRectF &line : shown) {
        order.append(candidate(line, true));
        order.append(candidate(line, false));
    }
    for (const PdfSelectionPillPlacement &p : order) {
        if (fits(p))
            return p;
    }
    return place(all, viewSize, pillWidth);
}

} // namespace folivo
