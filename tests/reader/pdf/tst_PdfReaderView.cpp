#include "design/ThemeManager.h"
#include "design/widgets/SelectionPillView.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "discuss/engine/QuoteHolder.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "reader/pdf/DarkReadingSwapCover.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/InvisibleScroller.h"
#include "reader/pdf/PdfAllPagesGrid.h"
#include "reader/pdf/PdfAllPagesSheet.h"
#include "reader/pdf/PdfPageThumb.h"
#include "reader/pdf/PdfReaderNotifications.h"
#include "reader/pdf/PdfTOCView.h"
#include "reader/pdf/PdfThumbCache.h"
#include "reader/pdf/PdfThumbRenderer.h"
#include "reader/pdf/PdfView.h"
#include "reader/pdf/PdfViewState.h"

#include "PdfTestFiles.h"
#include "PdfTextOracle.h"
#include "TestHome.h"
#include "TestServices.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace std::chrono_literals;
using namespace folivo;

namespace {

const QString bookPath = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
const QString lockedPath = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern-locked.pdf");
// Four pages turned by 0, 90, 180 and 270 degrees, each reading upright.
const QString turnedPath = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/turned-gs.pdf");
const QString bookId = QStringLiteral("user-readerbook");

// Whether the pages in view and their neighbours are drawn from exact page
// images: nothing is wanted any more and nothing is being drawn.
bool pagesDrawn(FitAwarePdfView *view)
{
    if (!view->hasPages() || view->isConcealed())
        return false;
    return view->renderCache().count() > 0 && view->wantedRenders().isEmpty()
        && view->document()->pendingRenders() == 0;
}

void wheel(QWidget *target, QPoint pixelDelta)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), pixelDelta, pixelDelta * 4, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

// The PDF reader as a person uses it, under Xvfb on the 180-page book that
// LibreOffice exported: width fit, one page and two-page spreads, keys and
// wheel, dark reading with its cover, the restore guard, zoom commands,
// selection into a quote, search hits and selections on pages turned by
// their rotation, the password prompt and unreadable files, the table of
// contents and the all-pages grid; with screenshots of both spreads and of
// a hit on a turned page in light and dark under ui-renders/.
class TestPdfReaderView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void widthFitScrollsAndTracksThePage();
    void pageFitTurnsByKeysAndWheel();
    void firstPageDrawnOnce_data();
    void firstPageDrawnOnce();
    void twoUpSpreadsAndScreenshots_data();
    void twoUpSpreadsAndScreenshots();
    void darkReadingSwapKeepsThePage();
    void openingAtASavedPageHoldsIt();
    void zoomCommands();
    void selectionBecomesAQuote();
    void turnedPagesMarkHitsAndSelectionsOverTheirWords_data();
    void turnedPagesMarkHitsAndSelectionsOverTheirWords();
    void hoverEdgesInPageFit();
    void passwordPrompt();
    void unreadableFilesShowWhy_data();
    void unreadableFilesShowWhy();
    void damagedPageShowsEmptyAndTheRestReads();
    void tableOfContents();
    void restoredPageStaysWhenTheSizesArrive();
    void allPagesGrid();

private:
    // `made` sees the reader before its window is shown.
    void openBook(const QString &path = bookPath, int page = 1,
                  const std::function<void(PdfView *)> &made = {});
    void waitDrawn();
    void save(QWidget *widget, const QString &name);
    FitAwarePdfView *view() const { return m_reader->pdfView(); }

    ThemeManager &themes() { return m_services->root().themes(); }

    TestHome m_home;
    std::unique_ptr<TestServices> m_services;
    ManualClock *m_clock = nullptr;
    NotificationCenter *m_notifications = nullptr;
    std::unique_ptr<PdfVisiblePagesTracker> m_tracker;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<PdfViewState> m_state;
    std::unique_ptr<QuoteHolder> m_quotes;
    PdfView *m_reader = nullptr;
    QDir m_out;
};

void TestPdfReaderView::initTestCase()
{
    m_out = QDir(QStringLiteral(FOLIVO_RENDER_DIR));
    QVERIFY(m_out.mkpath(QStringLiteral(".")));
}

void TestPdfReaderView::init()
{
    TestServices::Options options;
    options.manualClock = true;
    m_services = std::make_unique<TestServices>(m_home, options);
    m_clock = &m_services->manualClock();
    m_notifications = &m_services->root().notifications();
    m_tracker = std::make_unique<PdfVisiblePagesTracker>();
    m_state = std::make_unique<PdfViewState>();
    m_quotes = std::make_unique<QuoteHolder>();
    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 760);
}

void TestPdfReaderView::cleanup()
{
    m_reader = nullptr;
    m_window.reset();
    m_state.reset();
    m_quotes.reset();
    m_tracker.reset();
    m_services.reset();
}

void TestPdfReaderView::openBook(const QString &path, int page,
                                 const std::function<void(PdfView *)> &made)
{
    m_state->setCurrentPage(page);
    m_reader = new PdfView(bookId, path, *m_state, m_quotes.get(),
                           { *m_clock, *m_notifications, *m_tracker, m_services->root().design() },
                           m_window.get());
    m_reader->setGeometry(m_window->rect());
    if (made)
        made(m_reader);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(m_reader->presentation() != PdfView::Presentation::loading, 10000);
}

