/*
 * Checks how a plain text or Markdown file becomes a stored book, first step by step and then as a
 * whole. The steps are called directly with tables of input and expected output: decoding the
 * bytes, normalising the lines, finding chapter headings, splitting paragraphs and cutting long
 * ones. The whole imports then check how these steps join up in titles, chapter ids, unit uids and
 * stored files, and that a failed import leaves the library as it was. The home with the scratch
 * folder lasts for the whole run, while the library root is made anew for each test.
 */
#include "BestOf.h"
#include "LibraryTestRoot.h"
#include "TextImportTestSupport.h"
#include "import/LocalTextImportError.h"
#include "import/LocalTextImporter.h"
#include "import/TextBookAssembly.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/TextCount.h"
#include "platform/TitleCleaner.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTest>
#include <QTranslator>

using namespace folivo;

using namespace TextImportTestSupport;

namespace {

// Takes the place of the real sync engine and notes which books it is told about. The other two
// calls are accepted and do nothing.
class RecordingEngine : public AccountSyncTrigger::Engine
{
public:
    void requestAutomaticSync(bool) override { }
    // A coroutine that ends at once, so a caller awaiting it goes straight on.
    QCoro::Task<void> recordCollectionsChange() override { co_return; }
    void markBookFilesForPublishing(const QString &bookId) override { marked.append(bookId); }
    // Ids in the order they came, with repeats kept, so its size is the number of calls.
    QStringList marked;
};

// Repeats a whole string, which the QString constructor with a count cannot do: it takes a single
// QChar, while a flag needs four. A count of zero gives an empty string.
QString repeatText(const QString &unit, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

} // namespace

class TestTextImporter : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

private Q_SLOTS:
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }
    // Runs once, before the first init(). The scratch folder holds the input files the tests write
    // for themselves.
    void initTestCase()
    {
        m_home.emplace();
        m_scratch = m_home->path() + QStringLiteral("/scratch");
    }

    // A heading opens with its marker, is at most 40 characters long and holds no sentence
    // punctuation. The rows lie on both sides of each of these rules.
    void headings_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("heading");
        QTest::newRow("chapter with title") << "第一章 风起云涌" << true;
        // Here the number follows the word, while the other markers enclose it.
        QTest::newRow("volume") << "卷三" << true;
        QTest::newRow("arabic number") << "第12回" << true;
        QTest::newRow("section marker") << "第十节 归来" << true;
        // A space after the marker is allowed, as in the row above; one inside it is not.
        QTest::newRow("spaces inside marker") << "第 1 章" << false;
        QTest::newRow("english chapter") << "Chapter 1" << false;
        QTest::newRow("comma in title") << "第一章，开始" << false;
        QTest::newRow("full stop in title") << "第一章 结束." << false;
        QTest::newRow("ellipsis in title") << "第一章 于是…" << false;
        // The marker has three characters, so 38 more give 41, one too many. The next row has 37
        // more and is just short enough.
        QTest::newRow("41 characters") << "第一章" + QString(38, QChar(u'风')) << false;
        QTest::newRow("40 characters") << "第一章" + QString(37, QChar(u'风')) << true;
        // The marker counts only at the start of the line; otherwise ordinary sentences that
        // mention a chapter would cut the book.
        QTest::newRow("marker inside a sentence") << "他说第一章很好" << false;
    }

    void headings()
    {
        QFETCH(QString, line);
        QFETCH(bool, heading);
        QCOMPARE(LocalTextImporter::isHeadingLine(line), heading);
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("byte-order mark") << QString(QChar(0xFEFF)) + "Hello"
                                         << "Hello";
        // Just the first mark belongs to the encoding. A second one is part of the text and stays.
        QTest::newRow("only one mark removed")
            << QString(QChar(0xFEFF)) + QChar(0xFEFF) + "x" << QString(QChar(0xFEFF)) + "x";
        // A carriage return with its line feed gives one line end, not two, since two would look
        // like a blank line and part a paragraph.
        QTest::newRow("line ends") << "a\r\nb\rc\nd"
                                   << "a\nb\nc\nd";
        // Only the end of a line is trimmed: the indent of "  b" stays.
        QTest::newRow("trailing spaces, tabs, ideographic spaces") << "a \t\u3000\n  b"
                                                                   << "a\n  b";
        // The line goes together with its line break. An empty line left in its place would split
        // a sentence that runs over the page.
        QTest::newRow("page number with dashes") << "a\n- 12 -\nb"
                                                 << "a\nb";
        QTest::newRow("full-width page number") << "a\n１２\nb"
                                                << "a\nb";
        QTest::newRow("em dash page number") << "a\n—— 7 ——\nb"
                                             << "a\nb";
        // A long number may well be content, such as a year with a month, and is not taken for a
        // page number.
        QTest::newRow("six digits are text") << "a\n123456\nb"
                                             << "a\n123456\nb";
        // Short lines are looked at before the expression: what may be part
        // of a page number still reaches it, anything else is text.
        QTest::newRow("control spaces around a page number") << "a\n\v\f 9\nb"
                                                             << "a\nb";
        // Each of these digits takes two UTF-16 units, so the line has two characters but four
        // units. A check that looks at single units must not rule it out as text.
        QTest::newRow("digits outside the basic plane")
            << QString::fromUtf16(u"a\n\U0001D7CF\U0001D7D0\nb") << "a\nb";
        QTest::newRow("number with a letter, heading, punctuation are text")
            << "12a\n# 12\n(3)\n4."
            << "12a\n# 12\n(3)\n4.";
        QTest::newRow("empty line kept") << "a\n\nb"
                                         << "a\n\nb";
        // Six line breaks become two, that is one empty line, which is enough to part two
        // paragraphs.
        QTest::newRow("blank runs collapse") << "a\n\n\n\n\n\nb"
                                             << "a\n\nb";
        // Taking out the line with the 3 leaves three line breaks in a row, so blank runs have to
        // be collapsed after the page numbers are removed.
        QTest::newRow("page number between blanks collapses them") << "a\n\n3\n\nb"
                                                                   << "a\n\nb";
        // At the start of the whole text the indent goes too, unlike the indent of a later line.
        QTest::newRow("outer blanks trimmed") << "\n\n  a\n\n"
                                              << "a";
        // Lines the one-pass trimming hands to the expressions: they keep
        // what the expressions keep.
        QTest::newRow("spaces before another line break stay")
            << QString::fromUtf16(u"ab  \u2028\ncd \u0085\nx")
            << QString::fromUtf16(u"ab  \u2028\ncd \u0085\nx");
        // The half pair is followed by spaces that stay, although spaces at a line's end normally
        // go, while the line with the page number is still removed.
        QTest::newRow("lone surrogate: the text is left as the expressions leave it")
            << QString::fromUtf16(u"ab  ") + QChar(0xD835) + QString::fromUtf16(u"  \n  12  \nz")
            << QString::fromUtf16(u"ab  ") + QChar(0xD835) + QString::fromUtf16(u"  \nz");
    }

    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(LocalTextImporter::normalizeText(input), expected);
    }

    void splitLongText_data()
    {
        // The expected lengths are counted in characters as a reader sees them, not in UTF-16
        // units, for a limit of 400.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("lengths");
        // 299 characters and the full stop make a sentence of exactly 300.
        const QString sentence300 = repeatText(QStringLiteral("字"), 299) + QStringLiteral("。");
        // Two sentences would make 600, so the first two stand alone. The third takes the last 100
        // characters with it, since 300 and 100 just reach the limit.
        QTest::newRow("cjk sentences pack to 300, 300, 400") << repeatText(sentence300, 3)
                + repeatText(QStringLiteral("字"), 100) << QList<int> { 300, 300, 400 };
        // A sentence longer than the limit is cut after a full stop and its
        // white space, else after white space in the piece's second half,
        // else at the limit.
        QTest::newRow("full stops cut a long sentence") << repeatText(QStringLiteral("word. "), 166)
                + QStringLiteral("abcd") << QList<int> { 396, 396, 208 };
        // The space is character 251, past the middle of 400, so the cut comes right after it and
        // the remaining 300 fit in one piece.
        QTest::newRow("white space in the second half cuts") << repeatText(QStringLiteral("x"), 250)
                + QStringLiteral(" ")
                + repeatText(QStringLiteral("y"), 300) << QList<int> { 251, 300 };
        QTest::newRow("white space in the first half does not")
            << repeatText(QStringLiteral("x"), 100) + QStringLiteral(" ")
                + repeatText(QStringLiteral("y"), 450)
            << QList<int> { 400, 151 };
        // 80 repeats of five characters make 400. If the point in 3.14 ended a sentence, the first
        // piece would stop at 397.
        QTest::newRow("a decimal point is no full stop")
            << repeatText(QStringLiteral("3.14 "), 100) << QList<int> { 400, 100 };
        // The limit itself is still allowed; in the next row the 401st character goes into a piece
        // of its own.
        QTest::newRow("exactly the limit")
            << repeatText(QStringLiteral("a!"), 200) << QList<int> { 400 };
        QTest::newRow("one over the limit")
            << repeatText(QStringLiteral("a!"), 200) + QStringLiteral("b") << QList<int> { 400, 1 };
        // The long sentence is 500 characters and its mark, cut into 400 and 101. Its neighbours
        // stay apart: the three characters before it do not fill up its first piece, nor is the
        // last character added to the 101.
        QTest::newRow("long sentence without a stop cut at the limit") << QStringLiteral("短句；")
                + repeatText(QStringLiteral("长"), 500)
                + QStringLiteral("！尾") << QList<int> { 3, 400, 101, 1 };
        // Each flag is one character of two code points: counted once.
        QTest::newRow("characters are grapheme clusters")
            << repeatText(QStringLiteral("🇫🇷"), 399) + QStringLiteral("?") << QList<int> { 400 };
        // ASCII is counted a unit a character, but for the one pair that
        // joins: a carriage return before a line feed.
        QTest::newRow("CR LF is one character in ASCII")
            << repeatText(QStringLiteral("ab\r\n"), 133) + QStringLiteral("!")
                + repeatText(QStringLiteral("x"), 10)
            << QList<int> { 400, 10 };
    }

    void splitLongText()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, lengths);
        const QStringList pieces = LocalTextImporter::splitLongText(text, 400);
        // Counted with graphemes(), because size() would give other numbers: 399 flags and a
        // question mark are 400 characters but 1597 UTF-16 units.
        QList<int> got;
        for (const QString &p : pieces)
            got.append(int(TextCount::graphemes(p)));
        QCOMPARE(got, lengths);
        // The pieces put together are the text again, so white space at a cut stays with the piece
        // before it and nothing is dropped.
        QCOMPARE(pieces.join(QString()), text);
    }

    // Runs of white space become one space as the expression "\\s+" makes
    // them, whichever way the block is collapsed.
    void paragraphWhiteSpace_data()
    {
        QTest::addColumn<QString>("block");
        // Written as an array because a literal cannot name a lone surrogate with an escape. The
        // closing zero tells fromUtf16() where the text ends.
        const char16_t lone[] = { u'a', u' ', u' ', 0xD800, u'\t', u'b', 0 };
        QTest::newRow("ascii runs") << QStringLiteral(" a \t\v\f\r b  c\td ");
        QTest::newRow("no run") << QStringLiteral("a b c");
        QTest::newRow("separators are not white space") << QStringLiteral("a\x1C\x1F b");
        QTest::newRow("no-break space") << QStringLiteral("a\u00A0 b");
        QTest::newRow("ideographic space") << QStringLiteral("甲\u3000\u3000乙  丙");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b\u0085c");
        QTest::newRow("mongolian vowel separator") << QStringLiteral("a\u180E  b");
        QTest::newRow("thin spaces") << QStringLiteral("a\u2009\u202F\u205Fb");
        QTest::newRow("surrogate pair") << QStringLiteral("🇫🇷  👍\t\tx");
        QTest::newRow("lone surrogate") << QString::fromUtf16(lone);
    }

    void paragraphWhiteSpace()
    {
        QFETCH(QString, block);
        // The expected text is worked out by the expression itself, so the rows need no answers
        // written by hand for rare kinds of space. The Unicode option matters: without it "\\s"
        // would not match an ideographic space.
        QString expected = block;
        expected.replace(QRegularExpression(QStringLiteral("\\s+"),
                                            QRegularExpression::UseUnicodePropertiesOption),
                         QStringLiteral(" "));
        expected = expected.trimmed();
        // None of the rows holds a line feed, so a block gives at most one paragraph; a block of
        // nothing but space has to give an empty list, not a list with an empty string.
        QCOMPARE(LocalTextImporter::splitParagraphs(block),
                 expected.isEmpty() ? QStringList() : QStringList { expected });
    }

    // A text without a line break, hundreds of kilobytes long, is cut into
    // units of at most the paragraph limit, in order and without loss.
    void textWithoutLineBreaksIsCut()
    {
        // Every seventh piece, beginning with the first, has no full stop, so the sentences differ
        // in length and the cuts do not fall at regular places.
        QString text;
        for (int i = 0; text.size() < 400000; ++i)
            text += i % 7 == 0 ? QStringLiteral("and so on without any stop ")
                               : QStringLiteral("The keeper counted step %1. ").arg(i);
        const QString path = writeFile(m_scratch, QStringLiteral("one-line.txt"), text.toUtf8());
        const auto result = LocalTextImporter::importText(path, QStringLiteral("one-line.txt"));
        QVERIFY(result);
        // More than 1000 units out of some 400,000 characters means fewer than 400 characters in a
        // unit on average.
        QVERIFY(result->units.size() > 1000);
        QString joined;
        for (const Unit &u : result->units) {
            QVERIFY(TextCount::graphemes(u.text) <= LocalTextImporter::paragraphLimit);
            // A space is put between the units because the white space at a cut need not be part
            // of either one. simplified() then makes every run a single space on both sides, so
            // only lost, added or moved words make a difference.
            joined += u.text + QLatin1Char(' ');
        }
        QCOMPARE(joined.simplified(), text.simplified());
    }

    // Markdown of nothing but headings makes a unit of every dozen bytes.
    // Each unit costs more than its bytes (an id, a record in the content
    // file), but the import stays within a small multiple of the time prose
    // of the same size takes, and every heading is a unit of its own.
    void manyShortParagraphsCostAboutTheirSize()
    {
        QByteArray headings;
        int count = 0;
        // The numbers start at 0, and after the loop count is the number of headings, here some
        // 71,000.
        while (headings.size() < 1200000)
            headings += "# Heading " + QByteArray::number(count++) + "\n\n";
        // Made at least as long as the headings, so the two times are for about the same number of
        // bytes.
        QByteArray prose;
        while (prose.size() < headings.size())
            prose += "It was a quiet morning in the valley, and the river ran slow and brown "
                     "under the old stone bridge. The keeper counted the steps again.\n\n";
        const QString headingsPath = writeFile(m_scratch, QStringLiteral("headings.md"), headings);
        const QString prosePath = writeFile(m_scratch, QStringLiteral("prose.md"), prose);
        const qint64 proseTime = bestOf(2, [&] {
            // On failure QVERIFY returns from the lambda only; the test goes on, but is marked as
            // failed.
            QVERIFY(LocalTextImporter::importText(prosePath, QStringLiteral("prose.md")));
        });
        // Starts as an error, so the check after the timing fails if no import has put its result
        // here.
        Expected<BookContentResponse> result
            = makeLocalTextImportError(LocalTextImportError::Empty);
        const qint64 headingsTime = bestOf(2, [&] {
            result = LocalTextImporter::importText(headingsPath, QStringLiteral("headings.md"));
        });
        QVERIFY(result);
        // No heading is merged with the next and none is dropped. "# Heading" is no chapter
        // marker, so they all belong to the one chapter c01.
        QCOMPARE(result->units.size(), count);
        QCOMPARE(result->units.last().text, u"# Heading %1"_qs.arg(count - 1));
        // Unit numbers start at 1 and headings at 0, so the last unit has the number count. It has
        // five digits here: the four digits seen in other uids are a least width, not a limit.
        QVERIFY(result->units.last().uid.endsWith(u"-c01-%1"_qs.arg(count)));
        // Generous: the headings write a content file several times larger,
        // and a busy disk or machine moves the ratio; growing faster than the
        // text would pass it many times over. Below a quarter of a second
        // the time says nothing.
        const qint64 floor = 250'000'000;
        // If prose takes 10 ms, twelve times that is 120 ms and the floor of 250 ms applies; if it
        // takes 100 ms, the headings may take up to 1200 ms.
        QVERIFY2(headingsTime < std::max(proseTime * 12, floor),
                 qPrintable(u"%1 ms against %2 ms for prose"_qs.arg(headingsTime / 1000000)
                                .arg(proseTime / 1000000)));
    }

    void paragraphs()
    {
        const QString body = QStringLiteral(
            "line one\nline two\n\n\n\n\n\nnext   block\t here\n\n \n\n第三段\n接着");
        // Normalised first, as in an import, because splitting relies on its line ends and blank
        // lines. Within a block spaces and tabs shrink to one space, while the breaks between
        // short lines stay.
        QCOMPARE(LocalTextImporter::splitParagraphs(LocalTextImporter::normalizeText(body)),
                 QStringList({ "line one\nline two", "next block here", "第三段\n接着" }));
        // Short lines stay lines; a block with a long line reads as one run.
        const QString prose
            = QStringLiteral("A line of prose that runs on past the end\nof the page");
        QCOMPARE(LocalTextImporter::splitParagraphs(prose),
                 QStringList({ "A line of prose that runs on past the end of the page" }));
    }

    void entities_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // 20013 is 4E2D in hexadecimal, so the two references give neighbouring characters of one
        // word by either notation.
        QTest::newRow("decimal and hex") << "&#20013;&#x6587;"
                                         << "中文";
        // This character lies above U+FFFF and has to be written as a surrogate pair; keeping just
        // the lower 16 bits would give another character.
        QTest::newRow("astral scalar") << "&#x20BB7;"
                                       << "𠮷";
        // A surrogate is no character by itself, and decoding it would put broken UTF-16 into the
        // text. References that cannot be decoded are kept as written.
        QTest::newRow("surrogate left") << "&#xD800;"
                                        << "&#xD800;";
        QTest::newRow("hex letter in decimal") << "&#12a;"
                                               << "&#12a;";
        QTest::newRow("upper-case X") << "&#X41;"
                                      << "&#X41;";
        // The last code point is 10FFFF, so this is the first number past the end.
        QTest::newRow("beyond unicode") << "&#x110000;"
                                        << "&#x110000;";
        // The number does not fit in 32 bits. It must not wrap round to some valid character.
        QTest::newRow("overflow") << "&#99999999999;"
                                  << "&#99999999999;";
        QTest::newRow("zero is not decoded") << "a&#0;b&#x0;c&#x0000;"
                                             << "a&#0;b&#x0;c&#x0000;";
        // The ampersand is decoded first, which gives "&lt;", and that is then decoded in turn.
        QTest::newRow("escaped entity") << "&amp;lt;"
                                        << "<";
        // The step for the ampersand is not repeated: the "&amp;" it produces stays.
        QTest::newRow("double escape decoded once") << "&amp;amp;"
                                                    << "&amp;";
        // Numeric references are read after the ampersand as well: "&#65;" appears first and then
        // becomes A.
        QTest::newRow("escaped reference") << "&amp;#65;"
                                           << "A";
        QTest::newRow("named set")
            << "&nbsp;&lt;&gt;&quot;&apos;&cent;&pound;&yen;&euro;&copy;&reg;"
            << " <>\"'\u00A2\u00A3\u00A5\u20AC\u00A9\u00AE";
        QTest::newRow("named entities are case-sensitive") << "&AMP;&Lt;"
                                                           << "&AMP;&Lt;";
        QTest::newRow("unknown named entity kept") << "&hellip;"
                                                   << "&hellip;";
        QTest::newRow("mixed with text") << "A &#x26; B &#38; C"
                                         << "A & B & C";
    }

    void entities()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(LocalTextImporter::decodeHTMLEntities(input), expected);
    }

    // The order of the attempts matters: UTF-8 is strict enough to refuse most other text, while
    // GB 18030 accepts a great many byte sequences, UTF-8 ones among them.
    void decoding()
    {
        // UTF-8 first: a byte-order mark survives decoding and goes in normalisation.
        const auto utf8 = LocalTextImporter::decodeText(QByteArray("\xEF\xBB\xBF中文"));
        QVERIFY(utf8);
        QCOMPARE(LocalTextImporter::normalizeText(*utf8), QStringLiteral("中文"));

        // GBK bytes are not UTF-8; GB 18030 reads them, four-byte sequences included.
        const QByteArray gb = readFile(fixture(QStringLiteral("text/novel-gb18030.txt")));
        QVERIFY(!gb.isEmpty());
        // Makes sure of the fixture: read as UTF-8 it does not give the heading, so the success
        // below comes from the second attempt.
        QVERIFY(!QString::fromUtf8(gb).contains(QStringLiteral("第一章")));
        const auto decoded = LocalTextImporter::decodeText(gb);
        QVERIFY(decoded);
        QVERIFY(decoded->contains(QStringLiteral("第一章 风起云涌")));
        QVERIFY(decoded->contains(QStringLiteral("𠮷字旗")));

        // Neither UTF-8 nor GB 18030 (0xFF never starts a GB 18030 sequence).
        QVERIFY(!LocalTextImporter::decodeText(QByteArray("ab\xFF\xFE\x80zz", 7)));
        // A lead byte without its trail byte at the end.
        QVERIFY(!LocalTextImporter::decodeText(QByteArray("\xD6\xD0\xCE", 3)));
    }

    // Japanese in Shift_JIS: GB 18030 takes the bytes, but they read as rare
    // Chinese characters; the book is refused instead of stored as signs.
    void shiftJisIsRefused()
    {
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/tsuki-sjis.txt");
        QStringDecoder gb18030("GB18030");
        // The bytes do decode without an error, so the refusal that follows has to come from a
        // look at the characters. hasError() says something only after the conversion to QString
        // has run, and the && keeps that order.
        QVERIFY(!QString(gb18030.decode(readFile(path))).isEmpty() && !gb18030.hasError());
        QVERIFY(!LocalTextImporter::decodeText(readFile(path)));
        const auto result = LocalTextImporter::importText(path, QStringLiteral("tsuki.txt"));
        QVERIFY(!result);
        QCOMPARE(result.error().code, int(LocalTextImportError::CannotDecode));
        // The id comes from the file and not from an import, so the place where the content would
        // be is known even though the import failed.
        QVERIFY(!QFileInfo::exists(
            LocalBookStore::contentPath(BookIdentity::userBookId(path).value())));
    }

    // Tang poems in GB 18030: every volume line opens its chapter and stays
    // in its text; each poem keeps its title, poet and verses as lines.
    void tangPoemsKeepTheirLines()
    {
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/tang-gb18030.txt");
        const auto result = LocalTextImporter::importText(path, QStringLiteral("唐诗.txt"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        QStringList titles;
        for (const Chapter &c : result->chapters)
            titles.append(c.title);
        // The volume lines alone give the chapters; titles and poets of the poems, though short
        // lines too, do not.
        QCOMPARE(titles, QStringList({ "卷一 五言绝句", "卷二 七言绝句" }));
        QStringList texts;
        for (const Unit &u : result->units)
            texts.append(u.text);
        // A verse line must not run into the next one, and the blank lines between poems part the
        // units.
        QCOMPARE(texts,
                 QStringList({ "卷一 五言绝句",
                               "静夜思\n李白\n床前明月光\n疑是地上霜\n举头望明月\n低头思故乡",
                               "春晓\n孟浩然\n春眠不觉晓\n处处闻啼鸟\n夜来风雨声\n花落知多少",
                               "卷二 七言绝句",
                               "早发白帝城\n李白\n朝辞白帝彩云间\n千里江陵一日还\n两岸猿声啼不住\n"
                               "轻舟已过万重山" }));
    }

    void importsGb18030Novel()
    {
        const QString path = fixture(QStringLiteral("text/novel-gb18030.txt"));
        // The name given differs from the file's own, so the title below can only come from this
        // argument.
        const auto result = LocalTextImporter::importText(path, QStringLiteral("山风 (1).txt"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        // Worked out from the file separately, to compare with the id the import chose.
        const QString id = BookIdentity::userBookId(path).value();
        const BookContentResponse &content = *result;
        QCOMPARE(content.book.id, id);
        // The ending and the "(1)" of a repeated download are no part of the title, while fileName
        // below keeps the name as given.
        QCOMPARE(content.book.title, QStringLiteral("山风"));
        QCOMPARE(content.book.author, QStringLiteral("Unknown"));
        QCOMPARE(content.book.format, QStringLiteral("txt"));
        QCOMPARE(content.book.renderMode, RenderMode::Reflow);
        QCOMPARE(content.book.fileName, QStringLiteral("山风 (1).txt"));
        QCOMPARE(content.book.fileSize, QFileInfo(path).size());
        QCOMPARE(content.book.isScanned, false);
        // A text has no pages, but the list is there and empty; a missing value would be a
        // different answer.
        QVERIFY(content.pages.has_value() && content.pages->isEmpty());
        QVERIFY(!content.cover);

        // The preamble before the first heading opens the first chapter, its
        // short lines kept as lines; each heading line opens its chapter.
        QCOMPARE(content.chapters.size(), 2);
        QCOMPARE(content.chapters[0].id, id + "-c01");
        QCOMPARE(content.chapters[0].title, QStringLiteral("第一章 风起云涌"));
        QCOMPARE(content.chapters[0].order, 1);
        QCOMPARE(content.chapters[1].id, id + "-c02");
        QCOMPARE(content.chapters[1].title, QStringLiteral("第二章"));
        QStringList texts;
        QStringList uids;
        for (const Unit &u : content.units) {
            texts.append(u.text);
            uids.append(u.uid);
            QCOMPARE(u.kind, UnitKind::Para);
            QCOMPARE(u.bookId, id);
        }
        QCOMPARE(
            texts,
            QStringList(
                { "山风小说 · 试读本\n作者不详\n本书仅供试读", "第一章 风起云涌",
                  "清晨的雾气还没有散去，少年已经站在了山门之外。他回头望了一眼， 又转身向前走去。",
                  "远处传来钟声，一声，两声，三声。𠮷字旗在风中猎猎作响。", "第二章",
                  "他走了很久，终于看见了那座城。" }));
        // A uid is made of the book id, the chapter number in two digits and the unit number in
        // four. The unit number does not start again: c01 ends with 0004 and c02 goes on with
        // 0005.
        QCOMPARE(uids,
                 QStringList({ id + "-c01-0001", id + "-c01-0002", id + "-c01-0003",
                               id + "-c01-0004", id + "-c02-0005", id + "-c02-0006" }));
        // The order of a unit counts from 0, so the unit with the number 0006 has order 5. The
        // order of a chapter counts from 1.
        QCOMPARE(content.units[5].order, 5);
        QCOMPARE(content.units[4].chapterId, id + "-c02");

        // Stored: the source copy byte for byte, and content that reads back.
        QCOMPARE(readFile(LocalBookStore::txtPath(id)), readFile(path));
        // Read back through the store, so the check covers the written file and not just the value
        // the import returned.
        const auto stored = LocalBookStore::loadContent(id);
        QVERIFY(stored);
        QCOMPARE(stored->units.size(), 6);
        QCOMPARE(stored->units[1].text, texts[1]);
    }

    void importsMarkdownAsText()
    {
        const QString path = fixture(QStringLiteral("text/notes.md"));
        // The ending in capitals is still recognised and stored as "md" in the format.
        const auto result = LocalTextImporter::importText(path, QStringLiteral("Garden Notes.MD"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        const QString id = result->book.id;
        QCOMPARE(result->book.format, QStringLiteral("md"));
        QCOMPARE(result->book.title, QStringLiteral("Garden Notes"));
        QCOMPARE(result->chapters.size(), 1);
        QCOMPARE(result->chapters[0].id, id + "-c01");
        // The title a text gets when no line is a chapter heading; the lines with "#" do not count
        // as such.
        QCOMPARE(result->chapters[0].title, QStringLiteral("Full Text"));
        // No markup handling: marks stay; the short lines of a list stay lines.
        QStringList texts;
        for (const Unit &u : result->units)
            texts.append(u.text);
        QCOMPARE(
            texts,
            QStringList({ "# Garden notes",
                          "Plant the *tomatoes* after the last frost. Water them every morning.",
                          "## Tools", "- a spade\n- a rake",
                          "Keep the shed locked; the rake is sharp!" }));
        QVERIFY(QFileInfo::exists(LocalBookStore::txtPath(id)));
        // Markdown is kept in the same place as plain text; there is no folder of its own for it.
        QVERIFY(!QFileInfo::exists(LocalBookStore::libraryDirectory() + "/md"));
    }

    // Pins how chapters and units are counted where headings have no text between them.
    void chapterNumbering()
    {
        // Lines 1-9 before the first heading, which go with the first chapter;
        // two headings in a row, the first going with the second's chapter;
        // unit numbers continuing across chapters.
        QString text;
        // Single line breaks only, so these nine short lines form one block and thus one unit.
        for (int i = 1; i <= 9; ++i)
            text += QStringLiteral("前言第%1行\n").arg(i);
        text += QStringLiteral("第一章 开端\n");
        // Each paragraph is followed by a blank line and becomes a unit. The first comes right
        // after the heading without a blank line, and is still parted from it because a heading
        // stands alone.
        for (int i = 1; i <= 5; ++i)
            text += QStringLiteral("段落%1。\n\n").arg(i);
        // The second heading has no text before the third, so it opens no chapter of its own.
        text += QStringLiteral("第二章 空\n第三章 续\n末段。\n");
        const QString path = writeFile(m_scratch, QStringLiteral("numbering.txt"), text.toUtf8());
        const auto result = LocalTextImporter::importText(path, QStringLiteral("numbering.txt"));
        QVERIFY(result);
        const QString id = result->book.id;
        QCOMPARE(result->chapters.size(), 2);
        QCOMPARE(result->chapters[0].title, QStringLiteral("第一章 开端"));
        QCOMPARE(result->chapters[1].title, QStringLiteral("第三章 续"));
        // Numbered by position in the book, not by the number in the heading: the third heading
        // gives chapter c02.
        QCOMPARE(result->chapters[1].id, id + "-c02");
        QCOMPARE(result->chapters[1].order, 2);
        // One unit for the lines at the start, one for the first heading, five paragraphs, two
        // headings and the last paragraph make ten.
        QCOMPARE(result->units.size(), 10);
        QVERIFY(result->units[0].text.startsWith(QStringLiteral("前言第1行\n前言第2行")));
        QCOMPARE(result->units[1].text, QStringLiteral("第一章 开端"));
        QCOMPARE(result->units[2].text, QStringLiteral("段落1。"));
        QCOMPARE(result->units[6].uid, id + "-c01-0007");
        // The empty heading is the eighth unit and already belongs to c02, the chapter whose title
        // comes from the heading after it.
        QCOMPARE(result->units[7].uid, id + "-c02-0008");
        QCOMPARE(result->units[7].text, QStringLiteral("第二章 空"));
        QCOMPARE(result->units[8].text, QStringLiteral("第三章 续"));
        QCOMPARE(result->units[9].order, 9);
    }

    void failuresLeaveLibraryUnchanged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("error");
        QTest::newRow("zero bytes") << QByteArray() << int(LocalTextImportError::Empty);
        QTest::newRow("blank lines only")
            << QByteArray(" \n\n\t\r\n") << int(LocalTextImportError::Empty);
        // Normalising removes every line here, the one with a full-width digit included, so
        // nothing is left to store.
        QTest::newRow("page numbers only")
            << QByteArray("- 1 -\n2\n\n３\n") << int(LocalTextImportError::Empty);
        // There are lines left, but headings alone make no book.
        QTest::newRow("headings without text")
            << QByteArray("第一章 甲\n第二章 乙\n") << int(LocalTextImportError::Empty);
        QByteArray garbage;
        // The bytes come from a fixed start value by shifts and exclusive or, so each run tests
        // the same ones. The start must not be zero, as every later value would then be zero too.
        quint32 x = 0x2545F491;
        for (int i = 0; i < 4096; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            garbage.append(char(x & 0xFF));
        }
        QTest::newRow("binary garbage") << garbage << int(LocalTextImportError::CannotDecode);
    }

    void failuresLeaveLibraryUnchanged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, error);
        // Every row writes the same file name, so the rows differ in the bytes alone.
        const QString path = writeFile(m_scratch, QStringLiteral("bad.txt"), bytes);
        const QStringList before = libraryFiles();
        const auto result = LocalTextImporter::importText(path, QStringLiteral("bad.txt"));
        QVERIFY(!result);
        QCOMPARE(localTextImportErrorCase(result.error()),
                 std::optional(LocalTextImportError(error)));
        // The error carries the text meant for the user as well as its case.
        QCOMPARE(result.error().localizedDescription,
                 localTextImportErrorDescription(LocalTextImportError(error)));
        QCOMPARE(libraryFiles(), before);
    }

    void unreadableFileFails()
    {
        const auto result
            = LocalTextImporter::importText(m_scratch + "/missing.txt", "missing.txt");
        QVERIFY(!result);
        // A file that cannot be read is a failure of another kind: the error belongs to none of
        // the text importer's own cases.
        QVERIFY(!localTextImportErrorCase(result.error()));
    }

    void syncTriggerOnlyForNewBooks()
    {
        // Set so that the trigger counts sync as switched on for this test; taken out again at the
        // end.
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        RecordingEngine engine;
        // The trigger is given the address of a local object, which has to be taken back before
        // the test returns.
        root->services().syncTrigger.setEngine(&engine);

        const QString path = writeFile(m_scratch, QStringLiteral("sync.txt"), "Some text.");
        const auto fresh = LocalTextImporter::importText(path, QStringLiteral("sync.txt"));
        QVERIFY(fresh);
        // The engine may be told only after importText() has returned, so the check is repeated
        // for a while with events being handled.
        QTRY_COMPARE(engine.marked, QStringList({ fresh->book.id }));

        // A re-import under a given id (restore, bundles) keeps that id and tells no one.
        const auto again = LocalTextImporter::importText(path, QStringLiteral("sync.txt"),
                                                         QStringLiteral("user-restored-1"));
        QVERIFY(again);
        QCOMPARE(again->book.id, QStringLiteral("user-restored-1"));
        // The uids are built from the given id, so units restored under it keep matching what was
        // saved for that book.
        QCOMPARE(again->units[0].uid, QStringLiteral("user-restored-1-c01-0001"));
        QVERIFY(QFileInfo::exists(LocalBookStore::txtPath(QStringLiteral("user-restored-1"))));
        // Lets calls still waiting run first. Without this a late second call would go unnoticed
        // by the count below.
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(engine.marked.size(), 1);

        // The engine ends with this function but the root lives on until cleanup(), so the trigger
        // must not keep the address.
        root->services().syncTrigger.setEngine(nullptr);
        root->defaults().remove(AccountSyncStorage::storageActivatedKey);
    }

    // The id becomes part of file names, so one with ".." in it would lead to another folder. It
    // has to be refused before anything is written.
    void unsafeGivenIdRefused()
    {
        const QString path = writeFile(m_scratch, QStringLiteral("unsafe.txt"), "Text.");
        const QStringList before = libraryFiles();
        const auto result = LocalTextImporter::importText(path, QStringLiteral("unsafe.txt"),
                                                          QStringLiteral("../escape"));
        QVERIFY(!result);
        QCOMPARE(libraryFiles(), before);
        // The place where the content file would land if the id were used in its path as it is,
        // one level above its folder.
        QVERIFY(!QFileInfo::exists(LocalBookStore::libraryDirectory() + "/escape.json"));
    }

    void chineseTexts()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/i18n/folivo_zh_CN.qm")));
        QCoreApplication::installTranslator(&translator);
        // The texts are fetched while the translator is installed, so they have to be looked up on
        // each call; one kept from an earlier call would still be English.
        const QString decode = localTextImportErrorDescription(LocalTextImportError::CannotDecode);
        const QString title = TitleCleaner::untitledDocument();
        const QString unknown = TextBookAssembly::unknownAuthor();
        // Removed before the comparisons, because a failing one returns at once and the tests
        // after it expect the English texts.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(decode, QStringLiteral("无法识别文件编码，请确认文件为 UTF-8 或 GBK 格式。"));
        QCOMPARE(title, QStringLiteral("未命名文档"));
        QCOMPARE(unknown, QStringLiteral("未知"));
    }

private:
    // Empty until initTestCase() fills it, so making the test object does not yet create a home.
    std::optional<TestHome> m_home;
    QString m_scratch;
};

// The translator and the repeated checks with event handling need an application object, which
// this main function creates without a window system.
QTEST_GUILESS_MAIN(TestTextImporter)
#include "tst_TextImporter.moc"
