#pragma once

#include "platform/CancellationToken.h"
#include "reader/epub/VisibleTracker.h"
#include "search/SearchHit.h"
#include "search/SearchPdfDocument.h"
#include "search/SearchServices.h"
#include "search/SearchStepFocus.h"

#include <QObject>

#include <memory>
#include <optional>

namespace folivo {

class ReaderAreaController;
class SearchViewModel;
struct BookContentResponse;

// The reader screen's in-book search, without widgets: the book's search
// model, the panel's open state and live query, the query the reader
// highlights, the capsule's query and height, the text occurrence the
// reflowable reader is asked to focus, and what a picked hit, a step and a
// pending jump from the library search do to the reader. The screen shows the
// panel and the capsule from it and moves its PDF view when asked. Main
// thread only.
class ReaderSearchController : public QObject
{
    Q_OBJECT
public:
    // How long the highlighted query waits for typing to pause.
    static constexpr int highlightDebounceMs = 250;
    // How long a query carried to a PDF page waits for the page to show.
    static constexpr int carriedPageMatchDelayMs = 400;
    // Where a search hit lands in a reflowable book: a third of the way down.
    static constexpr double hitAnchorY = 0.33;

    ReaderSearchController(ReaderAreaController &reader, std::optional<SearchServices> services,
                           QObject *parent = nullptr);
    ~ReaderSearchController() override;

    // What the search stands on (none: the book cannot be searched).
    const std::optional<SearchServices> &services() const { return m_services; }
    // Made when the book's content is loaded (none without search services).
    SearchViewModel *model() const { return m_model.get(); }
    std::shared_ptr<const BookContentResponse> content() const { return m_content; }
    std::shared_ptr<const SearchPdfDocument> pdfDocument() const { return m_pdf; }

    // ---- The panel -----------------------------------------------------------
    bool isPanelOpen() const { return m_panelOpen; }
    void openPanel();
    // The panel's close request (Escape, the backdrop): the live query is dropped.
    void closePanel();
    // The panel's jump request: the live query is dropped, the reader goes
    // to the hit and the panel closes.
    void panelJump(const SearchHit &hit);
    // What the panel's query relay hands over: kept only while the panel is open.
    void writeLiveQuery(const QString &trimmedQuery);
    QString liveSearchQuery() const { return m_liveQuery; }

    // ---- The reader --------------------------------------------------------------
    // Moves the reader to a hit: a text occurrence, a unit, a PDF page, a
    // chapter or a discussion turn.
    void goToSearchHit(const SearchHit &hit);
    void setCapsuleQuery(const QString &query);
    // The capsule's close button and Escape: no capsule, no highlighted
    // query, no focus, no PDF highlights.
    void clearSearch();
    // The capsule's previous and next buttons (and the step keys).
    void stepToNextMatch();
    void stepToPreviousMatch();

    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &query);
    // The query the reader highlights, once typing has paused.
    QString highlightedQuery() const { return m_highlighted; }
    std::optional<QString> capsuleQuery() const { return m_capsuleQuery; }
    // The capsule shows while it has a query, a model exists and the panel is closed.
    bool isCapsuleShown() const { return m_capsuleQuery && m_model && !m_panelOpen; }
    std::optional<SearchStepFocus> stepFocus() const { return m_stepFocus; }

    // ---- Opening -----------------------------------------------------------------
    // The book's content (and, for a PDF, what search reads of its document)
    // has loaded: makes the search model.
    void bookLoaded(std::shared_ptr<const BookContentResponse> content,
                    std::shared_ptr<const SearchPdfDocument> pdf);
    // A PDF book's content has loaded without what search reads of its
    // document. That reading (the file opened again, text drawn out of its
    // first pages) holds QtPdf's one lock while it runs: it starts off the
    // GUI thread once the reader has the file open, now when `fileOpen`,
    // else at pdfOpened(); bookLoaded() follows it.
    void pdfBookLoaded(std::shared_ptr<const BookContentResponse> content, bool fileOpen);
    // The reader has the PDF open (its page count is known).
    void pdfOpened();
    // Takes the jump a library search left for this book; true when it set
    // the reader's position (the saved position is then not restored).
    bool applyPendingSearchJump();
    // The reflowable reader was made after the opening: sends it the
    // position the pending jump chose again. False when there was none.
    bool replayOpeningJump();

Q_SIGNALS:
    void changed();
    void highlightedQueryChanged(const QString &query);
    void stepFocusChanged(const std::optional<folivo::SearchStepFocus> &focus);
    // Remove the PDF view's highlights and its current selection.
    void pdfHighlightsCleared(bool animated);
    // Select characters [location, location + length) of a PDF page.
    void pdfSelectionRequested(int pageIndex, int location, int length);
    // Select the first occurrence of `query` on a PDF page, when there is one.
    void pdfPageMatchRequested(int pageIndex, const QString &query);
    // Open the discussion column on a turn of a thread.
    void discussionTurnRequested(const QString &threadId, const QString &turnId);

private:
    void setPanelOpen(bool open);
    void setStepFocus(const std::optional<SearchStepFocus> &focus);
    SearchStepFocus nextFocus(const QString &uid, int ordinal);
    void applyCarriedQuery(const QString &query, int pageIndex, bool textTarget);
    void scheduleHighlight();

    ReaderAreaController &m_reader;
    std::optional<SearchServices> m_services;
    std::unique_ptr<SearchViewModel> m_model;
    std::shared_ptr<const BookContentResponse> m_content;
    std::shared_ptr<const SearchPdfDocument> m_pdf;
    // The content the reading of the PDF waits with until the file is open.
    std::shared_ptr<const BookContentResponse> m_pdfWaits;
    QList<SearchHit> m_shownTextHits;

    bool m_panelOpen = false;
    QString m_liveQuery;
    QString m_searchQuery;
    QString m_highlighted;
    std::optional<QString> m_capsuleQuery;
    std::optional<SearchStepFocus> m_stepFocus;
    int m_focusSeq = 0;
    std::optional<CancellationToken> m_highlightWait;
    // What the pending jump did to a reflowable book when it opened.
    std::optional<ReflowScrollTarget> m_openingScroll;
    bool m_jumpedOnOpen = false;
};

} // namespace folivo
