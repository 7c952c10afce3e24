/*
 * Drives the search of one book from a card holding a field, a kind switcher, a result list and a
 * match bar. Typing goes to the view model, and its change signals come back to rebuild(), which
 * discards the list and fills it again from the current query, hits and recent searches. A move of
 * the current text match only re-marks the existing rows through updateSelection(). Opening a hit
 * records the query, then asks for the jump and for closing, while stepping through matches only
 * asks for the jump. The history is a cached copy, so reloadHistory() has to run before a
 * rebuild() that should show a change in the store.
 */
#include "search/views/SearchSidebarPanel.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/NotificationCenter.h"
#include "search/SearchHistoryStore.h"
#include "search/SearchInputDevice.h"
#include "search/SearchViewModel.h"
#include "search/views/PinnedSectionHeader.h"
#include "search/views/SearchColors.h"
#include "search/views/SearchHistoryList.h"
#include "search/views/SearchHitRow.h"
#include "search/views/SearchInputBar.h"
#include "search/views/SearchResultsView.h"
#include "search/views/SearchTypeSwitcher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace folivo {

namespace {

// A strip on the skin's surface, with a hairline along its top when asked.
class Strip : public QWidget
{
public:
    Strip(DesignContext design, bool topLine, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
        , m_topLine(topLine)
    {
    }

protected:
    // Without the top line nothing is painted, and the card's surface shows through.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (m_topLine)
            p.fillRect(
                QRect(0, 0, width(), 1),
                WidgetAppearance::resolve(SearchColors::fieldFill(), this, m_design.appearance));
    }

private:
    DesignContext m_design;
    bool m_topLine;
};

// Plain text keeps any markup in the string from being interpreted. The colour is resolved once,
// here, so a label follows a changed appearance only when it is built again.
QLabel *statusText(const QString &text, QWidget *parent, DesignContext design)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::Typography::font(12.5));
    QPalette palette = label->palette();
    palette.setColor(
        QPalette::WindowText,
        WidgetAppearance::resolve(SearchColors::secondary(), parent, design.appearance));
    label->setPalette(palette);
    label->setAccessibleName(text);
    return label;
}

} // namespace

