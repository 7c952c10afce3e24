#include "reader/pdf/FitAwarePdfView.h"

#include "platform/Clock.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/InvisibleScroller.h"
#include "reader/pdf/PdfFitMetrics.h"
#include "reader/pdf/PdfSpreadGeometry.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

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

constexpr double edgeWidth = 80;
constexpr double toolbarRevealHeight = 48;
constexpr double arrowStep = 40;
constexpr double wheelTurnPause = 0.3;
constexpr int keyboardScrollMs = 250;

// A wheel notch (120 eighths of a degree) counts as 10 points, as a line
// scroll does on the desktops the thresholds were made for.
QPointF wheelDelta(const QWheelEvent *event)
{
    if (!event->pixelDelta().isNull())
        return QPointF(event->pixelDelta());
    return QPointF(event->angleDelta()) / 12.0;
}

} // namespace

FitAwarePdfView::FitAwarePdfView(Clock &clock, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_clock(clock)
    , m_letterboxColor(ThemeColor::dynamic(u"#000000", u"#E6E6E6"))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setAccessibleName(tr("PDF pages"));
    auto *style = new TransientScrollStyle(QApplication::style()->name());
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
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { verticalScrollBar()->setValue(qRound(v.toDouble())); });
}

FitAwarePdfView::~FitAwarePdfView() = default;

// --- document

void FitAwarePdfView::setDocument(DarkReadingPDFDocument *document)
{
    if (m_document == document)
        return;
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    m_cache.clear();
    m_wanted.clear();
    m_selection.reset();
    m_highlights.clear();
    if (m_document) {
        connect(m_document, &DarkReadingPDFDocument::statusChanged, this,
                &FitAwarePdfView::onDocumentStatus);
        connect(m_document, &DarkReadingPDFDocument::fullyRead, this,
                &FitAwarePdfView::onPageSizesRead);
        connect(m_document, &DarkReadingPDFDocument::pageRendered, this,
                [this](const PdfRenderRequest &request, const QImage &image, bool) {
                    onPageRendered(request, image);
                });
        connect(m_document, &DarkReadingPDFDocument::selectionReady, this,
                &FitAwarePdfView::onSelectionReady);
        connect(m_document, &DarkReadingPDFDocument::invertedChanged, this, [this] {
            viewport()->update();
            scheduleRenderUpdate();
        });
        m_document->setIncreaseContrast(m_colorAppearance.increaseContrast);
    }
    m_currentIndex = hasPages() ? 0 : -1;
    relayout();
    if (hasPages() && m_fitMode != PdfFitMode::custom)
        applyFit();
    Q_EMIT documentChanged();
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
    if (anchor && !m_pendingInitialPageIndex)
        goToDestination(*anchor);
}

bool FitAwarePdfView::hasPages() const
{
    return m_document && m_document->isReady() && m_document->pageCount() > 0;
}

int FitAwarePdfView::pageCount() const { return hasPages() ? m_document->pageCount() : 0; }

void FitAwarePdfView::onDocumentStatus()
{
    m_cache.clear();
    m_wanted.clear();
    m_currentIndex = hasPages() ? std::clamp(m_currentIndex, 0, pageCount() - 1) : -1;
    relayout();
    if (hasPages() && m_fitMode != PdfFitMode::custom)
        applyFit();
    // The first pages are asked for now, not after the events queued before
    // them (the screen's first paint among them).
    if (hasPages())
        updateRenderRequests();
    Q_EMIT documentChanged();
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
    return m_letterboxColor.resolve(m_colorAppearance);
}

void FitAwarePdfView::setConcealed(bool concealed)
{
    if (m_concealed == concealed)
        return;
    m_concealed = concealed;
    viewport()->update();
    scheduleRenderUpdate();
}

