/*
 * Places the pages once, in the constructor, so that later queries only read the stored results.
 * Each size comes through pageSize, which replaces unusable sizes before any geometry is computed.
 * The rectangles are kept by page index, while a separate list names the pages that were placed.
 * pagesIn can search the column quickly only because the constructor adds its pages from top to
 * bottom.
 */
#include "reader/pdf/PdfPageLayout.h"

#include "reader/pdf/PdfSpreadGeometry.h"

#include <algorithm>

namespace folivo {

namespace {

const QSizeF a4Points(595, 842);

} // namespace

PdfPageLayout::PdfPageLayout(const Input &input)
    : m_input(input)
{
    const int count = pageCount();
    m_rects = QList<QRectF>(count);
    // Written as a negation so that a NaN scale is refused too. m_rects already has an empty
    // rectangle for each page, so pageRect still works after this return.
    if (count == 0 || !(m_input.scale > 0))
        return;
    const double scale = m_input.scale;
    const double viewW = std::max(0.0, m_input.viewport.width());
    const double viewH = std::max(0.0, m_input.viewport.height());

    if (m_input.mode == PdfDisplayMode::singlePageContinuous) {
        double contentW = 0;
        for (int i = 0; i < count; ++i)
            contentW = std::max(contentW, pageSize(i).width() * scale);
        const double docW = std::max(contentW, viewW);
        // A negative margin counts as 0: overlapping pages could break the ascending order of
        // bottoms that pagesIn searches by.
        const double gap = std::max(0.0, m_input.bottomMargin) * scale;
        double y = 0;
        m_pages.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QSizeF s = pageSize(i) * scale;
            m_rects[i] = QRectF((docW - s.width()) / 2, y, s.width(), s.height());
            m_pages.append(i);
            y += s.height() + gap;
        }
        // Includes the gap after the last page. Two pages 100 points high at scale 2 with margin
        // 10 get tops 0 and 220 and a height of 440; a viewport 500 high then shifts both down by
        // 30.
        const double contentH = y;
        if (contentH < viewH) {
            const double shift = (viewH - contentH) / 2;
            for (QRectF &r : m_rects)
                r.translate(0, shift);
        }
        m_documentSize = QSizeF(docW, std::max(contentH, viewH));
        return;
    }

    // The early return for an empty document keeps the upper bound from being -1, which clamp does
    // not allow.
    const int current = std::clamp(m_input.currentIndex, 0, count - 1);
    QList<int> shown;
    // spreadPages works with page numbers from 1, hence the + 1 going in and the - 1 coming out.
    if (m_input.mode == PdfDisplayMode::twoUp) {
        for (int page : PdfSpreadGeometry::spreadPages(current + 1, count))
            shown.append(page - 1);
    } else {
        shown.append(current);
    }

    double slotW = 0;
    double contentH = 0;
    for (int i : shown) {
        slotW = std::max(slotW, pageSize(i).width() * scale);
        contentH = std::max(contentH, pageSize(i).height() * scale);
    }
    const bool book = m_input.mode == PdfDisplayMode::twoUp;
    const double contentW = book ? slotW * 2 : slotW;
    const double docW = std::max(contentW, viewW);
    const double docH = std::max(contentH, viewH);
    const double left = (docW - contentW) / 2;
    const double top = (docH - contentH) / 2;
    for (int i : shown) {
        const QSizeF s = pageSize(i) * scale;
        double x = left + (slotW - s.width()) / 2;
        if (book) {
            // Odd page numbers (even indexes) sit on the right, as in a bound book.
            const bool rightSide = (i % 2) == 0;
            // Both pages meet at left + slotW, whatever their widths. With left 50 and slotW 300,
            // a right page starts at 350 and a left page 200 wide starts at 150.
            x = rightSide ? left + slotW : left + slotW - s.width();
        }
        m_rects[i] = QRectF(x, top + (contentH - s.height()) / 2, s.width(), s.height());
        m_pages.append(i);
    }
    m_documentSize = QSizeF(docW, docH);
}

QSizeF PdfPageLayout::pageSize(int index) const
{
    if (index < 0 || index >= pageCount())
        return a4Points;
    const QSizeF s = m_input.pageSizes.at(index);
    if (s.width() > 0 && s.height() > 0)
        return s;
    // The index check above proves that the list is not empty, so first() is valid here.
    const QSizeF first = m_input.pageSizes.first();
    if (first.width() > 0 && first.height() > 0)
        return first;
    return a4Points;
}

QRectF PdfPageLayout::pageRect(int index) const
{
    if (index < 0 || index >= m_rects.size())
        return {};
    return m_rects.at(index);
}

QList<int> PdfPageLayout::pagesIn(const QRectF &area) const
{
    QList<int> result;
    if (m_input.mode == PdfDisplayMode::singlePageContinuous && !m_pages.isEmpty()) {
        // The column is sorted by y: find the first page whose bottom reaches the area.
        auto it = std::lower_bound(
            m_pages.cbegin(), m_pages.cend(), area.top(),
            [this](int page, double top) { return m_rects.at(page).bottom() < top; });
        for (; it != m_pages.cend(); ++it) {
            const QRectF &r = m_rects.at(*it);
            if (r.top() > area.bottom())
                break;
            // The search and the break compare only heights and let touching edges through;
            // intersects also checks the horizontal range and needs a real overlap.
            if (r.intersects(area))
                result.append(*it);
        }
        return result;
    }
    for (int page : m_pages) {
        if (m_rects.at(page).intersects(area))
            result.append(page);
    }
    return result;
}

} // namespace folivo
