// The page engine's pure helpers, run in a script engine without a page:
// pagination arithmetic, the page-count cache check, the bottom band, the
// scroll-mode estimates and the folding of search text. Also checks that the
// assembled engine and search scripts are valid scripts that do nothing
// outside a reader document.
#include "reader/epub/EpubPageCountShare.h"
#include "reader/epub/EpubRuntimeScripts.h"

#include <QFile>
#include <QJSEngine>
#include <QtTest>

using namespace folivo;

// A single script engine serves nearly all tests here. initTestCase loads the scripts into it, and
// the other slots call the functions by evaluating expressions as text, then compare the converted
// result with a C++ value. Globals stay between tests and rows, so a slot that sets one must set
// it again for every row. Only the check of the assembled scripts builds an engine of its own.
class tst_EpubRuntimeHelpers : public QObject
{
    Q_OBJECT

    QJSEngine m_js;

    QJSValue call(const QString &expression)
    {
        // evaluate() hands a script exception back as a value instead of throwing. The error is
        // logged here and returned all the same, so the caller goes on to convert an error object;
        // the warning in the log is what tells a broken expression from a wrong result.
        const QJSValue v = m_js.evaluate(expression);
        if (v.isError())
            qWarning() << "script error:" << v.toString();
        return v;
    }

private Q_SLOTS:
    void initTestCase();
    void fnv1aMatchesTheReferenceValues();
    void signatureIgnoresColoursOnly();
    // Qt Test pairs a slot with its _data slot by name: the data slot fills a table and the test
    // then runs once for each row. QFETCH finds a column by name and type, so the two must stay in
    // step.
    void globalPages_data();
    void globalPages();
    void chapterPages_data();
    void chapterPages();
    void pageCacheValidity_data();
    void pageCacheValidity();
    void bottomPad_data();
    void bottomPad();
    void citedSpread_data();
    void citedSpread();
    void chapterEstimates();
    void pageCountEstimates_data();
    void pageCountEstimates();
    void scrollScale();
    void folding_data();
    void folding();
    void externalLinks_data();
    void externalLinks();
    void assembledScriptsAreInertOutsideTheReader();
    void hostCutsRunsAsThePageDoes_data();
    void hostCutsRunsAsThePageDoes();
};

// Qt Test runs this slot before the others and skips them if it fails, so later slots can count on
// the helpers being defined.
void tst_EpubRuntimeHelpers::initTestCase()
{
    const QString pure = EpubRuntimeScripts::pureHelpers();
    QVERIFY(!pure.isEmpty());
    // The file name takes no part in loading; it labels the script in error messages and traces.
    const QJSValue r = m_js.evaluate(pure, QStringLiteral("folivo-pure.js"));
    QVERIFY2(!r.isError(), qPrintable(r.toString()));
    // The page counting's own functions (declarations only at the top).
    QFile counting(QStringLiteral(":/reader-scripts/folivo-pagecount.js"));
    // The script comes from the Qt resources, so this fails when the resource is not built into
    // the test.
    QVERIFY(counting.open(QIODevice::ReadOnly));
    // Evaluated at the top level of the same engine, the function declarations become globals
    // beside the pure helpers, where call() finds them.
    const QJSValue c = m_js.evaluate(QString::fromUtf8(counting.readAll()),
                                     QStringLiteral("folivo-pagecount.js"));
    QVERIFY2(!c.isError(), qPrintable(c.toString()));
}

void tst_EpubRuntimeHelpers::fnv1aMatchesTheReferenceValues()
{
    // FNV-1a 32: "" is the offset basis; "a" and "foobar" are the published vectors.
    QCOMPARE(call(u"fnv1a('')"_qs).toUInt(), 2166136261u);
    QCOMPARE(call(u"fnv1a('a')"_qs).toUInt(), 0xe40c292cu);
    QCOMPARE(call(u"fnv1a('foobar')"_qs).toUInt(), 0xbf9cf968u);
    // The doubled backslash leaves the escape for the script to read. The sign is checked inside
    // the script because toUInt() wraps modulo 2^32: a hash returned as a negative 32-bit number
    // would still pass the comparisons above.
    QVERIFY(call(u"fnv1a('\\u7075') >= 0"_qs).toBool());
}

