#include "TestHome.h"

#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubSanitizer.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QtTest>

using namespace folivo;

class tst_EpubSanitizer : public QObject
{
    Q_OBJECT
    TestHome m_home;

    // Sanitises a body fragment and returns the body's inner HTML.
    static QString clean(const QString &body,
                         EpubSanitizer::Origin origin = EpubSanitizer::Origin::ReaderDocument)
    {
        auto doc = HtmlParser::parseBodyFragment(body);
        EpubSanitizer::sanitize(doc.get(), origin);
        return doc->body()->innerHtml();
    }

private Q_SLOTS:
    void urlRule_data();
    void urlRule();
    void elementsAndAttributes_data();
    void elementsAndAttributes();
    void textMeetingTextBecomesOneRun();
    void bookCannotPlantReaderAttributes();
    void xhtmlKeepsCaseOfSvgAttributes();
    void svgFiles();
    void readerPage();
    void servedPageIsAFixedPoint_data();
    void servedPageIsAFixedPoint();
    void linkInsideALinkIsUndone_data();
    void linkInsideALinkIsUndone();
    void fosteredBlocksReadBackTheSame_data();
    void fosteredBlocksReadBackTheSame();
    void policyText();
};

void tst_EpubSanitizer::urlRule_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("relative") << u"../Images/a.png"_qs << true;
    QTest::newRow("relative with spaces around") << u"  ../Images/a.png  "_qs << true;
    QTest::newRow("protocol-relative") << u"//evil.example/x.png"_qs << false;
    QTest::newRow("backslash") << u"..\\a.png"_qs << false;
    QTest::newRow("embedded line feed") << u"a\n.png"_qs << false;
    QTest::newRow("embedded tab") << u"a\t.png"_qs << false;
    QTest::newRow("line separator") << u"a\u2028.png"_qs << false;
    QTest::newRow("reader book scheme") << u"folivo-epub://book/OEBPS/a.png"_qs << true;
    QTest::newRow("reader scheme upper case") << u"FOLIVO-EPUB://readium/x.css"_qs << true;
    QTest::newRow("other reader host") << u"folivo-epub://other/x"_qs << false;
    QTest::newRow("png data") << u"data:image/png;base64,AAAA"_qs << true;
    QTest::newRow("webp data") << u"data:image/webp;base64,AAAA"_qs << true;
    QTest::newRow("svg data") << u"data:image/svg+xml,<svg/>"_qs << false;
    QTest::newRow("html data") << u"data:text/html,hi"_qs << false;
    QTest::newRow("javascript") << u"javascript:alert(1)"_qs << false;
    QTest::newRow("http") << u"HTTP://example.com/a.png"_qs << false;
    QTest::newRow("file") << u"file:///etc/passwd"_qs << false;
}

void tst_EpubSanitizer::urlRule()
{
    QFETCH(QString, value);
    QTEST(EpubSanitizer::isAllowedURL(value), "allowed");
}

