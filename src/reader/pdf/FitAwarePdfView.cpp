/*
 * Binds the page view to a document and keeps its look, scroll bars, fit scale and page layout in
 * step. Changes of document, scale, margins or size lead to relayout(), which rebuilds m_layout,
 * then the scroll ranges, then asks for page images. applyFit() runs scroll bars, scale and page
 * margins in that order, since each step feeds the next. Swapping bars can resize the viewport and
 * so call back into the same methods, which is why several hold a re-entry flag. In the continuous
 * column, scale, margin and size changes read the destination at the top before the new layout and
 * return to it afterwards.
 */
#include "reader/pdf/FitAwarePdfView.h"

#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/InvisibleScroller.h"
#include "reader/pdf/PdfFitMetrics.h"

#include <QApplication>
#include <QProxyStyle>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace folivo {

namespace {

// Width fit's scroll bar lies over the pages and hides by itself.
class TransientScrollStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ScrollBar_Transient)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

FitAwarePdfView::FitAwarePdfView(Clock &clock, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_clock(clock)
    , m_letterboxColor(ThemeColor::dynamic(u"#000000", u"#E6E6E6"))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Without tracking, move events come only while a button is down, and the hover edges and the
    // toolbar reveal would not react to a free pointer.
    viewport()->setMouseTracking(true);
    // Qt does not clear the viewport before a paint with this set, so paintEvent() has to cover
    // the whole area it is asked for.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setAccessibleName(tr("PDF pages"));
    // QProxyStyle takes ownership of a style passed as a pointer. Building the base by name gives
    // the view its own instance and leaves the application's alone.
    auto *style = new TransientScrollStyle(QApplication::style()->name());
    // setStyle() takes no ownership; as a child of the view, the style is deleted with it.
    style->setParent(this);
    setStyle(style);
    // A widget's style does not reach its children: the width fit's bar gets it
    // too, so it lies over the pages from the start instead of taking room.
    auto *vertical = new QScrollBar(Qt::Vertical, this);
    vertical->setStyle(style);
    setVerticalScrollBar(vertical);
    setHorizontalScrollBar(new InvisibleScroller(Qt::Horizontal, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    configureScrollers();
    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // The bar is looked up at each step, not captured, because configureScrollers() may have
    // replaced and deleted the earlier one. Steps are doubles, rounded to the bar's whole units.
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { verticalScrollBar()->setValue(qRound(v.toDouble())); });
}

FitAwarePdfView::~FitAwarePdfView() = default;

// --- document

void FitAwarePdfView::setDocument(DarkReadingPDFDocument *document)
{
    if (m_document == document)
        return;
    // Drops all connections from the old document to this view at once, lambdas included, so its
    // late signals cannot touch the new document's state.
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    m_pageImages.clear();
    m_selection.reset();
    m_highlights.clear();
    if (m_document) {
        connect(m_document, &DarkReadingPDFDocument::statusChanged, this,
                &FitAwarePdfView::onDocumentStatus);
        connect(m_document, &DarkReadingPDFDocument::fullyRead, this,
                &FitAwarePdfView::onPageSizesRead);
        connect(m_document, &DarkReadingPDFDocument::pageRendered, this,
                [this](const PdfRenderRequest &request, const QImage &image, bool) {
                    m_pageImages.pageRendered(request, image);
                });
        connect(m_document, &DarkReadingPDFDocument::selectionReady, this,
                [this](quint64 id, const PdfTextSelection &selection) {
                    // Selections come back asynchronously; an answer that m_selectionRequests does
                    // not accept leaves the current selection as it is. An accepted but empty one
                    // clears it.
                    if (!m_selectionRequests.answered(id, m_document))
                        return;
                    setCurrentSelection(selection.isEmpty()
                                            ? std::nullopt
                                            : std::optional<PdfTextSelection>(selection));
                });
        connect(m_document, &DarkReadingPDFDocument::invertedChanged, this, [this] {
            viewport()->update();
            m_pageImages.schedule();
        });
        m_document->setIncreaseContrast(m_colorAppearance.increaseContrast);
    }
    // Set before relayout(), which passes the index to the layout. The layout in turn must exist
    // before applyFit(), which reads the current page's size from it.
    m_currentIndex = hasPages() ? 0 : -1;
    relayout();
    if (hasPages() && m_fitMode != PdfFitMode::custom)
        applyFit();
    // Sent even when the index stays the same number, as page 0 of another document is a different
    // page.
    Q_EMIT pageChanged();
}

void FitAwarePdfView::onPageSizesRead()
{
    // Every page as large as the first, as assumed: nothing moves, and a
    // scroll on its way goes on.
    if (hasPages() && m_document->pageSizes() == m_layoutSizes)
        return;
    // The pages were laid out as the size of the first until now: whatever
    // the real sizes move, the page and point at the top stay.
    const std::optional<Destination> anchor = currentDestination();
    relayout();
    if (hasPages() && m_fitMode != PdfFitMode::custom)
        applyFit();
    // A starting page that is still waiting to be shown takes precedence over the old position.
    if (anchor && !m_pendingInitialPageIndex)
        goToDestination(*anchor);
}

bool FitAwarePdfView::hasPages() const
{
    // m_document is a QPointer, so it also reads as null once the document has been destroyed.
    return m_document && m_document->isReady() && m_document->pageCount() > 0;
}

int FitAwarePdfView::pageCount() const { return hasPages() ? m_document->pageCount() : 0; }

void FitAwarePdfView::onDocumentStatus()
{
    m_pageImages.clear();
    // Going from no pages to some turns -1 into 0; index 7 in a document that now has 5 pages
    // becomes 4.
    m_currentIndex = hasPages() ? std::clamp(m_currentIndex, 0, pageCount() - 1) : -1;
    relayout();
    if (hasPages() && m_fitMode != PdfFitMode::custom)
        applyFit();
    // The first pages are asked for now, not after the events queued before
    // them (the screen's first paint among them).
    if (hasPages())
        m_pageImages.update();
    Q_EMIT pageChanged();
}

// --- look

void FitAwarePdfView::setCurrentAppearance(ReaderAppearance appearance)
{
    if (m_currentAppearance == appearance)
        return;
    m_currentAppearance = appearance;
    applyAppearance();
}

void FitAwarePdfView::setColorAppearance(const Appearance &appearance)
{
    if (m_colorAppearance == appearance)
        return;
    m_colorAppearance = appearance;
    // The document gets the contrast setting first, because applyAppearance() schedules new page
    // images.
    if (m_document)
        m_document->setIncreaseContrast(appearance.increaseContrast);
    // A change of scheme is an effective-appearance change: apply again.
    applyAppearance();
}

void FitAwarePdfView::setLetterboxColor(const ThemeColor &color)
{
    m_letterboxColor = color;
    applyLetterbox();
}

void FitAwarePdfView::applyLetterbox()
{
    m_paintLetterbox = m_currentAppearance != ReaderAppearance::black;
    viewport()->update();
}

std::optional<QColor> FitAwarePdfView::paintedLetterbox() const
{
    if (!m_paintLetterbox)
        return std::nullopt;
    // Resolved on each call rather than stored, so a change between light and dark needs only a
    // repaint.
    return m_letterboxColor.resolve(m_colorAppearance);
}

void FitAwarePdfView::setConcealed(bool concealed)
{
    if (m_concealed == concealed)
        return;
    m_concealed = concealed;
    viewport()->update();
    m_pageImages.schedule();
}

void FitAwarePdfView::applyAppearance()
{
    if (m_isApplyingAppearance)
        return;
    m_isApplyingAppearance = true;
    // Shadows need both a look other than black and a fit other than width, so a change of fit
    // mode has to come through here too.
    m_pageShadows
        = m_currentAppearance != ReaderAppearance::black && m_fitMode != PdfFitMode::width;
    applyLetterbox();
    m_lastAppliedAppearance = m_currentAppearance;
    // Page images are drawn with the appearance's filters: ask for the new look.
    m_pageImages.schedule();
    viewport()->update();
    m_isApplyingAppearance = false;
}

void FitAwarePdfView::applyAppearanceIfNeeded()
{
    // Style and palette events can come often; they cause work only if no look was applied yet or
    // the applied one is out of date.
    if (!m_lastAppliedAppearance || *m_lastAppliedAppearance != m_currentAppearance)
        applyAppearance();
}

void FitAwarePdfView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        applyAppearanceIfNeeded();
}