void tst_EpubRuntimeHelpers::signatureIgnoresColoursOnly()
{
    // The first two signatures differ only in their colours, the third differs from the second
    // only in its font size. The first pair must be equal and the second pair must not.
    const QString a = call(u"paginationSignature('--USER__view: readium-paged-on; "
                           "--USER__backgroundColor: #ffffff; --USER__textColor: #1a1a1a; "
                           "--USER__fontSize: 1.250;', 900, 700, 'book')"_qs)
                          .toString();
    const QString b = call(u"paginationSignature('--USER__view: readium-paged-on; "
                           "--USER__backgroundColor: #000000; --USER__textColor: #eaeae7; "
                           "--USER__fontSize: 1.250;', 900, 700, 'book')"_qs)
                          .toString();
    const QString c = call(u"paginationSignature('--USER__view: readium-paged-on; "
                           "--USER__backgroundColor: #000000; --USER__textColor: #eaeae7; "
                           "--USER__fontSize: 1.500;', 900, 700, 'book')"_qs)
                          .toString();
    QCOMPARE(a, b);
    QVERIFY(a != c);
    // The colour has to go together with its property name, not just its value.
    QVERIFY(!a.contains(u"backgroundColor"_qs));
    // The colours are left out here and the font size is the same, so the width of 901 against 900
    // is what has to make the signature differ.
    QVERIFY(b
            != call(u"paginationSignature('--USER__view: readium-paged-on; "
                    "--USER__fontSize: 1.250;', 901, 700, 'book')"_qs)
                   .toString());
}

// A cited passage is shown from its start, on the spread that holds its
// first line (spreads 1000 wide).
void tst_EpubRuntimeHelpers::citedSpread_data()
{
    QTest::addColumn<QString>("boxes");
    // The expected offset is the left edge of a spread, a multiple of 1000. A first line at left
    // 1540 lies in the spread from 1000 to 2000, which gives 1000.
    QTest::addColumn<int>("offset");
    QTest::newRow("starts at the top of the second spread")
        << u"[{left: 1040, top: 40, height: 300}]"_qs << 1000;
    QTest::newRow("last line of a spread, the rest on the next")
        << u"[{left: 1540, top: 760, height: 24}, {left: 2040, top: 0, height: 300}]"_qs << 1000;
    // Left 40 and left 540 are two pages of one spread, so the offset stays 0.
    QTest::newRow("last line of the left page, the rest on the right one")
        << u"[{left: 40, top: 760, height: 24}, {left: 540, top: 0, height: 300}]"_qs << 0;
    // A box of height 0 holds no line and is passed over. The box at 540 would give 0; the next
    // one, at 1040, gives 1000.
    QTest::newRow("only its margin before the break, its lines on the next spread")
        << u"[{left: 540, top: 790, height: 0}, {left: 1040, top: 36, height: 200}]"_qs << 1000;
    QTest::newRow("one line at the bottom and nowhere else")
        << u"[{left: 540, top: 770, height: 24}]"_qs << 0;
    QTest::newRow("no boxes") << u"[]"_qs << 0;
}

void tst_EpubRuntimeHelpers::citedSpread()
{
    QFETCH(QString, boxes);
    QFETCH(int, offset);
    QCOMPARE(call(u"citedSpreadOffset(%1, 1000)"_qs.arg(boxes)).toInt(), offset);
}

