/*
 * Moves the page view through its document, maps points between page and view, and paints what is
 * visible. m_layout gives each page's rectangle in document pixels, m_scale turns page points into
 * those pixels, and the scroll bars hold the view's offset; the mapping helpers and the painting
 * build on these three. Page indexes are 0-based, while PdfSpreadGeometry and dominantVisiblePage
 * count from 1, hence the +1 and -1 around them. Outside continuous mode, turning a page means a
 * new layout before the scroll. Painting also asks for page images that are missing or of the
 * wrong size.
 */
#include "reader/pdf/FitAwarePdfView.h"

#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfSpreadGeometry.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

// The page view's pages: turning them, where they are on screen, the text
// selected and marked on them, and their drawing.

namespace folivo {

// --- pages

void FitAwarePdfView::setCurrentIndex(int index)
{
    if (m_currentIndex == index)
        return;
    m_currentIndex = index;
    Q_EMIT pageChanged();
}

void FitAwarePdfView::updateCurrentPage()
{
    if (!hasPages())
        return;
    // With no dominant page the current index stays as it was. The result counts from 1, so page 3
    // becomes index 2.
    if (const std::optional<int> dominant = dominantVisiblePage())
        setCurrentIndex(*dominant - 1);
}

bool FitAwarePdfView::canGoToPreviousPage() const { return hasPages() && m_currentIndex > 0; }

bool FitAwarePdfView::canGoToNextPage() const
{
    if (!hasPages() || m_currentIndex < 0)
        return false;
    // In two-up the step is a whole spread, so comparing with the last page is not enough: on the
    // last spread's first page a second page may follow without there being a next spread. A
    // result of 0 or less means none.
    if (m_displayMode == PdfDisplayMode::twoUp)
        return PdfSpreadGeometry::nextSpreadStart(m_currentIndex + 1, pageCount()) > 0;
    return m_currentIndex < pageCount() - 1;
}

void FitAwarePdfView::goToPreviousPage()
{
    if (!canGoToPreviousPage())
        return;
    if (m_displayMode == PdfDisplayMode::twoUp) {
        const int start = PdfSpreadGeometry::previousSpreadStart(m_currentIndex + 1, pageCount());
        if (start > 0)
            goToPageTop(start - 1);
        return;
    }
    goToPageTop(m_currentIndex - 1);
}

void FitAwarePdfView::goToNextPage()
{
    if (!canGoToNextPage())
        return;
    if (m_displayMode == PdfDisplayMode::twoUp) {
        goToPageTop(PdfSpreadGeometry::nextSpreadStart(m_currentIndex + 1, pageCount()) - 1);
        return;
    }
    goToPageTop(m_currentIndex + 1);
}

// Out-of-range indexes are ignored. In continuous mode this only scrolls and leaves m_currentIndex
// alone; in the other modes it changes the current page itself.
void FitAwarePdfView::goToPageTop(int pageIndex)
{
    if (!hasPages() || pageIndex < 0 || pageIndex >= pageCount())
        return;
    if (m_displayMode != PdfDisplayMode::singlePageContinuous) {
        // Pages are shown one (spread) at a time: the spread's first page is current.
        int index = pageIndex;
        if (m_displayMode == PdfDisplayMode::twoUp)
            index = PdfSpreadGeometry::spreadPages(pageIndex + 1, pageCount()).first() - 1;
        const bool changed = index != m_currentIndex;
        // Set directly rather than through setCurrentIndex, which would emit pageChanged before
        // the layout, fit and scroll are done. The signal goes out last, so listeners read the new
        // position.
        m_currentIndex = index;
        relayout();
        if (m_fitMode != PdfFitMode::custom && changed)
            applyFit();
        // Read only now, because relayout and applyFit can change the rectangle. It is the
        // requested page's own, which in two-up may be the right-hand page rather than the
        // spread's first.
        const QRectF r = m_layout.pageRect(pageIndex);
        setScrollOffset(QPointF(r.left(), r.top()));
        if (changed)
            Q_EMIT pageChanged();
        return;
    }
    const QRectF r = m_layout.pageRect(pageIndex);
    const QPointF offset = scrollOffset();
    // Only the offset along the reading direction changes, so a zoomed-in reader keeps the
    // sideways position.
    if (m_displayDirection == PdfDisplayDirection::horizontal)
        setScrollOffset(QPointF(r.left(), offset.y()));
    else
        setScrollOffset(QPointF(offset.x(), r.top()));
}

void FitAwarePdfView::goToDestination(const Destination &destination)
{
    if (!hasPages() || destination.pageIndex < 0 || destination.pageIndex >= pageCount())
        return;
    // An empty rectangle means the page is not in the present layout, so its spread is turned to
    // first. A page already laid out needs no turn.
    if (m_displayMode != PdfDisplayMode::singlePageContinuous
        && m_layout.pageRect(destination.pageIndex).isEmpty())
        goToPageTop(destination.pageIndex);
    // Fetched after the possible turn. With the page's top at 1000, a scale of 1.5 and a point 200
    // down the page, the vertical offset becomes 1000 + 200 * 1.5 = 1300.
    const QRectF r = m_layout.pageRect(destination.pageIndex);
    setScrollOffset(r.topLeft() + destination.point * m_scale);
}

std::optional<FitAwarePdfView::Destination> FitAwarePdfView::currentDestination() const
{
    if (!hasPages())
        return std::nullopt;
    const QRectF visible(scrollOffset(), QSizeF(viewport()->size()));
    const QList<int> pages = m_layout.pagesIn(visible);
    if (pages.isEmpty())
        return std::nullopt;
    const int page = pages.first();
    const QRectF r = m_layout.pageRect(page);
    // The inverse of the sum in goToDestination, so a stored destination leads back to the same
    // spot at another scale.
    const QPointF inPage = (visible.topLeft() - r.topLeft()) / m_scale;
    const QSizeF size = m_layout.pageSize(page);
    // The view's corner can lie in the margin before the page: with the page's top at 12, no
    // scroll and a scale of 1.5, y is -8 and becomes 0.
    return Destination { page,
                         QPointF(std::clamp(inPage.x(), 0.0, size.width()),
                                 std::clamp(inPage.y(), 0.0, size.height())) };
}

PdfViewportSnapshot FitAwarePdfView::viewportSnapshot() const
{
    PdfViewportSnapshot snapshot;
    snapshot.pageCount = pageCount();
    // Without a current page the snapshot keeps its own default instead of a negative index.
    if (m_currentIndex >= 0)
        snapshot.currentIndex = m_currentIndex;
    snapshot.viewBounds = QRectF(QPointF(0, 0), QSizeF(viewport()->size()));
    if (!hasPages())
        return snapshot;
    const QRectF visible(scrollOffset(), QSizeF(viewport()->size()));
    for (int page : m_layout.pagesIn(visible))
        snapshot.visiblePages.append({ page, pageRectInView(page) });
    return snapshot;
}

std::optional<int> FitAwarePdfView::dominantVisiblePage() const
{
    return PdfDiscussionPages::dominantVisiblePage(viewportSnapshot());
}

// Returns an empty rectangle for a page outside the layout, rather than an empty one shifted by
// the scroll offset.
QRectF FitAwarePdfView::pageRectInView(int pageIndex) const
{
    const QRectF r = m_layout.pageRect(pageIndex);
    if (r.isEmpty())
        return {};
    return r.translated(-scrollOffset());
}

// With the page's corner at (20, 1000), a scale of 2 and a scroll of (0, 900), page point (10, 50)
// lands at (40, 200) in the view. pagePointFromView undoes this exactly, so the two must change
// together.
QPointF FitAwarePdfView::viewPointFromPage(int pageIndex, QPointF pagePoint) const
{
    return m_layout.pageRect(pageIndex).topLeft() + pagePoint * m_scale - scrollOffset();
}

QRectF FitAwarePdfView::viewRectFromPage(int pageIndex, const QRectF &pageRect) const
{
    return QRectF(viewPointFromPage(pageIndex, pageRect.topLeft()), pageRect.size() * m_scale);
}

QPointF FitAwarePdfView::pagePointFromView(int pageIndex, QPointF viewPoint) const
{
    return (viewPoint + scrollOffset() - m_layout.pageRect(pageIndex).topLeft()) / m_scale;
}

int FitAwarePdfView::pageAt(QPointF viewPoint) const
{
    if (!hasPages())
        return -1;
    const QPointF doc = viewPoint + scrollOffset();
    // The 1 by 1 rectangle only gathers candidates, since it can touch a page beside the point;
    // contains() decides. A point in the gap between pages gives -1.
    for (int page : m_layout.pagesIn(QRectF(doc, QSizeF(1, 1)))) {
        if (m_layout.pageRect(page).contains(doc))
            return page;
    }
    return -1;
}

QPointF FitAwarePdfView::scrollOffset() const
{
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void FitAwarePdfView::setScrollOffset(QPointF offset)
{
    // A move by the program wins over a keyboard scroll still animating.
    if (m_scrollAnimation && m_scrollAnimation->state() == QAbstractAnimation::Running) {
        m_scrollAnimation->stop();
        m_keyboardScrollTarget.reset();
    }
    // QScrollBar clamps to its range, so callers may pass offsets beyond the ends. Rounding means
    // scrollOffset() can differ from the value given by up to half a pixel.
    horizontalScrollBar()->setValue(qRound(offset.x()));
    verticalScrollBar()->setValue(qRound(offset.y()));
}

// --- selection

void FitAwarePdfView::setCurrentSelection(const std::optional<PdfTextSelection> &selection)
{
    std::optional<PdfTextSelection> next = selection;
    // An empty selection is stored as none, so clearing twice, or replacing none with an empty
    // one, emits no second selectionChanged.
    if (next && next->isEmpty())
        next.reset();
    if (m_selection == next)
        return;
    m_selection = next;
    viewport()->update();
    Q_EMIT selectionChanged();
}

void FitAwarePdfView::setHighlightedSelections(const QList<PdfTextSelection> &selections)
{
    m_highlights = selections;
    viewport()->update();
}

void FitAwarePdfView::flashPage(int pageIndex)
{
    if (!hasPages() || pageIndex < 0 || pageIndex >= pageCount())
        return;
    // One timer serves every flash: start() restarts it, so a flash that follows quickly gets its
    // full time instead of being cleared by the earlier timeout.
    if (!m_flashTimer) {
        m_flashTimer = new QTimer(this);
        m_flashTimer->setSingleShot(true);
        connect(m_flashTimer, &QTimer::timeout, this, [this] {
            m_flashedPage.reset();
            viewport()->update();
        });
    }
    m_flashedPage = pageIndex;
    m_flashTimer->start(flashMs);
    viewport()->update();
}

void FitAwarePdfView::selectBetween(QPointF start, QPointF end)
{
    const int page = pageAt(start);
    if (page < 0 || !m_document)
        return;
    // The page under the start point owns the selection, and the end is held to its edges: if the
    // page spans x 100 to 500, a drag to 620 counts as 500. A start outside the pages selects
    // nothing.
    const QRectF r = pageRectInView(page);
    const QPointF clampedEnd(std::clamp(end.x(), r.left(), r.right()),
                             std::clamp(end.y(), r.top(), r.bottom()));
    m_selectionRequests.ask(*m_document, page, pagePointFromView(page, start),
                            pagePointFromView(page, clampedEnd));
}

// --- drawing

bool FitAwarePdfView::isPageDrawn(int pageIndex) const
{
    return hasPages() && m_pageImages.isDrawn(pageIndex);
}

void FitAwarePdfView::resetPaintStatistics()
{
    m_longestPaintMs = 0;
    m_paintCount = 0;
}

namespace {

// Polygons are mapped corner by corner, so slanted text keeps its shape. A page outside the layout
// is skipped, as it has no position to draw from.
void paintPdfSelection(QPainter &painter, const FitAwarePdfView &view,
                       const PdfTextSelection &selection, const QColor &color)
{
    if (view.pageLayout().pageRect(selection.pageIndex).isEmpty())
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QPolygonF &polygon : selection.bounds) {
        QPolygonF inView;
        inView.reserve(polygon.size());
        for (const QPointF &p : polygon)
            inView.append(view.viewPointFromPage(selection.pageIndex, p));
        painter.drawPolygon(inView);
    }
}

} // namespace

// Paints from back to front: letterbox, page edges, page images, highlights, the flashed page,
// then the selection. While m_concealed is set, only the letterbox shows.
void FitAwarePdfView::paintEvent(QPaintEvent *)
{
    QElapsedTimer timer;
    timer.start();
    m_pageImages.cache().beginFrame();
    QPainter painter(viewport());
    const bool inverted = m_document && m_document->isInverted();
    const QColor paper = inverted ? QColor(Qt::black) : QColor(Qt::white);
    const QColor letterbox = paintedLetterbox().value_or(QColor(Qt::black));
    const bool letterboxIsDark = letterbox.lightnessF() < 0.5;
    painter.fillRect(viewport()->rect(), letterbox);
    if (!m_concealed && hasPages()) {
        const QRectF visible(scrollOffset(), QSizeF(viewport()->size()));
        for (int page : m_layout.pagesIn(visible)) {
            const QRectF r = pageRectInView(page);
            if (m_pageShadows) {
                if (letterboxIsDark) {
                    // A dark shadow vanishes on a black letterbox (and a page
                    // read dark is black too): a faint light edge shows
                    // where each page ends.
                    painter.fillRect(r.adjusted(-1, -1, 1, 1), QColor(255, 255, 255, 40));
                } else {
                    // Four translucent rectangles overlap, so the shadow is darkest against the
                    // page, where all four meet, and faintest 4 pixels out. The shift of 1 makes
                    // it fall downwards: for i = 4 it reaches 3 above the page and 5 below.
                    for (int i = 1; i <= 4; ++i)
                        painter.fillRect(r.adjusted(-i, -i + 1, i, i + 1), QColor(0, 0, 0, 10));
                }
            }
            const PdfRenderRequest wanted = m_pageImages.requestFor(page);
            const QImage image = m_pageImages.cache().best(wanted);
            // Something not exact on screen and not asked for: ask.
            if ((image.isNull() || image.size() != wanted.pixelSize)
                && !m_pageImages.wanted().contains(wanted))
                m_pageImages.schedule();
            // Until an image exists the page is plain paper, black when the document is inverted,
            // so dark reading shows no white flash.
            if (image.isNull()) {
                painter.fillRect(r, paper);
            } else {
                // A stand-in of another size is drawn quickly: the exact one is on its way.
                const bool exact = image.size() == wanted.pixelSize;
                // The corner is rounded because a fractional position would need resampling.
                if (exact) {
                    // One pixel for one: a plain copy, the fastest way to the screen.
                    painter.drawImage(QPointF(std::round(r.left()), std::round(r.top())), image);
                } else {
                    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                    painter.drawImage(r, image);
                }
            }
        }
        // Drawn after the page loop and translucent, so the text stays readable beneath and a
        // later page cannot cover the marks.
        const QColor highlight(255, 214, 10, 110);
        for (const PdfTextSelection &selection : m_highlights)
            paintPdfSelection(painter, *this, selection, highlight);
        // The cited page, tinted as the reflowed reader tints a cited passage.
        if (m_flashedPage && m_layout.pagesIn(visible).contains(*m_flashedPage))
            painter.fillRect(pageRectInView(*m_flashedPage), QColor(90, 140, 255, 72));
        if (m_selection) {
            QColor selected = palette().color(QPalette::Highlight);
            selected.setAlpha(90);
            paintPdfSelection(painter, *this, *m_selection, selected);
        }
    }
    // Nanoseconds to milliseconds. The maximum and the count run on until resetPaintStatistics().
    const double ms = timer.nsecsElapsed() / 1e6;
    m_longestPaintMs = std::max(m_longestPaintMs, ms);
    ++m_paintCount;
}

} // namespace folivo
