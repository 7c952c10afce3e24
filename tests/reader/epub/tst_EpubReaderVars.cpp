// The reader settings as the page receives them, the initial settings
// written into a reader document, the script sources of the page calls (run
// in a script engine against recording stand-ins of the page functions), and
// the reading of the page's messages.
#include "reader/epub/EpubPageCalls.h"
#include "reader/epub/EpubPageMessages.h"
#include "reader/epub/EpubReaderVars.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QtTest>

using namespace folivo;

namespace {

// Builds the input that most tests start from. With no arguments it is white, index 4, no stored
// family, not Chinese and paged, so a test names just the settings it varies. The layout numbers
// and the justify alignment are fixed here.
ReaderVarsState state(ReaderAppearance appearance = ReaderAppearance::white, qint64 index = 4,
                      const QString &family = QString(), bool chinese = false, bool scroll = false)
{
    // The expected strings in this class are worked out from these numbers, so changing one means
    // recomputing them. For instance, 24.6 carries a fraction to show how margins are shortened,
    // and 1.5 leads to a paragraph spacing of 0.50em.
    ReaderLayoutPreferences::ResolvedLayout layout;
    layout.lineHeight = 1.5;
    layout.pageMargins = 24.6;
    layout.lineLength = 33;
    layout.letterSpacing = 0.02;
    layout.wordSpacing = 0.1;
    return ReaderVarsState::make(appearance, index, family, layout, u"justify"_qs, chinese, scroll);
}

// Malformed text or a top-level array gives an empty object here, not an error. A literal in a
// rejection case must therefore be valid JSON, or the case passes without testing the fault it
// names.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

} // namespace

// QtTest calls each private slot as a test. A slot whose name ends in _data fills the table for
// the slot with the same name before the ending, which then runs once per row. The class has no
// fields, so no test depends on what another left behind.
class tst_EpubReaderVars : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void userVarsFromState();
    void fontSizeIndexClamps_data();
    void fontSizeIndexClamps();
    void fontFamilies_data();
    void fontFamilies();
    void chineseBookHasNoWordSpacing();
    void signatureChangesWithColoursNotAppearanceName();
    void rootTagsReceiveTheSettings_data();
    void rootTagsReceiveTheSettings();
    void otherRootTagsAreLeftAlone();
    void callArgumentsReachThePageUnchanged_data();
    void callArgumentsReachThePageUnchanged();
    void settingsCallAnswersWhetherTheEngineTookThem();
    void pageProgress_data();
    void pageProgress();
    void pageEstimate_data();
    void pageEstimate();
    void visibleAndHover();
    void selectionNeedsTextAndRect();
    void externalAddresses_data();
    void externalAddresses();
    void screens_data();
    void screens();
};

void tst_EpubReaderVars::userVarsFromState()
{
    // Index 6 moves the font size off the default, so the line lengths below, which are divided by
    // the font factor, prove that they follow it.
    const UserVars v = UserVars::from(state(ReaderAppearance::sepia, 6));
    QCOMPARE(v.view, u"readium-paged-on"_qs);
    QCOMPARE(v.bg, u"#f5e8cc"_qs);
    QCOMPARE(v.fg, u"#5b4636"_qs);
    QCOMPARE(v.font, u"1.750"_qs); // 28 px / 16
    QCOMPARE(v.fontFamily, u"\"Literata\", serif"_qs);
    QCOMPARE(v.lineHeight, u"1.50"_qs);
    // Rounding 24.6 would give 25px, so this value tells truncation from rounding.
    QCOMPARE(v.pageMargins, u"24px"_qs); // fraction dropped
    // The quotient is 452.571, kept to one decimal.
    QCOMPARE(v.lineLength, u"452.6px"_qs); // 33 * 24 / 1.75
    QCOMPARE(v.spreadLineLength, u"294.2px"_qs); // 33 * 0.65 * 24 / 1.75
    // With line height 1.5 this is 0.5 * 0.4 + 0.3 = 0.5, written with two decimals.
    QCOMPARE(v.paraSpacing, u"0.50em"_qs); // (1.5 - 1) * 0.4 + 0.3
    QCOMPARE(v.letterSpacing, u"0.02em"_qs);
    QCOMPARE(v.wordSpacing, u"0.10em"_qs);
    QCOMPARE(v.textAlign, u"justify"_qs);
    // The last argument of state() turns scrolling on; it alone decides the view value, since the
    // earlier sepia state was paged.
    QCOMPARE(UserVars::from(state(ReaderAppearance::black, 4, {}, false, true)).view,
             u"readium-scroll-on"_qs);
    QCOMPARE(UserVars::from(state(ReaderAppearance::green)).bg, u"#dbf2db"_qs);
}