void FitAwarePdfView::applyAppearance()
{
    if (m_isApplyingAppearance)
        return;
    m_isApplyingAppearance = true;
    m_pageShadows
        = m_currentAppearance != ReaderAppearance::black && m_fitMode != PdfFitMode::width;
    applyLetterbox();
    m_lastAppliedAppearance = m_currentAppearance;
    // Page images are drawn with the appearance's filters: ask for the new look.
    scheduleRenderUpdate();
    viewport()->update();
    m_isApplyingAppearance = false;
}

void FitAwarePdfView::applyAppearanceIfNeeded()
{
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
    if (m_isConfiguringScrollers)
        return;
    m_isConfiguringScrollers = true;
    const QPointF offset = scrollOffset();
    const bool width = m_fitMode == PdfFitMode::width;
    QScrollBar *vertical = verticalScrollBar();
    const bool invisible = qobject_cast<InvisibleScroller *>(vertical) != nullptr;
    bool replaced = false;
    if (width && invisible) {
        auto *bar = new QScrollBar(Qt::Vertical, this);
        bar->setStyle(style());
        setVerticalScrollBar(bar);
        replaced = true;
    } else if (!width && !invisible) {
        setVerticalScrollBar(new InvisibleScroller(Qt::Vertical, this));
        replaced = true;
    }
    const Qt::ScrollBarPolicy policy = width ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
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
    if (m_fitMode == PdfFitMode::width && m_hoverEdge != PdfHoverEdge::none) {
        m_hoverEdge = PdfHoverEdge::none;
        Q_EMIT hoverEdgeChanged(m_hoverEdge);
    }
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
    if (hasPages() && viewport()->width() > PdfFitMetrics::minimumFitViewWidth) {
        configureScrollers();
        if (m_fitMode == PdfFitMode::width)
            fitWidth();
        else if (m_fitMode == PdfFitMode::page)
            fitPage();
        applyPageBreakMargins();
    }
    m_applyingFit = false;
}

void FitAwarePdfView::fitWidth()
{
    const int index = m_currentIndex >= 0 ? m_currentIndex : 0;
    const auto fit = PdfFitMetrics::fitWidth(QSizeF(viewport()->size()), m_layout.pageSize(index));
    if (!fit)
        return;
    m_minScale = fit->minScale;
    m_maxScale = fit->maxScale;
    if (PdfFitMetrics::scaleDiffers(m_scale, fit->scale))
        setScaleFactor(fit->scale);
}

void FitAwarePdfView::fitPage()
{
    const int index = m_currentIndex >= 0 ? m_currentIndex : 0;
    const auto fit
        = PdfFitMetrics::fitPage(QSizeF(viewport()->size()), m_layout.pageSize(index), m_twoUp);
    if (!fit)
        return;
    m_minScale = fit->minScale;
    m_maxScale = fit->maxScale;
    if (PdfFitMetrics::scaleDiffers(m_scale, fit->scale))
        setScaleFactor(fit->scale);
}

void FitAwarePdfView::setScaleFactor(double scale)
{
    scale = std::clamp(scale, std::min(m_minScale, m_maxScale), m_maxScale);
    if (!(scale > 0) || scale == m_scale)
        return;
    const std::optional<Destination> anchor = currentDestination();
    m_scale = scale;
    relayout();
    if (anchor && m_displayMode == PdfDisplayMode::singlePageContinuous)
        goToDestination(*anchor);
    Q_EMIT scaleChanged(false);
}

void FitAwarePdfView::zoomByGesture(double factor, QPointF anchorInView)
{
    if (!hasPages() || !(factor > 0))
        return;
    const int page = pageAt(anchorInView);
    const QPointF pagePoint = page >= 0 ? pagePointFromView(page, anchorInView) : QPointF();
    const double scale = std::clamp(m_scale * factor, std::min(m_minScale, m_maxScale), m_maxScale);
    if (!PdfFitMetrics::scaleDiffers(scale, m_scale))
        return;
    m_scale = scale;
    relayout();
    if (page >= 0) {
        // Keep the point under the pointer where it was.
        const QPointF now = viewPointFromPage(page, pagePoint);
        setScrollOffset(scrollOffset() + (now - anchorInView));
    }
    Q_EMIT scaleChanged(true);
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
    if (index <= 0 || index >= pageCount())
        return;
    // Pages not laid out yet: the next layout shows it.
    if (m_layout.pageCount() != pageCount())
        return;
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
    if (m.top() == 0 && m.left() == 0 && m.right() == 0 && std::abs(m.bottom() - bottom) <= 0.001)
        return;
    setPageBreakMargins(QMarginsF(0, 0, 0, bottom));
}

