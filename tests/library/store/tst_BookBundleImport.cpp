// Packages brought into the library: re-keying, the merge rules, the body
// file rule, the failures, and real books exported and imported back.

#include "EventLoopWait.h"
#include "HeldWriter.h"
#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "StoreTestSupport.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalPdfImporter.h"
#include "library/store/BackupProgress.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookIOActor.h"
#include "library/store/BookSyncError.h"
#include "library/store/Bookmarks.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/SimplePacker.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlError.h"
#include "sync/journal/AccountStorageMigration.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThreadPool>
#include <QtEndian>

#include <cstdio>
#include <unistd.h>

using namespace folivo;
using namespace folivo::StoreTest;
using namespace folivo::BookBundleManager;

namespace {

// A fixed day in UTC, so two times differ by their hour alone and the machine's time zone has no
// say. In the merge and position rules a larger hour simply means later.
QDateTime at(int hour) { return QDateTime(QDate(2026, 5, 1), QTime(hour, 0), Qt::UTC); }

// Packs count consecutive values as little-endian 32-bit floats, four bytes apiece: floats(40) is
// 160 bytes holding 0.25, 1.25, 2.25 and so on. The buffer can start uninitialised because the
// loop fills it completely.
QByteArray floats(qsizetype count, float base = 0.25f)
{
    QByteArray bytes(count * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<float>(base + float(i), bytes.data() + 4 * i);
    return bytes;
}

// Chunk texts and pages count from 1, so with a count of 3 the entry at index 2 reads "Chunk 3".
// The chunks share one uid, that of the unit "<id>-u1" they point at. A count of 0 gives an empty
// list, which the vector self-check uses.
QByteArray chunksJson(const QString &id, int count)
{
    QList<BookChunk> chunks;
    for (int i = 1; i <= count; ++i)
        chunks.append({ id + QStringLiteral("-u1"),
                        i,
                        QStringLiteral("Chunk %1").arg(i),
                        {},
                        {},
                        id + QStringLiteral("-u1") });
    return BookChunk::listToJson(chunks);
}

// What the call printed on standard output.
template <typename F> QString capturingStdout(F &&call)
{
    QTemporaryFile capture;
    if (!capture.open())
        return {};
    // Output still buffered from before the call has to leave through the real standard output, or
    // it would turn up in the capture.
    std::fflush(stdout);
    // The swap is made on the file descriptor and not on a stream object, so it catches output by
    // whatever route it reaches standard output. The duplicate kept here is what restores the real
    // one afterwards.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    call();
    // What the call printed may still sit in the stdio buffer. It must be flushed while the
    // descriptor points at the capture file, or it would be missing from the result and appear on
    // the real output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its file offset with the capture file, so after the writes
    // the position is at the end and reading without the seek would give nothing.
    capture.seek(0);
    return QString::fromUtf8(capture.readAll());
}

} // namespace

// Each case starts from the empty library that init() sets up. The usual path is package() to pack
// files, request() to describe the import and import() to run it, followed by checks on what the
// library folder, the defaults and the temporary folders hold. Cases about one rule call that
// rule's function directly, some of them before repeating it through an import.
class tst_BookBundleImport : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> clock;
    // The root is given a plain pointer to the clock, so the clock must outlive it. The order of
    // these fields and the order in cleanup() both see to that.
    std::unique_ptr<LibraryTestRoot> root;
    std::unique_ptr<QTemporaryDir> temp; // the system's temporary folder while a case runs
    // Holds the packages and the files they are made from. It is kept apart from the temporary
    // folder above, so that one can be searched for what an import left behind.
    std::unique_ptr<QTemporaryDir> work;
    QByteArray savedTmpDir;

    // The key goes through the storage's own scoping at the moment of the call, so a case reads
    // and writes the entry that belongs to the current account state and not a fixed name.
    QString progressKey(const QString &id, const QString &field) const
    {
        return root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + id
                                                 + QLatin1Char('.') + field);
    }

    // What imports left unpacked, in the shared temporary folder or the
    // application's own: nothing, ever.
    QStringList importFolders() const
    {
        const QDir own(AppPaths::tempWorkDir(AppPaths::TempWork::PackageImport));
        // The shared folder is filtered by prefix because other things are put there too, such as
        // the file that captures standard output. The application's own folder is listed whole,
        // which is why "." and ".." have to be excluded there. Hidden entries count as leftovers
        // in both.
        return QDir(temp->path()).entryList({ "folivo-import-*" }, QDir::AllEntries | QDir::Hidden)
            + own.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // A package of the given files (name -> bytes).
    QString package(const QMap<QString, QByteArray> &files, const QString &name = "p.folivo")
    {
        // The source folder and the destination both derive from the name, so a case that builds
        // several packages gives each a name of its own.
        const QString folder = work->filePath(name + ".src");
        QList<SimplePacker::Entry> entries;
        // The map iterates in key order, which fixes the order of entries in the package:
        // "book.txt", then "content.json", then "manifest.json", then "sub/book.txt". A file that
        // cannot be written, or a failed pack, gives an empty path.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = QDir(folder).filePath(it.key());
            if (!writeFile(path, it.value()))
                return {};
            entries.append({ it.key(), path });
        }
        const QString destination = work->filePath(name);
        if (!SimplePacker::pack(entries, destination))
            return {};
        return destination;
    }

    // Without a dimension the manifest has no vectors section, and the model id is then ignored.
    // The author is present but empty, which is not the same as absent: the rules for the book
    // record tell the two apart.
    static QByteArray manifestJson(const QString &id, std::optional<qint64> dim = std::nullopt,
                                   const QString &modelId = "e5-small")
    {
        BundleManifest m;
        m.formatVersion = 2;
        m.bookId = id;
        m.title = "Manifest title";
        m.author = "";
        m.format = "txt";
        m.bodyFileName = "book.txt";
        if (dim)
            m.vectors = BundleManifest::VectorInfo { modelId, *dim, 2, "2026-05-01T00:00:00Z" };
        return Json::toBytes(m.toJson(), QJsonDocument::Compact);
    }

    static QByteArray contentJson(const BookContentResponse &c)
    {
        return Json::toBytes(c, QJsonDocument::Compact);
    }

    // Blocks until the import has ended. Cases that must act while an import is under way call
    // importOfflinePackage() themselves and finish the task later.
    Expected<QString> import(OfflinePackageImport request)
    {
        return runToEnd(importOfflinePackage(std::move(request)));
    }

    // Reviving is switched on here, so a case that wants a deleted book refused has to switch it
    // off. The other defaults describe an ordinary package that may hold whichever book it likes.
    static OfflinePackageImport request(const QString &path, bool cloud = false,
                                        std::optional<QString> expected = std::nullopt)
    {
        OfflinePackageImport r;
        r.packagePath = path;
        r.isCloudCopy = cloud;
        r.expectedBookId = std::move(expected);
        r.reviveDeleted = true;
        return r;
    }

