// The PDF importer on a LibreOffice PDF, its password-protected forms and
// PDFs written here with QPdfWriter: page texts and units, the scanned
// estimate, refusals, the cover, and what a failed save leaves behind.

#include "BookImportTestSupport.h"
#include "LibraryTestRoot.h"
#include "import/LocalPdfImportError.h"
#include "import/LocalPdfImporter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

using namespace BookImportTest;

namespace {

// One page per text; an empty text leaves its page blank.
bool writePdf(const QString &path, const QStringList &pageTexts, const QString &title = {})
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    if (!title.isEmpty())
        writer.setTitle(title);
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    for (qsizetype i = 0; i < pageTexts.size(); ++i) {
        if (i > 0)
            writer.newPage();
        painter.drawText(QRectF(30, 30, 360, 500), Qt::TextWordWrap, pageTexts.at(i));
    }
    return painter.end();
}

const QString longText = QStringLiteral("This page carries a full sentence of readable text.");

} // namespace

class tst_PdfImporter : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    QTemporaryDir scratch;

private Q_SLOTS:
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    void importsOfficePdf()
    {
        const QString source = fixture(QStringLiteral("lantern-office.pdf"));
        const auto result
            = LocalPdfImporter::importPdf(source, QStringLiteral("lantern-office.pdf"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        const BookContentResponse &c = *result;
        const QString id = BookIdentity::userBookId(source).value();
        QCOMPARE(c.book.id, id);
        QCOMPARE(c.book.format, QStringLiteral("pdf"));
        QCOMPARE(c.book.renderMode, RenderMode::Pdf);
        QCOMPARE(c.book.author, QStringLiteral("Mira Holloway"));
        QCOMPARE(c.book.isScanned, false);
        QCOMPARE(c.book.fileSize, QFileInfo(source).size());

        QCOMPARE(c.chapters.size(), 1);
        QCOMPARE(c.chapters.first().id, id + QStringLiteral("-c1"));
        QCOMPARE(c.chapters.first().title, QStringLiteral("Body"));
        QCOMPARE(c.chapters.first().pageStart, 1);
        QVERIFY(c.pages);
        QVERIFY(!c.pages->isEmpty());
        QCOMPARE(c.units.size(), c.pages->size());
        QCOMPARE(c.units.first().uid, id + QStringLiteral("-p0001"));
        QString all;
        for (qsizetype i = 0; i < c.units.size(); ++i) {
            QCOMPARE(c.units[i].order, i + 1);
            QCOMPARE(c.units[i].text, c.pages->at(i).text);
            QCOMPARE(c.units[i].text, c.units[i].text.trimmed());
            all += c.units[i].text + u' ';
        }
        QVERIFY(all.contains(QLatin1String("hundred and twelve steps")));

        QCOMPARE(readFile(LocalBookStore::pdfPath(id)), readFile(source));
        QVERIFY(LocalBookStore::loadContent(id));
        const QImage cover = QImage::fromData(readFile(LocalBookStore::coverFilePath(id)), "PNG");
        QCOMPARE(cover.width(), 300);
        QVERIFY(cover.height() > 300);
    }

    // A long book's pages are read by worker processes; the page texts are
    // QtPdf's own either way, and a worker that cannot run leaves the work to
    // this process.
    void workerProcessesReadTheSameText_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::newRow("workers") << QStringLiteral(FOLIVO_PDF_TEXT_WORKER_PATH);
        QTest::newRow("a worker that fails") << QStringLiteral("/bin/false");
    }

    void workerProcessesReadTheSameText()
    {
        QFETCH(QString, worker);
        const QString source = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");
        qputenv("FOLIVO_PDF_TEXT_WORKER", QFile::encodeName(QStringLiteral("/nonexistent")));
        const auto alone = LocalPdfImporter::importPdf(source, QStringLiteral("book.pdf"));
        QVERIFY(alone);
        QVERIFY(alone->pages->size() >= 100);
        qputenv("FOLIVO_PDF_TEXT_WORKER", QFile::encodeName(worker));
        const auto shared = LocalPdfImporter::importPdf(source, QStringLiteral("book.pdf"));
        qunsetenv("FOLIVO_PDF_TEXT_WORKER");
        QVERIFY(shared);
        QCOMPARE(shared->pages->size(), alone->pages->size());
        for (qsizetype i = 0; i < alone->pages->size(); ++i)
            QCOMPARE(shared->pages->at(i).text, alone->pages->at(i).text);
        QCOMPARE(shared->units.size(), alone->units.size());
        QCOMPARE(shared->book.isScanned, alone->book.isScanned);
    }

    void passwords_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("imports");
        QTest::newRow("owner password only") << "lantern-owner-only.pdf" << true;
        QTest::newRow("needs a password to open") << "lantern-locked.pdf" << false;
    }
    void passwords()
    {
        QFETCH(QString, file);
        QFETCH(bool, imports);
        const auto result = LocalPdfImporter::importPdf(fixture(file), file);
        QCOMPARE(bool(result), imports);
        if (imports)
            return;
        QCOMPARE(localPdfImportErrorCase(result.error()), LocalPdfImportError::Encrypted);
        QCOMPARE(result.error().localizedDescription,
                 QStringLiteral("This PDF is password-protected and not supported. Please decrypt "
                                "it before importing."));
        QCOMPARE(libraryFiles(), QStringList());
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("not a PDF at all\n").repeated(50);
        QTest::newRow("truncated")
            << readFile(fixture(QStringLiteral("lantern-office.pdf"))).left(900);
    }
    void damagedFiles()
    {
        QFETCH(QByteArray, bytes);
        const QString path = scratch.filePath(QStringLiteral("damaged.pdf"));
        QVERIFY(writeFile(path, bytes));
        const auto result = LocalPdfImporter::importPdf(path, QStringLiteral("damaged.pdf"));
        QVERIFY(!result);
        QCOMPARE(localPdfImportErrorCase(result.error()), LocalPdfImportError::CannotOpen);
        QCOMPARE(result.error().localizedDescription,
                 QStringLiteral(
                     "Cannot open this PDF. The file might be corrupted. Please try another one."));
        QCOMPARE(libraryFiles(), QStringList());
    }

    // A share of short pages above 0.8 makes a scanned book; exactly 0.8 does not.
    void scannedThreshold_data()
    {
        QTest::addColumn<int>("shortPages");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<bool>("scanned");
        QTest::newRow("9 of 10 blank") << 9 << QString() << true;
        QTest::newRow("8 of 10 blank") << 8 << QString() << false;
        QTest::newRow("9 of 10 with 19 characters")
            << 9 << QStringLiteral("Nineteen characters") << true;
        QTest::newRow("9 of 10 with 20 characters")
            << 9 << QStringLiteral("Twenty characters ok") << false;
        QTest::newRow("all text") << 0 << QString() << false;
    }
    void scannedThreshold()
    {
        QFETCH(int, shortPages);
        QFETCH(QString, shortText);
        QFETCH(bool, scanned);
        QStringList pages;
        for (int i = 0; i < 10; ++i)
            pages << (i < shortPages ? shortText : longText);
        const QString path = scratch.filePath(QStringLiteral("scan.pdf"));
        QVERIFY(writePdf(path, pages));
        const auto result = LocalPdfImporter::importPdf(path, QStringLiteral("scan.pdf"));
        QVERIFY(result);
        QCOMPARE(result->units.size(), 10);
        QCOMPARE(result->pages->size(), 10);
        QCOMPARE(result->units.first().text, shortPages > 0 ? shortText : longText);
        QCOMPARE(result->book.isScanned, scanned);
    }

    // A metadata title that only names the writing program falls back to the file name.
    void titleEqualToProducerIsDiscarded()
    {
        const QString path = scratch.filePath(QStringLiteral("gen.pdf"));
        // QPdfWriter records "Qt <version>" as the producer.
        QVERIFY(writePdf(path, { longText }, QStringLiteral(" qt " QT_VERSION_STR " ")));
        const auto plain = LocalPdfImporter::importPdf(path, QStringLiteral("Harbour Report.pdf"));
        QVERIFY(plain);
        QCOMPARE(plain->book.title, QStringLiteral("Harbour Report"));
        QCOMPARE(plain->book.author, QStringLiteral("Unknown"));
    }

    // A failed save takes back the copy of a fresh import, and keeps the
    // stored copy of a book re-imported under its id.
    void failedSave_data()
    {
        QTest::addColumn<bool>("givenId");
        QTest::newRow("fresh import") << false;
        QTest::newRow("re-import under its id") << true;
    }
    void failedSave()
    {
        QFETCH(bool, givenId);
        const QString source = fixture(QStringLiteral("lantern-office.pdf"));
        const QString id = BookIdentity::userBookId(source).value();
        if (givenId)
            QVERIFY(writeFile(LocalBookStore::pdfPath(id), readFile(source)));
        QVERIFY(QDir().mkpath(LocalBookStore::contentPath(id)));
        const auto result
            = LocalPdfImporter::importPdf(source, QStringLiteral("lantern.pdf"),
                                          givenId ? std::optional<QString>(id) : std::nullopt);
        QVERIFY(!result);
        QCOMPARE(QFileInfo::exists(LocalBookStore::pdfPath(id)), givenId);
        QVERIFY(!QFileInfo::exists(LocalBookStore::coverFilePath(id)));
    }
};

QTEST_MAIN(tst_PdfImporter)
#include "tst_PdfImporter.moc"