void tst_EpubRuntimeHelpers::globalPages_data()
{
    QTest::addColumn<QString>("counts");
    QTest::addColumn<int>("page");
    // Chapters count from 0, while pages count from 1 both in the book and within a chapter. With
    // counts [3,5,2] the chapters start on pages 1, 4 and 9 of 10.
    QTest::addColumn<int>("chapter");
    QTest::addColumn<int>("local");
    QTest::newRow("first page") << u"[3,5,2]"_qs << 1 << 0 << 1;
    QTest::newRow("last of the first chapter") << u"[3,5,2]"_qs << 3 << 0 << 3;
    // Page 4 is one past the three pages of chapter 0, hence chapter 1, local page 1.
    QTest::newRow("first of the second chapter") << u"[3,5,2]"_qs << 4 << 1 << 1;
    QTest::newRow("last page") << u"[3,5,2]"_qs << 10 << 2 << 2;
    QTest::newRow("page 0 goes to page 1") << u"[3,5,2]"_qs << 0 << 0 << 1;
    QTest::newRow("below zero goes to page 1") << u"[3,5,2]"_qs << -7 << 0 << 1;
    QTest::newRow("beyond the total goes to the last") << u"[3,5,2]"_qs << 99 << 2 << 2;
    // An empty book still answers with chapter 0, page 1, although neither exists.
    QTest::newRow("no chapters") << u"[]"_qs << 4 << 0 << 1;
}

void tst_EpubRuntimeHelpers::globalPages()
{
    QFETCH(QString, counts);
    QFETCH(int, page);
    QFETCH(int, chapter);
    QFETCH(int, local);
    const QJSValue r = call(u"globalPageToChapter(%1, %2)"_qs.arg(counts).arg(page));
    QCOMPARE(r.property(u"chapter"_qs).toInt(), chapter);
    QCOMPARE(r.property(u"page"_qs).toInt(), local);
}

void tst_EpubRuntimeHelpers::chapterPages_data()
{
    QTest::addColumn<int>("chapter");
    QTest::addColumn<int>("page");
    // The way back from globalPages, on the same counts: the pages of the earlier chapters plus
    // the local page. Chapter 2, page 1 is 3 + 5 + 1 = 9.
    QTest::addColumn<int>("global");
    QTest::newRow("first") << 0 << 1 << 1;
    QTest::newRow("third chapter start") << 2 << 1 << 9;
    // Chapter 1 has five pages, so page 9 counts as 5 and gives 3 + 5 = 8. Page 0 in the next row
    // counts as 1 and gives 4.
    QTest::newRow("page clamped to the chapter") << 1 << 9 << 8;
    QTest::newRow("page below 1") << 1 << 0 << 4;
}

void tst_EpubRuntimeHelpers::chapterPages()
{
    QFETCH(int, chapter);
    QFETCH(int, page);
    QFETCH(int, global);
    QCOMPARE(call(u"chapterPageToGlobal([3,5,2], %1, %2)"_qs.arg(chapter).arg(page)).toInt(),
             global);
}

void tst_EpubRuntimeHelpers::pageCacheValidity_data()
{
    // Each row is checked against signature 's' and three chapters. One bad count rejects the
    // whole cache.
    QTest::addColumn<QString>("cache");
    QTest::addColumn<bool>("valid");
    QTest::newRow("matching") << u"{signature:'s', counts:[1,2,3]}"_qs << true;
    QTest::newRow("other signature") << u"{signature:'t', counts:[1,2,3]}"_qs << false;
    QTest::newRow("other chapter count") << u"{signature:'s', counts:[1,2]}"_qs << false;
    QTest::newRow("zero count") << u"{signature:'s', counts:[1,0,3]}"_qs << false;
    QTest::newRow("fractional count") << u"{signature:'s', counts:[1,2.5,3]}"_qs << false;
    // A count must be a number, not text that looks like one: in a script 1 + '2' is '12', which
    // would spoil a sum of pages.
    QTest::newRow("text count") << u"{signature:'s', counts:[1,'2',3]}"_qs << false;
    QTest::newRow("null") << u"null"_qs << false;
}

void tst_EpubRuntimeHelpers::pageCacheValidity()
{
    QFETCH(QString, cache);
    QFETCH(bool, valid);
    QCOMPARE(call(u"validPageCache(%1, 's', 3)"_qs.arg(cache)).toBool(), valid);
}

