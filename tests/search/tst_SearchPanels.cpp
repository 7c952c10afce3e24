// The search panels driven as a person would, under Xvfb: type a phrase and
// a Chinese term into the reader's panel, step and open a hit; search the
// library and open a hit and a book; the history, the kind switcher, paging
// and the capsule. Renders each screen light and dark under ui-renders/.

#include "SearchTestBooks.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "app/LibraryServices.h"
#include "design/AppAppearance.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/LocalBookStore.h"
#include "library/window/LibraryController.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "search/LibrarySearchScanner.h"
#include "search/LibrarySearchViewModel.h"
#include "search/SearchHistoryStore.h"
#include "search/SearchInputDevice.h"
#include "search/SearchViewModel.h"
#include "search/views/LibrarySearchPanel.h"
#include "search/views/PinnedSectionHeader.h"
#include "search/views/SearchCapsuleView.h"
#include "search/views/SearchHistoryList.h"
#include "search/views/SearchHitRow.h"
#include "search/views/SearchInputBar.h"
#include "search/views/SearchResultsView.h"
#include "search/views/SearchSidebarPanel.h"
#include "search/views/SearchTypeSwitcher.h"
#include "search/views/SectionPager.h"

#include <QAbstractButton>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

// Drives the reader panel, the library panel and the match capsule over real view models, index
// and stores, with time moved by hand. The usual path is to type into the field, advance the clock
// so the delayed search starts, let the event loop run until the model is idle, and only then read
// hits and rows. Spies collect what a panel asks for, and one slot connects those requests to a
// real controller instead. Services are new for each slot, but a slot that loops over light and
// dark keeps them for both passes, so history and model state carry over unless it resets them.
Q_DECLARE_METATYPE(folivo::SearchHit)

class tst_SearchPanels : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_root;
    // Unlike m_root this is not remade by init(), so the panels of different slots are given the
    // same object.
    SearchInputDevice m_device;

    // Reaches into m_root, so it may be used only between init() and cleanup().
    ManualClock &clock() { return m_root->manualClock(); }
    // Bundles parts of the current m_root, so neither the result nor a model built on it may
    // outlive the slot. The clock inside is the one clock() returns, which is why advancing it
    // moves a model's delays. The locale is fixed to English so that nothing going by it depends
    // on the machine.
    SearchServices services()
    {
        LibraryServices &library = m_root->root().library();
        return SearchServices { &library.searchIndex, library.threads, clock(),
                                m_root->root().defaults(), QLocale(QLocale::English) };
    }
    // Sends one key press per character, which suits the ASCII queries; the Chinese term goes in
    // as an input method commit instead.
    void type(QWidget *field, const QString &text) { QTest::keyClicks(field, text); }

