#pragma once

#include "reader/pdf/PdfRenderCache.h"
#include "reader/pdf/PdfRenderRequest.h"

#include <QList>

namespace folivo {

class FitAwarePdfView;

// The page images of the PDF page view: which ones it asks its document for
// (the pages in view, then their neighbours), the bounded cache of those on
// hand, and the first page's image asked for while the document still opens.
// It reads the view through its public face only. Main thread only.
class PdfPageImageFeed
{
public:
    explicit PdfPageImageFeed(FitAwarePdfView &view);

    PdfRenderCache &cache() { return m_cache; }
    // The page images asked for last, most wanted first.
    const QList<PdfRenderRequest> &wanted() const { return m_wanted; }
    // Whether the page's image is on hand at the size and look it is shown in.
    bool isDrawn(int pageIndex) const { return m_cache.contains(requestFor(pageIndex)); }
    // Forgets every image and wish (a new document, a new status).
    void clear();

    // Asks again on the next turn of the event loop, once however often called.
    void schedule();
    // Asks the document for what the view shows now and what lies next to it.
    void update();
    // The image a page wants at the size and look the view shows it in.
    PdfRenderRequest requestFor(int pageIndex) const;
    // Tells a document still opening how the first page will be asked for.
    void offerFirstPageRequest();
    // Keeps an image the document drew and repaints its page if in view.
    void pageRendered(const PdfRenderRequest &request, const QImage &image);

private:
    FitAwarePdfView &m_view;
    PdfRenderCache m_cache;
    QList<PdfRenderRequest> m_wanted;
    bool m_scheduled = false;
};

} // namespace folivo