void tst_EpubRuntimeHelpers::bottomPad_data()
{
    QTest::addColumn<double>("lineHeight");
    QTest::addColumn<int>("viewport");
    QTest::addColumn<QString>("pad");
    // 700 - 36 - 44 = 620 px hold 20 lines of 30 and 20 px to spare: the
    // band grows rather than shrinks towards the page number.
    QTest::newRow("remainder under half a line") << 30.0 << 690 << u"54.0"_qs;
    // The 20 px left over go to the band: 44 + 20 = 64. In the row before, 690 leaves 610 px, 20
    // lines and 10 px over, so 54.
    QTest::newRow("remainder over half a line") << 30.0 << 700 << u"64.0"_qs;
    QTest::newRow("whole lines, the band alone") << 30.0 << 680 << u"44.0"_qs;
    QTest::newRow("tiny lines") << 4.0 << 700 << u"none"_qs;
    // 150 - 36 - 44 = 70 px hold only two lines of 30, so there is no pad to give.
    QTest::newRow("fewer than three lines") << 30.0 << 150 << u"none"_qs;
}

void tst_EpubRuntimeHelpers::bottomPad()
{
    QFETCH(double, lineHeight);
    QFETCH(int, viewport);
    QFETCH(QString, pad);
    const QJSValue r = call(u"bottomPad(%1, %2, 36, 44)"_qs.arg(lineHeight).arg(viewport));
    // The null test has to come first: toNumber() turns null into 0, and "no pad" would read as a
    // pad of 0.0.
    QCOMPARE(r.isNull() ? u"none"_qs : QString::number(r.toNumber(), 'f', 1), pad);
}

void tst_EpubRuntimeHelpers::chapterEstimates()
{
    // 0.6 viewport heights per image before the chapter is attached.
    const double textOnly = call(u"estimateChapterHeight(5000, 0, 20, 30, 700, 800)"_qs).toNumber();
    // The same call but for three images, so the difference below is the images' part alone: 3 *
    // 0.6 * 800 = 1440 px on top of 100 lines, or 3000 px.
    const double withImages
        = call(u"estimateChapterHeight(5000, 3, 20, 30, 700, 800)"_qs).toNumber();
    QCOMPARE(withImages - textOnly, 3 * 0.6 * 800);
    // ceil(5000 / (652 / 13)) lines of 30 px.
    QCOMPARE(textOnly, std::ceil(5000.0 / (652.0 / 13.0)) * 30);
    // With neither text nor images the estimate is not 0 but a minimum of 80 px, which also
    // applies to the short text below.
    QCOMPARE(call(u"estimateChapterHeight(0, 0, 20, 30, 700, 800)"_qs).toNumber(), 80.0);
    // Unreadable metrics fall back to a size of 20 and a line of 1.5 of it.
    QCOMPARE(call(u"estimateChapterHeight(100, 0, NaN, NaN, 700, 800)"_qs).toNumber(),
             std::max(80.0, std::ceil(100.0 / (652.0 / 13.0)) * 30));
}

void tst_EpubRuntimeHelpers::pageCountEstimates_data()
{
    // Weights are characters per chapter, and known holds the measured page counts by chapter
    // index, possibly with gaps. In the first row 4000 characters on 4 pages give 1000 a page, so
    // 2100 become 2 pages.
    QTest::addColumn<QString>("weights");
    QTest::addColumn<QString>("known");
    QTest::addColumn<QString>("expected");
    // A fallback of 1,000 characters a page throughout.
    QTest::newRow("the shown chapter sets the rate")
        << u"[4000,8000,2100]"_qs << u"[4]"_qs << u"[4,8,2]"_qs;
    QTest::newRow("known counts stay as measured")
        << u"[4000,8000,2000]"_qs << u"[4,5]"_qs << u"[4,5,2]"_qs;
    // 50 characters on one page would mean a rate of 50 and 180 pages for the second chapter. The
    // fallback rate is used instead: 9000 / 1000 = 9.
    QTest::newRow("a one-page chapter does not set the rate")
        << u"[50,9000,3000]"_qs << u"[1]"_qs << u"[1,9,3]"_qs;
    // The script array has two holes before the 3. Here 900 / 3 = 300 characters a page, which
    // gives 3000 / 300 = 10 and 6000 / 300 = 20.
    QTest::newRow("the shown chapter after unmeasured ones")
        << u"[3000,6000,900]"_qs << u"[,,3]"_qs << u"[10,20,3]"_qs;
    QTest::newRow("an empty chapter is a page") << u"[0,2000]"_qs << u"[]"_qs << u"[1,2]"_qs;
    // Neither 2.5 nor null is a page count, so both chapters are estimated at the fallback rate:
    // 3000 / 1000 = 3.
    QTest::newRow("unreadable counts are estimated")
        << u"[3000,3000]"_qs << u"[2.5,null]"_qs << u"[3,3]"_qs;
    QTest::newRow("no chapters") << u"[]"_qs << u"[1]"_qs << u"[]"_qs;
}

