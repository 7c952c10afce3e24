/*
 * One viewport snapshot is turned into the page numbers in view. Continuous mode compares visible
 * areas; the other modes go by the current page alone. Indexes in the snapshot are 0-based and
 * results 1-based, so 1 is added on the way out.
 */
#include "reader/pdf/PdfDiscussionPages.h"

#include "reader/pdf/PdfSpreadGeometry.h"

#include <algorithm>

namespace folivo {

namespace PdfDiscussionPages {

QList<int> visiblePageIndexes(const PdfViewportSnapshot &view, bool twoUp, bool continuous)
{
    if (view.pageCount < 1)
        return {};
    // -1: the view has no current page (or one outside the document).
    int current = view.currentIndex.value_or(-1);
    if (current >= view.pageCount)
        current = -1;

    if (continuous) {
        struct Candidate
        {
            int index;
            double area;
        };
        QList<Candidate> candidates;
        for (const PdfViewportSnapshot::Page &page : view.visiblePages) {
            if (page.index < 0 || page.index >= view.pageCount)
                continue;
            // Only the part inside the view counts. In an 800 by 600 view, page 3 showing 800 x
            // 200 loses to page 4 showing 800 x 400.
            const QRectF clipped = page.rectInView.intersected(view.viewBounds);
            if (clipped.isNull() || clipped.width() <= 0 || clipped.height() <= 0)
                continue;
            candidates.append({ page.index, clipped.width() * clipped.height() });
        }
        // Largest area first, then lowest index, so a tie does not depend on the order the view
        // reported.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate &a, const Candidate &b) {
                             if (a.area != b.area)
                                 return a.area > b.area;
                             return a.index < b.index;
                         });
        if (!candidates.isEmpty())
            return { candidates.first().index + 1 };
        if (current >= 0)
            return { current + 1 };
        return {};
    }

    // Without a valid current page n is 1, so a document with pages never gives an empty list
    // here.
    const int n = current >= 0 ? current + 1 : 1;
    if (twoUp)
        return PdfSpreadGeometry::spreadPages(n, view.pageCount);
    return { n };
}

std::optional<int> dominantVisiblePage(const PdfViewportSnapshot &view)
{
    const QList<int> pages = visiblePageIndexes(view, false, true);
    if (pages.isEmpty())
        return std::nullopt;
    return pages.first();
}

} // namespace PdfDiscussionPages

} // namespace folivo