void TestPdfReaderView::waitDrawn()
{
    if (!QTest::qWaitFor([&] { return pagesDrawn(view()); }, 15000)) {
        qWarning() << "concealed" << view()->isConcealed() << "cache"
                   << view()->renderCache().count() << "pending"
                   << view()->document()->pendingRenders() << "current"
                   << view()->currentPageIndex();
        for (const PdfRenderRequest &r : view()->wantedRenders())
            qWarning() << "wanted" << r.pageIndex << r.pixelSize << r.inverted << int(r.appearance);
    }
    QTRY_VERIFY_WITH_TIMEOUT(pagesDrawn(view()), 15000);
    QCoreApplication::processEvents();
}

void TestPdfReaderView::save(QWidget *widget, const QString &name)
{
    const QImage image = widget->grab().toImage();
    QVERIFY(image.save(m_out.filePath(name + u".png"_qs)));
}

void TestPdfReaderView::widthFitScrollsAndTracksThePage()
{
    openBook();
    QCOMPARE(m_reader->presentation(), PdfView::Presentation::pages);
    QCOMPARE(view()->fitMode(), PdfFitMode::width);
    QCOMPARE(view()->displayMode(), PdfDisplayMode::singlePageContinuous);
    // Width fit: the A5 page is as wide as the view; an 8-point gap between pages.
    const double expected
        = view()->viewport()->width() / view()->document()->pagePointSize(0).width();
    QVERIFY(qAbs(view()->scaleFactor() - expected) < 0.002);
    QVERIFY(qAbs(view()->pageBreakMargins().bottom() * view()->scaleFactor() - 8) < 0.01);
    QCOMPARE(m_tracker->pageCount(bookId), 180);
    waitDrawn();
    // Page 1 drawn: ink on white.
    const QImage shot = view()->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(10, 10), QColor(Qt::white));

    // Space scrolls a screen less 40 points, animated.
    view()->setFocus();
    const int before = view()->verticalScrollBar()->value();
    QTest::keyClick(view(), Qt::Key_Space);
    QTRY_COMPARE(view()->verticalScrollBar()->value(), before + view()->viewport()->height() - 40);
    // Page 1 is still the most visible; the right arrow shows the top of page 2.
    QCOMPARE(view()->dominantVisiblePage(), std::optional<int>(1));
    QTest::keyClick(view(), Qt::Key_Right);
    QTRY_COMPARE(m_state->currentPage(), 2);
    QCOMPARE(qRound(view()->pageRectInView(1).top()), 0);
    QTRY_COMPARE(m_tracker->visiblePages(bookId), std::optional<QList<int>>(QList<int> { 2 }));
    QVERIFY(m_state->canGoToPrev());
    // The reader area moves the view by setting the page.
    m_state->setCurrentPage(120);
    QTRY_COMPARE(view()->dominantVisiblePage(), std::optional<int>(120));
    waitDrawn();
    // Left arrow on the first page does nothing.
    m_state->setCurrentPage(1);
    QTRY_COMPARE(view()->dominantVisiblePage(), std::optional<int>(1));
    QTest::keyClick(view(), Qt::Key_Left);
    QCOMPARE(view()->dominantVisiblePage(), std::optional<int>(1));
    // Wheel up in width fit asks for the toolbar.
    QSignalSpy toolbar(m_state.get(), &PdfViewState::toolbarVisibilityRequested);
    wheel(view()->viewport(), QPoint(0, 30));
    QCOMPARE(toolbar.count(), 1);
    QCOMPARE(toolbar.at(0).at(0).toBool(), true);
}

void TestPdfReaderView::firstPageDrawnOnce_data()
{
    QTest::addColumn<PdfFitMode>("fit");
    QTest::addColumn<bool>("twoUp");
    QTest::newRow("width") << PdfFitMode::width << false;
    QTest::newRow("page") << PdfFitMode::page << false;
    QTest::newRow("two pages") << PdfFitMode::page << true;
}

// The first page is drawn while the screen is still being painted, at the
// size the view then shows it at: once, whatever the fit.
void TestPdfReaderView::firstPageDrawnOnce()
{
    QFETCH(PdfFitMode, fit);
    QFETCH(bool, twoUp);
    m_state->setFitMode(fit);
    m_state->setTwoUp(twoUp);
    std::unique_ptr<QSignalSpy> rendered;
    openBook(bookPath, 1, [&](PdfView *reader) {
        rendered = std::make_unique<QSignalSpy>(reader->document(),
                                                &DarkReadingPDFDocument::pageRendered);
    });
    waitDrawn();
    QVERIFY(view()->isPageDrawn(0));
    int firstPage = 0;
    for (const QList<QVariant> &args : std::as_const(*rendered))
        firstPage += args.at(0).value<PdfRenderRequest>().pageIndex == 0 ? 1 : 0;
    QCOMPARE(firstPage, 1);
}

