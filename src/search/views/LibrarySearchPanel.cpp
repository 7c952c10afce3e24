/*
 * Shows the search over all files: an input bar, a summary, a type switcher and a list of results
 * by section. Typing goes through setQuery() to the view model, whose signals lead back to
 * rebuild(), which empties the list and builds it again from the view model's current state. The
 * chosen filter, the page of each section and the history live in the panel, so they outlast the
 * rows. While a scan runs, resultsArrived() spaces the rebuilds out. A click on a book or hit ends
 * in pick(), which emits the request and then asks to close.
 */
#include "search/views/LibrarySearchPanel.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoIcon.h"
#include "design/widgets/HoverButton.h"
#include "design/widgets/HoverHighlight.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/LivoButton.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "search/LibrarySearchViewModel.h"
#include "search/SearchHistoryStore.h"
#include "search/SearchInputDevice.h"
#include "search/views/SearchColors.h"
#include "search/views/SearchHistoryList.h"
#include "search/views/SearchHitRow.h"
#include "search/views/SearchInputBar.h"
#include "search/views/SearchResultsView.h"
#include "search/views/SearchTypeSwitcher.h"
#include "search/views/SectionPager.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace folivo {

namespace {

// Dynamic properties that let fileRow() and hitRow() find a row again. Hit rows carry both, file
// rows only the book id.
const char *bookIdProperty = "folivoBookId";
const char *hitIdProperty = "folivoHitId";

// A matching book: its title (bold) and author, a chevron at the end.
class FileRow : public HoverButton
{
public:
    FileRow(DesignContext design, const LibraryBook &book, QWidget *parent = nullptr)
        : HoverButton(parent)
        , m_design(design)
        , m_book(book)
    {
        setProperty(bookIdProperty, book.id);
        setAccessibleName(book.author.isEmpty() ? book.title
                                                : book.title + QStringLiteral(", ") + book.author);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Has to agree with paintEvent(): 9 above and 9 below make the 18, and the author line
        // adds a gap of 1. Line heights of 16 and 13 give 18 + 16 + 1 + 13 = 48.
        qreal height = 18 + QFontMetricsF(titleFont()).height();
        if (!m_book.author.isEmpty())
            height += 1 + QFontMetricsF(authorFont()).height();
        return QSize(240, qCeil(height));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto resolve = [this](const ThemeColor &c) {
            return WidgetAppearance::resolve(c, this, m_design.appearance);
        };
        // The card is inset by 8 on each side, while the whole width of the widget stays
        // clickable.
        const QRectF card = QRectF(rect()).adjusted(8, 0, -8, 0);
        if (isHovering())
            p.fillPath(SurfacePainter::roundedRect(card, 8),
                       HoverHighlight::color(m_design.themes.spec(), HoverHighlight::Style::row,
                                             true,
                                             WidgetAppearance::of(this, m_design.appearance)));
        const qreal left = card.left() + 16;
        // Leaves room for the chevron: 16 of margin, 11 for the icon and a gap of 8. Longer titles
        // and authors are elided at this edge.
        const qreal right = card.right() - 16 - 11 - 8;
        qreal y = 9;
        const QFontMetricsF tm(titleFont());
        p.setFont(titleFont());
        p.setPen(resolve(m_design.themes.spec().ink));
        // drawText() with a point places the baseline, so the ascent is added to the top of the
        // line.
        p.drawText(QPointF(left, y + tm.ascent()),
                   tm.elidedText(m_book.title, Qt::ElideRight, right - left));
        y += tm.height() + 1;
        if (!m_book.author.isEmpty()) {
            const QFontMetricsF am(authorFont());
            p.setFont(authorFont());
            p.setPen(resolve(SearchColors::faint()));
            p.drawText(QPointF(left, y + am.ascent()),
                       am.elidedText(m_book.author, Qt::ElideRight, right - left));
        }
        const QPixmap chevron
            = IconLibrary::pixmap(QStringLiteral("chevron.right"), 11,
                                  resolve(SearchColors::faint()), devicePixelRatioF());
        p.drawPixmap(QPointF(card.right() - 16 - 11, (height() - 11) / 2.0), chevron);
    }

private:
    static QFont titleFont() { return Theme::Typography::font(12.5, Theme::FontWeight::bold); }
    static QFont authorFont() { return Theme::Typography::font(10.5); }

