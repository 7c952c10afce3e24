// The document model's text: what the builder counts without building must
// be what the text itself would be, on trees with every kind of space,
// preserved elements, blocks, line breaks and style text.

#include "reader/epub/dom/DomNode.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QRandomGenerator>
#include <QtTest>

#include <functional>

using namespace folivo;

namespace {

// Stops short of U+0300, the first combining mark, and turns CR away: é (U+00E9) passes, while
// U+3000 and both halves of a surrogate pair fail.
bool belowCombining(char16_t u) { return u < 0x300 && u != u'\r'; }
// Unlike belowCombining it accepts CR, so a CR inside preserved text gives the two predicates
// different answers.
bool latin1(char16_t u) { return u < 0x100; }

// Whether the predicate holds for every unit, ASCII other than CR passing
// unasked, as textSize promises.
bool allPass(const QString &text, bool (*plain)(char16_t))
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x80 || u == u'\r') && !plain(u))
            return false;
    }
    // Empty text ends here too and counts as passing.
    return true;
}

// Random text runs: words, each kind of space, characters outside Latin-1,
// a surrogate pair, CR.
QString randomRun(QRandomGenerator &random)
{
    // Vertical tab, U+3000 and U+2028 are not collapsed by referenceText, yet QString::trimmed
    // removes them at either end, so runs holding them reach the cases where collapsing and
    // trimming disagree.
    static const QStringList pieces = {
        u"word"_qs,
        u" "_qs,
        u"  "_qs,
        u"\t"_qs,
        u"\n"_qs,
        u"\r\n"_qs,
        u"\r"_qs,
        u"\f"_qs,
        u"\v"_qs,
        QString(QChar(0xA0)),
        u"é"_qs,
        u"灯塔"_qs,
        QString(QChar(0x3000)),
        QString(QChar(0x2028)),
        u"😀"_qs,
        u"e\u0301"_qs,
        u"x"_qs,
        u"."_qs,
        u"a longer run of words"_qs,
        u"0123456789abcdefg"_qs,
    };
    QString out;
    // The upper bound is exclusive: 0 to 6 pieces, so empty text nodes occur as well.
    const int n = int(random.bounded(0, 7));
    for (int i = 0; i < n; ++i)
        out += pieces.at(int(random.bounded(qsizetype(pieces.size()))));
    return out;
}

// Draws an element and its subtree from the caller's generator in a fixed order, so a seed repeats
// the same trees; an added or moved draw changes the trees after it.
std::unique_ptr<DomNode> randomTree(QRandomGenerator &random, int depth)
{
    static const QStringList names
        = { u"p"_qs,     u"span"_qs, u"div"_qs,      u"pre"_qs, u"br"_qs, u"b"_qs,
            u"style"_qs, u"li"_qs,   u"textarea"_qs, u"h1"_qs,  u"em"_qs };
    auto node = DomNode::createElement(names.at(int(random.bounded(qsizetype(names.size())))));
    // Depth is 0 at the root, so elements at depth 5 get no children and the recursion ends there;
    // the others get 0 to 4.
    const int children = depth > 4 ? 0 : int(random.bounded(0, 5));
    for (int i = 0; i < children; ++i) {
        // Of the ten values, 0 to 4 make text, 5 a comment and 6 to 9 a nested element.
        const quint32 kind = random.bounded(10u);
        if (kind < 5)
            node->appendChild(DomNode::createText(randomRun(random)));
        else if (kind < 6)
            node->appendChild(DomNode::createComment(u"c"_qs));
        else
            node->appendChild(randomTree(random, depth + 1));
    }
    return node;
}

// The text as the model defines it, one character at a time: white space
// (space, tab, line feed, CR, form feed, no-break space) collapses to one
// space outside preserved elements, block elements and line breaks put a
// space after text that does not end in one, style text is left out, and
// the result is trimmed.
QString referenceText(const DomNode *root, bool preserved)
{
    // Holds the block names that randomTree can draw; a block element added there has to be added
    // here too, or the reference lacks its space.
    static const QStringList blocks = { u"p"_qs, u"div"_qs, u"pre"_qs, u"li"_qs, u"h1"_qs };
    const auto collapsible = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'
            || c == QChar(0xA0);
    };
    QString out;
    // Starts as true so that white space before the first character is dropped rather than written
    // as a space.
    bool lastWasSpace = true;
    const std::function<void(const DomNode *, bool)> walk = [&](const DomNode *node, bool keep) {
        if (node->isText()) {
            for (QChar c : node->data()) {
                if (!keep && collapsible(c)) {
                    if (!lastWasSpace)
                        out += u' ';
                    lastWasSpace = true;
                } else {
                    // A preserved character is copied as it is, but still records whether it was
                    // white space: a pre holding "a\n" followed by the text " b" gives "a\nb",
                    // with no second space.
                    out += c;
                    lastWasSpace = keep && collapsible(c);
                }
            }
            return;
        }
        if (!node->isElement())
            return;
        if (node->lowerName() == u"style")
            return;
        // The space is put on entering the element, not on leaving it, so text that follows a
        // closed block joins straight on to it.
        if ((node->lowerName() == u"br" || blocks.contains(node->lowerName())) && !out.isEmpty()
            && !lastWasSpace) {
            out += u' ';
            lastWasSpace = true;
        }
        // Preservation passes down and is not switched off again: a span inside a pre keeps its
        // spaces.
        const bool inner = keep || node->preservesSpace();
        for (const auto &c : node->children())
            walk(c.get(), inner);
    };
    walk(root, preserved);
    // Trimming also takes preserved white space at the ends, so a pre holding "ab\n" counts as two
    // characters.
    return out.trimmed();
}

} // namespace