void FitAwarePdfView::relayout()
{
    PdfPageLayout::Input in;
    if (hasPages())
        in.pageSizes = m_document->pageSizes();
    m_layoutSizes = in.pageSizes;
    in.scale = m_scale;
    in.mode = m_displayMode;
    in.currentIndex = std::max(0, m_currentIndex);
    in.viewport = QSizeF(viewport()->size());
    in.bottomMargin = m_displaysPageBreaks ? m_pageBreakMargins.bottom() : 0;
    m_layout = PdfPageLayout(in);
    updateScrollRanges();
    if (m_displayMode == PdfDisplayMode::singlePageContinuous)
        updateCurrentPage();
    scheduleRenderUpdate();
    viewport()->update();
    maybeShowPendingPage();
    offerFirstPageRequest();
}

void FitAwarePdfView::updateScrollRanges()
{
    const QSizeF doc = m_layout.documentSize();
    const QSize vp = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(doc.width())) - vp.width()));
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(doc.height())) - vp.height()));
    horizontalScrollBar()->setPageStep(vp.width());
    verticalScrollBar()->setPageStep(vp.height());
    verticalScrollBar()->setSingleStep(int(arrowStep));
    horizontalScrollBar()->setSingleStep(int(arrowStep));
}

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
    if (const std::optional<int> dominant = dominantVisiblePage())
        setCurrentIndex(*dominant - 1);
}

bool FitAwarePdfView::canGoToPreviousPage() const { return hasPages() && m_currentIndex > 0; }

bool FitAwarePdfView::canGoToNextPage() const
{
    if (!hasPages() || m_currentIndex < 0)
        return false;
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
        m_currentIndex = index;
        relayout();
        if (m_fitMode != PdfFitMode::custom && changed)
            applyFit();
        const QRectF r = m_layout.pageRect(pageIndex);
        setScrollOffset(QPointF(r.left(), r.top()));
        if (changed)
            Q_EMIT pageChanged();
        return;
    }
    const QRectF r = m_layout.pageRect(pageIndex);
    const QPointF offset = scrollOffset();
    if (m_displayDirection == PdfDisplayDirection::horizontal)
        setScrollOffset(QPointF(r.left(), offset.y()));
    else
        setScrollOffset(QPointF(offset.x(), r.top()));
}

void FitAwarePdfView::goToDestination(const Destination &destination)
{
    if (!hasPages() || destination.pageIndex < 0 || destination.pageIndex >= pageCount())
        return;
    if (m_displayMode != PdfDisplayMode::singlePageContinuous
        && m_layout.pageRect(destination.pageIndex).isEmpty())
        goToPageTop(destination.pageIndex);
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
    const QPointF inPage = (visible.topLeft() - r.topLeft()) / m_scale;
    const QSizeF size = m_layout.pageSize(page);
    return Destination { page,
                         QPointF(std::clamp(inPage.x(), 0.0, size.width()),
                                 std::clamp(inPage.y(), 0.0, size.height())) };
}

PdfViewportSnapshot FitAwarePdfView::viewportSnapshot() const
{
    PdfViewportSnapshot snapshot;
    snapshot.pageCount = pageCount();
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

QRectF FitAwarePdfView::pageRectInView(int pageIndex) const
{
    const QRectF r = m_layout.pageRect(pageIndex);
    if (r.isEmpty())
        return {};
    return r.translated(-scrollOffset());
}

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
    horizontalScrollBar()->setValue(qRound(offset.x()));
    verticalScrollBar()->setValue(qRound(offset.y()));
}

