// The reader screen's search as a person uses it, under Xvfb with the real
// readers: Ctrl+F in an EPUB, type, Return moves the reader to the hit and
// leaves the capsule, F3 steps, Escape clears; a PDF opened from a library
// hit lands on its page with the query selected there, and a chapter picked
// in the panel turns to its page; a hit on the PDF page already shown, and
// one on a page turned by its rotation (upside down among them), is marked
// over its words, as pdftotext places them. Renders light and dark under
// ui-renders/.

#include "EventLoopWait.h"
#include "LibraryTestRoot.h"
#include "PdfTextOracle.h"
#include "ReaderTestWorld.h"

#include "app/LibraryServices.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/SelectionPillView.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "import/LocalReadingImporter.h"
#include "library/store/LocalBookStore.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/EpubWebPage.h"
#include "reader/epub/EpubWebView.h"
#include "reader/epub/ReflowReaderView.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfView.h"
#include "search/SearchHistoryStore.h"
#include "search/SearchViewModel.h"
#include "search/views/SearchCapsuleView.h"
#include "search/views/SearchInputBar.h"
#include "search/views/SearchResultsView.h"
#include "search/views/SearchSidebarPanel.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebEnginePage>
#include <QtTest>

using namespace folivo;

namespace {

const QString tidewater = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
const QString readerBookPdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString epubId = QStringLiteral("user-0000000000000e11");
const QString pdfId = QStringLiteral("user-0000000000000f12");
constexpr int loadTimeoutMs = 30000;

} // namespace

class tst_ReaderSearchScreen : public QObject
{
    Q_OBJECT

    QTemporaryDir worldHome;
    std::unique_ptr<ReaderTestWorld> world;
    std::unique_ptr<LibraryTestRoot> root;
    PdfVisiblePagesTracker visiblePages;

    std::unique_ptr<ReaderAreaView> screen(const QString &bookId)
    {
        ReaderAreaView::Services services { world->environment(),
                                            { world->clock, world->notifications, visiblePages,
                                              world->design() },
                                            world->design() };
        ReaderAreaController::Services state { root->defaults(), world->clock, world->notifications,
                                               root->services().storage };
        state.search.emplace(SearchServices { &root->services().searchIndex,
                                              root->services().threads, world->clock,
                                              root->defaults(), QLocale(QLocale::English) });
        auto view = std::make_unique<ReaderAreaView>(
            std::make_unique<ReaderAreaController>(bookId, state), std::move(services), [] {});
        view->resize(1200, 760);
        view->show();
        view->activateWindow();
        return view;
    }

    bool opened(ReaderAreaView &view)
    {
        if (!waitInEventLoop([&] { return view.controller().isReaderReady(); }, loadTimeoutMs))
            return false;
        world->clock.advance(std::chrono::seconds(1));
        return waitInEventLoop([&] { return !view.cover()->isVisible(); }, 5000);
    }

    // Imports `pdf` as a user would (its page texts stored with it) and opens
    // its reader screen into `view`, which stays empty when it does not open.
    void openImportedPdf(const QString &pdf, std::unique_ptr<ReaderAreaView> &view)
    {
        const Expected<QString> id
            = LocalReadingImporter::importFile(pdf, QFileInfo(pdf).fileName());
        QVERIFY(id);
        auto opening = screen(*id);
        QVERIFY(QTest::qWaitForWindowExposed(opening.get()));
        QVERIFY(opened(*opening));
        view = std::move(opening);
    }

    // Ctrl+F opens the panel and `query` is typed into its field; the
    // results are in when it returns.
    void searchInPanel(ReaderAreaView &view, const QString &query)
    {
        QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
        FOLIVO_TRY_VERIFY(view.searchPanel() && view.searchPanel()->isVisible());
        QTest::keyClicks(view.searchPanel()->inputBar()->field(), query);
        settle(*view.controller().search().model());
    }