class tst_DomText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sizeWithoutBuildingMatchesTheText_data();
    void sizeWithoutBuildingMatchesTheText();
    void textMatchesItsDefinition();
    void sizeOfParsedMarkup_data();
    void sizeOfParsedMarkup();
};

void tst_DomText::sizeWithoutBuildingMatchesTheText_data()
{
    QTest::addColumn<bool>("preserved");
    QTest::addColumn<bool>("latin1Only");
    QTest::newRow("collapsed, below combining marks") << false << false;
    QTest::newRow("collapsed, Latin-1") << false << true;
    QTest::newRow("preserved, below combining marks") << true << false;
    QTest::newRow("preserved, Latin-1") << true << true;
}

void tst_DomText::sizeWithoutBuildingMatchesTheText()
{
    QFETCH(bool, preserved);
    QFETCH(bool, latin1Only);
    bool (*plain)(char16_t) = latin1Only ? latin1 : belowCombining;
    // The fixed seed makes a failure repeatable and gives the four data rows the same 4000 trees.
    QRandomGenerator random(20261217);
    int plainTexts = 0;
    for (int i = 0; i < 4000; ++i) {
        const auto tree = randomTree(random, 0);
        const QString text = tree->text(preserved);
        bool allPlain = false;
        const qsizetype size = tree->textSize(preserved, plain, &allPlain);
        QCOMPARE(size, text.size());
        // The predicate is judged on the finished text: a CR that was collapsed or trimmed away
        // must not make it false.
        QCOMPARE(allPlain, allPass(text, plain));
        plainTexts += allPlain ? 1 : 0;
    }
    // Both answers occur.
    QVERIFY(plainTexts > 100);
    QVERIFY(plainTexts < 3900);
}

// Ties text() to a separately written definition; the size test compares textSize only with
// text(), so it would miss a mistake the two share.
void tst_DomText::textMatchesItsDefinition()
{
    QRandomGenerator random(17);
    for (int i = 0; i < 4000; ++i) {
        const auto tree = randomTree(random, 0);
        for (const bool preserved : { false, true })
            QCOMPARE(tree->text(preserved), referenceText(tree.get(), preserved));
    }
}

void tst_DomText::sizeOfParsedMarkup_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("plain");
    // Leading and trailing space goes and the double space becomes one, leaving "a b".
    QTest::newRow("spaces at both ends") << u"<p> \n a  b \t</p>"_qs << qsizetype(3) << true;
    QTest::newRow("CR kept inside pre") << u"<pre>a&#13;b</pre>"_qs << qsizetype(3) << false;
    QTest::newRow("CR at the end of pre is trimmed")
        << u"<pre>ab\r\n</pre>"_qs << qsizetype(2) << true;
    QTest::newRow("ideographic space at the end") << u"<p>ab\u3000</p>"_qs << qsizetype(2) << true;
    QTest::newRow("ideographic space inside") << u"<p>a\u3000b</p>"_qs << qsizetype(3) << false;
    // The second p and the br each put a space before what follows, while c joins the closed p: "a
    // bc d", six characters.
    QTest::newRow("blocks and line breaks")
        << u"<div><p>a</p><p>b</p>c<br/>d</div>"_qs << qsizetype(6) << true;
    QTest::newRow("style text left out")
        << u"<div><style>p { x: y }</style>a</div>"_qs << qsizetype(1) << true;
    // No character is left to ask about, so the predicate's answer is true.
    QTest::newRow("empty") << u"<p> </p>"_qs << qsizetype(0) << true;
}

void tst_DomText::sizeOfParsedMarkup()
{
    QFETCH(QString, markup);
    QFETCH(qsizetype, size);
    QFETCH(bool, plain);
    const auto doc = HtmlParser::parseBodyFragment(markup);
    QVERIFY(doc);
    const DomNode *body = doc->body();
    bool allPlain = false;
    QCOMPARE(body->textSize(false, belowCombining, &allPlain), size);
    QCOMPARE(body->text(false).size(), size);
    QCOMPARE(allPlain, plain);
}

QTEST_GUILESS_MAIN(tst_DomText)
#include "tst_DomText.moc"