void TestPdfReaderView::pageFitTurnsByKeysAndWheel()
{
    m_state->setFitMode(PdfFitMode::page);
    openBook();
    QCOMPARE(view()->displayMode(), PdfDisplayMode::singlePage);
    // Page fit: the whole page in view.
    const QRectF page = view()->pageRectInView(0);
    QVERIFY(page.height() <= view()->viewport()->height() + 0.5);
    QVERIFY(qAbs(page.height() - view()->viewport()->height()) < 1
            || qAbs(page.width() - view()->viewport()->width()) < 1);
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Right);
    QTRY_COMPARE(m_state->currentPage(), 2);
    QTest::keyClick(view(), Qt::Key_Space);
    QTRY_COMPARE(m_state->currentPage(), 3);
    QTest::keyClick(view(), Qt::Key_Down); // swallowed
    QTest::keyClick(view(), Qt::Key_Space, Qt::ShiftModifier);
    QTRY_COMPARE(m_state->currentPage(), 2);
    m_clock->advance(1s);
    // A flick down-wheel (6 points up) goes back; another 0.2 s later is ignored.
    wheel(view()->viewport(), QPoint(0, 6));
    QTRY_COMPARE(m_state->currentPage(), 1);
    m_clock->advance(200ms);
    wheel(view()->viewport(), QPoint(0, -6));
    QCoreApplication::processEvents();
    QCOMPARE(m_state->currentPage(), 1);
    m_clock->advance(200ms);
    // A sideways flick: the horizontal delta decides.
    wheel(view()->viewport(), QPoint(-5, 3));
    QTRY_COMPARE(m_state->currentPage(), 2);
    // Small deltas never turn.
    m_clock->advance(1s);
    wheel(view()->viewport(), QPoint(0, 1));
    QCoreApplication::processEvents();
    QCOMPARE(m_state->currentPage(), 2);
    // The keys of any document viewer: Page Up and Down turn, Home and End go to the ends.
    QTest::keyClick(view(), Qt::Key_End);
    QTRY_COMPARE(m_state->currentPage(), 180);
    QVERIFY(!m_state->canGoToNext());
    QTest::keyClick(view(), Qt::Key_PageUp);
    QTRY_COMPARE(m_state->currentPage(), 179);
    QTest::keyClick(view(), Qt::Key_Home);
    QTRY_COMPARE(m_state->currentPage(), 1);
    QTest::keyClick(view(), Qt::Key_PageDown);
    QTRY_COMPARE(m_state->currentPage(), 2);
}

void TestPdfReaderView::twoUpSpreadsAndScreenshots_data()
{
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<bool>("dark");
    QTest::newRow("single light") << false << false;
    QTest::newRow("single dark") << false << true;
    QTest::newRow("two-up light") << true << false;
    QTest::newRow("two-up dark") << true << true;
}

void TestPdfReaderView::twoUpSpreadsAndScreenshots()
{
    QFETCH(bool, twoUp);
    QFETCH(bool, dark);
    m_state->setFitMode(PdfFitMode::page);
    m_state->setTwoUp(twoUp);
    m_state->setDarkReading(dark);
    openBook(bookPath, 42);
    m_reader->setColorAppearance({ dark, false });
    QTRY_COMPARE(m_state->currentPage(), 42);
    QCOMPARE(view()->displayMode(), twoUp ? PdfDisplayMode::twoUp : PdfDisplayMode::singlePage);
    QCOMPARE(view()->document()->isInverted(), dark);
    waitDrawn();
    if (twoUp) {
        // Page 42 pairs with 43; the spread is the discussion's page context.
        QCOMPARE(view()->pageLayout().laidOutPages(), (QList<int> { 41, 42 }));
        QTRY_COMPARE(m_tracker->visiblePages(bookId),
                     std::optional<QList<int>>(QList<int> { 42, 43 }));
        // Turning goes spread by spread.
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key_Right);
        QTRY_COMPARE(view()->pageLayout().laidOutPages(), (QList<int> { 43, 44 }));
        QTest::keyClick(view(), Qt::Key_Left);
        QTRY_COMPARE(view()->pageLayout().laidOutPages(), (QList<int> { 41, 42 }));
        waitDrawn();
    }
    // The paper is white, or black in dark reading; the letterbox follows the scheme.
    const QImage shot = view()->viewport()->grab().toImage();
    const QRectF page = view()->pageRectInView(41);
    const QPoint margin = (page.topLeft() + QPointF(6, 6)).toPoint();
    QCOMPARE(shot.pixelColor(margin), dark ? QColor(Qt::black) : QColor(Qt::white));
    QCOMPARE(view()->paintedLetterbox(),
             std::optional<QColor>(dark ? QColor(0, 0, 0) : QColor(0xE6, 0xE6, 0xE6)));
    save(m_reader,
         QStringLiteral("pdf-reader-%1-%2")
             .arg(twoUp ? u"two-up"_qs : u"single"_qs, dark ? u"dark"_qs : u"light"_qs));
    // Width fit of the same book, for comparison.
    if (!twoUp) {
        m_state->setFitMode(PdfFitMode::width);
        QTRY_COMPARE(view()->displayMode(), PdfDisplayMode::singlePageContinuous);
        QTRY_COMPARE(view()->dominantVisiblePage(), std::optional<int>(42));
        waitDrawn();
        save(m_reader, QStringLiteral("pdf-reader-width-%1").arg(dark ? u"dark"_qs : u"light"_qs));
    }
}

