// The HTML front end hands long runs of text to gumbo as short marks and puts
// them back afterwards; every tree must be the one gumbo builds from the text
// as written.

#include "reader/epub/dom/HtmlParser.h"

#include <QTest>

using namespace folivo;

namespace {

// Long enough to be held back.
const QString run = u"The keeper climbed the stairs of the tower and counted every step"_qs;

// A null document becomes "(none)", so two failed parses compare equal and a failure on one side
// only shows as a mismatch.
QString tree(const std::unique_ptr<DomNode> &doc) { return doc ? doc->outerHtml() : u"(none)"_qs; }

} // namespace

class tst_HtmlTextRuns : public QObject
{
    Q_OBJECT
private slots:
    void sameTreeAsTheWholeText_data();
    void sameTreeAsTheWholeText();
};

void tst_HtmlTextRuns::sameTreeAsTheWholeText_data()
{
    QTest::addColumn<QString>("html");
    const QString r = run;
    // One arg() call fills every %1 in the literal. The "(2)" makes the second paragraph differ,
    // so runs put back in the wrong place would show.
    QTest::newRow("paragraphs") << u"<html><body><p>%1</p><p>%1 (2)</p></body></html>"_qs.arg(r);
    QTest::newRow("text before the head and after the body")
        << u"  %1<html>\n %1<head> %1</head>\n%1<body>%1</body>\n %1</html>\n%1"_qs.arg(r);
    QTest::newRow("white space before the run") << u"<div>\n\t  %1\n</div>"_qs.arg(r);
    QTest::newRow("a greater-than sign in the text") << u"<p>a > %1 > %1</p>"_qs.arg(r);
    // "--!>" also ends a comment, and "<!-->" is a complete, empty one, so the run after it is
    // body text.
    QTest::newRow("comments")
        << u"<p>x</p><!-- %1 > %1 --><!-- a >%1--!><!---->%1<!-->%1<p>y</p>"_qs.arg(r);
    QTest::newRow("unclosed comment") << u"<p>x</p><!-- > %1"_qs.arg(r);
    QTest::newRow("quoted values with greater-than signs")
        << u"<p title=\"a>%1\" alt='b>%1'>%1</p><img src=\"x>%1\">"_qs.arg(r);
    QTest::newRow("unclosed quoted value") << u"<p title=\"a>%1>%1"_qs.arg(r);
    QTest::newRow("references inside runs")
        << u"<p>%1&amp;%1&nbsp;%1&#x41;%1&notin;%1&</p>"_qs.arg(r);
    QTest::newRow("script, style and title")
        << u"<head><title>%1 > %1</title><style>p > a { x: %1 }</style>"
           "<script>if (a > b) { %1 } <!-- x > %1 --> </script></head><body>%1</body>"_qs.arg(r);
    // HTML drops one line feed directly after these start tags, so it must still be seen as the
    // first character.
    QTest::newRow("first line feed of pre and textarea")
        << u"<pre>\n%1\n</pre><textarea>\n%1</textarea><listing>\n%1</listing>"_qs.arg(r);
    QTest::newRow("misnested formatting")
        << u"<b>%1<i>%1</b>%1</i>%1<p>%1<b>%1<p>%1</b>%1</p>"_qs.arg(r);
    QTest::newRow("nested anchors and headings")
        << u"<a href=x>%1<a href=y>%1</a><h1>%1<h2>%1</h1>%1"_qs.arg(r);
    QTest::newRow("carriage returns and nulls")
        << u"<p>%1\r\n%1\r%1"_qs.arg(r) + QChar(0) + u"%1</p>"_qs.arg(r);
    // The characters sit at both sides of each range's edge: U+FDD0 and U+FDEF are noncharacters,
    // U+FDF0 is not. Those above U+FFFF take two QChars each.
    QTest::newRow("control characters and noncharacters")
        << u"<p>%1\u0001%1\u007F%1\u0085%1\u009F%1\u00A0%1</p><p>%1\uFDD0%1\uFDEF%1\uFDF0"
           "%1\uFFFE%1\uFFFF%1\uFFFD%1</p>"_qs.arg(r)
            + u"<p>%1"_qs.arg(r) + QString::fromUcs4(U"\U0001FFFE\U0010FFFF\U0001F600")
            + u"%1</p>"_qs.arg(r);
    // Text directly inside a table or row is moved out in front of the table.
    QTest::newRow("a table") << u"<table><tr>%1<td>%1</td></tr>%1</table>%1"_qs.arg(r);
    QTest::newRow("a select") << u"<select>%1<option>%1</select>"_qs.arg(r);
    // A frameset keeps only white space from text: the run's letters go, but the eleven spaces
    // between its words stay.
    QTest::newRow("a frameset") << u"<frameset> %1 <frame></frameset> %1"_qs.arg(r);
    QTest::newRow("foreign content")
        << u"<svg><title>%1</title><![CDATA[ > %1 ]]></svg><math><mi>%1</mi></math>"_qs.arg(r);
    QTest::newRow("the marks' own characters in the text")
        << u"<p>%1\uE000\uE001\uE001%1</p><p>\uE000%1</p>"_qs.arg(r);
    // Unlike in an attribute value, this greater-than sign ends the doctype inside the quotes, and
    // the run becomes text.
    QTest::newRow("a doctype with a greater-than sign")
        << u"<!DOCTYPE html PUBLIC \"a>%1\"><p>%1</p>"_qs.arg(r);
    QTest::newRow("processing instruction and bogus comments")
        << u"<?xml a > %1?>%1<!x > %1>%1</ > %1"_qs.arg(r);
    QTest::newRow("letters outside ASCII")
        << u"<p>灯塔看守人每天傍晚都沿着螺旋楼梯爬到塔顶 %1 é</p>"_qs.arg(r);
    QTest::newRow("a lone less-than sign") << u"<p>%1 < %1 <3 %1</p>"_qs.arg(r);
    QTest::newRow("many runs") << u"<p>%1</p>"_qs.arg(r).repeated(5000);
    // Runs are scanned in blocks of sixteen bytes: a stop at every place of
    // the first blocks, and a letter outside ASCII before it.
    QString everyPlace;
    const QString stops[] = { u"-"_qs,      u"&amp;"_qs,  u"\""_qs, u"'"_qs,
                              u"\u0001"_qs, u"\u007F"_qs, u">"_qs,  u"\r"_qs };
    // k is the number of letters before the stop, 0 to 39, which reaches into a third block. With
    // k = 10 the first paragraph stops at a double quote (10 % 8 = 2), the second at U+007F (13 %
    // 8 = 5), two UTF-8 bytes later because of the é.
    for (int k = 0; k < 40; ++k) {
        const QString letters = QString(u'a').repeated(k);
        everyPlace += u"<p>"_qs + letters + stops[k % 8] + r + u"</p><p>"_qs + letters + u"é"_qs
            + stops[(k + 3) % 8] + r + u"</p>"_qs;
    }
    QTest::newRow("a stop at every place of a block") << everyPlace;
}

void tst_HtmlTextRuns::sameTreeAsTheWholeText()
{
    QFETCH(QString, html);
    // parseHtmlWhole() supplies the expected tree, so a new row needs only its input.
    QCOMPARE(tree(HtmlParser::parseHtml(html)), tree(HtmlParser::parseHtmlWhole(html)));
}

QTEST_GUILESS_MAIN(tst_HtmlTextRuns)
#include "tst_HtmlTextRuns.moc"