void tst_EpubReaderVars::fontSizeIndexClamps_data()
{
    // QtTest checks the type of each streamed value against its column, so the rows need
    // qint64(...) and the fetch must name the same type.
    QTest::addColumn<qint64>("index");
    QTest::addColumn<QString>("font");
    QTest::newRow("default") << qint64(4) << u"1.250"_qs;
    // An index beyond either end is clamped rather than rejected or replaced by the default. At 16
    // px to the unit, 3.750 is 60 px and the lower bound 0.750 is 12 px.
    QTest::newRow("15 takes the last entry") << qint64(15) << u"3.750"_qs;
    QTest::newRow("-3 takes the first entry") << qint64(-3) << u"0.750"_qs;
}

void tst_EpubReaderVars::fontSizeIndexClamps()
{
    QFETCH(qint64, index);
    QFETCH(QString, font);
    QCOMPARE(UserVars::from(state(ReaderAppearance::white, index)).font, font);
}

void tst_EpubReaderVars::fontFamilies_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("rootDeclaration");
    // An empty family column stands for no override at all. The empty stored value in the next row
    // is a different case: it selects the default family.
    QTest::newRow("book's own fonts") << u"__original__"_qs << false << QString() << QString();
    // The two expected forms differ in their quotes. The root declaration goes inside a
    // double-quoted style attribute, so font names there take single quotes; the plain value keeps
    // double quotes.
    QTest::newRow("default, English") << QString() << false << u"\"Literata\", serif"_qs
                                      << u"--USER__fontFamily: 'Literata', serif"_qs;
    QTest::newRow("kai, Chinese") << u"kai"_qs << true << u"\"LXGW WenKai\", \"Literata\", serif"_qs
                                  << u"--USER__fontFamily: 'LXGW WenKai', 'Literata', serif"_qs;
    QTest::newRow("song") << u"song"_qs << true << u"\"Noto Serif SC\", serif"_qs
                          << u"--USER__fontFamily: 'Noto Serif SC', serif"_qs;
    QTest::newRow("hei") << u"hei"_qs << false << u"\"Noto Sans SC\", sans-serif"_qs
                         << u"--USER__fontFamily: 'Noto Sans SC', sans-serif"_qs;
    // A stored value that is not one of the short keys passes through as a complete family list,
    // with just its quotes changed for the root declaration.
    QTest::newRow("catalogue value")
        << u"\"EB Garamond\", serif"_qs << false << u"\"EB Garamond\", serif"_qs
        << u"--USER__fontFamily: 'EB Garamond', serif"_qs;
}

void tst_EpubReaderVars::fontFamilies()
{
    QFETCH(QString, stored);
    QFETCH(bool, chinese);
    QFETCH(QString, family);
    QFETCH(QString, rootDeclaration);
    const UserVars v = UserVars::from(state(ReaderAppearance::white, 4, stored, chinese));
    QCOMPARE(v.fontFamily, family);
    // For the book's own fonts the declaration must be missing from the root style altogether, not
    // present with an empty value.
    if (rootDeclaration.isEmpty())
        QVERIFY(!v.rootStyle().contains(u"--USER__fontFamily"_qs));
    else
        QVERIFY2(v.rootStyle().contains(rootDeclaration), qPrintable(v.rootStyle()));
    // The page receives null for the book's own fonts.
    const auto entries = v.entries();
    // The position is part of the check: entry 4 is the font family in the order that
    // settingsCallAnswersWhetherTheEngineTookThem also expects. The entry stays in the list even
    // without a value, so the name still reaches the page.
    QCOMPARE(entries.at(4).first, u"--USER__fontFamily"_qs);
    QCOMPARE(entries.at(4).second.has_value(), !family.isEmpty());
}