void TestPdfReaderView::darkReadingSwapKeepsThePage()
{
    openBook(bookPath, 7);
    QTRY_COMPARE(view()->dominantVisiblePage(), std::optional<int>(7));
    waitDrawn();
    int swaps = 0;
    QObject *swappedView = nullptr;
    m_notifications->addObserver(PdfReaderNotifications::darkReadingSwapped, m_window.get(),
                                 [&](const Notification &n) {
                                     ++swaps;
                                     swappedView = n.object.value<QObject *>();
                                 });
    // Two quick switches: only the second one's pages are swapped in.
    m_state->setDarkReading(true);
    QCoreApplication::processEvents();
    m_state->setDarkReading(false);
    QCoreApplication::processEvents();
    m_state->setDarkReading(true);
    QTRY_COMPARE(swaps, 1);
    QCoreApplication::processEvents();
    QCOMPARE(swaps, 1);
    QCOMPARE(swappedView, static_cast<QObject *>(view()));
    QVERIFY(view()->document()->isInverted());
    // A cover of the drawn pages lies over the view, the guard holds the page.
    QVERIFY(view()->viewport()->findChild<DarkReadingSwapCover *>());
    QCOMPARE(m_reader->coordinator().restoreTargetIndex(), std::optional<int>(6));
    QCOMPARE(view()->dominantVisiblePage(), std::optional<int>(7));
    waitDrawn();
    // Dark paper around the text.
    const QImage shot = view()->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(view()->pageRectInView(6).topLeft().toPoint() + QPoint(5, 5)),
             QColor(Qt::black));
    // The cover goes by itself (1.2 s) or at the first scroll.
    QTRY_VERIFY(!view()->viewport()->findChild<DarkReadingSwapCover *>()
                || view()->viewport()->findChild<DarkReadingSwapCover *>()->isDismissing());
    m_state->setDarkReading(false);
    QTRY_COMPARE(swaps, 2);
    QVERIFY(!view()->document()->isInverted());
    QCOMPARE(m_state->currentPage(), 7);
}

void TestPdfReaderView::openingAtASavedPageHoldsIt()
{
    openBook(bookPath, 5);
    QTRY_VERIFY(!view()->isConcealed());
    QTRY_COMPARE(view()->dominantVisiblePage(), std::optional<int>(5));
    QCOMPARE(m_reader->coordinator().restoreTargetIndex(), std::optional<int>(4));
    // A layout jump to page 1 within 1.5 s is sent back to page 5.
    view()->goToPageTop(0);
    QTRY_COMPARE(view()->dominantVisiblePage(), std::optional<int>(5));
    QCOMPARE(m_state->currentPage(), 5);
    // After the hold, the view goes where it is sent.
    m_clock->advance(3s);
    view()->goToPageTop(0);
    QTRY_COMPARE(m_state->currentPage(), 1);
    QVERIFY(!m_reader->coordinator().restoreTargetIndex());
    // A user scroll ends a hold at once.
    m_reader->coordinator().beginRestore(9);
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Down);
    QVERIFY(!m_reader->coordinator().restoreTargetIndex());
}

void TestPdfReaderView::zoomCommands()
{
    openBook();
    waitDrawn();
    // Control and the wheel zoom like a pinch: the fit becomes custom.
    const QPointF at(300, 300);
    QWheelEvent pinch(at, view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    const double before = view()->scaleFactor();
    QApplication::sendEvent(view()->viewport(), &pinch);
    QVERIFY(view()->scaleFactor() > before);
    QTRY_COMPARE(m_state->fitMode(), PdfFitMode::custom);
    // Back to width fit: the view's own fit is not taken for a pinch.
    m_state->setFitMode(PdfFitMode::width);
    QTRY_VERIFY(qAbs(view()->scaleFactor() - before) < 0.002);
    QTest::qWait(0);
    QCOMPARE(m_state->fitMode(), PdfFitMode::width);
    const double fitted = view()->scaleFactor();
    m_notifications->post(PdfReaderNotifications::zoomIn);
    QCOMPARE(view()->scaleFactor(), std::min(4.0, fitted + 0.25));
    QCOMPARE(m_state->fitMode(), PdfFitMode::custom);
    m_notifications->post(PdfReaderNotifications::zoomOut);
    m_notifications->post(PdfReaderNotifications::zoomOut);
    QCOMPARE(view()->scaleFactor(), std::max(0.5, fitted - 0.25));
    // Reset: the view goes back to width fit; the reader area's setting is its own.
    m_notifications->post(PdfReaderNotifications::resetZoom);
    QCOMPARE(view()->fitMode(), PdfFitMode::width);
    QCOMPARE(m_state->fitMode(), PdfFitMode::custom);
    QVERIFY(qAbs(view()->scaleFactor() - fitted) < 0.002);
}

void TestPdfReaderView::selectionBecomesAQuote()
{
    openBook();
    m_state->setCurrentPage(3);
    QTRY_COMPARE(view()->dominantVisiblePage(), std::optional<int>(3));
    waitDrawn();
    QSignalSpy ready(view()->document(), &DarkReadingPDFDocument::selectionReady);
    view()->document()->requestSelectionAtIndex(2, 0, 90);
    QTRY_COMPARE(ready.count(), 1);
    const PdfTextSelection lines = ready.at(0).at(1).value<PdfTextSelection>();
    QVERIFY(lines.bounds.size() >= 2);
    const QRectF first = view()->viewRectFromPage(2, lines.bounds.at(0).boundingRect());
    const QRectF second = view()->viewRectFromPage(2, lines.bounds.at(1).boundingRect());
    QWidget *surface = view()->viewport();
    int focusPosts = 0;
    m_notifications->addObserver(PdfReaderNotifications::focusDiscussComposer, m_window.get(),
                                 [&](const Notification &) { ++focusPosts; });

    // Drag from the first line's start to the second line's end.
    const QPoint from = QPointF(first.left() + 1, first.center().y()).toPoint();
    const QPoint to = QPointF(second.right() - 1, second.center().y()).toPoint();
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(surface, (from + to) / 2);
    QTest::mouseMove(surface, to);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, to);
    QTRY_VERIFY(view()->currentSelection().has_value());
    QTRY_VERIFY(view()->currentSelection()->text.size() > 60);
    QVERIFY(view()->currentSelection()->text.contains(QLatin1Char('\n')));

    auto *pill = surface->findChild<SelectionPillView *>(QStringLiteral("readerPdf-selectionPill"));
    QVERIFY(pill);
    QTRY_VERIFY(pill->isVisible());
    const QRectF pillFrame = QRectF(pill->pillRect()).translated(pill->pos());
    QVERIFY(pillFrame.center().y() < first.top()); // above the selection
    save(m_reader, QStringLiteral("pdf-reader-selection-light"));
    QTest::mouseClick(pill->button(), Qt::LeftButton);
    QVERIFY(m_quotes->quote().has_value());
    const QString quote = m_quotes->quote()->text;
    QVERIFY2(quote.startsWith(u"Paper harbour garden silver anchor stone quiet letter thread"_qs),
             qPrintable(quote));
    QVERIFY(!quote.contains(QLatin1Char('\n')));
    QVERIFY(m_quotes->quote()->uids.isEmpty());
    QCOMPARE(m_quotes->quotePage(), std::optional<qint64>(3));
    QCOMPARE(focusPosts, 1);
    QVERIFY(!view()->currentSelection());
    QVERIFY(!pill->isVisible());
}

