/*
 * Checks the DOCX import from the inside out: the XML parser and table renderer on small
 * fragments, then chapter grouping and unit splitting on plain values, then whole imports that
 * write to the library. The helpers nest in the same way: para and cell make fragments,
 * documentXml wraps them in a document, docxWith zips that, and writeFile puts the archive in a
 * scratch folder. The scratch folder and the lowered size cap are set once for the run, while each
 * test gets a library root of its own. The failure tests list the library's files before and after
 * an import and expect no difference.
 */
#include "LibraryTestRoot.h"
#include "TextImportTestSupport.h"
#include "ZipTestWriter.h"
#include "import/DocxXmlParser.h"
#include "import/LocalDocxImportError.h"
#include "import/LocalDocxImporter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "platform/TextCount.h"

#include <QTest>

using namespace folivo;

using namespace TextImportTestSupport;
using LocalDocxImporter::DocxXmlParser;

namespace {

// The document part cap these tests run with: bombs just above it stay small.
constexpr qint64 bombCap = 4 * 1024 * 1024;

const QByteArray wordNamespace
    = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// The body goes in as it is, without escaping, so callers pass markup and must write entities such
// as &amp; themselves. The entity test also relies on the text before the root element being the
// same for every body.
QByteArray documentXml(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
        + wordNamespace + "><w:body>" + body + "</w:body></w:document>";
}

// An empty style leaves out the whole w:pPr element, which gives a paragraph with no style at all
// rather than one with an empty style name. The text is not escaped.
QByteArray para(const QByteArray &text, const QByteArray &style = {})
{
    QByteArray p = "<w:p>";
    if (!style.isEmpty())
        p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return p + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// The content must be whole w:p elements, since text in a cell stands in paragraphs.
QByteArray cell(const QByteArray &content) { return "<w:tc><w:tcPr/>" + content + "</w:tc>"; }

// A parse failure only warns and still returns what the parser holds, so callers have to check the
// number of paragraphs before they index the list.
QList<DocxXmlParser::Paragraph> parse(const QByteArray &body)
{
    DocxXmlParser parser;
    if (!parser.parse(documentXml(body)))
        qWarning("document did not parse");
    return parser.paragraphs();
}

// These two parts are enough for a successful import, as headingLevelsOfStoredUnits shows;
// relationships and styles parts are not needed.
QByteArray docxWith(const QByteArray &documentPart)
{
    return ZipTestWriter::build({
        { "[Content_Types].xml", "<Types/>" },
        { "word/document.xml", documentPart },
    });
}

} // namespace

// The home and the scratch folder last for the whole run, while the library root is replaced
// around every test and data row. Scratch files therefore outlive the test that wrote them, and a
// later file of the same name overwrites the earlier one.
class TestDocxImporter : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

private Q_SLOTS:
    // Qt Test runs a _data function before this, so the data functions must not depend on root;
    // they only build values and read fixtures.
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    // Dropping the root here means that the next init() builds its root with no older one still
    // alive.
    void cleanup() { root.reset(); }
    void initTestCase()
    {
        m_home.emplace();
        m_scratch = m_home->path() + QStringLiteral("/scratch");
        // The cap holds for every test of the run, so the fixtures are imported under it too.
        LocalDocxImporter::setDocumentPartCapForTesting(bombCap);
    }

    void cleanupTestCase() { LocalDocxImporter::setDocumentPartCapForTesting(0); }