void tst_EpubSanitizer::elementsAndAttributes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("https link kept") << u"<a href=\"https://example.com/x\">x</a>"_qs
                                     << u"<a href=\"https://example.com/x\">x</a>"_qs;
    QTest::newRow("mailto link kept")
        << u"<a href=\"mailto:a@b.c\">m</a>"_qs << u"<a href=\"mailto:a@b.c\">m</a>"_qs;
    QTest::newRow("tel link loses href") << u"<a href=\"tel:123\">t</a>"_qs << u"<a>t</a>"_qs;
    QTest::newRow("javascript link loses href")
        << u"<a href=\"javascript:x()\">j</a>"_qs << u"<a>j</a>"_qs;
    QTest::newRow("http image loses src") << u"<img src=\"HTTP://x/a.png\"/>"_qs << u"<img/>"_qs;
    QTest::newRow("png data image kept") << u"<img src=\"data:image/png;base64,AA\"/>"_qs
                                         << u"<img src=\"data:image/png;base64,AA\"/>"_qs;
    QTest::newRow("svg data image loses src")
        << u"<img src=\"data:image/svg+xml,x\"/>"_qs << u"<img/>"_qs;
    QTest::newRow("protocol-relative image") << u"<img src=\"//x/a.png\"/>"_qs << u"<img/>"_qs;
    QTest::newRow("relative image kept with its spaces")
        << u"<img src=\" ../Images/a.png \"/>"_qs << u"<img src=\" ../Images/a.png \"/>"_qs;
    QTest::newRow("font and center stay")
        << u"<center><font>t</font></center>"_qs << u"<center><font>t</font></center>"_qs;
    QTest::newRow("unknown element unwrapped")
        << u"<p><blink>on</blink> off</p>"_qs << u"<p>on off</p>"_qs;
    QTest::newRow("script removed with content")
        << u"<p>a</p><script>alert(1)</script>"_qs << u"<p>a</p>"_qs;
    QTest::newRow("form removed with its inputs")
        << u"<form><label>Name <input name=\"n\"/></label></form><p>b</p>"_qs << u"<p>b</p>"_qs;
    QTest::newRow("alternate stylesheet removed")
        << u"<link rel=\"alternate stylesheet\" href=\"a.css\"/>"_qs << QString();
    QTest::newRow("icon link removed") << u"<link rel=\"icon\" href=\"a.png\"/>"_qs << QString();
    QTest::newRow("Stylesheet link kept") << u"<link rel=\"Stylesheet\" href=\"a.css\"/>"_qs
                                          << u"<link rel=\"Stylesheet\" href=\"a.css\"/>"_qs;
    QTest::newRow("event handler, srcset, xml:lang removed")
        << u"<p onclick=\"x()\" xml:lang=\"en\">a</p><img srcset=\"a.png 2x\" alt=\"i\"/>"_qs
        << u"<p>a</p><img alt=\"i\"/>"_qs;
    QTest::newRow("epub:type kept") << u"<section epub:type=\"chapter\">c</section>"_qs
                                    << u"<section epub:type=\"chapter\">c</section>"_qs;
    QTest::newRow("svg image kept with a relative reference")
        << u"<svg viewBox=\"0 0 2 2\"><image xlink:href=\"../a.png\"></image></svg>"_qs
        << u"<svg viewBox=\"0 0 2 2\"><image xlink:href=\"../a.png\"></image></svg>"_qs;
    QTest::newRow("foreignObject removed")
        << u"<svg><foreignObject><p>x</p></foreignObject></svg>"_qs << u"<svg></svg>"_qs;
}

void tst_EpubSanitizer::elementsAndAttributes()
{
    QFETCH(QString, input);
    QTEST(clean(input), "expected");
}

void tst_EpubSanitizer::textMeetingTextBecomesOneRun()
{
    // Unknown elements give way to their text and a dropped one leaves a gap:
    // the pieces on either side must come out as one text node, or each would
    // become a unit of its own (and many tiny units cost many times the text).
    auto doc = HtmlParser::parseBodyFragment(
        u"<div><x-a>one </x-a><x-b>two <x-c>three</x-c></x-b> four<script>x</script>"
        "five<br/>six</div>"_qs);
    EpubSanitizer::sanitize(doc.get(), EpubSanitizer::Origin::Book);
    const DomNode *div = doc->body()->child(0);
    QCOMPARE(div->childCount(), 3);
    QCOMPARE(div->child(0)->data(), u"one two three fourfive"_qs);
    QCOMPARE(div->child(1)->lowerName(), u"br"_qs);
    QCOMPARE(div->child(2)->data(), u"six"_qs);
}