    DesignContext m_design;
    LibraryBook m_book;
};

// Makes a label whose colour is resolved once, against the parent's appearance; it does not follow
// a later change by itself.
QLabel *textLabel(const QString &text, const QFont &font, const ThemeColor &color, QWidget *parent,
                  DesignContext design)
{
    auto *label = new QLabel(text, parent);
    // Book titles go through here; without this, QLabel would guess the format and could render a
    // title holding tags as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     WidgetAppearance::resolve(color, parent, design.appearance));
    label->setPalette(palette);
    label->setAccessibleName(text);
    return label;
}

} // namespace

LibrarySearchPanel::LibrarySearchPanel(DesignContext design, LibrarySearchViewModel &viewModel,
                                       const QList<LibraryBook> &books, Defaults &defaults,
                                       const SearchInputDevice &inputDevice, QWidget *parent)
    : SearchPanelShell(design, parent)
    , m_viewModel(viewModel)
    , m_books(books)
    , m_defaults(defaults)
    , m_inputDevice(inputDevice)
{
    setAccessibleName(tr("Search all files"));
    m_header = new QWidget(card());
    auto *header = new QVBoxLayout(m_header);
    header->setContentsMargins(14, 14, 14, 8);
    header->setSpacing(10);
    // The two flags are opposites, both taken from whether a hardware keyboard is present when the
    // panel is built.
    m_input = new SearchInputBar(design, SearchScope::allFiles, inputDevice.hasHardwareKeyboard(),
                                 !inputDevice.hasHardwareKeyboard(), 38, m_header);
    header->addWidget(m_input);

    m_summaryRow = new QWidget(m_header);
    auto *summary = new QHBoxLayout(m_summaryRow);
    summary->setContentsMargins(2, 0, 2, 0);
    summary->setSpacing(8);
    m_summary = textLabel(QString(), Theme::Typography::font(11.5), SearchColors::faint(),
                          m_summaryRow, design);
    summary->addWidget(m_summary);
    auto *spinner = new ProgressSpinner(ProgressSpinner::ControlSize::small, m_summaryRow);
    spinner->setScale(0.75);
    m_spinner = spinner;
    summary->addWidget(spinner);
    summary->addStretch(1);
    header->addWidget(m_summaryRow);

    m_switcher = new SearchTypeSwitcher(design, m_header);
    header->addWidget(m_switcher);
    cardLayout()->addWidget(m_header);

    auto *divider = new QWidget(card());
    divider->setFixedHeight(1);
    // A plain QWidget does not paint its palette's window colour unless this is set, and the line
    // would not show.
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window,
                WidgetAppearance::resolve(SearchColors::fieldFill(), this, design.appearance));
    divider->setPalette(dp);
    cardLayout()->addWidget(divider);

    m_results = new SearchResultsView(design, card());
    // The stretch gives the results whatever height the header and the divider leave.
    cardLayout()->addWidget(m_results, 1);

    connect(m_input, &SearchInputBar::textEdited, this, &LibrarySearchPanel::setQuery);
    connect(m_input, &SearchInputBar::clearRequested, this, [this] {
        m_query.clear();
        m_input->setText(QString());
        m_selectedFilter = SearchResultFilter::all;
        m_pages.clear();
        m_viewModel.cancel();
        m_input->focusField();
    });
    // The search already follows each edit, so submitting starts none; it only puts the query into
    // the history.
    connect(m_input, &SearchInputBar::submitted, this, [this] {
        record();
        reloadHistory();
        rebuild();
    });
    connect(m_input, &SearchInputBar::cancelRequested, this, &SearchPanelShell::closeRequested);
    connect(m_switcher, &SearchTypeSwitcher::filterChosen, this, [this](SearchResultFilter filter) {
        m_selectedFilter = filter;
        // Page numbers belong to the view under the old filter, so every section starts again at
        // its first page.
        m_pages.clear();
        // Runs from the event loop, after the switcher has finished its signal, because rebuild()
        // changes the switcher's own state and visibility.
        QTimer::singleShot(0, this, &LibrarySearchPanel::rebuild);
    });
    // Fires once per start and carries the rebuild that resultsArrived() puts off during a scan.
    m_refresh = new QTimer(this);
    m_refresh->setSingleShot(true);
    connect(m_refresh, &QTimer::timeout, this, &LibrarySearchPanel::rebuild);
    connect(&viewModel, &LibrarySearchViewModel::resultsChanged, this,
            &LibrarySearchPanel::resultsArrived);
    // Not spaced out like the results: the start shows the spinner at once, and the end shows
    // whatever a pending refresh still held back.
    connect(&viewModel, &LibrarySearchViewModel::isScanningChanged, this,
            &LibrarySearchPanel::rebuild);
    // The history has to be loaded first, as rebuild() shows it while the query is empty.
    reloadHistory();
    rebuild();
}