    // The number in the style name plus one gives the level, as 1 belongs to Title: Heading1 gives
    // 2, and Heading9 stops at 6 instead of 10. A heading style without a number gets 2, and 0
    // means body text. Letter case matters for Title but not for heading, as the rows "title" and
    // "heading 2" show.
    void headingStyles_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("heading");
        QTest::addColumn<int>("level");
        QTest::newRow("Heading1") << "Heading1" << true << 2;
        QTest::newRow("heading 2") << "heading 2" << true << 3;
        QTest::newRow("Heading9") << "Heading9" << true << 6;
        QTest::newRow("Title") << "Title" << true << 1;
        QTest::newRow("标题1") << "标题1" << true << 2;
        QTest::newRow("HTMLPreformatted") << "HTMLPreformatted" << true << 2;
        QTest::newRow("Normal") << "Normal" << false << 0;
        QTest::newRow("Subtitle") << "Subtitle" << false << 0;
        QTest::newRow("ListParagraph") << "ListParagraph" << false << 0;
        QTest::newRow("Quote") << "Quote" << false << 0;
        QTest::newRow("lower-case title") << "title" << false << 0;
    }

    void headingStyles()
    {
        QFETCH(QString, style);
        QFETCH(bool, heading);
        QFETCH(int, level);
        QCOMPARE(DocxXmlParser::isHeadingStyle(style), heading);
        // The style also goes through a real document, so that isHeadingStyle and the parser are
        // held to the same answer.
        const auto paragraphs = parse(para("Text", style.toUtf8()) + para("Body"));
        QCOMPARE(paragraphs.size(), 2);
        QCOMPARE(paragraphs[0].isHeading, heading);
        QCOMPARE(paragraphs[0].headingLevel, level);
        // A paragraph's style is its own.
        QCOMPARE(paragraphs[1].headingLevel, 0);
    }

    // The reader's headings of a stored book: the units that hold the
    // source's heading paragraphs, by rank, matched in order, so that body
    // text worded as a heading stays body text; a book stored before its
    // headings were kept in the text gets none.
    void headingLevelsOfStoredUnits()
    {
        const QString path = writeFile(
            m_scratch, QStringLiteral("ranks.docx"),
            docxWith(documentXml(para("Book", "Title") + para("Part", "Heading1")
                                 + para("One", "Heading2") + para("Text about one.") + para("Part")
                                 + para("Two", "Heading1") + para("More."))));
        const auto result = LocalDocxImporter::importDocx(path, QStringLiteral("ranks.docx"));
        // The message may be evaluated even when the check passes, so error() is asked for only
        // when there is no result.
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        QStringList texts;
        for (const Unit &u : result->units) {
            texts.append(u.text);
            // Headings are stored as ordinary paragraphs too, so a unit's kind says nothing of its
            // rank; headingLevels has to go back to the stored DOCX for that.
            QCOMPARE(u.kind, UnitKind::Para);
        }
        QCOMPARE(texts,
                 QStringList({ "Book", "Part", "One", "Text about one.", "Part", "Two", "More." }));
        const QString stored = LocalBookStore::docxPath(result->book.id);
        const QHash<QString, int> levels = LocalDocxImporter::headingLevels(stored, result->units);
        QList<int> ranks;
        // Units that are not headings have no entry in the hash, and value() then gives 0.
        for (const Unit &u : result->units)
            ranks.append(levels.value(u.uid));
        // The two units that read "Part" differ: the one at index 1 takes the heading's rank 2,
        // and the one at index 4 gets 0, because the next heading to be matched by then is "Two".
        QCOMPARE(ranks, QList<int>({ 1, 2, 3, 0, 0, 2, 0 }));

        // Only the body paragraphs, one of them worded as a heading.
        const QList<Unit> older { result->units.at(3), result->units.at(4), result->units.at(6) };
        // "Part" alone would match a heading by its words, yet the answer must be empty rather
        // than rank this body paragraph.
        QVERIFY(LocalDocxImporter::headingLevels(stored, older).isEmpty());

        // A source file that is gone gives an empty answer, not an error.
        QVERIFY(LocalDocxImporter::headingLevels(m_scratch + QStringLiteral("/gone.docx"),
                                                 result->units)
                    .isEmpty());
    }

    void runsBreaksAndHiddenText()
    {
        const auto paragraphs = parse(
            "<w:p><w:r><w:t xml:space=\"preserve\">  One </w:t></w:r><w:r><w:br/><w:t>two</w:t>"
            "<w:tab/><w:t>three</w:t></w:r>"
            "<w:del><w:r><w:delText>deleted</w:delText></w:r></w:del>"
            "<w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:t>&amp;end</w:t></w:r></w:p>"
            "<w:p><w:r><w:t>   </w:t></w:r></w:p>"
            // A style value without the w: prefix is read too.
            "<w:p><w:pPr><w:pStyle val=\"Heading2\"/></w:pPr><w:r><w:t>Bare</w:t></w:r></w:p>");
        // Three paragraphs go in and two come out, as the one holding only spaces is dropped.
        QCOMPARE(paragraphs.size(), 2);
        // Leading spaces are trimmed but the space before the break stays, w:br becomes a newline
        // and w:tab four spaces. Deleted text and the field instruction are left out.
        QCOMPARE(paragraphs[0].text, QStringLiteral("One \ntwo    three&end"));
        QVERIFY(!paragraphs[0].isHeading);
        QCOMPARE(paragraphs[1].text, QStringLiteral("Bare"));
        QVERIFY(paragraphs[1].isHeading);
    }

    // A column is as wide as its widest cell, and the separator has two dashes more: "Name" is 4
    // wide and gets 6. The separator never falls below 5 dashes, while cells are padded only to
    // the real width, so a column of "x" and "y" prints as "| x |" over 5 dashes.
    void tables_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QString>("rendered");
        QTest::newRow("two by two") << QList<QStringList> { { "Name", "Age" }, { "Li", "30" } }
                                    << "| Name | Age |\n|------|-----|\n| Li   | 30  |";
        QTest::newRow("cjk counts two") << QList<QStringList> { { "张三", "x" }, { "Li", "y" } }
                                        << "| 张三 | x |\n|------|-----|\n| Li   | y |";
        QTest::newRow("ragged row padded") << QList<QStringList> { { "a", "b", "c" }, { "d" } }
                                           << "| a | b | c |\n|-----|-----|-----|\n| d |   |   |";
        QTest::newRow("one row has no separator")
            << QList<QStringList> { { "only", "row" } } << "| only | row |";
        // Width 2 for the accented letter makes it equal to "ab", so neither cell is padded.
        QTest::newRow("accented letter counts two")
            << QList<QStringList> { { "é" }, { "ab" } } << "| é |\n|-----|\n| ab |";
        QTest::newRow("no rows") << QList<QStringList> {} << "";
    }

    void tables()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, rendered);
        QCOMPARE(DocxXmlParser::renderTable(rows), rendered);
    }

    void tableFromXml()
    {
        // Empty cells print as spaces; a cell of two paragraphs keeps its line break.
        const auto paragraphs
            = parse(para("Before") + "<w:tbl><w:tr>" + cell(para("Name")) + cell(para("Age"))
                    + "</w:tr><w:tr>" + cell("<w:p/>") + cell(para("30") + para("31"))
                    + "</w:tr></w:tbl>" + para("After"));
        // The whole table becomes a single paragraph between its neighbours.
        QCOMPARE(paragraphs.size(), 3);
        // The line break counts towards the width: "30", the newline and "31" make 5, so "Age" is
        // padded to 5 and the separator has 7 dashes.
        QCOMPARE(paragraphs[1].text,
                 QStringLiteral("| Name | Age   |\n|------|-------|\n|      | 30\n31 |"));
        QCOMPARE(paragraphs[2].text, QStringLiteral("After"));
    }

    // A chapter needs body text. Text ahead of the first heading falls under "Chapter 1", and a
    // document made only of headings becomes one chapter named "Full Text".
    void chapters_data()
    {
        using P = LocalDocxImporter::RawParagraph;
        using ChapterText = LocalDocxImporter::ChapterText;
        QTest::addColumn<QList<P>>("paragraphs");
        QTest::addColumn<QList<ChapterText>>("expected");
        // Headings stay in the text: each is the first paragraph of its chapter.
        QTest::newRow("text before first heading")
            << QList<P> { { "intro", false }, { "H", true }, { "body", false } }
            << QList<ChapterText> { { "Chapter 1", { "intro" } }, { "H", { "H", "body" } } };
        QTest::newRow("no heading at all") << QList<P> { { "a", false }, { "b", false } }
                                           << QList<ChapterText> { { "Chapter 1", { "a", "b" } } };
        QTest::newRow("book title, author, then a chapter")
            << QList<P> { { "Genesis", true },
                          { "Moses", false },
                          { "Genesis 1", true },
                          { "1 In the beginning", false } }
            << QList<ChapterText> { { "Genesis", { "Genesis", "Moses" } },
                                    { "Genesis 1", { "Genesis 1", "1 In the beginning" } } };
        // H1 has no body of its own, so H2 gives the title, but both headings stay in the text in
        // their order.
        QTest::newRow("heading after heading opens no chapter, its text kept")
            << QList<P> { { "H1", true }, { "H2", true }, { "x", false } }
            << QList<ChapterText> { { "H2", { "H1", "H2", "x" } } };
        QTest::newRow("headings at the end join the last chapter")
            << QList<P> { { "H1", true }, { "x", false }, { "Appendix", true } }
            << QList<ChapterText> { { "H1", { "H1", "x", "Appendix" } } };
        QTest::newRow("only headings") << QList<P> { { "H1", true }, { "H2", true } }
                                       << QList<ChapterText> { { "Full Text", { "H1", "H2" } } };
    }

    void chapters()
    {
        QFETCH(QList<LocalDocxImporter::RawParagraph>, paragraphs);
        QFETCH(QList<LocalDocxImporter::ChapterText>, expected);
        const auto chapters = LocalDocxImporter::groupChapters(paragraphs);
        // The sizes are compared first because the loop indexes both lists by the same position.
        QCOMPARE(chapters.size(), expected.size());
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            QCOMPARE(chapters[i].title, expected[i].title);
            QCOMPARE(chapters[i].paragraphs, expected[i].paragraphs);
        }
    }

    void unitSplitting()
    {
        // Each sentence is 300 graphemes long: 299 characters and the full stop. The middle one of
        // long900 reaches 300 with its leading space, 1 + 298 + 1, so the paragraph splits into
        // three full units.
        const QString sentence = QString(299, QChar(u'字')) + QStringLiteral("。");
        const QString long900 = sentence + QStringLiteral(" ") + QString(298, QChar(u'字'))
            + QStringLiteral("。") + sentence;
        const QStringList units = LocalDocxImporter::unitTexts(
            { long900, QStringLiteral("  "), QStringLiteral(" short ") });
        // Three pieces and "short" make four; the blank paragraph yields no unit.
        QCOMPARE(units.size(), 4);
        QCOMPARE(TextCount::graphemes(units[0]), 300);
        // Pieces cut from a long paragraph keep their inner spaces, whereas a short paragraph is
        // trimmed, as units[3] shows.
        QVERIFY(units[1].startsWith(QLatin1Char(' ')));
        QCOMPARE(TextCount::graphemes(units[1]), 300);
        QCOMPARE(TextCount::graphemes(units[2]), 300);
        QCOMPARE(units[3], QStringLiteral("short"));

        // A table is one unit however long.
        const QString table
            = QStringLiteral("| ") + QString(1000, QLatin1Char('x')) + QStringLiteral("! |");
        // The text is 1005 characters long and has an exclamation mark, yet stays whole. unitTexts
        // is given plain strings, so a table is known by its text alone.
        QCOMPARE(LocalDocxImporter::unitTexts({ table }), QStringList { table });
    }

    void importsPandocDocument()
    {
        const QString path = fixture(QStringLiteral("text/garden.docx"));
        const auto result
            = LocalDocxImporter::importDocx(path, QStringLiteral("Garden_Diary.docx"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        const QString id = BookIdentity::userBookId(path).value();
        QCOMPARE(result->book.id, id);
        // The title comes from the name passed in, not from the path: the extension goes and the
        // underscore becomes a space.
        QCOMPARE(result->book.title, QStringLiteral("Garden Diary"));
        QCOMPARE(result->book.author, QStringLiteral("Unknown"));
        QCOMPARE(result->book.format, QStringLiteral("docx"));
        QCOMPARE(result->book.fileSize, QFileInfo(path).size());
        // The page list must be present and empty, which is not the same as having no list.
        QVERIFY(result->pages && result->pages->isEmpty());

        QStringList titles;
        for (const Chapter &c : result->chapters)
            titles.append(c.title);
        // "Empty heading" appears among the texts below but gives no chapter of its own.
        QCOMPARE(titles, QStringList({ "Chapter 1", "Spring", "Summer" }));
        QCOMPARE(result->chapters[2].id, id + "-c03");
        QStringList texts;
        for (const Unit &u : result->units)
            texts.append(u.text);
        QCOMPARE(texts,
                 QStringList({ "Opening words before any heading.", "Spring",
                               "The first warm day.\nA second line after a break.",
                               "| Name | Age |\n|------|-----|\n| Li   | 30  |\n| 张三 | 41  |",
                               "Empty heading", "Summer", "Long days and short nights." }));
        // Unit numbers run through the whole book and do not restart in a chapter: this is the
        // seventh unit, so 0007, although it stands in chapter 3.
        QCOMPARE(result->units[6].uid, id + "-c03-0007");
        QCOMPARE(result->units[6].chapterId, id + "-c03");

        QCOMPARE(readFile(LocalBookStore::docxPath(id)), readFile(path));
        // Reading the content back from the library shows that the table's line breaks and wide
        // characters survive the save.
        const auto stored = LocalBookStore::loadContent(id);
        QVERIFY(stored);
        QCOMPARE(stored->units[3].text, texts[3]);
    }

    // Documents written by pandoc and by LibreOffice: the title and every
    // heading read in the text where they stand, each heading opening its
    // chapter.
    void headingsStayInText_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("pandoc") << QStringLiteral("genesis-pandoc.docx");
        QTest::newRow("LibreOffice") << QStringLiteral("genesis-office.docx");
    }

    void headingsStayInText()
    {
        QFETCH(QString, file);
        const QString path = QStringLiteral(FOLIVO_FIXTURES_DIR "/books/") + file;
        const auto result = LocalDocxImporter::importDocx(path, file);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        QStringList titles;
        for (const Chapter &c : result->chapters)
            titles.append(c.title);
        QCOMPARE(titles, QStringList({ "The Harbour Genesis", "Genesis 1", "Genesis 2" }));
        QStringList texts;
        for (const Unit &u : result->units)
            texts.append(u.text);
        QCOMPARE(
            texts,
            QStringList({ "The Harbour Genesis", "Mira Holloway", "Genesis 1",
                          "1 In the beginning the keeper lit the lamp upon the rock.",
                          "2 And the sea was without form, and the gulls were silent.", "Genesis 2",
                          "1 Thus the tower was finished, and all the host of boats.",
                          "2 And on the seventh night the keeper rested from her work." }));
        // The heading "Genesis 1" is the first unit of the chapter it opens, not the last unit of
        // the one before.
        QCOMPARE(result->units[2].chapterId, result->chapters[1].id);
    }

    void failuresLeaveLibraryUnchanged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("error");
        const QByteArray garden = readFile(fixture(QStringLiteral("text/garden.docx")));
        QTest::newRow("not a zip")
            << QByteArray("plain words, no archive") << int(LocalDocxImportError::CannotOpen);
        QTest::newRow("empty file") << QByteArray() << int(LocalDocxImportError::CannotOpen);
        // A ZIP archive keeps its central directory at the end, so the first half has lost it.
        QTest::newRow("truncated zip")
            << garden.left(garden.size() / 2) << int(LocalDocxImportError::CannotOpen);
        // An EPUB is a ZIP archive as well, so this one is refused for its structure and not as a
        // file that cannot be opened.
        QTest::newRow("an epub named docx")
            << readFile(QStringLiteral(FOLIVO_FIXTURES_DIR "/store/sample.epub"))
            << int(LocalDocxImportError::InvalidStructure);
        // A document part that is there but does not parse is a damaged document, not a
        // missing part.
        QTest::newRow("malformed xml")
            << docxWith("<w:document><w:body><w:p>") << int(LocalDocxImportError::CannotOpen);
        // Each level repeats the one below ten times, so e9 would expand to 10^9 copies of
        // "laugh", about 5 GB, from a document part far smaller than the size cap.
        QByteArray entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE w:document [\n"
                              "<!ENTITY e0 \"laugh\">\n";
        for (int level = 1; level <= 9; ++level) {
            QByteArray expansion;
            for (int i = 0; i < 10; ++i)
                expansion += "&e" + QByteArray::number(level - 1) + ';';
            entities += "<!ENTITY e" + QByteArray::number(level) + " \"" + expansion + "\">\n";
        }
        // The DOCTYPE must stand between the XML declaration and the root element, so the
        // declaration that documentXml writes is cut off here and the one written above takes its
        // place.
        entities += "]>\n" + documentXml(para("&e9;")).mid(documentXml({}).indexOf("<w:document"));
        QTest::newRow("nested entity definitions")
            << docxWith(entities) << int(LocalDocxImportError::CannotOpen);
        // A part of zero bytes counts as an empty document, unlike the malformed one above.
        QTest::newRow("empty document part") << docxWith("") << int(LocalDocxImportError::Empty);
        // The second name climbs one folder above the archive's root. The whole file is refused
        // for it, even though the document part is sound.
        QTest::newRow("an entry named outside the document")
            << ZipTestWriter::build(
                   { ZipTestWriter::Entry("word/document.xml", documentXml(para("Sound text."))),
                     ZipTestWriter::Entry("word/../../evil.xml", "x") })
            << int(LocalDocxImportError::InvalidStructure);
        QTest::newRow("no text") << docxWith(
            documentXml("<w:p/><w:p><w:r><w:t> </w:t></w:r></w:p>"))
                                 << int(LocalDocxImportError::Empty);
        // Inflates far beyond what a document part may hold, whether the archive
        // says so or lies about it.
        const QByteArray bomb = ZipTestWriter::build({ ZipTestWriter::Entry::zeros(
            "word/document.xml", LocalDocxImporter::maxDocumentPartBytes + (1 << 20)) });
        QTest::newRow("archive bomb") << bomb << int(LocalDocxImportError::CannotOpen);
        // Both headers now claim 4096 bytes, so the declared size alone would not give the bomb
        // away.
        QTest::newRow("archive bomb with a lying size")
            << ZipTestWriter::withDeclaredSize(bomb, 4096) << int(LocalDocxImportError::CannotOpen);
    }

    void failuresLeaveLibraryUnchanged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, error);
        const QString path = writeFile(m_scratch, QStringLiteral("bad.docx"), bytes);
        // The list is taken after the input is written, so a difference can only come from the
        // import.
        const QStringList before = libraryFiles();
        const auto result = LocalDocxImporter::importDocx(path, QStringLiteral("bad.docx"));
        QVERIFY(!result);
        // An error that is not one of the importer's own cases yields no value and so fails this
        // comparison too.
        QCOMPARE(localDocxImportErrorCase(result.error()),
                 std::optional(LocalDocxImportError(error)));
        QCOMPARE(libraryFiles(), before);
    }

    void failedSaveTakesTheCopyBack()
    {
        // The content file's place is taken by a folder, so the save fails after the
        // source copy was installed: the copy must go again.
        const QString path = writeFile(m_scratch, QStringLiteral("save.docx"),
                                       docxWith(documentXml(para("Saved text."))));
        const QString id = BookIdentity::userBookId(path).value();
        // This has to come before the list is taken. The id is worked out from the file, so the
        // path the import will use is known in advance.
        QVERIFY(QDir().mkpath(LocalBookStore::contentPath(id)));
        const QStringList before = libraryFiles();
        const auto result = LocalDocxImporter::importDocx(path, QStringLiteral("save.docx"));
        QVERIFY(!result);
        // The failed save is passed on as an error of another kind, not as one of the importer's
        // cases.
        QVERIFY(!localDocxImportErrorCase(result.error()));
        QVERIFY(!QFileInfo::exists(LocalBookStore::docxPath(id)));
        QCOMPARE(libraryFiles(), before);
        QDir(LocalBookStore::contentPath(id)).removeRecursively();
    }

private:
    std::optional<TestHome> m_home;
    QString m_scratch;
};

// The tests run without a GUI application, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDocxImporter)
#include "tst_DocxImporter.moc"