private Q_SLOTS:
    void init()
    {
        savedTmpDir = qgetenv("TMPDIR");
        temp = std::make_unique<QTemporaryDir>();
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(temp->isValid() && work->isValid());
        clock = std::make_unique<ManualClock>(at(8));
        LibraryTestRoot::Options options;
        options.clock = clock.get();
        root = std::make_unique<LibraryTestRoot>(options);
        // Redirected last, so the two folders and the library root are made under the usual
        // temporary location, and what lands in the case's own folder comes from the case itself.
        qputenv("TMPDIR", QFile::encodeName(temp->path()));
    }
    void cleanup()
    {
        // The environment is restored before the folder it points at is removed. The root goes
        // before the clock because it still holds a pointer to it.
        qputenv("TMPDIR", savedTmpDir);
        root.reset();
        clock.reset();
        work.reset();
        temp.reset();
    }

    // The rule the rows pin down: an id is re-keyed when it equals an old book id or continues it
    // with a dash. So "user-a-c01-0001" becomes "user-b-c01-0001", and the part after the book id
    // is kept as it is.
    void rebasingIds_data()
    {
        QTest::addColumn<QString>("from"); // the book id chapters and units carry
        QTest::addColumn<QString>("unitUid");
        QTest::addColumn<QString>("expectedUid");
        QTest::addColumn<QString>("expectedChapter");
        QTest::addColumn<QStringList>("oldIds");

        QTest::newRow("another book's ids") << "user-a"
                                            << "user-a-c01-0001"
                                            << "user-b-c01-0001"
                                            << "user-b-c01" << QStringList { "user-a" };
        QTest::newRow("already the book's") << "user-b"
                                            << "user-b-c01-0001"
                                            << "user-b-c01-0001"
                                            << "user-b-c01" << QStringList {};
        // An empty id must not be collected as an old one. Every string starts with the empty
        // string, so "-c01" would otherwise be taken for a match and turned into "user-b-c01".
        QTest::newRow("no book id at all") << ""
                                           << "loose-1"
                                           << "loose-1"
                                           << "-c01" << QStringList {};
        // Ids are judged one at a time: the unit keeps its foreign uid while its chapter, which
        // does start with the old id, is re-keyed.
        QTest::newRow("a uid that starts with no old id keeps it")
            << "user-a"
            << "other-7"
            << "other-7"
            << "user-b-c01" << QStringList { "user-a" };
        // "user-ab-1" begins with the letters of "user-a", but the next character is "b" and not a
        // dash, so it belongs to another book and stays.
        QTest::newRow("a longer id is not a prefix match")
            << "user-a"
            << "user-ab-1"
            << "user-ab-1"
            << "user-b-c01" << QStringList { "user-a" };
        QTest::newRow("the id alone") << "user-a"
                                      << "user-a"
                                      << "user-b"
                                      << "user-b-c01" << QStringList { "user-a" };
    }
    void rebasingIds()
    {
        QFETCH(QString, from);
        QFETCH(QString, unitUid);
        QFETCH(QString, expectedUid);
        QFETCH(QString, expectedChapter);
        QFETCH(QStringList, oldIds);

        // The book's own id is the target from the start; only the chapter and the unit are made
        // to carry the other id. The old ids are therefore gathered from chapters and units, not
        // from the book record.
        BookContentResponse c = content("user-b");
        c.chapters[0].id = from + "-c01";
        c.chapters[0].bookId = from;
        c.units[0].uid = unitUid;
        c.units[0].bookId = from;
        c.units[0].chapterId = from + "-c01";
        const RebasedContent rebased = rebaseContentIds(c, "user-b");
        QCOMPARE(QStringList(rebased.oldIds.values()), oldIds);
        QCOMPARE(rebased.content.units[0].uid, expectedUid);
        QCOMPARE(rebased.content.units[0].chapterId, expectedChapter);
        QCOMPARE(rebased.content.chapters[0].id, expectedChapter);
        // With no old ids there is nothing to replace, and in the row without a book id these
        // fields start out empty, so they are not expected to name the book.
        if (!oldIds.isEmpty()) {
            QCOMPARE(rebased.content.units[0].bookId, "user-b");
            QCOMPARE(rebased.content.chapters[0].bookId, "user-b");
        }
        QCOMPARE(rebased.content.book.id, c.book.id);

        // Chunks point at the same units and chapters afterwards.
        const BookChunk chunk { unitUid + "-k1", 3, "text", {}, from + "-c01", unitUid };
        // Chunks carry no book id to learn from, so the old ids found in the content have to be
        // handed over. The row's expected set can stand in for rebased.oldIds because the two were
        // compared above.
        const QList<BookChunk> chunks
            = rebaseChunkIds({ chunk }, "user-b", QSet<QString>(oldIds.begin(), oldIds.end()));
        QCOMPARE(chunks[0].unitUid, std::optional<QString>(expectedUid));
        QCOMPARE(chunks[0].chapterId, std::optional<QString>(expectedChapter));
        // The chunk's uid follows the same prefix rule: "user-a-k1" becomes "user-b-k1", while
        // "user-ab-1-k1" is left alone.
        QCOMPARE(chunks[0].uid, expectedUid + "-k1");
        QCOMPARE(chunks[0].page, 3);
    }

    // The book record of a bundle, field by field.
    void bookRecordFromABundle_data()
    {
        QTest::addColumn<QString>("overrides"); // "title|author", "" for none
        QTest::addColumn<QString>("manifestTitle"); // "-": absent
        QTest::addColumn<QString>("manifestAuthor"); // "-": absent
        QTest::addColumn<QString>("manifestFormat"); // "-": absent
        QTest::addColumn<bool>("withCurrent");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<bool>("pdfMode");
        QTest::addColumn<bool>("scanned");

        // Title and author are looked up in the order override, manifest, library record, incoming
        // record, and the first one present is taken. The rows remove one source after another.
        QTest::newRow("overrides win") << "Mine|Me"
                                       << "M"
                                       << "MA"
                                       << "-" << true << "Mine"
                                       << "Me" << false << false;
        // Present but empty still counts as given, so the title becomes empty and does not fall
        // back to "Held title". The author is absent from the manifest and does fall back.
        QTest::newRow("an empty manifest title wins") << ""
                                                      << ""
                                                      << "-"
                                                      << "-" << true << ""
                                                      << "Held Author" << false << false;
        QTest::newRow("the library's record next") << ""
                                                   << "-"
                                                   << "-"
                                                   << "-" << true << "Held title"
                                                   << "Held Author" << false << false;
        QTest::newRow("else the incoming one") << ""
                                               << "-"
                                               << "-"
                                               << "-" << false << "Incoming title"
                                               << "Incoming Author" << false << false;
        // The placeholder is turned into an empty author, and the search stops there: "Held
        // Author" does not take its place.
        QTest::newRow("a placeholder author is none") << ""
                                                      << "-"
                                                      << "Unknown"
                                                      << "-" << true << "Held title"
                                                      << "" << false << false;
        // The incoming book is marked as scanned in every row, but the mark survives only when the
        // result is shown as PDF. Reflowed books come out as not scanned.
        QTest::newRow("pdf keeps the scanned flag") << ""
                                                    << "-"
                                                    << "-"
                                                    << "pdf" << true << "Held title"
                                                    << "Held Author" << true << true;
        // The format is compared with its case, so "PDF" falls through to reflow and loses the
        // scanned flag as well.
        QTest::newRow("PDF in capitals is not pdf") << ""
                                                    << "-"
                                                    << "-"
                                                    << "PDF" << true << "Held title"
                                                    << "Held Author" << false << false;
    }
    void bookRecordFromABundle()
    {
        QFETCH(QString, overrides);
        QFETCH(QString, manifestTitle);
        QFETCH(QString, manifestAuthor);
        QFETCH(QString, manifestFormat);
        QFETCH(bool, withCurrent);
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(bool, pdfMode);
        QFETCH(bool, scanned);

        const QString id = "user-record";
        BookContentResponse incoming = content(id, "epub");
        incoming.book.title = "Incoming title";
        incoming.book.author = "Incoming Author";
        incoming.book.isScanned = true;
        incoming.book.importedAt = at(10);
        BookContentResponse current = content(id, "epub");
        current.book.title = "Held title";
        current.book.author = "Held Author";
        current.book.importedAt = at(3);
        // The held book has no units, so the comparison at the end proves that the units were
        // taken from the incoming content.
        current.units.clear();
        // The book is stored in every row because the override is set on a stored book, and
        // makeBook() takes no argument for it. Whether the held record counts is decided by the
        // argument alone: the row without it gets the incoming title although the book is in the
        // library.
        QVERIFY(LocalBookStore::saveContent(current));
        if (!overrides.isEmpty()) {
            const QStringList parts = overrides.split('|');
            QVERIFY(LocalBookStore::updateTitleAuthor(id, parts[0], parts[1], false));
        }
        BundleManifest manifest;
        // "-" stands for a field the manifest lacks, and an empty string for one that is there but
        // empty. The table needs both since they lead to different results.
        const auto given = [](const QString &v) {
            return v == "-" ? std::optional<QString>() : std::optional<QString>(v);
        };
        manifest.title = given(manifestTitle);
        manifest.author = given(manifestAuthor);
        manifest.format = given(manifestFormat);
        const BookContentResponse made
            = makeBook(incoming, withCurrent ? std::optional(current) : std::nullopt, manifest);
        QCOMPARE(made.book.title, title);
        QCOMPARE(made.book.author, author);
        QCOMPARE(made.book.renderMode,
                 std::optional(pdfMode ? RenderMode::Pdf : RenderMode::Reflow));
        QCOMPARE(made.book.isScanned, std::optional<bool>(scanned));
        // The time of the first import is kept: the held 3:00 beats the incoming 10:00, which is
        // used only when no held record is passed.
        QCOMPARE(made.book.importedAt, std::optional(withCurrent ? at(3) : at(10)));
        QCOMPARE(Json::encode(made.units), Json::encode(incoming.units));
    }

    void bookmarkMerge_data()
    {
        QTest::addColumn<QList<BookmarkEntry>>("package");
        QTest::addColumn<QList<BookmarkEntry>>("local");
        QTest::addColumn<QList<BookmarkEntry>>("merged");

        const BookmarkEntry p3 { "page-3", "P3", at(10) };
        const BookmarkEntry p5 { "page-5", "P5 package", at(12) };
        const BookmarkEntry l5 { "page-5", "P5 local", at(11) };
        const BookmarkEntry l5tie { "page-5", "P5 local", at(12) };
        const BookmarkEntry l7 { "page-7", "P7", at(9) };
        // One entry remains per position. For page-5 the package's 12:00 beats the local 11:00,
        // and the result is then sorted by date: 12:00, 10:00, 9:00.
        QTest::newRow("later wins, newest first")
            << QList { p3, p5 } << QList { l5, l7 } << QList { p5, p3, l7 };
        QTest::newRow("a tie keeps the local one")
            << QList { p3, p5 } << QList { l5tie, l7 } << QList { l5tie, p3, l7 };
        // This entry is dated 8:00, earlier than the 10:00 one before it, and still wins. Within a
        // package the order of the list decides, not the date.
        const BookmarkEntry p3late { "page-3", "P3 again", at(8) };
        QTest::newRow("the package's last entry of a position wins")
            << QList { p3, p3late } << QList<BookmarkEntry> {} << QList { p3late };
        // The merge also tidies the local list when the package brings nothing: the two entries
        // for page-5 become one, dated 12:00, and the result is sorted.
        QTest::newRow("an empty package folds the local ones")
            << QList<BookmarkEntry> {} << QList { l5, l7, l5tie } << QList { l5tie, l7 };
    }
    void bookmarkMerge()
    {
        QFETCH(QList<BookmarkEntry>, package);
        QFETCH(QList<BookmarkEntry>, local);
        QFETCH(QList<BookmarkEntry>, merged);
        QCOMPARE(mergeBookmarks(package, local), merged);
    }

    // The package's position is taken when there is no local one, or when both are dated and the
    // package's date is strictly later. A missing date on either side favours the local position.
    void readingPositionRule_data()
    {
        QTest::addColumn<bool>("localUnit");
        QTest::addColumn<QDateTime>("localDate"); // invalid: none
        QTest::addColumn<QDateTime>("packageDate"); // invalid: none
        QTest::addColumn<bool>("applied");

        QTest::newRow("package newer") << true << at(9) << at(10) << true;
        QTest::newRow("same time") << true << at(9) << at(9) << false;
        QTest::newRow("package older") << true << at(9) << at(8) << false;
        QTest::newRow("package undated") << true << at(9) << QDateTime() << false;
        QTest::newRow("local undated") << true << QDateTime() << at(10) << false;
        // With no local unit the dates are not consulted: the package's 8:00 is applied over a
        // leftover local date of 9:00.
        QTest::newRow("no local position") << false << at(9) << at(8) << true;
        QTest::newRow("no local position, package undated")
            << false << QDateTime() << QDateTime() << true;
    }
    void readingPositionRule()
    {
        QFETCH(bool, localUnit);
        QFETCH(QDateTime, localDate);
        QFETCH(QDateTime, packageDate);
        QFETCH(bool, applied);
        const auto date = [](const QDateTime &d) {
            return d.isValid() ? std::optional<QDateTime>(d) : std::nullopt;
        };
        QCOMPARE(packagePositionWins(localUnit ? std::optional<QString>("u") : std::nullopt,
                                     date(localDate), date(packageDate)),
                 applied);

        // The same through an import: what the keys hold afterwards.
        const QString id = "user-pos";
        Defaults &defaults = root->defaults();
        const QDateTime old = at(5);
        if (localUnit)
            defaults.setValue(progressKey(id, "unitUid"), id + "-local");
        // Set even in the rows without a local unit, so a position that is applied must be seen to
        // overwrite the old 0.1 with 0.7.
        defaults.setValue(progressKey(id, "pct"), 0.1);
        if (localDate.isValid())
            defaults.setValue(progressKey(id, "updatedAt"), localDate);
        BackupProgress progress { id + "-u1", 0.7, date(packageDate) };
        const QString path = package({ { "content.json", contentJson(content(id, "txt")) },
                                       { "book.txt", "Some text of the book." },
                                       { "progress.json", Json::toBytes(progress) } });
        QCOMPARE(import(request(path)).valueOr(QString()), id);
        // Unit, percentage and date must move together. The checks from here on would show a mix,
        // such as the package's unit beside the local percentage.
        QCOMPARE(defaults.string(progressKey(id, "unitUid")),
                 applied         ? id + "-u1"
                     : localUnit ? id + "-local"
                                 : QString());
        QCOMPARE(defaults.real(progressKey(id, "pct")), applied ? 0.7 : 0.1);
        const QDateTime stored = defaults.date(progressKey(id, "updatedAt"));
        // One row applies a position that has no date. It has no local date either, so both sides
        // are the invalid date there.
        QCOMPARE(stored, applied && packageDate.isValid() ? packageDate : localDate);
        Q_UNUSED(old);
    }

    // The file's bytes decide, not its name. A real PDF called "book.epub" ends up as "book.pdf"
    // and the book's format changes with it; anything that does not begin like a PDF is left as it
    // was.
    void normalizingTheBodyFile_data()
    {
        QTest::addColumn<QString>("epub"); // what "book.epub" holds
        QTest::addColumn<QString>("pdf"); // what "book.pdf" holds beforehand; "" none
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("after"); // body files left
        // In the failing rows this is not compared with a result, as there is none. It stays
        // "epub" so that the last check does not look for the real PDF's bytes.
        QTest::addColumn<QString>("format");

        QTest::newRow("PDF under the EPUB name")
            << "pdf"
            << "" << false << QStringList { "book.pdf" } << "pdf";
        QTest::newRow("with an identical book.pdf")
            << "pdf"
            << "pdf" << false << QStringList { "book.pdf" } << "pdf";
        // Two different PDFs cannot both become "book.pdf", so the call fails and leaves both
        // files in place without choosing one.
        QTest::newRow("with a different book.pdf")
            << "pdf"
            << "other" << true << QStringList { "book.epub", "book.pdf" } << "epub";
        // The file is shorter than the "%PDF" a PDF begins with, so it cannot be recognised as
        // one. That is no error, and the book stays an EPUB.
        QTest::newRow("3 bytes") << "short"
                                 << "" << false << QStringList { "book.epub" } << "epub";
        QTest::newRow("a ZIP") << "zip"
                               << "" << false << QStringList { "book.epub" } << "epub";
        // The opening bytes alone are not enough to rename the file. Content that claims to be a
        // PDF and does not hold up is refused and left under its name.
        QTest::newRow("starts like a PDF but is none")
            << "fake"
            << "" << true << QStringList { "book.epub" } << "epub";
    }
    void normalizingTheBodyFile()
    {
        QFETCH(QString, epub);
        QFETCH(QString, pdf);
        QFETCH(bool, fails);
        QFETCH(QStringList, after);
        QFETCH(QString, format);

        const QByteArray realPdf = readFile(fixture("sample.pdf"));
        QVERIFY(!realPdf.isEmpty());
        // "other" is the real PDF with one more comment line, so it differs from "pdf" in its
        // bytes while it still begins as the same document. That makes the comparison between the
        // two files the thing under test.
        const QMap<QString, QByteArray> bodies {
            { "pdf", realPdf },
            { "other", realPdf + "%% trailing\n" },
            { "short", "%PD" },
            { "zip", readFile(fixture("sample.epub")) },
            { "fake", "%PDF-1.4 but nothing else" },
        };
        const QString folder = work->filePath("bundle");
        QVERIFY(writeFile(QDir(folder).filePath("book.epub"), bodies.value(epub)));
        if (!pdf.isEmpty())
            QVERIFY(writeFile(QDir(folder).filePath("book.pdf"), bodies.value(pdf)));
        const BookContentResponse c = content("user-n", "epub");
        const Expected<BookContentResponse> normalized = normalizeBodyFile(c, folder);
        QCOMPARE(!normalized, fails);
        if (fails)
            QCOMPARE(bookSyncErrorCase(normalized.error()),
                     std::optional(BookSyncError::InvalidPackage));
        else {
            QCOMPARE(normalized->book.format, format);
            QCOMPARE(normalized->book.renderMode == RenderMode::Pdf, format == "pdf");
            QCOMPARE(Json::encode(normalized->units), Json::encode(c.units));
        }
        // The folder is listed in name order, so the expected lists put "book.epub" before
        // "book.pdf".
        QCOMPARE(QDir(folder).entryList(QDir::Files), after);
        if (format == "pdf")
            QCOMPARE(readFile(QDir(folder).filePath("book.pdf")), realPdf);
    }

    // Every failure leaves no temporary folder and the library as it was.
    void importFailures_data()
    {
        // The pair of domain and code tells which stage refused the package: the packer for a
        // damaged archive, the bundle or sync errors for contents that break a rule, and the URL
        // error for a sign-out.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");

        const QString bundle = BookBundleManager::errorDomain;
        const QString packer = SimplePacker::errorDomain;
        const QString sync = bookSyncErrorDomain;
        QTest::newRow("no content") << "noContent" << bundle << -4;
        QTest::newRow("another book") << "mismatch" << bundle << -5;
        // The manifest announces vectors but the package has no chunks.json. A cloud copy has to
        // be complete, so the import fails as a whole.
        QTest::newRow("incomplete cloud copy") << "incomplete" << bundle << -7;
        // The vectors come to 162 bytes where ten rows of four floats need 160. An ordinary
        // package with two surplus bytes is accepted, as the self-check rows further down show; a
        // cloud copy is not.
        QTest::newRow("cloud copy 2 bytes over") << "ragged" << bundle << -7;
        QTest::newRow("deleted book as a cloud copy")
            << "removed" << sync << int(BookSyncError::Removed);
        QTest::newRow("signed out during the unpack")
            << "signOut" << UrlError::domain << UrlError::cancelled;
        QTest::newRow("a book id climbing out")
            << "climbingId" << sync << int(BookSyncError::InvalidPackage);
        QTest::newRow("a body name climbing out")
            << "climbingBody" << sync << int(BookSyncError::InvalidPackage);
        QTest::newRow("a model id climbing out")
            << "climbingModel" << sync << int(BookSyncError::InvalidPackage);
        QTest::newRow("cut inside an entry") << "cut" << packer << -6;
        QTest::newRow("a name that is not UTF-8") << "badName" << packer << -7;
        QTest::newRow("a flipped byte") << "flipped" << packer << -9;
        // Its content.json comes first and is never written.
        QTest::newRow("an entry in a sub-folder") << "nested" << packer << -10;
    }
    void importFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, domain);
        QFETCH(int, code);

        // A book the library holds already, whose files must not change.
        const QString id = "user-held";
        BookContentResponse held = content(id, "txt");
        QVERIFY(writeFile(LocalBookStore::txtPath(id), "Some text of the book."));
        QVERIFY(LocalBookStore::saveContent(held));
        // Both snapshots are taken once the held book is in place and before anything is tried,
        // and they are compared again after the failure.
        const QMap<QString, QByteArray> before = fileBytesUnder(LocalBookStore::libraryDirectory());
        const QVariantMap defaultsBefore = root->defaults().dictionaryRepresentation();

        // The incoming book has the held one's id but another title and another text, so even a
        // partly finished import would change bytes in the library and be noticed.
        BookContentResponse incoming = content(id, "txt");
        incoming.book.title = "A new title";
        QMap<QString, QByteArray> files { { "content.json", contentJson(incoming) },
                                          { "book.txt", "Other text." },
                                          { "manifest.json", manifestJson(id) } };
        // The path is filled in further down, since the package can be built only after the case
        // has altered its files.
        OfflinePackageImport r = request({});
        if (kind == "noContent")
            files.remove("content.json");
        if (kind == "mismatch")
            r.expectedBookId = "user-other";
        // The three cloud cases start from a set whose sizes agree: 10 chunks of dimension 4 make
        // 40 floats. The first two then break one part of it, and the third leaves it whole so
        // that the deletion is the sole reason to refuse.
        if (kind == "incomplete" || kind == "ragged" || kind == "removed") {
            r.isCloudCopy = true;
            r.expectedBookId = id;
            files["manifest.json"] = manifestJson(id, 4);
            files["chunks.json"] = chunksJson(id, 10);
            files["vectors_384d_e5-small.bin"] = floats(40);
        }
        if (kind == "incomplete")
            files.remove("chunks.json");
        if (kind == "ragged")
            files["vectors_384d_e5-small.bin"] = floats(40) + "xx";
        if (kind == "removed")
            LocalBookStore::markLocallyRemoved(id);
        if (kind == "climbingId") {
            BookContentResponse climbing = content("../../x", "txt");
            files["content.json"] = contentJson(climbing);
        }
        // manifestJson() has a fixed body name, so the finished JSON is taken apart to put in one
        // that points outside the folder.
        if (kind == "climbingBody") {
            QJsonObject m = Json::parseObject(manifestJson(id)).value();
            m["bodyFileName"] = "../../.ssh/id_rsa";
            files["manifest.json"] = Json::toBytes(m);
        }
        // The dimension has to be given as well, because the model id is written only as part of
        // the vectors section.
        if (kind == "climbingModel")
            files["manifest.json"] = manifestJson(id, 4, "../../evil");
        if (kind == "nested")
            files["sub/book.txt"] = "Text in a sub-folder.";
        QString path = package(files);
        QVERIFY(!path.isEmpty());
        // These cases damage the finished package's bytes, since a list of files can only describe
        // a well-formed one.
        if (kind == "cut" || kind == "flipped" || kind == "badName") {
            QByteArray bytes = readFile(path);
            if (kind == "cut")
                bytes.chop(12);
            // One bit changes and the size stays the same, so the damage must be reported as -9
            // and not as the -6 of a package cut short.
            if (kind == "flipped")
                bytes[bytes.size() - 6] = char(bytes[bytes.size() - 6] ^ 0x20);
            if (kind == "badName") {
                // The byte 0xff does not occur in valid UTF-8. It replaces a single byte of the
                // first "book.txt" found, so no length in the package changes.
                const qsizetype name = bytes.indexOf("book.txt");
                QVERIFY(name > 0);
                bytes[name] = char(0xff);
            }
            QVERIFY(writeFile(path, bytes));
        }
        r.packagePath = path;
        if (kind == "removed")
            r.reviveDeleted = true; // a cloud copy is refused all the same

        if (kind == "signOut") {
            root->signIn("reader-1");
            // The pool is held busy, so the unpack cannot end before the
            // sign-out whatever the machine's load.
            QThreadPool *pool = QThreadPool::globalInstance();
            const int threads = pool->maxThreadCount();
            pool->setMaxThreadCount(1);
            // Starts with no permits, so the job below occupies the pool's one thread until the
            // release.
            QSemaphore hold;
            pool->start([&hold] { hold.acquire(); });
            // The task starts running as soon as it is created and gives control back at its first
            // wait. The import is therefore already under way when the sign-out comes, and has to
            // notice it afterwards.
            QCoro::Task<Expected<QString>> task = importOfflinePackage(std::move(r));
            root->signOut(); // while the package waits to be unpacked on the pool
            hold.release();
            const Expected<QString> outcome = runToEnd(std::move(task));
            // Put back before the checks, because a failing check returns from the function at
            // once and later cases would be left with a pool of one thread.
            pool->setMaxThreadCount(threads);
            QVERIFY(!outcome);
            QCOMPARE(outcome.error().domain, domain);
            QCOMPARE(outcome.error().code, code);
        } else {
            const Expected<QString> outcome = import(std::move(r));
            QVERIFY2(!outcome, qPrintable(outcome.valueOr(QString())));
            QCOMPARE(outcome.error().domain, domain);
            QCOMPARE(outcome.error().code, code);
        }
        QCOMPARE(importFolders(), QStringList());
        // Compares names and contents of the files under the library folder, so a file that was
        // added, removed or rewritten would be noticed.
        QCOMPARE(fileBytesUnder(LocalBookStore::libraryDirectory()), before);
        // The deletion mark was set after the snapshot of the defaults, so for that case they
        // cannot be expected to match. The files still have to.
        if (kind != "removed")
            QCOMPARE(root->defaults().dictionaryRepresentation(), defaultsBefore);
        // Probes for the last parts of the climbing names, "x" and "evil", in the case's own
        // folders outside the library, which the comparison above does not cover.
        QVERIFY(!QFileInfo::exists(work->filePath("x")));
        QVERIFY(!QFileInfo::exists(QDir(temp->path()).filePath("evil")));
    }

    // A book already in Recently Deleted comes back only when revived.
    void deletedBooksAreRefusedUnlessRevived()
    {
        const QString id = "user-gone";
        LocalBookStore::markLocallyRemoved(id);
        const QString path = package({ { "content.json", contentJson(content(id, "txt")) },
                                       { "book.txt", "Some text of the book." } });
        // The same package is used twice, so the flag alone makes the difference between the
        // refusal and the book coming back.
        OfflinePackageImport refused = request(path);
        refused.reviveDeleted = false;
        const Expected<QString> outcome = import(std::move(refused));
        QVERIFY(!outcome);
        QCOMPARE(bookSyncErrorCase(outcome.error()), std::optional(BookSyncError::Removed));
        QVERIFY(!LocalBookStore::hasContent(id));

        QStringList revived;
        OfflinePackageImport revive = request(path);
        // The callback is how the caller learns which book to revive in its own records. It must
        // be called once with the book's id, while the local deletion mark is cleared by the
        // import itself.
        revive.reviveTombstone = [&revived](const QString &bookId) { revived.append(bookId); };
        QCOMPARE(import(std::move(revive)).valueOr(QString()), id);
        QCOMPARE(revived, QStringList { id });
        QVERIFY(!LocalBookStore::isLocallyRemoved(id));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
    }

    // Page texts known from the package count as recognised pages; a body
    // equal to the library's is left as it is.
    void pagesAndIdenticalBodies()
    {
        const QString id = "user-pages";
        QStringList texts;
        // Twelve pages reach two digits, so a list of page numbers ordered as text (1, 10, 11, 12,
        // 2 and so on) would not pass.
        for (int i = 1; i <= 12; ++i)
            texts << QStringLiteral("Text of page %1.").arg(i);
        // The package has no body file at all: the page texts in the content are enough for this
        // import to succeed.
        const QString paged
            = package({ { "content.json", contentJson(pagedContent(id, texts)) } }, "paged.folivo");
        QCOMPARE(import(request(paged)).valueOr(QString()), id);
        QVariantList pages;
        for (qint64 i = 1; i <= 12; ++i)
            pages << i;
        QCOMPARE(root->defaults().array("folivo.ocr." + id + ".completedPages"), pages);

        const QString textId = "user-same";
        QVERIFY(writeFile(LocalBookStore::txtPath(textId), "Some text of the book."));
        // Equal contents would look the same whether or not the file was written again, so the
        // modification time is what shows that it was left alone.
        const QDateTime before = QFileInfo(LocalBookStore::txtPath(textId)).lastModified();
        const QString same = package({ { "content.json", contentJson(content(textId, "txt")) },
                                       { "book.txt", "Some text of the book." } },
                                     "same.folivo");
        QCOMPARE(import(request(same)).valueOr(QString()), textId);
        QCOMPARE(QFileInfo(LocalBookStore::txtPath(textId)).lastModified(), before);
        QVERIFY(!root->defaults().contains("folivo.ocr." + textId + ".completedPages"));

        // Both text bodies: the Markdown one is what stays.
        const QString both = package({ { "content.json", contentJson(content(textId, "txt")) },
                                       { "book.txt", "Plain text." },
                                       { "book.md", "# Marked text." } },
                                     "both.folivo");
        QCOMPARE(import(request(both)).valueOr(QString()), textId);
        QCOMPARE(readFile(LocalBookStore::txtPath(textId)), QByteArray("# Marked text."));
    }

    // The restored vectors must fill whole rows of the manifest's size.
    void vectorSelfCheck_data()
    {
        // The number of floats must equal chunks times the manifest's dimension: 10 x 384 = 3840
        // floats, or 15360 bytes. Surplus bytes that do not make up a whole float are cut off and
        // are no reason to drop the vectors.
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QByteArray>("vectors");
        QTest::addColumn<qint64>("dim");
        QTest::addColumn<qint64>("installedBytes"); // -1: nothing installed
        QTest::addColumn<QString>("log");

        QTest::newRow("whole rows") << 10 << floats(3840) << qint64(384) << qint64(15360) << "";
        QTest::newRow("two bytes over")
            << 10 << (floats(3840) + "zz") << qint64(384) << qint64(15360) << "";
        // 3841 floats cannot be shared out among 10 chunks, so the vectors are dropped. The book
        // itself is still imported.
        QTest::newRow("one float over")
            << 10 << floats(3841) << qint64(384) << qint64(-1) << "(chunks: 10, elements: 3841)";
        // The floats do make 10 whole rows, but of 384 and not of the 100 the manifest states.
        // Filling whole rows is not enough; the size has to match too.
        QTest::newRow("rows of another size than the manifest's")
            << 10 << floats(3840) << qint64(100) << qint64(-1) << "(chunks: 10, elements: 3840)";
        // Without chunks there is nothing the 8 floats could belong to, and no row count to divide
        // them by.
        QTest::newRow("no chunks")
            << 0 << floats(8) << qint64(384) << qint64(-1) << "(chunks: 0, elements: 8)";
    }
    void vectorSelfCheck()
    {
        QFETCH(int, chunks);
        QFETCH(QByteArray, vectors);
        QFETCH(qint64, dim);
        QFETCH(qint64, installedBytes);
        QFETCH(QString, log);

        const QString id = "user-vec";
        const QString path = package({ { "content.json", contentJson(content(id, "txt")) },
                                       { "book.txt", "Some text of the book." },
                                       { "manifest.json", manifestJson(id, dim) },
                                       { "chunks.json", chunksJson(id, chunks) },
                                       { "vectors_384d_e5-small.bin", vectors } });
        // The message is printed during the import, so the whole run is captured. A passing
        // self-check must print nothing under the import's tag.
        const QString printed
            = capturingStdout([&] { QCOMPARE(import(request(path)).valueOr(QString()), id); });
        if (log.isEmpty())
            QVERIFY(!printed.contains("[folivo:import]"));
        else
            QVERIFY2(printed.contains("[folivo:import] Vector dimension self-check failed, "
                                      "dropping the package's vectors "
                                      + log),
                     qPrintable(printed));
        const QString vectorFile = LocalBookStore::vectorsPath(id, QStringLiteral("e5-small"));
        // Dropped vectors must leave no trace: no file, no current index, and no vectors section
        // in the stored manifest, which would otherwise promise an index the book does not have.
        if (installedBytes < 0) {
            QVERIFY(!QFileInfo::exists(vectorFile));
            QVERIFY(!LocalBookStore::hasCurrentVectorIndex(id));
            const std::optional<BundleManifest> manifest = LocalBookStore::readManifest(id);
            QVERIFY(manifest && !manifest->vectors);
        } else {
            QCOMPARE(QFileInfo(vectorFile).size(), installedBytes);
            // For the row with two bytes over, this shows that the surplus was cut from the end
            // and the floats before it are untouched.
            QCOMPARE(readFile(vectorFile), vectors.left(installedBytes));
            QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
            QCOMPARE(LocalBookStore::resolveModelId(id), QStringLiteral("e5-small"));
        }
        QCOMPARE(importFolders(), QStringList());
    }

    // A backup with its index is being brought back when the library moves
    // to another folder (sync turned on, or back off) while the index write
    // waits its turn at the index writer: the index is named when the write
    // runs, in the folder the library is in by then, so the book comes up
    // there with its index current. Named before the switch, the index went
    // to the folder left, and the book had none.
    void indexWaitingToBeWrittenWhenTheLibrarySwitches_data()
    {
        QTest::addColumn<bool>("turningOff");
        QTest::newRow("sync turned on") << false;
        QTest::newRow("sync turned off") << true;
    }
    void indexWaitingToBeWrittenWhenTheLibrarySwitches()
    {
        QFETCH(bool, turningOff);
        namespace Migration = AccountStorageMigration;
        const QString alice = QStringLiteral("user-alice-1");
        AccountSyncStorage &storage = root->storage();
        root->signIn(alice);
        // Moves the library into the account's folder. In one row this is the switch under test,
        // in the other it is only the preparation.
        const auto activate = [&] {
            return Migration::migrateIntoAccountStorage(storage, alice, {}, nullptr, clock->now(),
                                                        {}, {});
        };
        if (turningOff)
            QVERIFY(activate());
        const QString deviceBooks = storage.stateRoot() + QStringLiteral("/localBooks");
        const QString accountBooks
            = storage.accountDirectory(alice) + QStringLiteral("/localBooks");
        // The folder the import starts in and the one the library has moved to before the index is
        // written. The rest of the case is written in these two terms and serves both directions.
        const QString left = turningOff ? accountBooks : deviceBooks;
        const QString reached = turningOff ? deviceBooks : accountBooks;
        QCOMPARE(LocalBookStore::libraryDirectory(), left);

        const QString id = QStringLiteral("user-held");
        const QString model = QStringLiteral("held-model");
        // Three chunks of dimension 4 give 12 floats. The entry in the package is named after
        // another dimension and model; the manifest's 4 and "held-model" are what count, as the
        // paths checked below show.
        const QByteArray vectors = floats(3 * 4);
        const QString path = package({ { "content.json", contentJson(content(id, "txt")) },
                                       { "book.txt", "Some text of the book." },
                                       { "manifest.json", manifestJson(id, 4, model) },
                                       { "chunks.json", chunksJson(id, 3) },
                                       { "vectors_384d_e5-small.bin", vectors } });

        // The writer is busy with another index when the import's turns up.
        BusyIndexWriter busy(LocalBookStore::state().indexWriter(), work->path());
        // The import may start only once the writer is truly occupied. Otherwise its index could
        // be written before the switch and the case would test nothing.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(busy.hold.isHeld(), 20000);

        QCoro::Task<Expected<QString>> importing = importOfflinePackage(request(path));
        // The book takes the manifest's model just before its index is
        // handed to the writer, in the same turn.
        const auto modelOf = [&id] {
            // While the content is missing or has no model yet, this is an empty string, which
            // differs from the expected model and keeps the wait going.
            const std::optional<BookContentResponse> stored = LocalBookStore::loadContent(id);
            return stored && stored->book.modelId ? *stored->book.modelId : QString();
        };
        // The stored model is the sign that the import has reached the writer's queue. Switching
        // earlier would exercise another moment of the import.
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(modelOf(), model, 20000);
        // Confirms that the index is still waiting. Were it already written, the switch would come
        // too late to matter.
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(id));

        if (turningOff)
            QVERIFY(Migration::returnDeletedAccountBooks(storage, alice));
        else
            QVERIFY(activate());
        QCOMPARE(LocalBookStore::libraryDirectory(), reached);

        // Frees the writer, so the import's index gets its turn with the library already in its
        // new folder.
        QVERIFY(busy.finish());
        const Expected<QString> outcome = runToEnd(std::move(importing));
        QVERIFY2(outcome, qPrintable(outcome ? QString() : outcome.error().toString()));
        QCOMPARE(*outcome, id);

        // Every file of the book, its index among them, in the library's
        // folder now; the book opens and its index reads back as packed.
        const QStringList files {
            LocalBookStore::contentPath(id),        LocalBookStore::txtPath(id),
            LocalBookStore::manifestPath(id),       LocalBookStore::chunksPath(id, model),
            LocalBookStore::vectorsPath(id, model), LocalBookStore::vectorProgressPath(id, model)
        };
        for (const QString &file : files) {
            // The slash matters: without it a sibling folder whose name merely begins the same way
            // would also be accepted.
            QVERIFY2(file.startsWith(reached + QLatin1Char('/')), qPrintable(file));
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        }
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        const std::optional<LocalBookStore::ChunksAndVectors> index
            = LocalBookStore::loadChunksAndVectors(id);
        QVERIFY(index);
        QCOMPARE(index->chunks.size(), 3);
        QCOMPARE(index->chunks.at(2).text, QStringLiteral("Chunk 3"));
        QCOMPARE(BookIOActor::vectorBytes(index->vectors), vectors);
        // Nothing of the index in the folder left.
        for (const QString &folder : { QStringLiteral("/chunks"), QStringLiteral("/vectors") }) {
            // A folder that does not exist yields no entries, so the check also passes when the
            // old library folder is gone altogether.
            QDirIterator it(left + folder, QDir::Files | QDir::Hidden);
            while (it.hasNext()) {
                const QString name = it.next();
                QVERIFY2(!QFileInfo(name).fileName().startsWith(id), qPrintable(name));
            }
        }
    }

    void realBooksComeBackEqual_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("EPUB") << "epub";
        QTest::newRow("PDF") << "pdf";
    }
    void realBooksComeBackEqual()
    {
        QFETCH(QString, format);
        const Expected<BookContentResponse> imported = format == "epub"
            ? LocalEpubImporter::importEpub(
                QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub"),
                QStringLiteral("lantern.epub"))
            : LocalPdfImporter::importPdf(fixture("sample.pdf"), QStringLiteral("sample.pdf"));
        QVERIFY(imported);
        const QString id = imported->book.id;
        // The stored content is the reference for the comparison, read back in the same way as the
        // restored one later on.
        const std::optional<BookContentResponse> stored = LocalBookStore::loadContent(id);
        QVERIFY(stored);
        const QString body
            = format == "epub" ? LocalBookStore::epubPath(id) : LocalBookStore::pdfPath(id);
        // Read now, because the deletion below takes the book out of the library and the restored
        // file needs something to be compared with.
        const QByteArray original = readFile(body);
        QVERIFY(!original.isEmpty());

        // Listed newest first, the order in which merged bookmarks are kept, so the restored list
        // can be compared directly.
        const QList<BookmarkEntry> marks { { "page-2", "Page 2", at(7) },
                                           { "page-1", "Page 1", at(6) } };
        Bookmarks::save(marks, id);
        Defaults &defaults = root->defaults();
        const QString unit = stored->units.last().uid;
        defaults.setValue(progressKey(id, "unitUid"), unit);
        defaults.setValue(progressKey(id, "pct"), 0.75);
        defaults.setValue(progressKey(id, "updatedAt"), at(7));
        QList<BookChunk> chunks;
        for (int i = 0; i < 4; ++i)
            chunks.append({ QStringLiteral("%1-k%2").arg(id).arg(i),
                            i + 1,
                            QStringLiteral("Chunk %1").arg(i),
                            {},
                            {},
                            unit });
        std::vector<float> vectors;
        // 4 x 384 = 1536 values, one row per chunk. Sevenths mostly have no exact binary form, so
        // the comparison at the end passes only if the floats come back bit for bit.
        for (int i = 0; i < 4 * 384; ++i)
            vectors.push_back(float(i) / 7.0f);
        QVERIFY(runToEnd(LocalBookStore::writeIndex(id, chunks, vectors)));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        const QString model = LocalBookStore::resolveModelId(id);

        const QString path = work->filePath("backup.folivo");
        QVERIFY(runToEnd(exportBackup(id, path)));
        // The book and its bookmarks have to be gone before the import, or the checks could pass
        // on what was still in the library.
        LocalBookStore::deleteBook(id);
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(Bookmarks::load(id).isEmpty());
        // What Recently Deleted does before it brings the book back.
        QVERIFY(root->services().tombstones.markRevived(id));
        // A cloud copy of a book marked as deleted is refused even when reviving is allowed, as
        // the failure cases show, so the mark must be cleared first.
        LocalBookStore::clearLocallyRemoved(id);

        // The account's copy of the book, as Recently Deleted brings it back.
        QList<double> reported;
        OfflinePackageImport r = request(path, true, id);
        r.progress = [&reported](double f) { reported.append(f); };
        int refreshes = 0;
        QObject context;
        root->notifications().addObserver(libraryRefresh, &context,
                                          [&refreshes](const Notification &) { ++refreshes; });
        const Expected<QString> outcome = import(std::move(r));
        QVERIFY2(outcome, qPrintable(outcome ? QString() : outcome.error().localizedDescription));
        QCOMPARE(*outcome, id);
        // Pins the exact steps, their order and that none is reported twice. A change to the
        // import's stages has to be carried over here.
        QCOMPARE(reported, (QList<double> { 0.2, 0.35, 0.55, 0.9 }));
        QCOMPARE(importFolders(), QStringList());

        const std::optional<BookContentResponse> back = LocalBookStore::loadContent(id);
        QVERIFY(back);
        // Compared in encoded form, which covers whatever a unit or chapter writes to JSON without
        // listing its fields here.
        QCOMPARE(Json::encode(back->units), Json::encode(stored->units));
        QCOMPARE(Json::encode(back->chapters), Json::encode(stored->chapters));
        QCOMPARE(back->book.title, stored->book.title);
        QCOMPARE(back->book.format, stored->book.format);
        QCOMPARE(back->book.renderMode, stored->book.renderMode);
        QCOMPARE(readFile(body), original);
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        const std::optional<LocalBookStore::ChunksAndVectors> index
            = LocalBookStore::loadChunksAndVectors(id);
        QVERIFY(index);
        QCOMPARE(index->chunks.size(), chunks.size());
        QCOMPARE(index->chunks.first().text, chunks.first().text);
        // Exact equality with no tolerance: the vectors are expected to pass through export and
        // import unchanged.
        QCOMPARE(index->vectors, vectors);
        QCOMPARE(Bookmarks::load(id), marks);
        QCOMPARE(defaults.string(progressKey(id, "unitUid")), unit);
        QCOMPARE(defaults.real(progressKey(id, "pct")), 0.75);
        QCOMPARE(defaults.date(progressKey(id, "updatedAt")), at(7));
        const std::optional<BundleManifest> manifest = LocalBookStore::readManifest(id);
        QVERIFY(manifest && manifest->vectors);
        QCOMPARE(manifest->vectors->modelId, model);
        QCOMPARE(manifest->bodyFileName.value_or(QString()), "book." + format);
        // Waits up to five seconds, since the notification may be delivered after the import has
        // returned and needs the event loop to run.
        QTRY_COMPARE_WITH_TIMEOUT(refreshes, 1, 5000);
    }
};

// A core application without a GUI is enough for these cases, and it provides the event loop that
// the tasks and notifications need.
QTEST_GUILESS_MAIN(tst_BookBundleImport)
#include "tst_BookBundleImport.moc"