void tst_EpubReaderVars::chineseBookHasNoWordSpacing()
{
    // Same layout as elsewhere, with word spacing 0.1, so its absence below comes from the Chinese
    // flag and not from the preferences.
    const UserVars v = UserVars::from(state(ReaderAppearance::white, 4, {}, true));
    QVERIFY(v.wordSpacing.isEmpty());
    QVERIFY(!v.rootStyle().contains(u"--USER__wordSpacing"_qs));
    // Letter spacing is checked as well, to show that the flag removes word spacing without
    // touching its neighbour.
    QVERIFY(v.rootStyle().contains(u"--USER__letterSpacing: 0.02em"_qs));
    // Entry 11 is word spacing. It keeps its place with no value, while the root style above
    // leaves the declaration out.
    QCOMPARE(v.entries().at(11).second, std::nullopt);
    // The counterpart for a book that is not Chinese: the declaration is there, and it closes the
    // style with its semicolon.
    QVERIFY(UserVars::from(state()).rootStyle().endsWith(u"--USER__wordSpacing: 0.10em;"_qs));
}

void tst_EpubReaderVars::signatureChangesWithColoursNotAppearanceName()
{
    const UserVars white = UserVars::from(state(ReaderAppearance::white));
    const UserVars black = UserVars::from(state(ReaderAppearance::black));
    QVERIFY(white.signature() != black.signature());
    // Twelve bars separate thirteen values, one for each name the page is given. A new setting
    // changes this count, the key list in the settings call test and perhaps the fixed positions
    // used with entries().
    QCOMPARE(white.signature().count(u'|'), 12);
    QVERIFY(!white.signature().contains(u"white"_qs));
    // Equal settings must give equal signatures, otherwise comparing two of them could not tell
    // that nothing changed.
    QCOMPARE(UserVars::from(state(ReaderAppearance::white)).signature(), white.signature());
}

// Each row is a root tag that the injection recognises and replaces. The match is on the tag's
// text, as otherRootTagsAreLeftAlone shows with a different style.
void tst_EpubReaderVars::rootTagsReceiveTheSettings_data()
{
    QTest::addColumn<QString>("tag");
    QTest::newRow("paged") << u"<html style=\"--USER__view: readium-paged-on;\">"_qs;
    QTest::newRow("paged, automatic columns")
        << u"<html style=\"--USER__view: readium-paged-on; --USER__colCount: auto;\">"_qs;
    QTest::newRow("scroll") << u"<html style=\"--USER__view: readium-scroll-on;\">"_qs;
}

void tst_EpubReaderVars::rootTagsReceiveTheSettings()
{
    QFETCH(QString, tag);
    // The state is scrolling while two of the rows carry a paged tag, so the view in the result
    // must come from the settings and not from the tag being replaced.
    const UserVars v = UserVars::from(state(ReaderAppearance::black, 4, {}, false, true));
    const QString doc = u"<!DOCTYPE html>\n"_qs + tag + u"<head></head><body></body></html>"_qs;
    const QString out = EpubReaderVars::injectInitialVars(doc, v);
    // This covers the start of the style and the next check its end; the declarations between line
    // height and text alignment are left open. The font family comes after the alignment here,
    // unlike its place in entries().
    QVERIFY(out.contains(u"<html style=\"--USER__view: readium-scroll-on; "
                         "--USER__backgroundColor: #000000; --USER__textColor: #eaeae7; "
                         "--USER__fontSize: 1.250; --USER__lineHeight: 1.50;"_qs));
    QVERIFY(out.contains(u"--USER__textAlign: justify; --USER__fontFamily: 'Literata', serif; "
                         "--USER__letterSpacing: 0.02em; --USER__wordSpacing: 0.10em;\">"_qs));
    // The scroll row also meets this: its tag closes right after the view, whereas the new one
    // goes on with the colours.
    QVERIFY(!out.contains(tag));
}