SearchSidebarPanel::SearchSidebarPanel(DesignContext design, SearchViewModel &viewModel,
                                       std::shared_ptr<const BookContentResponse> bookContent,
                                       std::shared_ptr<const SearchPdfDocument> pdfDocument,
                                       const QString &bookId, Defaults &defaults,
                                       const SearchInputDevice &inputDevice,
                                       NotificationCenter *notifications, QWidget *parent)
    : SearchPanelShell(design, parent)
    , m_viewModel(viewModel)
    , m_content(std::move(bookContent))
    , m_pdf(std::move(pdfDocument))
    , m_bookId(bookId)
    , m_defaults(defaults)
    , m_inputDevice(inputDevice)
    , m_notifications(notifications)
{
    setAccessibleName(tr("Search in this book"));

    m_header = new Strip(design, false, card());
    auto *header = new QVBoxLayout(m_header);
    header->setContentsMargins(14, 14, 14, 8);
    header->setSpacing(10);
    // The key hint and the Cancel button exclude each other: the hint needs a hardware keyboard,
    // the button stands in for Escape where there is none.
    m_input = new SearchInputBar(design, SearchScope::thisFile, inputDevice.hasHardwareKeyboard(),
                                 !inputDevice.hasHardwareKeyboard(), 38, m_header);
    // Set before the signals are connected, and not reported as typed, so showing the existing
    // query starts no search.
    m_input->setText(viewModel.query());
    header->addWidget(m_input);
    m_switcher = new SearchTypeSwitcher(design, m_header);
    header->addWidget(m_switcher);
    cardLayout()->addWidget(m_header);

    // At a height of one, this strip is nothing but its hairline.
    m_divider = new Strip(design, true, card());
    m_divider->setFixedHeight(1);
    cardLayout()->addWidget(m_divider);

    m_results = new SearchResultsView(design, card());
    // The only stretching item: when the card is capped below its natural height, the list gives
    // way and scrolls, and the header and match bar keep their size.
    cardLayout()->addWidget(m_results, 1);

    m_matchBar = new Strip(design, true, card());
    auto *bar = new QHBoxLayout(m_matchBar);
    bar->setContentsMargins(14, 8, 14, 8);
    bar->setSpacing(10);
    m_counter = new QLabel(m_matchBar);
    m_counter->setFont(Theme::Typography::font(11.5));
    bar->addWidget(m_counter);
    bar->addStretch(1);
    const auto stepButton = [&](const QString &symbol, const QString &name) {
        auto *button = new LivoButton(design, LivoButton::Style::icon, m_matchBar);
        button->setIconSymbol(symbol, 13);
        button->setIconColor(SearchColors::strongSecondary());
        button->setHoverStyle(HoverHighlight::Style::row);
        button->setFixedSize(26, 26);
        button->setAccessibleName(name);
        button->setToolTip(name);
        button->setCursor(Qt::PointingHandCursor);
        bar->addWidget(button);
        return button;
    };
    m_previous = stepButton(QStringLiteral("chevron.up"), tr("Previous Match"));
    m_next = stepButton(QStringLiteral("chevron.down"), tr("Next Match"));
    cardLayout()->addWidget(m_matchBar);

    // No rebuild here: the view model's signals below bring the new state back.
    connect(m_input, &SearchInputBar::textEdited, this,
            [this](const QString &text) { m_viewModel.search(text, m_content, m_pdf); });
    connect(m_input, &SearchInputBar::clearRequested, this, [this] {
        m_viewModel.clearResults();
        m_input->focusField();
    });
    connect(m_input, &SearchInputBar::submitted, this, &SearchSidebarPanel::submitSelection);
    connect(m_input, &SearchInputBar::cancelRequested, this, &SearchPanelShell::closeRequested);
    connect(m_switcher, &SearchTypeSwitcher::filterChosen, this, [this](SearchResultFilter filter) {
        m_selectedFilter = filter;
        // After the click has finished: the switcher is rebuilt.
        QTimer::singleShot(0, this, &SearchSidebarPanel::rebuild);
    });
    connect(m_previous, &QAbstractButton::clicked, this, &SearchSidebarPanel::previousMatch);
    connect(m_next, &QAbstractButton::clicked, this, &SearchSidebarPanel::nextMatch);

    // A new query drops the narrowing to one kind, which was chosen for the previous results. The
    // field is set without reporting an edit, so this does not loop back into search().
    connect(&viewModel, &SearchViewModel::queryChanged, this, [this](const QString &query) {
        m_selectedFilter = SearchResultFilter::all;
        m_input->setText(query);
        rebuild();
    });
    // Each of these signals leads to a full rebuild from current state, so their order and number
    // do not affect the final list.
    connect(&viewModel, &SearchViewModel::resultsChanged, this, &SearchSidebarPanel::rebuild);
    connect(&viewModel, &SearchViewModel::isSearchingChanged, this, &SearchSidebarPanel::rebuild);
    connect(&viewModel, &SearchViewModel::isTextTruncatedChanged, this,
            &SearchSidebarPanel::rebuild);
    // The selection follows the match cursor. An index outside the text hits, such as -1, leaves
    // the selected id as it was, but the rows and the counter are still refreshed.
    connect(&viewModel, &SearchViewModel::currentTextMatchIndexChanged, this, [this](int index) {
        if (index >= 0 && index < m_viewModel.textHits().size())
            m_selectedHitId = m_viewModel.textHits().at(index).id;
        updateSelection(true);
    });
    // The observer's callback captures this panel, so the destructor has to remove it. Without a
    // notification centre the id stays 0, which the destructor takes as nothing to remove.
    if (notifications) {
        m_focusObserver = notifications->addObserver(
            focusSearchInputNotification, this,
            [this](const Notification &) { focusSearchField(); },
            NotificationCenter::Delivery::ContextThread);
    }
    // The history comes first, because rebuild() decides from it whether there is a list to show.
    // Both wait until every widget exists: rebuild() ends in placeCard(), which calls this class's
    // cardContentHeight().
    reloadHistory();
    rebuild();
}

SearchSidebarPanel::~SearchSidebarPanel()
{
    if (m_notifications && m_focusObserver)
        m_notifications->removeObserver(m_focusObserver);
}

// The PDF is probed for text only when the format is "pdf" and a document is present. Page texts
// that came with the book's content make the answer false even if the PDF itself has none.
bool SearchSidebarPanel::isScannedPdfWithoutText() const
{
    if (!m_content || m_content->book.format != QLatin1String("pdf") || !m_pdf)
        return false;
    if (m_pdf->hasTextInFirstPages(SearchPdfDocument::leadingPageCount))
        return false;
    return !m_content->pages || m_content->pages->isEmpty();
}

