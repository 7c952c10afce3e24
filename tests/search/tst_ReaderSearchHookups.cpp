// The reader screen's in-book search without widgets: a book opens with its
// search model, a picked hit moves the reader (text occurrence, unit, PDF
// page, chapter, discussion turn), the capsule keeps and clears its query,
// the step keys walk the text matches, and a jump left by the library search
// is taken when the book opens. Also the library window's side: the books
// gathered for the library search, closing it, and picking a book or a hit.

#include "LibraryTestRoot.h"
#include "SearchTestBooks.h"

#include "app/LibraryServices.h"
#include "library/store/LocalBookStore.h"
#include "library/window/LibraryController.h"
#include "platform/AccountSyncStorage.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderSearchController.h"
#include "search/LibrarySearchViewModel.h"
#include "search/SearchHistoryStore.h"
#include "search/SearchViewModel.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

using namespace folivo;

Q_DECLARE_METATYPE(folivo::SearchHit)
Q_DECLARE_METATYPE(folivo::ReflowScrollTarget)

namespace {

const QString reflowId = QStringLiteral("user-00000000000000d1");
const QString pdfId = QStringLiteral("user-00000000000000d2");
constexpr int pdfPages = 3;

// Two chapters of lines about a lamp; "lamp" twice in u2.
BookContentResponse reflowContent()
{
    auto built = bookOf({ QStringLiteral("The keeper climbs the stairs."),
                          QStringLiteral("He lights the lamp, and the lamp burns."),
                          QStringLiteral("Ships pass in the night."),
                          QStringLiteral("At dawn the lamp goes out.") },
                        QStringLiteral("epub"), reflowId);
    BookContentResponse content = *built;
    Chapter second;
    second.id = QStringLiteral("c2");
    second.title = QStringLiteral("Dawn");
    content.chapters.append(second);
    content.units[3].chapterId = QStringLiteral("c2");
    return content;
}

SearchHit hitTo(JumpTarget jump, SearchSource source = SearchSource::text)
{
    SearchHit hit;
    hit.id = QStringLiteral("hit");
    hit.source = source;
    hit.match = QStringLiteral("lamp");
    hit.jump = std::move(jump);
    return hit;
}

} // namespace

class tst_ReaderSearchHookups : public QObject
{
    Q_OBJECT

