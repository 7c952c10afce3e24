/*
 * Checks the rules of the page view without a window, by feeding plain values to one class at a
 * time. The restore guard gets page reports while the test moves a manual clock, so its verdicts
 * follow from begin(), the reports and the milliseconds passed. The pill tests compare exact
 * rectangles from place(), and the state test counts signals. The cache tests insert images
 * between calls of beginFrame(), which decide what may be evicted.
 */
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "reader/pdf/PdfReaderPreferences.h"
#include "reader/pdf/PdfRenderCache.h"
#include "reader/pdf/PdfRestoreGuard.h"
#include "reader/pdf/PdfSelectionPillPlacement.h"
#include "reader/pdf/PdfViewState.h"

#include "TestHome.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using namespace folivo;

// The headless rules of the page view's bridge: the restore guard's
// deadlines, where the selection pill goes, the one-time fit-mode migration,
// the shared view state, and the bound of the page image cache.
class TestPdfViewLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void restoreGuardSendsBackWithinTheSoftDeadline();
    void restoreGuardConfirmationShortensTheHold();
    void restoreGuardNeverHoldsPastTheHardDeadline();
    void pillPlacement_data();
    void pillPlacement();
    void pillPlacementByLines_data();
    void pillPlacementByLines();
    void fitModeMigratesOnce();
    void stateAnnouncesOnlyChanges();
    void renderCacheStaysBounded();
    void renderCacheKeepsWhatIsOnScreen();
    void renderCacheShowsTheClosestSize();

private:
    // Gives the migration test a directory for its defaults file.
    TestHome m_home;
};

void TestPdfViewLogic::restoreGuardSendsBackWithinTheSoftDeadline()
{
    ManualClock clock;
    PdfRestoreGuard guard(clock);
    // Before begin() there is no page to return to, so a report asks for nothing.
    QCOMPARE(guard.onPageReport(3), PdfRestoreGuard::Verdict::idle);
    guard.begin(4); // opened at page 5
    clock.advance(1000ms);
    // A layout jump to page 1 within 1.5 s is sent back.
    QCOMPARE(guard.onPageReport(0), PdfRestoreGuard::Verdict::sendBack);
    // Sending back does not end the hold: the target stays until a deadline passes or clear() is
    // called.
    QCOMPARE(guard.target(), std::optional<int>(4));
    clock.advance(600ms);
    // 1000 + 600 ms is past the soft deadline of 1500 ms. The report that finds this out also ends
    // the hold.
    QCOMPARE(guard.onPageReport(0), PdfRestoreGuard::Verdict::expired);
    QVERIFY(!guard.isHolding());
    // A user scroll ends the hold at once.
    guard.begin(7);
    guard.clear();
    QCOMPARE(guard.onPageReport(0), PdfRestoreGuard::Verdict::idle);
}

void TestPdfViewLogic::restoreGuardConfirmationShortensTheHold()
{
    ManualClock clock;
    PdfRestoreGuard guard(clock);
    guard.begin(4);
    clock.advance(200ms);
    QCOMPARE(guard.onPageReport(4), PdfRestoreGuard::Verdict::confirmed);
    // Confirmation pulls the soft deadline in from 1500 ms to 200 + 500 = 700 ms after begin().
    // The reports below come at 600 ms, still sent back, and at 800 ms, expired.
    QCOMPARE(guard.softDeadline(), clock.now().addMSecs(500));
    clock.advance(400ms);
    QCOMPARE(guard.onPageReport(1), PdfRestoreGuard::Verdict::sendBack);
    clock.advance(200ms);
    QCOMPARE(guard.onPageReport(1), PdfRestoreGuard::Verdict::expired);
}

void TestPdfViewLogic::restoreGuardNeverHoldsPastTheHardDeadline()
{
    ManualClock clock;
    PdfRestoreGuard guard(clock);
    guard.begin(9);
    // Each report comes 450 ms after the last, within the 500 ms a confirmation grants, so the
    // soft deadline keeps moving. The fifth, at 2250 ms, would put it at 2750 ms, but it may not
    // pass the hard deadline.
    for (int i = 0; i < 5; ++i) {
        clock.advance(450ms);
        QCOMPARE(guard.onPageReport(9), PdfRestoreGuard::Verdict::confirmed);
        QVERIFY(guard.softDeadline() <= guard.hardDeadline());
    }
    QVERIFY(guard.isBeforeHardDeadline());
    clock.advance(300ms); // 2.55 s after the start
    QVERIFY(!guard.isBeforeHardDeadline());
    // Even a report of the wanted page is answered with expired now, so confirmations cannot renew
    // the hold for good.
    QCOMPARE(guard.onPageReport(9), PdfRestoreGuard::Verdict::expired);
}