void tst_EpubReaderVars::otherRootTagsAreLeftAlone()
{
    // A root tag with a foreign style must come back with the whole document identical, so the
    // book's own styling is not overwritten.
    const QString doc = u"<html style=\"color: red;\"><body></body></html>"_qs;
    QCOMPARE(EpubReaderVars::injectInitialVars(doc, UserVars::from(state())), doc);
}

void tst_EpubReaderVars::callArgumentsReachThePageUnchanged_data()
{
    // Each text holds something that would break or alter a script string if pasted in raw: a
    // closing quote, an escape character, a line break, or a tag that ends a script element in
    // HTML. The last row needs surrogate pairs to survive.
    QTest::addColumn<QString>("text");
    QTest::newRow("apostrophe") << u"l'eau"_qs;
    QTest::newRow("backslash") << u"a\\b"_qs;
    QTest::newRow("line feed") << u"a\nb"_qs;
    QTest::newRow("carriage return") << u"a\rb"_qs;
    QTest::newRow("tab and quote") << u"\t\"x\""_qs;
    // U+2028 and U+2029 count as line terminators in JavaScript, and older engines reject them
    // inside string literals.
    QTest::newRow("line separator") << u"a\u2028b\u2029c"_qs;
    QTest::newRow("script end") << u"</script><b>"_qs;
    QTest::newRow("astral") << u"😀 灯塔"_qs;
}

void tst_EpubReaderVars::callArgumentsReachThePageUnchanged()
{
    QFETCH(QString, text);
    QJSEngine js;
    // QJSEngine has no window object. Making it an alias of the global object lets the page calls
    // find functions that are set on window.
    js.globalObject().setProperty(u"window"_qs, js.globalObject());
    js.evaluate(
        u"var calls = [];"
        "window.folivoScrollToUid = function (u, f) { calls.push(['scroll', u, f]); };"
        "window.folivoSetSearch = function (q) { calls.push(['search', q]); };"
        "window.folivoFocusSearch = function (u, o, a) { calls.push(['focus', u, o, a]); };"_qs);
    // The order matters, because the checks below read the recorded calls by index: 0 is the
    // scroll, 1 the search, 2 the focus.
    for (const QString &source : { EpubPageCalls::scrollToUid(text), EpubPageCalls::setSearch(text),
                                   EpubPageCalls::focusSearch(text, 3, false) }) {
        const QJSValue r = js.evaluate(source);
        // evaluate() reports a syntax or run-time error through its result instead of throwing, so
        // without this check a badly escaped text would show up only as a missing call.
        QVERIFY2(!r.isError(), qPrintable(r.toString()));
    }
    QCOMPARE(js.evaluate(u"calls.length"_qs).toInt(), 3);
    QCOMPARE(js.evaluate(u"calls[0][1]"_qs).toString(), text);
    // scrollToUid was given just the text, so this true is the value it passes by default.
    QCOMPARE(js.evaluate(u"calls[0][2]"_qs).toBool(), true);
    QCOMPARE(js.evaluate(u"calls[1][1]"_qs).toString(), text);
    QCOMPARE(js.evaluate(u"calls[2][1]"_qs).toString(), text);
    QCOMPARE(js.evaluate(u"calls[2][2]"_qs).toInt(), 3);
    QCOMPARE(js.evaluate(u"calls[2][3]"_qs).toBool(), false);
}