QList<SearchResultFilter> SearchSidebarPanel::availableFilters() const
{
    return searchResultKinds(false, !m_viewModel.discussionHits().isEmpty(),
                             !m_viewModel.textHits().isEmpty(), !m_viewModel.tocHits().isEmpty());
}

// Worked out on each call from the stored choice and the kinds that have hits at that moment.
// m_selectedFilter itself is left untouched.
SearchResultFilter SearchSidebarPanel::effectiveFilter() const
{
    return effectiveSearchResultFilter(m_selectedFilter, availableFilters());
}

// Tries three sources in turn: the remembered id, the text match cursor, then the first hit in
// section order. An id that no longer occurs in the results is simply passed over: with a stale id
// and the cursor at 2 of 5 text hits, the third text hit is returned. The hit is a copy, so it
// stays valid when the view model's lists change.
std::optional<SearchHit> SearchSidebarPanel::selectedHit() const
{
    if (m_selectedHitId) {
        for (const QList<SearchHit> *list :
             { &m_viewModel.discussionHits(), &m_viewModel.textHits(), &m_viewModel.tocHits() }) {
            for (const SearchHit &hit : *list) {
                if (hit.id == *m_selectedHitId)
                    return hit;
            }
        }
    }
    const int cursor = m_viewModel.currentTextMatchIndex();
    if (cursor >= 0 && cursor < m_viewModel.textHits().size())
        return m_viewModel.textHits().at(cursor);
    for (const QList<SearchHit> *list :
         { &m_viewModel.discussionHits(), &m_viewModel.textHits(), &m_viewModel.tocHits() }) {
        if (!list->isEmpty())
            return list->first();
    }
    return std::nullopt;
}

// Everything is stored before the signals go out, since the owner may take the panel away on
// closeRequested(). The jump is announced before the closing.
void SearchSidebarPanel::openHit(const SearchHit &hit)
{
    m_selectedHitId = hit.id;
    // Only a text hit moves the match cursor, so stepping later continues from it. Opening a
    // chapter or a discussion leaves the cursor where it was.
    if (hit.source == SearchSource::text) {
        const QList<SearchHit> &text = m_viewModel.textHits();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).id == hit.id) {
                m_viewModel.setCurrentTextMatchIndex(int(i));
                break;
            }
        }
    }
    recordQuery();
    reloadHistory();
    Q_EMIT jumpRequested(hit);
    Q_EMIT closeRequested();
}

void SearchSidebarPanel::submitSelection()
{
    if (const std::optional<SearchHit> hit = selectedHit())
        openHit(*hit);
}

// Stepping asks for the jump without closing, so the panel stays up for the next step, and the
// query is not recorded. When the view model returns no hit, nothing is emitted.
void SearchSidebarPanel::previousMatch()
{
    if (const std::optional<SearchHit> hit = m_viewModel.stepToPreviousMatch())
        Q_EMIT jumpRequested(*hit);
}

void SearchSidebarPanel::nextMatch()
{
    if (const std::optional<SearchHit> hit = m_viewModel.stepToNextMatch())
        Q_EMIT jumpRequested(*hit);
}

void SearchSidebarPanel::focusSearchField() { m_input->focusFieldWhileShown(this); }

void SearchSidebarPanel::reloadHistory()
{
    m_historyItems = SearchHistoryStore::load(m_defaults, m_bookId);
}

void SearchSidebarPanel::recordQuery()
{
    SearchHistoryStore::record(m_defaults, m_viewModel.query(), m_bookId);
}

// The history may have changed while the panel was hidden. The text cursor supplies a selection
// only if none is remembered, so an earlier choice survives reopening. Both have to be settled
// before rebuild(), which reads them.
void SearchSidebarPanel::showEvent(QShowEvent *event)
{
    SearchPanelShell::showEvent(event);
    reloadHistory();
    const int cursor = m_viewModel.currentTextMatchIndex();
    if (!m_selectedHitId && cursor >= 0 && cursor < m_viewModel.textHits().size())
        m_selectedHitId = m_viewModel.textHits().at(cursor).id;
    rebuild();
    focusSearchField();
}

// Records the query even if no hit was opened, so closing the panel also adds it to the recent
// searches.
void SearchSidebarPanel::hideEvent(QHideEvent *event)
{
    recordQuery();
    SearchPanelShell::hideEvent(event);
}

// Finds only rows built by the last rebuild(). A hit whose kind is filtered out has no row and
// gives null.
SearchHitRow *SearchSidebarPanel::row(const QString &hitId) const
{
    for (SearchHitRow *r : m_rows) {
        if (r && r->hit().id == hitId)
            return r;
    }
    return nullptr;
}

