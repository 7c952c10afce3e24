// Whether a book opens from this device's files, against real PDF, EPUB and
// DOCX originals.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "sync/journal/TombstoneManager.h"

#include <QFileInfo>
#include <QTest>

#include "platform/Json.h"
#include <fcntl.h>
#include <sys/stat.h>

using namespace folivo;

using namespace StoreTest;

namespace {

const QString book = QStringLiteral("user-00000000000000b0");

// Formats not named here fall through to the EPUB path; the "mobi kept as epub" row relies on
// that.
QString originalFor(const QString &format)
{
    if (format == QLatin1String("pdf"))
        return LocalBookStore::pdfPath(book);
    if (format == QLatin1String("docx"))
        return LocalBookStore::docxPath(book);
    if (format == QLatin1String("txt") || format == QLatin1String("md"))
        return LocalBookStore::txtPath(book);
    return LocalBookStore::epubPath(book);
}

// A content file written behind the store's back (no caches touched).
void writeContent(const BookContentResponse &c)
{
    QVERIFY(writeFile(LocalBookStore::contentPath(c.book.id), Json::toBytes(c)));
}

} // namespace

// The cases place content and originals where the store looks for them, then ask
// isLocallyReadable(). They all use one book id, so within a case a changed answer comes from a
// changed file, mark or cache.
class tst_Readability : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

