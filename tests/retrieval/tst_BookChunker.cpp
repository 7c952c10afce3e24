/*
 * Tests how a book's text becomes chunks for retrieval. Text is cut into sentences, overlong
 * sentences into pieces, and pieces are gathered into windows by token count, with a small tail of
 * one window repeated at the start of the next. Books with pages are chunked page by page, with
 * character ranges; the others run through their units chapter by chapter. Sentences built to an
 * exact number of tokens let the tests predict where a window closes. The last tests cover uid
 * padding, the repair of page marks and the JSON form of a chunk list.
 */
#include "library/store/BookChunk.h"
#include "retrieval/BookChunker.h"
#include "service/BookContentResponse.h"

#include "TestHome.h"

#include "platform/Json.h"
#include <QFile>
#include <QTest>

using namespace folivo;

namespace {

// A sentence of n tokens: n - 1 ideographs and a full-width full stop.
QString cjkSentence(int n)
{
    // Twelve ideographs, repeated as often as needed. Each takes one UTF-16 unit, so a sentence of
    // n tokens is also n units long.
    static const QString cycle = QStringLiteral(u"人工智能的历史与未来发展");
    QString s;
    // The loop leaves one place for the full stop, so n has to be at least 1, which gives the stop
    // alone.
    for (int i = 0; i < n - 1; ++i)
        s += cycle.at(i % cycle.size());
    return s + QStringLiteral(u"。");
}

// A sentence of n tokens: n - 1 words and a full stop.
QString latinSentence(int n, const QString &word = QStringLiteral("alpha"))
{
    // Each word brings a space, which adds length but no token: with the default word, n = 120
    // gives 119 x 6 + 1 = 715 units.
    return (word + QLatin1Char(' ')).repeated(n - 1) + QLatin1Char('.');
}

BookPageText page(qint64 number, const QString &text)
{
    BookPageText p;
    p.page = number;
    p.text = text;
    return p;
}

Unit unit(const QString &uid, const QString &chapter, qint64 order, const QString &text)
{
    Unit u;
    u.uid = uid;
    u.chapterId = chapter;
    u.order = order;
    u.text = text;
    return u;
}

QStringList texts(const QList<BookChunk> &chunks)
{
    QStringList out;
    for (const BookChunk &c : chunks)
        out.append(c.text);
    return out;
}

} // namespace

// A slot whose name ends in _data fills the table for the slot named without it, which Qt Test
// then runs once for each row.
class TestBookChunker : public QObject
{
    Q_OBJECT