void TestPdfReaderView::turnedPagesMarkHitsAndSelectionsOverTheirWords_data()
{
    QTest::addColumn<int>("pageIndex");
    QTest::addColumn<PdfFitMode>("fit");
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("renderName");
    const PdfFitMode width = PdfFitMode::width;
    const PdfFitMode page = PdfFitMode::page;
    const PdfFitMode zoom = PdfFitMode::custom;
    QTest::newRow("upright, width") << 0 << width << false << false << QString();
    QTest::newRow("quarter turn, width") << 1 << width << false << false << QString();
    QTest::newRow("half turn, width")
        << 2 << width << false << false << u"pdf-reader-turned-hit-width-light"_qs;
    QTest::newRow("half turn, width, dark")
        << 2 << width << false << true << u"pdf-reader-turned-hit-width-dark"_qs;
    QTest::newRow("three quarters, width") << 3 << width << false << false << QString();
    QTest::newRow("half turn, page") << 2 << page << false << false << QString();
    QTest::newRow("three quarters, page") << 3 << page << false << false << QString();
    // Pages 2 and 3 make one spread: the landscape page on the left, the
    // upside-down one on the right.
    QTest::newRow("quarter turn, spread's left") << 1 << page << true << false << QString();
    QTest::newRow("half turn, spread's right")
        << 2 << page << true << false << u"pdf-reader-turned-hit-spread-light"_qs;
    QTest::newRow("half turn, spread's right, dark")
        << 2 << page << true << true << u"pdf-reader-turned-hit-spread-dark"_qs;
    QTest::newRow("half turn, zoomed") << 2 << zoom << false << false << QString();
    QTest::newRow("quarter turn, zoomed spread") << 1 << zoom << true << false << QString();
}

