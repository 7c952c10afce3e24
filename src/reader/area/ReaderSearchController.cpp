/*
 * Carries out in-book search for the reader: it turns search hits into jumps, holds the queries
 * being shown and applies a jump left for the book before it opened. bookLoaded() supplies the
 * content and creates the search model; a PDF gets there by way of pdfBookLoaded() and
 * pdfOpened(), once its text has been read on a worker thread. Hits from the panel and from
 * stepping both pass through goToSearchHit(), which moves the reader and signals what to mark.
 * Highlighting follows the search query after a short wait.
 */
#include "reader/area/ReaderSearchController.h"

#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaControllerSupport.h"
#include "search/SearchHistoryStore.h"
#include "search/SearchPdfDocument.h"
#include "search/SearchViewModel.h"
#include "service/BookContentResponse.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

#include <utility>

namespace folivo {

ReaderSearchController::ReaderSearchController(ReaderAreaController &reader,
                                               std::optional<SearchServices> services,
                                               QObject *parent)
    : QObject(parent)
    , m_reader(reader)
    , m_services(std::move(services))
{
}

ReaderSearchController::~ReaderSearchController()
{
    if (m_highlightWait)
        m_highlightWait->cancel();
}

// ---- The panel -------------------------------------------------------------------

void ReaderSearchController::setPanelOpen(bool open)
{
    if (open == m_panelOpen)
        return;
    m_panelOpen = open;
    Q_EMIT changed();
}

void ReaderSearchController::openPanel() { setPanelOpen(true); }

void ReaderSearchController::closePanel()
{
    // Cleared before the panel closes, so listeners to changed() never see a closed panel with a
    // live query.
    m_liveQuery.clear();
    setPanelOpen(false);
}

void ReaderSearchController::panelJump(const SearchHit &hit)
{
    m_liveQuery.clear();
    goToSearchHit(hit);
    setPanelOpen(false);
}

void ReaderSearchController::writeLiveQuery(const QString &trimmedQuery)
{
    // A relay that fires while the panel closes must not bring a query back.
    if (m_panelOpen)
        m_liveQuery = trimmedQuery;
}

// ---- The reader ------------------------------------------------------------------------

SearchStepFocus ReaderSearchController::nextFocus(const QString &uid, int ordinal)
{
    // The number makes each focus a new value: going to the same match twice gives { uid, 3, 1 }
    // and then { uid, 3, 2 }, so the second is not mistaken for no change.
    ++m_focusSeq;
    return SearchStepFocus { uid, ordinal, m_focusSeq };
}

void ReaderSearchController::goToSearchHit(const SearchHit &hit)
{
    const JumpTarget &jump = hit.jump;
    switch (jump.kind) {
    case JumpTarget::Kind::unitUid:
        m_reader.noteJump(jump.id);
        // Only a text hit that knows its place in the unit can be focused as a match. Others, such
        // as hits from another source, just scroll to the unit.
        if (hit.source == SearchSource::text && hit.unitOrdinal)
            setStepFocus(nextFocus(jump.id, *hit.unitOrdinal));
        else
            m_reader.requestScroll({ jump.id, 0.5, hitAnchorY });
        if (m_model) {
            setSearchQuery(m_model->query());
            setCapsuleQuery(m_model->query());
        }
        break;
    case JumpTarget::Kind::pdfPage: {
        if (!m_reader.isPdfBook() || m_reader.pdfPageCount() <= 0)
            return; // no document on screen to move
        if (jump.page < 0 || jump.page >= m_reader.pdfPageCount())
            return; // a page the document does not have
        // Hits count pages from 0, while positions and the selected page count from 1. In a
        // ten-page document, jump.page 9 is the last valid one and selects page 10.
        m_reader.noteJump(Bookmarks::pagePosition(jump.page + 1));
        m_reader.setSelectedPage(jump.page + 1);
        // Sent before the selection request, so that clearing the old marks cannot take the new
        // one with them.
        Q_EMIT pdfHighlightsCleared(false);
        // Marked whether or not the page changes: a hit on the page already
        // shown (a one-page book, the next hit on the same page) needs it
        // just as much.
        if (hit.pdfCharLocation && hit.pdfCharLength && *hit.pdfCharLength > 0)
            Q_EMIT pdfSelectionRequested(jump.page, *hit.pdfCharLocation, *hit.pdfCharLength);
        // Without a model the empty string is ignored by setCapsuleQuery(), and the earlier
        // capsule query stays.
        setCapsuleQuery(m_model ? m_model->query() : QString());
        break;
    }
    case JumpTarget::Kind::discussTurn:
        m_reader.setDiscussPanelOpen(true);
        Q_EMIT discussionTurnRequested(jump.id, jump.turnId);
        break;
    case JumpTarget::Kind::chapter:
        m_reader.jumpToChapter(jump.id);
        break;
    }
    Q_EMIT changed();
}

void ReaderSearchController::setCapsuleQuery(const QString &query)
{
    const QString trimmed = trimmedSearchQuery(query);
    // An empty query never removes the capsule; clearSearch() does that by resetting the value
    // directly.
    if (trimmed.isEmpty() || m_capsuleQuery == trimmed)
        return;
    m_capsuleQuery = trimmed;
    Q_EMIT changed();
}

void ReaderSearchController::clearSearch()
{
    m_capsuleQuery.reset();
    // With search services the emptied query still goes through the highlight wait, so the text
    // highlights end a moment after the capsule does.
    setSearchQuery(QString());
    setStepFocus(std::nullopt);
    if (m_reader.isPdfBook())
        Q_EMIT pdfHighlightsCleared(true);
    Q_EMIT changed();
}

void ReaderSearchController::stepToNextMatch()
{
    if (!m_model)
        return;
    // The model decides which match comes next; when it has none, the reader stays where it is.
    if (const std::optional<SearchHit> hit = m_model->stepToNextMatch())
        goToSearchHit(*hit);
}

void ReaderSearchController::stepToPreviousMatch()
{
    if (!m_model)
        return;
    if (const std::optional<SearchHit> hit = m_model->stepToPreviousMatch())
        goToSearchHit(*hit);
}

void ReaderSearchController::setSearchQuery(const QString &query)
{
    if (query == m_searchQuery)
        return;
    m_searchQuery = query;
    scheduleHighlight();
}

void ReaderSearchController::scheduleHighlight()
{
    // Each change restarts the wait: "f", "fo" and "fox" in quick succession announce only "fox".
    if (m_highlightWait)
        m_highlightWait->cancel();
    // Without services there is no clock to wait on, so the query is announced at once.
    if (!m_services) {
        m_highlighted = m_searchQuery;
        Q_EMIT highlightedQueryChanged(m_highlighted);
        return;
    }
    m_highlightWait = CancellationToken();
    auto apply = [this] {
        // The query may have returned to the announced one during the wait, as in "fox", "foxes",
        // "fox"; then there is nothing to tell.
        if (m_highlighted == m_searchQuery)
            return;
        m_highlighted = m_searchQuery;
        Q_EMIT highlightedQueryChanged(m_highlighted);
    };
    (void)ReaderAreaSupport::runLater(&m_services->clock,
                                      std::chrono::milliseconds(highlightDebounceMs),
                                      *m_highlightWait, QPointer<QObject>(this), std::move(apply));
}

void ReaderSearchController::setStepFocus(const std::optional<SearchStepFocus> &focus)
{
    if (focus == m_stepFocus)
        return;
    m_stepFocus = focus;
    Q_EMIT stepFocusChanged(focus);
}

// ---- Opening -----------------------------------------------------------------------------

void ReaderSearchController::bookLoaded(std::shared_ptr<const BookContentResponse> content,
                                        std::shared_ptr<const SearchPdfDocument> pdf)
{
    m_content = std::move(content);
    m_pdf = std::move(pdf);
    // The model is made once, and only when there are both services and content. Later calls
    // replace the content and the PDF but keep the model and its connection.
    if (!m_model && m_services && m_content) {
        m_model = std::make_unique<SearchViewModel>(m_reader.bookId(), *m_services);
        // New text hits make the PDF's old highlights stale (results that
        // bring the same text hits leave them).
        connect(m_model.get(), &SearchViewModel::resultsChanged, this, [this] {
            if (m_model->textHits() == m_shownTextHits)
                return;
            m_shownTextHits = m_model->textHits();
            if (m_reader.isPdfBook())
                Q_EMIT pdfHighlightsCleared(false);
        });
    }
    Q_EMIT changed();
}

void ReaderSearchController::pdfBookLoaded(std::shared_ptr<const BookContentResponse> content,
                                           bool fileOpen)
{
    // Content and open file can arrive in either order. The content is parked here until
    // pdfOpened() takes it.
    m_pdfWaits = std::move(content);
    if (fileOpen)
        pdfOpened();
}

void ReaderSearchController::pdfOpened()
{
    if (!m_pdfWaits)
        return;
    using Document = std::shared_ptr<const SearchPdfDocument>;
    auto *watcher = new QFutureWatcher<Document>(this);
    // The exchange empties m_pdfWaits as the load starts, so a second pdfOpened() finds nothing
    // waiting and does not read the file again.
    connect(watcher, &QFutureWatcher<Document>::finished, this,
            [this, watcher, content = std::exchange(m_pdfWaits, nullptr)] {
                watcher->deleteLater();
                bookLoaded(content, watcher->result());
            });
    watcher->setFuture(
        QtConcurrent::run([path = LocalBookStore::pdfPath(m_reader.bookId())]() -> Document {
            // A failed load gives null, and bookLoaded() still runs with the content alone.
            if (auto document = SearchPdfDocument::load(path))
                return std::make_shared<const SearchPdfDocument>(std::move(*document));
            return nullptr;
        }));
}

bool ReaderSearchController::applyPendingSearchJump()
{
    // Returns true when the jump has set the reader's place. Chapter targets, the page count and
    // the carried query rely on what bookLoaded() stores, so that has to come first.
    if (!m_services)
        return false;
    std::optional<int> pageCount;
    if (m_reader.isPdfBook() && m_pdf)
        pageCount = m_pdf->pageCount;
    const std::optional<PendingSearchJumpStore::PendingJump> pending
        = PendingSearchJumpStore::take(m_services->defaults, m_reader.bookId(), pageCount);
    if (!pending)
        return false;
    const JumpTarget &target = pending->target;
    const QString query = pending->query.value_or(QString());
    switch (target.kind) {
    case JumpTarget::Kind::pdfPage:
        if (!m_reader.isPdfBook())
            return false; // a page of a book that has none
        m_reader.noteJump(Bookmarks::pagePosition(target.page + 1));
        m_reader.setSelectedPage(target.page + 1);
        applyCarriedQuery(query, target.page, false);
        return true;
    case JumpTarget::Kind::unitUid:
        if (m_reader.isPdfBook())
            return false;
        m_jumpedOnOpen = true;
        m_reader.noteJump(target.id);
        // Without an ordinal the scroll target is kept for replayOpeningJump(). With one,
        // m_openingScroll stays empty and the step focus is what gets replayed.
        if (!pending->ordinal) {
            m_openingScroll = ReflowScrollTarget { target.id, 0.5, hitAnchorY };
            m_reader.requestScroll(*m_openingScroll);
        } else {
            const SearchStepFocus focus = nextFocus(target.id, *pending->ordinal);
            setStepFocus(focus);
            // Given to the model before applyCarriedQuery() starts the search that the focus
            // belongs to.
            if (m_model)
                m_model->setPendingFocus(focus);
        }
        applyCarriedQuery(query, 0, true);
        return true;
    case JumpTarget::Kind::chapter:
        if (!m_content)
            return false;
        for (const Chapter &chapter : m_content->chapters) {
            if (chapter.id == target.id) {
                m_reader.jumpToChapter(target.id);
                m_jumpedOnOpen = true;
                for (const Unit &unit : m_content->units) {
                    if (unit.chapterId == target.id) {
                        // The first unit listed for the chapter stands for its start. A chapter
                        // without units still counts as a jump, but leaves no scroll to replay.
                        m_openingScroll = ReflowScrollTarget { unit.uid, 0.5, 0 };
                        break;
                    }
                }
                return true;
            }
        }
        return false;
    case JumpTarget::Kind::discussTurn:
        m_reader.setDiscussPanelOpen(true);
        Q_EMIT discussionTurnRequested(target.id, target.turnId);
        // The discussion opens beside the text and the reading place is not moved, so this does
        // not count as a jump.
        return false;
    }
    return false;
}

bool ReaderSearchController::replayOpeningJump()
{
    if (!m_jumpedOnOpen)
        return false;
    if (m_openingScroll)
        m_reader.requestScroll(*m_openingScroll);
    else if (m_stepFocus)
        Q_EMIT stepFocusChanged(m_stepFocus);
    return true;
}

void ReaderSearchController::applyCarriedQuery(const QString &query, int pageIndex, bool textTarget)
{
    const QString trimmed = trimmedSearchQuery(query);
    if (trimmed.isEmpty())
        return;
    if (m_model)
        m_model->search(trimmed, m_content, m_pdf);
    setCapsuleQuery(trimmed);
    // A reflowable book, or one without content, highlights the query in its text. A PDF instead
    // asks for a match on the target page after a delay.
    if (!m_content || !m_reader.isPdfBook()) {
        setSearchQuery(trimmed);
        return;
    }
    if (textTarget || !m_services)
        return;
    // The page index stays zero-based here, unlike the selected page. The query is copied, since
    // the call runs after this method has returned.
    auto match = [this, pageIndex, trimmed] { Q_EMIT pdfPageMatchRequested(pageIndex, trimmed); };
    (void)ReaderAreaSupport::runLater(
        &m_services->clock, std::chrono::milliseconds(carriedPageMatchDelayMs), CancellationToken(),
        QPointer<QObject>(this), std::move(match));
}

} // namespace folivo