void FitAwarePdfView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (m_displayMode == PdfDisplayMode::singlePageContinuous)
        updateCurrentPage();
    scheduleRenderUpdate();
    Q_EMIT viewportChanged();
}

void FitAwarePdfView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    offerFirstPageRequest();
}

void FitAwarePdfView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const std::optional<Destination> anchor = currentDestination();
    relayout();
    if (m_fitMode != PdfFitMode::custom)
        applyFit();
    if (anchor && m_displayMode == PdfDisplayMode::singlePageContinuous)
        goToDestination(*anchor);
    Q_EMIT frameChanged();
}

// --- selection

void FitAwarePdfView::setCurrentSelection(const std::optional<PdfTextSelection> &selection)
{
    std::optional<PdfTextSelection> next = selection;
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

void FitAwarePdfView::selectBetween(QPointF start, QPointF end)
{
    const int page = pageAt(start);
    if (page < 0 || !m_document)
        return;
    const QRectF r = pageRectInView(page);
    const QPointF clampedEnd(std::clamp(end.x(), r.left(), r.right()),
                             std::clamp(end.y(), r.top(), r.bottom()));
    m_pendingDrag = qMakePair(pagePointFromView(page, start), pagePointFromView(page, clampedEnd));
    m_dragPage = page;
    if (!m_selectionInFlight) {
        const auto [from, to] = *m_pendingDrag;
        m_pendingDrag.reset();
        m_selectionInFlight = true;
        m_selectionRequest = m_document->requestSelection(page, from, to);
    }
}

void FitAwarePdfView::onSelectionReady(quint64 id, const PdfTextSelection &selection)
{
    if (id != m_selectionRequest)
        return;
    m_selectionInFlight = false;
    if (m_pendingDrag && m_document) {
        // A newer drag point arrived meanwhile: ask for it, keep showing this one.
        const auto [from, to] = *m_pendingDrag;
        m_pendingDrag.reset();
        m_selectionInFlight = true;
        m_selectionRequest = m_document->requestSelection(m_dragPage, from, to);
    }
    setCurrentSelection(selection.isEmpty() ? std::nullopt
                                            : std::optional<PdfTextSelection>(selection));
}

// --- input

void FitAwarePdfView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool commandHeld
        = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->matches(QKeySequence::Copy)) {
        if (m_selection)
            QGuiApplication::clipboard()->setText(m_selection->text);
        event->accept();
        return;
    }
    if (m_fitMode != PdfFitMode::width || commandHeld) {
        if ((key == Qt::Key_Space && !shift) || key == Qt::Key_Right
            || (key == Qt::Key_PageDown && !commandHeld)) {
            if (canGoToNextPage()) {
                Q_EMIT userScrolled();
                goToNextPage();
            }
        } else if ((key == Qt::Key_Space && shift) || key == Qt::Key_Left
                   || (key == Qt::Key_PageUp && !commandHeld)) {
            if (canGoToPreviousPage()) {
                Q_EMIT userScrolled();
                goToPreviousPage();
            }
        } else if ((key == Qt::Key_Home || key == Qt::Key_End) && !commandHeld) {
            // The first or the last page (spread), as in any document viewer.
            if (hasPages()) {
                Q_EMIT userScrolled();
                goToPageTop(key == Qt::Key_Home ? 0 : pageCount() - 1);
            }
        } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Pages turn sideways here; a page zoomed taller than the view
            // still scrolls, or its lower part could not be reached by keys.
            if (!commandHeld && verticalScrollBar()->maximum() > 0) {
                Q_EMIT userScrolled();
                verticalScrollBar()->setValue(verticalScrollBar()->value()
                                              + int(key == Qt::Key_Down ? arrowStep : -arrowStep));
            }
        } else {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        event->accept();
        return;
    }
    const double step = std::max(double(viewport()->height()) - 40, 40.0);
    if ((key == Qt::Key_Space && !shift) || key == Qt::Key_PageDown) {
        animatedScroll(step, true);
    } else if ((key == Qt::Key_Space && shift) || key == Qt::Key_PageUp) {
        animatedScroll(-step, true);
    } else if (key == Qt::Key_Down) {
        animatedScroll(arrowStep, false);
    } else if (key == Qt::Key_Up) {
        animatedScroll(-arrowStep, false);
    } else if (key == Qt::Key_Right || key == Qt::Key_Left) {
        const std::optional<int> dominant = dominantVisiblePage();
        if (hasPages() && dominant) {
            const int target = key == Qt::Key_Right ? *dominant : *dominant - 2;
            if (target >= 0 && target < pageCount()) {
                Q_EMIT userScrolled();
                goToPageTop(target);
            }
        }
    } else if (key == Qt::Key_Home || key == Qt::Key_End) {
        if (hasPages()) {
            Q_EMIT userScrolled();
            goToPageTop(key == Qt::Key_Home ? 0 : pageCount() - 1);
        }
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void FitAwarePdfView::animatedScroll(double delta, bool chained)
{
    QScrollBar *bar = verticalScrollBar();
    double start = bar->value();
    if (chained && m_keyboardScrollTarget)
        start = *m_keyboardScrollTarget;
    const double target
        = std::min(double(std::max(0, bar->maximum())), std::max(0.0, start + delta));
    Q_EMIT userScrolled();
    const quint64 generation = ++m_keyboardScrollGeneration;
    m_keyboardScrollTarget = chained ? std::optional<double>(target) : std::nullopt;
    m_scrollAnimation->stop();
    if (!chained) {
        bar->setValue(qRound(target));
        return;
    }
    disconnect(m_scrollAnimation, &QVariantAnimation::finished, this, nullptr);
    connect(m_scrollAnimation, &QVariantAnimation::finished, this, [this, generation] {
        if (generation == m_keyboardScrollGeneration)
            m_keyboardScrollTarget.reset();
    });
    m_scrollAnimation->setDuration(keyboardScrollMs);
    m_scrollAnimation->setStartValue(double(bar->value()));
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

void FitAwarePdfView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        zoomByGesture(std::pow(1.0015, event->angleDelta().y()), event->position());
        event->accept();
        return;
    }
    const QPointF delta = wheelDelta(event);
    if (m_fitMode == PdfFitMode::width) {
        m_keyboardScrollTarget.reset();
        m_scrollAnimation->stop();
        Q_EMIT userScrolled();
        QAbstractScrollArea::wheelEvent(event);
        if (std::abs(delta.y()) > 0.1)
            Q_EMIT toolbarVisibilityRequested(delta.y() > 0);
        return;
    }
    if (std::abs(delta.x()) <= 1 && std::abs(delta.y()) <= 1) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    turnPageByWheel(delta.x(), delta.y());
    event->accept();
}

