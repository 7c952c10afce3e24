/*
 * Checks the fit scales, zoom steps and page rectangles of PdfFitMetrics and PdfPageLayout against
 * numbers worked out by hand. Where a test has a twin ending in _data, Qt Test runs the twin first
 * and then the test once per row, so column names and types must match the QFETCH lines. The
 * layout tests fill a PdfPageLayout::Input, build the layout from it and query the result. Page
 * sizes and the bottom margin go in as page units, and rectangles come out multiplied by the
 * scale. The slots share no state.
 */
#include "reader/pdf/PdfFitMetrics.h"
#include "reader/pdf/PdfPageLayout.h"

#include <QtTest>

using namespace folivo;

// The scales of width, page and custom fit for pages of odd sizes, the page
// gap, the zoom steps, and where the page view puts pages.
class TestPdfFitAndLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fitScale_data();
    void fitScale();
    void pageGap();
    void zoomSteps();
    void continuousColumn();
    void bookSpread_data();
    void bookSpread();
    void pagesInArea();
    void damagedPageSize();
};

void TestPdfFitAndLayout::fitScale_data()
{
    QTest::addColumn<PdfFitMode>("mode");
    QTest::addColumn<QSizeF>("view");
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<double>("scale");

    // Two pages side by side need 1000 of width, so 1000 / 1000 and 700 / 700 both give 1. The
    // single-page row below gets 1000 / 500 = 2 from the width, and the height's 1 wins as the
    // smaller.
    QTest::newRow("page fit two-up 500x700 in 1000x700")
        << PdfFitMode::page << QSizeF(1000, 700) << QSizeF(500, 700) << true << true << 1.0;
    QTest::newRow("page fit single 500x700 in 1000x700")
        << PdfFitMode::page << QSizeF(1000, 700) << QSizeF(500, 700) << false << true << 1.0;
    // The smaller quotient wins: 800 / 842 is about 0.95, while 900 / 595 is about 1.51.
    QTest::newRow("page fit of a landscape page limited by width")
        << PdfFitMode::page << QSizeF(800, 900) << QSizeF(842, 595) << false << true
        << 800.0 / 842.0;
    // The doubled width of 180 would allow 1200 / 180, about 6.67, so the height decides with
    // about 0.43.
    QTest::newRow("page fit two-up of a tall strip limited by height")
        << PdfFitMode::page << QSizeF(1200, 600) << QSizeF(90, 1400) << true << true
        << 600.0 / 1400.0;
    QTest::newRow("width fit of an A5 page")
        << PdfFitMode::width << QSizeF(900, 600) << QSizeF(419.556, 595.304) << false << true
        << 900.0 / 419.556;
    // 600 / 300 = 2; counting two pages across would give 1.
    QTest::newRow("width fit ignores two-up")
        << PdfFitMode::width << QSizeF(600, 400) << QSizeF(300, 900) << true << true << 2.0;
    // A view width of exactly 10 gives no fit, while 10.5 in the next row gives 10.5 / 21 = 0.5,
    // so the limit itself is excluded. The scale in rows that do not apply is a filler that is
    // never compared.
    QTest::newRow("narrow view applies no fit")
        << PdfFitMode::width << QSizeF(10, 600) << QSizeF(300, 400) << false << false << 0.0;
    QTest::newRow("a view just wider than 10 fits")
        << PdfFitMode::width << QSizeF(10.5, 600) << QSizeF(21, 400) << false << true << 0.5;
    QTest::newRow("custom keeps the user's zoom")
        << PdfFitMode::custom << QSizeF(900, 600) << QSizeF(300, 400) << false << false << 0.0;
    // The page width is the divisor in a width fit, so zero has to give no result instead of an
    // infinite scale. The next row does the same for the height in page fit.
    QTest::newRow("page without width")
        << PdfFitMode::width << QSizeF(900, 600) << QSizeF(0, 400) << false << false << 0.0;
    QTest::newRow("page without height in page fit")
        << PdfFitMode::page << QSizeF(900, 600) << QSizeF(300, 0) << false << false << 0.0;
}

