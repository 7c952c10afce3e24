#pragma once

#include <QList>
#include <QRectF>

#include <optional>

namespace folivo {

// What a PDF page view shows at one moment, as the visible-page rule needs
// it: the document's page count, the view's current page (0-based, none when
// the view has none), the pages the view reports as visible in its own order
// with each page's displayed box in view coordinates, and the view's bounds.
struct PdfViewportSnapshot
{
    struct Page
    {
        int index = 0;
        QRectF rectInView;
    };

    int pageCount = 0;
    std::optional<int> currentIndex;
    QList<Page> visiblePages;
    QRectF viewBounds;
};

// Which pages the PDF reader shows now, as 1-based page numbers: what the
// discussion records as the pages in view, and the most visible page that
// width fit takes as the current page.
namespace PdfDiscussionPages {

// Continuous: the one page with the largest visible area (the lower number on
// a tie), else the current page, else nothing. Otherwise the current page (1
// when there is none), or in two-up its whole spread. Empty for a document
// without pages.
QList<int> visiblePageIndexes(const PdfViewportSnapshot &view, bool twoUp, bool continuous);

// The first element of visiblePageIndexes with two-up off and continuous on.
std::optional<int> dominantVisiblePage(const PdfViewportSnapshot &view);

} // namespace PdfDiscussionPages

} // namespace folivo