// --- scrollers

void FitAwarePdfView::configureScrollers()
{
    // Changing a bar or its policy lays out the scroll area again, and the resulting resize can
    // reach this method through applyFit() before it has finished.
    if (m_isConfiguringScrollers)
        return;
    m_isConfiguringScrollers = true;
    // Read before a swap and restored only after the ranges are set, since a scroll bar clamps its
    // value to its current range.
    const QPointF offset = scrollOffset();
    const bool width = m_fitMode == PdfFitMode::width;
    QScrollBar *vertical = verticalScrollBar();
    const bool invisible = qobject_cast<InvisibleScroller *>(vertical) != nullptr;
    bool replaced = false;
    if (width && invisible) {
        auto *bar = new QScrollBar(Qt::Vertical, this);
        bar->setStyle(style());
        // This deletes the bar it replaces, so `vertical` must not be used after it.
        setVerticalScrollBar(bar);
        replaced = true;
    } else if (!width && !invisible) {
        setVerticalScrollBar(new InvisibleScroller(Qt::Vertical, this));
        replaced = true;
    }
    const Qt::ScrollBarPolicy policy = width ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    // Setting a policy makes the scroll area arrange its children again, so an unchanged one is
    // left alone.
    if (verticalScrollBarPolicy() != policy)
        setVerticalScrollBarPolicy(policy);
    if (replaced) {
        updateScrollRanges();
        setScrollOffset(offset);
    }
    m_isConfiguringScrollers = false;
}