void FitAwarePdfView::turnPageByWheel(double dx, double dy)
{
    const double now = m_clock.now().toMSecsSinceEpoch() / 1000.0;
    if (now - m_lastWheelTurnSeconds <= wheelTurnPause)
        return;
    const double d = std::abs(dx) > std::abs(dy) ? dx : dy;
    bool turned = false;
    if (d > 2 && canGoToPreviousPage()) {
        Q_EMIT userScrolled();
        goToPreviousPage();
        turned = true;
    } else if (d < -2 && canGoToNextPage()) {
        Q_EMIT userScrolled();
        goToNextPage();
        turned = true;
    }
    if (turned)
        m_lastWheelTurnSeconds = now;
}

bool FitAwarePdfView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            zoomByGesture(1 + gesture->value(), gesture->position());
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void FitAwarePdfView::setHoverEdge(PdfHoverEdge edge)
{
    if (edge == m_hoverEdge)
        return;
    m_hoverEdge = edge;
    Q_EMIT hoverEdgeChanged(edge);
}

void FitAwarePdfView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF p = event->position();
    if (m_dragStart && (event->buttons() & Qt::LeftButton))
        selectBetween(*m_dragStart, p);
    viewport()->setCursor(pageAt(p) >= 0 ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (m_fitMode == PdfFitMode::width) {
        if (p.y() < toolbarRevealHeight)
            Q_EMIT toolbarVisibilityRequested(true);
        return;
    }
    PdfHoverEdge edge = PdfHoverEdge::none;
    if (p.x() < edgeWidth)
        edge = PdfHoverEdge::left;
    else if (p.x() > viewport()->width() - edgeWidth)
        edge = PdfHoverEdge::right;
    setHoverEdge(edge);
}

