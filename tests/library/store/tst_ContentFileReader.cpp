// Reading content files without a JSON tree of the units: what the reader
// takes it reads exactly as the codec does, and what it is not sure of it
// leaves to the codec, so a stored book reads the same either way.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/ContentFileReader.h"
#include "library/store/ContentFileWriter.h"
#include "library/store/LocalBookStore.h"
#include "platform/Json.h"

#include <QFile>
#include <QTest>

using namespace folivo;

namespace {

// Also names the stored content file, through LocalBookStore::contentPath.
const QString bookId = QStringLiteral("user-00000000000000c1");

// Builds a small book whose eight unit texts each put a different strain on string decoding, from
// plain ASCII to surrogate pairs, escapes, control characters and an empty string.
BookContentResponse sampleContent()
{
    BookContentResponse c;
    c.book.id = bookId;
    c.book.title = QStringLiteral("Sample");
    c.book.format = QStringLiteral("epub");
    for (int k = 1; k <= 2; ++k) {
        Chapter chapter;
        chapter.id = bookId + QStringLiteral("-c%1").arg(k);
        chapter.bookId = bookId;
        chapter.title = QStringLiteral("Chapter %1 “Début”").arg(k);
        chapter.order = k;
        c.chapters.append(chapter);
    }
    const QStringList texts = {
        QStringLiteral("Plain ASCII text."),
        QStringLiteral(u"Café déjà vu — naïve façade"),
        QStringLiteral(u"人工智能的历史与未来，灯塔在海港。"),
        QStringLiteral(u"Emoji 😀 outside the basic plane, and 𠀀."),
        QStringLiteral("Quotes \" and backslash \\ and slash / inside"),
        QStringLiteral("Tab\tnew line\ncarriage\rform\fbell\x07 end"),
        QString(),
        QStringLiteral(u"Mixed Latin 与 中文 together"),
    };
    for (int i = 0; i < texts.size(); ++i) {
        Unit unit;
        unit.uid = bookId + QStringLiteral("-u%1").arg(i);
        unit.bookId = bookId;
        // Units 0 to 3 go to the first chapter and 4 to 7 to the second, so the chapter id changes
        // midway while the book id stays the same.
        unit.chapterId = c.chapters.at(i < 4 ? 0 : 1).id;
        unit.order = i;
        // Unit 0 is a heading, unit 3 a sentence and the others paragraphs, so three kinds are
        // read back.
        unit.kind = i == 0 ? UnitKind::Head : (i == 3 ? UnitKind::Sentence : UnitKind::Para);
        unit.text = texts.at(i);
        c.units.append(unit);
    }
    return c;
}

// The reference result for both data-driven tests; a document the codec can't decode gives
// nullopt.
std::optional<BookContentResponse> codecRead(const QByteArray &bytes)
{
    return Json::fromBytes<BookContentResponse>(bytes).toOptional();
}

// JSON written with ' for " (the tests' documents are full of quotes).
QByteArray j(const char *text) { return QByteArray(text).replace('\'', '"'); }

// Taken from the codec itself, so the book record in front of the handwritten units is well
// formed.
QByteArray bookBytes() { return Json::toBytes(sampleContent().book, QJsonDocument::Compact); }

// A document up to its units, which the rows write.
QByteArray headBytes() { return j("{'book':") + bookBytes() + j(",'chapters':[],"); }

// Gives two responses a common form, so that one comparison covers the whole of them.
QByteArray compact(const BookContentResponse &c)
{
    return Json::toBytes(c, QJsonDocument::Compact);
}

} // namespace

// An empty result from the reader means "ask the codec", not "broken file". One table lists
// documents it must take, the other those it must decline, and a new case belongs in exactly one
// of them.
class tst_ContentFileReader : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