    void setDark(bool dark)
    {
        world->defaults.setValue(DesignKeys::appearance.name,
                                 dark ? QStringLiteral("dark") : QStringLiteral("light"));
        FOLIVO_TRY_COMPARE(world->appearance.isDark(), dark);
    }

    // Writes the screen light and dark, and comes back light.
    void render(QWidget &view, const QString &name)
    {
        QDir().mkpath(QStringLiteral(FOLIVO_RENDER_DIR));
        for (const bool dark : { false, true }) {
            setDark(dark);
            QVERIFY(view.grab().save(QStringLiteral(FOLIVO_RENDER_DIR "/") + name
                                     + (dark ? "-dark.png" : "-light.png")));
        }
        setDark(false);
    }

    // Lets the search's pause pass and waits for its results.
    void settle(SearchViewModel &model)
    {
        world->clock.advance(std::chrono::milliseconds(SearchViewModel::debounceMs));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isSearching(), 10000);
    }

    // The hit the PDF view marks is the query's, on page `pageIndex`, over
    // the words `hitWords` and nothing else, and a person sees it there:
    // against `unmarked`, the pixels over the hit words changed and those
    // over the other words did not.
    void verifyMarkedOverWords(ReaderAreaView &view, const QString &query, int pageIndex,
                               const QList<PdfTextOracle::Word> &words, const QList<int> &hitWords,
                               const QImage &unmarked)
    {
        FitAwarePdfView *pdfView = view.pdfReader()->pdfView();
        QVERIFY(pdfView->currentSelection());
        const PdfTextSelection hit = *pdfView->currentSelection();
        QCOMPARE(hit.pageIndex, pageIndex);
        QVERIFY(hit.isSearchHit);
        QCOMPARE(hit.text.simplified().toLower(), query.toLower());
        const QString misplaced = PdfTextOracle::misplacedMark(hit.bounds, words, hitWords);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
        QCoreApplication::processEvents();
        const QImage marked = pdfView->viewport()->grab().toImage();
        const QRect capsule(
            pdfView->viewport()->mapFrom(&view, view.searchCapsule()->mapTo(&view, QPoint(0, 0))),
            view.searchCapsule()->size());
        const QString unseen = PdfTextOracle::misplacedMarkSeen(
            unmarked, marked, words, hitWords, [&](const QRectF &box) {
                const QRect shown = pdfView->viewRectFromPage(pageIndex, box).toRect();
                const bool inSight
                    = pdfView->viewport()->rect().contains(shown) && !shown.intersects(capsule);
                return inSight ? shown : QRect();
            });
        QVERIFY2(unseen.isEmpty(), qPrintable(unseen));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(worldHome.isValid());
        world = std::make_unique<ReaderTestWorld>(worldHome.path());
    }

    void init()
    {
        LibraryTestRoot::Options options;
        options.clock = &world->clock;
        root = std::make_unique<LibraryTestRoot>(options);
        QVERIFY(ReaderTestWorld::storeBooks(
            { epubId, tidewater, QStringLiteral("Tidewater"), {} },
            { pdfId, readerBookPdf, QStringLiteral("The Lantern Ledger"), {} }));
    }
    void cleanup()
    {
        setDark(false);
        root.reset();
    }

    void epubFindJumpStepAndClear()
    {
        auto view = screen(epubId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(opened(*view));
        ReaderAreaController &c = view->controller();
        ReaderSearchController &search = c.search();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.isPositionKnown(), loadTimeoutMs);
        const QString start = *c.currentReflowPosition();
        QCOMPARE(view->searchButton()->accessibleName(), QStringLiteral("Search"));

        // Ctrl+F opens the panel over the reader. (The web view keeps this
        // window from being activated under Xvfb: the panel's focusing of its
        // field is tested with the panel alone.)
        QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(view->searchPanel());
        FOLIVO_TRY_VERIFY(view->searchPanel()->isVisible());
        QLineEdit *field = view->searchPanel()->inputBar()->field();
        QCOMPARE(view->searchPanel()->geometry(), view->reflowReader()->parentWidget()->geometry());

        QTest::keyClicks(field, QStringLiteral("marram"));
        QCOMPARE(search.liveSearchQuery(), QStringLiteral("marram"));
        SearchViewModel &model = *search.model();
        settle(model);
        QCOMPARE(model.textHits().size(), 1);
        const SearchHit hit = model.textHits().first();
        QVERIFY(hit.jump.id != start);
        FOLIVO_TRY_VERIFY(view->searchPanel()->row(hit.id));
        render(*view, QStringLiteral("reader-screen-search-epub"));

        // Return opens the hit: the panel goes, the reader brings the unit
        // into view, the capsule keeps the query.
        QTest::keyClick(field, Qt::Key_Return);
        FOLIVO_TRY_VERIFY(!view->searchPanel());
        QVERIFY(!c.isSearchBarOpen());
        QVERIFY(search.liveSearchQuery().isEmpty());
        QCOMPARE(search.stepFocus()->uid, hit.jump.id);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.visibleTracker()->ids.contains(hit.jump.id),
                                       loadTimeoutMs);
        QVERIFY(view->searchCapsule());
        QCOMPARE(view->searchCapsule()->queryButton()->accessibleName().contains("marram"), true);
        QCOMPARE(view->searchCapsule()->countLabel()->text(), QStringLiteral("1/1"));
        // Once typing has paused the page highlights the query.
        world->clock.advance(
            std::chrono::milliseconds(ReaderSearchController::highlightDebounceMs));
        FOLIVO_TRY_COMPARE(search.highlightedQuery(), QStringLiteral("marram"));
        QWebEnginePage *page = view->reflowReader()->webView()->page();
        const QString marks
            = QStringLiteral("document.querySelectorAll('mark.folivo-search-hit').length");
        const QString current
            = QStringLiteral("document.querySelectorAll('mark.folivo-search-current').length");
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(ReaderTestWorld::js(page, marks).toInt(), 1, loadTimeoutMs);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(ReaderTestWorld::js(page, current).toInt(), 1,
                                        loadTimeoutMs);
        render(*view, QStringLiteral("reader-screen-search-capsule"));
        QCOMPARE(SearchHistoryStore::load(root->defaults(), epubId).value(0),
                 QStringLiteral("marram"));

        // F3 steps (one hit: the same one, a new request); Escape clears.
        const int seq = search.stepFocus()->seq;
        QTest::keyClick(view.get(), Qt::Key_F3);
        QCOMPARE(search.stepFocus()->seq, seq + 1);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QVERIFY(!view->searchCapsule());
        QVERIFY(search.searchQuery().isEmpty());
        QVERIFY(!search.stepFocus());

        // Reopened by the toolbar, the panel shows the book's recent search;
        // Escape closes it without a capsule.
        QTest::mouseClick(view->searchButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(view->searchPanel() && view->searchPanel()->isVisible());
        QTest::keyClick(view->searchPanel()->inputBar()->field(), Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!view->searchPanel());
        QVERIFY(!view->searchCapsule());

        // Leaving the book with the panel open: the panel goes first and
        // records what was typed.
        QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
        FOLIVO_TRY_VERIFY(view->searchPanel() && view->searchPanel()->isVisible());
        view->searchPanel()->inputBar()->field()->selectAll();
        QTest::keyClicks(view->searchPanel()->inputBar()->field(), QStringLiteral("dunes"));
        view.reset();
        QCOMPARE(SearchHistoryStore::load(root->defaults(), epubId).value(0),
                 QStringLiteral("dunes"));
    }

    // A PDF with text is searched from the toolbar and by Ctrl+F like any
    // other book. With no recent searches the panel shows its field whole,
    // ready for typing.
    void pdfSearchFromTheToolbar()
    {
        // Imported as a user would: its page texts are stored with it.
        std::unique_ptr<ReaderAreaView> view;
        openImportedPdf(readerBookPdf, view);
        if (!view)
            return;
        ReaderAreaController &c = view->controller();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.pdfPageCount() == 180, loadTimeoutMs);
        // The search reads the file once the book has opened.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.isFindEnabled(), loadTimeoutMs);
        QVERIFY(view->searchButton()->isVisible());
        FOLIVO_TRY_VERIFY(view->searchButton()->isEnabled());
        QTest::mouseClick(view->searchButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(view->searchPanel() && view->searchPanel()->isVisible());
        SearchSidebarPanel *panel = view->searchPanel();
        QVERIFY(!panel->historyList());
        QLineEdit *field = panel->inputBar()->field();
        QVERIFY(field->isVisible());
        QCOMPARE(panel->inputBar()->height(), 38);
        QVERIFY(panel->cardRect().contains(
            QRect(panel->inputBar()->mapTo(panel, QPoint(0, 0)), panel->inputBar()->size())));
        render(*view, QStringLiteral("reader-screen-search-empty"));

        QTest::keyClicks(field, QStringLiteral("red mark"));
        SearchViewModel &model = *c.search().model();
        settle(model);
        QVERIFY(!model.textHits().isEmpty());
        const SearchHit hit = model.textHits().first();
        QCOMPARE(hit.jump, JumpTarget::pdfPage(6));
        QCOMPARE(hit.match.toLower(), QStringLiteral("red mark"));
        QCOMPARE(hit.pageLabel, std::optional<QString>(QStringLiteral("Page 7")));
        FOLIVO_TRY_VERIFY(view->searchPanel()->row(hit.id));
        render(*view, QStringLiteral("reader-screen-search-pdf-text"));
        QTest::keyClick(field, Qt::Key_Return);
        FOLIVO_TRY_VERIFY(!view->searchPanel());
        QCOMPARE(c.selectedPage(), 7);
        QVERIFY(view->searchCapsule());
        // The match is selected on its page.
        FitAwarePdfView *pdfView = view->pdfReader()->pdfView();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdfView->currentSelection().has_value(), 10000);
        QCOMPARE(pdfView->currentSelection()->pageIndex, 6);
        QCOMPARE(pdfView->currentSelection()->text.toLower(), QStringLiteral("red mark"));
        // A hit the search marked is no selection of the person's: no pill
        // offers to discuss it over the match.
        QCoreApplication::processEvents();
        const SelectionPillView *pill = view->pdfReader()->coordinator().selectionPillHost();
        QVERIFY(!pill || !pill->isVisible());

        // Ctrl+F brings the panel back, with the query.
        QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
        FOLIVO_TRY_VERIFY(view->searchPanel() && view->searchPanel()->isVisible());
        QCOMPARE(view->searchPanel()->inputBar()->field()->text(), QStringLiteral("red mark"));
    }

    void pdfHitOnTheShownPageIsMarked_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("renderName");
        const QString gs = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/psalms-gs.pdf");
        const QString office = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern-office.pdf");
        // Ghostscript places words apart without space characters: the
        // stored page text has spaces QtPdf's text lacks.
        QTest::newRow("ghostscript, one line") << gs << 2 << QStringLiteral("excellent is thy name")
                                               << 0 << QStringLiteral("ghostscript");
        // F3 steps to the second hit of the same page: it is marked, the
        // first is not any more.
        QTest::newRow("ghostscript, next hit on the page")
            << gs << 2 << QStringLiteral("O LORD") << 1 << QString();
        QTest::newRow("office suite, one line")
            << office << 1 << QStringLiteral("the hundred and twelve steps") << 0
            << QStringLiteral("office");
        QTest::newRow("office suite, across lines")
            << office << 1 << QStringLiteral("each one aloud") << 0 << QString();
    }

    // The book opens on page 1 and the hit is on page 1: nothing turns, and
    // the hit must still be marked where its words stand.
    void pdfHitOnTheShownPageIsMarked()
    {
        QFETCH(QString, pdf);
        QFETCH(int, pageCount);
        QFETCH(QString, query);
        QFETCH(int, steps);
        QFETCH(QString, renderName);
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) places the words this test checks against");
        const QList<PdfTextOracle::Word> words = PdfTextOracle::words(pdf, 0);
        const QList<int> hitWords = PdfTextOracle::match(words, query, steps);
        QVERIFY(!hitWords.isEmpty());

        std::unique_ptr<ReaderAreaView> view;
        openImportedPdf(pdf, view);
        if (!view)
            return;
        ReaderAreaController &c = view->controller();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.pdfPageCount() == pageCount, loadTimeoutMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.isFindEnabled(), loadTimeoutMs);
        QCOMPARE(c.selectedPage(), 1);
        FitAwarePdfView *pdfView = view->pdfReader()->pdfView();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdfView->isPageDrawn(0), loadTimeoutMs);
        QCoreApplication::processEvents();
        const QImage unmarked = pdfView->viewport()->grab().toImage();

        searchInPanel(*view, query);
        if (QTest::currentTestFailed())
            return;
        QLineEdit *field = view->searchPanel()->inputBar()->field();
        SearchViewModel &model = *c.search().model();
        QVERIFY(model.textHits().size() > steps);
        QCOMPARE(model.textHits().at(steps).jump, JumpTarget::pdfPage(0));
        QTest::keyClick(field, Qt::Key_Return);
        FOLIVO_TRY_VERIFY(!view->searchPanel());
        QVERIFY(view->searchCapsule());
        for (int i = 0; i < steps; ++i) {
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdfView->currentSelection().has_value(), 10000);
            const PdfTextSelection before = *pdfView->currentSelection();
            QTest::keyClick(view.get(), Qt::Key_F3);
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
                pdfView->currentSelection() && *pdfView->currentSelection() != before, 10000);
        }
        QCOMPARE(c.selectedPage(), 1);

        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdfView->currentSelection().has_value(), 10000);
        verifyMarkedOverWords(*view, query, 0, words, hitWords, unmarked);
        if (QTest::currentTestFailed())
            return;
        if (!renderName.isEmpty())
            render(*view, QStringLiteral("reader-screen-search-pdf-shown-page-") + renderName);
    }

    void pdfHitOnATurnedPageIsMarked_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<int>("pageIndex");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("renderName");
        const QString psalms = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/psalms-gs.pdf");
        const QString turned = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/turned-gs.pdf");
        // groff's page drawn upside down, which Ghostscript turns by 180 degrees.
        QTest::newRow("upside down, groff")
            << psalms << 1 << QStringLiteral("searched me") << QStringLiteral("upside-down");
        QTest::newRow("quarter turn")
            << turned << 1 << QStringLiteral("turned quarter") << QStringLiteral("quarter-turn");
        QTest::newRow("half turn") << turned << 2 << QStringLiteral("turned upside") << QString();
        QTest::newRow("three quarters")
            << turned << 3 << QStringLiteral("turned threequarter") << QString();
    }

    // The hit is on a page its /Rotate turns for showing: the reader turns
    // to it and marks it where its words are shown, not where they would
    // stand on the page unturned.
    void pdfHitOnATurnedPageIsMarked()
    {
        QFETCH(QString, pdf);
        QFETCH(int, pageIndex);
        QFETCH(QString, query);
        QFETCH(QString, renderName);
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) places the words this test checks against");
        const QList<PdfTextOracle::Word> words = PdfTextOracle::words(pdf, pageIndex);
        const QList<int> hitWords = PdfTextOracle::match(words, query);
        QVERIFY(!hitWords.isEmpty());

        std::unique_ptr<ReaderAreaView> view;
        openImportedPdf(pdf, view);
        if (!view)
            return;
        ReaderAreaController &c = view->controller();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.pdfPageCount() > pageIndex, loadTimeoutMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(c.isFindEnabled(), loadTimeoutMs);

        searchInPanel(*view, query);
        if (QTest::currentTestFailed())
            return;
        QLineEdit *field = view->searchPanel()->inputBar()->field();
        SearchViewModel &model = *c.search().model();
        QVERIFY(!model.textHits().isEmpty());
        QCOMPARE(model.textHits().first().jump, JumpTarget::pdfPage(pageIndex));
        QTest::keyClick(field, Qt::Key_Return);
        FOLIVO_TRY_VERIFY(!view->searchPanel());
        QVERIFY(view->searchCapsule());
        FitAwarePdfView *pdfView = view->pdfReader()->pdfView();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdfView->currentSelection().has_value(), 10000);
        QCOMPARE(c.selectedPage(), pageIndex + 1);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdfView->isPageDrawn(pageIndex), loadTimeoutMs);

        // The same view with the mark taken away, for the pixels a person
        // sees change.
        QCoreApplication::processEvents();
        const PdfTextSelection hit = *pdfView->currentSelection();
        pdfView->clearSelection();
        QCoreApplication::processEvents();
        const QImage unmarked = pdfView->viewport()->grab().toImage();
        pdfView->setCurrentSelection(hit);
        verifyMarkedOverWords(*view, query, pageIndex, words, hitWords, unmarked);
        if (QTest::currentTestFailed())
            return;
        if (!renderName.isEmpty())
            render(*view, QStringLiteral("reader-screen-search-pdf-") + renderName);
    }

    void pdfFromLibraryHitThenChapter()
    {
        // A library hit on page 7 with its query, left before the book opens.
        PendingSearchJumpStore::saveTarget(root->defaults(), JumpTarget::pdfPage(6), pdfId);
        PendingSearchJumpStore::saveQuery(root->defaults(), QStringLiteral("red mark"), pdfId);
        auto view = screen(pdfId);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(opened(*view));
        ReaderAreaController &c = view->controller();
        ReaderSearchController &search = c.search();
        QCOMPARE(c.selectedPage(), 7);
        QVERIFY(!PendingSearchJumpStore::take(root->defaults(), pdfId));
        FOLIVO_TRY_VERIFY(view->searchCapsule());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->pdfReader() && view->pdfReader()->pdfView()
                                           && c.pdfPageCount() == 180,
                                       loadTimeoutMs);
        FitAwarePdfView *pdfView = view->pdfReader()->pdfView();
        // The carried query is selected on its page once the page shows.
        world->clock.advance(
            std::chrono::milliseconds(ReaderSearchController::carriedPageMatchDelayMs));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdfView->currentSelection().has_value(), 10000);
        QCOMPARE(pdfView->currentSelection()->pageIndex, 6);
        QCOMPARE(pdfView->currentSelection()->text.toLower(), QStringLiteral("red mark"));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(pdfView->isPageDrawn(6), loadTimeoutMs);
        render(*view, QStringLiteral("reader-screen-search-pdf-capsule"));

        // The capsule's query reopens the panel; a chapter of the outline
        // turns to its page.
        QTest::mouseClick(view->searchCapsule()->queryButton(), Qt::LeftButton);
        FOLIVO_TRY_VERIFY(view->searchPanel() && view->searchPanel()->isVisible());
        QVERIFY(!view->searchCapsule());
        QLineEdit *field = view->searchPanel()->inputBar()->field();
        // The carried query is in the field; a new one replaces it.
        QCOMPARE(field->text(), QStringLiteral("red mark"));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("quiet"));
        settle(*search.model());
        QCOMPARE(search.model()->tocHits().size(), 1);
        QCOMPARE(search.model()->tocHits().first().jump, JumpTarget::pdfPage(31));
        render(*view, QStringLiteral("reader-screen-search-pdf-panel"));
        QTest::keyClick(field, Qt::Key_Return);
        FOLIVO_TRY_VERIFY(!view->searchPanel());
        QCOMPARE(c.selectedPage(), 32);
        FOLIVO_TRY_COMPARE(pdfView->currentPageIndex(), 31);
        QVERIFY(!pdfView->currentSelection());
        QCOMPARE(search.capsuleQuery(), std::optional<QString>(QStringLiteral("quiet")));
    }
};

QTEST_MAIN(tst_ReaderSearchScreen)
#include "tst_ReaderSearchScreen.moc"