    TestHome m_home;

private Q_SLOTS:
    // The rows pin down the counting: a run of letters or digits is one token, an ideograph or a
    // punctuation mark is one by itself, and white space is none.
    void estimateTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tokens");
        QTest::newRow("two words") << QStringLiteral("hello world") << 2;
        QTest::newRow("two ideographs") << QStringLiteral(u"人工") << 2;
        // "3", "." and "14" are counted apart.
        QTest::newRow("decimal number") << QStringLiteral("3.14") << 3;
        QTest::newRow("hyphenated letters") << QStringLiteral("a-b") << 3;
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("whitespace only") << QStringLiteral(" \n\t\r\n") << 0;
        QTest::newRow("ideograph ends a word") << QStringLiteral(u"abc中文def") << 4;
        // The word, the comma, two ideographs and the exclamation mark make 5; the space adds
        // nothing.
        QTest::newRow("mixed with punctuation") << QStringLiteral(u"Hello, 世界!") << 5;
        QTest::newRow("accented word") << QStringLiteral(u"café") << 1;
        // The escape ends after four hex digits, so the last letter is a plain "s". The accent
        // between must not break the run in two.
        QTest::newRow("combining accent stays in its word") << QStringLiteral(u"cafe\u0301s") << 1;
        QTest::newRow("emoji with modifier is one character")
            << QStringLiteral(u"\U0001F44D\U0001F3FD") << 1;
        // Each of the two characters is a surrogate pair, yet all four UTF-16 units form one run
        // and one token.
        QTest::newRow("extension-B ideographs are letters, not counted one by one")
            << QStringLiteral(u"\U00020000\U00020001") << 1;
        QTest::newRow("compatibility ideographs count each")
            << QStringLiteral(u"\uF900\uF901") << 2;
        QTest::newRow("full-width stop") << QStringLiteral(u"。") << 1;
    }
    void estimateTokens()
    {
        QFETCH(QString, text);
        QFETCH(int, tokens);
        QCOMPARE(BookChunker::estimateTokens(text), tokens);
    }

    void sentences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // Where each sentence starts in the given text, in UTF-16 units.
        QTest::addColumn<QList<qsizetype>>("locations");
        QTest::newRow("no terminator")
            << QStringLiteral("abc") << QStringList { "abc" } << QList<qsizetype> { 0 };
        // All three marks stay with the first sentence, which makes it 8 units long, and the space
        // opens the second, so nothing between them is lost.
        QTest::newRow("terminator run and leading space")
            << QStringLiteral("Hello!!! World") << QStringList { "Hello!!!", " World" }
            << QList<qsizetype> { 0, 8 };
        // The sentence starts at 2, so joining the sentences does not always give back the whole
        // text; the location is what ties them to it.
        QTest::newRow("leading line breaks belong to no sentence")
            << QStringLiteral("\n\nHello.") << QStringList { "Hello." } << QList<qsizetype> { 2 };
        QTest::newRow("full-width terminators")
            << QStringLiteral(u"你好。世界！？")
            << QStringList { QStringLiteral(u"你好。"), QStringLiteral(u"世界！？") }
            << QList<qsizetype> { 0, 3 };
        // The pair \r\n ends one sentence, not two: three letters and the pair put the next start
        // at 5.
        QTest::newRow("line breaks end sentences")
            << QStringLiteral("one\r\ntwo") << QStringList { "one\r\n", "two" }
            << QList<qsizetype> { 0, 5 };
        QTest::newRow("empty text is one sentence")
            << QString() << QStringList { QString() } << QList<qsizetype> { 0 };
        QTest::newRow("terminators only are one sentence")
            << QStringLiteral("\n\n") << QStringList { "\n\n" } << QList<qsizetype> { 0 };
    }
    void sentences()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QFETCH(QList<qsizetype>, locations);
        const QList<BookChunker::Piece> got = BookChunker::sentences(text);
        // A failed QCOMPARE leaves the slot, so this check keeps the indexing below within both
        // lists.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].text, expected[i]);
            QCOMPARE(got[i].location, locations[i]);
            QCOMPARE(got[i].length, expected[i].size());
        }
    }

    void longSentenceSplitsPastTheLimit()
    {
        // 256 tokens stay one piece; 257 are cut.
        const QString exact = QStringLiteral("a ").repeated(255) + QLatin1Char('a');
        QCOMPARE(BookChunker::estimateTokens(exact), 256);
        // The fields are text, location, length and tokens. A location of 4 places the sentence
        // inside a longer text, so that offsets wrongly counted from 0 would show.
        const BookChunker::Piece whole { exact, 4, exact.size(), 256 };
        QCOMPARE(BookChunker::splitLongSentence(whole).size(), 1);

        const QString over = QStringLiteral("a ").repeated(256) + QLatin1Char('a');
        const BookChunker::Piece longOne { over, 4, over.size(),
                                           BookChunker::estimateTokens(over) };
        QCOMPARE(longOne.tokens, 257);
        const QList<BookChunker::Piece> pieces = BookChunker::splitLongSentence(longOne);
        QCOMPARE(pieces.size(), 2);
        // The pieces tile the sentence, with locations in the enclosing text.
        qsizetype at = 4;
        QString joined;
        for (const BookChunker::Piece &p : pieces) {
            QCOMPARE(p.location, at);
            // The next piece has to start exactly where this one ends, so the spaces at a cut are
            // kept too.
            at += p.length;
            joined += p.text;
            // The count belongs to the piece alone and is not carried over from the whole
            // sentence.
            QCOMPARE(p.tokens, BookChunker::estimateTokens(p.text));
        }
        QCOMPARE(joined, over);
        // The first piece takes 200 letters and leaves 57. The spaces between them do not count
        // toward the 200.
        QCOMPARE(pieces[0].text.count(QLatin1Char('a')), 200);
    }

    void longEnglishSentencePiecesHoldAtMost200Characters()
    {
        // 300 words and a full stop make 301 tokens, enough to be cut. They hold 1,201 characters
        // besides spaces, so with at most 200 in a piece there must be at least 7 pieces.
        const QString sentence = QStringLiteral("word ").repeated(300) + QLatin1Char('.');
        const BookChunker::Piece s { sentence, 0, sentence.size(),
                                     BookChunker::estimateTokens(sentence) };
        const QList<BookChunker::Piece> pieces = BookChunker::splitLongSentence(s);
        QVERIFY(pieces.size() > 1);
        QString joined;
        for (const BookChunker::Piece &p : pieces) {
            QString nonSpace = p.text;
            nonSpace.remove(QLatin1Char(' '));
            QVERIFY2(nonSpace.size() <= 200, qPrintable(QString::number(nonSpace.size())));
            joined += p.text;
        }
        QCOMPARE(joined, sentence);
    }

    void emptyAndTerminatorOnlyPages()
    {
        // A page without text still yields one chunk, with a uid and an empty range. In the uid,
        // the page number and the chunk's number within the page are both padded to four digits.
        const QList<BookChunk> empty = BookChunker::chunk(QStringLiteral("b"), { page(1, {}) });
        QCOMPARE(empty.size(), 1);
        QCOMPARE(empty[0].uid, QStringLiteral("b-p0001-c0000"));
        QCOMPARE(empty[0].text, QString());
        QCOMPARE(empty[0].charRange, (StringRange { 0, 0 }));

        const QList<BookChunk> breaks
            = BookChunker::chunk(QStringLiteral("b"), { page(2, "\n\n") });
        QCOMPARE(breaks.size(), 1);
        QCOMPARE(breaks[0].text, QStringLiteral("\n\n"));
        // With no sentence to belong to, the line breaks themselves become the chunk, and the
        // range covers both.
        QCOMPARE(breaks[0].charRange, (StringRange { 0, 2 }));
    }

    // The mixed Chinese and English fixture: three pages, one with three chunks whose windows
    // overlap, one with a surrogate pair counted as two UTF-16 units.
    void pageModeOnMixedFixture()
    {
        QFile file(QStringLiteral(FOLIVO_FIXTURES_DIR "/retrieval/mixed-pages.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        JsonResult<BookContentResponse> content
            = Json::fromBytes<BookContentResponse>(file.readAll());
        // The condition keeps error() from being called on a good result. The check must come
        // before content is dereferenced below.
        QVERIFY2(content.ok(), qPrintable(content.ok() ? QString() : content.error().toString()));

        const QList<BookChunk> chunks = BookChunker::chunk(*content);
        struct Expected
        {
            const char *uid;
            qint64 page;
            qint64 location;
            qint64 length;
        };
        // Page 7 is sentences of 100, 100, 30, 100, 60, 120 and 20 tokens, 100, 793, 30, 793,
        // 60, 953 and 153 UTF-16 units long.
        const QList<Expected> expected {
            { "mixbook-p0003-c0000", 3, 2, 6 },     { "mixbook-p0007-c0000", 7, 0, 923 },
            { "mixbook-p0007-c0001", 7, 893, 883 }, { "mixbook-p0007-c0002", 7, 1776, 1106 },
            { "mixbook-p0012-c0000", 12, 0, 18 },
        };
        // Page 7 in tokens: 100 + 100 + 30 = 230, and 100 more would make 330, so the first chunk
        // closes at 923 units. The second reopens with the 30 at offset 893, takes 100 and 60, and
        // closes before the 120. Its last piece of 60 is too large to repeat, so the third starts
        // right behind it, at 893 + 883 = 1776.
        QCOMPARE(chunks.size(), expected.size());
        const QList<BookPageText> &pages = *content->pages;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const BookChunk &c = chunks[i];
            QCOMPARE(c.uid, QString::fromLatin1(expected[i].uid));
            QCOMPARE(c.page, expected[i].page);
            QCOMPARE(c.charRange, (StringRange { expected[i].location, expected[i].length }));
            // Page chunks carry a range but no chapter or unit; unit chunks carry those and no
            // range.
            QVERIFY(!c.chapterId && !c.unitUid);
            // The fixture's pages are numbered 3, 7 and 12 but sit at positions 0, 1 and 2.
            // Cutting the page text by the range must give the chunk's own text.
            const QString &pageText = pages[c.page == 3 ? 0 : c.page == 7 ? 1 : 2].text;
            QCOMPARE(c.text, pageText.mid(expected[i].location, expected[i].length));
        }
        QCOMPARE(chunks[0].text, QStringLiteral("Hello."));
        // The second chunk of page 7 starts with the 30-token tail of the first.
        QVERIFY(chunks[2].text.startsWith(cjkSentence(30)));
    }

    void overlapTailTakesTrailingPiecesUpTo37()
    {
        // 100 + 120 + 20 + 15 = 255; a piece of 10 closes the window, and the next starts
        // with the pieces of 20 and 15 (adding 120 would pass 37).
        const QList<QString> s { cjkSentence(100), latinSentence(120), cjkSentence(20),
                                 latinSentence(15), cjkSentence(10) };
        const QList<BookChunk> chunks
            = BookChunker::chunk(QStringLiteral("b"), { page(1, s.join(QString())) });
        // A window of 255 tokens is accepted, while the last piece would make it 265 and so opens
        // the second chunk.
        QCOMPARE(texts(chunks), (QStringList { s[0] + s[1] + s[2] + s[3], s[2] + s[3] + s[4] }));
        // 20 + 15 + 10: repeated pieces count in full toward the new window.
        QCOMPARE(BookChunker::estimateTokens(chunks[1].text), 45);
        // The range points back at the repeated text, at 100 + 715 = 815, so the ranges of
        // neighbouring chunks overlap just as their texts do.
        QCOMPARE(chunks[1].charRange->location, s[0].size() + s[1].size());
    }

    void smallWindowMeetingLargePiece()
    {
        // A window of 30 meets a piece of 240: the window alone, then the window with the
        // piece, then a fresh window.
        const QList<QString> s { cjkSentence(30), latinSentence(240), cjkSentence(5) };
        const QList<BookChunk> chunks
            = BookChunker::chunk(QStringLiteral("b"), { page(1, s.join(QString())) });
        // 30 + 240 would be 270, so the window closes. Its 30 tokens are small enough to repeat
        // and go in front of the large piece all the same, so a chunk can hold 270. The 240 cannot
        // be repeated, which leaves the last 5 alone.
        QCOMPARE(texts(chunks), (QStringList { s[0], s[0] + s[1], s[2] }));
        QCOMPARE(chunks[2].uid, QStringLiteral("b-p0001-c0002"));
    }

    void chunkPicksTheMode()
    {
        BookContentResponse content;
        content.book.id = QStringLiteral("bk");
        QVERIFY(BookChunker::chunk(content).isEmpty());
        // A page list that is present but empty counts as no pages: nothing comes out here, and
        // the units set next are used in spite of it.
        content.pages = QList<BookPageText> {};
        QVERIFY(BookChunker::chunk(content).isEmpty());
        content.units = { unit("u1", "A", 0, "Text.") };
        const QList<BookChunk> fromUnits = BookChunker::chunk(content);
        QCOMPARE(fromUnits.size(), 1);
        QCOMPARE(fromUnits[0].uid, QStringLiteral("bk-u0000"));
        content.pages = QList<BookPageText> { page(4, "Page text.") };
        // The units are still set at this point, so this shows that pages with content win over
        // units.
        QCOMPARE(BookChunker::chunk(content)[0].uid, QStringLiteral("bk-p0004-c0000"));
    }

    void unitModeRunsByChapter()
    {
        // Two sentences of one chapter run together without a space; a blank unit does not
        // end the run; chapters A, B, A make three runs numbered across the book.
        const QList<Unit> units {
            unit("u1", "A", 10, "  One.  "), unit("u2", "A", 11, " \n "),
            unit("u3", "A", 12, "Two."),     unit("u4", "B", 13, "Three."),
            unit("u5", "A", 14, "Four."),
        };
        const QList<BookChunk> chunks = BookChunker::chunk(QStringLiteral("bk"), units);
        // Unit texts are trimmed before they are joined: the spaces around the first one are gone,
        // and the blank unit adds nothing.
        QCOMPARE(texts(chunks), (QStringList { "One.Two.", "Three.", "Four." }));
        QCOMPARE(chunks[0].uid, QStringLiteral("bk-u0000"));
        QCOMPARE(chunks[1].uid, QStringLiteral("bk-u0001"));
        QCOMPARE(chunks[2].uid, QStringLiteral("bk-u0002"));
        // A unit chunk takes its page from the order of its first unit, 10 here, although its text
        // runs on to the unit with order 12.
        QCOMPARE(chunks[0].page, 10);
        QCOMPARE(chunks[0].unitUid, QStringLiteral("u1"));
        QCOMPARE(chunks[1].chapterId, QStringLiteral("B"));
        QCOMPARE(chunks[2].page, 14);
        QVERIFY(!chunks[0].charRange);
    }

    void unitModeOverlapChunkBelongsToItsFirstPiece()
    {
        const QList<Unit> units { unit("u1", "A", 1, cjkSentence(200)),
                                  unit("u2", "A", 2, cjkSentence(30)),
                                  unit("u3", "A", 3, cjkSentence(100)) };
        const QList<BookChunk> chunks = BookChunker::chunk(QStringLiteral("bk"), units);
        // 200 + 30 = 230 fits and 330 would not, so the first chunk ends with the second unit,
        // whose 30 tokens are then repeated.
        QCOMPARE(chunks.size(), 2);
        QCOMPARE(chunks[1].text, cjkSentence(30) + cjkSentence(100));
        // Most of the text comes from the third unit, but the chunk begins in the second and takes
        // its page and unit uid from there.
        QCOMPARE(chunks[1].page, 2);
        QCOMPARE(chunks[1].unitUid, QStringLiteral("u2"));
    }

    void uidNumbersPadToFourDigits_data()
    {
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("small") << qint64(7) << QStringLiteral("0007");
        QTest::newRow("four digits") << qint64(1234) << QStringLiteral("1234");
        QTest::newRow("larger prints in full") << qint64(10000) << QStringLiteral("10000");
        // The sign uses up one of the four places, which leaves three for digits.
        QTest::newRow("negative as printf") << qint64(-7) << QStringLiteral("-007");
    }
    void uidNumbersPadToFourDigits()
    {
        QFETCH(qint64, number);
        QFETCH(QString, text);
        QCOMPARE(BookChunker::zeroPadded(number), text);
    }

    void repairPDFPages_data()
    {
        QTest::addColumn<QString>("unitUid");
        QTest::addColumn<qint64>("page");
        QTest::addColumn<qint64>("repaired");
        // When the unit uid ends in "p" and digits, that number replaces the page mark, provided
        // the document has such a page.
        QTest::newRow("page mark one ahead")
            << QStringLiteral("bk-p0008") << qint64(7) << qint64(8);
        QTest::newRow("already right") << QStringLiteral("bk-p0008") << qint64(8) << qint64(8);
        // The test's set of pages runs from 1 to 10, so 11 is refused and the old mark stays.
        QTest::newRow("not a document page")
            << QStringLiteral("bk-p0011") << qint64(10) << qint64(10);
        QTest::newRow("other mark") << QStringLiteral("bk-x8") << qint64(7) << qint64(7);
        QTest::newRow("bare p") << QStringLiteral("bk-p") << qint64(7) << qint64(7);
        // The empty part behind the last hyphen is passed over, and the part before it is still
        // read.
        QTest::newRow("trailing hyphen") << QStringLiteral("bk-p0008-") << qint64(7) << qint64(8);
        // Neither a prefix nor leading zeros are needed for the number to be found.
        QTest::newRow("no hyphen") << QStringLiteral("p8") << qint64(7) << qint64(8);
        QTest::newRow("not a number") << QStringLiteral("bk-p8a") << qint64(7) << qint64(7);
        QTest::newRow("empty") << QString() << qint64(7) << qint64(7);
    }
    void repairPDFPages()
    {
        QFETCH(QString, unitUid);
        QFETCH(qint64, page);
        QFETCH(qint64, repaired);
        // Fields are set by position: uid, page, text, range, chapter, unit uid. A change of their
        // order in BookChunk has to be followed here.
        BookChunk c { QStringLiteral("c"),  page,   QStringLiteral("t"), StringRange { 1, 2 },
                      QStringLiteral("ch"), unitUid };
        QSet<qint64> pages;
        for (qint64 p = 1; p <= 10; ++p)
            pages.insert(p);
        const QList<BookChunk> out = BookChunk::repairPDFPages({ c }, pages);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].page, repaired);
        // With only the page replaced in the input, comparing the whole chunk covers the other
        // five fields at once.
        c.page = repaired;
        QCOMPARE(out[0], c); // nothing else changes
    }

    void chunkFileJson()
    {
        const QList<BookChunk> chunks {
            { "b-p0001-c0000", 1, "Page", StringRange { 0, 4 }, std::nullopt, std::nullopt },
            { "b-u0000", 3, "Unit", std::nullopt, QStringLiteral("ch1"), QStringLiteral("u3") },
        };
        const QByteArray bytes = BookChunk::listToJson(chunks);
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        // An unset optional is left out of the object when written, so the two kinds of chunk have
        // different keys in the file.
        QVERIFY(!array[0].toObject().contains("chapterId"));
        QVERIFY(!array[1].toObject().contains("charRange"));
        QCOMPARE(array[0].toObject()["charRange"].toObject()["length"].toInt(), 4);
        // Writing and reading back must give equal chunks, with unset fields still unset.
        QCOMPARE(BookChunk::listFromJson(bytes).value(), chunks);

        // Null optional keys are absent; a missing required key or a wrong type fails the file.
        const JsonResult<QList<BookChunk>> withNulls = BookChunk::listFromJson(
            R"([{"uid":"x","page":1,"text":"t","charRange":null,"chapterId":null,"unitUid":null}])");
        QVERIFY(withNulls.ok());
        QVERIFY(!withNulls.value()[0].charRange);
        QVERIFY(!BookChunk::listFromJson(R"([{"uid":"x","text":"t"}])").ok());
        // One bad entry fails the whole list, so the good first chunk is not returned by itself.
        // The page "2" is a string and is not converted to a number.
        QVERIFY(!BookChunk::listFromJson(
                     R"([{"uid":"x","page":1,"text":"t"},{"uid":"y","page":"2","text":"t"}])")
                     .ok());
        // The root has to be an array; a single chunk object is not taken as a list of one.
        QVERIFY(!BookChunk::listFromJson(R"({"uid":"x","page":1,"text":"t"})").ok());
    }
};

QTEST_GUILESS_MAIN(TestBookChunker)
#include "tst_BookChunker.moc"
