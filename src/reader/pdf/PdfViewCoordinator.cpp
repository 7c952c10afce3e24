/*
 * Carries what the page view reports into the shared state, and answers zoom commands and text
 * selections. Page reports pass the restore guard first: while a restore is held, a stray report
 * sends the view back instead of overwriting the saved page. An accepted page is noted in
 * lastSetPage before it goes to the state, which lets PdfView tell the view's own scrolling from a
 * page asked for elsewhere. attach() starts all this and teardown() ends it; in between, the
 * selection pill is rebuilt, moved or hidden as the selection, viewport or frame changes.
 */
#include "reader/pdf/PdfViewCoordinator.h"

#include "design/widgets/SelectionPillView.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "discuss/engine/QuoteHolder.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfDiscussionPages.h"
#include "reader/pdf/PdfFitMetrics.h"
#include "reader/pdf/PdfReaderNotifications.h"
#include "reader/pdf/PdfSelectionPillPlacement.h"
#include "reader/pdf/PdfTextCleanup.h"
#include "reader/pdf/PdfViewState.h"

#include <QTimer>

#include <cmath>

namespace folivo {

PdfViewCoordinator::PdfViewCoordinator(QString bookId, PdfViewState &state,
                                       QuoteHolder *quoteHolder, NotificationCenter &notifications,
                                       PdfVisiblePagesTracker &visiblePages, Clock &clock,
                                       DesignContext design, QObject *parent)
    : QObject(parent)
    , m_bookId(std::move(bookId))
    , m_state(state)
    , m_quoteHolder(quoteHolder)
    , m_notifications(notifications)
    , m_visiblePages(visiblePages)
    , m_restore(clock)
    , m_design(design)
{
}

PdfViewCoordinator::~PdfViewCoordinator() { teardown(); }

// The connections and observer tokens made here are kept for teardown(). Attaching twice without
// it would run the handlers twice.
void PdfViewCoordinator::attach(FitAwarePdfView *view)
{
    m_pdfView = view;
    m_connections.push_back(
        connect(view, &FitAwarePdfView::pageChanged, this, &PdfViewCoordinator::onPageChanged));
    m_connections.push_back(
        connect(view, &FitAwarePdfView::scaleChanged, this, &PdfViewCoordinator::onScaleChanged));
    m_connections.push_back(connect(view, &FitAwarePdfView::selectionChanged, this,
                                    [this] { updateSelectionPill(m_pdfView); }));
    m_connections.push_back(connect(view, &FitAwarePdfView::viewportChanged, this,
                                    [this] { updateSelectionPill(m_pdfView); }));
    m_connections.push_back(connect(view, &FitAwarePdfView::frameChanged, this,
                                    [this] { updateSelectionPill(m_pdfView); }));
    // The handlers touch widgets, so they have to run on this object's thread wherever a
    // notification is posted from.
    const auto delivery = NotificationCenter::Delivery::ContextThread;
    m_tokens.push_back(m_notifications.addObserver(
        PdfReaderNotifications::zoomIn, this, [this](const Notification &) { zoomIn(); },
        delivery));
    m_tokens.push_back(m_notifications.addObserver(
        PdfReaderNotifications::zoomOut, this, [this](const Notification &) { zoomOut(); },
        delivery));
    m_tokens.push_back(m_notifications.addObserver(
        PdfReaderNotifications::resetZoom, this, [this](const Notification &) { resetZoom(); },
        delivery));
}

void PdfViewCoordinator::teardown()
{
    for (NotificationCenter::Token token : m_tokens)
        m_notifications.removeObserver(token);
    m_tokens.clear();
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    if (m_pillHost) {
        m_pillHost->hide();
        m_pillHost->deleteLater();
    }
    m_pillHost = nullptr;
    m_restore.clear();
}

void PdfViewCoordinator::beginRestore(int index) { m_restore.begin(index); }

void PdfViewCoordinator::recordVisiblePages()
{
    FitAwarePdfView *view = m_pdfView;
    if (!view || !view->hasPages())
        return;
    const PdfDisplayMode mode = view->displayMode();
    m_visiblePages.setVisiblePages(m_bookId,
                                   PdfDiscussionPages::visiblePageIndexes(
                                       view->viewportSnapshot(), mode == PdfDisplayMode::twoUp,
                                       mode == PdfDisplayMode::singlePageContinuous));
}

void PdfViewCoordinator::onPageChanged()
{
    FitAwarePdfView *view = m_pdfView;
    if (!view || !view->hasPages() || view->currentPageIndex() < 0)
        return;
    int pageIndex = view->currentPageIndex();
    if (view->fitMode() == PdfFitMode::width) {
        if (const std::optional<int> dominant = view->dominantVisiblePage())
            pageIndex = *dominant - 1;
    }
    // Set before the guard is asked, so they match the view even when the report is turned down.
    m_state.setCanGoToPrev(view->canGoToPreviousPage());
    m_state.setCanGoToNext(view->canGoToNextPage());

    // For example, a restore to page 5 holds target 4; a stray report of index 0 can give
    // sendBack, and then neither lastSetPage, the state's page nor the visible-pages record is
    // touched. The other verdicts let the report through.
    switch (m_restore.onPageReport(pageIndex)) {
    case PdfRestoreGuard::Verdict::sendBack: {
        // Copied now, as the guard may have another target or none when the timer fires. The jump
        // waits a turn to stay out of the view's own page signal.
        const int target = *m_restore.target();
        QPointer<FitAwarePdfView> weak(view);
        QTimer::singleShot(0, this, [weak, target] {
            if (weak && target >= 0 && target < weak->pageCount())
                weak->goToPageTop(target);
        });
        return;
    }
    case PdfRestoreGuard::Verdict::idle:
    case PdfRestoreGuard::Verdict::expired:
    case PdfRestoreGuard::Verdict::confirmed:
        break;
    }
    const int page = pageIndex + 1;
    // A page that updateView() has just jumped to is already in lastSetPage and is not written
    // back.
    if (page != lastSetPage) {
        lastSetPage = page;
        m_state.setCurrentPage(page);
    }
    recordVisiblePages();
    updateSelectionPill(view);
}

void PdfViewCoordinator::onViewportChanged()
{
    FitAwarePdfView *view = m_pdfView;
    // Scrolling during a held restore is ignored, as it would put a passing page into the state.
    // Fits other than width rely on onPageChanged() for their page.
    if (!view || view->fitMode() != PdfFitMode::width || m_restore.isHolding() || !view->hasPages())
        return;
    const PdfViewportSnapshot snapshot = view->viewportSnapshot();
    m_visiblePages.setVisiblePages(m_bookId,
                                   PdfDiscussionPages::visiblePageIndexes(snapshot, false, true));
    const std::optional<int> dominant = PdfDiscussionPages::dominantVisiblePage(snapshot);
    if (!dominant)
        return;
    const int page = *dominant;
    QPointer<PdfViewCoordinator> self(this);
    QTimer::singleShot(0, this, [self, page] {
        if (!self)
            return;
        // Set first: a change of the state's page leads to PdfView::updateView(), which in width
        // fit skips the jump when the two pages agree.
        self->lastSetPage = page;
        self->m_state.setCurrentPage(page);
    });
}

void PdfViewCoordinator::onScaleChanged(bool byUserGesture)
{
    FitAwarePdfView *view = m_pdfView;
    // Scale changes made by the fitting itself must not turn the fit mode into custom.
    if (!view || !byUserGesture || view->isApplyingWidthFit())
        return;
    QPointer<PdfViewCoordinator> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_state.fitMode() != PdfFitMode::custom)
            self->m_state.setFitMode(PdfFitMode::custom);
    });
}