void tst_EpubReaderVars::settingsCallAnswersWhetherTheEngineTookThem()
{
    // The book's own fonts are chosen so that one entry has no value and its passage to the page
    // as null can be seen.
    const UserVars v = UserVars::from(state(ReaderAppearance::white, 4, u"__original__"_qs));
    QJSEngine js;
    js.globalObject().setProperty(u"window"_qs, js.globalObject());
    // Without the engine: false.
    QCOMPARE(js.evaluate(EpubPageCalls::setUserVars(v)).toBool(), false);
    js.evaluate(u"var got = null; window.folivoSetUserVars = function (v) { got = v; };"_qs);
    QCOMPARE(js.evaluate(EpubPageCalls::setUserVars(v)).toBool(), true);
    // Object.keys lists string keys in the order they were inserted, so this fixes both the names
    // and their order.
    QCOMPARE(js.evaluate(u"Object.keys(got).join(',')"_qs).toString(),
             u"--USER__view,--USER__backgroundColor,--USER__textColor,--USER__fontSize,"
             "--USER__fontFamily,--USER__lineHeight,--USER__pageMargins,--USER__lineLength,"
             "--USER__lineLengthSpread,--USER__paraSpacing,--USER__letterSpacing,"
             "--USER__wordSpacing,--USER__textAlign"_qs);
    // The strict comparison separates null from a missing key, which would be undefined, and from
    // an empty string.
    QVERIFY(js.evaluate(u"got['--USER__fontFamily'] === null"_qs).toBool());
    // The trailing zero shows that the size arrives as text; a number would read 1.25.
    QCOMPARE(js.evaluate(u"got['--USER__fontSize']"_qs).toString(), u"1.250"_qs);
    QCOMPARE(js.evaluate(u"got['--USER__textAlign']"_qs).toString(), u"justify"_qs);
}

void tst_EpubReaderVars::pageProgress_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    // Zero and -1 are kept apart because an empty chapter list is still a list, while a report
    // without the key has none.
    QTest::addColumn<int>("chapters"); // -1: absent
    QTest::newRow("without chapters")
        << QByteArray(R"({"currentPage":3,"totalPages":40,"remainingChapterPages":2})") << true
        << -1;
    QTest::newRow("with chapters")
        << QByteArray(R"({"currentPage":3,"totalPages":40,"remainingChapterPages":2,)"
                      R"("chapters":[{"id":"c1","start":1},{"id":"c2","start":9}]})")
        << true << 2;
    // An incomplete chapter costs only itself, not the report. A total of 0 is accepted too.
    QTest::newRow("an entry without start is dropped")
        << QByteArray(R"({"currentPage":1,"totalPages":0,"remainingChapterPages":0,)"
                      R"("chapters":[{"id":"c1","start":1},{"id":"c2"},{"id":"c3","start":7}]})")
        << true << 2;
    QTest::newRow("empty list") << QByteArray(R"({"currentPage":1,"totalPages":0,)"
                                              R"("remainingChapterPages":0,"chapters":[]})")
                                << true << 0;
    // A missing or wrongly typed page number rejects the whole report: text is not converted and
    // 3.5 is not cut to 3.
    QTest::newRow("no remaining pages")
        << QByteArray(R"({"currentPage":3,"totalPages":40})") << false << -1;
    QTest::newRow("text number") << QByteArray(R"({"currentPage":"3","totalPages":40,)"
                                               R"("remainingChapterPages":2})")
                                 << false << -1;
    QTest::newRow("fraction") << QByteArray(R"({"currentPage":3.5,"totalPages":40,)"
                                            R"("remainingChapterPages":2})")
                              << false << -1;
}

void tst_EpubReaderVars::pageProgress()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(int, chapters);
    const auto p = EpubPageMessages::pageProgress(QJsonDocument::fromJson(body).object());
    QCOMPARE(p.has_value(), valid);
    if (!p)
        return;
    QCOMPARE(p->chapters.has_value(), chapters >= 0);
    if (p->chapters)
        QCOMPARE(p->chapters->size(), chapters);
    // In the row with a broken middle entry the last id must be c3, which shows that reading went
    // on past the gap and kept the order.
    if (chapters == 2)
        QCOMPARE(p->chapters->last().id, body.contains("c3") ? u"c3"_qs : u"c2"_qs);
}