void tst_EpubSanitizer::bookCannotPlantReaderAttributes()
{
    const QString planted = u"<p data-uid=\"user-x-0001\" data-href=\"x\" id=\"folivo-sel-layer\" "
                            "class=\"note folivo-chapter\">a</p><p id=\"n1\">b</p>"_qs;
    QCOMPARE(clean(planted, EpubSanitizer::Origin::Book),
             u"<p class=\"note\">a</p><p id=\"n1\">b</p>"_qs);
    // Our names in any case go; a book's own classes keep their spacing.
    QCOMPARE(clean(u"<p class=\"FOLIVO-x\tnote\">a</p><p class=\" a  b \">b</p>"_qs,
                   EpubSanitizer::Origin::Book),
             u"<p class=\"note\">a</p><p class=\" a  b \">b</p>"_qs);
    // The reader's own document keeps them on its second pass.
    QCOMPARE(clean(planted),
             planted.left(planted.indexOf(u">a<"_qs)) + u">a</p><p id=\"n1\">b</p>"_qs);
}

void tst_EpubSanitizer::xhtmlKeepsCaseOfSvgAttributes()
{
    auto doc = HtmlParser::parseXml(
        u"<?xml version=\"1.0\"?><html><body><svg viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\">"
        "<linearGradient gradientUnits=\"x\"/></svg></body></html>"_qs);
    QVERIFY(doc);
    EpubSanitizer::sanitize(doc.get());
    QCOMPARE(
        doc->body()->innerHtml(),
        u"<svg viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\"><linearGradient gradientUnits=\"x\"></linearGradient></svg>"_qs);
}

void tst_EpubSanitizer::svgFiles()
{
    const QByteArray svg
        = "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
          "viewBox=\"0 0 10 10\">"
          "<script>alert(1)</script><rect width=\"10\" height=\"10\" onload=\"x()\" fill=\"red\"/>"
          "<image xlink:href=\"cover.png\" width=\"10\" height=\"10\"/>"
          "<a xlink:href=\"javascript:x()\"><text x=\"1\" y=\"5\">Hi &amp; bye</text></a></svg>";
    const auto out = EpubSanitizer::sanitizedSVG(svg);
    QVERIFY(out);
    QCOMPARE(QString::fromUtf8(*out),
             u"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\" "
             "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><rect width=\"10\" height=\"10\" "
             "fill=\"red\"/>"
             "<image xlink:href=\"cover.png\" width=\"10\" height=\"10\"/>"
             "<a><text x=\"1\" y=\"5\">Hi &amp; bye</text></a></svg>"_qs);
    QVERIFY(!EpubSanitizer::sanitizedSVG("<?xml version=\"1.0\"?><p>no picture</p>"));
    QVERIFY(!EpubSanitizer::sanitizedSVG(QByteArray("<svg>\xff\xfe</svg>")));
}

void tst_EpubSanitizer::readerPage()
{
    const QString page
        = u"<!DOCTYPE html>\n<html style=\"--USER__view: readium-paged-on;\">\n<head>\n"
          "<meta charset=\"utf-8\"/>\n<meta name=\"robots\" content=\"x\"/>\n"
          "<style id=\"folivo-runtime\">a > b { color: red }</style>\n</head>\n"
          "<body class=\"folivo-reader\">\n<template class=\"folivo-spine\"><section "
          "class=\"folivo-chapter\" id=\"b-c01\" data-href=\"a.xhtml\"><p data-uid=\"b-0001\">"
          "x</p><script>bad()</script></section></template>\n</body>\n</html>"_qs;
    const QString served = EpubSanitizer::sanitizedReaderPage(page);
    QVERIFY(served.contains(
        u"<head><meta http-equiv=\"Content-Security-Policy\" content=\""_qs
        + EpubSanitizer::contentSecurityPolicy
        + u"\"/><meta charset=\"utf-8\"/><meta name=\"viewport\" content=\"width=device-width, "
          "initial-scale=1, maximum-scale=1, user-scalable=no\"/>"_qs));
    QCOMPARE(served.count(u"<meta"_qs), 3);
    QVERIFY(served.contains(u"<style id=\"folivo-runtime\">a > b { color: red }</style>"_qs));
    QVERIFY(served.contains(u"<p data-uid=\"b-0001\">x</p>"_qs));
    QVERIFY(served.contains(
        u"<section class=\"folivo-chapter\" id=\"b-c01\" data-href=\"a.xhtml\">"_qs));
    QVERIFY(!served.contains(u"bad()"_qs));
    QVERIFY(
        served.startsWith(u"<!DOCTYPE html><html style=\"--USER__view: readium-paged-on;\">"_qs));
}