// Common path of typing and of picking from the history. A new query drops the filter and the
// pages, which referred to the old results, and the search starts before the rebuild so that the
// rows reflect the view model's new state.
void LibrarySearchPanel::setQuery(const QString &query)
{
    m_query = query;
    m_input->setText(query);
    m_selectedFilter = SearchResultFilter::all;
    m_pages.clear();
    m_viewModel.search(query, m_books);
    rebuild();
}

QList<SearchResultFilter> LibrarySearchPanel::availableFilters() const
{
    // The arguments go by position: files, discussion, text, table of contents. Swapping two would
    // offer a filter for a kind without hits.
    return searchResultKinds(!m_viewModel.fileMatches().isEmpty(),
                             !m_viewModel.discussionHits().isEmpty(),
                             !m_viewModel.textHits().isEmpty(), !m_viewModel.tocHits().isEmpty());
}

SearchResultFilter LibrarySearchPanel::effectiveFilter() const
{
    // Worked out anew on each call, because the kinds with hits change during a scan.
    // m_selectedFilter keeps the user's choice meanwhile.
    return effectiveSearchResultFilter(m_selectedFilter, availableFilters());
}

int LibrarySearchPanel::matchedFileCount() const { return m_viewModel.matchedBookCount(); }

int LibrarySearchPanel::totalHits() const
{
    // Matching files are not counted here, so rebuild() tests them separately when it decides
    // whether there is anything to show.
    return int(m_viewModel.discussionHits().size() + m_viewModel.textHits().size()
               + m_viewModel.tocHits().size());
}

QString LibrarySearchPanel::summaryText() const
{
    // One cut list in one book is enough to make the total a lower bound, shown for example as "3
    // files, 120+ results".
    const bool cut = !m_viewModel.truncatedTocBookIds().isEmpty()
        || !m_viewModel.truncatedTextBookIds().isEmpty()
        || !m_viewModel.truncatedDiscussionBookIds().isEmpty();
    return cut ? tr("%1 files, %2+ results").arg(matchedFileCount()).arg(totalHits())
               : tr("%1 files, %2 results").arg(matchedFileCount()).arg(totalHits());
}

void LibrarySearchPanel::focusSearchField() { m_input->focusFieldWhileShown(this); }

void LibrarySearchPanel::reloadHistory()
{
    m_historyItems = SearchHistoryStore::load(m_defaults, SearchHistoryStore::libraryScope);
}

void LibrarySearchPanel::record()
{
    SearchHistoryStore::record(m_defaults, m_query, SearchHistoryStore::libraryScope);
}

void LibrarySearchPanel::showEvent(QShowEvent *event)
{
    SearchPanelShell::showEvent(event);
    // The stored history may have changed while the panel was hidden, so it is read again before
    // the rows are built.
    reloadHistory();
    rebuild();
    focusSearchField();
}

void LibrarySearchPanel::hideEvent(QHideEvent *event)
{
    // Keeps a query that was typed but never submitted or picked from.
    record();
    SearchPanelShell::hideEvent(event);
}

// Common end of every click on a result: with a hit the book opens at that place, without one it
// just opens. The history is written before the signals go out, and the request to close comes
// last.
void LibrarySearchPanel::pick(const QString &bookId, const std::optional<SearchHit> &hit,
                              bool recordHistory)
{
    if (recordHistory) {
        record();
        reloadHistory();
    }
    if (hit)
        Q_EMIT jumpToHitRequested(bookId, *hit);
    else
        Q_EMIT openFileRequested(bookId);
    Q_EMIT closeRequested();
}

QWidget *LibrarySearchPanel::fileRow(const QString &bookId) const
{
    for (QWidget *row : m_rows) {
        // A hit row of the same book has the same book id; only the missing hit id marks the file
        // row.
        if (row && row->property(bookIdProperty).toString() == bookId
            && !row->property(hitIdProperty).isValid())
            return row;
    }
    return nullptr;
}

QWidget *LibrarySearchPanel::hitRow(const QString &hitId) const
{
    for (QWidget *row : m_rows) {
        if (row && row->property(hitIdProperty).toString() == hitId)
            return row;
    }
    return nullptr;
}

