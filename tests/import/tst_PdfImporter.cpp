// The PDF importer on a LibreOffice PDF, its password-protected forms and
// PDFs written here with QPdfWriter: page texts and units, the scanned
// estimate, refusals, the cover, and what a failed save leaves behind.

#include "BookImportTestSupport.h"
#include "LibraryTestRoot.h"
#include "import/ImportProgress.h"
#include "import/LocalPdfImportError.h"
#include "import/LocalPdfImporter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"

#include <QHash>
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

const QString longBook = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");

// A worker program at a path of its own: a copy of the real one, or a shell
// script.
QString workerAt(const QString &folder, const QString &name, const QByteArray &script = {})
{
    const QString path = folder + u'/' + name;
    if (script.isEmpty()) {
        if (!QFile::copy(QStringLiteral(FOLIVO_PDF_TEXT_WORKER_PATH), path))
            return {};
    } else if (!writeFile(path, script)) {
        return {};
    }
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

// The processes running the program at `path`.
int processesRunning(const QString &path)
{
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == path)
            ++count;
    }
    return count;
}

} // namespace

class tst_PdfImporter : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    QTemporaryDir scratch;
    // Long books read in this process alone, and their stored covers, by path.
    QHash<QString, BookContentResponse> alone;
    QHash<QString, QByteArray> aloneCovers;

    // A long book written here, which QtPdf reads quickly.
    QString writtenBook()
    {
        const QString path = scratch.filePath(QStringLiteral("written-book.pdf"));
        if (QFileInfo::exists(path))
            return path;
        QStringList texts;
        for (int page = 1; page <= 60; ++page)
            texts << QStringLiteral("Page %1. ").arg(page) + longText.repeated(page % 4);
        return writePdf(path, texts) ? path : QString();
    }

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

    // A long book's pages are read by worker processes and by this one; the
    // page texts and the cover are the same either way. A worker that cannot
    // run, or whose output is not what the worker writes, leaves the work to
    // this process.
    void workerProcessesReadTheSameText_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("source");
        QTest::newRow("workers, office PDF")
            << QStringLiteral(FOLIVO_PDF_TEXT_WORKER_PATH) << longBook;
        QTest::newRow("workers, written PDF")
            << QStringLiteral(FOLIVO_PDF_TEXT_WORKER_PATH) << writtenBook();
        QTest::newRow("a worker that fails") << QStringLiteral("/bin/false") << writtenBook();
        // A page the real worker would write (page 1, whose text this makes
        // "xx"), then records out of their order: the page goes too.
        QTest::newRow("a worker that writes garbage")
            << workerAt(scratch.path(), QStringLiteral("garbage-worker"),
                        "#!/bin/sh\n"
                        "printf '\\000\\000\\000\\000\\000\\000\\000\\002\\000x\\000x"
                        "junk, not pages at all' > \"$2.0\"\n")
            << writtenBook();
    }

    void workerProcessesReadTheSameText()
    {
        QFETCH(QString, worker);
        QFETCH(QString, source);
        QVERIFY(!worker.isEmpty() && !source.isEmpty());
        if (!alone.contains(source)) {
            qputenv("FOLIVO_PDF_TEXT_WORKER", QFile::encodeName(QStringLiteral("/nonexistent")));
            const auto read = LocalPdfImporter::importPdf(source, QStringLiteral("book.pdf"));
            QVERIFY(read);
            alone.insert(source, *read);
            aloneCovers.insert(source, readFile(LocalBookStore::coverFilePath(read->book.id)));
        }
        const BookContentResponse &expected = alone[source];
        QVERIFY(expected.pages->size() >= 60);
        qputenv("FOLIVO_PDF_TEXT_WORKER", QFile::encodeName(worker));
        const auto shared = LocalPdfImporter::importPdf(source, QStringLiteral("book.pdf"));
        qunsetenv("FOLIVO_PDF_TEXT_WORKER");
        QVERIFY(shared);
        QCOMPARE(shared->pages->size(), expected.pages->size());
        for (qsizetype i = 0; i < expected.pages->size(); ++i)
            QCOMPARE(shared->pages->at(i).text, expected.pages->at(i).text);
        QCOMPARE(shared->units.size(), expected.units.size());
        QCOMPARE(shared->book.isScanned, expected.book.isScanned);
        // The worker makes the cover, byte for byte the one made here.
        const QByteArray cover = readFile(LocalBookStore::coverFilePath(shared->book.id));
        QVERIFY(!cover.isEmpty());
        QCOMPARE(cover, aloneCovers.value(source));
    }

    // The worker's processes are gone when the import returns, whether it
    // read every page or was cancelled between pages; a cancelled import
    // leaves no file behind.
    void workerStopsWithTheImport_data()
    {
        QTest::addColumn<int>("cancelAfter"); // progress reports; 0: never
        QTest::addColumn<bool>("withWorker");
        QTest::newRow("finished") << 0 << true;
        QTest::newRow("cancelled at the first page") << 1 << true;
        QTest::newRow("cancelled after a few pages") << 3 << true;
        QTest::newRow("cancelled, no worker") << 40 << false;
    }

    void workerStopsWithTheImport()
    {
        QFETCH(int, cancelAfter);
        QFETCH(bool, withWorker);
        const QString worker = withWorker
            ? workerAt(scratch.path(), QStringLiteral("worker-%1").arg(QTest::currentDataTag()))
            : QStringLiteral("/nonexistent");
        QVERIFY(!worker.isEmpty());
        qputenv("FOLIVO_PDF_TEXT_WORKER", QFile::encodeName(worker));
        ImportProgress::Observer observer;
        int reports = 0;
        double last = 0;
        bool rising = true;
        observer.onFraction = [&](double fraction) {
            rising = rising && fraction >= last && fraction <= 1;
            last = fraction;
            if (++reports == cancelAfter)
                observer.token.cancel();
        };
        Expected<BookContentResponse> result = Error();
        {
            const ImportProgress::Scope scope(&observer);
            result = LocalPdfImporter::importPdf(longBook, QStringLiteral("book.pdf"));
        }
        qunsetenv("FOLIVO_PDF_TEXT_WORKER");
        QVERIFY(rising);
        if (cancelAfter == 0) {
            QVERIFY(result);
            QCOMPARE(result->pages->size(), 180);
            QVERIFY(!libraryFiles().isEmpty());
        } else {
            QVERIFY(!result);
            QVERIFY(ImportProgress::isCancelledError(result.error()));
            QCOMPARE(reports, cancelAfter);
            QCOMPARE(libraryFiles(), QStringList());
        }
        if (withWorker)
            QTRY_COMPARE_WITH_TIMEOUT(processesRunning(worker), 0, 10000);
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