void tst_EpubSanitizer::servedPageIsAFixedPoint_data()
{
    QTest::addColumn<QString>("chapter");
    const QString xml = u"<?xml version=\"1.0\"?><html><head><title>T</title></head><body>"_qs;
    const QString html = u"<!DOCTYPE html><html><head><title>T</title></head><body>"_qs;
    const QString end = u"<p>After.</p></body></html>"_qs;
    // What a sanitised page must never carry, written so that a decoder
    // somewhere on the way turns it into markup.
    const QString evil = u"<p data-uid=\"evil\">x</p><iframe src=\"https://evil.example\">"
                         u"</iframe><meta http-equiv=\"refresh\" content=\"0;url=https://evil."
                         u"example\"/><img src=\"x\" onerror=\"alert(1)\"/><a href=\"javascript:"
                         u"alert(1)\">y</a>"_qs;
    const auto escaped = [](QString text) {
        return text.replace(u'&', u"&amp;"_qs).replace(u'<', u"&lt;"_qs).replace(u'>', u"&gt;"_qs);
    };
    const QString once = escaped(u"</style>"_qs + evil);
    const QString twice = escaped(once);
    for (const auto &[front, frontName] :
         { std::pair { xml, u"XHTML"_qs }, std::pair { html, u"HTML"_qs } }) {
        for (const QString &root : { u"svg"_qs, u"math"_qs }) {
            QTest::addRow("%s, style in %s, escaped once", qPrintable(frontName), qPrintable(root))
                << front + u'<' + root + u"><style>"_qs + once + u"</style></"_qs + root + u'>'
                    + end;
            QTest::addRow("%s, style in %s, escaped twice", qPrintable(frontName), qPrintable(root))
                << front + u'<' + root + u"><style>"_qs + twice + u"</style></"_qs + root + u'>'
                    + end;
        }
        // Below these a style is HTML again, however deep in svg or math.
        for (const auto &[open, close] :
             { std::pair { u"<svg><title>"_qs, u"</title></svg>"_qs },
               std::pair { u"<svg><desc>"_qs, u"</desc></svg>"_qs },
               std::pair { u"<math><mi>"_qs, u"</mi></math>"_qs },
               std::pair { u"<math><annotation-xml encoding=\"text/html\">"_qs,
                           u"</annotation-xml></math>"_qs } }) {
            for (const QString &payload : { once, twice, u"&lt;"_qs })
                QTest::addRow("%s, style in %s", qPrintable(frontName), qPrintable(open))
                    << front + open + u"<style>"_qs + payload + u"</style>"_qs + close + end;
        }
        QTest::addRow("%s, HTML style, escaped once", qPrintable(frontName))
            << front + u"<style>"_qs + once + u"</style>"_qs + end;
        QTest::addRow("%s, HTML style, escaped twice", qPrintable(frontName))
            << front + u"<style>"_qs + twice + u"</style>"_qs + end;
    }
    QTest::newRow("XHTML, CDATA in an svg style")
        << xml + u"<svg><style><![CDATA[</style>"_qs + evil + u"]]></style></svg>"_qs + end;
    QTest::newRow("XHTML, CDATA in a style")
        << xml + u"<style><![CDATA[</style>"_qs + evil + u"]]></style>"_qs + end;
    QTest::newRow("XHTML, end tag half escaped in a style")
        << xml + u"<style>&lt;/style>"_qs + evil + u"</style>"_qs + end;
    QTest::newRow("XHTML, comment ended by --!>")
        << xml + u"<p>a<!-- x --!>"_qs + evil + u" --></p>"_qs + end;
    QTest::newRow("XHTML, comment ended at once") << xml + u"<p>a<!-->"_qs + evil + u"-->"_qs + end;
    QTest::newRow("XHTML, comment holding a greater-than sign")
        << xml + u"<p>a<!-- x > y --></p>"_qs + evil + end;
    QTest::newRow("HTML, comment ended by --!>")
        << html + u"<p>a<!-- x --!>"_qs + evil + u" --></p>"_qs + end;
}

