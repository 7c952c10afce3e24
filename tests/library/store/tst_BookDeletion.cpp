// How a book leaves the device: deletion of exactly its files and keys,
// download removal with its failures, and the move into Recently Deleted.

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "library/store/BookSyncError.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "search/BookSearchIndex.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace folivo;

using namespace StoreTest;

namespace {

// Swaps two of the coordinator's parts for nested classes that answer from the public fields here.
// Both keep a reference back to this object, so a case can change an answer at any time by setting
// a field, even between two calls.
class FakeSync : public AccountSyncCoordinator
{
public:
    explicit FakeSync(const AccountSyncStorage &storage)
        : AccountSyncCoordinator(storage)
    {
        standIn(std::make_unique<Copies>(*this));
        standIn(std::make_unique<Journal>(*this));
    }
    // Complete and without an error is the starting state, so a download removal goes through
    // unless a case sets one of these two fields.
    bool complete = true;
    std::optional<Error> verifyError;
    // Ids in the order they were recorded, repeats included, so comparing with a one-element list
    // also proves that there was a single call.
    QStringList deletions;

private:
    class Copies : public AccountSyncCloudCopies
    {
    public:
        explicit Copies(FakeSync &fake)
            : AccountSyncCloudCopies(fake)
            , m_fake(fake)
        {
        }
        bool hasCompleteCloudCopy(const QString &) const override { return m_fake.complete; }
        // Finishes without suspending: the error set by the case becomes the failed result,
        // otherwise the result is an empty success.
        QCoro::Task<Expected<void>> verifyCloudCopy(const QString &) override
        {
            if (m_fake.verifyError)
                co_return *m_fake.verifyError;
            co_return Expected<void>();
        }

    private:
        FakeSync &m_fake;
    };
    class Journal : public AccountSyncJournalKeeper
    {
    public:
        explicit Journal(FakeSync &fake)
            : AccountSyncJournalKeeper(fake)
            , m_fake(fake)
        {
        }
        void recordBookDeletion(const QString &bookId) override { m_fake.deletions << bookId; }

    private:
        FakeSync &m_fake;
    };
};

// Replaces only the move itself. The rest is the inherited store, so deletionError() in the cases
// below reads what the real class keeps.
class FakeTrash : public BookTrashStore
{
public:
    using BookTrashStore::BookTrashStore;
    std::optional<Error> failure;
    QStringList moved;

