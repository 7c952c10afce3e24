/*
 * Checks how a file name and optional document metadata become a display title, how an author is
 * cleaned, and which texts count as placeholders. Qt Test runs each slot once for every row of the
 * matching _data slot, and the rows are plain inputs with the expected text. Together the title
 * rows fix an order of choice: the cleaned file name first, the metadata title when that name says
 * nothing, and the untitled text when the metadata is junk or absent too. The test home is made in
 * initTestCase, before the first table is built, and stays until the test object goes.
 */
#include "TestHome.h"
#include "platform/TitleCleaner.h"

#include <QTest>

using namespace folivo;

using std::optional;

namespace {
// A typed empty optional: a table cell must have exactly its column's type, which a bare
// std::nullopt would not.
const optional<QString> none;
}

class TestTitleCleaner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_home.emplace(); }

    void cleanTitle_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<optional<QString>>("metadataTitle");
        QTest::addColumn<optional<QString>>("producer");
        QTest::addColumn<QString>("expected");

        // Taken from the cleaner itself, so the rows do not depend on the wording of the untitled
        // text.
        const QString untitled = TitleCleaner::untitledDocument();
        QTest::newRow("camera name falls back to metadata")
            << "IMG_0042.pdf" << optional<QString>("Annual Report") << none << "Annual Report";
        // The counter is dropped, and underscores and hyphens become spaces: "My_Great-Book (1)"
        // gives "My Great Book".
        QTest::newRow("counter, underscores and hyphens")
            << "My_Great-Book (1).epub" << none << none << "My Great Book";
        QTest::newRow("scan name with office window title")
            << "scan_001.pdf" << optional<QString>("Microsoft Word - thesis.docx") << none
            << untitled;
        // Both sources fail here: the stem is 16 hex digits, and the title equals the producer
        // once case and outer blanks are ignored.
        QTest::newRow("hex stem, title repeats producer")
            << "0123456789abcdef.pdf" << optional<QString>("Acrobat Distiller")
            << optional<QString>(" acrobat distiller ") << untitled;
        QTest::newRow("one-character stem") << "a.txt" << none << none << untitled;
        QTest::newRow("chinese untitled with number") << "未命名 3.txt" << none << none << untitled;
        QTest::newRow("chinese copy suffix") << "Book - 副本.epub" << none << none << "Book";
        QTest::newRow("english copy suffix") << "Book - Copy.epub" << none << none << "Book";
        QTest::newRow("em dash copy suffix") << "Book—copy.epub" << none << none << "Book";
        QTest::newRow("djvu marker") << "Report_djvu.pdf" << none << none << "Report";
        QTest::newRow("duplicate counter") << "Notes (2).txt" << none << none << "Notes";
        // Dropping the counter leaves "Document", itself a placeholder, so the check has to hold
        // for the cleaned name and not just for the raw stem.
        QTest::newRow("normalises to a placeholder")
            << "Document (2).docx" << none << none << untitled;
        QTest::newRow("download-site tag in parentheses")
            << "Dune (z-lib.org).epub" << none << none << "Dune";
        QTest::newRow("download-site tag in brackets")
            << "Dune [Z-Library].pdf" << none << none << "Dune";
        // Metadata is a fallback only: a usable file name wins even when a title is present.
        QTest::newRow("file name wins over metadata")
            << "Real Name.pdf" << optional<QString>("Other") << none << "Real Name";
        QTest::newRow("metadata white space collapsed")
            << "scan 7.pdf" << optional<QString>("  A \n  Tale\tof Two  ") << none
            << "A Tale of Two";
        QTest::newRow("uuid stem") << "123e4567-e89b-12d3-a456-426614174000.epub"
                                   << optional<QString>("The Book") << none << "The Book";
        // Full-width digits count like ASCII ones, so this stem is a bare number and the metadata
        // title is used.
        QTest::newRow("full-width digits are digits")
            << "１２３４.txt" << optional<QString>("Numbers") << none << "Numbers";
        QTest::newRow("junk metadata: path")
            << "IMG_1.pdf" << optional<QString>("C:\\docs\\a") << none << untitled;
        QTest::newRow("junk metadata: printed")
            << "IMG_1.pdf" << optional<QString>("Printed.") << none << untitled;
        QTest::newRow("junk metadata: scanner program")
            << "IMG_1.pdf" << optional<QString>("SSReader book") << none << untitled;
        QTest::newRow("junk metadata: untitled prefix")
            << "IMG_1.pdf" << optional<QString>("Untitled-3") << none << untitled;
        // Trimmed, this producer is empty; it must not match the title and turn it into junk.
        QTest::newRow("blank producer never makes junk")
            << "IMG_1.pdf" << optional<QString>("Title") << optional<QString>("  ") << "Title";
        // ".backup" stays part of the title, while shorter endings such as ".epub" and ".docx" are
        // removed.
        QTest::newRow("long extension is kept") << "Notes.backup" << none << none << "Notes.backup";
        QTest::newRow("chinese title kept") << "三体.epub" << none << none << "三体";
    }

    void cleanTitle()
    {
        QFETCH(QString, fileName);
        QFETCH(optional<QString>, metadataTitle);
        QFETCH(optional<QString>, producer);
        QFETCH(QString, expected);
        QCOMPARE(TitleCleaner::cleanTitle(fileName, metadataTitle, producer), expected);
    }

    void titleIsCutToCharacters()
    {
        // 200 plain letters are cut to 120, the limit the flags below are measured against.
        const QString longName = QString(200, QLatin1Char('x')) + QStringLiteral(".pdf");
        QCOMPARE(TitleCleaner::cleanTitle(longName).size(), 120);

        // 150 flags, each two code points and four UTF-16 units: the cut counts what
        // readers see, so no flag is split.
        QString flags;
        for (int i = 0; i < 150; ++i)
            flags += QStringLiteral("🇫🇷");
        const QString cut = TitleCleaner::cleanTitle(flags + QStringLiteral(".txt"));
        // left() counts UTF-16 units, so 120 flags are 480 of the 600 units. A cut at 120 units
        // would have kept just 30 flags.
        QCOMPARE(cut, flags.left(120 * 4));
    }

    // An empty result means no usable author. An absent author and a rejected one both come out
    // that way.
    void cleanAuthor_data()
    {
        QTest::addColumn<optional<QString>>("author");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << none << "";
        QTest::newRow("blank") << optional<QString>(" \n ") << "";
        QTest::newRow("administrator with spaces") << optional<QString>("  Administrator ") << "";
        QTest::newRow("upper-case root") << optional<QString>("ROOT") << "";
        QTest::newRow("chinese unknown") << optional<QString>("未知") << "";
        QTest::newRow("chinese unknown author") << optional<QString>("未知作者") << "";
        QTest::newRow("digits") << optional<QString>("12345") << "";
        // Ten hex digits are taken for an id, with or without angle brackets, while the seven of
        // "abc1234" below are kept as a name.
        QTest::newRow("hex id") << optional<QString>("0A1B2C3D4E") << "";
        QTest::newRow("bracketed hex id") << optional<QString>("<deadbeef01>") << "";
        // A slash rejects the whole text, even between two real names; nothing is split off and
        // kept.
        QTest::newRow("slash between names") << optional<QString>("Jane Doe/John Roe") << "";
        QTest::newRow("backslash") << optional<QString>("DOMAIN\\user") << "";
        QTest::newRow("scanner") << optional<QString>("SSReader 4.0") << "";
        QTest::newRow("collapsed") << optional<QString>("Jane   Doe") << "Jane Doe";
        QTest::newRow("short hex kept") << optional<QString>("abc1234") << "abc1234";
        QTest::newRow("chinese name") << optional<QString>(" 刘慈欣 ") << "刘慈欣";
    }

    void cleanAuthor()
    {
        QFETCH(optional<QString>, author);
        QFETCH(QString, expected);
        QCOMPARE(TitleCleaner::cleanAuthor(author), expected);
    }

    // The whole text has to match, whatever its case: "document 3" is a placeholder, "documents"
    // is not.
    void placeholderTitles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("document 3") << "document 3" << true;
        QTest::newRow("UNTITLED") << "UNTITLED" << true;
        QTest::newRow("新建12") << "新建12" << true;
        QTest::newRow("scan-12") << "scan-12" << true;
        // "scan" needs something after it to be a placeholder, as "scan-12" has; "UNTITLED" counts
        // alone.
        QTest::newRow("scan alone") << "scan" << false;
        QTest::newRow("File_") << "file_" << true;
        QTest::newRow("long hex") << "ABCDEF0123456789AB" << true;
        // One digit short: 15 hex digits may be a title, while the 16-digit stem in the cleanTitle
        // table is not.
        QTest::newRow("15 hex digits") << "abcdef012345678" << false;
        QTest::newRow("uuid without hyphens") << "123e4567e89b12d3a456426614174000" << true;
        // Outer blanks are trimmed before the length counts, leaving a single letter; two letters
        // already pass as a title.
        QTest::newRow("one letter padded") << "  x  " << true;
        QTest::newRow("two letters") << "ab" << false;
        QTest::newRow("documents") << "documents" << false;
    }

    void placeholderTitles()
    {
        QFETCH(QString, text);
        QFETCH(bool, placeholder);
        QCOMPARE(TitleCleaner::isPlaceholderTitle(text), placeholder);
    }

private:
    // Optional so that the home is made in initTestCase and not while the test object is
    // constructed.
    std::optional<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestTitleCleaner)
#include "tst_TitleCleaner.moc"