void PdfViewCoordinator::zoomIn()
{
    if (!m_pdfView)
        return;
    m_pdfView->setScaleFactor(PdfFitMetrics::zoomedIn(m_pdfView->scaleFactor()));
    // Custom fit keeps the next update from fitting the page again and undoing the step.
    m_state.setFitMode(PdfFitMode::custom);
}

void PdfViewCoordinator::zoomOut()
{
    if (!m_pdfView)
        return;
    m_pdfView->setScaleFactor(PdfFitMetrics::zoomedOut(m_pdfView->scaleFactor()));
    m_state.setFitMode(PdfFitMode::custom);
}

void PdfViewCoordinator::resetZoom()
{
    // The view goes back to width fit; the reader area's setting is its own.
    if (m_pdfView)
        m_pdfView->setFitMode(PdfFitMode::width);
}

int PdfViewCoordinator::pillWidth()
{
    // The pill's text and font are the same for every reader: measured once
    // per process, on the GUI thread.
    static int measured = 0;
    // Zero means not measured yet, and a result of zero would be measured again on the next call.
    // The probe is built with an empty action, is not shown and goes away with the block.
    if (measured <= 0) {
        SelectionPillView probe(
            m_design, [] {}, true);
        measured = int(std::ceil(probe.button()->sizeHint().width()));
    }
    return measured;
}