void TestPdfFitAndLayout::fitScale()
{
    QFETCH(PdfFitMode, mode);
    QFETCH(QSizeF, view);
    QFETCH(QSizeF, page);
    QFETCH(bool, twoUp);
    QFETCH(bool, applies);
    QFETCH(double, scale);
    const std::optional<PdfFitScale> fit = PdfFitMetrics::fitFor(mode, view, page, twoUp);
    // QCOMPARE leaves the function on a mismatch, so an empty result past this point is the
    // expected one and has no scales to read.
    QCOMPARE(fit.has_value(), applies);
    if (!fit)
        return;
    // The tolerance absorbs rounding in quotients such as 800 / 842.
    QVERIFY(qAbs(fit->scale - scale) < 1e-9);
    // The lower zoom limit follows the fit, at half its scale, while the upper limit stays at 4
    // whatever the page.
    QVERIFY(qAbs(fit->minScale - scale / 2) < 1e-9);
    QCOMPARE(fit->maxScale, 4.0);
}

void TestPdfFitAndLayout::pageGap()
{
    // 8 points on screen: 4 page units at scale 2, capped for tiny scales.
    QCOMPARE(PdfFitMetrics::pageBreakBottomMargin(PdfFitMode::width, 2), 4.0);
    // 8 / 0.001 would be 8000; the cap holds it at 800.
    QCOMPARE(PdfFitMetrics::pageBreakBottomMargin(PdfFitMode::width, 0.001), 800.0);
    QCOMPARE(PdfFitMetrics::pageBreakBottomMargin(PdfFitMode::page, 2), 0.0);
    QCOMPARE(PdfFitMetrics::pageBreakBottomMargin(PdfFitMode::custom, 1), 0.0);
    // Scales 0.0009 apart count as equal and 0.0011 apart as different, so the threshold lies
    // between the two.
    QVERIFY(!PdfFitMetrics::scaleDiffers(1.0, 1.0009));
    QVERIFY(PdfFitMetrics::scaleDiffers(1.0, 1.0011));
}

void TestPdfFitAndLayout::zoomSteps()
{
    // A step adds or takes 0.25 and is then held within 0.5 to 4: 3.9 + 0.25 = 4.15 becomes 4, and
    // 0.6 - 0.25 = 0.35 becomes 0.5.
    QCOMPARE(PdfFitMetrics::zoomedIn(3.9), 4.0);
    QCOMPARE(PdfFitMetrics::zoomedIn(1.0), 1.25);
    QCOMPARE(PdfFitMetrics::zoomedOut(0.6), 0.5);
    QCOMPARE(PdfFitMetrics::zoomedOut(2.0), 1.75);
}

void TestPdfFitAndLayout::continuousColumn()
{
    PdfPageLayout::Input in;
    in.pageSizes = { QSizeF(400, 600), QSizeF(600, 400), QSizeF(400, 600) };
    in.scale = 2;
    in.mode = PdfDisplayMode::singlePageContinuous;
    in.viewport = QSizeF(1000, 500);
    in.bottomMargin = 4; // 8 pixels at scale 2
    const PdfPageLayout layout(in);
    QCOMPARE(layout.laidOutPages(), (QList<int> { 0, 1, 2 }));
    // The column is as wide as the widest page (1200) and each page is centred in it.
    QCOMPARE(layout.documentSize(), QSizeF(1200, 1200 + 8 + 800 + 8 + 1200 + 8));
    // x is (1200 - 800) / 2 = 200. The column is wider than the 1000 pixel viewport, so centring
    // goes by the column.
    QCOMPARE(layout.pageRect(0), QRectF(200, 0, 800, 1200));
    QCOMPARE(layout.pageRect(1), QRectF(0, 1208, 1200, 800));
    // y is 1208 + 800 + 8 = 2016. The last page also has a gap below it, which gives the document
    // height of 3224.
    QCOMPARE(layout.pageRect(2), QRectF(200, 2016, 800, 1200));
}