// --- fit

void FitAwarePdfView::setFitMode(PdfFitMode mode)
{
    // The same mode may be set again on purpose: fitModeChanged() then skips look and scroll bars
    // but still applies the fit, which can undo a zoom made by gesture.
    const PdfFitMode old = m_fitMode;
    m_fitMode = mode;
    fitModeChanged(old);
}

void FitAwarePdfView::fitModeChanged(PdfFitMode old)
{
    if (old != m_fitMode) {
        m_lastAppliedAppearance.reset();
        applyAppearance();
        configureScrollers();
    }
    // In width fit mouseMoveEvent() reports no edges, so an edge still set from a page mode would
    // stay set if it were not cleared here.
    if (m_fitMode == PdfFitMode::width)
        setHoverEdge(PdfHoverEdge::none);
    applyFit();
}

void FitAwarePdfView::setTwoUp(bool twoUp)
{
    m_twoUp = twoUp;
    applyFit();
}

void FitAwarePdfView::setPageMode(PdfPageMode mode)
{
    // One mode only; the pointer tracking stays as it is.
    m_pageMode = mode;
}

void FitAwarePdfView::applyFit()
{
    if (m_applyingFit)
        return;
    m_applyingFit = true;
    // With no pages or a very narrow viewport nothing is fitted; a later resize or status change
    // tries again.
    if (hasPages() && viewport()->width() > PdfFitMetrics::minimumFitViewWidth) {
        // Scroll bars come first because they can change the viewport size the scale is computed
        // from. Margins come last because they depend on the new scale.
        configureScrollers();
        applyFitScale();
        applyPageBreakMargins();
    }
    m_applyingFit = false;
}

void FitAwarePdfView::applyFitScale()
{
    // Without a current page the first page's size is used.
    const int index = m_currentIndex >= 0 ? m_currentIndex : 0;
    const auto fit = PdfFitMetrics::fitFor(m_fitMode, QSizeF(viewport()->size()),
                                           m_layout.pageSize(index), m_twoUp);
    if (!fit)
        return;
    // The range is stored before the scale, because setScaleFactor() clamps to it; with the old
    // range a valid fit scale could be cut short.
    m_minScale = fit->minScale;
    m_maxScale = fit->maxScale;
    if (PdfFitMetrics::scaleDiffers(m_scale, fit->scale))
        setScaleFactor(fit->scale);
}

void FitAwarePdfView::setScaleFactor(double scale)
{
    scale = PdfFitMetrics::clampScale(scale, m_minScale, m_maxScale);
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(scale > 0) || scale == m_scale)
        return;
    // Must be read while m_scale and m_layout still belong together; after the change the old
    // scroll offset would point at another place on the pages.
    const std::optional<Destination> anchor = currentDestination();
    m_scale = scale;
    relayout();
    if (anchor && m_displayMode == PdfDisplayMode::singlePageContinuous)
        goToDestination(*anchor);
    Q_EMIT scaleChanged(false);
}

void FitAwarePdfView::setPendingInitialPageIndex(std::optional<int> index)
{
    m_pendingInitialPageIndex = index;
    maybeShowPendingPage();
}

void FitAwarePdfView::maybeShowPendingPage()
{
    if (!m_pendingInitialPageIndex || !hasPages() || viewport()->width() <= 10)
        return;
    const int index = *m_pendingInitialPageIndex;
    // Only indexes from 1 to the last page cause a jump: with 12 pages that is 1 to 11.
    if (index <= 0 || index >= pageCount())
        return;
    // Pages not laid out yet: the next layout shows it.
    if (m_layout.pageCount() != pageCount())
        return;
    // Cleared before the jump, so a layout started by the jump would not come in here a second
    // time.
    m_pendingInitialPageIndex.reset();
    goToPageTop(index);
}

