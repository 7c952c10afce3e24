#pragma once

#include "search/SearchHit.h"
#include "search/SearchInputDevice.h"
#include "search/SearchProvider.h"
#include "search/SearchResultFilter.h"
#include "search/views/SearchPanelShell.h"

#include <QPointer>

#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;

namespace folivo {

class Defaults;
class NotificationCenter;
class SearchHistoryList;
class SearchHitRow;
class SearchInputBar;
class SearchInputDevice;
class SearchResultsView;
class SearchTypeSwitcher;
class SearchViewModel;

// The reader's panel for searching the open book, floating over it: the
// query field (this file), the kind switcher, the book's recent searches
// while the query is empty, the discussion, text and chapter hits in pinned
// sections, a selection that Return opens, and a match bar stepping through
// the text hits. It edits and shows the book's SearchViewModel; a picked hit
// is reported by jumpRequested() (and then closeRequested()); it never hides
// itself.
//
// What the reader area does with it: shows it over the book while the
// book's search is open (sized to the reader), moves the reader to
// jumpRequested()'s hit (its `jump`: a unit, a page, a chapter or a
// discussion turn) and removes the panel on closeRequested(); posts
// focusSearchInputNotification to focus the field of a panel already shown.
class SearchSidebarPanel : public SearchPanelShell
{
    Q_OBJECT
public:
    // The notification the reader posts when the search command is given
    // while the panel is shown.
    static inline const QString focusSearchInputNotification = folivo::focusSearchInputNotification;

    // `notifications` may be null (no focus requests then).
    SearchSidebarPanel(DesignContext design, SearchViewModel &viewModel,
                       std::shared_ptr<const BookContentResponse> bookContent,
                       std::shared_ptr<const SearchPdfDocument> pdfDocument, const QString &bookId,
                       Defaults &defaults, const SearchInputDevice &inputDevice,
                       NotificationCenter *notifications, QWidget *parent = nullptr);
    ~SearchSidebarPanel() override;

    // The open PDF has no text in its first ten pages and the book no page texts.
    bool isScannedPdfWithoutText() const;
    // The kinds that have hits: discussion, text, chapters, in that order.
    QList<SearchResultFilter> availableFilters() const;
    SearchResultFilter selectedFilter() const { return m_selectedFilter; }
    SearchResultFilter effectiveFilter() const;
    // What Return opens.
    std::optional<SearchHit> selectedHit() const;

    // Focus on the field now and again on the next turns (0, 0.1 s, 0.3 s).
    void focusSearchField();
    void openHit(const SearchHit &hit);
    void submitSelection();
    void previousMatch();
    void nextMatch();

    SearchInputBar *inputBar() const { return m_input; }
    SearchTypeSwitcher *switcher() const { return m_switcher; }
    SearchResultsView *results() const { return m_results; }
    SearchHistoryList *historyList() const { return m_history; }
    SearchHitRow *row(const QString &hitId) const;
    QLabel *statusLabel() const { return m_status; }
    QWidget *matchBar() const { return m_matchBar; }
    QLabel *matchCounter() const { return m_counter; }
    QAbstractButton *previousMatchButton() const { return m_previous; }
    QAbstractButton *nextMatchButton() const { return m_next; }

Q_SIGNALS:
    void jumpRequested(const SearchHit &hit);

protected:
    int cardContentHeight(int width) const override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void updateSelection(bool centre);
    void reloadHistory();
    void recordQuery();
    void addSection(SearchResultFilter kind, const QString &title, const QList<SearchHit> &hits,
                    bool truncated);

    SearchViewModel &m_viewModel;
    std::shared_ptr<const BookContentResponse> m_content;
    std::shared_ptr<const SearchPdfDocument> m_pdf;
    QString m_bookId;
    Defaults &m_defaults;
    const SearchInputDevice &m_inputDevice;
    NotificationCenter *m_notifications;
    quint64 m_focusObserver = 0;

    std::optional<QString> m_selectedHitId;
    SearchResultFilter m_selectedFilter = SearchResultFilter::all;
    QStringList m_historyItems;

    QWidget *m_header = nullptr;
    SearchInputBar *m_input = nullptr;
    SearchTypeSwitcher *m_switcher = nullptr;
    QWidget *m_divider = nullptr;
    SearchResultsView *m_results = nullptr;
    SearchHistoryList *m_history = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_matchBar = nullptr;
    QLabel *m_counter = nullptr;
    QAbstractButton *m_previous = nullptr;
    QAbstractButton *m_next = nullptr;
    QList<SearchHitRow *> m_rows;
};

} // namespace folivo
