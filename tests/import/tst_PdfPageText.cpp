// The PDF importer's page texts, word for word against poppler's pdftotext
// on PDFs written by Ghostscript (one page turned by 180 degrees) and by
// LibreOffice, read in this process and by the page-text worker; the
// phrases a reader searches for are found in them; and how words become
// lines, on words placed by hand.

#include "BookImportTestSupport.h"
#include "LibraryTestRoot.h"
#include "import/LocalPdfImporter.h"
#include "import/pdftext/PdfPageText.h"
#include "search/SearchProvider.h"
#include "search/TextSearchProvider.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace folivo;

using namespace BookImportTest;

namespace {

QString booksFixture(const QString &name)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/books/") + name;
}

// pdftotext's reading of every page, split into words.
std::optional<QList<QStringList>> pdftotextWords(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"),
               { QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-") });
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return std::nullopt;
    QStringList pages = QString::fromUtf8(tool.readAllStandardOutput()).split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    QList<QStringList> words;
    for (const QString &page : std::as_const(pages))
        words.append(page.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts));
    return words;
}

PdfPageText::Word word(const QString &text, double x, double y, double w, double h,
                       int rotation = 0, bool spaceAfter = false)
{
    return { text, QRectF(x, y, w, h), rotation, spaceAfter };
}

} // namespace

class tst_PdfPageText : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

private Q_SLOTS:
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    void pagesReadAsPdftotextReadsThem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("worker");
        QTest::newRow("Ghostscript, a page turned by 180 degrees")
            << booksFixture(QStringLiteral("psalms-gs.pdf")) << false;
        QTest::newRow("LibreOffice") << fixture(QStringLiteral("lantern-office.pdf")) << false;
        // 180 pages: the worker's processes read most of them.
        QTest::newRow("LibreOffice, by the worker")
            << QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf") << true;
    }

    void pagesReadAsPdftotextReadsThem()
    {
        QFETCH(QString, path);
        QFETCH(bool, worker);
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(),
                 "pdftotext (poppler-utils) is needed as the oracle");
        const std::optional<QList<QStringList>> expected = pdftotextWords(path);
        QVERIFY(expected);
        qputenv("FOLIVO_PDF_TEXT_WORKER",
                worker ? QByteArray(FOLIVO_PDF_TEXT_WORKER_PATH) : QByteArray("/nonexistent"));
        const auto result = LocalPdfImporter::importPdf(path, QFileInfo(path).fileName());
        qunsetenv("FOLIVO_PDF_TEXT_WORKER");
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        QVERIFY(result->pages);
        const QList<BookPageText> &pages = *result->pages;
        QCOMPARE(pages.size(), expected->size());
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const QStringList words = pages.at(i).text.split(
                QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            QCOMPARE(words, expected->at(i));
        }
    }

    // What a reader types is found on the page that shows it.
    void phrasesAreFound_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<int>("page");
        const QString psalms = booksFixture(QStringLiteral("psalms-gs.pdf"));
        const QString lantern = fixture(QStringLiteral("lantern-office.pdf"));
        QTest::newRow("verse number before a one-letter word")
            << psalms << QStringLiteral("1 O LORD our Lord") << 1;
        QTest::newRow("I after a verse number")
            << psalms << QStringLiteral("2 I will be glad") << 1;
        QTest::newRow("the turned page") << psalms << QStringLiteral("1 O LORD, thou hast") << 2;
        QTest::newRow("across a line end")
            << psalms << QStringLiteral("that thou mightest still") << 1;
        QTest::newRow("title and author lines")
            << lantern << QStringLiteral("Lantern Keeper Mira Holloway") << 1;
        QTest::newRow("author and heading lines")
            << lantern << QStringLiteral("Holloway The Harbour") << 1;
    }

    void phrasesAreFound()
    {
        QFETCH(QString, path);
        QFETCH(QString, phrase);
        QFETCH(int, page);
        qputenv("FOLIVO_PDF_TEXT_WORKER", "/nonexistent");
        const auto result = LocalPdfImporter::importPdf(path, QFileInfo(path).fileName());
        qunsetenv("FOLIVO_PDF_TEXT_WORKER");
        QVERIFY(result);
        SearchRequest request;
        request.query = phrase;
        request.bookId = result->book.id;
        request.content = std::make_shared<const BookContentResponse>(*result);
        const QList<SearchHit> hits
            = TextSearchProvider::searchPdfPages(request, 10, CancellationToken());
        QVERIFY2(!hits.isEmpty(), qPrintable(phrase));
        QCOMPARE(hits.first().jump.page, page - 1);
    }

    // A hit in the stored text is selected on the same characters of QtPdf's
    // text, which the PDF view selects in.
    void rangesFoundInQtPdfText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("qtPdf");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("selected");
        QTest::newRow("words QtPdf runs together")
            << QStringLiteral("1 O LORD our Lord") << QStringLiteral("1OLORD our Lord") << 2 << 6
            << QStringLiteral("OLORD");
        QTest::newRow("after a line break of two characters")
            << QStringLiteral("Keeper\nMira Holloway") << QStringLiteral("Keeper\r\nMira Holloway")
            << 7 << 4 << QStringLiteral("Mira");
        QTest::newRow("QtPdf's text is shorter: unchanged")
            << QStringLiteral("a b c d") << QStringLiteral("ab") << 6 << 1 << QStringLiteral("");
    }

    void rangesFoundInQtPdfText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, qtPdf);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QString, selected);
        const auto [from, count] = PdfPageText::qtPdfRange(stored, qtPdf, start, length);
        QCOMPARE(qtPdf.mid(from, count), selected);
    }

    void wordsBecomeLines_data()
    {
        using Words = std::vector<PdfPageText::Word>;
        QTest::addColumn<Words>("words");
        QTest::addColumn<QString>("text");
        QTest::newRow("a space the text has")
            << Words { word("O", 10, 10, 7, 10, 0, true), word("LORD", 19, 10, 30, 10) }
            << QStringLiteral("O LORD");
        QTest::newRow("a word's gap without a space")
            << Words { word("1", 10, 10, 5, 10), word("O", 18, 10, 7, 10) }
            << QStringLiteral("1 O");
        QTest::newRow("a kerning gap inside a word")
            << Words { word("Wa", 10, 10, 14, 10), word("ter", 24.5, 10, 14, 10) }
            << QStringLiteral("Water");
        QTest::newRow("the next line")
            << Words { word("Keeper", 10, 10, 40, 10), word("Mira", 10, 24, 25, 10) }
            << QStringLiteral("Keeper\nMira");
        QTest::newRow("upside down, right to left")
            << Words { word("O", 100, 10, 7, 10, 2), word("LORD", 60, 10, 30, 10, 2) }
            << QStringLiteral("O LORD");
        QTest::newRow("vertical columns, right to left")
            << Words { word("明", 30, 10, 10, 10, 1), word("月", 30, 20, 10, 10, 1),
                       word("光", 14, 10, 10, 10, 1) }
            << QStringLiteral("明月\n光");
    }

    void wordsBecomeLines()
    {
        QFETCH(std::vector<PdfPageText::Word>, words);
        QFETCH(QString, text);
        QCOMPARE(PdfPageText::fromWords(words), text);
    }
};

QTEST_GUILESS_MAIN(tst_PdfPageText)
#include "tst_PdfPageText.moc"