void tst_EpubReaderVars::pageEstimate_data()
{
    // Kept as raw JSON so that a row can supply something other than an object, such as the array
    // in the last row.
    QTest::addColumn<QByteArray>("estimate");
    QTest::addColumn<int>("total"); // the report's own total
    QTest::addColumn<int>("page"); // 0: no estimate taken
    QTest::addColumn<int>("pages");
    QTest::newRow("while counting")
        << QByteArray(R"({"currentPage":7,"totalPages":300})") << 0 << 7 << 300;
    QTest::newRow("the count is known")
        << QByteArray(R"({"currentPage":7,"totalPages":300})") << 41 << 0 << 0;
    // Page 301 of 300 is refused outright rather than clamped to the last page.
    QTest::newRow("page beyond the total")
        << QByteArray(R"({"currentPage":301,"totalPages":300})") << 0 << 0 << 0;
    QTest::newRow("no total") << QByteArray(R"({"currentPage":1,"totalPages":0})") << 0 << 0 << 0;
    QTest::newRow("fraction") << QByteArray(R"({"currentPage":7.5,"totalPages":300})") << 0 << 0
                              << 0;
    QTest::newRow("not a dictionary") << QByteArray(R"([7,300])") << 0 << 0 << 0;
}

// The page's estimate is taken only while it counts, and only when it is a
// page of the book it estimates.
void tst_EpubReaderVars::pageEstimate()
{
    QFETCH(QByteArray, estimate);
    QFETCH(int, total);
    QFETCH(int, page);
    QFETCH(int, pages);
    // The row's text is spliced in as a nested value. The first row gives a report on page 2 with
    // total 0 and an estimate of page 7 of 300.
    const QByteArray body = R"({"currentPage":2,"remainingChapterPages":3,"totalPages":)"
        + QByteArray::number(total) + R"(,"estimate":)" + estimate + "}";
    const auto p = EpubPageMessages::pageProgress(QJsonDocument::fromJson(body).object());
    // The report itself must be valid in every row: an unusable estimate is dropped without
    // rejecting the message around it.
    QVERIFY(p);
    QCOMPARE(p->estimate.has_value(), page > 0);
    // The extra parentheses keep the comma inside the braces from being read as a separator of
    // macro arguments.
    if (p->estimate)
        QCOMPARE(*p->estimate, (EpubPageMessages::PageEstimate { page, pages }));
}

void tst_EpubReaderVars::visibleAndHover()
{
    QCOMPARE(EpubPageMessages::visibleUids(json(R"({"uids":["a","b"]})")),
             (QStringList { u"a"_qs, u"b"_qs }));
    QVERIFY(EpubPageMessages::visibleUids(json("{}")).isEmpty());
    QVERIFY(EpubPageMessages::visibleUids(json(R"({"uids":"a"})")).isEmpty());
    // One entry that is not text empties the whole list, unlike the chapters of a progress report,
    // where just the bad entry goes.
    QVERIFY(EpubPageMessages::visibleUids(json(R"({"uids":["a",3]})")).isEmpty());
    QCOMPARE(EpubPageMessages::hoverZone(json(R"({"active":true})")), std::optional<bool>(true));
    // The flag must be a JSON boolean; a 1 gives no answer instead of counting as true.
    QCOMPARE(EpubPageMessages::hoverZone(json(R"({"active":1})")), std::nullopt);
    // Valid JSON is not enough: the top level must be an object.
    QCOMPARE(EpubPageMessages::body(u"[1,2]"_qs), std::nullopt);
    QCOMPARE(EpubPageMessages::body(u"not json"_qs), std::nullopt);
}