void TestPdfFitAndLayout::bookSpread_data()
{
    // This is an index from 0, while the row names count pages from 1.
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<QRectF>>("rects");
    // Viewport 1000 x 700, pages 500 x 700 at scale 1: the spread fills it.
    QTest::newRow("page 1 alone on the right")
        << 0 << 5 << QList<int> { 0 } << QList<QRectF> { QRectF(500, 0, 500, 700) };
    // Index 2 is the right page of its spread, so the layout has to step back to index 1 to begin
    // it.
    QTest::newRow("pages 2 and 3 side by side")
        << 2 << 5 << QList<int> { 1, 2 }
        << QList<QRectF> { QRectF(0, 0, 500, 700), QRectF(500, 0, 500, 700) };
    QTest::newRow("a lone last page on the left")
        << 3 << 4 << QList<int> { 3 } << QList<QRectF> { QRectF(0, 0, 500, 700) };
}

void TestPdfFitAndLayout::bookSpread()
{
    QFETCH(int, current);
    QFETCH(int, count);
    QFETCH(QList<int>, shown);
    QFETCH(QList<QRectF>, rects);
    PdfPageLayout::Input in;
    in.pageSizes = QList<QSizeF>(count, QSizeF(500, 700));
    in.scale = 1;
    in.mode = PdfDisplayMode::twoUp;
    in.currentIndex = current;
    in.viewport = QSizeF(1000, 700);
    const PdfPageLayout layout(in);
    QCOMPARE(layout.laidOutPages(), shown);
    // rects runs parallel to shown, so both lists in a row need the same length.
    for (int i = 0; i < shown.size(); ++i)
        QCOMPARE(layout.pageRect(shown.at(i)), rects.at(i));
    // The size stays that of a full spread even when one half is empty.
    QCOMPARE(layout.documentSize(), QSizeF(1000, 700));
    // Pages of other spreads are not laid out.
    for (int page = 0; page < count; ++page)
        QCOMPARE(layout.pageRect(page).isEmpty(), !shown.contains(page));
}

void TestPdfFitAndLayout::pagesInArea()
{
    PdfPageLayout::Input in;
    // The mode is left at its default here, and the expected pages rely on that default stacking
    // pages in one column.
    in.pageSizes = QList<QSizeF>(500, QSizeF(420, 595));
    in.scale = 2;
    in.viewport = QSizeF(840, 600);
    in.bottomMargin = 4;
    const PdfPageLayout layout(in);
    // Page pitch: 1190 + 8 pixels. A viewport at y = 1198 * 100 + 1000 shows pages 100 and 101.
    const QRectF viewport(0, 1198.0 * 100 + 1000, 840, 600);
    // The area covers y 120800 to 121400. Page 100 ends at 119800 + 1190 = 120990 and page 101
    // starts at 120998, so both are met.
    QCOMPARE(layout.pagesIn(viewport), (QList<int> { 100, 101 }));
    QCOMPARE(layout.pagesIn(QRectF(0, 0, 840, 10)), (QList<int> { 0 }));
    // An area below the document gives an empty list, not the last page.
    QCOMPARE(layout.pagesIn(QRectF(0, layout.documentSize().height() + 10, 840, 10)),
             QList<int> {});
}

void TestPdfFitAndLayout::damagedPageSize()
{
    // A page whose size the file does not give takes the first page's size.
    PdfPageLayout::Input in;
    // A default QSizeF is invalid, with -1 for width and height, and stands for the missing size.
    in.pageSizes = { QSizeF(300, 400), QSizeF(), QSizeF(300, 400) };
    in.scale = 1;
    in.viewport = QSizeF(300, 400);
    const PdfPageLayout layout(in);
    QCOMPARE(layout.pageRect(1).size(), QSizeF(300, 400));
}

QTEST_GUILESS_MAIN(TestPdfFitAndLayout)
#include "tst_PdfFitAndLayout.moc"
