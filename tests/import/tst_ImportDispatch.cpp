/*
 * Runs real files through the import dispatcher and checks the result in a temporary library. The
 * tests follow an import from format choice (recorded name, then file path, then leading bytes) to
 * the importer, the stored book and the reported progress. Failing and cancelled imports are
 * compared with a listing of the library's files taken beforehand, which must come out unchanged.
 * Input files go to a scratch folder shared by the whole run, while each test or data row gets a
 * library of its own.
 */
#include "LibraryTestRoot.h"
#include "TextImportTestSupport.h"
#include "ZipTestWriter.h"
#include "import/ImportIdentity.h"
#include "import/ImportProgress.h"
#include "import/LocalDocxImportError.h"
#include "import/LocalDocxImporter.h"
#include "import/LocalEpubImportError.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalImportStageError.h"
#include "import/LocalMobiImportError.h"
#include "import/LocalMobiImporter.h"
#include "import/LocalPdfImportError.h"
#include "import/LocalPdfImporter.h"
#include "import/LocalReadingImporter.h"
#include "import/LocalTextImportError.h"
#include "import/LocalTextImporter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"
#include "sync/journal/TombstoneManager.h"

#include <QTest>

#include <algorithm>

using namespace folivo;

using namespace TextImportTestSupport;

namespace {

// Marks rows that check just the error domain. A row carrying this value skips the code comparison
// in malformedInputs, so it must differ from any code a row wants compared.
constexpr int anyCode = -999;

// Puts the 8-byte signature at offset 60, then cuts to the requested size. The full buffer is 60 +
// 8 + 40 = 108 bytes, so a size of 68 ends right after the signature, 67 loses its last letter,
// and anything above 108 still returns 108 bytes.
QByteArray mobiHeader(qsizetype size)
{
    QByteArray b(60, 'x');
    b += "BOOKMOBI";
    b += QByteArray(40, '\0');
    return b.left(size);
}

// A xorshift generator with a fixed seed: the bytes look random but are the same on every run, so
// a failure can be repeated. The seed must not be zero, or each byte would be zero.
QByteArray garbage(int n)
{
    QByteArray out;
    quint32 x = 0x9E3779B9;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.append(char(x & 0xFF));
    }
    return out;
}

// Builds an archive whose first entry is the mimetype. A ZIP local header takes 30 bytes and the
// name 8, so stored content without an extra field starts at byte 38. An extra field pushes it
// further back, and deflating it means the text no longer stands there in the clear.
QByteArray epubMimetype(bool deflate, const QByteArray &extra = {})
{
    return ZipTestWriter::build({ { "mimetype", "application/epub+zip", deflate, extra },
                                  { "META-INF/container.xml", "<container/>" } });
}

} // namespace

// Two lifetimes meet here: the test home and scratch path last for the whole run, while the
// library root is replaced around each test.
class TestImportDispatch : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

