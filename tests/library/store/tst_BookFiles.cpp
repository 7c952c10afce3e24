// The book file functions: where originals lie, the book checks, the
// manifest merge write and an EPUB's title and author.

#include "LibraryTestRoot.h"
#include "library/store/BookFiles.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace folivo;

namespace {

// The fixtures macro has to expand to a string literal, since it is joined to "/store/" at compile
// time.
QString fixture(const QString &name)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/store/") + name;
}

// Reports success only when the file opened and each byte was accepted, so a short write counts as
// a failure. The file closes when the function returns, which puts the bytes on disk before the
// code under test reads them.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file. The callers compare
// with content that is not empty, so a missing file still fails the comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_BookFiles : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

    // Only builds the path inside the current root's home and creates nothing there. It needs the
    // root made by init(), so it works only while a test is running.
    QString scratch(const QString &name) const
    {
        return root->homePath() + QLatin1Char('/') + name;
    }

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function and each data row, so rows
    // never see files left behind by an earlier row.
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    // Formats fall into families that share one folder and one extension. The expected path is
    // relative to the library directory, with "b" as the book id.
    void originalLocations_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("relative");
        QTest::newRow("PDF in capitals") << "PDF"
                                         << "pdf/b.pdf";
        QTest::newRow("epub") << "epub"
                              << "epub/b.epub";
        // The format is matched without regard to case and then mapped to its family: "AZW3" ends
        // as epub/b.epub, the same place as "mobi" and "azw".
        QTest::newRow("AZW3 in capitals") << "AZW3"
                                          << "epub/b.epub";
        QTest::newRow("mobi") << "mobi"
                              << "epub/b.epub";
        QTest::newRow("azw") << "azw"
                             << "epub/b.epub";
        QTest::newRow("docx") << "docx"
                              << "docx/b.docx";
        QTest::newRow("txt") << "txt"
                             << "txt/b.txt";
        // Markdown shares the plain text family, so its original carries the extension txt and not
        // md.
        QTest::newRow("md") << "md"
                            << "txt/b.txt";
    }
    void originalLocations()
    {
        QFETCH(QString, format);
        QFETCH(QString, relative);
        const Expected<QString> url = localBookFilePath(QStringLiteral("b"), format);
        // QVERIFY leaves the function on failure, so the dereferences below happen only when there
        // is a path.
        QVERIFY(url);
        const QString library = LocalBookStore::libraryDirectory();
        QCOMPARE(*url, library + QLatin1Char('/') + relative);
        // The family folder exists even though no file was written.
        QVERIFY(QFileInfo(QFileInfo(*url).absolutePath()).isDir());
        // Asking for the path prepares the folder but must not create the file, otherwise callers
        // could take an empty file for a stored original.
        QVERIFY(!QFileInfo::exists(*url));
    }

    void unknownFormatOrUnsafeIdFails()
    {
        const Expected<QString> rtf = localBookFilePath(QStringLiteral("b"), QStringLiteral("rtf"));
        QVERIFY(!rtf);
        QCOMPARE(bookSyncErrorCase(rtf.error()), BookSyncError::InvalidPackage);
        // A rejected format must fail before any folder is made for it.
        QVERIFY(!QFileInfo::exists(LocalBookStore::libraryDirectory() + "/rtf"));

        // Joined to the pdf folder, this id would give pdf/../b.pdf, a file directly in the
        // library folder and outside its family.
        const Expected<QString> climbing
            = localBookFilePath(QStringLiteral("../b"), QStringLiteral("pdf"));
        QVERIFY(!climbing);
        QCOMPARE(bookSyncErrorCase(climbing.error()), BookSyncError::InvalidPackage);
    }

    void validation_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("outcome"); // 0 passes, 1 invalid package, 2 another error
        QTest::newRow("pdf") << fixture("sample.pdf") << "pdf" << 0;
        QTest::newRow("PDF in capitals") << fixture("sample.pdf") << "PDF" << 0;
        // The content decides, not the file's own name: a readable zip is still no PDF.
        QTest::newRow("zip checked as pdf") << fixture("sample.epub") << "pdf" << 1;
        QTest::newRow("epub") << fixture("sample.epub") << "epub" << 0;
        // Files checked as mobi or azw3 go through the EPUB check, in line with originalLocations,
        // where these formats are stored as b.epub.
        QTest::newRow("epub checked as mobi") << fixture("sample.epub") << "mobi" << 0;
        QTest::newRow("epub checked as azw3") << fixture("sample.epub") << "azw3" << 0;
        QTest::newRow("docx") << fixture("sample.docx") << "docx" << 0;
        // A DOCX is a zip too, so opening the archive is not enough; this row and the next show
        // that each format looks for its own content inside.
        QTest::newRow("docx checked as epub") << fixture("sample.docx") << "epub" << 1;
        QTest::newRow("epub checked as docx") << fixture("sample.epub") << "docx" << 1;
        // Here the archive cannot be opened at all, and that error is passed on without becoming a
        // book sync error. The missing file in the last row behaves alike.
        QTest::newRow("pdf checked as epub: not a zip") << fixture("sample.pdf") << "epub" << 2;
        QTest::newRow("any bytes as txt") << fixture("sample.pdf") << "txt" << 0;
        QTest::newRow("any bytes as md") << fixture("sample.docx") << "md" << 0;
        // The file itself is a sound PDF, so the failure comes from the format name alone.
        QTest::newRow("unknown format") << fixture("sample.pdf") << "rtf" << 1;
        QTest::newRow("missing file") << QString("/nonexistent/file.pdf") << "pdf" << 2;
    }
    void validation()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(int, outcome);
        const Expected<void> result = validateBookFile(file, format);
        // Checked first because error() is read below only for rows where a failure has been
        // established.
        QCOMPARE(result.hasValue(), outcome == 0);
        if (outcome == 1)
            QCOMPARE(bookSyncErrorCase(result.error()), BookSyncError::InvalidPackage);
        // An error from another source has no book sync case, so the lookup has to come back
        // empty.
        if (outcome == 2)
            QVERIFY(!bookSyncErrorCase(result.error()));
    }

    // Text formats take any bytes, as the validation rows show, but even they refuse a file with
    // no bytes.
    void emptyFilesFailForEveryFormat()
    {
        const QString empty = scratch("empty");
        QVERIFY(writeFile(empty, QByteArray()));
        for (const char *format : { "pdf", "epub", "docx", "txt", "md" }) {
            const Expected<void> result = validateBookFile(empty, QString::fromLatin1(format));
            // The loop has no data rows to name the failing case, so the format is passed as the
            // failure message.
            QVERIFY2(!result, format);
            QCOMPARE(bookSyncErrorCase(result.error()), BookSyncError::InvalidPackage);
        }
    }

    // The file has the PDF header and end marker but no page between them, so a check of the
    // signature alone would let it pass.
    void pdfWithoutPagesFails()
    {
        const QString bare = scratch("bare.pdf");
        QVERIFY(writeFile(bare, "%PDF-1.4\nnot really a document\n%%EOF\n"));
        const Expected<void> result = validateBookFile(bare, QStringLiteral("pdf"));
        QVERIFY(!result);
        QCOMPARE(bookSyncErrorCase(result.error()), BookSyncError::InvalidPackage);
    }

    void mergeRemovesOwnedKeysAndKeepsOthers()
    {
        const QString path = scratch("manifest.json");
        // The old keys are deliberately unsorted, with "zeta" first, so the byte comparison at the
        // end also proves the sorting.
        QVERIFY(writeFile(path,
                          R"({"zeta":true,"title":"Old","formatVersion":2,"bookId":"b",)"
                          R"("ocr":{"done":true,"engine":"vision","updatedAt":"x"}})"));
        // Only author and format are set. The old title and ocr must therefore disappear, while
        // formatVersion and bookId stay although this test does not set them, and so does the
        // unknown key zeta.
        BundleManifest manifest;
        manifest.author = QStringLiteral("New Author");
        manifest.format = QStringLiteral("epub");
        QVERIFY(mergeManifestFile(manifest, path));

        const QByteArray written = readFile(path);
        const QJsonObject object = QJsonDocument::fromJson(written).object();
        QVERIFY(!object.contains("title"));
        QVERIFY(!object.contains("ocr"));
        QCOMPARE(object.value("zeta").toBool(), true);
        QCOMPARE(object.value("formatVersion").toInt(), 2);
        QCOMPARE(object.value("bookId").toString(), QStringLiteral("b"));
        QCOMPARE(object.value("author").toString(), QStringLiteral("New Author"));
        // Compact, keys sorted.
        QCOMPARE(written,
                 QByteArray(R"({"author":"New Author","bookId":"b","format":"epub",)"
                            R"("formatVersion":2,"zeta":true})"));
    }

    void mergeOverDamagedFiles_data()
    {
        QTest::addColumn<QByteArray>("old");
        QTest::newRow("not JSON") << QByteArray("{{{ nope");
        QTest::newRow("an array") << QByteArray(R"([1,2,3])");
        // An empty array stands for "write no file at all" and not for an empty file.
        QTest::newRow("no file") << QByteArray();
    }
    // Old content that is no JSON object offers no keys to keep. The merge still succeeds and
    // writes just the new manifest, so a damaged file is replaced and does not block the save.
    void mergeOverDamagedFiles()
    {
        QFETCH(QByteArray, old);
        const QString path = scratch("damaged.json");
        QFile::remove(path);
        if (!old.isEmpty())
            QVERIFY(writeFile(path, old));
        BundleManifest manifest;
        manifest.title = QStringLiteral("Only");
        QVERIFY(mergeManifestFile(manifest, path));
        QCOMPARE(readFile(path), QByteArray(R"({"title":"Only"})"));
    }

    void epubTitleAndAuthorFromThePackage()
    {
        const std::optional<EpubTitleAndAuthor> both = epubTitleAndAuthor(fixture("sample.epub"));
        QVERIFY(both);
        QCOMPARE(both->title, QStringLiteral("A Small Sample"));
        QCOMPARE(both->author, QStringLiteral("Ada Example"));

        // Title and author are read independently: a package without a title still gives its
        // author, and the title stays unset.
        const std::optional<EpubTitleAndAuthor> creatorOnly
            = epubTitleAndAuthor(fixture("creator-only.epub"));
        QVERIFY(creatorOnly);
        QVERIFY(!creatorOnly->title);
        QCOMPARE(creatorOnly->author, QStringLiteral("Ada Example"));
    }

    // Each way of failing gives an empty result and no error, from a path that does not exist to a
    // zip that lacks the EPUB container.
    void epubTitleAndAuthorNothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing package document") << fixture("missing-package.epub");
        QTest::newRow("not a zip") << fixture("sample.pdf");
        QTest::newRow("no container") << fixture("sample.docx");
        QTest::newRow("no file") << QString("/nonexistent/book.epub");
    }
    void epubTitleAndAuthorNothing()
    {
        QFETCH(QString, file);
        QVERIFY(!epubTitleAndAuthor(file));
    }

    void errorDescriptions()
    {
        QCOMPARE(bookSyncErrorDescription(BookSyncError::Removed), QStringLiteral("Sync paused"));
        QCOMPARE(bookSyncErrorDescription(BookSyncError::InvalidPackage),
                 QStringLiteral("Sync incomplete. Tap to retry."));
        QCOMPARE(makeBookSyncError(BookSyncError::WaitingForSource).localizedDescription,
                 QStringLiteral("Waiting for source file"));
        // An error built outside the book sync helpers must not be mistaken for one of their cases
        // just because it carries a small number.
        QVERIFY(!bookSyncErrorCase(Error(QStringLiteral("other"), 1, QString())));
    }
};

// Runs the tests with a core application and no GUI. The moc include below is needed because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_BookFiles)
#include "tst_BookFiles.moc"