// Adds nothing, not even a header, for an empty list or for a kind the effective filter leaves
// out.
void SearchSidebarPanel::addSection(SearchResultFilter kind, const QString &title,
                                    const QList<SearchHit> &hits, bool truncated)
{
    const SearchResultFilter shown = effectiveFilter();
    if (hits.isEmpty() || (shown != SearchResultFilter::all && shown != kind))
        return;
    m_results->addSection(title, int(hits.size()), truncated);
    for (const SearchHit &hit : hits) {
        auto *row = new SearchHitRow(design(), hit);
        // The hit is captured by value: the view model's list may be replaced while the row still
        // exists.
        connect(row, &QAbstractButton::clicked, this, [this, hit] { openHit(hit); });
        m_results->addRow(row);
        m_rows.append(row);
    }
}

// Replaces the whole list instead of updating it, so pointers to rows, the history list or the
// status label do not outlast a call. Callers handling a signal from one of the widgets replaced
// here defer the call to the next event loop turn.
void SearchSidebarPanel::rebuild()
{
    const SearchViewModel &vm = m_viewModel;
    const QList<SearchResultFilter> available = availableFilters();
    // With fewer than two kinds there is nothing to choose between.
    m_switcher->setVisible(available.size() >= 2);
    SearchTypeSwitcher::Counts counts;
    counts.toc = int(vm.tocHits().size());
    counts.text = int(vm.textHits().size());
    counts.discussion = int(vm.discussionHits().size());
    counts.textTruncated = vm.isTextTruncated();
    m_switcher->setState(m_selectedFilter, counts);

    // The list deletes its widgets later, so the pointers kept here have to be dropped along with
    // them, before new rows are added.
    m_results->clear();
    m_rows.clear();
    m_history = nullptr;
    m_status = nullptr;
    // A query of nothing but spaces is meant to count as empty here and to bring up the recent
    // searches.
    const QString trimmed = trimmedSearchQuery(vm.query());
    // With nothing to list (no query and no recent searches) the card is the
    // field alone: an empty list would only squeeze it.
    const bool listing = !trimmed.isEmpty() || !m_historyItems.isEmpty();
    m_results->setVisible(listing);
    m_divider->setVisible(listing);
    if (trimmed.isEmpty()) {
        if (!m_historyItems.isEmpty()) {
            auto *history = new SearchHistoryList(design(), m_historyItems);
            connect(history, &SearchHistoryList::picked, this, [this](const QString &query) {
                // The search goes first, because recordQuery() takes its text from the view model
                // and not from the picked entry.
                m_viewModel.search(query, m_content, m_pdf);
                recordQuery();
                reloadHistory();
                // A rebuild discards the history list whose signal is being handled, so it waits
                // for the next turn. With this panel as context, the timer does nothing if the
                // panel is gone by then.
                QTimer::singleShot(0, this, &SearchSidebarPanel::rebuild);
            });
            connect(history, &SearchHistoryList::deleted, this, [this](const QString &query) {
                SearchHistoryStore::remove(m_defaults, query, m_bookId);
                reloadHistory();
                QTimer::singleShot(0, this, &SearchSidebarPanel::rebuild);
            });
            connect(history, &SearchHistoryList::clearAllRequested, this, [this] {
                SearchHistoryStore::clear(m_defaults, m_bookId);
                reloadHistory();
                QTimer::singleShot(0, this, &SearchSidebarPanel::rebuild);
            });
            m_results->addRow(history);
            m_history = history;
        }
    } else {
        // This notice takes the place of "No Results" and "Searching", but not of hits: a scanned
        // book with matching chapters shows the notice and then the Chapters section.
        if (isScannedPdfWithoutText()) {
            auto *notice = new QWidget;
            auto *line = new QHBoxLayout(notice);
            line->setContentsMargins(16, 12, 16, 12);
            line->setSpacing(8);
            auto *icon = new FolivoIcon(design(), QStringLiteral("sparkles"), 14, notice);
            icon->setColor(design().themes.spec().accent);
            line->addWidget(icon);
            auto *text = statusText(tr("Search full text once digested"), notice, design());
            text->setFont(Theme::Typography::font(12));
            line->addWidget(text, 1);
            m_results->addRow(notice);
            m_status = text;
        } else if (vm.tocHits().isEmpty() && vm.textHits().isEmpty()
                   && vm.discussionHits().isEmpty()) {
            auto *empty = new QWidget;
            auto *line = new QHBoxLayout(empty);
            line->setContentsMargins(16, 24, 16, 24);
            line->setSpacing(8);
            // Reached only while there are no hits at all. Once some have arrived, a search still
            // running shows no spinner.
            if (vm.isSearching()) {
                auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, empty);
                spinner->setColor(WidgetAppearance::resolve(SearchColors::secondary(), this,
                                                            design().appearance));
                line->addWidget(spinner);
            }
            m_status = statusText(vm.isSearching() ? tr("Searching") : tr("No Results"), empty,
                                  design());
            line->addWidget(m_status, 1);
            m_results->addRow(empty);
        }
        // Same order as the fallback in selectedHit(), so with all kinds shown and nothing
        // selected, Return takes the top row.
        addSection(SearchResultFilter::discussion, tr("Discussion"), vm.discussionHits(), false);
        addSection(SearchResultFilter::text, tr("Text"), vm.textHits(), vm.isTextTruncated());
        addSection(SearchResultFilter::toc, tr("Chapters"), vm.tocHits(), false);
    }
    m_results->finish();

    // Depends on the text hits alone, not on the filter, so stepping stays possible while another
    // kind is listed.
    m_matchBar->setVisible(!vm.textHits().isEmpty());
    if (!vm.textHits().isEmpty()) {
        // The index counts from 0 and the label from 1: index 2 of 40 truncated hits reads "Text
        // 3/40+", and index -1 reads "Text 0/40+".
        const QString count = vm.isTextTruncated()
            ? tr("Text %1/%2+").arg(vm.currentTextMatchIndex() + 1).arg(vm.textHits().size())
            : tr("Text %1/%2").arg(vm.currentTextMatchIndex() + 1).arg(vm.textHits().size());
        m_counter->setText(count);
        m_counter->setAccessibleName(count);
        QPalette palette = m_counter->palette();
        palette.setColor(
            QPalette::WindowText,
            WidgetAppearance::resolve(SearchColors::secondary(), this, design().appearance));
        m_counter->setPalette(palette);
    }
    // The new rows do not carry the selection yet. They are marked without centring, so results
    // that arrive do not pull the list to the selected row.
    updateSelection(false);
    // Last, because the card's height depends on the rows and on which parts are visible by now.
    placeCard();
}