    QCoro::Task<Expected<void>> moveToRecentlyDeleted(const QString &bookId, bool fromCloud,
                                                      std::optional<QDateTime> purgeAfter) override
    {
        if (failure)
            co_return *failure;
        // Only a deletion made on this device with no purge date given is noted. A call with other
        // arguments still succeeds but leaves the list empty, which makes the comparison in
        // retainedBookIsRecordedAndTombstoned fail.
        if (!fromCloud && !purgeAfter)
            moved << bookId;
        co_return Expected<void>();
    }
};

// Everything written to standard output while it lives (through a pipe, which
// no file size limit applies to; a few lines fit its buffer).
class CapturedOutput
{
public:
    CapturedOutput()
    {
        // Without a pipe m_saved stays -1, so standard output is left alone and text() returns
        // nothing.
        if (::pipe(m_pipe) != 0)
            return;
        // Text still waiting in the stdio buffer belongs to the time before the capture. Unless it
        // is flushed first, it would end up in the pipe and in the compared text.
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_pipe[1], STDOUT_FILENO);
    }
    // Covers the cases that leave early through a failed check before calling text(): standard
    // output is put back here, and then the read end is closed, which restore() leaves open.
    ~CapturedOutput()
    {
        restore();
        if (m_pipe[0] >= 0)
            ::close(m_pipe[0]);
    }
    // Ends the capture as well as reading it, so later output goes to the real standard output. A
    // second call finds the pipe drained and returns an empty array.
    QByteArray text()
    {
        // Must come before the loop. read() reports the end of a pipe only once no write end is
        // open, and restore() gets rid of both: the copy on standard output and m_pipe[1]. With
        // either left open the loop would block forever.
        restore();
        QByteArray out;
        char buffer[4096];
        ssize_t n;
        while (m_pipe[0] >= 0 && (n = ::read(m_pipe[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, n);
        return out;
    }

private:
    void restore()
    {
        // m_saved doubles as the flag for a running capture, so the second call, from the
        // destructor after text(), does nothing and closes no descriptor twice.
        if (m_saved < 0)
            return;
        // Flushed while standard output is still the pipe. After the switch back, the buffered
        // lines would appear on the real output and be lacking from the captured text.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        ::close(m_pipe[1]);
        m_saved = -1;
    }
    int m_pipe[2] = { -1, -1 };
    int m_saved = -1;
};

// Lists files by path relative to the folder, such as covers/<id>.png, with hidden ones included
// so that leftovers show up. Directories are not listed, so an empty folder makes no difference.
// Sorting is needed because the iterator gives no fixed order and the cases compare whole lists.
QStringList filesUnder(const QString &folder)
{
    QStringList out;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << root.relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

class tst_BookDeletion : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;
    // The library services get plain pointers to these two fakes in init(), so both have to live
    // until cleanup() has rewired the services.
    std::unique_ptr<FakeSync> sync;
    std::unique_ptr<FakeTrash> trash;

    QString library() const { return LocalBookStore::libraryDirectory(); }

    // Every per-book file the layout names, and the index files of one model.
    void writeAllFiles(const QString &id)
    {
        // The model id is the same one that ends the names of the chunk and vector files below, as
        // in chunks/<id>_bge-en.json.
        BookContentResponse c = content(id, QStringLiteral("pdf"));
        c.book.modelId = QStringLiteral("bge-en");
        // By default a failed QVERIFY returns from this helper only. The calling case is marked as
        // failed but carries on with fewer files on disk.
        QVERIFY(LocalBookStore::saveContent(c));
        LocalBookStore::writeHash(QStringLiteral("user-0123456789abcdef"), id);
        // One byte each is enough, since the cases look at which of these paths exist and not at
        // what they hold.
        for (const QString &path :
             { LocalBookStore::pdfPath(id), LocalBookStore::txtPath(id),
               LocalBookStore::epubPath(id), LocalBookStore::mobiPath(id),
               LocalBookStore::readerDocumentPath(id), LocalBookStore::docxPath(id),
               LocalBookStore::coverFilePath(id), LocalBookStore::manifestPath(id) })
            QVERIFY(writeFile(path, "x"));
        QVERIFY(writeFile(library() + "/chunks/" + id + "_bge-en.json", "[]"));
        QVERIFY(writeFile(library() + "/vectors/" + id + "_bge-en.bin", "vvvv"));
        QVERIFY(
            writeFile(library() + "/vectors/" + id + "_bge-en.progress.json",
                      R"({"completedChunks":1,"totalChunks":1,"chunkerVersion":"2.0+bge-fp16"})"));
    }

    // Builds the scoped key for folivo.progress.<id>.<field>. An empty field gives the prefix
    // shared by the keys of one book, ending in the dot.
    QString progressKey(const QString &id, const QString &field) const
    {
        return root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + id
                                                 + QLatin1Char('.') + field);
    }

private Q_SLOTS:
    // Each case on a root of its own, with the sync coordinator and the trash
    // replaced by fakes.
    void init()
    {
        // The root comes first because the fakes are built from its storage and clock.
        root = std::make_unique<LibraryTestRoot>();
        sync = std::make_unique<FakeSync>(root->storage());
        trash = std::make_unique<FakeTrash>(root->storage(), root->clock());
        // Starts from the root's own parts and exchanges two, so everything else in the library
        // stays wired as the root set it up.
        LibraryParts parts = root->services().parts();
        parts.syncCoordinator = sync.get();
        parts.trash = trash.get();
        root->services().rewire(parts);
    }
    void cleanup()
    {
        // Rewiring happens while both fakes still exist. They are then destroyed before the root
        // whose storage and clock they were given.
        root->services().rewire(root->services().parts());
        trash.reset();
        sync.reset();
        root.reset();
    }

    // ---- Deletion -----------------------------------------------------------------------

    void deletionRemovesExactlyTheBooksFiles()
    {
        const QString id = QStringLiteral("user-00000000000000a1");
        // A deletion matching on the bare id would take this book too: ...a1 is a prefix of
        // ...a10. With the separator that follows the id in file names, as in ...a1. or ...a1_,
        // the two no longer match.
        const QString neighbour = id + QStringLiteral("0"); // begins with the same characters
        writeAllFiles(id);
        writeAllFiles(neighbour);
        const QString threads = root->storage().threadsDirectory() + "/" + id + ".json";
        QVERIFY(writeFile(threads, "[]"));
        // Filtering on the longer id picks out the neighbour alone, while filtering on the shorter
        // one would return the files of both books.
        const QStringList neighbourFiles = filesUnder(library()).filter(neighbour);

        LocalBookStore::deleteBook(id);

        // One comparison checks both directions: a file left over from the deleted book or one
        // lost from the neighbour makes the lists differ.
        QCOMPARE(filesUnder(library()), neighbourFiles);
        QVERIFY(!QFileInfo::exists(threads));
        QVERIFY(LocalBookStore::isLocallyRemoved(id));
        QVERIFY(!LocalBookStore::isLocallyRemoved(neighbour));
        // The cancellation is recorded even though this case never started an import for the book.
        QVERIFY(root->services().cloudImport.pendingCancellations().contains(id));
    }

    void deletingAContentOnlyBookMakesTheFamilyFolders()
    {
        const QString id = QStringLiteral("user-00000000000000a2");
        QVERIFY(LocalBookStore::saveContent(content(id)));
        // Takes away the folders the first save made. The directory cache is cleared along with
        // them, so the second save does not rely on folders that are gone.
        QDir(library()).removeRecursively();
        LocalBookStore::clearDirectoryCache();
        QVERIFY(LocalBookStore::saveContent(content(id)));
        LocalBookStore::deleteBook(id);
        QVERIFY(!QFileInfo::exists(LocalBookStore::contentPath(id)));
        // The book had nothing but its content file, so no file was ever put into these folders.
        // After the deletion they exist and are empty, hidden entries included.
        for (const char *folder : { "pdf", "txt", "epub", "docx", "covers" }) {
            const QDir dir(library() + "/" + folder);
            QVERIFY2(dir.exists(), folder);
            QVERIFY2(dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), folder);
        }
    }

    void idWithASlashLosesOnlyItsThreadsFile()
    {
        const QString id = QStringLiteral("user-a/b");
        // In the name of the threads file the slash becomes an underscore: user-a/b gives
        // user-a_b.json.
        const QString threads = root->storage().threadsDirectory() + "/user-a_b.json";
        QVERIFY(writeFile(threads, "[]"));
        // A file the unsafe id could have reached.
        QVERIFY(writeFile(library() + "/user-a/b.json", "{}"));
        LocalBookStore::deleteBook(id);
        QVERIFY(!QFileInfo::exists(threads));
        QVERIFY(QFileInfo::exists(library() + "/user-a/b.json"));
    }

    void deletionRemovesThePerBookKeys()
    {
        const QString id = QStringLiteral("user-00000000000000a3");
        const QString longer = id + QStringLiteral("x");
        Defaults &defaults = root->defaults();
        // The last field has a dot of its own, so removing keys of the form <id>.<single word>
        // would miss it.
        for (const QString &field : { QStringLiteral("unitUid"), QStringLiteral("pct"),
                                      QStringLiteral("updatedAt"), QStringLiteral("pending.unit") })
            defaults.setValue(progressKey(id, field), QStringLiteral("v"));
        // The same prefix trap as with file names: this id is the deleted one plus an x, and its
        // key has to survive.
        defaults.setValue(progressKey(longer, QStringLiteral("pct")), 0.5);
        const QString bookmarks = root->storage().scopedDefaultsKey("folivo.bookmarks." + id);
        const QString title = root->storage().scopedDefaultsKey("folivo.bookTitleOverride." + id);
        defaults.setValue(bookmarks, QStringLiteral("[]"));
        defaults.setValue(title, QStringLiteral("Mine"));
        // Unlike the keys above, this one and the next are written without the storage's scope.
        defaults.setValue("folivo.vector." + id + ".userCancelled", true);
        defaults.setValue("folivo.ocr." + id + ".userCancelled", true);

        LocalBookStore::deleteBook(id);

        // The prefix ends in a dot, so the key of the longer id, which has an x in that place,
        // does not match and is checked separately below.
        for (const QString &key : defaults.allKeys())
            QVERIFY2(!key.startsWith(progressKey(id, QString())), qPrintable(key));
        QVERIFY(defaults.contains(progressKey(longer, QStringLiteral("pct"))));
        QVERIFY(!defaults.contains(bookmarks));
        QVERIFY(!defaults.contains("folivo.vector." + id + ".userCancelled"));
        QVERIFY(!defaults.contains("folivo.ocr." + id + ".userCancelled"));
        // The user's own title stays for the day the book comes back.
        QVERIFY(defaults.contains(title));
    }

    // The book drops out of its collections and of the search index, while the other book on the
    // same shelf and in the same tables stays.
    void deletionLeavesCollectionsAndSearchRows()
    {
        const QString id = QStringLiteral("user-00000000000000a4");
        const QString other = QStringLiteral("user-00000000000000b4");
        CollectionStore &collections = root->services().collections;
        const BookCollection shelf = collections.create(QStringLiteral("Shelf"));
        const BookCollection empty = collections.create(QStringLiteral("Empty"));
        collections.addBook(id, shelf.id);
        collections.addBook(other, shelf.id);

        // Rows of both books in the shared search index.
        QVERIFY(root->services().searchIndex.isOpen());
        // A second connection to the index's own database file lets the case plant rows and watch
        // them go. The index has to be open before this, as the inserts expect its tables to
        // exist.
        const QByteArray dbPath
            = QFile::encodeName(QDir(AppPaths::dataDir()).filePath("search-index.sqlite"));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(dbPath.constData(), &db), SQLITE_OK);
        // Each book gets one row of text and one entry giving its range of rows: 1 to 1 for the
        // deleted book and 2 to 2 for the other. These numbers follow from the order of insertion
        // into an fts table that was empty before.
        const QByteArray insert = "INSERT INTO fts(body, bookId, loc) VALUES ('a','" + id.toUtf8()
            + "','u1'),('b','" + other.toUtf8()
            + "','u1'); INSERT INTO indexed(bookId, sig, firstRow, lastRow) VALUES ('" + id.toUtf8()
            + "','s',1,1),('" + other.toUtf8() + "','s',2,2);";
        QCOMPARE(sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Prepares the query afresh on each call, so every poll sees the current rows. If the
        // database is busy, the loop ends early with a short list and QTRY_COMPARE asks again.
        const auto rows = [db](const char *table) {
            QStringList ids;
            const QByteArray sql = QByteArray("SELECT bookId FROM ") + table + " ORDER BY bookId";
            sqlite3_stmt *statement = nullptr;
            sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
            while (sqlite3_step(statement) == SQLITE_ROW)
                ids << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
            return ids;
        };

        LocalBookStore::deleteBook(id);

        QCOMPARE(collections.bookIds(shelf.id), QStringList { other });
        QCOMPARE(collections.bookIds(empty.id), QStringList {});
        // Removed later, off the caller's thread.
        QTRY_COMPARE(rows("fts"), QStringList { other });
        // QTRY_COMPARE keeps the event loop running and repeats the query until the lists agree or
        // its time is up, so the connection may be closed only after this.
        QTRY_COMPARE(rows("indexed"), QStringList { other });
        sqlite3_close(db);
        collections.deleteCollection(shelf.id);
        collections.deleteCollection(empty.id);
    }

    // ---- Download removal -------------------------------------------------------------------

    void removeDownloadKeepsWhatTheLibraryShows()
    {
        const QString id = QStringLiteral("user-00000000000000c1");
        const QString neighbour = id + QStringLiteral("0");
        writeAllFiles(id);
        writeAllFiles(neighbour);
        const QStringList neighbourFiles = filesUnder(library()).filter(neighbour);
        // Counts only the announcements that carry no object. Those naming one are ignored here,
        // whereas failedStripIsReportedAndAnnounced counts both kinds.
        int changes = 0;
        const auto token = root->notifications().addObserver(LocalBookStore::libraryDidChange,
                                                             nullptr, [&](const Notification &n) {
                                                                 if (!n.object.isValid())
                                                                     ++changes;
                                                             });

        // Runs an event loop until the removal has finished, so files and counters can be checked
        // straight afterwards.
        QCoro::waitFor(LocalBookStore::removeDownload(id));
        root->notifications().removeObserver(token);

        // The cover, hash, content and manifest files stay. The book's documents, chunks and
        // vectors have to be gone, because the full listing is compared.
        const QStringList kept
            = { "covers/" + id + ".png", id + ".hash", id + ".json", id + ".meta.json" };
        QStringList expected = neighbourFiles + kept;
        expected.sort();
        QCOMPARE(filesUnder(library()), expected);
        // The content file is rewritten and not deleted: its units are empty but the book's
        // details remain, which is why the title can still be read from it.
        const BookContentResponse stripped = *LocalBookStore::loadContent(id);
        QVERIFY(stripped.units.isEmpty());
        QCOMPARE(stripped.book.title, QStringLiteral("Title of ") + id);
        QVERIFY(LocalBookStore::isLocallyRemoved(id));
        QCOMPARE(changes, 1);
        QVERIFY(root->services().cloudImport.pendingCancellations().contains(id));
    }

    void removeDownloadChangesNothingWithoutAVerifiedCompleteCopy_data()
    {
        QTest::addColumn<bool>("verifies");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("printed");
        // Each row breaks one condition and keeps the other, which shows that either alone stops
        // the removal. Only the failed verification prints a message; an incomplete copy is passed
        // over silently.
        QTest::newRow("verification fails")
            << false << true << QByteArray("[folivo:err] Cloud copy verification failed: ");
        QTest::newRow("copy not complete") << true << false << QByteArray();
    }
    void removeDownloadChangesNothingWithoutAVerifiedCompleteCopy()
    {
        QFETCH(bool, verifies);
        QFETCH(bool, complete);
        QFETCH(QByteArray, printed);
        const QString id = QStringLiteral("user-00000000000000c2");
        writeAllFiles(id);
        const QStringList before = filesUnder(library());
        if (!verifies)
            sync->verifyError = makeBookSyncError(BookSyncError::InvalidPackage);
        sync->complete = complete;

        CapturedOutput output;
        QCoro::waitFor(LocalBookStore::removeDownload(id));
        // Taken before the checks, so that messages from a failing check reach the real output and
        // not the pipe.
        const QByteArray text = output.text();

        QCOMPARE(filesUnder(library()), before);
        QVERIFY(!LocalBookStore::isLocallyRemoved(id));
        // An empty expectation needs an exact comparison, since every text starts with an empty
        // one and the check below would pass whatever was printed.
        if (printed.isEmpty())
            QCOMPARE(text, QByteArray());
        else
            QVERIFY2(text.startsWith(printed), text.constData());
    }

    void failedStripIsReportedAndAnnounced()
    {
        const QString id = QStringLiteral("user-00000000000000c3");
        writeAllFiles(id);
        const QByteArray contentBefore = readFile(LocalBookStore::contentPath(id));
        int changes = 0;
        const auto token = root->notifications().addObserver(
            LocalBookStore::libraryDidChange, nullptr, [&](const Notification &) { ++changes; });

        // Writes of more than a few bytes fail while the limit holds: the
        // removals go through, the rewrite of the content file does not.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error. Its default action would
        // end the whole test process.
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Copying the saved limits keeps the hard one as it was. Only the soft limit is lowered,
        // which an ordinary process may raise again afterwards.
        struct rlimit small = saved;
        // Sixteen bytes is far less than the content file needs. Deleting files writes nothing to
        // them, so it is not held up.
        small.rlim_cur = 16;
        CapturedOutput output;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QCoro::waitFor(LocalBookStore::removeDownload(id));
        // The limit applies to the whole process, so it is lifted right after the call, before any
        // check that could return early.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        const QByteArray text = output.text();
        root->notifications().removeObserver(token);

        QVERIFY(!QFileInfo::exists(LocalBookStore::pdfPath(id)));
        // The failed rewrite leaves the earlier content complete, neither shortened nor missing.
        QCOMPARE(readFile(LocalBookStore::contentPath(id)), contentBefore);
        QVERIFY2(text.startsWith("[folivo:err] Unable to strip downloaded book: "),
                 text.constData());
        // The book counts as removed and not readable although its old content file, units
        // included, is still on disk.
        QVERIFY(LocalBookStore::isLocallyRemoved(id));
        QVERIFY(!LocalBookStore::isLocallyReadable(id));
        QCOMPARE(changes, 1);
    }

    void offloadOnlyWithACompleteCopy()
    {
        const QString id = QStringLiteral("user-00000000000000c4");
        writeAllFiles(id);
        sync->complete = false;
        QVERIFY(!LocalBookStore::offloadIfCloudBacked(id));
        // Lets work queued on the main thread run first. Otherwise a removal that was wrongly
        // scheduled would go unnoticed, because the file would still be there at this moment.
        QVERIFY(LibraryTestRoot::drainMainThread());
        QVERIFY(QFileInfo::exists(LocalBookStore::pdfPath(id)));

        sync->complete = true;
        QVERIFY(LocalBookStore::offloadIfCloudBacked(id));
        QVERIFY(QFileInfo::exists(LocalBookStore::pdfPath(id))); // started, not run inline
        QTRY_VERIFY(!QFileInfo::exists(LocalBookStore::pdfPath(id)));
    }

    // ---- Into Recently Deleted ------------------------------------------------------------------

    void retainedBookIsRecordedAndTombstoned()
    {
        const QString id = QStringLiteral("user-00000000000000d1");
        LocalBookStore::retainDeletedBook(id);
        // Shows that the move was asked for once, as a deletion made here and with no purge date,
        // since the fake notes no other kind.
        QCOMPARE(trash->moved, QStringList { id });
        QCOMPARE(sync->deletions, QStringList { id });
        QVERIFY(root->services().tombstones.isDeleted(id));
        QCOMPARE(trash->deletionError(), QString());
    }

    void failedMoveIsShownAndRecordsNothing()
    {
        const QString id = QStringLiteral("user-00000000000000d2");
        // Of the three values only the message is seen again below, in the printed line and in
        // deletionError().
        trash->failure = Error(QStringLiteral("folivo.trash"), 1, QStringLiteral("No room"));
        CapturedOutput output;
        LocalBookStore::retainDeletedBook(id);
        QCOMPARE(output.text(),
                 QByteArray("[folivo:err] Unable to retain deleted book: No room\n"));
        QCOMPARE(trash->deletionError(), QStringLiteral("No room"));
        // The outcome of the move decides what follows. With the book not in Recently Deleted,
        // neither the journal nor the tombstones may say that it was deleted.
        QVERIFY(sync->deletions.isEmpty());
        QVERIFY(!root->services().tombstones.isDeleted(id));
    }
};

// Runs the cases with a core application and no window system; the waits and QTRY checks above
// need its event loop. The moc file is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BookDeletion)
#include "tst_BookDeletion.moc"