void tst_EpubReaderVars::selectionNeedsTextAndRect()
{
    const auto s = EpubPageMessages::selection(
        json(R"({"uids":["u1","u2"],"text":"  two words\n","rect":{"x":10,"y":20,"w":30}})"));
    QVERIFY(s);
    QCOMPARE(s->text, u"two words"_qs);
    // The rectangle was sent without a height, which reads as 0 and does not reject the selection.
    QCOMPARE(s->rect, QRectF(10, 20, 30, 0));
    QVERIFY(s->lines.isEmpty());
    // The line boxes come along for the pill's place; a wrong entry is
    // skipped, and no more than 64 are taken.
    QString many;
    // Seventy boxes, more than the limit, each 3 lower than the one before so that a box can be
    // told by its y. Each ends in a comma, so another element must follow them in the list.
    for (int i = 0; i < 70; ++i)
        many += uR"({"x":1,"y":%1,"w":5,"h":2},)"_qs.arg(i * 3);
    const auto lined = EpubPageMessages::selection(json(
        uR"({"uids":["u1"],"text":"a","rect":{"x":0,"y":0,"w":9,"h":9},"lines":[7,%1{"x":1}]})"_qs
            .arg(many)
            .toUtf8()
            .constData()));
    QVERIFY(lined);
    QCOMPARE(lined->lines.size(), 64);
    // The leading 7 takes no slot: the first box has y 0 and the second y 3. Had it been stored as
    // a blank, index 1 would hold y 0.
    QCOMPARE(lined->lines[1], QRectF(1, 3, 5, 2));
    // Text that is empty after trimming counts as no selection.
    QVERIFY(!EpubPageMessages::selection(json(R"({"uids":[],"text":" \n ","rect":{}})")));
    QVERIFY(!EpubPageMessages::selection(json(R"({"uids":[],"text":"x"})")));
}

void tst_EpubReaderVars::externalAddresses_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << u"https://example.org/tides"_qs << true;
    // Schemes are case-insensitive, so capitals must not stop an address from opening.
    QTest::newRow("capitals") << u"HTTPS://example.org"_qs << true;
    QTest::newRow("mailto") << u"mailto:editor@example.org"_qs << true;
    // A well-formed address is refused when its scheme is not accepted, as with tel and file here.
    QTest::newRow("tel") << u"tel:+441234567"_qs << false;
    QTest::newRow("file") << u"file:///etc/passwd"_qs << false;
    // The scheme is not the reason here: a space in the host makes the address invalid.
    QTest::newRow("not an address") << u"http://exa mple.org"_qs << false;
}

void tst_EpubReaderVars::externalAddresses()
{
    QFETCH(QString, href);
    QFETCH(bool, opens);
    QJsonObject body;
    body.insert(u"href"_qs, href);
    QCOMPARE(EpubPageMessages::externalUrl(body).has_value(), opens);
}

void tst_EpubReaderVars::screens_data()
{
    // A QVariant column lets the rows pass what a script run might hand back, including a number
    // or nothing at all, besides the expected JSON text.
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<int>("screens"); // -1: no snapshot
    QTest::newRow("paged") << QVariant(QString::fromUtf8(
        R"({"paged":true,"currentID":12,"screens":[{"id":11,"uids":["a"],"preview":"x"},)"
        R"({"id":12,"uids":["b","c"],"preview":"y"}]})"))
                           << 2;
    QTest::newRow("scroll mode") << QVariant(u"{\"paged\":false,\"screens\":[]}"_qs) << -1;
    QTest::newRow("not text") << QVariant(3) << -1;
    QTest::newRow("null") << QVariant() << -1;
    // One incomplete screen discards the whole snapshot, whereas an incomplete chapter is merely
    // skipped.
    QTest::newRow("screen without preview")
        << QVariant(u"{\"paged\":true,\"screens\":[{\"id\":1,\"uids\":[]}]}"_qs) << -1;
    // A paged answer without screens or currentID is still a snapshot, just an empty one, hence 0
    // and not -1.
    QTest::newRow("no current page") << QVariant(u"{\"paged\":true,\"screens\":[]}"_qs) << 0;
}

void tst_EpubReaderVars::screens()
{
    QFETCH(QVariant, result);
    QFETCH(int, screens);
    const auto s = EpubPageMessages::screens(result);
    QCOMPARE(s.has_value(), screens >= 0);
    if (!s)
        return;
    QCOMPARE(s->screens.size(), screens);
    if (screens == 2) {
        // 12 is the id of the second screen, not a position in the list.
        QCOMPARE(s->currentID, std::optional<int>(12));
        QCOMPARE(s->screens.at(1).uids, (QStringList { u"b"_qs, u"c"_qs }));
        QCOMPARE(s->screens.at(0).preview, u"x"_qs);
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_EpubReaderVars)
#include "tst_EpubReaderVars.moc"