// A page turned by its /Rotate, in each fit and spread: a search hit is
// marked over its words as pdftotext places them on the page as shown, and
// a drag over the words selects them, is drawn over them and copies them.
void TestPdfReaderView::turnedPagesMarkHitsAndSelectionsOverTheirWords()
{
    QFETCH(int, pageIndex);
    QFETCH(PdfFitMode, fit);
    QFETCH(bool, twoUp);
    QFETCH(bool, dark);
    QFETCH(QString, renderName);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) places the words this test checks against");
    const QString phrase = u"harbour lights"_qs;
    const QList<PdfTextOracle::Word> words = PdfTextOracle::words(turnedPath, pageIndex);
    const QList<int> hitWords = PdfTextOracle::match(words, phrase);
    QVERIFY(!hitWords.isEmpty());
    const int at = PdfTestFiles::qtPdfTextIndex(turnedPath, pageIndex, phrase);
    QVERIFY(at >= 0);

    m_state->setFitMode(fit == PdfFitMode::custom ? PdfFitMode::page : fit);
    m_state->setTwoUp(twoUp);
    m_state->setDarkReading(dark);
    openBook(turnedPath, pageIndex + 1);
    m_reader->setColorAppearance({ dark, false });
    QTRY_COMPARE(m_state->currentPage(), pageIndex + 1);
    if (fit == PdfFitMode::custom) {
        // The user's zoom: larger than the page fits.
        m_notifications->post(PdfReaderNotifications::zoomIn);
        m_notifications->post(PdfReaderNotifications::zoomIn);
        QTRY_COMPARE(m_state->fitMode(), PdfFitMode::custom);
    }
    QCOMPARE(view()->displayMode(),
             fit == PdfFitMode::width
                 ? PdfDisplayMode::singlePageContinuous
                 : (twoUp ? PdfDisplayMode::twoUp : PdfDisplayMode::singlePage));
    QVERIFY(view()->pageLayout().laidOutPages().contains(pageIndex));
    // The phrase's line in sight.
    QRectF hitArea;
    for (const int w : hitWords)
        hitArea = hitArea.united(words.at(w).box);
    const QRectF hitShown = view()->viewRectFromPage(pageIndex, hitArea);
    if (!QRectF(view()->viewport()->rect()).contains(hitShown))
        view()->setScrollOffset(view()->scrollOffset() + hitShown.center()
                                - QRectF(view()->viewport()->rect()).center());
    waitDrawn();
    const auto shownOf = [&](const QRectF &box) {
        const QRect shown = view()->viewRectFromPage(pageIndex, box).toRect();
        return view()->viewport()->rect().contains(shown) ? shown : QRect();
    };
    const QImage unmarked = view()->viewport()->grab().toImage();

    // The search marks its hit as the reader screen does.
    QSignalSpy ready(view()->document(), &DarkReadingPDFDocument::selectionReady);
    view()->document()->requestSelectionAtIndex(pageIndex, at, int(phrase.size()));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
    PdfTextSelection hit = ready.at(0).at(1).value<PdfTextSelection>();
    hit.isSearchHit = true;
    view()->setCurrentSelection(hit);
    QString misplaced = PdfTextOracle::misplacedMark(hit.bounds, words, hitWords);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    QCoreApplication::processEvents();
    const QImage marked = view()->viewport()->grab().toImage();
    misplaced = PdfTextOracle::misplacedMarkSeen(unmarked, marked, words, hitWords, shownOf);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    if (!renderName.isEmpty())
        save(m_reader, renderName);

    // The person drags over the same words.
    view()->clearSelection();
    QCoreApplication::processEvents();
    const auto [start, end] = PdfTextOracle::dragOver(words, hitWords);
    const QPoint from = view()->viewPointFromPage(pageIndex, start).toPoint();
    const QPoint to = view()->viewPointFromPage(pageIndex, end).toPoint();
    QWidget *surface = view()->viewport();
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(surface, (from + to) / 2);
    QTest::mouseMove(surface, to);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, to);
    QTRY_VERIFY(view()->currentSelection() && !ready.isEmpty()
                && PdfTextOracle::bare(view()->currentSelection()->text)
                    == PdfTextOracle::bare(phrase));
    const PdfTextSelection dragged = *view()->currentSelection();
    QVERIFY(!dragged.isSearchHit);
    misplaced = PdfTextOracle::misplacedMark(dragged.bounds, words, hitWords);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    // What the view draws, without the pill that offers to discuss it.
    auto *pill = view()->viewport()->findChild<SelectionPillView *>(
        QStringLiteral("readerPdf-selectionPill"));
    QTRY_VERIFY(pill && pill->isVisible());
    pill->hide();
    QCoreApplication::processEvents();
    const QImage selected = view()->viewport()->grab().toImage();
    misplaced = PdfTextOracle::misplacedMarkSeen(unmarked, selected, words, hitWords, shownOf);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
    QGuiApplication::clipboard()->clear();
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(PdfTextOracle::bare(QGuiApplication::clipboard()->text()),
                 PdfTextOracle::bare(phrase));
}

void TestPdfReaderView::hoverEdgesInPageFit()
{
    m_state->setFitMode(PdfFitMode::page);
    openBook();
    QWidget *surface = view()->viewport();
    // The moves go to the view itself: the display's pointer is shared with
    // the other windows on it, which may lie over this one.
    const auto hoverAt = [&](QPoint at, PdfHoverEdge edge) {
        QMouseEvent move(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &move);
        return QTest::qWaitFor([&] { return m_state->hoverEdge() == edge; }, 5000);
    };
    QVERIFY(hoverAt(QPoint(40, 300), PdfHoverEdge::left));
    QVERIFY(hoverAt(QPoint(surface->width() / 2, 300), PdfHoverEdge::none));
    QVERIFY(hoverAt(QPoint(surface->width() - 30, 300), PdfHoverEdge::right));
    // Switching to width fit while at an edge clears it and shows a real scroll bar.
    m_state->setFitMode(PdfFitMode::width);
    QTRY_COMPARE(m_state->hoverEdge(), PdfHoverEdge::none);
    QVERIFY(!qobject_cast<InvisibleScroller *>(view()->verticalScrollBar()));
    m_state->setFitMode(PdfFitMode::page);
    QTRY_VERIFY(qobject_cast<InvisibleScroller *>(view()->verticalScrollBar()));
    QVERIFY(hoverAt(QPoint(20, 200), PdfHoverEdge::left));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view(), &leave);
    QCOMPARE(m_state->hoverEdge(), PdfHoverEdge::none);
}