// Adds one page of a section, unless it is empty or the filter shows another kind. A book whose
// hits were cut gets a "View all" button after its last row on the page, and a pager follows when
// the hits need more than one page.
void LibrarySearchPanel::addHitSection(SearchResultFilter kind, const QString &title,
                                       const QList<LibrarySearchHit> &hits,
                                       const QSet<QString> &truncatedBooks)
{
    const SearchResultFilter shown = effectiveFilter();
    if (hits.isEmpty() || (shown != SearchResultFilter::all && shown != kind))
        return;
    // The heading counts the hits on all pages, not just the rows added below.
    m_results->addSection(title, int(hits.size()), !truncatedBooks.isEmpty());
    const int n = int(hits.size());
    // Rounds up. If pageSize were 20, 45 hits would give (45 + 19) / 20 = 3 pages, and the last
    // would show rows 40 to 44.
    const int pageCount = qMax(1, (n + pageSize - 1) / pageSize);
    // The stored page can lie past the end when a section has shrunk since, so it is held to the
    // last page.
    const int page = qMin(m_pages.value(kind, 0), pageCount - 1);
    const int first = page * pageSize;
    const int end = qMin(first + pageSize, n);
    for (int i = first; i < end; ++i) {
        const LibrarySearchHit &entry = hits.at(i);
        auto *row = new SearchHitRow(design(), entry.hit, entry.book.title);
        row->setProperty(bookIdProperty, entry.book.id);
        row->setProperty(hitIdProperty, entry.hit.id);
        // Copies for the click handlers: `entry` refers into the view model's list, which may have
        // been replaced by the time of the click.
        const QString bookId = entry.book.id;
        const SearchHit hit = entry.hit;
        connect(row, &QAbstractButton::clicked, this,
                [this, bookId, hit] { pick(bookId, hit, true); });
        m_results->addRow(row);
        m_rows.append(row);
        // Relies on the hits of one book standing next to each other. A book that runs over a page
        // break gets its button on both pages. The end test comes first and keeps i + 1 inside the
        // list.
        const bool lastOfBookOnPage = i + 1 >= end || hits.at(i + 1).book.id != bookId;
        if (lastOfBookOnPage && truncatedBooks.contains(bookId)) {
            auto *viewAll = new LivoButton(design(), LivoButton::Style::normal);
            viewAll->setHoverStyle(HoverHighlight::Style::row);
            viewAll->setIconSymbol(QStringLiteral("arrow.right.circle"), 14);
            viewAll->setIconColor(design().themes.spec().accent);
            viewAll->setCaption(tr("View all in this file"));
            viewAll->setCaptionFont(Theme::Typography::font(11.5, Theme::FontWeight::medium));
            viewAll->setCaptionColor(design().themes.spec().accent);
            viewAll->setSpacing(8);
            viewAll->setPadding(QMargins(24, 8, 24, 8));
            viewAll->setAccessibleName(tr("View all in %1").arg(entry.book.title));
            viewAll->setCursor(Qt::PointingHandCursor);
            viewAll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            connect(viewAll, &QAbstractButton::clicked, this, [this, bookId, kind] {
                // Read at the time of the click, so the jump goes to the book's first hit in the
                // whole current list, which may be on an earlier page. If the book has no hits
                // left, firstHit stays empty and pick() just opens the file.
                const QList<LibrarySearchHit> &all = kind == SearchResultFilter::text
                    ? m_viewModel.textHits()
                    : kind == SearchResultFilter::toc ? m_viewModel.tocHits()
                                                      : m_viewModel.discussionHits();
                std::optional<SearchHit> firstHit;
                for (const LibrarySearchHit &h : all) {
                    if (h.book.id == bookId) {
                        firstHit = h.hit;
                        break;
                    }
                }
                pick(bookId, firstHit, false);
            });
            m_results->addRow(viewAll);
            m_viewAll.append(viewAll);
        }
    }
    if (pageCount >= 2) {
        auto *pager = new SectionPager(design(), page, pageCount);
        // The page is captured as it was when this pager was built; each rebuild makes a new pager
        // with the new number.
        connect(pager, &SectionPager::previousRequested, this, [this, kind, page] {
            m_pages.insert(kind, qMax(page - 1, 0));
            // Put off to the event loop, because rebuild() clears the list that holds this pager
            // while its click is still being handled.
            QTimer::singleShot(0, this, &LibrarySearchPanel::rebuild);
        });
        connect(pager, &SectionPager::nextRequested, this, [this, kind, page, pageCount] {
            // Held to the last page known here; addHitSection() holds it again to the count at the
            // time of the rebuild.
            m_pages.insert(kind, qMin(page + 1, pageCount - 1));
            QTimer::singleShot(0, this, &LibrarySearchPanel::rebuild);
        });
        m_results->addRow(pager);
        m_pagers.append(pager);
    }
}