// While the book is measured the page shows a number from its text: what is
// measured stays exact, and each other chapter is at least a page.
void tst_EpubRuntimeHelpers::pageCountEstimates()
{
    QFETCH(QString, weights);
    QFETCH(QString, known);
    QFETCH(QString, expected);
    QCOMPARE(
        call(u"JSON.stringify(estimatePageCounts(%1, %2, 1000))"_qs.arg(weights, known)).toString(),
        expected);
    // The fallback rate follows the page's geometry: two columns hold twice
    // one column's lines of the same length.
    const double one = call(u"pageCapacity(700, 600, 1, 20, 30)"_qs).toNumber();
    // 600 / 30 gives 20 lines; 700 less 48 of margin leaves 652, and at half the font size a
    // character that is 65 to a line, 1300 in all.
    QCOMPARE(one, 20.0 * std::floor(652.0 / 10.0));
    // Each of the two columns gives up its own 48, so 1304 + 96 leaves 652 a column, as above.
    QCOMPARE(call(u"pageCapacity(1304 + 96, 600, 2, 20, 30)"_qs).toNumber(), 2 * one);
    // Even useless geometry must give at least one character a page, so that dividing by the
    // capacity stays finite.
    QVERIFY(call(u"pageCapacity(0, 0, 0, NaN, NaN) >= 1"_qs).toBool());
}

void tst_EpubRuntimeHelpers::scrollScale()
{
    // Progress from 0 to 1 maps to whole steps from 1 to 1001, rounded to the nearest thousandth:
    // 0.4996 is 499.6, rounds to 500 and becomes 501. Progress above 1 counts as 1.
    QCOMPARE(call(u"scrollProgressPage(0)"_qs).toInt(), 1);
    QCOMPARE(call(u"scrollProgressPage(1)"_qs).toInt(), 1001);
    QCOMPARE(call(u"scrollProgressPage(1.7)"_qs).toInt(), 1001);
    QCOMPARE(call(u"scrollProgressPage(0.4996)"_qs).toInt(), 501);
    const QString units = u"[{start:0,weight:10},{start:10,weight:5},{start:15,weight:20}]"_qs;
    QCOMPARE(call(u"unitAtWeight(%1, 0)"_qs.arg(units)).toInt(), 0);
    // A weight on a border belongs to the unit that starts there: 10 is unit 1, not the end of
    // unit 0.
    QCOMPARE(call(u"unitAtWeight(%1, 10)"_qs.arg(units)).toInt(), 1);
    // 35 is the end of the last unit, 15 + 20, and still finds that unit rather than none.
    QCOMPARE(call(u"unitAtWeight(%1, 35)"_qs.arg(units)).toInt(), 2);
    QCOMPARE(call(u"unitAtWeight([], 3)"_qs).toInt(), -1);
}

void tst_EpubRuntimeHelpers::folding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    // The starts index the folded characters, not the UTF-16 units of the text.
    QTest::addColumn<QList<int>>("starts");
    QTest::newRow("letters without a blank miss a blank") << u"a b"_qs << u"ab"_qs << QList<int>();
    QTest::newRow("one blank matches a run of blanks")
        << u"xa  b"_qs << u"a b"_qs << QList<int> { 1 };
    QTest::newRow("one blank matches a line break") << u"a\nb"_qs << u"a b"_qs << QList<int> { 0 };
    // Between CJK characters a line break folds away altogether, whereas between the letters of
    // the row before it counts as a blank.
    QTest::newRow("CJK across a line break") << u"灯塔\n守护"_qs << u"塔守"_qs << QList<int> { 1 };
    QTest::newRow("overlapping matches all count") << u"aaa"_qs << u"aa"_qs << QList<int> { 0, 1 };
    QTest::newRow("case folded") << u"Marram GRASS"_qs << u"marram grass"_qs << QList<int> { 0 };
    // Counted in code points the second match is at 3; in UTF-16 units, where the first emoji
    // takes two, it would be at 4.
    QTest::newRow("astral characters stay whole") << u"x😀y😀"_qs << u"😀"_qs << QList<int> { 1, 3 };
}