void FitAwarePdfView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    clearSelection();
    m_dragStart.reset();
    if (pageAt(event->position()) >= 0)
        m_dragStart = event->position();
    event->accept();
}

void FitAwarePdfView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragStart) {
        if ((event->position() - *m_dragStart).manhattanLength() > 2)
            selectBetween(*m_dragStart, event->position());
        m_dragStart.reset();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void FitAwarePdfView::leaveEvent(QEvent *event)
{
    QAbstractScrollArea::leaveEvent(event);
    setHoverEdge(PdfHoverEdge::none);
}

// --- drawing

void FitAwarePdfView::scheduleRenderUpdate()
{
    if (m_renderUpdateScheduled)
        return;
    m_renderUpdateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_renderUpdateScheduled = false;
        updateRenderRequests();
    });
}

namespace {

PdfRenderRequest requestAt(int pageIndex, QSizeF pagePoints, double scale, double dpr,
                           bool inverted, ReaderAppearance appearance)
{
    const QSizeF size = pagePoints * scale * dpr;
    double w = std::max(1.0, std::round(size.width()));
    double h = std::max(1.0, std::round(size.height()));
    if (w * h > double(FitAwarePdfView::maxPagePixels)) {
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

PdfRenderRequest FitAwarePdfView::requestFor(int pageIndex) const
{
    return requestAt(pageIndex, m_layout.pageSize(pageIndex), m_scale, devicePixelRatioF(),
                     m_document && m_document->isInverted(), m_currentAppearance);
}

void FitAwarePdfView::offerFirstPageRequest()
{
    // Only a view on screen knows its size; a hidden one would have the page
    // drawn at a size it never asks for.
    if (!m_document || m_document->status() != DarkReadingPDFDocument::Status::loading
        || !isVisible())
        return;
    // What onDocumentStatus() will do once the first page's size is known:
    // the page laid out at the scale the fit gives it.
    const QSizeF view(viewport()->size());
    const PdfFitMode mode = m_fitMode;
    const bool twoUp = m_twoUp;
    const double scale = m_scale;
    const double dpr = devicePixelRatioF();
    const bool inverted = m_document->isInverted();
    const ReaderAppearance appearance = m_currentAppearance;
    const bool concealed = m_concealed;
    m_document->setFirstPageRequest([=](QSizeF points) -> std::optional<PdfRenderRequest> {
        if (concealed || points.isEmpty())
            return std::nullopt;
        double shown = scale;
        if (const auto fit = PdfFitMetrics::fitFor(mode, view, points, twoUp);
            fit && PdfFitMetrics::scaleDiffers(shown, fit->scale)) {
            const double clamped
                = std::clamp(fit->scale, std::min(fit->minScale, fit->maxScale), fit->maxScale);
            if (clamped > 0)
                shown = clamped;
        }
        return requestAt(0, points, shown, dpr, inverted, appearance);
    });
}

void FitAwarePdfView::updateRenderRequests()
{
    if (!m_document)
        return;
    QList<PdfRenderRequest> wanted;
    if (hasPages() && !m_concealed) {
        const QRectF visible(scrollOffset(), QSizeF(viewport()->size()));
        QList<int> pages = m_layout.pagesIn(visible);
        // Then the neighbours, so a page turn or a short scroll finds them drawn.
        QList<int> around;
        if (!pages.isEmpty()) {
            const int count = pageCount();
            const int first = pages.first();
            const int last = pages.last();
            if (m_displayMode == PdfDisplayMode::twoUp) {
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
                if (last + 1 < count)
                    around.append(last + 1);
                if (first - 1 >= 0)
                    around.append(first - 1);
            }
        }
        for (int page : pages + around) {
            const PdfRenderRequest request = requestFor(page);
            if (!m_cache.contains(request) && !wanted.contains(request))
                wanted.append(request);
        }
    }
    if (wanted == m_wanted)
        return;
    m_wanted = wanted;
    m_document->setWantedRenders(wanted);
}

void FitAwarePdfView::onPageRendered(const PdfRenderRequest &request, const QImage &image)
{
    if (!m_document || request.inverted != m_document->isInverted()
        || request.appearance != m_currentAppearance)
        return;
    m_cache.insert(request, image);
    m_wanted.removeAll(request);
    const QRectF r = pageRectInView(request.pageIndex);
    if (!r.isEmpty() && r.intersects(QRectF(viewport()->rect())))
        viewport()->update(r.toAlignedRect());
}

bool FitAwarePdfView::isPageDrawn(int pageIndex) const
{
    return hasPages() && m_cache.contains(requestFor(pageIndex));
}

void FitAwarePdfView::resetPaintStatistics()
{
    m_longestPaintMs = 0;
    m_paintCount = 0;
}

void FitAwarePdfView::paintSelection(QPainter &painter, const PdfTextSelection &selection,
                                     const QColor &color)
{
    if (m_layout.pageRect(selection.pageIndex).isEmpty())
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QPolygonF &polygon : selection.bounds) {
        QPolygonF inView;
        inView.reserve(polygon.size());
        for (const QPointF &p : polygon)
            inView.append(viewPointFromPage(selection.pageIndex, p));
        painter.drawPolygon(inView);
    }
}

void FitAwarePdfView::paintEvent(QPaintEvent *)
{
    QElapsedTimer timer;
    timer.start();
    m_cache.beginFrame();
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
                    for (int i = 1; i <= 4; ++i)
                        painter.fillRect(r.adjusted(-i, -i + 1, i, i + 1), QColor(0, 0, 0, 10));
                }
            }
            const PdfRenderRequest wanted = requestFor(page);
            const QImage image = m_cache.best(wanted);
            // Something not exact on screen and not asked for: ask.
            if ((image.isNull() || image.size() != wanted.pixelSize) && !m_wanted.contains(wanted))
                scheduleRenderUpdate();
            if (image.isNull()) {
                painter.fillRect(r, paper);
            } else {
                // A stand-in of another size is drawn quickly: the exact one is on its way.
                const bool exact = image.size() == wanted.pixelSize;
                if (exact) {
                    // One pixel for one: a plain copy, the fastest way to the screen.
                    painter.drawImage(QPointF(std::round(r.left()), std::round(r.top())), image);
                } else {
                    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                    painter.drawImage(r, image);
                }
            }
        }
        const QColor highlight(255, 214, 10, 110);
        for (const PdfTextSelection &selection : m_highlights)
            paintSelection(painter, selection, highlight);
        // The cited page, tinted as the reflowed reader tints a cited passage.
        if (m_flashedPage && m_layout.pagesIn(visible).contains(*m_flashedPage))
            painter.fillRect(pageRectInView(*m_flashedPage), QColor(90, 140, 255, 72));
        if (m_selection) {
            QColor selected = palette().color(QPalette::Highlight);
            selected.setAlpha(90);
            paintSelection(painter, *m_selection, selected);
        }
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    m_longestPaintMs = std::max(m_longestPaintMs, ms);
    ++m_paintCount;
}

} // namespace folivo

namespace folivo {

void FitAwarePdfView::flashPage(int pageIndex)
{
    if (!hasPages() || pageIndex < 0 || pageIndex >= pageCount())
        return;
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

} // namespace folivo