void LibrarySearchPanel::resultsArrived()
{
    // A scan of a large library reports book after book: rebuilding the rows
    // for each would keep the main thread busy for as long as the scan runs.
    // The first books show at once, the rest at most every refreshMs, and
    // all of them as the scan ends.
    if (!m_viewModel.isScanning()) {
        rebuild();
        return;
    }
    // The rebuild already waiting reads the view model when it runs, so it will include these
    // results too.
    if (m_refresh->isActive())
        return;
    // A clock that was never started counts as due. If refreshMs were 300 and the last rebuild 120
    // ms ago, the timer would wait the remaining 180 ms.
    const qint64 since = m_rebuilt.isValid() ? m_rebuilt.elapsed() : qint64(refreshMs);
    if (since >= refreshMs)
        rebuild();
    else
        m_refresh->start(int(refreshMs - since));
}

// Brings the whole panel in line with the view model and the panel's own state. It keeps nothing
// of the old rows, so it can be called after any change, in any state of the scan.
void LibrarySearchPanel::rebuild()
{
    // Whatever caused this rebuild, it covers the pending one, and restarting the clock makes the
    // next refresh keep its distance from it.
    m_refresh->stop();
    m_rebuilt.start();
    const LibrarySearchViewModel &vm = m_viewModel;
    const QString trimmed = trimmedSearchQuery(m_query);
    m_summaryRow->setVisible(!trimmed.isEmpty());
    m_summary->setText(summaryText());
    m_summary->setAccessibleName(m_summary->text());
    m_spinner->setVisible(vm.isScanning());

    const QList<SearchResultFilter> available = availableFilters();
    // With fewer than two entries there is nothing to choose between.
    m_switcher->setVisible(available.size() >= 2);
    SearchTypeSwitcher::Counts counts;
    counts.files = int(vm.fileMatches().size());
    counts.toc = int(vm.tocHits().size());
    counts.text = int(vm.textHits().size());
    counts.discussion = int(vm.discussionHits().size());
    counts.tocTruncated = !vm.truncatedTocBookIds().isEmpty();
    counts.textTruncated = !vm.truncatedTextBookIds().isEmpty();
    counts.discussionTruncated = !vm.truncatedDiscussionBookIds().isEmpty();
    // Gets the user's choice as it was made, not the effective filter that decides which sections
    // are shown.
    m_switcher->setState(m_selectedFilter, counts);

    // The lists and pointers below refer to widgets of the old rows, so they are emptied together
    // with the view.
    m_results->clear();
    m_rows.clear();
    m_viewAll.clear();
    m_pagers.clear();
    m_history = nullptr;
    m_status = nullptr;
    // Adds a single centred line of state, with a spinner or an icon if asked for, and keeps its
    // label in m_status.
    const auto statusRow = [this](const QString &text, bool spinner, const QString &icon) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 24, 16, 24);
        line->setSpacing(8);
        if (spinner) {
            auto *s = new ProgressSpinner(ProgressSpinner::ControlSize::small, row);
            line->addWidget(s);
        }
        if (!icon.isEmpty()) {
            auto *i = new FolivoIcon(design(), icon, 14, row);
            i->setColor(SearchColors::secondary());
            line->addWidget(i);
        }
        m_status = textLabel(text, Theme::Typography::font(12.5), SearchColors::secondary(), row,
                             design());
        line->addWidget(m_status, 1);
        m_results->addRow(row);
    };

    // Decides the branch below: an empty query shows the history or a prompt, then come results or
    // books not yet ready, and only without either does the scan state or "No Results" appear.
    // Results thus show while the scan is still running.
    const bool hasAnyResults = !vm.fileMatches().isEmpty() || totalHits() > 0;
    if (trimmed.isEmpty()) {
        if (!m_historyItems.isEmpty()) {
            auto *history = new SearchHistoryList(design(), m_historyItems);
            connect(history, &SearchHistoryList::picked, this, [this](const QString &query) {
                setQuery(query);
                record();
                reloadHistory();
                QTimer::singleShot(0, this, &LibrarySearchPanel::rebuild);
            });
            connect(history, &SearchHistoryList::deleted, this, [this](const QString &query) {
                // Removed from the store first and read back, so the list shown is what the store
                // holds.
                SearchHistoryStore::remove(m_defaults, query, SearchHistoryStore::libraryScope);
                reloadHistory();
                QTimer::singleShot(0, this, &LibrarySearchPanel::rebuild);
            });
            connect(history, &SearchHistoryList::clearAllRequested, this, [this] {
                SearchHistoryStore::clear(m_defaults, SearchHistoryStore::libraryScope);
                reloadHistory();
                QTimer::singleShot(0, this, &LibrarySearchPanel::rebuild);
            });
            m_results->addRow(history);
            m_history = history;
        } else {
            statusRow(tr("Type to search across all files"), false,
                      QStringLiteral("magnifyingglass"));
        }
    } else if (hasAnyResults || !vm.scannedNotReadyBooks().isEmpty()) {
        const SearchResultFilter shown = effectiveFilter();
        if (!vm.fileMatches().isEmpty()
            && (shown == SearchResultFilter::all || shown == SearchResultFilter::file)) {
            m_results->addSection(tr("Files"), int(vm.fileMatches().size()), false);
            for (const LibraryBook &book : vm.fileMatches()) {
                auto *row = new FileRow(design(), book);
                // `book` ends with the loop step, so the click handler holds a copy of the id.
                const QString id = book.id;
                connect(row, &QAbstractButton::clicked, this,
                        [this, id] { pick(id, std::nullopt, true); });
                m_results->addRow(row);
                m_rows.append(row);
            }
        }
        // The order of these calls is the order of the sections on screen. Each call checks the
        // filter itself, so none is needed here.
        addHitSection(SearchResultFilter::discussion, tr("Discussion"), vm.discussionHits(),
                      vm.truncatedDiscussionBookIds());
        addHitSection(SearchResultFilter::text, tr("Text"), vm.textHits(),
                      vm.truncatedTextBookIds());
        addHitSection(SearchResultFilter::toc, tr("Chapters"), vm.tocHits(),
                      vm.truncatedTocBookIds());
        // Shown under every filter, since these books might still hold matches. The rows are left
        // out of m_rows and have no click handler, so fileRow() does not find them.
        for (const LibraryBook &book : vm.scannedNotReadyBooks()) {
            auto *row = new QWidget;
            row->setProperty(bookIdProperty, book.id);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(16, 8, 16, 8);
            line->setSpacing(8);
            auto *icon = new FolivoIcon(design(), QStringLiteral("sparkles"), 14, row);
            icon->setColor(design().themes.spec().accent);
            line->addWidget(icon);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(1);
            texts->addWidget(textLabel(book.title,
                                       Theme::Typography::font(12, Theme::FontWeight::semibold),
                                       SearchColors::strongSecondary(), row, design()));
            texts->addWidget(textLabel(tr("Search full text once digested"),
                                       Theme::Typography::font(11), SearchColors::faint(), row,
                                       design()));
            line->addLayout(texts, 1);
            // The row itself carries both lines as one name, so it can be read out as a whole.
            row->setAccessibleName(book.title + QStringLiteral(": ")
                                   + tr("Search full text once digested"));
            m_results->addRow(row);
        }
    } else if (vm.isScanning()) {
        statusRow(tr("Searching all files"), true, QString());
    } else {
        statusRow(tr("No Results"), false, QString());
    }
    m_results->finish();
    // Comes after the rows are in, because the height from cardContentHeight() depends on them.
    placeCard();
}

// Adds up the header, 1 for the divider and the widgets in the result list, each measured at the
// given width where its height depends on it.
int LibrarySearchPanel::cardContentHeight(int width) const
{
    int height = m_header->sizeHint().height() + 1;
    if (QWidget *content = m_results->widget()) {
        QLayout *layout = content->layout();
        // Brings a layout changed by newly added rows up to date before its items are measured.
        layout->activate();
        for (int i = 0; i < layout->count(); ++i) {
            QWidget *w = layout->itemAt(i)->widget();
            // Items without a widget, such as a stretch, add no height.
            if (w)
                height
                    += w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
        }
    }
    return height;
}

} // namespace folivo
