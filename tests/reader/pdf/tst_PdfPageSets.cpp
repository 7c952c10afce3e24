/*
 * Checks three groups of functions that work on plain values: the pairing of pages into spreads,
 * the choice of pages that count as visible, and the whitespace and CJK rules for selected text.
 * Most cases are rows of a _data slot, which Qt Test feeds one by one to the slot of the same
 * name. Two ways of counting meet here: a PdfViewportSnapshot holds page indexes from 0, while the
 * spread functions and the visible-page results use page numbers from 1.
 */
#include "reader/pdf/PdfDiscussionPages.h"
#include "reader/pdf/PdfSpreadGeometry.h"
#include "reader/pdf/PdfTextCleanup.h"

#include <QtTest>

using namespace folivo;

// Which pages the PDF reader shows, the two-up spread rule, and the clean-up
// of selected text before it becomes a quote.
class TestPdfPageSets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void spreadPages_data();
    void spreadPages();
    void spreadSteps();
    void visiblePages_data();
    void visiblePages();
    void whitespace_data();
    void whitespace();
    void cjkTest_data();
    void cjkTest();
};

void TestPdfPageSets::spreadPages_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("first page alone") << 1 << 9 << QList<int> { 1 };
    // An even page opens a spread and the following odd page closes it, so pages 2 and 3 give the
    // same pair.
    QTest::newRow("page 2 pairs with 3") << 2 << 9 << QList<int> { 2, 3 };
    QTest::newRow("page 3 pairs with 2") << 3 << 9 << QList<int> { 2, 3 };
    // Page 5 would complete the pair but lies past the count, so it is left out.
    QTest::newRow("last even page alone") << 4 << 4 << QList<int> { 4 };
    QTest::newRow("page 4 of 5 pairs") << 4 << 5 << QList<int> { 4, 5 };
    // 7 is first brought down to 5, whose spread starts at 4. Pages below 1 are brought up to 1 in
    // the same way.
    QTest::newRow("past the end clamps to the last spread") << 7 << 5 << QList<int> { 4, 5 };
    QTest::newRow("page 0") << 0 << 9 << QList<int> { 1 };
    QTest::newRow("negative page") << -3 << 9 << QList<int> { 1 };
    // A count of 0 sets no upper limit: page 6 is not clamped and its partner 7 is kept.
    QTest::newRow("unknown count") << 6 << 0 << QList<int> { 6, 7 };
    QTest::newRow("one-page document") << 1 << 1 << QList<int> { 1 };
}

void TestPdfPageSets::spreadPages()
{
    QFETCH(int, page);
    QFETCH(int, count);
    QFETCH(QList<int>, expected);
    QCOMPARE(PdfSpreadGeometry::spreadPages(page, count), expected);
}

void TestPdfPageSets::spreadSteps()
{
    // Turning spreads in a 6-page book: 1 | 2-3 | 4-5 | 6.
    QCOMPARE(PdfSpreadGeometry::nextSpreadStart(1, 6), 2);
    // The step goes from the spread that holds the page, so 3 leads to 4 just as 2 would.
    QCOMPARE(PdfSpreadGeometry::nextSpreadStart(3, 6), 4);
    QCOMPARE(PdfSpreadGeometry::nextSpreadStart(5, 6), 6);
    // 0 means there is no further spread; it cannot be mistaken for a page, since pages count from
    // 1.
    QCOMPARE(PdfSpreadGeometry::nextSpreadStart(6, 6), 0);
    // Going back gives the first page of the spread, 4, not the nearest page, 5.
    QCOMPARE(PdfSpreadGeometry::previousSpreadStart(6, 6), 4);
    QCOMPARE(PdfSpreadGeometry::previousSpreadStart(2, 6), 1);
    QCOMPARE(PdfSpreadGeometry::previousSpreadStart(1, 6), 0);
}

namespace {

// Builds a snapshot with fixed 800 x 600 view bounds. The rows on clipping and on pages outside
// the view depend on that size.
PdfViewportSnapshot view(int count, std::optional<int> current,
                         const QList<PdfViewportSnapshot::Page> &pages)
{
    PdfViewportSnapshot v;
    v.pageCount = count;
    v.currentIndex = current;
    v.visiblePages = pages;
    v.viewBounds = QRectF(0, 0, 800, 600);
    return v;
}

} // namespace

