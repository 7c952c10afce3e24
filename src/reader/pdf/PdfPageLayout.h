#pragma once

#include "reader/pdf/PdfViewTypes.h"

#include <QList>
#include <QRectF>
#include <QSizeF>

namespace folivo {

// Where the PDF view places its pages, in the pixels of its scrolled content
// (document coordinates, one pixel per view point). Built from the pages'
// sizes in points, the scale, the display mode and the viewport:
// - singlePageContinuous: every page in one column, each followed by the
//   bottom margin (page units, so the gap scales with the page);
// - singlePage: only the current page;
// - twoUp: only the current spread, laid out as a book (page 1 alone on the
//   right, a lone last page on the left).
// Content narrower or shorter than the viewport is centred in it.
class PdfPageLayout
{
public:
    struct Input
    {
        QList<QSizeF> pageSizes; // points; an empty size takes the size of page 0 or A4
        double scale = 1;
        PdfDisplayMode mode = PdfDisplayMode::singlePageContinuous;
        int currentIndex = 0; // for the modes that show one page or spread
        QSizeF viewport;
        double bottomMargin = 0; // page units under each page in the column
    };

    PdfPageLayout() = default;
    explicit PdfPageLayout(const Input &input);

    const Input &input() const { return m_input; }
    QSizeF documentSize() const { return m_documentSize; }
    int pageCount() const { return int(m_input.pageSizes.size()); }
    // Pages laid out, in ascending order, with their rectangles.
    const QList<int> &laidOutPages() const { return m_pages; }
    // A page's rectangle, or an empty one for a page not laid out.
    QRectF pageRect(int index) const;
    // The laid-out pages whose rectangle meets `area`, in ascending order.
    QList<int> pagesIn(const QRectF &area) const;
    // The page size in points used for `index` (fallbacks applied).
    QSizeF pageSize(int index) const;

private:
    Input m_input;
    QSizeF m_documentSize;
    QList<int> m_pages;
    QList<QRectF> m_rects; // by page index; empty for pages not laid out
};

} // namespace folivo