void TestPdfReaderView::passwordPrompt()
{
    openBook(lockedPath);
    QCOMPARE(m_reader->presentation(), PdfView::Presentation::password);
    QVERIFY(m_reader->problemText().contains(u"password"_qs));
    auto *field = m_reader->findChild<QLineEdit *>(QStringLiteral("readerPdf-password"));
    QVERIFY(field && field->isVisible());
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QTest::keyClicks(field, u"guess"_qs);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(m_reader->problemText().contains(u"incorrect"_qs));
    save(m_reader, QStringLiteral("pdf-reader-password-light"));
    QTest::keyClicks(field, u"secret"_qs);
    auto *open = m_reader->findChild<QPushButton *>();
    QVERIFY(open);
    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_COMPARE(m_reader->presentation(), PdfView::Presentation::pages);
    QVERIFY(view()->isVisible());
    waitDrawn();
}

void TestPdfReaderView::unreadableFilesShowWhy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("headline");
    QTest::newRow("no pages") << PdfTestFiles::noPages() << u"This PDF has no pages"_qs;
    QTest::newRow("not a PDF") << QByteArray("not a pdf") << u"This PDF cannot be opened"_qs;
    QTest::newRow("missing") << QByteArray() << u"This PDF cannot be opened"_qs;
}

void TestPdfReaderView::unreadableFilesShowWhy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, headline);
    const QString path = m_home.path() + u"/unreadable.pdf"_qs;
    QFile::remove(path);
    if (!bytes.isEmpty())
        QVERIFY(PdfTestFiles::write(path, bytes));
    openBook(path);
    QCOMPARE(m_reader->presentation(), PdfView::Presentation::problem);
    QVERIFY2(m_reader->problemText().startsWith(headline), qPrintable(m_reader->problemText()));
    QVERIFY(!view()->isVisible());
    // Keys and the bridge's updates do nothing harmful without pages.
    m_state->setCurrentPage(3);
    m_state->setFitMode(PdfFitMode::page);
    QTest::qWait(0);
    QVERIFY(!m_state->canGoToNext());
}

void TestPdfReaderView::damagedPageShowsEmptyAndTheRestReads()
{
    const QString path = m_home.path() + u"/broken.pdf"_qs;
    QVERIFY(PdfTestFiles::write(path, PdfTestFiles::brokenSecondPage()));
    m_state->setFitMode(PdfFitMode::page);
    openBook(path);
    QCOMPARE(m_reader->presentation(), PdfView::Presentation::pages);
    QCOMPARE(view()->pageCount(), 2);
    waitDrawn();
    // Page 1 shows its black square.
    QImage shot = view()->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(view()->pageRectInView(0).center().toPoint()), QColor(Qt::black));
    // Page 2 cannot be drawn: an empty page in its place, fitted like any other.
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_PageDown);
    QTRY_COMPARE(m_state->currentPage(), 2);
    waitDrawn();
    const QRectF second = view()->pageRectInView(1);
    QVERIFY(!second.isEmpty());
    QVERIFY(QRectF(view()->viewport()->rect()).contains(second.adjusted(1, 1, -1, -1)));
    shot = view()->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(second.center().toPoint()), QColor(Qt::white));
    // And the reader goes back to the readable page.
    QTest::keyClick(view(), Qt::Key_Home);
    QTRY_COMPARE(m_state->currentPage(), 1);
    waitDrawn();
    shot = view()->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(view()->pageRectInView(0).center().toPoint()), QColor(Qt::black));
}

// The book opens on its saved page as soon as that page's own size is known;
// the other pages' sizes (here unlike the first's) arrive after it is drawn
// and move nothing on screen.
void TestPdfReaderView::restoredPageStaysWhenTheSizesArrive()
{
    const QString path = m_out.filePath(u"mixed-sizes.pdf"_qs);
    QVERIFY(PdfTestFiles::writeMixedSizes(path, 150));
    openBook(path, 101);
    QTRY_VERIFY_WITH_TIMEOUT(view()->document()->isFullyRead(), 10000);
    waitDrawn();
    QCOMPARE(m_state->currentPage(), 101);
    QCOMPARE(view()->currentPageIndex(), 100);
    // The page's top is at the top of the view, at its own size.
    const QRectF page = view()->pageRectInView(100);
    QVERIFY2(qAbs(page.top()) <= 2 + view()->pageBreakMargins().bottom(),
             qPrintable(QStringLiteral("%1").arg(page.top())));
    const QSizeF points = view()->document()->pagePointSize(100);
    QVERIFY(qAbs(page.width() / page.height() - points.width() / points.height()) < 0.02);
}

