// The reader screen's in-book search: the search panel over the reader while
// it is open, the capsule in the reader's bottom-trailing corner after a
// jump, and what the search asks of the reflowable reader and the PDF view.

#include "reader/area/ReaderAreaView.h"

#include "design/AppearanceManager.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/pdf/DarkReadingPDFDocument.h"
#include "reader/pdf/PdfViewState.h"
#include "search/SearchInputDevice.h"
#include "search/SearchViewModel.h"
#include "search/views/SearchCapsuleView.h"
#include "search/views/SearchSidebarPanel.h"

#include <QFutureWatcher>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QtConcurrent>

namespace folivo {

namespace {

// The capsule's distance from the reader's bottom and trailing edges.
constexpr int capsuleInset = 16;

ReaderAppearance capsuleAppearance(Defaults &defaults, const Appearance &appearance)
{
    return ReaderAppearanceSetting(defaults).resolvedAppearance(
        appearance.dark ? ColorScheme::Dark : ColorScheme::Light);
}

// The character index of the first occurrence of `query` in the text of a
// PDF page, ignoring case; -1 when there is none. Opens the file: never on
// the GUI thread.
int firstOccurrenceOnPage(const QString &path, int pageIndex, const QString &query)
{
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None)
        return -1;
    if (pageIndex < 0 || pageIndex >= document.pageCount())
        return -1;
    const QString text = document.getAllText(pageIndex).text();
    return int(text.indexOf(query, 0, Qt::CaseInsensitive));
}

} // namespace

SearchSidebarPanel *ReaderAreaView::searchPanel() const { return m_searchPanel.data(); }

SearchCapsuleView *ReaderAreaView::searchCapsule() const
{
    return m_capsule && m_capsule->isVisible() ? m_capsule.data() : nullptr;
}

void ReaderAreaView::buildSearch()
{
    m_searchDevice = std::make_unique<SearchInputDevice>();
    ReaderSearchController &search = m_controller->search();
    connect(&search, &ReaderSearchController::changed, this, &ReaderAreaView::syncSearch);
    connect(&search, &ReaderSearchController::highlightedQueryChanged, this,
            [this](const QString &query) {
                if (m_reflow)
                    m_reflow->setSearchQuery(query);
            });
    connect(&search, &ReaderSearchController::stepFocusChanged, this,
            [this](const std::optional<SearchStepFocus> &focus) {
                if (m_reflow)
                    m_reflow->setSearchFocus(focus);
            });
    connect(&search, &ReaderSearchController::pdfHighlightsCleared, this,
            &ReaderAreaView::clearPdfHighlights);
    // A hit's range is one of the page text the library stores.
    connect(&search, &ReaderSearchController::pdfSelectionRequested, this,
            [this, &search](int pageIndex, int location, int length) {
                QString stored;
                if (const auto content = search.content(); content && content->pages) {
                    for (const BookPageText &page : *content->pages) {
                        if (page.page == pageIndex + 1) {
                            stored = page.text;
                            break;
                        }
                    }
                }
                selectPdfRange(pageIndex, location, length, stored);
            });
    connect(&search, &ReaderSearchController::pdfPageMatchRequested, this,
            &ReaderAreaView::selectPdfPageMatch);
    // The capsule takes the reading appearance, which may follow the system's.
    connect(&m_services.design.appearance, &AppearanceManager::changed, this,
            &ReaderAreaView::syncSearch);
}

void ReaderAreaView::syncSearch()
{
    ReaderSearchController &search = m_controller->search();
    SearchViewModel *model = search.model();
    const bool panelWanted = search.isPanelOpen() && model;
    if (panelWanted && !m_searchPanel) {
        m_searchPanel = new SearchSidebarPanel(m_services.design, *model, search.content(),
                                               search.pdfDocument(), m_controller->bookId(),
                                               search.services()->defaults, *m_searchDevice,
                                               &m_services.reader.notifications, this);
        // The reader's live query follows what is typed, while the panel shows.
        new SearchLiveQueryRelay(
            *model, [&search](const QString &query) { search.writeLiveQuery(query); },
            m_searchPanel);
        // A picked row asks to jump and then to close; a step of the match
        // bar asks only to jump, and the panel stays.
        connect(m_searchPanel, &SearchSidebarPanel::jumpRequested, &search,
                &ReaderSearchController::goToSearchHit);
        connect(m_searchPanel, &SearchPanelShell::closeRequested, &search,
                &ReaderSearchController::closePanel);
        placeSearch();
        m_searchPanel->show();
        m_searchPanel->raise();
        m_searchPanel->focusSearchField();
    } else if (!panelWanted && m_searchPanel) {
        m_searchPanel->hide();
        m_searchPanel->deleteLater();
        m_searchPanel = nullptr;
        setFocus(Qt::OtherFocusReason);
    }

    if (search.isCapsuleShown()) {
        const ReaderAppearance appearance
            = capsuleAppearance(m_services.reader.defaults, m_services.design.appearance.current());
        if (!m_capsule) {
            m_capsule = new SearchCapsuleView(m_services.design, *model, *search.capsuleQuery(),
                                              appearance, m_readerHost);
            connect(m_capsule, &SearchCapsuleView::previousRequested, &search,
                    &ReaderSearchController::stepToPreviousMatch);
            connect(m_capsule, &SearchCapsuleView::nextRequested, &search,
                    &ReaderSearchController::stepToNextMatch);
            connect(m_capsule, &SearchCapsuleView::queryClicked, &search,
                    &ReaderSearchController::openPanel);
            connect(m_capsule, &SearchCapsuleView::closeRequested, &search,
                    &ReaderSearchController::clearSearch);
        }
        m_capsule->setQuery(*search.capsuleQuery());
        m_capsule->setAppearance(appearance);
        m_capsule->show();
    } else if (m_capsule) {
        m_capsule->hide();
    }
    placeSearch();
}