private Q_SLOTS:
    void init()
    {
        // QSignalSpy keeps signal arguments as QVariants, so SearchHit must be a registered type
        // before a spy can record one.
        qRegisterMetaType<SearchHit>();
        TestServices::Options options;
        // Time then stands still until a slot calls advance(), which lets it look at a search that
        // is still waiting.
        options.manualClock = true;
        m_root = std::make_unique<TestServices>(options);
    }
    void cleanup() { m_root.reset(); }

    // Each pass is one session: a phrase, a Chinese term, Return, Escape. Model and panel are new
    // each time, while the index and the defaults stay.
    void readerPanelFindsAPhraseAndAChineseTerm()
    {
        const auto book = importLighthouse();
        QVERIFY(book);
        for (const bool dark : { false, true }) {
            // Declared before holder, which owns the panel. Locals are destroyed in reverse order,
            // so the panel goes while its model still exists.
            SearchViewModel model(book->book.id, services());
            QWidget holder;
            // Pinned before the panel is made, so the scheme is already in place when the child is
            // built.
            WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
            holder.resize(900, 680);
            auto *panel = new SearchSidebarPanel(m_root->root().design(), model, book, nullptr,
                                                 book->book.id, m_root->root().defaults(), m_device,
                                                 &m_root->root().notifications(), &holder);
            panel->resize(holder.size());
            QSignalSpy jumps(panel, &SearchSidebarPanel::jumpRequested);
            QSignalSpy closes(panel, &SearchPanelShell::closeRequested);
            holder.show();
            holder.activateWindow();
            // Active and not merely exposed: a field in an inactive window does not report
            // keyboard focus, and the next check needs it.
            QVERIFY(QTest::qWaitForWindowActive(&holder));
            QLineEdit *field = panel->inputBar()->field();
            QTRY_VERIFY(field->hasFocus());
            QCOMPARE(field->accessibleName(), QStringLiteral("Search in this file"));
            QCOMPARE(field->placeholderText(), QStringLiteral("In this file..."));
            QVERIFY(panel->inputBar()->keyHint()->isVisible());
            // This panel has no cancel button and the accessor returns null, so callers have to
            // check it before use.
            QVERIFY(!panel->inputBar()->cancelButton());

            type(field, QStringLiteral("the lamp"));
            QCOMPARE(model.query(), QStringLiteral("the lamp"));
            // The query reaches the model at once but the search waits for the clock, so the
            // searching state can be checked without a race.
            QVERIFY(model.isSearching());
            QCOMPARE(panel->statusLabel()->text(), QStringLiteral("Searching"));
            // Lets the delay pass without real waiting. The results still arrive through the event
            // loop, hence the QTRY that follows.
            clock().advance(std::chrono::milliseconds(200));
            QTRY_VERIFY(!model.isSearching());
            QCOMPARE(model.textHits().size(), 2);
            QVERIFY(panel->matchBar()->isVisible());
            // The counter counts from 1 while the model's index counts from 0, so the first of two
            // hits reads 1/2.
            QCOMPARE(panel->matchCounter()->text(), QStringLiteral("Text 1/2"));
            QCOMPARE(panel->results()->headers().size(), 1);
            QCOMPARE(panel->results()->headers().first()->title(), QStringLiteral("Text"));
            // One kind only: no switcher.
            QVERIFY(!panel->switcher()->isVisible());
            // Rows are found by hit id; a null result would mean the hit is in the model but not
            // on the panel.
            QVERIFY(panel->row(model.textHits().first().id));
            renderWidget(&holder, QStringLiteral("reader-search-phrase"), dark);

            // A Chinese term, committed by the input method as a person types it.
            field->selectAll();
            // A commit replaces the selected text as typing does, so the query becomes the Chinese
            // term alone and not an addition to the phrase.
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("灯塔"));
            QCoreApplication::sendEvent(field, &commit);
            clock().advance(std::chrono::milliseconds(200));
            QTRY_COMPARE(model.query(), QStringLiteral("灯塔"));
            QTRY_VERIFY(!model.isSearching());
            QCOMPARE(model.textHits().size(), 1);
            QCOMPARE(model.textHits().first().anchor, std::optional<QString>("后记"));
            renderWidget(&holder, QStringLiteral("reader-search-chinese"), dark);

            // Return opens the selection: the reader is asked to jump, then to close.
            QTest::keyClick(field, Qt::Key_Return);
            // No row was picked by hand: Return acts on the panel's standing selection, here the
            // only hit, and asks for exactly one jump.
            QCOMPARE(jumps.size(), 1);
            QCOMPARE(jumps.first().first().value<SearchHit>().jump.kind, JumpTarget::Kind::unitUid);
            QCOMPARE(closes.size(), 1);
            // The query went into the book's history.
            QCOMPARE(SearchHistoryStore::load(m_root->root().defaults(), book->book.id).first(),
                     QStringLiteral("灯塔"));
            // Escape closes.
            QTest::keyClick(field, Qt::Key_Escape);
            // The spy's count runs on through the pass: one request from Return, a second from
            // Escape. The panel only asks to be closed and nothing is connected to that signal, so
            // it is still there to receive the second key.
            QCOMPARE(closes.size(), 2);
            SearchHistoryStore::clear(m_root->root().defaults(), book->book.id);
        }
    }

    void readerPanelSwitcherStepsAndHistory()
    {
        const auto book = importLighthouse();
        QVERIFY(book);
        // Recorded oldest first, so "the" ends up above "storm" in the list.
        SearchHistoryStore::record(m_root->root().defaults(), QStringLiteral("storm"),
                                   book->book.id);
        SearchHistoryStore::record(m_root->root().defaults(), QStringLiteral("the"), book->book.id);
        for (const bool dark : { false, true }) {
            SearchViewModel model(book->book.id, services());
            QWidget holder;
            WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
            holder.resize(900, 680);
            auto *panel = new SearchSidebarPanel(m_root->root().design(), model, book, nullptr,
                                                 book->book.id, m_root->root().defaults(), m_device,
                                                 nullptr, &holder);
            panel->resize(holder.size());
            QSignalSpy jumps(panel, &SearchSidebarPanel::jumpRequested);
            holder.show();
            // Exposure is enough here, because clicks and keys are sent straight to the widgets
            // and nothing checks the focus.
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            // Empty query: the recent searches, newest first.
            QVERIFY(panel->historyList());
            QCOMPARE(panel->historyList()->items(),
                     SearchHistoryStore::load(m_root->root().defaults(), book->book.id));
            // The comparison above ties the list to the store; this one fixes the order itself, in
            // case both were wrong together.
            QCOMPARE(panel->historyList()->items().mid(0, 2), (QStringList { "the", "storm" }));
            renderWidget(&holder, QStringLiteral("reader-search-history"), dark);

            // Picking one searches it.
            QTest::mouseClick(panel->historyList()->pickButton(QStringLiteral("the")),
                              Qt::LeftButton);
            // A picked entry becomes the query at once, but like typed text it is searched only
            // after the clock moves.
            QCOMPARE(model.query(), QStringLiteral("the"));
            clock().advance(std::chrono::milliseconds(200));
            QTRY_VERIFY(!model.isSearching());
            QVERIFY(model.textHits().size() > 3);
            // The switcher needs more than one kind of hit, so the query must be found in the
            // chapter titles as well as in the text.
            QVERIFY(!model.tocHits().isEmpty());
            QTRY_VERIFY(panel->switcher()->isVisible());
            // All comes first, followed by the two kinds that gave hits.
            QCOMPARE(panel->switcher()->pills(),
                     (QList<SearchResultFilter> { SearchResultFilter::all, SearchResultFilter::text,
                                                  SearchResultFilter::toc }));
            renderWidget(&holder, QStringLiteral("reader-search-results"), dark);

            // The match bar steps and wraps, and the panel stays open.
            const int count = int(model.textHits().size());
            // Stepping back from the first match goes round to the last.
            QTest::mouseClick(panel->previousMatchButton(), Qt::LeftButton);
            QCOMPARE(model.currentTextMatchIndex(), count - 1);
            // Both places use %1, so a single arg() fills them: on the last of 9 matches this
            // would read "Text 9/9".
            QCOMPARE(panel->matchCounter()->text(), QStringLiteral("Text %1/%1").arg(count));
            QTest::mouseClick(panel->nextMatchButton(), Qt::LeftButton);
            QCOMPARE(model.currentTextMatchIndex(), 0);
            // Each step of the match bar asks the reader to jump, so two clicks make two requests.
            // Picking from the history made none.
            QCOMPARE(jumps.size(), 2);

            // Chapters only, then a new letter puts the filter back to All.
            QTest::mouseClick(panel->switcher()->pill(SearchResultFilter::toc), Qt::LeftButton);
            QTRY_COMPARE(panel->selectedFilter(), SearchResultFilter::toc);
            QTRY_COMPARE(panel->results()->headers().size(), 1);
            QCOMPARE(panel->results()->headers().first()->title(), QStringLiteral("Chapters"));
            // The picked word is already in the field, so one more letter turns "the" into "them",
            // the word the history check below looks for.
            type(panel->inputBar()->field(), QStringLiteral("m"));
            // The filter goes back on the keystroke itself; the clock has not moved, so this does
            // not wait for new results.
            QCOMPARE(panel->selectedFilter(), SearchResultFilter::all);
            // Going away records the query as it stands.
            holder.hide();
            // "them" was neither opened nor given time to be searched. Hiding the panel is enough
            // to record it.
            QCOMPARE(SearchHistoryStore::load(m_root->root().defaults(), book->book.id).first(),
                     QStringLiteral("them"));
            // Hiding left "them" on top, so the list is put back to the two entries the next pass
            // expects. This has to follow the hide, which would otherwise write into the restored
            // list.
            SearchHistoryStore::clear(m_root->root().defaults(), book->book.id);
            SearchHistoryStore::record(m_root->root().defaults(), QStringLiteral("storm"),
                                       book->book.id);
            SearchHistoryStore::record(m_root->root().defaults(), QStringLiteral("the"),
                                       book->book.id);
        }
    }

    void libraryPanelSearchesAndOpens()
    {
        const auto lighthouse = importLighthouse();
        QVERIFY(lighthouse);
        const auto tidewater = LocalEpubImporter::importEpub(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub"),
            QStringLiteral("Tidewater.epub"));
        QVERIFY(tidewater);
        QList<LibraryBook> books;
        // The two books are held in different ways; plain pointers let one loop read both, and
        // both outlive it. Tidewater comes first, and that is the library's order here.
        for (const BookContentResponse *c : { &*tidewater, lighthouse.get() }) {
            LibraryBook b;
            b.id = c->book.id;
            b.title = c->book.title;
            b.author = c->book.author;
            books.append(b);
        }
        for (const bool dark : { false, true }) {
            LibrarySearchViewModel model(services());
            QWidget holder;
            WidgetAppearance::pin(&holder, dark ? ColorScheme::Dark : ColorScheme::Light);
            holder.resize(1000, 720);
            auto *panel = new LibrarySearchPanel(m_root->root().design(), model, books,
                                                 m_root->root().defaults(), m_device, &holder);
            panel->resize(holder.size());
            QSignalSpy opens(panel, &LibrarySearchPanel::openFileRequested);
            QSignalSpy jumps(panel, &LibrarySearchPanel::jumpToHitRequested);
            QSignalSpy closes(panel, &SearchPanelShell::closeRequested);
            holder.show();
            holder.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&holder));
            QLineEdit *field = panel->inputBar()->field();
            QTRY_VERIFY(field->hasFocus());
            QCOMPARE(field->placeholderText(), QStringLiteral("In all files..."));
            QCOMPARE(panel->statusLabel()->text(),
                     QStringLiteral("Type to search across all files"));
            renderWidget(&holder, QStringLiteral("library-search-empty"), dark);

            type(field, QStringLiteral("the"));
            // Both titles hold the query: listed at once, before any scan.
            QVERIFY(!model.fileMatches().isEmpty());
            QVERIFY(panel->fileRow(lighthouse->book.id));
            clock().advance(std::chrono::milliseconds(300));
            // The scan is under way as soon as advance() returns. The QTRY below then runs the
            // event loop until it has finished.
            QVERIFY(model.isScanning());
            QTRY_VERIFY(!model.isScanning());
            // A page holds ten hits, so anything up to ten would show no pager and the paging
            // checks would have nothing to work on.
            QVERIFY(model.textHits().size() > 10);
            // Both books' hits, ten to a page, with a pager and "View all" under cut books.
            QVERIFY(!panel->pagers().isEmpty());
            QVERIFY(!panel->viewAllButtons().isEmpty());
            // The plus goes with books whose hits were cut short. The figures are read from the
            // panel, so the fixtures' exact numbers stay open, but the wording does not.
            QCOMPARE(panel->summaryText(),
                     QStringLiteral("%1 files, %2+ results")
                         .arg(panel->matchedFileCount())
                         .arg(panel->totalHits()));
            renderWidget(&holder, QStringLiteral("library-search-results"), dark);

            // The next page of a section.
            SectionPager *pager = panel->pagers().first();
            // Eight characters are exactly "Page 1 /", which leaves the number of pages open.
            QCOMPARE(pager->labelText().left(8), QStringLiteral("Page 1 /"));
            QTest::mouseClick(pager->nextButton(), Qt::LeftButton);
            // The click may rebuild the section along with its pager, so the pager is fetched
            // again on each try and the earlier pointer is not used.
            QTRY_VERIFY(!panel->pagers().isEmpty()
                        && panel->pagers().first()->labelText().startsWith("Page 2 /"));

            // A title match, then a hit, opened as a person picks them.
            field->selectAll();
            type(field, QStringLiteral("lighthouse"));
            // Only one of the two titles holds this word, and the match is there before the clock
            // moves.
            QCOMPARE(model.fileMatches().size(), 1);
            QWidget *fileRow = panel->fileRow(lighthouse->book.id);
            QVERIFY(fileRow);
            clock().advance(std::chrono::milliseconds(300));
            QTRY_VERIFY(!model.isScanning());
            renderWidget(&holder, QStringLiteral("library-search-files"), dark);
            // Looked up again, because the scan that ended in between may have replaced the rows,
            // and the pointer taken before it with them.
            QTest::mouseClick(panel->fileRow(lighthouse->book.id), Qt::LeftButton);
            QCOMPARE(opens.size(), 1);
            QCOMPARE(opens.first().first().toString(), lighthouse->book.id);
            // Opening a book from its title row also asks for the panel to close. Nothing is
            // connected to that here, so the same panel serves the next query.
            QCOMPARE(closes.size(), 1);

            field->selectAll();
            type(field, QStringLiteral("marram"));
            clock().advance(std::chrono::milliseconds(300));
            QTRY_VERIFY(!model.isScanning());
            QCOMPARE(model.textHits().size(), 1);
            // A library hit wraps a reader hit, so the row is looked up by the id of the inner
            // one.
            QWidget *hit = panel->hitRow(model.textHits().first().hit.id);
            QVERIFY(hit);
            QTest::mouseClick(hit, Qt::LeftButton);
            QCOMPARE(jumps.size(), 1);
            QCOMPARE(jumps.first().at(0).toString(), tidewater->book.id);
            // The match is cut from the text and keeps the text's case, so it is lowered before
            // the comparison.
            QCOMPARE(jumps.first().at(1).value<SearchHit>().match.toLower(),
                     QStringLiteral("marram"));
            QCOMPARE(closes.size(), 2);
            // A query typed in the library goes into the library's own list and not into that of
            // the book it opened.
            QCOMPARE(SearchHistoryStore::load(m_root->root().defaults(),
                                              SearchHistoryStore::libraryScope)
                         .first(),
                     QStringLiteral("marram"));
            // The panel records again as it goes: clear after it has.
            holder.hide();
            SearchHistoryStore::clear(m_root->root().defaults(), SearchHistoryStore::libraryScope);
        }
    }

    // A phrase over a library of many stored books, some holding it (in
    // other cases and spacing too), some its words only apart: the books the
    // panel lists, page after page, are those the scanner finds, in the
    // library's order, and its summary counts them.
    void libraryPanelListsTheBooksTheScannerFinds()
    {
        // The phrase stands plainly in the first text and in another case or spacing in the fourth
        // and fifth. The second has its words apart, and the third has neither word. Which of them
        // count is not fixed here; the scanner's answer is the measure.
        const QStringList texts = {
            QStringLiteral("The harbour light came on at dusk."),
            QStringLiteral("A light over the harbour, never the two together."),
            QStringLiteral("Nothing here but gulls."),
            QStringLiteral("They rowed toward the HARBOUR   LIGHT all night."),
            QStringLiteral("harbour\nlight, split over a line break."),
        };
        QList<LibraryBook> books;
        for (int i = 0; i < 40; ++i) {
            // Sixteen hex digits padded with zeros: book 0 ends in 0d00 and book 39 in 0d27.
            const QString id = QStringLiteral("user-%1").arg(0xd00 + i, 16, 16, QLatin1Char('0'));
            // 7 and 5 share no factor, so the text index runs 0, 2, 4, 1, 3 and starts over. Each
            // text lands in eight of the forty books, with matches and misses mixed through the
            // library.
            auto content = bookOf(
                { QStringLiteral("Opening of book %1.").arg(i), texts.at((i * 7) % texts.size()) },
                QStringLiteral("txt"), id);
            // A copy, so the title can be set without touching what bookOf() returned.
            auto stored = std::make_shared<BookContentResponse>(*content);
            stored->book.title = QStringLiteral("Logbook %1").arg(i);
            // The library entries below carry only an id and a title, so the text to search has to
            // come from what is saved here.
            QVERIFY(LocalBookStore::saveContent(*stored));
            LibraryBook book;
            book.id = id;
            book.title = stored->book.title;
            books.append(book);
        }
        const QString phrase = QStringLiteral("harbour light");
        QStringList found;
        // Called directly, with no view model or delay. The list is read right after the call, so
        // every partial result must have been delivered by the time it returns.
        LibrarySearchScanner::scan(phrase, books, services(),
                                   [&](const LibrarySearchScanner::PartialResult &r) {
                                       if (!r.textHits.isEmpty())
                                           found.append(r.book.id);
                                   },
                                   {});
        // More books than a page holds, and not all of them.
        QVERIFY(found.size() > LibrarySearchPanel::pageSize);
        // If every book matched, a panel that simply listed them all would pass too.
        QVERIFY(found.size() < books.size());

        LibrarySearchViewModel model(services());
        QWidget holder;
        holder.resize(1000, 720);
        auto *panel = new LibrarySearchPanel(m_root->root().design(), model, books,
                                             m_root->root().defaults(), m_device, &holder);
        panel->resize(holder.size());
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        type(panel->inputBar()->field(), phrase);
        clock().advance(std::chrono::milliseconds(300));
        QTRY_VERIFY(!model.isScanning());
        QCOMPARE(panel->matchedFileCount(), int(found.size()));
        // No text holds the phrase more than once, so a listed book brings one result and both
        // numbers are the same. No book is cut short either, hence no plus.
        QCOMPARE(panel->summaryText(), QStringLiteral("%1 files, %1 results").arg(found.size()));
        QStringList listed;
        // Has no end condition of its own: it stops when the label shows the last page, such as
        // "Page 3 / 3".
        for (int page = 1;; ++page) {
            for (QWidget *row : panel->rows()) {
                const QString id = row->property("folivoBookId").toString();
                // Rows of one book stand together, so comparing with the last id is enough to list
                // it once. A book turning up again further on would be added twice and fail the
                // final comparison.
                if (listed.isEmpty() || listed.last() != id)
                    listed.append(id);
            }
            // No title holds the phrase, so there is a single section and its pager is the one to
            // follow.
            QCOMPARE(panel->pagers().size(), 1);
            SectionPager *pager = panel->pagers().first();
            if (pager->labelText().startsWith(QStringLiteral("Page %1 / %1").arg(page)))
                break;
            QTest::mouseClick(pager->nextButton(), Qt::LeftButton);
            // Waits for the new label before going round; otherwise the old page's rows could be
            // read a second time.
            QTRY_VERIFY(!panel->pagers().isEmpty()
                        && panel->pagers().first()->labelText().startsWith(
                            QStringLiteral("Page %1 /").arg(page + 1)));
        }
        // Compares contents and order together: a book missing, repeated or out of place fails
        // here.
        QCOMPARE(listed, found);
    }

    void capsuleCountsAndSteps()
    {
        const auto book = bookOf({ QStringLiteral("tide ").repeated(5) });
        SearchViewModel model(book->book.id, services());
        // Searches through the model with no panel, but the search still waits for the clock as a
        // typed one does.
        model.search(QStringLiteral("tide"), book, nullptr);
        clock().advance(std::chrono::milliseconds(200));
        QTRY_COMPARE(model.textHits().size(), 5);
        // The arguments are the number of hits and the current index from 0. An index outside the
        // list is pulled to the nearer end: 7 reads as the fifth of five, and -1 as the first.
        QCOMPARE(SearchCapsuleView::countText(5, 7), QStringLiteral("5/5"));
        QCOMPARE(SearchCapsuleView::countText(5, -1), QStringLiteral("1/5"));
        // With no hits the text is empty, not "0/0".
        QCOMPARE(SearchCapsuleView::countText(0, 0), QString());
        for (const bool dark : { false, true }) {
            QWidget holder;
            holder.resize(420, 90);
            auto *capsule = new SearchCapsuleView(
                m_root->root().design(), model, QStringLiteral("tide"),
                dark ? ReaderAppearance::black : ReaderAppearance::sepia, &holder);
            capsule->move(10, 10);
            QSignalSpy next(capsule, &SearchCapsuleView::nextRequested);
            holder.show();
            QVERIFY(QTest::qWaitForWindowExposed(&holder));
            // Both passes share the model and the first one leaves the index at 2, so it is put
            // back before the counter is read.
            model.setCurrentTextMatchIndex(0);
            QCOMPARE(capsule->countLabel()->text(), QStringLiteral("1/5"));
            // Stays enabled on the first match, because stepping back from there goes round to the
            // last.
            QVERIFY(capsule->previousButton()->isEnabled());
            QCOMPARE(capsule->closeButton()->accessibleName(), QStringLiteral("Close highlights"));
            QTest::mouseClick(capsule->nextButton(), Qt::LeftButton);
            // The click only sends a request. Nothing is connected to it here, so the slot moves
            // the index itself, and the counter follows the model.
            QCOMPARE(next.size(), 1);
            model.setCurrentTextMatchIndex(2);
            QCOMPARE(capsule->countLabel()->text(), QStringLiteral("3/5"));
            // Leaves ten pixels on the right and bottom too, to match the offset given by move(),
            // so the picture is cut close around the capsule.
            holder.resize(capsule->width() + 20, capsule->height() + 20);
            renderWidget(&holder, QStringLiteral("search-capsule"), dark);
        }
        // One hit: stepping is off.
        const auto one = bookOf({ QStringLiteral("tide") });
        SearchViewModel single(one->book.id, services());
        single.search(QStringLiteral("tide"), one, nullptr);
        clock().advance(std::chrono::milliseconds(200));
        QTRY_COMPARE(single.textHits().size(), 1);
        // Never shown: the counter and the buttons are already right once the capsule is built. It
        // is declared after its model and so destroyed first.
        SearchCapsuleView capsule(m_root->root().design(), single, QStringLiteral("tide"),
                                  ReaderAppearance::white);
        QCOMPARE(capsule.countLabel()->text(), QStringLiteral("1/1"));
        QVERIFY(!capsule.previousButton()->isEnabled());
        QVERIFY(!capsule.nextButton()->isEnabled());
        // Closing does not depend on the number of hits; only the two step buttons do.
        QVERIFY(capsule.closeButton()->isEnabled());
    }

    // Hosted as the library window is told to host it, over a real
    // controller: a picked book opens and the search closes.
    void libraryPanelHostedByTheController()
    {
        const auto lighthouse = importLighthouse();
        QVERIFY(lighthouse);
        LibraryBook book;
        book.id = lighthouse->book.id;
        book.title = lighthouse->book.title;
        LibraryController::Services s;
        s.defaults = &m_root->root().defaults();
        s.clock = &clock();
        // Takes the book by value, so the closure does not depend on the local variable whenever
        // the controller calls it.
        s.loadLibrary = [book] {
            LibrarySnapshot snapshot;
            snapshot.books = { book };
            snapshot.facts[book.id].locallyReadable = true;
            return snapshot;
        };
        // The services are moved into the controller on the next line, so everything it needs must
        // be set by this point.
        s.search.emplace(services());
        LibraryController controller(std::move(s));
        controller.reloadBooks();
        // The books arrive through the event loop, so the search is opened only after they have
        // loaded.
        QTRY_VERIFY(controller.hasLoadedBooks());
        controller.openLibrarySearch();
        QTRY_COMPARE(controller.globalSearchBooks().size(), 1);

        QWidget window;
        window.resize(1000, 720);
        // The QPointer turns null when the panel is deleted, which is what the last check of this
        // slot waits for.
        QPointer<LibrarySearchPanel> panel = new LibrarySearchPanel(
            m_root->root().design(), *controller.librarySearch(), controller.globalSearchBooks(),
            m_root->root().defaults(), m_device, &window);
        panel->setGeometry(window.rect());
        connect(panel, &LibrarySearchPanel::openFileRequested, &controller,
                &LibraryController::openSearchedBook);
        connect(panel, &LibrarySearchPanel::jumpToHitRequested, &controller,
                &LibraryController::openSearchHit);
        connect(panel, &SearchPanelShell::closeRequested, &controller,
                &LibraryController::closeLibrarySearch);
        // The close request comes from the panel itself while it is still handling the click, so
        // it is deleted later and not on the spot. Naming the panel as context ends this
        // connection when it goes.
        connect(&controller, &LibraryController::librarySearchChanged, panel, [&] {
            if (!controller.isLibrarySearchOpen())
                panel->deleteLater();
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The card: 640 wide, a tenth of the height down, no taller than allowed.
        QCOMPARE(panel->cardRect().width(), 640);
        // Centred in the window: (1000 - 640) / 2 is 180.
        QCOMPARE(panel->cardRect().x(), 180);
        QCOMPARE(panel->cardRect().y(), 72);
        // The limit is a real number and the card is laid out in whole pixels, so the limit is
        // rounded before comparing.
        QVERIFY(panel->cardRect().height() <= qRound(SearchPanelShell::cardMaxHeight(720)));

        QTest::keyClicks(panel->inputBar()->field(), QStringLiteral("keeper"));
        // The clock is not moved in this slot: a title match gets its row without a scan.
        QWidget *row = panel->fileRow(book.id);
        QVERIFY(row);
        // The card grew to hold the row.
        QVERIFY(panel->cardRect().contains(row->mapTo(panel.data(), row->rect().bottomLeft())));
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(controller.selectedBookId(), std::optional<QString>(book.id));
        QVERIFY(!controller.isLibrarySearchOpen());
        // The controller has already closed the search, but the panel goes only when the event
        // loop handles its deletion, so this check has to wait.
        QTRY_VERIFY(!panel);
    }

    void panelGeometry()
    {
        // The card is 640 wide in a window of 1000, but in one of 400 it narrows to 352 and leaves
        // 48 free. These are static functions, so no panel has to be built.
        QCOMPARE(SearchPanelShell::cardWidth(1000), 640.0);
        QCOMPARE(SearchPanelShell::cardWidth(400), 352.0);
        QCOMPARE(SearchPanelShell::cardMaxHeight(600), 456.0);
    }

    // A PDF page's verses stay apart in a hit's snippet: the break after
    // "colours." is a break on screen and a pause for a screen reader, not
    // "colours.4 And".
    void aSnippetKeepsTheTextsLineBreaks()
    {
        SearchHit hit;
        hit.id = QStringLiteral("p1");
        hit.before = QStringLiteral("…a coat of many colours.\n4 And when his ");
        hit.match = QStringLiteral("brethren");
        hit.after = QStringLiteral(" saw…");
        SearchHit joined = hit;
        // The second hit differs only in having a space where the break was, so a difference in
        // height can come from nothing else.
        joined.before.replace(u'\n', u' ');
        const DesignContext design = m_root->root().design();
        const SearchHitRow broken(design, hit);
        const SearchHitRow plain(design, joined);
        // 2000 pixels is far more than the snippet needs, so neither row wraps by itself and the
        // extra height is the kept break.
        QVERIFY(broken.heightForWidth(2000) > plain.heightForWidth(2000));
        // The text has no space between the full stop and the break, so the name has to put one
        // there.
        QVERIFY(broken.accessibleName().contains(QStringLiteral("colours. 4 And")));
    }
};

// Widgets need a QApplication, which this macro creates; the one without a GUI would not do.
QTEST_MAIN(tst_SearchPanels)
#include "tst_SearchPanels.moc"