void TestPdfViewLogic::pillPlacement_data()
{
    QTest::addColumn<QRectF>("selection");
    // The pill is centred on the selection and 34 high. In the first row x = 300 + 50 - 60 = 290
    // and y = 200 - 8 - 34 = 158.
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<bool>("arrowAtBottom");
    // View 800 x 600, pill 120 wide.
    QTest::newRow("room above: pill 8 above the selection")
        << QRectF(300, 200, 100, 40) << QRectF(290, 158, 120, 34) << true;
    // Above would start at 20 - 8 - 34 = -22, outside the view, so y = 20 + 40 + 8 = 68.
    QTest::newRow("near the top: below, arrow on top")
        << QRectF(300, 20, 100, 40) << QRectF(290, 68, 120, 34) << false;
    // Neither side has room: below would start at 595 + 8 = 603, so y is held at 600 - 8 - 34 =
    // 558, over the selection.
    QTest::newRow("whole height selected: kept 8 inside the bottom")
        << QRectF(300, 10, 100, 585) << QRectF(290, 558, 120, 34) << false;
    // Centring gives x = 780 - 60 = 720, held at 800 - 120 - 8 = 672.
    QTest::newRow("near the right edge: 8 inside")
        << QRectF(760, 300, 40, 20) << QRectF(672, 258, 120, 34) << true;
    QTest::newRow("near the left edge: 8 inside")
        << QRectF(0, 300, 30, 20) << QRectF(8, 258, 120, 34) << true;
}

void TestPdfViewLogic::pillPlacement()
{
    QFETCH(QRectF, selection);
    QFETCH(QRectF, frame);
    QFETCH(bool, arrowAtBottom);
    const auto placement = PdfSelectionPillPlacement::place(selection, QSizeF(800, 600), 120);
    QCOMPARE(placement.frame, frame);
    QCOMPARE(placement.arrowAtBottom, arrowAtBottom);
}

void TestPdfViewLogic::pillPlacementByLines_data()
{
    QTest::addColumn<QList<QRectF>>("lines");
    // Frames here follow one line, not the union of all. In the spread row the line at y = 10
    // gives x = 440 + 150 - 60 = 530 and y = 10 + 20 + 8 = 38.
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<bool>("arrowAtBottom");
    // A selection across a spread: the last line of the left page and the
    // first of the right one; their union fills the view's height.
    QTest::newRow("across a spread: under the right page's top line")
        << QList<QRectF> { QRectF(40, 560, 300, 20), QRectF(440, 10, 300, 20) }
        << QRectF(530, 38, 120, 34) << false;
    QTest::newRow("one line at the top: below it")
        << QList<QRectF> { QRectF(100, 10, 200, 20) } << QRectF(140, 38, 120, 34) << false;
    QTest::newRow("several lines: above the first")
        << QList<QRectF> { QRectF(100, 300, 200, 20), QRectF(100, 320, 200, 20) }
        << QRectF(140, 258, 120, 34) << true;
    // The pill covers y from 38 to 72, inside the gap from 30 to 120.
    QTest::newRow("lines top to bottom of the view: over the gap between two")
        << QList<QRectF> { QRectF(100, 10, 200, 20), QRectF(100, 120, 200, 20),
                           QRectF(100, 570, 200, 20) }
        << QRectF(140, 38, 120, 34) << false;
}

void TestPdfViewLogic::pillPlacementByLines()
{
    QFETCH(QList<QRectF>, lines);
    QFETCH(QRectF, frame);
    QFETCH(bool, arrowAtBottom);
    const auto placement = PdfSelectionPillPlacement::place(lines, QSizeF(800, 600), 120);
    QCOMPARE(placement.frame, frame);
    QCOMPARE(placement.arrowAtBottom, arrowAtBottom);
    // Inside the view, over none of the selected lines.
    QVERIFY(QRectF(0, 0, 800, 600).contains(placement.frame));
    // The rectangle overload cannot promise this: its whole-height row lays the pill over the
    // selection.
    for (const QRectF &line : lines)
        QVERIFY(!line.intersects(placement.frame));
}

void TestPdfViewLogic::fitModeMigratesOnce()
{
    Defaults defaults(m_home.path() + u"/defaults.json"_qs);
    defaults.setValue(PdfReaderPreferences::fitModeKey, u"page"_qs);
    // The first call rewrites the stored "page" to "width" and sets a flag in the same store.
    QCOMPARE(PdfReaderPreferences::migrateFitModeOnce(defaults), u"width"_qs);
    QCOMPARE(defaults.string(PdfReaderPreferences::fitModeKey), u"width"_qs);
    QVERIFY(defaults.boolean(u"folivo.mac.pdf.fillScrollMigratedD228"_qs));
    defaults.setValue(PdfReaderPreferences::fitModeKey, u"page"_qs);
    // With the flag set, a "page" chosen later survives in the store although the call still
    // returns "width". Its result is therefore not a reading of the stored mode here.
    QCOMPARE(PdfReaderPreferences::migrateFitModeOnce(defaults), u"width"_qs);
    QCOMPARE(defaults.string(PdfReaderPreferences::fitModeKey), u"page"_qs);
}