void ReaderAreaView::placeSearch()
{
    if (m_searchPanel)
        m_searchPanel->setGeometry(m_readerHost->geometry());
    if (m_capsule && m_capsule->isVisible()) {
        const QSize size = m_capsule->sizeHint();
        m_capsule->setGeometry(m_readerHost->width() - capsuleInset - size.width(),
                               m_readerHost->height() - capsuleInset - size.height(), size.width(),
                               size.height());
        m_capsule->raise();
        m_pdfState->setSearchCapsuleHeight(size.height());
    }
    if (m_searchPanel)
        m_searchPanel->raise();
}

void ReaderAreaView::dropSearch()
{
    // Hidden first: a panel that goes away records its query.
    if (m_searchPanel)
        m_searchPanel->hide();
    delete m_searchPanel.data();
    delete m_capsule.data();
}

void ReaderAreaView::clearPdfHighlights(bool)
{
    // The selection being formed for an earlier jump is no longer wanted.
    m_searchSelection = 0;
    if (!m_pdf || !m_pdf->pdfView())
        return;
    m_pdf->pdfView()->setHighlightedSelections({});
    m_pdf->pdfView()->clearSelection();
}

void ReaderAreaView::selectPdfRange(int pageIndex, int location, int length,
                                    const QString &storedText)
{
    if (!m_pdf || !m_pdf->document())
        return;
    DarkReadingPDFDocument *document = m_pdf->document();
    if (!document->isReady()) {
        // Still opening (or opening again in another look): select once it is ready.
        auto waiting = std::make_shared<QMetaObject::Connection>();
        *waiting = connect(document, &DarkReadingPDFDocument::statusChanged, this,
                           [this, waiting, document, pageIndex, location, length, storedText] {
                               if (!document->isReady())
                                   return;
                               QObject::disconnect(*waiting);
                               selectPdfRange(pageIndex, location, length, storedText);
                           });
        return;
    }
    // The text is read on the document's worker; the answer comes back here.
    const quint64 id = document->requestSelectionAtIndex(pageIndex, location, length, storedText);
    m_searchSelection = id;
    // The document answers every selection request through one signal: this
    // connection waits for its own answer and then goes.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection
        = connect(document, &DarkReadingPDFDocument::selectionReady, this,
                  [this, connection, id](quint64 answered, const PdfTextSelection &selection) {
                      if (answered != id)
                          return;
                      QObject::disconnect(*connection);
                      if (id != m_searchSelection || !m_pdf || !m_pdf->pdfView())
                          return;
                      m_searchSelection = 0;
                      if (!selection.isEmpty())
                          showPdfSelection(selection);
                  });
}

void ReaderAreaView::showPdfSelection(const PdfTextSelection &selection)
{
    FitAwarePdfView *view = m_pdf->pdfView();
    PdfTextSelection hit = selection;
    hit.isSearchHit = true;
    view->setCurrentSelection(hit);
    // Brought into sight when the page shows it elsewhere: a little room
    // above it, in page points.
    const QRectF shown = view->viewRectFromPage(selection.pageIndex, selection.boundingRect);
    if (!QRectF(view->viewport()->rect()).contains(shown))
        view->goToDestination(
            { selection.pageIndex, QPointF(0, qMax(0.0, selection.boundingRect.top() - 120)) });
}

void ReaderAreaView::selectPdfPageMatch(int pageIndex, const QString &query)
{
    const QString path = m_controller->pdfFilePath();
    auto *watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this,
            [this, watcher, pageIndex, length = int(query.size())] {
                watcher->deleteLater();
                const int location = watcher->result();
                if (location < 0)
                    return;
                clearPdfHighlights(false);
                selectPdfRange(pageIndex, location, length);
            });
    watcher->setFuture(QtConcurrent::run(
        [path, pageIndex, query] { return firstOccurrenceOnPage(path, pageIndex, query); }));
}

} // namespace folivo
