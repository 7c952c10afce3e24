/*
 * Checks how a book's chapter files, or units already stored, are joined into one reader page, and
 * which chapter and unit lists come with it. A test wraps a small body as XHTML, passes it to the
 * builder as a spine of one or more files, and compares the returned document, chapters and units.
 * The page is examined either as raw text, where exact bytes and order matter, or parsed back into
 * a tree, where only elements and attributes count. Expected ids are assembled from the shared
 * book id and, for loose text, from a hash of the file's path. The tests share no results, so each
 * can be run alone.
 */
#include "EpubTestArchive.h"
#include "TestHome.h"

#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubSanitizer.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

using namespace folivo;

using namespace EpubReaderBuilder;

namespace {

// Start of the chapter and unit ids made by the builder: the first numbered chapter is this plus
// "-c01" and the first block unit this plus "-0001". Loose text uses the same start with "-cf" and
// "-f" and then the path's hash.
const QString bookId = u"user-0123456789abcdef"_qs;

// Both strings are put in unescaped, so they must already be markup: an ampersand or an angle
// bracket meant as text has to be written as an entity. The head is empty unless a test needs
// styles or links there.
QString xhtml(const QString &body, const QString &head = {})
{
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"_qs
        + head + u"</head><body>"_qs + body + u"</body></html>"_qs;
}

// The order of the list is the reading order, and chapter and unit numbers follow from it. A test
// that names no mode gets the one in which loose text receives units of its own.
Output build(const QList<SpineDoc> &docs, UnitMode mode = UnitMode::Current)
{
    return buildReaderDocument(bookId, docs, mode);
}

// The default path affects results: relative links and pictures are resolved from OEBPS/Text, and
// the file anchor and the ids of loose text are derived from the whole path. Changing it breaks
// the tests that spell out those values.
Output buildOne(const QString &body, UnitMode mode = UnitMode::Current,
                const QString &path = u"OEBPS/Text/ch01.xhtml"_qs)
{
    return build({ { path, xhtml(body) } }, mode);
}

// Recomputes the hash found in the ids of loose text: SHA-256 over the path's UTF-8 bytes, as 64
// lowercase hex digits. The path must be spelled exactly as in the spine entry, since a change of
// case gives another id.
QString hashOf(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The body of the reader document, parsed back.
std::unique_ptr<DomNode> parsed(const Output &o) { return HtmlParser::parseHtml(o.document); }

// Works on the text and not on a parsed tree, so values come out in document order, with repeats
// kept and entities left undecoded. That lets a comparison with unitUids catch a missing, doubled
// or misplaced unit.
QStringList dataUids(const QString &document)
{
    QStringList out;
    static const QRegularExpression re(u"data-uid=\"([^\"]*)\""_qs);
    for (auto it = re.globalMatch(document); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// "dir/lang" of every chapter section of a reader document, as written.
QStringList sectionWriting(const QString &document)
{
    // Finds a section only if class is its first attribute and has exactly this value, as the
    // builder writes it. The tag is taken up to the first closing angle bracket.
    static const QRegularExpression section(u"<section class=\"folivo-chapter\"[^>]*>"_qs);
    // The space before the name keeps the match to a whole attribute name; without it the pattern
    // for lang would also match the end of xml:lang.
    static const QRegularExpression dir(u" dir=\"([^\"]*)\""_qs);
    static const QRegularExpression lang(u" lang=\"([^\"]*)\""_qs);
    QStringList out;
    for (auto it = section.globalMatch(document); it.hasNext();) {
        const QString tag = it.next().captured(0);
        // An attribute that is absent gives an empty capture, so a section with neither yields a
        // bare "/", which is what the rows without direction and language expect.
        out << dir.match(tag).captured(1) + u'/' + lang.match(tag).captured(1);
    }
    return out;
}

// Keeps the order of the builder's own list. Equality with dataUids of the same output means the
// page bears exactly the listed units, once each and in that order.
QStringList unitUids(const Output &o)
{
    QStringList out;
    for (const Unit &u : o.units)
        out << u.uid;
    return out;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared, and a slot whose name ends in
// _data supplies the rows for the test of the same name, so the two must be renamed together. The
// TestHome member is constructed before the first test starts and lives until the last has ended.
class tst_EpubReaderBuilder : public QObject
{
    Q_OBJECT
    TestHome m_home;

private Q_SLOTS:
    void resolvePath_data();
    void resolvePath();
    void slugKeepsLettersOfAnyScript();
    void documentSkeleton();
    void headOfAnyLengthBeforeTheSameBody_data();
    void headOfAnyLengthBeforeTheSameBody();
    void emptySpine();
    void documentFromStoredUnits();
    void partSplitThreshold();
    void partSplitThresholdOfEveryKindOfText_data();
    void partSplitThresholdOfEveryKindOfText();
    void wrapperDivIsDescendedAndDropped();
    void unitTagElementIsNotDescended();
    void unitTextCollapsesSpace_data();
    void unitTextCollapsesSpace();
    void looseTextInDiv();
    void looseTextWithLineBreak();
    void looseTextDirectlyInBody();
    void looseOnlyPartTakesNoChapterNumber();
    void nestedUnits();
    void chapterTitles();
    void repeatedSpineEntry();
    void sectionKeepsWriting_data();
    void sectionKeepsWriting();
    void linkRewriting();
    void mediaRewriting();
    void styleSheetsAndBlocks();
    void unitModes();
    void xhtmlFrontEnd();
    void plantedUidsAreReplaced();
    void styleTextCannotCloseItsElement();
    void realEpubIsReproducible();
};

void tst_EpubReaderBuilder::resolvePath_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected"); // "<none>" for nothing
    // The base is a file, so its own name is dropped first: OEBPS/Text/ch01.xhtml leaves
    // OEBPS/Text, the two dots remove Text, and Images/a.png is added to OEBPS.
    QTest::newRow("parent folder")
        << u"../Images/a.png"_qs << u"OEBPS/Text/ch01.xhtml"_qs << u"OEBPS/Images/a.png"_qs;
    QTest::newRow("absolute") << u"/cover.jpg"_qs << u"OEBPS/Text/ch01.xhtml"_qs << u"cover.jpg"_qs;
    // The base folder is a, which the first pair of dots removes. The other two find nothing left
    // to remove and are ignored, so the path stops at the archive's root instead of failing.
    QTest::newRow("too many parents") << u"../../../x.css"_qs << u"a/b.xhtml"_qs << u"x.css"_qs;
    QTest::newRow("fragment and query cut")
        << u"ch02.xhtml?x=1#n"_qs << u"OEBPS/ch01.xhtml"_qs << u"OEBPS/ch02.xhtml"_qs;
    QTest::newRow("percent decoded") << u"a%20b.png"_qs << u"t/x.xhtml"_qs << u"t/a b.png"_qs;
    // Since zz is not a hex number, the sequence stays as written and the reference still gives a
    // path.
    QTest::newRow("bad percent kept") << u"a%zzb.png"_qs << u"x.xhtml"_qs << u"a%zzb.png"_qs;
    // A reference with a scheme names nothing inside the archive, so no path comes back; callers
    // have to treat such references separately, as the media and link tests show.
    QTest::newRow("data refused") << u"data:image/png;base64,AA"_qs << u"x.xhtml"_qs
                                  << u"<none>"_qs;
    QTest::newRow("scheme refused") << u"https://x/y.png"_qs << u"x.xhtml"_qs << u"<none>"_qs;
    QTest::newRow("only a fragment") << u"#n"_qs << u"x.xhtml"_qs << u"<none>"_qs;
    // Once the dots are worked off no file name remains, and an empty path counts as no result.
    QTest::newRow("dots only") << u"./.."_qs << u"x.xhtml"_qs << u"<none>"_qs;
}

void tst_EpubReaderBuilder::resolvePath()
{
    QFETCH(QString, reference);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    // The function returns an optional. A missing value is turned into the marker text, so that
    // one string column can hold both outcomes and a failure shows which one came back.
    QCOMPARE(resolveArchivePath(reference, base).value_or(u"<none>"_qs), expected);
}

void tst_EpubReaderBuilder::slugKeepsLettersOfAnyScript()
{
    // The slash and the dot each become an underscore while letters and digits stay, Chinese ones
    // included. Paths that differ only in such signs therefore share a slug.
    QCOMPARE(slug(u"OEBPS/Text/ch01.xhtml"_qs), u"OEBPS_Text_ch01_xhtml"_qs);
    QCOMPARE(slug(u"文本/第一章.xhtml"_qs), u"文本_第一章_xhtml"_qs);
    QCOMPARE(fileAnchorId(u"a b/c.html"_qs), u"folivo-file-a_b_c_html"_qs);
}

void tst_EpubReaderBuilder::documentSkeleton()
{
    const Output o = buildOne(u"<h1>One</h1><p>Text.</p>"_qs);
    // The head is compared as exact text, so a changed attribute, line break or order of the
    // sheets fails here. With no styles in the book the default sheet stands between the before
    // and after sheets.
    const QString expectedHead
        = u"<!DOCTYPE html>\n<html style=\"--USER__view: readium-paged-on;\">\n<head>\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\""_qs
        + EpubSanitizer::contentSecurityPolicy
        + u"\"/>\n<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width, "
          u"initial-scale=1\"/>\n<meta name=\"folivo-reader-document\" content=\"3\"/>\n"
          "<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-before.css\"/>\n"
          "<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-default.css\"/>\n"
          "<link rel=\"stylesheet\" href=\"folivo-epub://readium/ReadiumCSS-after.css\"/>\n"
          "<style id=\"folivo-runtime\">"_qs;
    QVERIFY(o.document.startsWith(expectedHead));
    QVERIFY(o.document.contains(runtimeCSS()
                                + u"</style>\n</head>\n<body class=\"folivo-reader\">\n"_qs));
    // The ending pins the whole body: the chapter's section sits in a template, starts with an
    // empty span that is the target for links to the file, and holds the blocks with their uids
    // put in.
    QVERIFY(o.document.endsWith(
        u"<template class=\"folivo-spine\"><section class=\"folivo-chapter\" id=\""_qs + bookId
        + u"-c01\" data-href=\"OEBPS/Text/ch01.xhtml\"><span "
          u"id=\"folivo-file-OEBPS_Text_ch01_xhtml\"></span>"
          "<h1 data-uid=\""_qs
        + bookId + u"-0001\">One</h1><p data-uid=\""_qs + bookId
        + u"-0002\">Text.</p></section></template>\n</body>\n</html>"_qs));
    QCOMPARE(o.chapters.size(), 1);
    QCOMPARE(o.chapters[0].id, bookId + u"-c01"_qs);
    QCOMPARE(o.chapters[0].title, u"One"_qs);
    QCOMPARE(o.chapters[0].order, 1);
    // A chapter built from a spine file has neither of these optional values set.
    QVERIFY(!o.chapters[0].vol && !o.chapters[0].pageStart);
    QCOMPARE(o.units.size(), 2);
    QCOMPARE(o.units[0].kind, UnitKind::Head);
    QCOMPARE(o.units[1].kind, UnitKind::Para);
    // Order and uid count differently: the second unit has order 1 while its uid ends in 0002.
    // Chapters, by contrast, begin at order 1.
    QCOMPARE(o.units[1].order, 1);
    QCOMPARE(o.units[1].chapterId, bookId + u"-c01"_qs);
    QCOMPARE(o.units[1].bookId, bookId);
}

void tst_EpubReaderBuilder::headOfAnyLengthBeforeTheSameBody_data()
{
    QTest::addColumn<int>("styleLength");
    // The test divides the length by three for a rule of three characters, so the real sizes are
    // 9, 39999 and 30000.
    QTest::newRow("short style block") << 10;
    QTest::newRow("style block longer than the room kept for the head") << 40000;
    QTest::newRow("style block near the size of that room") << 30000;
}

// The head (which grows with the book's style blocks) is laid before the
// body however long it is, and the body is the same as in a book without
// them.
void tst_EpubReaderBuilder::headOfAnyLengthBeforeTheSameBody()
{
    QFETCH(int, styleLength);
    const QString body = u"<h1>One</h1><p>Text.</p><p>More text.</p>"_qs;
    const QString css = u"p{}"_qs.repeated(styleLength / 3);
    const Output plain = buildOne(body);
    const Output styled = build(
        { { u"OEBPS/Text/ch01.xhtml"_qs, xhtml(body, u"<style>"_qs + css + u"</style>"_qs) } });
    const QString bodyTag = u"<body class=\"folivo-reader\">\n"_qs;
    QVERIFY(styled.document.startsWith(u"<!DOCTYPE html>\n<html "_qs));
    QCOMPARE(styled.document.count(bodyTag), 1);
    // Everything up to and including the body tag is treated as head. The count of one just before
    // makes this position unambiguous.
    const qsizetype bodyAt = styled.document.indexOf(bodyTag) + bodyTag.size();
    const QString head = styled.document.left(bodyAt);
    // The book's style block comes before the after sheet and the runtime style, so in the cascade
    // those two can override rules of equal weight from the book.
    QVERIFY(head.endsWith(u"\n<style>"_qs + css + u"</style>"_qs
                          + u"\n<link rel=\"stylesheet\" "
                            "href=\"folivo-epub://readium/ReadiumCSS-after.css\"/>\n<style "
                            "id=\"folivo-runtime\">"_qs
                          + runtimeCSS() + u"</style>\n</head>\n"_qs + bodyTag));
    const QString plainBody = plain.document.mid(plain.document.indexOf(bodyTag) + bodyTag.size());
    QCOMPARE(styled.document.mid(bodyAt), plainBody);
    QVERIFY(plainBody.startsWith(u"<template class=\"folivo-spine\">"_qs));
    QVERIFY(plainBody.endsWith(u"</section></template>\n</body>\n</html>"_qs));
    // Head and body together account for the full length, so nothing is left over between them or
    // behind them.
    QCOMPARE(styled.document.size(), head.size() + plainBody.size());
}

void tst_EpubReaderBuilder::emptySpine()
{
    // With no files there is still a complete page: the head is the one for a book without styles,
    // and the body holds only a line break where the templates would be.
    const Output o = build({});
    QVERIFY(o.chapters.isEmpty());
    QVERIFY(o.units.isEmpty());
    QVERIFY(o.document.contains(u"ReadiumCSS-default.css"_qs));
    QVERIFY(o.document.endsWith(u"<body class=\"folivo-reader\">\n\n</body>\n</html>"_qs));
    QVERIFY(!o.document.contains(u"<template"_qs));
}

// A book stored as units alone (plain text, Markdown, Word): its units in
// their order, each under its own uid, one section per run of a chapter,
// text that looks like markup kept as text, and the same head as a book
// without style sheets.
void tst_EpubReaderBuilder::documentFromStoredUnits()
{
    // Fills in the fields of a stored unit. The uid and chapter id are free text here, not ids in
    // the builder's pattern, which shows that they are carried over into the page unchanged.
    const auto unit = [](const QString &uid, const QString &chapter, int order, UnitKind kind,
                         const QString &text) {
        Unit u;
        u.uid = uid;
        u.bookId = bookId;
        u.chapterId = chapter;
        u.order = order;
        u.kind = kind;
        u.text = text;
        return u;
    };
    // Stored out of order; a chapter met again after another one.
    const QList<Unit> units {
        unit(u"u3"_qs, u"c2"_qs, 3, UnitKind::Para, u"Third <b>not bold</b> & \"quoted\""_qs),
        unit(u"u1"_qs, u"c1"_qs, 1, UnitKind::Head, u"Spring"_qs),
        unit(u"u2"_qs, u"c1"_qs, 2, UnitKind::Para, u"The first warm day."_qs),
        unit(u"u4"_qs, u"c1"_qs, 4, UnitKind::Para, u"An afterword."_qs),
        unit(u"u5"_qs, u"c1"_qs, 5, UnitKind::Para, u"静夜思\n李白"_qs),
    };
    // Sorting by the order field gives u1 to u5 with the chapters c1, c1, c2, c1, c1. That makes
    // three runs, hence three sections, although there are only two chapters.
    const QString document = documentFromUnits(units);
    QCOMPARE(dataUids(document),
             (QStringList { u"u1"_qs, u"u2"_qs, u"u3"_qs, u"u4"_qs, u"u5"_qs }));
    // A unit's line breaks show as breaks.
    QVERIFY(document.contains(u"<p data-uid=\"u5\">静夜思<br/>李白</p>"_qs));
    // Splitting at the body tag and taking the first piece yields the head of an empty book, so
    // the two ways of making a page must keep their heads identical.
    QVERIFY(document.startsWith(build({}).document.section(u"<body"_qs, 0, 0)));
    QVERIFY(document.contains(u"<h2 data-uid=\"u1\">Spring</h2>"_qs));
    QVERIFY(document.contains(u"<p data-uid=\"u2\">The first warm day.</p>"_qs));
    const std::unique_ptr<DomNode> page = HtmlParser::parseHtml(document);
    QVERIFY(page);
    QStringList sections;
    for (DomNode *element : page->allElements()) {
        if (element->hasName(u"section"))
            sections.append(element->attribute(u"id"));
        // The element's text has the angle brackets back as characters, which proves they were
        // escaped in the page; had they been written as markup, a bold element would have taken
        // their place.
        if (element->attribute(u"data-uid") == u"u3")
            QCOMPARE(element->text(), u"Third <b>not bold</b> & \"quoted\""_qs);
    }
    // The second run of c1 gets the suffix -s2, because an id may occur only once in a page and
    // links to c1 should land on the first run.
    QCOMPARE(sections, (QStringList { u"c1"_qs, u"c2"_qs, u"c1-s2"_qs }));
    QCOMPARE(document.count(u"<template class=\"folivo-spine\">"_qs), 3);
    QVERIFY(document.endsWith(u"</section></template>\n</body>\n</html>"_qs));
    // Building again from the same list gives the same text, so the call neither depends on
    // earlier calls nor reorders the caller's units.
    QCOMPARE(documentFromUnits(units), document);

    // Paragraphs named as headings show as headings of their rank; the
    // units themselves stay as stored.
    const QString ranked
        = documentFromUnits(units, { { u"u2"_qs, 1 }, { u"u4"_qs, 3 }, { u"u1"_qs, 6 } });
    QVERIFY(ranked.contains(u"<h1 data-uid=\"u2\">The first warm day.</h1>"_qs));
    QVERIFY(ranked.contains(u"<h3 data-uid=\"u4\">An afterword.</h3>"_qs));
    QVERIFY(ranked.contains(u"<h6 data-uid=\"u1\">Spring</h6>"_qs));
    QVERIFY(ranked.contains(u"<p data-uid=\"u5\">静夜思<br/>李白</p>"_qs));
    QCOMPARE(dataUids(ranked), dataUids(document));
}

void tst_EpubReaderBuilder::partSplitThreshold()
{
    // Two paragraphs: their texts plus the space between the blocks.
    const QString first(24999, u'a');
    // 24999 letters, one space and 25000 letters make 50000, which still fits in one part. One
    // letter more, as in the next body, makes 50001 and the file is cut.
    const Output one
        = buildOne(u"<p>"_qs + first + u"</p><p>"_qs + QString(25000, u'b') + u"</p>"_qs);
    QCOMPARE(one.document.count(u"<section"_qs), 1);
    const Output two
        = buildOne(u"<p>"_qs + first + u"</p><p>"_qs + QString(25001, u'b') + u"</p>"_qs);
    QCOMPARE(two.document.count(u"<section"_qs), 2);
    QCOMPARE(two.chapters.size(), 2);
    QCOMPARE(two.chapters[1].id, bookId + u"-c02"_qs);
    // Only the first section of the document carries the file anchor.
    QCOMPARE(two.document.count(u"id=\"folivo-file-"_qs), 1);
}

void tst_EpubReaderBuilder::partSplitThresholdOfEveryKindOfText_data()
{
    // Bodies of exactly 50000 characters stay one part and of 50001 are cut,
    // whichever way the count is reached: paragraphs alone, paragraphs
    // beside text standing in the body, and characters of two units each.
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("sections");
    const QString a = u"<p>"_qs + QString(25000, u'a') + u"</p>"_qs;
    // The space between the blocks counts: 25000 + 1 + 24999 is 50000. The next row has one letter
    // more and goes over.
    QTest::newRow("paragraphs, 50000") << a + u"<p>"_qs + QString(24999, u'b') + u"</p>"_qs << 1;
    QTest::newRow("paragraphs, 50001") << a + u"<p>"_qs + QString(25000, u'b') + u"</p>"_qs << 2;
    QTest::newRow("paragraphs of more than the limit")
        << a + u"<p>"_qs + QString(25001, u'b') + u"</p>"_qs << 2;
    // The text in the body makes a part of its own once the paragraph
    // before it fills one.
    const QString p = u"<p>"_qs + QString(24000, u'a') + u"</p>"_qs;
    // No space is added between the paragraph and the text after it, so 24000 + 26000 is exactly
    // 50000. The 24000 letters also matter for the next row, as that is the size at which a part
    // closes.
    QTest::newRow("loose text beside a paragraph, 50000") << p + QString(26000, u'x') << 1;
    QTest::newRow("loose text beside a paragraph, 50001") << p + QString(26001, u'x') << 2;
    const QString e = u"e\u0301"_qs;
    // A letter with its accent counts as one character: 24999 + 1 + 25000 is 50000, although the
    // string holds nearly twice as many UTF-16 units. Counting with QString::size would cut this
    // body.
    QTest::newRow("combining marks, 50000")
        << u"<p>"_qs + e.repeated(24999) + u"</p><p>"_qs + e.repeated(25000) + u"</p>"_qs << 1;
    QTest::newRow("combining marks, 50001")
        << u"<p>"_qs + e.repeated(25000) + u"</p><p>"_qs + e.repeated(25000) + u"</p>"_qs << 2;
    // A line break between blocks is one space; the ideographic space stays,
    // and so does the space its block then adds.
    const QString spaced = u"\r\n  "_qs + a + u"\r\n\u3000"_qs + u"<p>"_qs;
    // 25000 + 24997 letters leave room for three more characters: the space from the line break,
    // the ideographic space and the space of the block. White space before the first paragraph and
    // after the last counts for nothing.
    QTest::newRow("white space around paragraphs, 50000")
        << spaced + QString(24997, u'b') + u"</p>\n"_qs << 1;
    QTest::newRow("white space around paragraphs, 50001")
        << spaced + QString(24998, u'b') + u"</p>\n"_qs << 2;
}

void tst_EpubReaderBuilder::partSplitThresholdOfEveryKindOfText()
{
    QFETCH(QString, body);
    QFETCH(int, sections);
    const Output o = buildOne(body);
    QCOMPARE(o.document.count(u"<section"_qs), sections);
}

void tst_EpubReaderBuilder::wrapperDivIsDescendedAndDropped()
{
    QString paras;
    // Sixty paragraphs of 999 letters come to 59940, over the limit, so the builder has to go
    // through both wrappers to find places to cut. A different letter for neighbouring paragraphs
    // keeps their texts apart.
    for (int i = 0; i < 60; ++i)
        paras += u"<p>"_qs + QString(999, QChar(u'a' + i % 26)) + u"</p>"_qs;
    const Output o
        = buildOne(u"<div class=\"wrap\"><div class=\"inner\">"_qs + paras + u"</div></div>"_qs);
    QVERIFY(!o.document.contains(u"class=\"wrap\""_qs));
    QVERIFY(!o.document.contains(u"class=\"inner\""_qs));
    // A part closes once it holds 24000 characters: 25 + 25 + 10 paragraphs.
    QCOMPARE(o.document.count(u"<section"_qs), 3);
    QCOMPARE(o.units.size(), 60);
    QCOMPARE(o.units.last().uid, bookId + u"-0060"_qs);
    // After 24 paragraphs a part has 23976 letters, or 23999 with the spaces between, so it stays
    // open and takes the 25th. Hence the unit at index 24 is the last of the first chapter and
    // index 25 opens the second.
    QCOMPARE(o.units[24].chapterId, bookId + u"-c01"_qs);
    QCOMPARE(o.units[25].chapterId, bookId + u"-c02"_qs);
}

void tst_EpubReaderBuilder::unitTagElementIsNotDescended()
{
    // A paragraph is the smallest piece a file is cut into, so one that is over the limit alone
    // stays whole, as a single unit in a single section.
    const Output o = buildOne(u"<p>"_qs + QString(50001, u'x') + u"</p>"_qs);
    QCOMPARE(o.document.count(u"<section"_qs), 1);
    QCOMPARE(o.units.size(), 1);
}

void tst_EpubReaderBuilder::unitTextCollapsesSpace_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("collapsed already") << u"<p>one two three</p>"_qs << u"one two three"_qs;
    QTest::newRow("two spaces") << u"<p>one  two</p>"_qs << u"one two"_qs;
    QTest::newRow("line break and tab") << u"<p>one\n\ttwo</p>"_qs << u"one two"_qs;
    QTest::newRow("space then line break") << u"<p>one \n two</p>"_qs << u"one two"_qs;
    QTest::newRow("edges") << u"<p> \n one two \t</p>"_qs << u"one two"_qs;
    // The no-break space is treated like an ordinary one and merges with the space after it.
    QTest::newRow("no-break space") << u"<p>one&#160; two</p>"_qs << u"one two"_qs;
    QTest::newRow("across elements")
        << u"<p>one <b> two</b> <i>three</i></p>"_qs << u"one two three"_qs;
    // A break element has no text of its own, yet it must leave a space, or the two words would
    // run together in the unit's text.
    QTest::newRow("line break element") << u"<p>one<br/>two</p>"_qs << u"one two"_qs;
    // Space inside pre is shown as typed, so both spaces stay in the text as well.
    QTest::newRow("kept in pre") << u"<blockquote><pre>one  two</pre></blockquote>"_qs
                                 << u"one  two"_qs;
}

// A unit's text is what the page shows: runs of space are one space.
void tst_EpubReaderBuilder::unitTextCollapsesSpace()
{
    QFETCH(QString, body);
    QFETCH(QString, text);
    const Output o = buildOne(body);
    QCOMPARE(o.units.size(), 1);
    QCOMPARE(o.units[0].text, text);
}

void tst_EpubReaderBuilder::looseTextInDiv()
{
    const QString path = u"OEBPS/Text/ch01.xhtml"_qs;
    const Output o = buildOne(u"<div>"_qs + QString(4500, u'z') + u"</div>"_qs);
    // The first number after the hash tells which appearance of the file in the spine this is; the
    // test for a repeated entry shows it rising to 2.
    const QString key = hashOf(path) + u"-1-1"_qs;
    QCOMPARE(
        unitUids(o),
        (QStringList { bookId + u"-f"_qs + key + u"-0001"_qs, bookId + u"-f"_qs + key + u"-0002"_qs,
                       bookId + u"-f"_qs + key + u"-0003"_qs }));
    // Loose text is cut into units of at most 2000 characters, so 4500 gives 2000, 2000 and 500.
    QCOMPARE(o.units[0].text.size(), 2000);
    QCOMPARE(o.units[2].text.size(), 500);
    QCOMPARE(o.chapters[0].id, bookId + u"-cf"_qs + key);
    // A part of loose text has an id without a chapter number, but its title still falls back to
    // its place in the book.
    QCOMPARE(o.chapters[0].title, u"Chapter 1"_qs);
    QCOMPARE(
        o.document.count(
            u"<folivo-unit style=\"all: unset; display: inline !important; visibility: inherit "
            "!important; opacity: 1 !important; font: inherit !important;\" data-uid="_qs),
        3);
    QCOMPARE(dataUids(o.document), unitUids(o));
}

void tst_EpubReaderBuilder::looseTextWithLineBreak()
{
    const Output o = buildOne(u"<div>a\nb</div>"_qs);
    // The line break separates units and belongs to neither, so the numbering goes from 0001 to
    // 0002 without a gap. It stays in the page as a piece of its own, so that the text shown is
    // unchanged.
    QCOMPARE(o.units.size(), 2);
    QCOMPARE(o.units[0].text, u"a"_qs);
    QCOMPARE(o.units[1].text, u"b"_qs);
    QVERIFY(o.units[1].uid.endsWith(u"-0002"_qs));
    // Three inline elements: "a", the line break (no uid) and "b".
    const auto doc = parsed(o);
    // The pointers lead into the tree held by doc, which must stay alive while they are used;
    // calling select on a temporary result would leave them dangling.
    QList<DomNode *> inlineUnits = doc->select(u"folivo-unit");
    QCOMPARE(inlineUnits.size(), 3);
    QVERIFY(inlineUnits[0]->hasAttribute(u"data-uid"));
    QVERIFY(!inlineUnits[1]->hasAttribute(u"data-uid"));
    QCOMPARE(inlineUnits[1]->wholeText(), u"\n"_qs);
    QVERIFY(inlineUnits[2]->hasAttribute(u"data-uid"));
}

void tst_EpubReaderBuilder::looseTextDirectlyInBody()
{
    const Output o = buildOne(u"a\nb"_qs);
    QCOMPARE(o.units.size(), 2);
    const auto doc = parsed(o);
    const QList<DomNode *> inlineUnits = doc->select(u"folivo-unit");
    // Text with no element of its own around it gets an outer inline element, then the three
    // pieces for "a", the line break and "b" inside it.
    QCOMPARE(inlineUnits.size(), 4);
    // The outer one wraps the pieces and bears no uid.
    QVERIFY(!inlineUnits[0]->hasAttribute(u"data-uid"));
    QCOMPARE(inlineUnits[0]->parent()->lowerName(), u"section"_qs);
    QCOMPARE(inlineUnits[1]->parent(), inlineUnits[0]);
}

void tst_EpubReaderBuilder::looseOnlyPartTakesNoChapterNumber()
{
    const Output o = build({ { u"a.xhtml"_qs, xhtml(u"<div>only loose text</div>"_qs) },
                             { u"b.xhtml"_qs, xhtml(u"<p>a paragraph</p>"_qs) } });
    QCOMPARE(o.chapters.size(), 2);
    QVERIFY(o.chapters[0].id.startsWith(bookId + u"-cf"_qs));
    // Two counters are at work. The id number skips the part made of loose text alone, so the
    // paragraph's part is c01, while the title uses the place among all chapters and says 2.
    QCOMPARE(o.chapters[1].id, bookId + u"-c01"_qs);
    QCOMPARE(o.chapters[1].title, u"Chapter 2"_qs);
    QCOMPARE(o.units[1].uid, bookId + u"-0001"_qs);
}

void tst_EpubReaderBuilder::nestedUnits()
{
    // An element that contains other blocks is not a unit itself: the list item gives way to its
    // two paragraphs, while the quotation, which has text only, is one. Paragraphs holding nothing
    // but white space, no-break space included, get no unit.
    const Output o
        = buildOne(u"<ul><li><p>one</p><p>two</p></li></ul><blockquote>quoted text</blockquote>"
                   "<p>&#160;</p><p>  </p>"_qs);
    QStringList texts;
    for (const Unit &u : o.units)
        texts << u.text;
    QCOMPARE(texts, (QStringList { u"one"_qs, u"two"_qs, u"quoted text"_qs }));
    QVERIFY(o.document.contains(u"<li><p data-uid"_qs));
}

void tst_EpubReaderBuilder::chapterTitles()
{
    // A heading of 60 characters is passed over and the next one is tried; 59 is the longest that
    // serves as a title. Without a usable heading the title is "Chapter" and the chapter's number.
    const QString longHeading(60, u'L');
    const Output o
        = buildOne(u"<h2>"_qs + longHeading + u"</h2><h3>Short heading here</h3><p>x</p>"_qs);
    QCOMPARE(o.chapters[0].title, u"Short heading here"_qs);
    const QString exact(59, u'E');
    QCOMPARE(buildOne(u"<h2>"_qs + exact + u"</h2>"_qs).chapters[0].title, exact);
    QCOMPARE(buildOne(u"<p>no heading</p>"_qs).chapters[0].title, u"Chapter 1"_qs);
}

void tst_EpubReaderBuilder::repeatedSpineEntry()
{
    const QString path = u"OEBPS/ch01.xhtml"_qs;
    const QString doc = xhtml(u"<div>loose</div><p>para</p>"_qs);
    // Loose text is numbered anew for each appearance of the file, so the 1 or 2 after the hash is
    // what keeps its uids apart. Paragraph numbers run on through the book, giving 0001 and 0002.
    const Output o = build({ { path, doc }, { path, doc } });
    QCOMPARE(o.document.count(u"<section"_qs), 2);
    QCOMPARE(o.document.count(u"<span id=\"folivo-file-OEBPS_ch01_xhtml\"></span>"_qs), 2);
    QCOMPARE(o.units.size(), 4);
    QCOMPARE(o.units[0].uid, bookId + u"-f"_qs + hashOf(path) + u"-1-1-0001"_qs);
    QCOMPARE(o.units[2].uid, bookId + u"-f"_qs + hashOf(path) + u"-2-1-0001"_qs);
    QCOMPARE(o.units[1].uid, bookId + u"-0001"_qs);
    QCOMPARE(o.units[3].uid, bookId + u"-0002"_qs);
    QCOMPARE(o.chapters[1].id, bookId + u"-c02"_qs);
}

// A chapter's direction and language, which its root gives, go with the
// section that holds it in the joined page.
void tst_EpubReaderBuilder::sectionKeepsWriting_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("lang");
    const QString p = u"<p>مرحبا</p>"_qs;
    QTest::newRow("on html") << (u"<html dir=\"rtl\" lang=\"ar\"><body>"_qs + p
                                 + u"</body></html>"_qs)
                             << u"rtl"_qs << u"ar"_qs;
    // The body's values win over those of the root, and the direction is written in lower case
    // whatever its case in the book.
    QTest::newRow("on body, over html's")
        << (u"<html dir=\"ltr\" lang=\"en\"><body dir=\"RTL\" lang=\"he\">"_qs + p
            + u"</body></html>"_qs)
        << u"rtl"_qs << u"he"_qs;
    QTest::newRow("xml:lang of an XHTML root")
        << (u"<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
            "xml:lang=\"fa-IR\" dir=\"rtl\"><body>"_qs
            + p + u"</body></html>"_qs)
        << u"rtl"_qs << u"fa-IR"_qs;
    QTest::newRow("none given") << xhtml(p) << QString() << QString();
    // The language value decodes to text with quotation marks, which could end the attribute early
    // if it were copied. It is dropped as a whole, not trimmed to its first letters.
    QTest::newRow("values a browser does not read are left out")
        << (u"<html dir=\"sideways\" lang=\"ar&quot; onload=&quot;x\"><body>"_qs + p
            + u"</body></html>"_qs)
        << QString() << QString();
}

void tst_EpubReaderBuilder::sectionKeepsWriting()
{
    QFETCH(QString, document);
    QFETCH(QString, dir);
    QFETCH(QString, lang);
    const Output o = build({ { u"OEBPS/ch01.xhtml"_qs, document } });
    // Comparing with a list of one also checks that the file gave exactly one section.
    QCOMPARE(sectionWriting(o.document), QStringList { dir + u'/' + lang });
    QVERIFY(!o.document.contains(u"onload"_qs));
}

void tst_EpubReaderBuilder::linkRewriting()
{
    const Output o = buildOne(
        u"<p><a href=\"ch02.xhtml#note3\">1</a> <a href=\"ch02.xhtml\">2</a> "
        "<a href=\"#top\">3</a> <a href=\"HTTPS://Example.com/x\">4</a> "
        "<a href=\"folivo-epub://book/x\">5</a> <a href=\"../nowhere.xhtml#\">6</a></p>"_qs);
    const auto doc = parsed(o);
    QStringList hrefs;
    for (DomNode *a : doc->select(u"a"))
        hrefs << a->attribute(u"href");
    // All files share one page, so a link with a fragment keeps only the fragment, and one
    // without, or with an empty one, goes to the file's anchor. The target need not be in the
    // spine, as the last link shows. Links with a scheme keep their spelling.
    QCOMPARE(hrefs,
             (QStringList { u"#note3"_qs, u"#folivo-file-OEBPS_Text_ch02_xhtml"_qs, u"#top"_qs,
                            u"HTTPS://Example.com/x"_qs, u"folivo-epub://book/x"_qs,
                            u"#folivo-file-OEBPS_nowhere_xhtml"_qs }));
}

void tst_EpubReaderBuilder::mediaRewriting()
{
    const Output o = buildOne(
        u"<p>Pictures: <img src=\"../Images/a%20b.png\" alt=\"a\"/><img "
        u"src=\"data:image/png;base64,AA\"/>"
        "<img src=\"javascript:x\"/></p><video src=\"../v.mp4\" poster=\"p.jpg\"></video>"
        "<svg><image xlink:href=\"../Images/c.png\"></image></svg>"_qs);
    const auto doc = parsed(o);
    const QList<DomNode *> imgs = doc->select(u"img");
    QCOMPARE(imgs.size(), 3);
    // The reference is decoded while it is resolved, so the address holds a plain space where the
    // book had %20.
    QCOMPARE(imgs[0]->attribute(u"src"), u"folivo-epub://book/OEBPS/Images/a b.png"_qs);
    QCOMPARE(imgs[1]->attribute(u"src"), u"data:image/png;base64,AA"_qs);
    // The whole attribute goes when its scheme is not accepted, but the image element stays, which
    // is why three are still found.
    QVERIFY(!imgs[2]->hasAttribute(u"src"));
    // For an empty list, value gives a null pointer where indexing would be invalid, and the check
    // after it then ends the test cleanly.
    const DomNode *video = doc->select(u"video").value(0);
    QVERIFY(video);
    QCOMPARE(video->attribute(u"src"), u"folivo-epub://book/OEBPS/v.mp4"_qs);
    QCOMPARE(video->attribute(u"poster"), u"folivo-epub://book/OEBPS/Text/p.jpg"_qs);
    QVERIFY(
        o.document.contains(u"<image xlink:href=\"folivo-epub://book/OEBPS/Images/c.png\">"_qs));
    // A part without text, such as an SVG cover page, holds no unit and is dropped.
    QVERIFY(buildOne(u"<div><svg><image xlink:href=\"c.png\"></image></svg></div>"_qs)
                .chapters.isEmpty());
}

void tst_EpubReaderBuilder::styleSheetsAndBlocks()
{
    const QString style = u"<style>p { color: red; }</style>"_qs;
    const Output o = build(
        { { u"OEBPS/Text/a.xhtml"_qs,
            xhtml(u"<p>a</p>"_qs,
                  u"<link rel=\"stylesheet\" href=\"../Styles/book.css\"/>"_qs + style) },
          { u"OEBPS/b.xhtml"_qs,
            xhtml(u"<p>b</p>"_qs,
                  u"<link rel=\"stylesheet\" href=\"Styles/book.css\"/><link rel=\"stylesheet\" "
                  "href=\"x&amp;y.css\"/><style> \t </style>"_qs
                      + style) } });
    // The two references differ in the files, but both resolve to OEBPS/Styles/book.css, so
    // comparing resolved paths leaves one link.
    QCOMPARE(o.document.count(u"href=\"folivo-epub://book/OEBPS/Styles/book.css\""_qs), 1);
    QVERIFY(o.document.contains(
        u"<link rel=\"stylesheet\" href=\"folivo-epub://book/OEBPS/x&amp;y.css\"/>"_qs));
    QCOMPARE(o.document.count(u"<style>p { color: red; }</style>"_qs), 1);
    QVERIFY(!o.document.contains(u"<style> \t </style>"_qs));
    // A book that brings its own styles does without the default sheet, which otherwise gives
    // plain pages their look.
    QVERIFY(!o.document.contains(u"ReadiumCSS-default.css"_qs));
    // Linked sheets come before the style blocks even across files, so a block can override a
    // sheet at equal weight.
    QVERIFY(o.document.indexOf(u"OEBPS/x&amp;y.css"_qs) < o.document.indexOf(u"<style>p"_qs));
}

void tst_EpubReaderBuilder::unitModes()
{
    const QString body = u"<div>only loose text</div>"_qs;
    // In this mode a part with loose text alone has no unit, and a part without units is left out,
    // so the text is missing from the page too.
    const Output blockOnly = buildOne(body, UnitMode::BlockUnitsOnly);
    QVERIFY(blockOnly.units.isEmpty());
    QVERIFY(blockOnly.chapters.isEmpty());
    QVERIFY(!blockOnly.document.contains(u"only loose text"_qs));

    // The fallback wraps the whole part in one element with a uid from the ordinary block
    // numbering, so the chapter is c01 and no path hash appears.
    const Output whole = buildOne(body, UnitMode::WholePartFallback);
    QCOMPARE(whole.units.size(), 1);
    QCOMPARE(whole.units[0].uid, bookId + u"-0001"_qs);
    QCOMPARE(whole.units[0].text, u"only loose text"_qs);
    QCOMPARE(whole.chapters[0].id, bookId + u"-c01"_qs);
    QVERIFY(whole.document.contains(u"<div data-uid=\""_qs + bookId
                                    + u"-0001\"><div>only loose text</div></div>"_qs));

    // Loose text beside block units stays without a uid in the older modes.
    const Output mixed = buildOne(u"<div>loose</div><p>para</p>"_qs, UnitMode::BlockUnitsOnly);
    QCOMPARE(unitUids(mixed), QStringList { bookId + u"-0001"_qs });
    QVERIFY(mixed.document.contains(u"<div>loose</div>"_qs));
}

void tst_EpubReaderBuilder::xhtmlFrontEnd()
{
    // The sample needs XML rules and HTML names at once. An HTML parser ignores the slash in the
    // empty title and would swallow what follows as title text, while plain XML does not know the
    // entities for the accent and the no-break space.
    const QString doc
        = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
          "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title/><link rel=\"stylesheet\" "
          "href=\"s.css\"/></head><body><h1>Caf&eacute;&nbsp;Noir</h1><p>One<br/>two</p>"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><linearGradient id=\"g\"/>"
          "<text>label</text></svg><p>after</p></body></html>"_qs;
    const Output o = build({ { u"ch.xhtml"_qs, doc } });
    QStringList texts;
    for (const Unit &u : o.units)
        texts << u.text;
    QCOMPARE(texts, (QStringList { u"Café Noir"_qs, u"One two"_qs, u"after"_qs }));
    QCOMPARE(o.chapters[0].title, u"Café Noir"_qs);
    // The capital letter in the gradient's name must survive, and its empty form is written with
    // an end tag. The label is kept in the page but is absent from the units above.
    QVERIFY(
        o.document.contains(u"<linearGradient id=\"g\"></linearGradient><text>label</text>"_qs));
    QVERIFY(o.document.contains(u"<p data-uid=\""_qs + bookId + u"-0002\">One<br/>two</p>"_qs));
}

void tst_EpubReaderBuilder::plantedUidsAreReplaced()
{
    const Output o
        = buildOne(u"<p data-uid=\"evil\">x</p><div data-uid=\"evil2\" class=\"folivo-chapter\">"
                   "<p>y</p></div>"_qs);
    // If the book's own attributes stayed, this list would have values that belong to no unit, and
    // a lookup by uid could hit the wrong element.
    QCOMPARE(dataUids(o.document), unitUids(o));
    QVERIFY(!o.document.contains(u"evil"_qs));
    // The section itself, and the runtime sheet's rules.
    QCOMPARE(o.document.count(u"folivo-chapter"_qs), 1 + runtimeCSS().count(u"folivo-chapter"_qs));
}

void tst_EpubReaderBuilder::styleTextCannotCloseItsElement()
{
    // Inside CDATA the end tag is mere text to an XML parser. Written out unchanged into an HTML
    // page it would end the style element and turn the rest into a real script element, which the
    // parsed page must not have.
    const QString head
        = u"<style><![CDATA[p{color:red}</style><script>x()</script><style>]]></style>"_qs;
    const Output o = build({ { u"a.xhtml"_qs, xhtml(u"<p>a</p>"_qs, head) } });
    const auto doc = parsed(o);
    QCOMPARE(doc->select(u"script").size(), 0);
    QCOMPARE(doc->select(u"template").size(), 1);
}

void tst_EpubReaderBuilder::realEpubIsReproducible()
{
    const QString file = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/lighthouse-pandoc.epub");
    const QList<SpineDoc> spine = EpubTestArchive::readSpine(file);
    QCOMPARE(spine.size(), 5);
    QCOMPARE(spine[2].internalPath, u"EPUB/text/ch001.xhtml"_qs);

    const Output first = build(spine);
    // The archive is read afresh, so the comparison covers the reading of the file as well as the
    // building.
    const Output second = build(EpubTestArchive::readSpine(file));
    QCOMPARE(first.document.toUtf8(), second.document.toUtf8());
    QCOMPARE(unitUids(first), unitUids(second));
    QCOMPARE(first.chapters.size(), second.chapters.size());
    // The sizes were compared just before, and a failed QCOMPARE leaves the function, so indexing
    // the second list stays in range. The loop over units relies on the equal uid lists in the
    // same way.
    for (qsizetype i = 0; i < first.chapters.size(); ++i) {
        QCOMPARE(first.chapters[i].id, second.chapters[i].id);
        QCOMPARE(first.chapters[i].title, second.chapters[i].title);
    }
    for (qsizetype i = 0; i < first.units.size(); ++i)
        QCOMPARE(first.units[i].text, second.units[i].text);

    // Every unit appears once in the page, in order, and the page has nothing else.
    QCOMPARE(dataUids(first.document), unitUids(first));
    QStringList titles;
    for (const Chapter &c : first.chapters)
        titles << c.title;
    QVERIFY2(titles.contains(u"The Arrival"_qs), qPrintable(titles.join(u" | "_qs)));
    QVERIFY(titles.contains(u"The Storm"_qs));
    QVERIFY(titles.contains(u"后记"_qs));
    QVERIFY(first.document.contains(u"folivo-epub://book/EPUB/styles/stylesheet1.css"_qs));
    // The picture of the third chapter is pointed into the book.
    QVERIFY(first.document.contains(u"src=\"folivo-epub://book/EPUB/media/file0.png\""_qs));
    // The cross-document link lands on the heading's id.
    QVERIFY(first.document.contains(u"href=\"#the-storm\""_qs));
    for (const Unit &u : first.units) {
        QVERIFY(!u.text.isEmpty());
        QCOMPARE(u.bookId, bookId);
    }
}

// Starts the tests with a core application and no GUI, so they need no display.
QTEST_GUILESS_MAIN(tst_EpubReaderBuilder)
#include "tst_EpubReaderBuilder.moc"