// A chapter goes from the book through the builder into the stored reader
// document and from there, sanitised again, to the web view. Whatever route
// its text takes through the two parsers and their decoders (svg and math
// styles, CDATA, comments, text escaped once or twice), the served page is a
// fixed point of the sanitiser: parsing it as a browser does and sanitising
// changes nothing, so what the web view gets is what was sanitised.
void tst_EpubSanitizer::servedPageIsAFixedPoint()
{
    QFETCH(QString, chapter);
    const EpubReaderBuilder::Output built = EpubReaderBuilder::buildReaderDocument(
        u"user-0123456789abcdef"_qs, { { u"OEBPS/c1.xhtml"_qs, chapter } },
        EpubReaderBuilder::UnitMode::Current);
    QVERIFY(!built.units.isEmpty());
    const QString served = EpubSanitizer::sanitizedReaderPage(built.document);
    QVERIFY2(served.contains(u"After."), qPrintable(built.document));

    // Parsed, sanitised (its three meta elements dropped and put back) and
    // written again, the page comes out byte for byte.
    QCOMPARE(EpubSanitizer::sanitizedReaderPage(served), served);

    // And nothing of the payload is live in it.
    const auto reparsed = HtmlParser::parseHtml(served);
    for (DomNode *e : reparsed->allElements()) {
        QVERIFY2(e->lowerName() != u"iframe", qPrintable(served));
        QVERIFY(e->attribute(u"data-uid") != u"evil");
        QVERIFY(!e->hasAttribute(u"onerror"));
        QVERIFY(!e->attribute(u"href").contains(u"javascript", Qt::CaseInsensitive));
        if (e->lowerName() == u"meta")
            QVERIFY(!e->hasAttribute(u"http-equiv")
                    || e->attribute(u"http-equiv") == u"Content-Security-Policy");
    }
}

namespace {

// Parsed as a browser does and sanitised for the reader document.
QString parsedAndSanitised(const QString &html)
{
    auto doc = HtmlParser::parseHtml(html, nullptr, HtmlParser::maxDepth + 16);
    if (!doc)
        return {};
    EpubSanitizer::sanitize(doc.get(), EpubSanitizer::Origin::ReaderDocument);
    return doc->outerHtml();
}

// The book's chapter as the reader page serves it: read by one front end,
// sanitised, written out, then parsed as a browser does and sanitised again.
QString servedChapter(const QString &chapter, bool xml)
{
    auto doc = xml ? HtmlParser::parseXml(chapter) : HtmlParser::parseHtml(chapter);
    if (!doc)
        return {};
    EpubSanitizer::sanitize(doc.get(), EpubSanitizer::Origin::Book);
    return parsedAndSanitised(doc->outerHtml());
}

} // namespace

void tst_EpubSanitizer::linkInsideALinkIsUndone_data()
{
    QTest::addColumn<QString>("chapter");
    // A link opened in a table is fostered out of it into the open link.
    QTest::newRow("link opened in a table")
        << u"<span><a href=\"#one\">first<table>second<a href=\"#two\">third"_qs;
    QTest::newRow("link with bold text opened in a table")
        << u"first<a href=\"#one\"></tr><table><a href=\"#two\">second<b>third"_qs;
    QTest::newRow("inside a span inside the link")
        << u"<a href=\"#one\"><td><span><table>first<a href=\"#one\">second third"_qs;
    QTest::newRow("well-formed XHTML nesting")
        << u"<p><a href=\"#one\">first <a href=\"#two\">second</a> third</a></p>"_qs;
}