void tst_EpubRuntimeHelpers::folding()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(QList<int>, starts);
    // Handing the strings over as globals spares escaping them for a script literal; one row holds
    // a line break.
    m_js.globalObject().setProperty(u"__text"_qs, text);
    m_js.globalObject().setProperty(u"__query"_qs, query);
    const QJSValue r = call(u"foldedMatches(foldCharacters(codePoints(__text)).chars, "
                            "foldCharacters(codePoints(__query)).chars)"_qs);
    QList<int> found;
    const int n = r.property(u"length"_qs).toInt();
    for (int i = 0; i < n; ++i)
        found.append(r.property(i).toInt());
    QCOMPARE(found, starts);
}

void tst_EpubRuntimeHelpers::externalLinks_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("external");
    QTest::newRow("https") << u"https://example.org"_qs << true;
    QTest::newRow("capital HTTP") << u"HTTP://example.org"_qs << true;
    QTest::newRow("mailto") << u"mailto:a@example.org"_qs << true;
    QTest::newRow("tel") << u"tel:+441234"_qs << true;
    QTest::newRow("inside the book") << u"#folivo-file-EPUB_text_ch002_xhtml"_qs << false;
    // Not external means only that the scheme is not one of those handed outside; it does not make
    // the address a place in the book.
    QTest::newRow("javascript") << u"javascript:alert(1)"_qs << false;
}

void tst_EpubRuntimeHelpers::externalLinks()
{
    QFETCH(QString, href);
    QFETCH(bool, external);
    m_js.globalObject().setProperty(u"__href"_qs, href);
    QCOMPARE(call(u"isExternalHref(__href)"_qs).toBool(), external);
}

void tst_EpubRuntimeHelpers::assembledScriptsAreInertOutsideTheReader()
{
    // A fresh engine, because the shared one already holds the helpers as globals. Making window
    // the global object itself lets window.name and a bare name mean the same, as in a browser.
    QJSEngine js;
    js.globalObject().setProperty(u"window"_qs, js.globalObject());
    js.evaluate(u"var location = { protocol: 'https:' };"_qs);
    for (const QString &source : { EpubRuntimeScripts::engine(), EpubRuntimeScripts::search(),
                                   EpubRuntimeScripts::runtimeCSSGlobal() }) {
        // Placeholders left unfilled would show up here. The search minds case, so names such as
        // __folivoRuntimeCSS do not trip it.
        QVERIFY(!source.contains(u"__FOLIVO_"_qs));
        const QJSValue r = js.evaluate(source);
        QVERIFY2(!r.isError(), qPrintable(r.toString()));
    }
    // Nothing was installed outside the reader's scheme.
    QVERIFY(js.evaluate(u"typeof window.folivoNextPage"_qs).toString() == u"undefined"_qs);
    // These are the same 36 and 44 that the bottomPad test passes in by hand; a change to one
    // needs the other.
    QVERIFY(EpubRuntimeScripts::engine().contains(u"var insetTop = 36, base = 44;"_qs));
    QVERIFY(EpubRuntimeScripts::engine().contains(u"var customSelection = true;"_qs));
    // The style sheet global is the current runtime sheet, as a string literal.
    const QJSValue css = js.evaluate(u"window.__folivoRuntimeCSS"_qs);
    // If the global were not set, the text would be "undefined" and the class name would be
    // missing from it.
    QVERIFY(css.toString().contains(u".folivo-chapter"_qs));
}