void TestPdfViewLogic::stateAnnouncesOnlyChanges()
{
    PdfViewState state;
    // The spies have to be connected before the setters run, since they count only what is emitted
    // afterwards.
    QSignalSpy changed(&state, &PdfViewState::changed);
    QSignalSpy page(&state, &PdfViewState::currentPageChanged);
    state.setCurrentPage(1); // already 1
    state.setCurrentPage(5);
    state.setFitMode(PdfFitMode::width); // the default
    state.setFitMode(PdfFitMode::page);
    state.setDarkReading(true);
    state.setHoverEdge(PdfHoverEdge::none);
    QCOMPARE(page.count(), 1);
    // The three are page 5, fit mode page and dark reading. A new page raises both signals;
    // setting a value already held raises none.
    QCOMPARE(changed.count(), 3);
}

void TestPdfViewLogic::renderCacheStaysBounded()
{
    // Scrolling through 500 pages of 840 x 1192: the cache keeps to its bound.
    PdfRenderCache cache(40LL * 1024 * 1024);
    QImage page(840, 1192, QImage::Format_RGB32);
    for (int i = 0; i < 500; ++i) {
        // A new frame each time means earlier pages no longer count as on screen and may be
        // evicted. Within a single frame they would pile up past the bound.
        cache.beginFrame();
        cache.insert({ i, page.size() }, page);
        QVERIFY(cache.bytes() <= cache.byteLimit());
    }
    // One image takes 840 x 1192 x 4 = 4,005,120 bytes, so 40 MiB hold 10 of them.
    QCOMPARE(cache.count(), int(cache.byteLimit() / (840 * 1192 * 4)));
    QVERIFY(cache.contains({ 499, page.size() }));
    QVERIFY(!cache.contains({ 0, page.size() }));
}

void TestPdfViewLogic::renderCacheKeepsWhatIsOnScreen()
{
    PdfRenderCache cache(10LL * 1024 * 1024);
    // Three of these make 12,000,000 bytes, above the bound of 10,485,760.
    QImage big(1000, 1000, QImage::Format_RGB32); // 4 MB each
    cache.beginFrame();
    cache.insert({ 0, big.size() }, big);
    cache.insert({ 1, big.size() }, big);
    cache.insert({ 2, big.size() }, big);
    // Three pages on screen in one frame pass the bound rather than vanish.
    QCOMPARE(cache.count(), 3);
    cache.beginFrame();
    QVERIFY(!cache.exact({ 2, big.size() }).isNull());
    // This insert brings the total to 16,000,000 bytes. Dropping page 0 leaves 12,000,000, still
    // too much, so page 1 has to go as well, which leaves pages 2 and 3 with 8,000,000.
    cache.insert({ 3, big.size() }, big);
    // The next frame lets the pages no longer looked at go, oldest first.
    QVERIFY(!cache.contains({ 0, big.size() }));
    QVERIFY(cache.contains({ 2, big.size() }));
    QVERIFY(cache.contains({ 3, big.size() }));
    QVERIFY(cache.bytes() <= cache.byteLimit());
}

void TestPdfViewLogic::renderCacheShowsTheClosestSize()
{
    PdfRenderCache cache;
    cache.insert({ 4, QSize(400, 600) }, QImage(400, 600, QImage::Format_RGB32));
    cache.insert({ 4, QSize(800, 1200) }, QImage(800, 1200, QImage::Format_RGB32));
    // The image is one pixel wider than its key says, so a width of 801 proves that this entry
    // answered.
    cache.insert({ 4, QSize(800, 1200), true }, QImage(801, 1200, QImage::Format_RGB32));
    // 700 is 100 away from 800 and 300 away from 400; for the 500 below it is the other way round.
    QCOMPARE(cache.best({ 4, QSize(700, 1050) }).width(), 800);
    QCOMPARE(cache.best({ 4, QSize(500, 750) }).width(), 400);
    // Another look (inverted) or another page is never shown in its place.
    QCOMPARE(cache.best({ 4, QSize(400, 600), true }).width(), 801);
    QVERIFY(cache.best({ 5, QSize(400, 600) }).isNull());
    QVERIFY(cache.exact({ 4, QSize(700, 1050) }).isNull());
}

QTEST_GUILESS_MAIN(TestPdfViewLogic)
#include "tst_PdfViewLogic.moc"