// Whichever front end reads the book, written out, parsed as a browser does
// and sanitised again, the chapter comes out the same: no link is left inside
// another for the browser to split; the text stays.
void tst_EpubSanitizer::linkInsideALinkIsUndone()
{
    QFETCH(QString, chapter);
    for (const bool xml : { true, false }) {
        const QString once = servedChapter(chapter, xml);
        QVERIFY(!once.isEmpty());
        QCOMPARE(parsedAndSanitised(once), once);
        const auto reparsed = HtmlParser::parseHtml(once);
        for (DomNode *e : reparsed->allElements()) {
            if (e->lowerName() != u"a")
                continue;
            for (DomNode *inner : e->allElements())
                QVERIFY2(inner == e || inner->lowerName() != u"a", qPrintable(once));
        }
        QVERIFY2(once.contains(u"first") && once.contains(u"second") && once.contains(u"third"),
                 qPrintable(once));
        QVERIFY(once.contains(u"href=\"#one\""));
    }
}

void tst_EpubSanitizer::fosteredBlocksReadBackTheSame_data()
{
    QTest::addColumn<QString>("chapter");
    // What a table's misplaced content leaves inside an element it closes.
    QTest::newRow("list item from a table in a paragraph")
        << u"<p>first<table><li>second</li></table>third"_qs;
    QTest::newRow("paragraph from a table in a paragraph")
        << u"<p>first<table><p>second</table>third"_qs;
    QTest::newRow("block from a table in a span in a paragraph")
        << u"<p><span>first<table><div>second</div></table>third</span></p>"_qs;
    QTest::newRow("heading from a table in a heading")
        << u"<h1>first<table><h2>second</h2></table>third</h1>"_qs;
    QTest::newRow("heading from a table in a heading's paragraph")
        << u"<h1><p>first<table><h2>second</table>third</p></h1>"_qs;
    QTest::newRow("list item from a table in a list item")
        << u"<ul><li>first<table><li>second</table>third</ul>"_qs;
    QTest::newRow("list item from a table in a list item's div")
        << u"<ul><li><div>first<table><li>second</table>third</div></ul>"_qs;
    QTest::newRow("term from a table in a definition")
        << u"<dl><dd>first<table><dt>second</table>third</dl>"_qs;
    QTest::newRow("ruby text from a table in ruby text")
        << u"<ruby>a<rt>first<table><rt>second</table>third</rt></ruby>"_qs;
    QTest::newRow("paragraph holding a table")
        << u"<p>first<table><tr><td>second</td></tr></table>third</p>"_qs;
    // Well-formed XHTML that HTML closes differently.
    QTest::newRow("list item in an XHTML paragraph")
        << u"<p id=\"p1\" class=\"c\">first<li>second</li>third</p>"_qs;
    QTest::newRow("XHTML list item in a list item")
        << u"<ul><li>first<span><li>second</li>third</span></li></ul>"_qs;
}

// Whichever front end reads the book, a list item, heading or block that a
// table's misplaced content leaves inside an element its start tag closes
// is moved out as a browser would: the chapter, written out, parsed as a
// browser does and sanitised again, comes out the same, and keeps its text
// in order; an id is not repeated.
void tst_EpubSanitizer::fosteredBlocksReadBackTheSame()
{
    QFETCH(QString, chapter);
    for (const bool xml : { true, false }) {
        const QString once = servedChapter(chapter, xml);
        QVERIFY(!once.isEmpty());
        QCOMPARE(parsedAndSanitised(once), once);
        const auto reparsed = HtmlParser::parseHtml(once);
        const QString text = reparsed->text();
        const qsizetype first = text.indexOf(u"first");
        const qsizetype second = text.indexOf(u"second");
        const qsizetype third = text.indexOf(u"third");
        QVERIFY2(first >= 0 && second > first && third > second, qPrintable(once));
        QVERIFY2(once.count(u"id=\"p1\"") <= 1, qPrintable(once));
    }
}

void tst_EpubSanitizer::policyText() { QCOMPARE(EpubSanitizer::contentSecurityPolicy.size(), 258); }

QTEST_GUILESS_MAIN(tst_EpubSanitizer)
#include "tst_EpubSanitizer.moc"
