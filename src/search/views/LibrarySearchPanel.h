#pragma once

#include "search/SearchHit.h"
#include "search/SearchResultFilter.h"
#include "search/views/SearchPanelShell.h"
#include "service/LibraryBook.h"

#include <QElapsedTimer>
#include <QHash>

class QLabel;
class QTimer;

namespace folivo {

class Defaults;
class LibrarySearchViewModel;
class SearchHistoryList;
class SearchInputBar;
class SearchInputDevice;
class SearchResultsView;
class SearchTypeSwitcher;
struct LibrarySearchHit;

// The library window's search across all books, floating over the window:
// the query field (all files), a summary ("4 files, 27 results"), the kind
// switcher, then the matching books ("Files") and the discussion, text and
// chapter hits, ten to a page, "View all in this file" under a book whose
// hits were cut, and a note for each scanned book not searchable yet. The
// library's recent searches show while the query is empty. It shows the
// window's LibrarySearchViewModel and turns a pick into a signal; it never
// hides itself.
//
// Hosting it (the library window): while LibraryController::
// isLibrarySearchOpen(), place one as a child covering the whole window,
// raised over it and shown with a fade:
//
//   auto *panel = new LibrarySearchPanel(design, *controller.librarySearch(),
//                                        controller.globalSearchBooks(), defaults,
//                                        inputDevice, window);
//   panel->setGeometry(window->rect());
//   connect(&controller, &LibraryController::librarySearchChanged, panel,
//           [&] { panel->setBooks(controller.globalSearchBooks()); });
//   connect(panel, &LibrarySearchPanel::openFileRequested, &controller,
//           &LibraryController::openSearchedBook);
//   connect(panel, &LibrarySearchPanel::jumpToHitRequested, &controller,
//           &LibraryController::openSearchHit);
//   connect(panel, &SearchPanelShell::closeRequested, &controller,
//           &LibraryController::closeLibrarySearch);
//
// and deleteLater() it when the search closes. The controller forgets or leaves the
// book's pending jump (PendingSearchJumpStore), closes the search and opens
// the book; the reader takes the jump over when the book has opened. The
// panel asks to close right after each pick, which then finds it closed.
class LibrarySearchPanel : public SearchPanelShell
{
    Q_OBJECT
public:
    static constexpr int pageSize = 10;
    // While a scan streams in, the list is rebuilt at most this often.
    static constexpr int refreshMs = 100;

    LibrarySearchPanel(DesignContext design, LibrarySearchViewModel &viewModel,
                       const QList<LibraryBook> &books, Defaults &defaults,
                       const SearchInputDevice &inputDevice, QWidget *parent = nullptr);

    void setBooks(const QList<LibraryBook> &books) { m_books = books; }
    QString query() const { return m_query; }
    // Types the query as the field does.
    void setQuery(const QString &query);

    QList<SearchResultFilter> availableFilters() const;
    SearchResultFilter selectedFilter() const { return m_selectedFilter; }
    SearchResultFilter effectiveFilter() const;
    int matchedFileCount() const;
    int totalHits() const;
    // "4 files, 27 results" ("27+ results" when any book's hits were cut).
    QString summaryText() const;
    int page(SearchResultFilter kind) const { return m_pages.value(kind, 0); }

    void focusSearchField();

    SearchInputBar *inputBar() const { return m_input; }
    SearchTypeSwitcher *switcher() const { return m_switcher; }
    SearchResultsView *results() const { return m_results; }
    SearchHistoryList *historyList() const { return m_history; }
    QLabel *statusLabel() const { return m_status; }
    // The rows shown, by their accessible names, for tests and accessibility checks.
    QList<QWidget *> rows() const { return m_rows; }
    QWidget *fileRow(const QString &bookId) const;
    QWidget *hitRow(const QString &hitId) const;
    QList<QWidget *> viewAllButtons() const { return m_viewAll; }
    QList<class SectionPager *> pagers() const { return m_pagers; }

Q_SIGNALS:
    void openFileRequested(const QString &bookId);
    void jumpToHitRequested(const QString &bookId, const SearchHit &hit);

protected:
    int cardContentHeight(int width) const override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void resultsArrived();
    void rebuild();
    void reloadHistory();
    void record();
    void pick(const QString &bookId, const std::optional<SearchHit> &hit, bool recordHistory);
    void addHitSection(SearchResultFilter kind, const QString &title,
                       const QList<LibrarySearchHit> &hits, const QSet<QString> &truncatedBooks);

    LibrarySearchViewModel &m_viewModel;
    QList<LibraryBook> m_books;
    Defaults &m_defaults;
    const SearchInputDevice &m_inputDevice;

    QString m_query;
    SearchResultFilter m_selectedFilter = SearchResultFilter::all;
    QHash<SearchResultFilter, int> m_pages;
    QStringList m_historyItems;

    QWidget *m_header = nullptr;
    SearchInputBar *m_input = nullptr;
    QWidget *m_summaryRow = nullptr;
    QLabel *m_summary = nullptr;
    QWidget *m_spinner = nullptr;
    SearchTypeSwitcher *m_switcher = nullptr;
    SearchResultsView *m_results = nullptr;
    SearchHistoryList *m_history = nullptr;
    QLabel *m_status = nullptr;
    QList<QWidget *> m_rows;
    QList<QWidget *> m_viewAll;
    QList<class SectionPager *> m_pagers;
    QTimer *m_refresh = nullptr;
    QElapsedTimer m_rebuilt;
};

} // namespace folivo
