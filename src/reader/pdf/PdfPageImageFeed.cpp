/*
 * The feed keeps the document's list of wanted page images in step with what the view shows. The
 * view's state becomes a request per page, those not in the cache go to the document in order of
 * need, and finished images come back through pageRendered. A request doubles as the cache key, so
 * size, look and pixel ratio must be worked out the same way everywhere, which pageImageRequestAt
 * ensures. Calls to schedule fold into one update per turn of the event loop.
 */
#include "reader/pdf/PdfPageImageFeed.h"

#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfFitMetrics.h"
#include "reader/pdf/PdfSpreadGeometry.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace folivo {

namespace {

PdfRenderRequest pageImageRequestAt(int pageIndex, QSizeF pagePoints, double scale, double dpr,
                                    bool inverted, ReaderAppearance appearance)
{
    // Points times scale times pixel ratio gives device pixels: a 612 x 792 page at scale 1.5 and
    // ratio 2 is 1836 x 2376. Each side is at least 1 so the image is never empty.
    const QSizeF size = pagePoints * scale * dpr;
    double w = std::max(1.0, std::round(size.width()));
    double h = std::max(1.0, std::round(size.height()));
    if (w * h > double(FitAwarePdfView::maxPagePixels)) {
        // The square root spreads the cut over both sides and keeps the page's proportions: at
        // four times the limit each side is halved. Rounding down keeps the product from creeping
        // over the limit again.
        const double shrink = std::sqrt(double(FitAwarePdfView::maxPagePixels) / (w * h));
        w = std::max(1.0, std::floor(w * shrink));
        h = std::max(1.0, std::floor(h * shrink));
    }
    PdfRenderRequest request;
    request.pageIndex = pageIndex;
    request.pixelSize = QSize(int(w), int(h));
    request.inverted = inverted;
    request.appearance = appearance;
    request.devicePixelRatio = dpr;
    return request;
}

} // namespace

PdfPageImageFeed::PdfPageImageFeed(FitAwarePdfView &view)
    : m_view(view)
{
}

void PdfPageImageFeed::clear()
{
    m_cache.clear();
    // The wishes must go too: update compares with them, and an unchanged list would otherwise not
    // be sent again after the cache was emptied.
    m_wanted.clear();
}

void PdfPageImageFeed::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    // The view is the timer's context, so nothing fires once it is destroyed. The flag is lowered
    // before update runs, so a call to schedule made during update queues another turn.
    QTimer::singleShot(0, &m_view, [this] {
        m_scheduled = false;
        update();
    });
}

PdfRenderRequest PdfPageImageFeed::requestFor(int pageIndex) const
{
    const DarkReadingPDFDocument *document = m_view.document();
    return pageImageRequestAt(pageIndex, m_view.pageLayout().pageSize(pageIndex),
                              m_view.scaleFactor(), m_view.devicePixelRatioF(),
                              document && document->isInverted(), m_view.currentAppearance());
}

void PdfPageImageFeed::offerFirstPageRequest()
{
    DarkReadingPDFDocument *document = m_view.document();
    // Only a view on screen knows its size; a hidden one would have the page
    // drawn at a size it never asks for.
    if (!document || document->status() != DarkReadingPDFDocument::Status::loading
        || !m_view.isVisible())
        return;
    // What the view does once the first page's size is known: the page laid
    // out at the scale the fit gives it.
    const QSizeF view(m_view.viewport()->size());
    // The view's state is copied into locals here, so the callback below uses no member and reads
    // nothing from the view when it runs. It answers with the state as of this call; a later
    // change needs a new offer.
    const PdfFitMode mode = m_view.fitMode();
    const bool twoUp = m_view.isTwoUp();
    const double scale = m_view.scaleFactor();
    const double dpr = m_view.devicePixelRatioF();
    const bool inverted = document->isInverted();
    const ReaderAppearance appearance = m_view.currentAppearance();
    const bool concealed = m_view.isConcealed();
    document->setFirstPageRequest([=](QSizeF points) -> std::optional<PdfRenderRequest> {
        if (concealed || points.isEmpty())
            return std::nullopt;
        double shown = scale;
        // For a view 1000 wide in width mode and a page 500 wide, the fit is 2 and replaces the
        // current scale. A difference of 0.001 or less keeps the current scale, so the size asked
        // for does not shift by a trifle.
        if (const auto fit = PdfFitMetrics::fitFor(mode, view, points, twoUp);
            fit && PdfFitMetrics::scaleDiffers(shown, fit->scale)) {
            const double clamped
                = PdfFitMetrics::clampScale(fit->scale, fit->minScale, fit->maxScale);
            if (clamped > 0)
                shown = clamped;
        }
        return pageImageRequestAt(0, points, shown, dpr, inverted, appearance);
    });
}