private Q_SLOTS:
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    void cleanup() { root.reset(); }

    void realOriginals_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<bool>("headerOnly");
        QTest::addColumn<bool>("readable");
        QTest::newRow("pdf") << "pdf"
                             << "sample.pdf" << false << true;
        // The cut applies to the stored content, not to the original. A PDF still opens after it,
        // while the EPUB and DOCX rows below turn unreadable.
        QTest::newRow("pdf cut to its header") << "pdf"
                                               << "sample.pdf" << true << true;
        QTest::newRow("epub") << "epub"
                              << "sample.epub" << false << true;
        QTest::newRow("epub cut to its header") << "epub"
                                                << "sample.epub" << true << false;
        QTest::newRow("docx") << "docx"
                              << "sample.docx" << false << true;
        QTest::newRow("docx cut to its header") << "docx"
                                                << "sample.docx" << true << false;
        QTest::newRow("mobi kept as epub") << "mobi"
                                           << "sample.epub" << false << true;
        // A DOCX is a zip as well, so the zip signature fits; what it lacks is the container file
        // that every EPUB must have.
        QTest::newRow("epub without container") << "epub"
                                                << "sample.docx" << false << false;
        QTest::newRow("docx holding an epub") << "docx"
                                              << "sample.epub" << false << false;
        // Originals are copied to the path of the row's format, so the file extension fits in
        // every row and only the bytes can give the mismatch away.
        QTest::newRow("pdf that is a zip") << "pdf"
                                           << "sample.epub" << false << false;
        QTest::newRow("epub that is a pdf") << "epub"
                                            << "sample.pdf" << false << false;
        // Plain text has no signature to test, so even PDF bytes pass.
        QTest::newRow("markdown, any bytes") << "md"
                                             << "sample.pdf" << false << true;
    }
    void realOriginals()
    {
        QFETCH(QString, format);
        QFETCH(QString, fixtureName);
        QFETCH(bool, headerOnly);
        QFETCH(bool, readable);
        // PDF content is stored as pages, the other formats as plain content of the given format.
        BookContentResponse c = format == QLatin1String("pdf")
            ? pagedContent(book, { QStringLiteral("A small sample page.") })
            : content(book, format);
        QVERIFY(LocalBookStore::saveContent(c));
        // QFile::copy() makes no folders and doesn't overwrite, so saving the content has to come
        // first and the target must still be free.
        QVERIFY(QFile::copy(fixture(fixtureName), originalFor(format)));
        if (headerOnly)
            QVERIFY(LocalBookStore::stripContentToHeader(book));
        QCOMPARE(LocalBookStore::isLocallyReadable(book), readable);
    }

    // Adds one missing piece at a time, so each answer has a single cause.
    void missingOrEmptyFiles()
    {
        QVERIFY(!LocalBookStore::isLocallyReadable(book)); // nothing at all
        QVERIFY(LocalBookStore::saveContent(content(book, QStringLiteral("epub"))));
        QVERIFY(!LocalBookStore::isLocallyReadable(book)); // no original
        QVERIFY(writeFile(LocalBookStore::epubPath(book), QByteArray()));
        QVERIFY(!LocalBookStore::isLocallyReadable(book)); // empty original
        // The empty file has to go first, as QFile::copy() fails when the target exists.
        QFile::remove(LocalBookStore::epubPath(book));
        QVERIFY(QFile::copy(fixture("sample.epub"), LocalBookStore::epubPath(book)));
        QVERIFY(LocalBookStore::isLocallyReadable(book));
        // The call just before answered true, so this also shows that a remembered verdict doesn't
        // outlive a change to the content file.
        QVERIFY(writeFile(LocalBookStore::contentPath(book), QByteArray()));
        QVERIFY(!LocalBookStore::isLocallyReadable(book)); // emptied content, at the next call
        QVERIFY(!LocalBookStore::isLocallyReadable(QStringLiteral("../") + book));
    }

    // The files stay untouched throughout: each change of answer comes from the mark alone, and
    // undoing the mark brings the book back without a new download or save.
    void tombstonedOrRemovedBooksAreNotReadable()
    {
        QVERIFY(LocalBookStore::saveContent(content(book, QStringLiteral("epub"))));
        QVERIFY(QFile::copy(fixture("sample.epub"), LocalBookStore::epubPath(book)));
        QVERIFY(LocalBookStore::isLocallyReadable(book));

        LocalBookStore::markLocallyRemoved(book);
        QVERIFY(!LocalBookStore::isLocallyReadable(book));
        LocalBookStore::clearLocallyRemoved(book);
        QVERIFY(LocalBookStore::isLocallyReadable(book));

        root->services().tombstones.markDeleted(book);
        QVERIFY(!LocalBookStore::isLocallyReadable(book));
        QVERIFY(root->services().tombstones.markRevived(book));
        QVERIFY(LocalBookStore::isLocallyReadable(book));
    }

    void verdictIsRememberedUntilAFileChanges()
    {
        QVERIFY(LocalBookStore::saveContent(content(book, QStringLiteral("epub"))));
        const QString original = LocalBookStore::epubPath(book);
        QVERIFY(QFile::copy(fixture("sample.epub"), original));
        // This call stores the verdict that the rest of the case tests.
        QVERIFY(LocalBookStore::isLocallyReadable(book));

        // Spoil the original in place, keeping its size, date and file number:
        // the remembered verdict stands.
        struct stat st;
        // Taken before the damage, since the write below moves the modification time.
        QCOMPARE(::stat(QFile::encodeName(original).constData(), &st), 0);
        {
            // ReadWrite opens without truncating and keeps the same inode. The inner block closes
            // the file, and so flushes it, before the times are put back; a later flush would move
            // the modification time again.
            QFile file(original);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.write(QByteArray(int(st.st_size), 'x')) == st.st_size);
        }
        // Both times go back to the nanosecond. The inode's change time can't be set this way and
        // does move, so the verdict must not depend on it.
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(original).constData(), times, 0), 0);
        QVERIFY(LocalBookStore::isLocallyReadable(book));

        // Rewriting the content file with identical bytes changes its identity:
        // the verdict is worked out again and now sees the spoilt original.
        const QByteArray bytes = readFile(LocalBookStore::contentPath(book));
        QVERIFY(AtomicFile::write(LocalBookStore::contentPath(book), bytes));
        // The content bytes are the same as before, so this false also proves that the true above
        // came from memory and not from a fresh look at the original.
        QVERIFY(!LocalBookStore::isLocallyReadable(book));
    }

    void formatComesFromContentAndIsKept()
    {
        // The meta file has no format: the content's is used...
        writeContent(content(book, QStringLiteral("docx")));
        // Written by hand so that no format gets in; the adjacent raw strings join into one JSON
        // object.
        QVERIFY(writeFile(LocalBookStore::metaPath(book),
                          R"({"id":"x","title":"t","author":"a","isScanned":false,)"
                          R"("metadataVersion":1})"));
        QVERIFY(QFile::copy(fixture("sample.docx"), LocalBookStore::docxPath(book)));
        QVERIFY(LocalBookStore::isLocallyReadable(book));

        // ...and kept: a content rewritten as PDF is still checked as DOCX.
        writeContent(pagedContent(book, { QStringLiteral("page") }));
        // There is no PDF original on disk, so a true answer is possible only while DOCX is
        // remembered.
        QVERIFY(LocalBookStore::isLocallyReadable(book));
        LocalBookStore::resetCaches();
        QVERIFY(!LocalBookStore::isLocallyReadable(book)); // now looks for pdf/<id>.pdf
    }

    // The content says EPUB and the manifest says DOCX, with only a DOCX original present. No meta
    // file is written, so the answer shows which of the two wins: the manifest.
    void formatFromTheManifestIsUsed()
    {
        writeContent(content(book, QStringLiteral("epub")));
        QVERIFY(QFile::copy(fixture("sample.docx"), LocalBookStore::docxPath(book)));
        QVERIFY(!LocalBookStore::isLocallyReadable(book)); // checked as EPUB: none there
        // Drops what the first check remembered, so that the format is looked up afresh with the
        // manifest in place.
        LocalBookStore::resetCaches();
        BundleManifest manifest;
        manifest.format = QStringLiteral("docx");
        LocalBookStore::writeManifest(manifest, book);
        QVERIFY(LocalBookStore::isLocallyReadable(book));
    }
};

QTEST_GUILESS_MAIN(tst_Readability)
#include "tst_Readability.moc"