private Q_SLOTS:
    // QTest calls this before each data row too, not just once per test function, so a book
    // imported by one row is not in the library when the next row starts.
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }
    // QTest runs this ahead of the first init(), whatever the order of declaration. The home has
    // to exist before the scratch path is derived from it.
    void initTestCase()
    {
        m_home.emplace();
        m_scratch = m_home->path() + QStringLiteral("/scratch");
    }

    void sniffing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("format"); // empty: nothing sniffed
        QTest::newRow("mobi signature at 60") << mobiHeader(100) << "mobi";
        QTest::newRow("mobi at exactly 68 bytes") << mobiHeader(68) << "mobi";
        QTest::newRow("67 bytes are never mobi") << mobiHeader(67) << "";
        // The first 8 bytes are replaced by an equally long PDF magic, which leaves the other
        // signature at offset 60. Both formats match, so the row fails if the PDF test is moved
        // ahead.
        QTest::newRow("mobi test runs before pdf")
            << QByteArray("%PDF-1.4") + mobiHeader(100).mid(8) << "mobi";
        QTest::newRow("pdf") << QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") << "pdf";
        QTest::newRow("pdf magic not at start") << QByteArray(" %PDF-1.7") << "";
        QTest::newRow("pandoc epub") << readFile(fixture(QStringLiteral("lantern.epub"))) << "epub";
        QTest::newRow("stored mimetype first") << epubMimetype(false) << "epub";
        QTest::newRow("mimetype with extra field")
            << epubMimetype(false, QByteArray("\xFE\xCA\x00\x00", 4)) << "";
        QTest::newRow("compressed mimetype") << epubMimetype(true) << "";
        // The first entry takes at least 30 + 27 + 80 = 137 bytes, so the mimetype entry starts
        // well past byte 96 and must not be found.
        QTest::newRow("mimetype beyond 96 bytes")
            << ZipTestWriter::build({ { "a-long-first-entry-name.txt", QByteArray(80, 'a'), false },
                                      { "mimetype", "application/epub+zip", false } })
            << "";
        // This is a ZIP archive as well, so the ZIP signature alone must not be enough to report
        // an EPUB.
        QTest::newRow("docx") << readFile(fixture(QStringLiteral("text/garden.docx"))) << "";
        QTest::newRow("text") << QByteArray("Just some words in a file.") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }

    void sniffing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, format);
        const QString path = writeFile(m_scratch, QStringLiteral("sniff"), bytes);
        const std::optional<QString> sniffed = LocalReadingImporter::sniffFormat(path);
        // No result becomes an empty string, which is how the table writes "nothing sniffed".
        QCOMPARE(sniffed.value_or(QString()), format);
        // A file that cannot be opened gives no format, just like unknown content.
        QVERIFY(!LocalReadingImporter::sniffFormat(m_scratch + QStringLiteral("/missing")));
    }

    // The rows set the sources of the format against each other. A supported extension in the
    // recorded name comes first, then the extension of the file on disk, then the sniffed bytes.
    // When the format comes from the second or third source, its extension is appended to the
    // recorded name.
    void decision_data()
    {
        QTest::addColumn<QString>("fileName"); // the file as it lies on disk
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("recordAs");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("recordedName");
        const QByteArray pdf("%PDF-1.7\n");
        const QByteArray epub = readFile(fixture(QStringLiteral("lantern.epub")));
        QTest::newRow("upper-case extension") << "staged" << epub << "Book.EPUB"
                                              << "epub"
                                              << "Book.EPUB";
        // The single byte "x" cannot be sniffed as a PDF, so the format can come from the path's
        // extension alone.
        QTest::newRow("staged pdf under a bare name") << "copy.pdf" << QByteArray("x") << "Notes"
                                                      << "pdf"
                                                      << "Notes.pdf";
        QTest::newRow("sniffed pdf") << "staged" << pdf << "Notes"
                                     << "pdf"
                                     << "Notes.pdf";
        QTest::newRow("sniffed mobi") << "staged" << mobiHeader(100) << "Novel"
                                      << "mobi"
                                      << "Novel.mobi";
        // An unsupported extension does not stop the sniffing, and the new extension is added
        // after it instead of replacing it: report.zip becomes report.zip.epub.
        QTest::newRow("epub named zip") << "staged" << epub << "report.zip"
                                        << "epub"
                                        << "report.zip.epub";
        // When nothing is recognised, the name's own extension is still returned as the format and
        // the name stays as it is. The import then rejects it, as malformedInputs shows.
        QTest::newRow("unknown extension, unknown content")
            << "staged" << QByteArray("{\\rtf1}") << "notes.rtf"
            << "rtf"
            << "notes.rtf";
        QTest::newRow("no extension anywhere") << "staged" << QByteArray("words") << "notes"
                                               << ""
                                               << "notes";
        // Path and content both say PDF, yet the supported extension of the recorded name decides.
        QTest::newRow("name extension wins") << "copy.pdf" << pdf << "a.txt"
                                             << "txt"
                                             << "a.txt";
        QTest::newRow("url extension before sniffing") << "copy.docx" << pdf << "Notes"
                                                       << "docx"
                                                       << "Notes.docx";
        QTest::newRow("azw3") << "staged" << QByteArray() << "x.AZW3"
                              << "azw3"
                              << "x.AZW3";
        // The dot belongs to the folder, so it must not be read as an extension; "d/notes" is no
        // format.
        QTest::newRow("dot in a folder name") << "staged" << QByteArray("w") << "dir.d/notes"
                                              << ""
                                              << "dir.d/notes";
    }

    void decision()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, recordAs);
        QFETCH(QString, format);
        QFETCH(QString, recordedName);
        const QString path = writeFile(m_scratch, fileName, bytes);
        const LocalReadingImporter::Decision d = LocalReadingImporter::decide(path, recordAs);
        QCOMPARE(d.format, format);
        QCOMPARE(d.recordedName, recordedName);
    }

    void importsEveryFormat_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("recordAs");
        QTest::addColumn<QString>("format");
        QTest::newRow("epub") << "lantern.epub"
                              << "Lantern.epub"
                              << "epub";
        QTest::newRow("pdf") << "lantern-office.pdf"
                             << "Lantern.pdf"
                             << "pdf";
        QTest::newRow("mobi") << "lantern.mobi"
                              << "Lantern.mobi"
                              << "mobi";
        QTest::newRow("azw3") << "lantern.azw3"
                              << "Lantern.azw3"
                              << "azw3";
        // Uses the same bytes as the mobi row, so the stored format "azw" must come from the
        // recorded name and not from the content.
        QTest::newRow("azw") << "lantern.mobi"
                             << "Lantern.azw"
                             << "azw";
        QTest::newRow("docx") << "text/garden.docx"
                              << "Garden.docx"
                              << "docx";
        QTest::newRow("txt") << "text/novel-gb18030.txt"
                             << "Novel.txt"
                             << "txt";
        QTest::newRow("md") << "text/notes.md"
                            << "Notes.md"
                            << "md";
        // Neither the name nor the staged path has an extension, so this row passes through
        // sniffing all the way to a stored book.
        QTest::newRow("pdf without extension") << "lantern-office.pdf"
                                               << "Lantern"
                                               << "pdf";
    }

    void importsEveryFormat()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, recordAs);
        QFETCH(QString, format);
        // A staged copy without extension, so only the recorded name (or the bytes) tell.
        const QString path = writeFile(m_scratch + "/" + QTest::currentDataTag(),
                                       QStringLiteral("staged"), readFile(fixture(fixtureName)));
        const Expected<QString> id = LocalReadingImporter::importFile(path, recordAs);
        QVERIFY2(id, qPrintable(id ? QString() : id.error().toString()));
        // The expected id is worked out separately from the staged file, so the import must name
        // the book by the file and not by the recorded name.
        QCOMPARE(*id, BookIdentity::userBookId(path).value());

        const auto content = LocalBookStore::loadContent(*id);
        QVERIFY(content);
        QCOMPARE(content->book.format, format);
        QVERIFY(!content->chapters.isEmpty());
        QVERIFY(!content->units.isEmpty());
        QVERIFY(LocalBookStore::isLocallyReadable(*id));
        // Loading by id does not show that the book appears in the library list, so the list is
        // searched as well.
        bool listed = false;
        for (const LibraryBook &book : LocalBookStore::listLibraryBooks())
            listed = listed || book.id == *id;
        QVERIFY(listed);
        // Imported again, the same file is the same book.
        QCOMPARE(LocalReadingImporter::importFile(path, recordAs).valueOr(QString()), *id);
    }

    // Each importer names the book by the identity the dispatcher already
    // worked out for that file (the file is not hashed again); a file of
    // another path is hashed.
    void importersTakeTheIdentityTheImportHolds_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("recordAs");
        QTest::newRow("epub") << "lantern.epub"
                              << "Lantern.epub";
        QTest::newRow("pdf") << "lantern-office.pdf"
                             << "Lantern.pdf";
        QTest::newRow("mobi") << "lantern.mobi"
                              << "Lantern.mobi";
        QTest::newRow("docx") << "text/garden.docx"
                              << "Garden.docx";
        QTest::newRow("txt") << "text/novel-gb18030.txt"
                             << "Novel.txt";
    }

    // Calls the importers directly, without the dispatcher, so the scope opened here by hand
    // stands in for the one an import would hold. If an importer worked out the id from the file
    // itself, the book would carry another id and the comparison would fail.
    void importersTakeTheIdentityTheImportHolds()
    {
        QFETCH(QString, fixtureName);
        QFETCH(QString, recordAs);
        const QString folder = m_scratch + "/held-" + QTest::currentDataTag();
        const QByteArray bytes = readFile(fixture(fixtureName));
        const QString path = writeFile(folder, recordAs, bytes);
        const QString other = writeFile(folder, QStringLiteral("other.txt"), "Other text.");
        // A made-up id, so a book that carries it took its name from the scope and not from the
        // file's bytes.
        const QString held = QStringLiteral("user-00000000000000ab");
        // The scope is bound to this one path and must stay alive until the importer has returned.
        // The check below asks for another path while it is open and must get that file's real id.
        const ImportIdentity::Scope scope(path, held);
        QCOMPARE(ImportIdentity::userBookId(other).value(),
                 BookIdentity::userBookId(other).value());

        // Starts out as an error and is overwritten by whichever branch runs. The suffix checks
        // are case-sensitive, which fits the lower-case extensions in the table; the last branch
        // takes the .txt row.
        Expected<BookContentResponse> content = Error();
        if (recordAs.endsWith(QLatin1String(".epub")))
            content = LocalEpubImporter::importEpub(path, recordAs);
        else if (recordAs.endsWith(QLatin1String(".pdf")))
            content = LocalPdfImporter::importPdf(path, recordAs);
        else if (recordAs.endsWith(QLatin1String(".mobi")))
            content = LocalMobiImporter::importMobi(path, recordAs);
        else if (recordAs.endsWith(QLatin1String(".docx")))
            content = LocalDocxImporter::importDocx(path, recordAs);
        else
            content = LocalTextImporter::importText(path, recordAs);
        QVERIFY2(content, qPrintable(content ? QString() : content.error().toString()));
        QCOMPARE(content->book.id, held);
        // The book must also be stored under the held id, not just carry it in the returned
        // content.
        QVERIFY(LocalBookStore::loadContent(held));
    }

    // The import reports rising fractions from 0 to 1, and a cancel stops it
    // at its next step with nothing left behind.
    void progressAndCancel_data()
    {
        // A threshold, not an exact fraction: the cancel fires at the first report that reaches
        // it. With 0.2, reports of 0.0 and 0.3 would cancel at 0.3.
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<double>("cancelAt");
        QTest::newRow("txt, after decoding") << "text/novel-gb18030.txt" << 0.2;
        QTest::newRow("md, after the chapters") << "text/notes.md" << 0.7;
        QTest::newRow("pdf, between pages") << "../pdf/reader-book.pdf" << 0.1;
        QTest::newRow("mobi, after the conversion") << "lantern.mobi" << 0.4;
        QTest::newRow("mobi, within the EPUB steps") << "lantern.mobi" << 0.5;
        QTest::newRow("epub, before it starts") << "lantern.epub" << 0.0;
        QTest::newRow("epub, after its chapters are read") << "lantern.epub" << 0.3;
        QTest::newRow("epub, after the reader document") << "lantern.epub" << 0.7;
        QTest::newRow("docx, before it starts") << "text/garden.docx" << 0.0;
        QTest::newRow("docx, after parsing") << "text/garden.docx" << 0.4;
        QTest::newRow("docx, after the chapters") << "text/garden.docx" << 0.7;
    }

    // Imports the same file twice: once undisturbed to collect the fractions, then in a fresh
    // library with an observer that cancels on the way.
    void progressAndCancel()
    {
        QFETCH(QString, fixtureName);
        QFETCH(double, cancelAt);
        const QString name = fixtureName.section(u'/', -1);
        const QString path = writeFile(m_scratch + "/" + QTest::currentDataTag(), name,
                                       readFile(fixture(fixtureName)));
        QList<double> fractions;
        ImportProgress::Observer observer;
        observer.onFraction = [&](double f) { fractions.append(f); };
        const Expected<QString> id = LocalReadingImporter::importFile(path, name, &observer);
        QVERIFY2(id, qPrintable(id ? QString() : id.error().toString()));
        QVERIFY(fractions.size() >= 2);
        QCOMPARE(fractions.first(), 0.0);
        QCOMPARE(fractions.last(), 1.0);
        // Equal neighbours pass, so a step may report the same fraction twice, but it may never
        // fall back.
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        // A library of its own for the cancelled import.
        root.reset();
        // The old root is released before the new one is made, so the two never overlap. Without a
        // new library, the book from the first pass would already be there and leftovers of the
        // cancelled import could go unnoticed.
        root = std::make_unique<LibraryTestRoot>();
        const QStringList before = libraryFiles();
        ImportProgress::Observer cancelling;
        // Keeps the cancel to a single call and later proves that the threshold was reached;
        // otherwise a row whose fraction is never reported would test nothing.
        bool cancelled = false;
        cancelling.onFraction = [&](double f) {
            if (f >= cancelAt && !cancelled) {
                cancelled = true;
                cancelling.token.cancel();
            }
        };
        const Expected<QString> stopped = LocalReadingImporter::importFile(path, name, &cancelling);
        QVERIFY(cancelled);
        QVERIFY(!stopped);
        // The failure must be recognisable as a cancel, so an import that broke for some other
        // reason does not pass.
        QVERIFY(ImportProgress::isCancelledError(stopped.error()));
        QCOMPARE(libraryFiles(), before);
    }

    void malformedInputs_data()
    {
        QTest::addColumn<QString>("recordAs");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        const QByteArray docx = readFile(fixture(QStringLiteral("text/garden.docx")));
        const QByteArray epub = readFile(fixture(QStringLiteral("lantern.epub")));
        // A ZIP archive keeps its central directory at the end, so keeping two thirds of the bytes
        // cuts it off.
        QTest::newRow("truncated docx")
            << "a.docx" << docx.left(docx.size() * 2 / 3) << localDocxImportErrorDomain
            << int(LocalDocxImportError::CannotOpen);
        QTest::newRow("truncated epub")
            << "a.epub" << epub.left(epub.size() * 2 / 3) << localEpubImportErrorDomain << anyCode;
        // The chapter unpacks to 40 × 1024 × 1024 = 41,943,040 zero bytes. The container names a
        // package file that the archive does not hold, so the size limit has to be reported before
        // that file is missed.
        const QByteArray bomb = ZipTestWriter::build({
            { "mimetype", "application/epub+zip", false },
            { "META-INF/container.xml",
              "<container><rootfiles><rootfile "
              "full-path=\"content.opf\"/></rootfiles></container>" },
            ZipTestWriter::Entry::zeros("chapter.xhtml", 40LL * 1024 * 1024),
        });
        QTest::newRow("epub bomb") << "a.epub" << bomb << localEpubImportErrorDomain
                                   << int(LocalEpubImportError::ResourceLimit);
        // The extension of the recorded name picks the importer without a look at the bytes, so
        // the error must come from the PDF importer and not from the dispatcher.
        QTest::newRow("text named pdf")
            << "a.pdf" << QByteArray("not a pdf at all") << localPdfImportErrorDomain << anyCode;
        QTest::newRow("pdf named epub")
            << "a.epub" << QByteArray("%PDF-1.7\n") << localEpubImportErrorDomain << anyCode;
        QTest::newRow("garbage named mobi")
            << "a.mobi" << garbage(2048) << localMobiImportErrorDomain << anyCode;
        QTest::newRow("empty txt") << "a.txt" << QByteArray() << localTextImportErrorDomain
                                   << int(LocalTextImportError::Empty);
        QTest::newRow("empty docx") << "a.docx" << QByteArray() << localDocxImportErrorDomain
                                    << int(LocalDocxImportError::CannotOpen);
        QTest::newRow("empty pdf")
            << "a.pdf" << QByteArray() << localPdfImportErrorDomain << anyCode;
        QTest::newRow("garbage named txt") << "a.txt" << garbage(4096) << localTextImportErrorDomain
                                           << int(LocalTextImportError::CannotDecode);
        // No importer takes this format, so the dispatcher itself reports the error, under its own
        // domain.
        QTest::newRow("unsupported extension")
            << "notes.rtf" << QByteArray("{\\rtf1 hello}") << LocalReadingImporter::errorDomain
            << LocalReadingImporter::unsupportedFormatCode;
        // Here the format comes out empty, and the error is the same as for an extension that is
        // not supported.
        QTest::newRow("no extension, unknown content")
            << "notes" << garbage(512) << LocalReadingImporter::errorDomain
            << LocalReadingImporter::unsupportedFormatCode;
    }

    void malformedInputs()
    {
        QFETCH(QString, recordAs);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, domain);
        QFETCH(int, code);
        const QString path = writeFile(m_scratch + "/bad", QStringLiteral("staged"), bytes);
        // Taken before the import and compared after it, so a half-written source copy or content
        // file would show up.
        const QStringList before = libraryFiles();
        const Expected<QString> id = LocalReadingImporter::importFile(path, recordAs);
        QVERIFY(!id);
        // Domain and code are checked on the underlying error, while the description further down
        // is checked on the error the caller receives.
        const Error underlying = underlyingImportError(id.error());
        QCOMPARE(underlying.domain, domain);
        if (code != anyCode)
            QCOMPARE(underlying.code, code);
        QVERIFY(!id.error().localizedDescription.isEmpty());
        QCOMPARE(libraryFiles(), before);
    }

    // Spells out domain, code and text instead of using the constants, so a change to any of the
    // three values fails here.
    void unsupportedFormatText()
    {
        const QString path = writeFile(m_scratch, QStringLiteral("u.rtf"), "{\\rtf1}");
        const auto id = LocalReadingImporter::importFile(path, QStringLiteral("u.rtf"));
        QVERIFY(!id);
        QCOMPARE(id.error(),
                 Error(QStringLiteral("LocalReadingImporter"), -2,
                       QStringLiteral("Unsupported file format")));
    }

    // Imports a book marked as deleted in two places, first with a save that must fail and then
    // with one that succeeds. Clearing the marks before the save would lose them in the first
    // case.
    void deletionMarksClearedOnlyOnSuccess()
    {
        const QString path
            = writeFile(m_scratch, QStringLiteral("marks.txt"), "A book deleted once.");
        const QString id = BookIdentity::userBookId(path).value();
        root->services().tombstones.markDeleted(id);
        LocalBookStore::markLocallyRemoved(id);
        QVERIFY(root->services().tombstones.isDeleted(id));

        // The content file's place is taken, so the store's save fails after the
        // source copy went in: the copy goes again and the marks stay.
        QVERIFY(QDir().mkpath(LocalBookStore::contentPath(id)));
        // Listed after the blocking folder is made, so that the folder cannot count as something
        // the import left behind.
        const QStringList before = libraryFiles();
        QVERIFY(!LocalReadingImporter::importFile(path, QStringLiteral("marks.txt")));
        QCOMPARE(libraryFiles(), before);
        QVERIFY(!QFileInfo::exists(LocalBookStore::txtPath(id)));
        QVERIFY(root->services().tombstones.isDeleted(id));
        QVERIFY(LocalBookStore::isLocallyRemoved(id));

        // Removing the folder frees the content file's path. Nothing else changes between the two
        // attempts, so the second one shows that the failed attempt left nothing in the way.
        QVERIFY(QDir(LocalBookStore::contentPath(id)).removeRecursively());
        const auto imported = LocalReadingImporter::importFile(path, QStringLiteral("marks.txt"));
        QVERIFY(imported);
        QCOMPARE(*imported, id);
        QVERIFY(!root->services().tombstones.isDeleted(id));
        QVERIFY(!LocalBookStore::isLocallyRemoved(id));
    }

    void supportedExtensions()
    {
        // Compared as a set, so the order does not matter here, unlike in the list of types
        // offered by the open panel.
        QCOMPARE(LocalReadingImporter::supportedExtensions(),
                 QSet<QString>({ "pdf", "epub", "mobi", "azw3", "azw", "docx", "txt", "md" }));
    }

private:
    // Optional so that the home is created in initTestCase and not already when the test object is
    // constructed.
    std::optional<TestHome> m_home;
    QString m_scratch;
};

// Runs without a GUI application object, so the importers under test must not need one. The moc
// include has to follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestImportDispatch)
#include "tst_ImportDispatch.moc"