void PdfViewCoordinator::updateSelectionPill(FitAwarePdfView *view)
{
    if (!view)
        return;
    const std::optional<PdfTextSelection> &selection = view->currentSelection();
    const QString text = selection ? normalizePdfTextWhitespace(selection->text) : QString();
    // There is no pill for missing or blank text, nor for a search hit, which the reader did not
    // select. An existing pill is hidden but kept, so the same selection can show it again.
    if (!selection || text.isEmpty() || selection->pageIndex < 0 || selection->isSearchHit) {
        if (m_pillHost)
            m_pillHost->hide();
        return;
    }
    // The union of the selection's line boxes: QtPdf's bounding rectangle
    // does not always cover them.
    QRectF onPage;
    for (const QPolygonF &line : selection->bounds)
        onPage = onPage.isNull() ? line.boundingRect() : onPage.united(line.boundingRect());
    if (onPage.isNull())
        onPage = selection->boundingRect;
    const QRectF rect = view->viewRectFromPage(selection->pageIndex, onPage);
    const std::optional<int> page
        = view->document() ? std::optional<int>(selection->pageIndex + 1) : std::nullopt;
    QList<QRectF> lines;
    for (const QPolygonF &line : selection->bounds)
        lines.append(view->viewRectFromPage(selection->pageIndex, line.boundingRect()));
    if (lines.isEmpty())
        lines.append(rect);
    const PdfSelectionPillPlacement placement
        = PdfSelectionPillPlacement::place(lines, QSizeF(view->viewport()->size()), pillWidth());
    // Scrolling keeps text and page, so the existing pill is just moved. The same text on another
    // page needs a new pill, because the page is bound into the action as well.
    if (!m_pillHost || m_pillText != text || m_pillPage != page) {
        // The pill's action quotes the text it was made for: a new text, a new pill.
        if (m_pillHost) {
            m_pillHost->hide();
            m_pillHost->deleteLater();
        }
        QPointer<PdfViewCoordinator> self(this);
        QPointer<FitAwarePdfView> weakView(view);
        auto action = [self, weakView, text, page] {
            if (!self || !weakView)
                return;
            self->quoteSelection(text, page);
        };
        m_pillHost = new SelectionPillView(m_design, std::move(action), placement.arrowAtBottom,
                                           view->viewport());
        m_pillHost->setObjectName(QStringLiteral("readerPdf-selectionPill"));
        m_pillHost->adjustSize();
        m_pillText = text;
        m_pillPage = page;
    }
    m_pillHost->setArrowAtBottom(placement.arrowAtBottom);
    // Shown first: a new pill lays its capsule out only when it is shown, and
    // the capsule, not the widget with its shadow room, goes where placed.
    m_pillHost->show();
    m_pillHost->raise();
    // With the frame's corner at (100, 50) and the capsule at (8, 6) inside the widget, the widget
    // moves to (92, 44) and the capsule lands on the corner.
    const QPointF pillOrigin = m_pillHost->pillRect().topLeft();
    m_pillHost->move((placement.frame.topLeft() - pillOrigin).toPoint());
}

// The quote is stored before the selection is cleared, and the notification goes out last, so a
// listener that takes focus finds the quote in place. Without a quote holder the selection is
// still cleared and the notification still sent.
void PdfViewCoordinator::quoteSelection(const QString &text, std::optional<int> page)
{
    if (m_quoteHolder) {
        m_quoteHolder->setQuote(DiscussSelection { {}, text });
        m_quoteHolder->setQuotePage(page ? std::optional<qint64>(*page) : std::nullopt);
    }
    if (m_pdfView)
        m_pdfView->clearSelection();
    if (m_pillHost)
        m_pillHost->hide();
    m_notifications.post(PdfReaderNotifications::focusDiscussComposer);
}

} // namespace folivo