// --- display

void FitAwarePdfView::setDisplayConfiguration(PdfDisplayMode mode, PdfDisplayDirection direction,
                                              bool asBook)
{
    m_displayMode = mode;
    m_displayDirection = direction;
    m_displaysAsBook = asBook;
    relayout();
}

void FitAwarePdfView::setPageBreakMargins(const QMarginsF &margins)
{
    const std::optional<Destination> anchor = currentDestination();
    m_pageBreakMargins = margins;
    relayout();
    if (anchor && m_displayMode == PdfDisplayMode::singlePageContinuous)
        goToDestination(*anchor);
}

void FitAwarePdfView::applyPageBreakMargins()
{
    const double bottom = PdfFitMetrics::pageBreakBottomMargin(m_fitMode, m_scale);
    const QMarginsF &m = m_pageBreakMargins;
    // Margins within 0.001 of the wanted ones count as equal, which spares a full layout each time
    // the fit is applied.
    if (m.top() == 0 && m.left() == 0 && m.right() == 0 && std::abs(m.bottom() - bottom) <= 0.001)
        return;
    setPageBreakMargins(QMarginsF(0, 0, 0, bottom));
}

void FitAwarePdfView::relayout()
{
    // Without pages the size list stays empty, and an empty layout replaces the old one.
    PdfPageLayout::Input in;
    if (hasPages())
        in.pageSizes = m_document->pageSizes();
    // Kept so that onPageSizesRead() can tell whether the real sizes differ from those laid out.
    m_layoutSizes = in.pageSizes;
    in.scale = m_scale;
    in.mode = m_displayMode;
    // The index is -1 when there is no page, but the layout is given 0 at the least.
    in.currentIndex = std::max(0, m_currentIndex);
    in.viewport = QSizeF(viewport()->size());
    in.bottomMargin = m_displaysPageBreaks ? m_pageBreakMargins.bottom() : 0;
    m_layout = PdfPageLayout(in);
    // Ranges follow the new layout and come before anything that scrolls; a jump to a pending page
    // would otherwise be clamped to the old document height.
    updateScrollRanges();
    // Only the continuous column derives the current page from the scroll position; in page modes
    // the index is an input to the layout.
    if (m_displayMode == PdfDisplayMode::singlePageContinuous)
        updateCurrentPage();
    m_pageImages.schedule();
    viewport()->update();
    maybeShowPendingPage();
    m_pageImages.offerFirstPageRequest();
}

void FitAwarePdfView::updateScrollRanges()
{
    const QSizeF doc = m_layout.documentSize();
    const QSize vp = viewport()->size();
    // Rounded up so the last fraction of a page can be reached: a height of 1000.2 in a view of
    // 600 gives a maximum of 401. Content smaller than the view gives 0, not a negative range.
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(doc.width())) - vp.width()));
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(doc.height())) - vp.height()));
    horizontalScrollBar()->setPageStep(vp.width());
    verticalScrollBar()->setPageStep(vp.height());
    verticalScrollBar()->setSingleStep(int(arrowStep));
    horizontalScrollBar()->setSingleStep(int(arrowStep));
}

void FitAwarePdfView::scrollContentsBy(int, int)
{
    // The distances are ignored and the whole viewport is repainted. Key, wheel, animated and
    // programmed scrolls alike end up here through the bars, so the current page and the images
    // follow each of them.
    viewport()->update();
    if (m_displayMode == PdfDisplayMode::singlePageContinuous)
        updateCurrentPage();
    m_pageImages.schedule();
    Q_EMIT viewportChanged();
}

void FitAwarePdfView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    m_pageImages.offerFirstPageRequest();
}

void FitAwarePdfView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The viewport already has its new size here, but m_layout is still the old one, so this is
    // the last chance to read the position.
    const std::optional<Destination> anchor = currentDestination();
    relayout();
    // This does nothing when the resize came from inside applyFit(), whose flag is still set; the
    // relayout above has taken in the new size anyway.
    if (m_fitMode != PdfFitMode::custom)
        applyFit();
    if (anchor && m_displayMode == PdfDisplayMode::singlePageContinuous)
        goToDestination(*anchor);
    Q_EMIT frameChanged();
}

} // namespace folivo