private slots:
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    // Documents the reader takes: it must give what the codec gives.
    void readsAsTheCodecReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const BookContentResponse sample = sampleContent();
        QTest::newRow("as the store writes it") << ContentFileWriter::compactBytes(sample);
        // Line breaks and indentation between tokens must not make the reader give up.
        QTest::newRow("indented") << Json::toBytes(sample, QJsonDocument::Indented);

        BookContentResponse withPages = sample;
        withPages.pages = QList<BookPageText> { { 1, QStringLiteral("Page one") },
                                                { 2, QStringLiteral(u"第二页") } };
        QTest::newRow("with pages") << ContentFileWriter::compactBytes(withPages);

        BookContentResponse noUnits = sample;
        noUnits.units.clear();
        QTest::newRow("no units") << ContentFileWriter::compactBytes(noUnits);

        const QByteArray head = headBytes();
        QTest::newRow("members in another order, spaces") << head
                + j(" 'units' : [ { 'uid' : 'u1' , 'text' : 'a' , 'order' : 3 , 'kind' : 'para' , "
                    "'chapterId' : 'c' , 'bookId' : 'b' } ] } ");
        // Neither the top-level members nor those of a unit have a fixed order.
        QTest::newRow("units before the book")
            << j("{'units':[{'chapterId':'c','kind':'head','order':0,'text':'x','uid':'u'}],'"
                 "chapters':[],'book':")
                + bookBytes() + "}";
        // bookId may be absent, though a null one is left to the codec. The order here is negative
        // as well.
        QTest::newRow("no bookId") << head
                + j("'units':[{'chapterId':'c','kind':'para','order':-7,'text':'x','uid':'u'}]}");
        QTest::newRow("escapes") << head
                + j("'units':[{'chapterId':'c\\/"
                    "1','kind':'para','order':1,'text':'\\u00e9\\u4e2d\\ud83d\\ude00\\'\\\\\\/"
                    "\\b\\f\\n\\r\\t\\u0001 caf\\u00C9','uid':'u'}]}");
        QTest::newRow("repeated ids, then another") << head
                + j("'units':[{'bookId':'b','chapterId':'c','kind':'para','order':1,'text':'x','"
                    "uid':'u1'},")
                + j("{'bookId':'b','chapterId':'c','kind':'para','order':2,'text':'y','uid':'u2'},")
                + j("{'bookId':'b2','chapterId':'\\u0063','kind':'para','order':3,'text':'z','uid':"
                    "'u3'},")
                + j("{'bookId':'b2','chapterId':'c','kind':'para','order':4,'text':'','uid':'u4'}]"
                    "}");
        // The bytes are U+FFFF and U+FDD0: noncharacters, but valid UTF-8. The space after \xbf
        // ends the hex escape, which would otherwise swallow the b.
        QTest::newRow("noncharacters") << head
                + "\"units\":[{\"chapterId\":\"c\",\"kind\":\"para\",\"order\":1,\"text\":"
                  "\"a\xef\xbf\xbf b \xef\xb7\x90\",\"uid\":\"u\"}]}";
        // The head ends in a comma; it is cut off because this piece brings its own.
        QTest::newRow("null pages") << head.chopped(1) + j(",'pages':null,'units':[]}");
        QTest::newRow("pages in another order") << head
                + j("'pages':[ {'text':'t\\u00e9','page':2} ,{'page':1,'text':''}],'units':[]}");
        // This lies far above 2^53, beyond which a double can't hold each whole number, so a
        // detour through floating point could show up as a difference.
        QTest::newRow("large order") << head
                + j("'units':[{'chapterId':'c','kind':'para','order':123456789012345678,'text':'x',"
                    "'uid':'u'}]}");
    }

    void readsAsTheCodecReads()
    {
        QFETCH(QByteArray, bytes);
        const std::optional<BookContentResponse> expected = codecRead(bytes);
        // Makes sure the row compares two real results and not two failures.
        QVERIFY(expected);
        const std::optional<BookContentResponse> read = ContentFileReader::read(bytes);
        QVERIFY(read);
        QCOMPARE(compact(*read), compact(*expected));
        QCOMPARE(read->units.size(), expected->units.size());
        for (qsizetype i = 0; i < read->units.size(); ++i) {
            // The fields are compared directly too, so a difference that writing them out again
            // might blur still shows, and a failure points at the field.
            QCOMPARE(read->units.at(i).text, expected->units.at(i).text);
            QCOMPARE(read->units.at(i).bookId, expected->units.at(i).bookId);
            QCOMPARE(read->units.at(i).chapterId, expected->units.at(i).chapterId);
            QCOMPARE(read->units.at(i).order, expected->units.at(i).order);
        }
    }

    // Documents the reader leaves to the codec (whatever the codec makes of
    // them); the store reads them as the codec does.
    void leavesTheRestToTheCodec_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray head = headBytes();
        // Wraps a list of members into a complete document with a single unit, so each row differs
        // from a readable one only in what it passes.
        const auto unit
            = [&](const QByteArray &members) { return head + j("'units':[{") + members + "}]}"; };
        // Whatever a unit needs besides its text. It has no comma at the end, so it goes last;
        // rows that vary the kind or the order spell out their members in full.
        const QByteArray rest = j("'chapterId':'c','kind':'para','order':1,'uid':'u'");
        QTest::newRow("unknown unit member") << unit(j("'text':'x','extra':1,") + rest);
        QTest::newRow("null bookId") << unit(j("'text':'x','bookId':null,") + rest);
        QTest::newRow("null text") << unit(j("'text':null,") + rest);
        QTest::newRow("missing text") << unit(rest);
        QTest::newRow("unknown kind")
            << unit(j("'text':'x','chapterId':'c','kind':'verse','order':1,'uid':'u'"));
        QTest::newRow("fractional order")
            << unit(j("'text':'x','chapterId':'c','kind':'para','order':1.5,'uid':'u'"));
        // The value is whole, but the reader takes plain digits only and leaves other number forms
        // to the codec.
        QTest::newRow("whole order with a fraction")
            << unit(j("'text':'x','chapterId':'c','kind':'para','order':2.0,'uid':'u'"));
        QTest::newRow("order with an exponent")
            << unit(j("'text':'x','chapterId':'c','kind':'para','order':1e3,'uid':'u'"));
        // 12345678901234567890 is larger than a signed 64-bit integer can hold, which is about
        // 9.2e18.
        QTest::newRow("order of 20 digits") << unit(
            j("'text':'x','chapterId':'c','kind':'para','order':12345678901234567890,'uid':'u'"));
        QTest::newRow("order as text")
            << unit(j("'text':'x','chapterId':'c','kind':'para','order':'1','uid':'u'"));
        // A high surrogate must be followed by the escape of a low one; here a plain b follows.
        QTest::newRow("lone surrogate escape") << unit(j("'text':'a\\ud800b',") + rest);
        QTest::newRow("lone low surrogate escape") << unit(j("'text':'a\\udc00b',") + rest);
        QTest::newRow("NUL escape") << unit(j("'text':'a\\u0000b',") + rest);
        QTest::newRow("unknown escape") << unit(j("'text':'a\\qb',") + rest);
        // The bytes ff and fe never occur in UTF-8. The space keeps the b out of the hex escape.
        QTest::newRow("invalid UTF-8") << unit("\"text\":\"a\xff\xfe b\"," + rest);
        // c0 af is a two-byte spelling of a slash, which must be written as one byte.
        QTest::newRow("overlong UTF-8") << unit("\"text\":\"a\xc0\xaf\"," + rest);
        // These three bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not
        // allow.
        QTest::newRow("UTF-8 surrogate") << unit("\"text\":\"a\xed\xa0\x80\"," + rest);
        // The first two bytes of a three-byte character, with the closing quote where the third
        // should be.
        QTest::newRow("cut UTF-8") << unit("\"text\":\"a\xe4\xb8\"," + rest);
        // U+FFFD is valid text, but it is also what decoders put in place of bad bytes, so the two
        // can't be told apart after decoding.
        QTest::newRow("replacement character") << unit("\"text\":\"a\xef\xbf\xbd\"," + rest);
        QTest::newRow("byte order mark") << unit("\"text\":\"\xef\xbb\xbf a\"," + rest);
        QTest::newRow("raw control character") << unit("\"text\":\"a\x01 b\"," + rest);
        QTest::newRow("duplicate member") << unit(j("'text':'x','text':'y',") + rest);
        // Unescaped, the key is simply text, yet the reader declines the spelling.
        QTest::newRow("escaped key") << unit(j("'te\\u0078t':'x',") + rest);
        QTest::newRow("page without text") << head + j("'pages':[{'page':1}],'units':[]}");
        QTest::newRow("page with a fraction")
            << head + j("'pages':[{'page':1.5,'text':''}],'units':[]}");
        QTest::newRow("duplicate top-level key")
            << head + j("'units':[],'units':[{'text':'x',") + rest + "}]}";
        // A missing units member is declined, whereas an empty list is taken.
        QTest::newRow("no units") << head.chopped(1) + "}";
        QTest::newRow("units not a list") << head + j("'units':{}}");
        // The comma lands after the last member, inside the unit's braces.
        QTest::newRow("trailing comma") << unit(j("'text':'x',") + rest + ",");
        QTest::newRow("garbage after the end") << unit(j("'text':'x',") + rest) + "x";
        // Drops the closing }]} and so leaves the unit, the list and the document open.
        QTest::newRow("cut short") << unit(j("'text':'x',") + rest).chopped(3);
        QTest::newRow("broken book record")
            << QByteArray(j("{'book':{'id':'user-00000000000000c1',},'chapters':[],'units':[]}"));
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("empty") << QByteArray();
    }

    void leavesTheRestToTheCodec()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!ContentFileReader::read(bytes));
        // Stored, the book reads as the codec reads it.
        const QString path = LocalBookStore::contentPath(bookId);
        {
            // Written straight to the path and not through saveContent, so the file holds exactly
            // these bytes. The block closes the file before loadContent opens it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        const std::optional<BookContentResponse> expected = codecRead(bytes);
        const std::optional<BookContentResponse> loaded = LocalBookStore::loadContent(bookId);
        // The codec may accept or refuse a document that the reader declined; the store has to
        // agree with it in both cases.
        QCOMPARE(bool(loaded), bool(expected));
        if (expected)
            QCOMPARE(compact(*loaded), compact(*expected));
    }

    // A stored book of several megabytes (written in chunks) reads back whole.
    void largeStoredBookReadsBack()
    {
        BookContentResponse c = sampleContent();
        // A paragraph of the first chapter, used as a template; uid, order and text are replaced
        // below.
        const Unit first = c.units.at(2);
        for (int i = 0; i < 30000; ++i) {
            Unit unit = first;
            unit.uid = first.uid + QStringLiteral("-%1").arg(i);
            // Starts at 100, clear of the orders 0 to 7 in the sample.
            unit.order = 100 + i;
            // Mixes escapes with characters of one and three bytes, so positions in the file soon
            // stop matching character counts.
            unit.text = QStringLiteral(u"Paragraph %1: “quoted” \\ 灯塔 and more text.").arg(i);
            c.units.append(unit);
        }
        QVERIFY(LocalBookStore::saveContent(c));
        QFile file(LocalBookStore::contentPath(bookId));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Confirms that the file is over 2 MiB; if it were small, the test would pass without
        // trying what it is meant to try.
        QVERIFY(bytes.size() > 2 * 1024 * 1024);
        const std::optional<BookContentResponse> read = ContentFileReader::read(bytes);
        QVERIFY(read);
        QCOMPARE(compact(*read), compact(*codecRead(bytes)));
        const std::optional<BookContentResponse> loaded = LocalBookStore::loadContent(bookId);
        QVERIFY(loaded);
        // 30008 units: the eight of the sample and the 30000 added.
        QCOMPARE(loaded->units.size(), c.units.size());
        QCOMPARE(loaded->units.last().text, c.units.last().text);
    }
};

// An application without a GUI is enough, since these tests only handle bytes and files.
QTEST_GUILESS_MAIN(tst_ContentFileReader)
#include "tst_ContentFileReader.moc"