void PdfPageImageFeed::update()
{
    DarkReadingPDFDocument *document = m_view.document();
    if (!document)
        return;
    QList<PdfRenderRequest> wanted;
    if (m_view.hasPages() && !m_view.isConcealed()) {
        const PdfPageLayout &layout = m_view.pageLayout();
        // The visible area is the viewport's size placed at the scroll offset, in the layout's
        // coordinates.
        const QRectF visible(m_view.scrollOffset(), QSizeF(m_view.viewport()->size()));
        QList<int> pages = layout.pagesIn(visible);
        // Then the neighbours, so a page turn or a short scroll finds them drawn.
        QList<int> around;
        if (!pages.isEmpty()) {
            const int count = m_view.pageCount();
            const int first = pages.first();
            const int last = pages.last();
            if (m_view.displayMode() == PdfDisplayMode::twoUp) {
                // The spread functions count pages from 1, so indexes gain 1 going in and lose 1
                // coming out. A result of 0 or less means there is no such spread.
                const int next = PdfSpreadGeometry::nextSpreadStart(first + 1, count);
                if (next > 0) {
                    for (int p : PdfSpreadGeometry::spreadPages(next, count))
                        around.append(p - 1);
                }
                const int previous = PdfSpreadGeometry::previousSpreadStart(first + 1, count);
                if (previous > 0) {
                    for (int p : PdfSpreadGeometry::spreadPages(previous, count))
                        around.append(p - 1);
                }
            } else {
                // The page after comes before the page before. With indexes 4 and 5 of 10 in view,
                // the order is 4, 5, 6, 3.
                if (last + 1 < count)
                    around.append(last + 1);
                if (first - 1 >= 0)
                    around.append(first - 1);
            }
        }
        for (int page : pages + around) {
            const PdfRenderRequest request = requestFor(page);
            // Images on hand are not asked for again, and equal requests enter the list once.
            if (!m_cache.contains(request) && !wanted.contains(request))
                wanted.append(request);
        }
    }
    // An unchanged list is not sent again. An empty one is sent when it differs, so a concealed
    // view withdraws its earlier wishes.
    if (wanted == m_wanted)
        return;
    m_wanted = wanted;
    document->setWantedRenders(wanted);
}

void PdfPageImageFeed::pageRendered(const PdfRenderRequest &request, const QImage &image)
{
    const DarkReadingPDFDocument *document = m_view.document();
    // The look may have changed while the page was being drawn, and an image in the old look is
    // dropped. Size is not checked, so an image for an earlier scale is still cached under its own
    // request.
    if (!document || request.inverted != document->isInverted()
        || request.appearance != m_view.currentAppearance())
        return;
    m_cache.insert(request, image);
    // Removing it keeps m_wanted equal to what the next update works out, since that skips cached
    // images; otherwise each finished page would cause a resend.
    m_wanted.removeAll(request);
    const QRectF r = m_view.pageRectInView(request.pageIndex);
    QWidget *viewport = m_view.viewport();
    // toAlignedRect rounds outward, so partly covered edge pixels are repainted as well.
    if (!r.isEmpty() && r.intersects(QRectF(viewport->rect())))
        viewport->update(r.toAlignedRect());
}

} // namespace folivo