// The macro creates a QCoreApplication before the test object, which the QJSEngine member needs;
// no display is required. The moc include has to come after the class it describes.
QTEST_GUILESS_MAIN(tst_EpubRuntimeHelpers)
#include "tst_EpubRuntimeHelpers.moc"

void tst_EpubRuntimeHelpers::hostCutsRunsAsThePageDoes_data()
{
    QTest::addColumn<QList<qint64>>("weights");
    QTest::addColumn<QList<double>>("shares");
    // The overhead is added to the weight of every chapter, and the shares are relative: 0.35 of
    // 2.35 in all is about 15 percent, some four and a half of these 30 chapters.
    QTest::addColumn<qint64>("overhead");
    QTest::newRow("even chapters, the reader's share and two pages")
        << QList<qint64>(30, 20000) << QList<double> { 0.35, 1, 1 } << qint64(200);
    QTest::newRow("uneven chapters")
        << QList<qint64> { 900, 120000, 40, 40, 70000, 3000, 3000, 250000, 10, 8000 }
        << QList<double> { 0.35, 1, 1, 1 } << qint64(200);
    // A chapter cannot be divided, so the run with the smallest share gets by far the largest
    // weight.
    QTest::newRow("one heavy chapter first") << QList<qint64> { 500000, 100, 100, 100, 100 }
                                             << QList<double> { 0.35, 1, 1 } << qint64(200);
    // Two chapters fill only two runs; the other two shares go unused.
    QTest::newRow("fewer chapters than runs")
        << QList<qint64> { 4000, 5000 } << QList<double> { 0.35, 1, 1, 1 } << qint64(200);
    QTest::newRow("many short chapters")
        << QList<qint64>(10000, 400) << QList<double> { 0.35, 1, 1 } << qint64(200);
    // Twelve empty chapters still weigh 12 * 200 = 2400, so there is a total to divide.
    QTest::newRow("empty chapters weigh their overhead")
        << QList<qint64>(12, 0) << QList<double> { 0.35, 1 } << qint64(200);
    QTest::newRow("one run") << QList<qint64> { 10, 20, 30 } << QList<double> { 1 } << qint64(0);
}

// The host cuts the runs its hidden pages load before the reader page has
// parsed the book, and the page hands out its own cut of the same weights:
// both must be the same runs, or every hidden page loads its run again.
// Whatever the weights, the runs cover every chapter in order, none empty.
void tst_EpubRuntimeHelpers::hostCutsRunsAsThePageDoes()
{
    QFETCH(QList<qint64>, weights);
    QFETCH(QList<double>, shares);
    QFETCH(qint64, overhead);
    const QList<QPair<int, int>> host
        = EpubPageCountShare::splitByWeight(weights, shares, overhead);
    QStringList w;
    for (const qint64 x : weights)
        w.append(QString::number(x));
    QStringList sh;
    // number() writes six significant digits. A share that needs more would reach the script as a
    // different value from the one the host used.
    for (const double x : shares)
        sh.append(QString::number(x));
    // Each run object is reduced to a [first, end] pair, so that the JSON text has the very form
    // built for the host below. The first arg() fills two places with digits, points and commas
    // only, which leaves %3 for the overhead.
    const QString page = call(u"JSON.stringify(splitByWeight([%1], [%2], %3).map(function (r) {"
                              " return [r.first, r.end]; }))"_qs.arg(w.join(u','), sh.join(u','))
                                  .arg(overhead))
                             .toString();
    QStringList hostRuns;
    int at = 0;
    for (const auto &[first, end] : host) {
        hostRuns.append(u"[%1,%2]"_qs.arg(first).arg(end));
        // Runs are half-open, from first up to but not including end, so each has to start where
        // the last one ended.
        QCOMPARE(first, at);
        QVERIFY(end > first);
        at = end;
    }
    QCOMPARE(at, int(weights.size()));
    // There is one run per share, unless there are fewer chapters than shares.
    QCOMPARE(host.size(), std::min(shares.size(), weights.size()));
    QCOMPARE(u"["_qs + hostRuns.join(u',') + u"]"_qs, page);
}