void TestPdfReaderView::tableOfContents()
{
    openBook();
    QTRY_VERIFY(view()->document()->isFullyRead());
    const QList<PDFOutlineItem> items = view()->document()->tableOfContents();
    for (bool dark : { false, true }) {
        PdfTOCView toc(items, themes());
        toc.setColorAppearance({ dark, false });
        QPalette p = toc.palette();
        p.setColor(QPalette::Window, dark ? QColor(0x1C, 0x1E, 0x1D) : QColor(0xFA, 0xFA, 0xF7));
        toc.setPalette(p);
        toc.setAutoFillBackground(true);
        toc.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toc));
        const QList<PdfTOCRow *> rows = toc.findChildren<PdfTOCRow *>();
        QCOMPARE(rows.size(), 24);
        save(&toc, QStringLiteral("pdf-toc-%1").arg(dark ? u"dark"_qs : u"light"_qs));
        QSignalSpy selected(&toc, &PdfTOCView::pageSelected);
        if (!dark) {
            QTest::mouseClick(rows.at(2), Qt::LeftButton);
        } else {
            // By keys: down twice from the first row, then Enter.
            toc.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&toc));
            rows.at(0)->setFocus();
            QTest::keyClick(rows.at(0), Qt::Key_Down);
            QVERIFY(rows.at(1)->hasFocus());
            QTest::keyClick(rows.at(1), Qt::Key_Down);
            QVERIFY(rows.at(2)->hasFocus());
            QTest::keyClick(rows.at(2), Qt::Key_Return);
            QTRY_COMPARE(selected.count(), 1);
        }
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toInt(), 12);
        QVERIFY(toc.isVisible()); // it does not close itself
    }
    PdfTOCView toc(items, themes());
    const QUuid a = items.at(0).id;
    const QUuid b = items.at(1).id;
    // Entering B before leaving A keeps B marked.
    toc.rowEntered(a);
    toc.rowEntered(b);
    toc.rowLeft(a);
    QCOMPARE(toc.hoveredId(), std::optional<QUuid>(b));
    toc.rowLeft(b);
    QVERIFY(!toc.hoveredId());
    PdfTOCView empty({}, themes());
    auto *label = empty.findChild<QLabel *>(QStringLiteral("readerPdf-toc-empty"));
    QVERIFY(label);
    QCOMPARE(label->text(), u"No Table of Contents"_qs);
    QCOMPARE(label->size(), QSize(306, 60));
}

void TestPdfReaderView::allPagesGrid()
{
    openBook(bookPath, 58);
    DarkReadingPDFDocument &document = *view()->document();
    for (bool dark : { false, true }) {
        PdfAllPagesSheet sheet(document, 57, m_services->root().pdfThumbCache(),
                               m_services->root().pdfThumbRenderer(), themes(), { dark, false },
                               m_window.get());
        QCOMPARE(sheet.title(), u"All Pages (180)"_qs);
        QSignalSpy jumps(&sheet, &PdfAllPagesSheet::jumpRequested);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        PdfAllPagesGrid *grid = sheet.grid();
        QCOMPARE(grid->cell(0)->objectName(), u"readerPdf-grid-page-1"_qs);
        QCOMPARE(grid->cell(179)->objectName(), u"readerPdf-grid-page-180"_qs);
        QCOMPARE(grid->cell(11)->accessibleName(), u"Page 12"_qs);
        QVERIFY(grid->cell(57)->isChecked());
        QVERIFY(!grid->cell(56)->isChecked());
        QVERIFY(grid->columnCount() >= 4);
        // The current page's cell is centred shortly after the sheet appears.
        QTRY_VERIFY(qAbs(grid->cell(57)->geometry().center().y()
                         - grid->verticalScrollBar()->value() - grid->viewport()->height() / 2)
                    <= 2);
        // The cells in view load their thumbnails.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int page : grid->visiblePages()) {
                    if (grid->cell(page)->thumb()->image().isNull())
                        return false;
                }
                return !grid->visiblePages().isEmpty();
            }(),
            15000);
        QVERIFY(grid->cell(179)->thumb()->image().isNull()); // far away: not loaded
        save(&sheet, QStringLiteral("pdf-all-pages-%1").arg(dark ? u"dark"_qs : u"light"_qs));
        if (!dark) {
            // Keys start at the current page and move by cell and by row.
            QTRY_VERIFY(grid->cell(57)->hasFocus());
            QTest::keyClick(grid->cell(57), Qt::Key_Right);
            QVERIFY(grid->cell(58)->hasFocus());
            QTest::keyClick(grid->cell(58), Qt::Key_Down);
            QVERIFY(grid->cell(58 + grid->columnCount())->hasFocus());
            QTest::keyClick(grid->cell(58 + grid->columnCount()), Qt::Key_End);
            QVERIFY(grid->cell(179)->hasFocus());
            QTRY_VERIFY(grid->visiblePages().contains(179));
            // Escape closes without a jump.
            QTest::keyClick(&sheet, Qt::Key_Escape);
            QVERIFY(!sheet.isVisible());
            QCOMPARE(jumps.count(), 0);
            continue;
        }
        // Reopened in dark reading the inverted thumbnails are cached apart.
        grid->scrollToPage(11);
        QTRY_VERIFY(!grid->cell(11)->thumb()->image().isNull());
        QTest::mouseClick(grid->cell(11), Qt::LeftButton);
        QCOMPARE(jumps.count(), 1);
        QCOMPARE(jumps.at(0).at(0).toInt(), 11);
        QVERIFY(!sheet.isVisible());
    }
    // A second opening shows cached thumbnails at once, with no render.
    PdfAllPagesSheet again(document, 57, m_services->root().pdfThumbCache(),
                           m_services->root().pdfThumbRenderer(), themes(), {}, m_window.get());
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    again.grid()->scrollToPage(57);
    QVERIFY(!again.grid()->cell(57)->thumb()->image().isNull());
    // Enter on the focused cell chooses its page.
    QSignalSpy jumps(&again, &PdfAllPagesSheet::jumpRequested);
    QTRY_VERIFY(again.grid()->cell(57)->hasFocus());
    QTest::keyClick(again.grid()->cell(57), Qt::Key_Return);
    QTRY_COMPARE(jumps.count(), 1);
    QCOMPARE(jumps.at(0).at(0).toInt(), 57);
}

QTEST_MAIN(TestPdfReaderView)
#include "tst_PdfReaderView.moc"