// Marks the row of the remembered id and clears the others. If that hit has no row, nothing is
// marked and there is nothing to centre on.
void SearchSidebarPanel::updateSelection(bool centre)
{
    SearchHitRow *selected = nullptr;
    for (SearchHitRow *r : std::as_const(m_rows)) {
        const bool on = m_selectedHitId && r->hit().id == *m_selectedHitId;
        r->setSelected(on);
        if (on)
            selected = r;
    }
    const SearchViewModel &vm = m_viewModel;
    if (!vm.textHits().isEmpty()) {
        // The cursor can move without a rebuild, so the count is written here too. Its wording has
        // to match the one in rebuild().
        const QString count = vm.isTextTruncated()
            ? tr("Text %1/%2+").arg(vm.currentTextMatchIndex() + 1).arg(vm.textHits().size())
            : tr("Text %1/%2").arg(vm.currentTextMatchIndex() + 1).arg(vm.textHits().size());
        m_counter->setText(count);
        m_counter->setAccessibleName(count);
        // A longer count needs its room now, not when the layout next runs.
        m_matchBar->layout()->activate();
    }
    if (centre && selected)
        m_results->centreOn(selected);
}

// Adds up the natural heights of the visible parts; placeCard() applies the cap. A header of 90,
// the divider of 1, rows of 400 and a match bar of 42 make 533, which a space 600 high cuts to
// 456.
int SearchSidebarPanel::cardContentHeight(int width) const
{
    int height = m_header->sizeHint().height();
    // Asks about visibility relative to the panel, because while the panel itself is hidden, as
    // during construction, isVisible() would be false for all its children.
    if (!m_results->isVisibleTo(this))
        return height;
    height += m_divider->height();
    if (QWidget *content = m_results->widget()) {
        content->layout()->activate();
        int rows = 0;
        QLayout *layout = content->layout();
        // Rows are measured one by one at the card's width, since a row that wraps grows taller as
        // the card narrows. The stretch added by finish() has no widget and is skipped.
        for (int i = 0; i < layout->count(); ++i) {
            QWidget *w = layout->itemAt(i)->widget();
            if (!w)
                continue;
            rows += w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
        }
        height += rows;
    }
    if (m_matchBar->isVisibleTo(this))
        height += m_matchBar->sizeHint().height();
    return height;
}

} // namespace folivo