    ManualClock clock { QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC) };
    std::unique_ptr<LibraryTestRoot> root;

    SearchServices searchServices()
    {
        LibraryServices &library = root->services();
        return SearchServices { &library.searchIndex, library.threads, clock, root->defaults(),
                                QLocale(QLocale::English) };
    }

    // `viewReports`: a PDF's view reports its page count, as the reader
    // screen's does once it has the file open.
    std::unique_ptr<ReaderAreaController> open(const QString &bookId, bool viewReports = true)
    {
        ReaderAreaController::Services services { root->defaults(), clock, root->notifications(),
                                                  root->services().storage };
        services.search.emplace(searchServices());
        auto controller = std::make_unique<ReaderAreaController>(bookId, services);
        QSignalSpy opened(controller.get(), &ReaderAreaController::opened);
        controller->openBook();
        if (!opened.wait(10000))
            return nullptr;
        if (!controller->isPdfBook())
            return controller;
        if (!viewReports)
            return controller;
        return pagesReported(std::move(controller));
    }

    // The search reads a PDF only once the view has the file open.
    std::unique_ptr<ReaderAreaController> pagesReported(std::unique_ptr<ReaderAreaController> c)
    {
        c->setPdfPageCount(pdfPages);
        if (!QTest::qWaitFor([&] { return c->search().model() != nullptr; }, 10000))
            return nullptr;
        return c;
    }

    // Runs the book's search for `query` and waits for its results.
    bool search(ReaderAreaController &c, const QString &query)
    {
        SearchViewModel *model = c.search().model();
        if (!model)
            return false;
        model->search(query, c.search().content(), c.search().pdfDocument());
        clock.advance(std::chrono::milliseconds(SearchViewModel::debounceMs));
        return QTest::qWaitFor([&] { return !model->isSearching(); }, 10000);
    }

    void storePosition(const QString &bookId, const QString &position)
    {
        root->defaults().setValue(
            root->services().storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + bookId
                                                       + QStringLiteral(".unitUid")),
            position);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<SearchHit>();
        qRegisterMetaType<ReflowScrollTarget>();
    }

    void init()
    {
        LibraryTestRoot::Options options;
        options.clock = &clock;
        root = std::make_unique<LibraryTestRoot>(options);
        QVERIFY(LocalBookStore::saveContent(reflowContent()));
        BookContentResponse pdf;
        pdf.book.id = pdfId;
        pdf.book.title = QStringLiteral("Pages");
        pdf.book.format = QStringLiteral("pdf");
        QVERIFY(LocalBookStore::saveContent(pdf));
        LocalBookStore::ensureDirectory(QFileInfo(LocalBookStore::pdfPath(pdfId)).path());
        writeScannedPdf(LocalBookStore::pdfPath(pdfId), pdfPages);
    }
    void cleanup() { root.reset(); }

    // Open, type, pick: the reader focuses the picked occurrence, the panel
    // closes and the capsule keeps the query; the step keys walk the matches.
    void pickedTextHitFocusesItsOccurrenceAndStepsWrap()
    {
        auto c = open(reflowId);
        QVERIFY(c);
        ReaderSearchController &s = c->search();
        QVERIFY(s.model());
        QVERIFY(!s.isCapsuleShown());

        // The toolbar button and Ctrl+F open the panel; typing reaches the live query.
        QCOMPARE(c->handleKey(Qt::Key_F, Qt::ControlModifier, {}), ReaderKeyAction::openSearch);
        QVERIFY(c->isSearchBarOpen());
        s.writeLiveQuery(QStringLiteral("lamp"));
        QCOMPARE(s.liveSearchQuery(), QStringLiteral("lamp"));
        QVERIFY(search(*c, QStringLiteral("  lamp ")));
        QCOMPARE(s.model()->textHits().size(), 3);

        QSignalSpy focus(&s, &ReaderSearchController::stepFocusChanged);
        QSignalSpy highlighted(&s, &ReaderSearchController::highlightedQueryChanged);
        const SearchHit second = s.model()->textHits().at(1);
        s.model()->setCurrentTextMatchIndex(1);
        s.panelJump(second);
        QVERIFY(!c->isSearchBarOpen());
        QVERIFY(s.liveSearchQuery().isEmpty());
        QCOMPARE(s.stepFocus()->uid, QStringLiteral("u1"));
        QCOMPARE(s.stepFocus()->ordinal, 1);
        QCOMPARE(s.stepFocus()->seq, 1);
        QCOMPARE(s.capsuleQuery(), std::optional<QString>(QStringLiteral("lamp")));
        QVERIFY(s.isCapsuleShown());
        QCOMPARE(s.searchQuery(), QStringLiteral("  lamp "));
        // The reader highlights the query once typing has paused.
        QVERIFY(highlighted.isEmpty());
        clock.advance(std::chrono::milliseconds(ReaderSearchController::highlightDebounceMs));
        QTRY_COMPARE(highlighted.size(), 1);
        QCOMPARE(s.highlightedQuery(), QStringLiteral("  lamp "));

        // The same occurrence again is a new request.
        s.goToSearchHit(second);
        QCOMPARE(s.stepFocus()->seq, 2);

        // F3 and Ctrl+G go on; from the last match to the first.
        QCOMPARE(c->handleKey(Qt::Key_F3, Qt::NoModifier, {}), ReaderKeyAction::findNext);
        QCOMPARE(s.model()->currentTextMatchIndex(), 2);
        QCOMPARE(s.stepFocus()->uid, QStringLiteral("u3"));
        QCOMPARE(c->handleKey(Qt::Key_G, Qt::ControlModifier, {}), ReaderKeyAction::findNext);
        QCOMPARE(s.model()->currentTextMatchIndex(), 0);
        QCOMPARE(s.stepFocus()->uid, QStringLiteral("u1"));
        QCOMPARE(s.stepFocus()->ordinal, 0);
        // Shift+F3 goes back, from the first to the last.
        QCOMPARE(c->handleKey(Qt::Key_F3, Qt::ShiftModifier, {}), ReaderKeyAction::findPrevious);
        QCOMPARE(s.model()->currentTextMatchIndex(), 2);
        QVERIFY(focus.size() >= 4);

        // Escape closes the capsule: no query, no focus.
        QCOMPARE(c->handleKey(Qt::Key_Escape, Qt::NoModifier, {}),
                 ReaderKeyAction::closeSearchCapsule);
        QVERIFY(!s.capsuleQuery());
        QVERIFY(!s.isCapsuleShown());
        QVERIFY(s.searchQuery().isEmpty());
        QVERIFY(!s.stepFocus());
        // Without a capsule or panel the step keys are not the search's.
        QCOMPARE(c->handleKey(Qt::Key_F3, Qt::NoModifier, {}), ReaderKeyAction::pass);
    }

    void panelRelayAndClose()
    {
        auto c = open(reflowId);
        QVERIFY(c);
        ReaderSearchController &s = c->search();
        // Typing while the panel is closed (the relay firing as it closes) is dropped.
        s.writeLiveQuery(QStringLiteral("late"));
        QVERIFY(s.liveSearchQuery().isEmpty());
        c->openSearchBar();
        s.writeLiveQuery(QStringLiteral("lamp"));
        // Escape closes the panel and drops the live query; no capsule comes.
        QCOMPARE(c->handleKey(Qt::Key_Escape, Qt::NoModifier, {}), ReaderKeyAction::closeSearchBar);
        QVERIFY(!c->isSearchBarOpen());
        QVERIFY(s.liveSearchQuery().isEmpty());
        QVERIFY(!s.isCapsuleShown());
        // A jump from a query of spaces shows no capsule.
        s.model()->setQuery(QStringLiteral("   "));
        s.goToSearchHit(hitTo(JumpTarget::unitUid(QStringLiteral("u2"))));
        QVERIFY(!s.capsuleQuery());
        // Ctrl+F with the panel open asks the panel to focus its field.
        c->openSearchBar();
        int focusRequests = 0;
        root->notifications().addObserver(QStringLiteral("FolivoFocusSearchInput"), this,
                                          [&](const Notification &) { ++focusRequests; });
        QCOMPARE(c->handleKey(Qt::Key_F, Qt::ControlModifier, {}), ReaderKeyAction::openSearch);
        QVERIFY(c->isSearchBarOpen());
        QCOMPARE(focusRequests, 1);
    }

    void jumpByKind_data()
    {
        QTest::addColumn<SearchHit>("hit");
        QTest::addColumn<QString>("scrolledTo"); // empty: no scroll
        QTest::addColumn<double>("anchorY");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("discussOpened");

        SearchHit text = hitTo(JumpTarget::unitUid(QStringLiteral("u3")));
        text.unitOrdinal = 0;
        QTest::newRow("text occurrence focuses") << text << QString() << 0.0 << true << false;
        QTest::newRow("unit without occurrence scrolls a third down")
            << hitTo(JumpTarget::unitUid(QStringLiteral("u2")), SearchSource::toc)
            << QStringLiteral("u2") << ReaderSearchController::hitAnchorY << false << false;
        QTest::newRow("chapter goes to its first unit")
            << hitTo(JumpTarget::chapter(QStringLiteral("c2")), SearchSource::toc)
            << QStringLiteral("u3") << 0.0 << false << false;
        QTest::newRow("missing chapter does nothing")
            << hitTo(JumpTarget::chapter(QStringLiteral("gone")), SearchSource::toc) << QString()
            << 0.0 << false << false;
        QTest::newRow("discussion turn opens the column")
            << hitTo(JumpTarget::discussTurn(QStringLiteral("t1"), QStringLiteral("x1")),
                     SearchSource::discussion)
            << QString() << 0.0 << false << true;
    }

    void jumpByKind()
    {
        QFETCH(SearchHit, hit);
        QFETCH(QString, scrolledTo);
        QFETCH(double, anchorY);
        QFETCH(bool, focused);
        QFETCH(bool, discussOpened);
        auto c = open(reflowId);
        QVERIFY(c);
        c->setDiscussPanelOpen(false);
        QSignalSpy scrolls(c.get(), &ReaderAreaController::scrollRequested);
        QSignalSpy turns(&c->search(), &ReaderSearchController::discussionTurnRequested);
        c->search().goToSearchHit(hit);
        if (scrolledTo.isEmpty()) {
            QVERIFY(scrolls.isEmpty());
        } else {
            QCOMPARE(scrolls.size(), 1);
            const auto target = scrolls.first().first().value<ReflowScrollTarget>();
            QCOMPARE(target.targetId, scrolledTo);
            QCOMPARE(target.anchorY, anchorY);
        }
        QCOMPARE(c->search().stepFocus().has_value(), focused);
        QCOMPARE(c->isDiscussPanelOpen(), discussOpened);
        QCOMPARE(turns.size(), discussOpened ? 1 : 0);
    }

    // A page hit shows its page (one-based), clears the highlights and
    // selects a given character range only when the page changes; a page
    // the document does not have moves nothing.
    void pdfPageJumpIsRangeChecked()
    {
        auto c = open(pdfId, false);
        QVERIFY(c);
        // Before the view reports its document nothing moves.
        c->search().goToSearchHit(hitTo(JumpTarget::pdfPage(1)));
        QCOMPARE(c->selectedPage(), 1);
        c = pagesReported(std::move(c));
        QVERIFY(c);
        ReaderSearchController &s = c->search();
        QVERIFY(s.pdfDocument());
        QCOMPARE(s.pdfDocument()->pageCount, pdfPages);
        // A PDF is searched like any other book: Ctrl+F opens the panel.
        QCOMPARE(c->handleKey(Qt::Key_F, Qt::ControlModifier, {}), ReaderKeyAction::openSearch);
        QVERIFY(c->isSearchBarOpen());
        c->setSearchBarOpen(false);

        QSignalSpy cleared(&s, &ReaderSearchController::pdfHighlightsCleared);
        QSignalSpy selected(&s, &ReaderSearchController::pdfSelectionRequested);
        SearchHit ranged = hitTo(JumpTarget::pdfPage(2));
        ranged.pdfCharLocation = 4;
        ranged.pdfCharLength = 3;
        s.model()->setQuery(QStringLiteral("lamp"));
        s.goToSearchHit(ranged);
        QCOMPARE(c->selectedPage(), 3);
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first(), (QList<QVariant> { 2, 4, 3 }));
        QCOMPARE(s.capsuleQuery(), std::optional<QString>(QStringLiteral("lamp")));
        // The page already shown: the old highlight goes, the hit is marked again.
        s.goToSearchHit(ranged);
        QCOMPARE(c->selectedPage(), 3);
        QCOMPARE(cleared.size(), 2);
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected.last(), (QList<QVariant> { 2, 4, 3 }));
        // Without a range the page still changes, and nothing is selected.
        s.goToSearchHit(hitTo(JumpTarget::pdfPage(0)));
        QCOMPARE(c->selectedPage(), 1);
        QCOMPARE(selected.size(), 2);

        for (const int outside : { 3, 40, -1 }) {
            s.goToSearchHit(hitTo(JumpTarget::pdfPage(outside)));
            QCOMPARE(c->selectedPage(), 1);
        }
        // Closing the capsule of a PDF removes its highlights.
        s.clearSearch();
        QCOMPARE(cleared.size(), 4);
    }

    // What a jump left by the library search does when its book opens; it
    // is consumed whether or not it could be used.
    void pendingJumpTakenOnOpen_data()
    {
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("ordinal"); // -1: none
        QTest::addColumn<QString>("scrolledTo"); // the first scroll asked for
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("capsule");

        QTest::newRow("occurrence in a unit")
            << reflowId << QStringLiteral("uid-u1") << QStringLiteral(" lamp ") << 1 << QString()
            << 1 << true << QStringLiteral("lamp");
        QTest::newRow("unit without occurrence")
            << reflowId << QStringLiteral("uid-u2") << QString() << -1 << QStringLiteral("u2") << 1
            << false << QString();
        QTest::newRow("missing chapter: saved position")
            << reflowId << QStringLiteral("chapter-gone") << QStringLiteral("lamp") << -1
            << QStringLiteral("u0") << 1 << false << QString();
        QTest::newRow("discussion turn: saved position")
            << reflowId << QStringLiteral("discuss-t1|x1") << QString() << -1
            << QStringLiteral("u0") << 1 << false << QString();
        QTest::newRow("pdf page") << pdfId << QStringLiteral("page-2") << QStringLiteral("Pages")
                                  << -1 << QString() << 2 << false << QStringLiteral("Pages");
        QTest::newRow("pdf page past the end: saved position")
            << pdfId << QStringLiteral("page-9") << QStringLiteral("Pages") << -1 << QString() << 3
            << false << QString();
    }

    void pendingJumpTakenOnOpen()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, target);
        QFETCH(QString, query);
        QFETCH(int, ordinal);
        QFETCH(QString, scrolledTo);
        QFETCH(int, page);
        QFETCH(bool, focused);
        QFETCH(QString, capsule);
        storePosition(bookId, bookId == pdfId ? QStringLiteral("page-3") : QStringLiteral("u0"));
        Defaults &defaults = root->defaults();
        const auto jump = JumpTarget::fromIdString(target);
        QVERIFY(jump);
        PendingSearchJumpStore::saveTarget(defaults, *jump, bookId);
        PendingSearchJumpStore::saveQuery(defaults, query, bookId);
        if (ordinal >= 0)
            PendingSearchJumpStore::saveOrdinal(defaults, ordinal, bookId);

        ReaderAreaController::Services services { root->defaults(), clock, root->notifications(),
                                                  root->services().storage };
        services.search.emplace(searchServices());
        ReaderAreaController c(bookId, services);
        QSignalSpy scrolls(&c, &ReaderAreaController::scrollRequested);
        QSignalSpy opened(&c, &ReaderAreaController::opened);
        QSignalSpy pageMatch(&c.search(), &ReaderSearchController::pdfPageMatchRequested);
        c.openBook();
        QVERIFY(opened.wait(10000));

        for (const QString &prefix :
             { PendingSearchJumpStore::targetPrefix, PendingSearchJumpStore::queryPrefix,
               PendingSearchJumpStore::ordinalPrefix })
            QVERIFY(!defaults.contains(prefix + bookId));
        if (scrolledTo.isEmpty()) {
            QVERIFY(scrolls.isEmpty());
        } else {
            QVERIFY(!scrolls.isEmpty());
            QCOMPARE(scrolls.first().first().value<ReflowScrollTarget>().targetId, scrolledTo);
        }
        QCOMPARE(c.selectedPage(), page);
        QCOMPARE(c.search().stepFocus().has_value(), focused);
        if (focused) {
            QCOMPARE(c.search().stepFocus()->ordinal, ordinal);
            QCOMPARE(c.search().model()->pendingFocus(), c.search().stepFocus());
        }
        QCOMPARE(c.search().capsuleQuery().value_or(QString()), capsule);
        if (!capsule.isEmpty()) {
            // The carried query runs in the book's search.
            QCOMPARE(c.search().model()->query(), capsule);
        }
        if (bookId == pdfId && !capsule.isEmpty()) {
            // The page's first occurrence is looked for once the page shows.
            QVERIFY(pageMatch.isEmpty());
            clock.advance(
                std::chrono::milliseconds(ReaderSearchController::carriedPageMatchDelayMs));
            QTRY_COMPARE(pageMatch.size(), 1);
            QCOMPARE(pageMatch.first(), (QList<QVariant> { page - 1, capsule }));
        }
    }

    void libraryGathersBooksAndOpensPicks()
    {
        QList<LibraryBook> listed;
        for (const auto &[id, title, openedAt] :
             { std::tuple { reflowId, QStringLiteral("Older"), QStringLiteral("2026-01-01") },
               std::tuple { pdfId, QStringLiteral("Newer"), QStringLiteral("2026-02-01") } }) {
            LibraryBook book;
            book.id = id;
            book.title = title;
            book.progress = BookProgress { 0.1, std::nullopt, openedAt + "T10:00:00Z" };
            listed.append(book);
        }
        LibraryController::Services services;
        services.defaults = &root->defaults();
        services.clock = &clock;
        services.loadLibrary = [listed] {
            LibrarySnapshot snapshot;
            snapshot.books = listed;
            for (const LibraryBook &book : listed)
                snapshot.facts[book.id].locallyReadable = true;
            return snapshot;
        };
        services.search.emplace(searchServices());
        LibraryController library(std::move(services));
        library.reloadBooks();
        QTRY_VERIFY(library.hasLoadedBooks());
        LibrarySearchViewModel *model = library.librarySearch();
        QVERIFY(model);

        QSignalSpy changed(&library, &LibraryController::librarySearchChanged);
        library.openLibrarySearch();
        QVERIFY(library.isLibrarySearchOpen());
        QTRY_COMPARE(library.globalSearchBooks().size(), 2);
        // Most recently read first.
        QCOMPARE(library.globalSearchBooks().first().id, pdfId);
        // A query typed before the books arrived runs again on them.
        model->search(QStringLiteral("older"), {});
        QVERIFY(model->fileMatches().isEmpty());
        (void)library.loadSearchBooks();
        QTRY_COMPARE(model->fileMatches().size(), 1);
        QCOMPARE(model->fileMatches().first().id, reflowId);

        // A picked hit is left for the reader, the search closes and the book opens.
        SearchHit hit = hitTo(JumpTarget::unitUid(QStringLiteral("u1")));
        hit.unitOrdinal = 1;
        PendingSearchJumpStore::saveQuery(root->defaults(), QStringLiteral("stale"), reflowId);
        library.openSearchHit(reflowId, hit);
        QVERIFY(!library.isLibrarySearchOpen());
        QVERIFY(!model->isScanning());
        QCOMPARE(library.selectedBookId(), std::optional<QString>(reflowId));
        const auto pending = PendingSearchJumpStore::take(root->defaults(), reflowId);
        QVERIFY(pending);
        QCOMPARE(pending->target, hit.jump);
        QCOMPARE(pending->query, std::optional<QString>(QStringLiteral("older")));
        QCOMPARE(pending->ordinal, std::optional<int>(1));

        // A picked book forgets a jump left earlier and opens without one.
        library.openLibrarySearch();
        PendingSearchJumpStore::saveTarget(root->defaults(), JumpTarget::pdfPage(1), pdfId);
        library.openSearchedBook(pdfId);
        QVERIFY(!library.isLibrarySearchOpen());
        QCOMPARE(library.selectedBookId(), std::optional<QString>(pdfId));
        QVERIFY(!PendingSearchJumpStore::take(root->defaults(), pdfId));
        QVERIFY(changed.size() >= 4);
    }
};

QTEST_GUILESS_MAIN(tst_ReaderSearchHookups)
#include "tst_ReaderSearchHookups.moc"