void TestPdfPageSets::visiblePages_data()
{
    QTest::addColumn<PdfViewportSnapshot>("snapshot");
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<bool>("continuous");
    QTest::addColumn<QList<int>>("expected");
    using Page = PdfViewportSnapshot::Page;

    // The snapshot has a current index and a visible page, yet a page count of 0 must give an
    // empty list in all four modes.
    for (bool twoUp : { false, true }) {
        for (bool continuous : { false, true }) {
            const QByteArray mode
                = QByteArray(twoUp ? "two-up" : "single") + (continuous ? " continuous" : "");
            QTest::addRow("no pages, %s", mode.constData())
                << view(0, 0, { Page { 0, QRectF(0, 0, 100, 100) } }) << twoUp << continuous
                << QList<int> {};
        }
    }
    // 120 x 300 and 200 x 180 points are both 36,000.
    QTest::newRow("equal areas: lower page wins")
        << view(10, 4, { Page { 5, QRectF(0, 0, 120, 300) }, Page { 3, QRectF(200, 0, 200, 180) } })
        << false << true << QList<int> { 4 };
    // 120 x 300.0041667 is about 36,000.5, so index 5 beats index 3 and page 6 is expected. Any
    // tolerance for ties has to stay below that half point.
    QTest::newRow("half a square point more wins") << view(
        10, 4, { Page { 3, QRectF(200, 0, 200, 180) }, Page { 5, QRectF(0, 0, 120, 300.0041667) } })
                                                   << false << true << QList<int> { 6 };
    // Both pages have the same full area. Inside the view, index 0 keeps 800 x 100 = 80,000 and
    // index 1 keeps 800 x 490 = 392,000, so page 2 wins; without clipping the tie would go to page
    // 1.
    QTest::newRow("area clipped to the view") << view(
        10, 0, { Page { 0, QRectF(0, -900, 800, 1000) }, Page { 1, QRectF(0, 110, 800, 1000) } })
                                              << false << true << QList<int> { 2 };
    // The page starts at y = 700, below the view's bottom edge at 600, so the current index 6
    // decides and gives page 7.
    QTest::newRow("no page meets the view: current page")
        << view(10, 6, { Page { 2, QRectF(0, 700, 800, 100) } }) << false << true
        << QList<int> { 7 };
    QTest::newRow("no page meets the view, no current page")
        << view(10, std::nullopt, { Page { 2, QRectF(0, 700, 800, 100) } }) << false << true
        << QList<int> {};
    // Without continuous scrolling a missing current page falls back to page 1, whereas the
    // continuous row above gives an empty list.
    QTest::newRow("single page, no current page")
        << view(10, std::nullopt, {}) << false << false << QList<int> { 1 };
    QTest::newRow("two-up at index 0") << view(10, 0, {}) << true << false << QList<int> { 1 };
    // Index 2 is page 3, which belongs to the spread 2-3. Reading the index as a page number would
    // give the same pair, so the rows for index 3 are the ones that tell the two apart.
    QTest::newRow("two-up at index 2") << view(10, 2, {}) << true << false << QList<int> { 2, 3 };
    QTest::newRow("two-up page 4 of 4") << view(4, 3, {}) << true << false << QList<int> { 4 };
    QTest::newRow("two-up page 4 of 5") << view(5, 3, {}) << true << false << QList<int> { 4, 5 };
}

void TestPdfPageSets::visiblePages()
{
    QFETCH(PdfViewportSnapshot, snapshot);
    QFETCH(bool, twoUp);
    QFETCH(bool, continuous);
    QFETCH(QList<int>, expected);
    // The last two arguments are both bool, so swapping them would still compile.
    QCOMPARE(PdfDiscussionPages::visiblePageIndexes(snapshot, twoUp, continuous), expected);
}

void TestPdfPageSets::whitespace_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("runs around and between") << u"  a  b  "_qs << u"a b"_qs;
    // A space is dropped only when both neighbours are CJK; the next two rows show that one CJK
    // neighbour is not enough.
    QTest::newRow("between two CJK") << u"中 文"_qs << u"中文"_qs;
    QTest::newRow("CJK then Latin") << u"中 a"_qs << u"中 a"_qs;
    QTest::newRow("Latin then CJK") << u"a 中"_qs << u"a 中"_qs;
    // A line break counts as whitespace like any other, so the same neighbour rule decides whether
    // lines join directly or with a space.
    QTest::newRow("CJK lines join") << u"第一行\n第二行"_qs << u"第一行第二行"_qs;
    QTest::newRow("Latin lines join with a space") << u"line\nbreak"_qs << u"line break"_qs;
    QTest::newRow("CR LF between lines") << u"line\r\nbreak"_qs << u"line break"_qs;
    QTest::newRow("fullwidth comma counts as CJK") << u"中 ，"_qs << u"中，"_qs;
    // U+3000 is itself CJK in cjkTest, so it has to be recognised as whitespace first or it would
    // stay in the text.
    QTest::newRow("ideographic space") << u"中\u3000文"_qs << u"中文"_qs;
    // QString compares a null and an empty string as equal, so this row accepts either.
    QTest::newRow("spaces only") << u"   \n\t "_qs << QString();
    QTest::newRow("empty") << QString() << QString();
    // The emoji takes two UTF-16 units, which must stay together while the double space after it
    // shrinks to one.
    QTest::newRow("emoji pass unchanged") << u"a 😀  b"_qs << u"a 😀 b"_qs;
}

void TestPdfPageSets::whitespace()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(normalizePdfTextWhitespace(input), expected);
}

void TestPdfPageSets::cjkTest_data()
{
    // A string and not a QChar, because the emoji needs two UTF-16 units and the last row needs no
    // character at all.
    QTest::addColumn<QString>("character");
    QTest::addColumn<bool>("cjk");
    QTest::newRow("katakana a") << u"ア"_qs << true;
    QTest::newRow("ideographic space") << u"\u3000"_qs << true;
    QTest::newRow("ideograph") << u"中"_qs << true;
    QTest::newRow("extension A") << u"\u3400"_qs << true;
    QTest::newRow("compatibility ideograph") << u"\uF900"_qs << true;
    QTest::newRow("fullwidth form") << u"\uFF01"_qs << true;
    QTest::newRow("latin a") << u"a"_qs << false;
    // Being outside ASCII is not enough to count as CJK.
    QTest::newRow("e acute") << u"é"_qs << false;
    QTest::newRow("emoji") << u"😀"_qs << false;
    QTest::newRow("hangul is not in the ranges") << u"한"_qs << false;
    // There is no first character to look at, and the answer has to be false.
    QTest::newRow("empty") << QString() << false;
}

void TestPdfPageSets::cjkTest()
{
    QFETCH(QString, character);
    QFETCH(bool, cjk);
    QCOMPARE(isPdfTextCJKCharacter(character), cjk);
}

QTEST_GUILESS_MAIN(TestPdfPageSets)
#include "tst_PdfPageSets.moc"
