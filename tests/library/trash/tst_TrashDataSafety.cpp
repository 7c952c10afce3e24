// Recently Deleted and the writers beside it when the disk fills or the
// process dies: writes under a file size limit (in a child process, so no
// other thread of the test meets the limit), moves and restores cut by
// SIGKILL at chosen points and then taken up by a new root on the same home,
// the purge of a book a dead move left in the library, the restored
// settings' way to the disk, and what the index may ask for.

#include "FileSystemFailure.h"
#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "TestServices.h"
#include "TrashTestSupport.h"
#include "account/KeychainMemoryBackend.h"
#include "app/LibraryServices.h"
#include "import/LocalTextImporter.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/SimplePacker.h"
#include "library/trash/BookTrashStore.h"
#include "library/trash/TrashFiles.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/DefaultsValueCodec.h"
#include "platform/Json.h"
#include "platform/SystemClock.h"
#include "telemetry/CrashReporterClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <iostream>
#include <unistd.h>

using namespace folivo;

namespace {

// Runs as two programs in one. Started plainly it is a QtTest run; started with one of the two
// arguments below and two values, main() makes it a child process that performs one write under a
// size limit or one move or restore meant to be killed. Parent and child share the test's home
// folder: the parent lays out the files there, the child changes them, and the parent then judges
// what the disk holds, for the kill trials through a new root on the same home. The limited writes
// report through the exit code, the kill trials through a printed line. The remaining tests stay
// in one process.
const QString limitedWriteArgument = QStringLiteral("--limited-write");
const QString trialArgument = QStringLiteral("--kill-trial");
// In bytes. The 8192 bytes of `larger` pass this limit eight times over, so a write of them is cut
// part way instead of being refused from the start; the 300 bytes of `original` stand for the
// older file that must survive.
constexpr rlim_t sizeLimit = 1024;
const QByteArray original(300, 'o');
const QByteArray larger(8192, 'n');

// Both key helpers go through the storage's own scoping, so the tests look under the key that the
// storage gives for an id and not under the bare name.
QString bookmarksKey(AccountSyncStorage &storage, const QString &id)
{
    return storage.scopedDefaultsKey(QStringLiteral("folivo.bookmarks.") + id);
}

QString progressKey(AccountSyncStorage &storage, const QString &id)
{
    return storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + id
                                     + QStringLiteral(".percent"));
}

// Compared as a whole after a restore, so a lost entry, a doubled one or a changed label all fail
// the test.
const QVariantList bookmarks { QVariantMap {
    { QStringLiteral("label"), QStringLiteral("here") } } };

// A real book from a text file, with a position, a bookmark, a threads file
// and a collection.
QString importBook(LibraryServices &library, Defaults &defaults)
{
    // path() drops the last part of the books folder's path, so the source lies beside that folder
    // and not among the library's files: /h/Books gives /h/source/Quiet Day.txt.
    const QString source = QDir(QFileInfo(library.storage.localBooksDirectory()).path())
                               .filePath(QStringLiteral("source/Quiet Day.txt"));
    writeFile(source, "Chapter one.\n\nIt was a quiet day.");
    const Expected<BookContentResponse> imported
        = LocalTextImporter::importText(source, QStringLiteral("Quiet Day.txt"));
    // An empty id is how a failed import reaches the caller; nothing has been set or added to a
    // collection by then.
    if (!imported)
        return {};
    const QString id = imported->book.id;
    defaults.setValue(progressKey(library.storage, id), 42);
    defaults.setValue(bookmarksKey(library.storage, id), bookmarks);
    writeFile(library.storage.threadsDirectory() + QLatin1Char('/') + id + QStringLiteral(".json"),
              "[{\"id\":\"t1\"}]");
    const BookCollection shelf = library.collections.create(QStringLiteral("Shelf"));
    library.collections.addBook(id, shelf.id);
    return id;
}

// ---- The child processes ------------------------------------------------------------------------

// One writer under the size limit: 0 when it reported success, 1 when it
// reported failure.
int limitedWrite(const QString &writer, const QString &folder)
{
    // Held in a local so that the limit covers every writer below. If it could not be set, 3 is
    // returned, which the parent takes for neither success nor a reported failure, so a run
    // without the limit cannot pass.
    const FileSystemFailure::FileSizeLimit limit(sizeLimit);
    if (!limit.isActive())
        return 3;
    // The target already holds the parent's `original`, so this is a replacement: when it fails,
    // the old bytes must still be there.
    if (writer == QLatin1String("trash file"))
        return TrashFiles::writeAtomically(folder + QStringLiteral("/target"), larger) ? 0 : 1;
    if (writer == QLatin1String("backup package"))
        return SimplePacker::pack(
                   { { QStringLiteral("book.txt"), folder + QStringLiteral("/source") } },
                   folder + QStringLiteral("/target"))
            ? 0
            : 1;
    // The id must match the JSON file the parent put into the library folder; that file of 8192
    // bytes is what makes the copy run into the limit.
    if (writer == QLatin1String("copy into the trash"))
        return TrashFiles::copyIntoTrash(
                   folder + QStringLiteral("/trash"), folder + QStringLiteral("/library"),
                   folder + QStringLiteral("/threads"), QStringLiteral("user-00000000000000f1"))
            ? 0
            : 1;
    // The result is read from the list of pending reports, before the client is closed: an empty
    // list counts as failure. The message alone is 8192 characters, so a report that carries it
    // whole cannot fit under the limit.
    if (writer == QLatin1String("crash report")) {
        CrashReporterClient client;
        client.start([&](CrashReporterClient::Options &options) {
            options.outboxDir = folder + QStringLiteral("/outbox");
        });
        client.captureMessage(QString::fromLatin1(larger), QStringLiteral("error"), {});
        const bool queued = !client.pendingReports().isEmpty();
        client.close();
        return queued ? 0 : 1;
    }
    // A writer name that matches no branch gives a code of its own, so a mistyped data row fails
    // in the parent.
    return 2;
}

// A root on the home the parent made, which runs the operation and stops
// for good at the first change of the trash's entries (the store announces
// each reload and each save) where the files show the chosen point, so the
// parent kills it right there.
int killTrial(const QString &point, const QString &bookId)
{
    // The child builds a whole application root on the inherited home, with the keychain in memory
    // and a loopback service address, so that what carries over to the next root is what lies in
    // the home.
    AppServices::Setup setup;
    setup.keychainBackend = std::make_shared<KeychainMemoryBackend>();
    setup.clock = std::make_shared<SystemClock>();
    setup.serviceAddress = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    setup.watchDesktopSettings = false;
    AppServices root(std::move(setup));
    BookTrashStore &trash = root.library().trash;
    // Asks loadIndex() at each call and not the store's entries(), since the trial is about what
    // the next process will find.
    const auto indexed = [&]() -> std::optional<BookTrashStore::Entry> {
        for (const BookTrashStore::Entry &entry : trash.loadIndex()) {
            if (entry.id == bookId)
                return entry;
        }
        return std::nullopt;
    };
    // Tells whether the chosen point has come. For a move, a complete copy without an entry is the
    // first point and the entry's presence the second. For a restore, the entry marked as
    // pendingRestore is the first point, and the mark together with the book's content in the
    // library the second. The last return serves "restore after the files" and any name not
    // matched above it.
    const auto reached = [&] {
        const std::optional<BookTrashStore::Entry> entry = indexed();
        const bool marked = entry && entry->pending == BookTrashStore::pendingRestore;
        if (point == QLatin1String("move after the copy"))
            return !entry
                && TrashFiles::hasCompleteLocalCopy(trash.bookTrashDirectory(bookId), bookId);
        if (point == QLatin1String("move after the index save"))
            return entry.has_value();
        if (point == QLatin1String("restore after marking"))
            return marked;
        return marked && LocalBookStore::hasContent(bookId);
    };
    // Connected before the operation starts, so that an early change is not missed. The handler
    // does not return once the point is reached, which keeps the code that announced the change
    // from going on to its next step. std::endl flushes the line; without that it could stay in
    // the buffer and the parent would wait in vain. The loop is there because pause() returns
    // after a handled signal.
    QObject::connect(&trash, &BookTrashStore::entriesChanged, &trash, [&] {
        if (!reached())
            return;
        std::cout << "stopped" << std::endl;
        for (;;)
            ::pause();
    });
    // The result is dropped because the process is meant to die before the operation ends; what is
    // left of it runs in the event loop below.
    if (point.startsWith(QLatin1String("move")))
        (void)trash.moveToRecentlyDeleted(bookId, false, std::nullopt);
    else
        (void)trash.restore(bookId);
    // If the point does not come within 20 seconds, the child leaves with 4 and without having
    // printed the line. That is shorter than the parent's 30 seconds, so the parent sees an ended
    // process and fails on the empty line.
    QTimer::singleShot(20000, QCoreApplication::instance(), [] { QCoreApplication::exit(4); });
    return QCoreApplication::exec();
}

} // namespace

// Each test makes its own home or root as a local, so no files pass from one to the next.
// LibraryTestRoot serves where a single root is enough; a TestHome with TestServices serves where
// files must be there before a root starts, or where a second root takes over what the first one
// left.
class tst_TrashDataSafety : public QObject
{
    Q_OBJECT

    // Runs this program again as a child with `arguments`; its exit code, or
    // -1 when it crashed or timed out.
    static int runChild(const QStringList &arguments)
    {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(arguments);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        // waitForFinished() is false for a child that did not start as well as for one that ran
        // too long. A child that a signal ended gives -1 too, so a writer that dies at the limit
        // is not mistaken for one that reported failure.
        if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit)
            return -1;
        return child.exitCode();
    }

private Q_SLOTS:

    // ---- Writes on a full disk -----------------------------------------------------------------

    void writersReportAFullDisk_data()
    {
        // The strings must be the ones limitedWrite() compares with; the row's value is handed to
        // the child unchanged.
        QTest::addColumn<QString>("writer");
        QTest::newRow("trash file") << "trash file";
        QTest::newRow("backup package") << "backup package";
        QTest::newRow("copy into the trash") << "copy into the trash";
        QTest::newRow("crash report") << "crash report";
    }
    void writersReportAFullDisk()
    {
        QFETCH(QString, writer);
        TestHome home;
        const QString folder = home.path();
        // Written by the parent, which has no limit; the child itself could not lay out files of
        // 8192 bytes.
        QVERIFY(writeFile(folder + QStringLiteral("/target"), original));
        QVERIFY(writeFile(folder + QStringLiteral("/source"), larger));
        QVERIFY(writeFile(folder + QStringLiteral("/library/user-00000000000000f1.json"), larger));

        // Just 1 will do: 0 would be a cut write reported as a success, and 2, 3 and -1 mean that
        // the trial itself did not take place.
        QCOMPARE(runChild({ limitedWriteArgument, writer, folder }), 1);
        // What was there stays whole, and nothing cut is left to be taken
        // for a good file.
        QCOMPARE(readFile(folder + QStringLiteral("/target")), original);
        // A folder that does not exist lists no files, so the loop passes for the other writers
        // and for a crash report that left nothing behind.
        const QDir outbox(folder + QStringLiteral("/outbox"));
        for (const QString &name : outbox.entryList(QDir::Files))
            QVERIFY2(QJsonDocument::fromJson(readFile(outbox.filePath(name))).isObject(),
                     qPrintable(name));
    }

    // ---- A move cut between the index and the library
    // --------------------------------------------

    void aNewRootFinishesAMoveCutAfterItsIndexSave()
    {
        TestHome home;
        QString id;
        {
            // The inner block ends this root before the next one starts, so that the next one
            // works from the home alone.
            TestServices first(home, TestServices::Options { .launched = true });
            LibraryServices &library = first->library();
            id = importBook(library, first->defaults());
            QVERIFY(!id.isEmpty());
            // What the move had done when it died: the copy, the entry saved.
            QVERIFY(TrashFiles::copyIntoTrash(library.trash.trashDirectory(),
                                              library.storage.localBooksDirectory(),
                                              library.storage.threadsDirectory(), id));
            BookTrashStore::Entry entry;
            entry.id = id;
            entry.title = QStringLiteral("Quiet Day");
            entry.deletedAt = QDateTime::currentDateTimeUtc();
            // Seven days ahead, so the entry is not due for purging when the next root reads it,
            // and finishing the move is what is left to do.
            entry.purgeAfter = entry.deletedAt.addDays(7);
            entry.pending = BookTrashStore::pendingDelete;
            library.trash.setEntries({ entry });
            QVERIFY(library.trash.saveIndex());
        }
        // Nothing above took the book out of the library, so its absence below is the new root's
        // work. The checks follow without a wait or a refresh: the move must be finished by the
        // time the root is up.
        TestServices next(home, TestServices::Options { .launched = true });
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(next->library().trash.isInRecentlyDeleted(id));
        QVERIFY(TrashFiles::hasCompleteLocalCopy(next->library().trash.bookTrashDirectory(id), id));
    }

    // The entry is put into the index by hand, without a move, so the book is listed as deleted
    // while its files still stand in the library and no copy was made. The dates, deleted eight
    // days ago and due yesterday, put it past its seven days.
    void purgingANeverRestoredBookDeletesItsLibraryFiles()
    {
        LibraryTestRoot root;
        BookTrashStore &trash = root.services().trash;
        const QString id = importBook(root.services(), root.defaults());
        QVERIFY(!id.isEmpty());
        BookTrashStore::Entry entry;
        entry.id = id;
        entry.title = QStringLiteral("Quiet Day");
        entry.deletedAt = root.clock().now().addDays(-8);
        entry.purgeAfter = root.clock().now().addDays(-1);
        trash.setEntries({ entry });
        QVERIFY(trash.saveIndex());
        QVERIFY(LocalBookStore::hasContent(id));

        QVERIFY(runToEnd(trash.permanentlyDelete({ id })));
        QVERIFY(!LocalBookStore::hasContent(id));
        // Looks for every file that counts as the book's, not just its content, so that a side
        // file left behind fails too.
        QVERIFY(
            TrashFiles::libraryFilesForBook(root.storage().localBooksDirectory(), id).isEmpty());
        QVERIFY(trash.loadIndex().isEmpty());
    }

    // ---- Restore and the defaults
    // ----------------------------------------------------------------

    void restoredSettingsAreOnTheDiskBeforeTheEntryGoes()
    {
        LibraryTestRoot root;
        BookTrashStore &trash = root.services().trash;
        const QString id = importBook(root.services(), root.defaults());
        QVERIFY(runToEnd(trash.moveToRecentlyDeleted(id, false, std::nullopt)));
        // Writes the settings out after the move took them away. A key found in the file later
        // must then come from the restore and not from an earlier save.
        QVERIFY(root.defaults().synchronize());
        QVERIFY(!root.defaults().contains(bookmarksKey(root.storage(), id)));

        // Each save of the index that no longer holds the entry must find the
        // book's settings already in the file.
        QStringList onDiskWhenSaved;
        // Connected after the move, so what it hears belongs to the restore or the refresh.
        // Announcements made while the entry is still listed are passed over; the order matters
        // from the first index without it, because from there the entry no longer holds a second
        // copy of the settings.
        connect(&trash, &BookTrashStore::entriesChanged, this, [&] {
            bool listed = false;
            for (const BookTrashStore::Entry &entry : trash.loadIndex())
                listed = listed || entry.id == id;
            if (listed)
                return;
            // Reads the file itself, since root.defaults() could answer from memory. A file that
            // is absent or does not parse gives an empty object and so counts as "missing".
            const QJsonObject values = QJsonDocument::fromJson(readFile(root.defaults().filePath()))
                                           .object()
                                           .value(QStringLiteral("values"))
                                           .toObject();
            onDiskWhenSaved.append(values.contains(bookmarksKey(root.storage(), id))
                                           && values.contains(progressKey(root.storage(), id))
                                       ? QStringLiteral("kept")
                                       : QStringLiteral("missing"));
        });
        QVERIFY(runToEnd(trash.restore(id)));
        // A restore may leave its entry marked until a refresh clears it. The check below for a
        // non-empty list makes sure that an index without the entry was seen at all; otherwise the
        // test would pass without having compared anything.
        runToEnd(trash.requestRefresh());
        QVERIFY(!onDiskWhenSaved.isEmpty());
        QVERIFY(!onDiskWhenSaved.contains(QStringLiteral("missing")));
        QCOMPARE(root.defaults().array(bookmarksKey(root.storage(), id)), bookmarks);
    }

    // ---- What an index may ask for
    // -----------------------------------------------------------------

    void anEntryWithAnUnsafeIdIsRefused_data()
    {
        // Ids that are no plain file name. Joined to a folder, ".." names its parent,
        // "user-1/../../x" climbs out to an x beside the folder, and an empty id names the folder
        // itself.
        QTest::addColumn<QString>("id");
        QTest::newRow("parent folder") << "..";
        QTest::newRow("path") << "user-1/../../x";
        QTest::newRow("empty") << "";
    }
    void anEntryWithAnUnsafeIdIsRefused()
    {
        QFETCH(QString, id);
        // Complete apart from the id, and decoded a second time below with the id alone exchanged,
        // so the refusal can only be due to the id. The two times lie 604800 apart, the seconds of
        // seven days.
        const QJsonObject object { { "id", id },
                                   { "title", "T" },
                                   { "deletedAt", 790000000.5 },
                                   { "purgeAfter", 790604800.5 },
                                   { "synchronized", false },
                                   { "defaults", QJsonObject() },
                                   { "collectionIDs", QJsonArray() } };
        QVERIFY(!Json::decode<BookTrashStore::Entry>(object));
        QJsonObject safe = object;
        safe.insert(QStringLiteral("id"), QStringLiteral("user-00000000000000f2"));
        QVERIFY(Json::decode<BookTrashStore::Entry>(safe));

        LibraryTestRoot root;
        // The same ids must be refused on the way in through an import, with no entry left behind.
        QVERIFY(!root.services().trash.addImportPlaceholder(id));
        QVERIFY(root.services().trash.entries().isEmpty());
    }

    void restorePutsBackOnlyTheBooksOwnKeys()
    {
        LibraryTestRoot root;
        BookTrashStore &trash = root.services().trash;
        const QString id = importBook(root.services(), root.defaults());
        QVERIFY(runToEnd(trash.moveToRecentlyDeleted(id, false, std::nullopt)));
        BookTrashStore::Entry entry = trash.loadIndex().first();
        // Gives a value the form in which the entry carries settings: the codec's bytes as Base64
        // text. The result is dereferenced unchecked, so pass only values the codec can encode.
        const auto encoded = [](const QVariant &value) {
            return QString::fromLatin1(DefaultsValueCodec::encode(value)->toBase64());
        };
        // One key has the form of a bookmarks key but names another book, the other is a setting
        // of the application. Both get properly encoded values, so it is the key and not a broken
        // value that must keep them out.
        const QString otherBook = QStringLiteral("folivo.bookmarks.user-00000000000000f3");
        const QString setting = QStringLiteral("folivo.service.baseURL");
        entry.defaults.insert(otherBook, encoded(QVariantList()));
        entry.defaults.insert(setting, encoded(QStringLiteral("http://elsewhere.invalid/")));
        trash.setEntries({ entry });
        QVERIFY(trash.saveIndex());

        QVERIFY(runToEnd(trash.restore(id)));
        // The book's own settings must still come back: the foreign keys are skipped one by one,
        // and the entry is not refused because of them.
        QCOMPARE(root.defaults().array(bookmarksKey(root.storage(), id)), bookmarks);
        QCOMPARE(root.defaults().integer(progressKey(root.storage(), id)), 42);
        QVERIFY(!root.defaults().contains(otherBook));
        QVERIFY(!root.defaults().contains(setting));
    }

    // ---- What a killed process left in the temporary folder ------------------------------------

    // A conversion, a package download or unpack and a recovery download that
    // a kill cut short leave their files in the application's own temporary
    // folder; the next start removes them (files and folders alike) and
    // nothing else there, nor what this start writes there afterwards.
    void leftTemporaryWorkIsSweptAtStart()
    {
        TestHome home;
        QStringList left;
        // Laid out before the root starts. Each kind of work gets a file and a folder with
        // something in it, because a folder that is not empty needs a recursive removal.
        for (const AppPaths::TempWork work : AppPaths::allTempWork) {
            const QDir folder(AppPaths::tempWorkDir(work));
            QVERIFY(writeFile(folder.filePath(QStringLiteral("left.epub")), "a whole book"));
            QVERIFY(writeFile(folder.filePath(QStringLiteral("ABC-UNPACKED/content.json")), "{}"));
            left << folder.filePath(QStringLiteral("left.epub"))
                 << folder.filePath(QStringLiteral("ABC-UNPACKED"));
        }
        const QString other = QDir(AppPaths::tempDir()).filePath(QStringLiteral("kept.bin"));
        QVERIFY(writeFile(other, "not a work file"));

        TestServices next(home);
        // Written while the sweep may still be running, into a folder that is being swept. It is
        // checked after the old files are gone, when a sweep that takes whatever it finds would
        // have had its chance at it.
        const QString later = QDir(AppPaths::tempWorkDir(AppPaths::TempWork::MobiConversion))
                                  .filePath(QStringLiteral("this-start.epub"));
        QVERIFY(writeFile(later, "being converted"));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::none_of(left.cbegin(), left.cend(),
                         [](const QString &path) { return QFileInfo::exists(path); }),
            10000);
        QVERIFY(QFileInfo::exists(later));
        QVERIFY(QFileInfo::exists(other));
        // Qt reports the rights of the current user beside those of the owner, so the user bits
        // are masked out. What remains must be exactly read, write and execute for the owner, mode
        // 0700, with nothing for group or others.
        for (const AppPaths::TempWork work : AppPaths::allTempWork)
            QCOMPARE(QFileInfo(AppPaths::tempWorkDir(work)).permissions()
                         & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // ---- Kill trials
    // -----------------------------------------------------------------------------------

    void killTrials_data()
    {
        // The index decides the outcome: a move cut before its entry was saved leaves the book in
        // the library, one cut after it ends in Recently Deleted. A restore, once marked, is
        // carried through to the library from either point.
        QTest::addColumn<QString>("point");
        QTest::addColumn<bool>("backInLibrary");
        QTest::newRow("move after the copy") << "move after the copy" << true;
        QTest::newRow("move after the index save") << "move after the index save" << false;
        QTest::newRow("restore after marking") << "restore after marking" << true;
        QTest::newRow("restore after the files") << "restore after the files" << true;
    }
    void killTrials()
    {
        QFETCH(QString, point);
        QFETCH(bool, backInLibrary);
        TestHome home; // the child inherits it as its FOLIVO_HOME
        QString id;
        {
            TestServices first(home, TestServices::Options { .launched = true });
            id = importBook(first->library(), first->defaults());
            QVERIFY(!id.isEmpty());
            // A restore needs a book that was moved properly first; for the move points the book
            // stays in the library and the child does the moving.
            if (point.startsWith(QLatin1String("restore")))
                QVERIFY(runToEnd(
                    first->library().trash.moveToRecentlyDeleted(id, false, std::nullopt)));
            // The child is a process of its own and sees only what is on the disk, so the settings
            // must be there before it starts.
            QVERIFY(first->defaults().synchronize());
        }

        // Not runChild(), which waits for the end: here the parent has to act while the child
        // stands still.
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ trialArgument, point, id });
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForStarted(10000));
        // Also ends when the child is gone, for instance after its own 20 seconds; readLine() then
        // yields no "stopped" and the next check fails.
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("stopped"));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        // Confirms that the signal ended the child and not an ordinary exit. SIGKILL cannot be
        // caught, so no destructor or last save tidied the files.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        TestServices next(home, TestServices::Options { .launched = true });
        LibraryServices &library = next->library();
        runToEnd(library.trash.requestRefresh());
        const bool inLibrary = LocalBookStore::isLocallyReadable(id);
        const bool inTrash = library.trash.isInRecentlyDeleted(id);
        // In exactly one place: nothing lost, nothing in both.
        QCOMPARE(inLibrary, backInLibrary);
        QCOMPARE(inTrash, !backInLibrary);
        // The trash folder must agree with the index. After "move after the copy", for example, a
        // full copy lies there without an entry, and it has to be gone again.
        QCOMPARE(QFileInfo::exists(library.trash.bookTrashDirectory(id)), inTrash);
        // The one row that ends in Recently Deleted is restored here, so that the checks below on
        // index, settings, threads and collection hold for all four rows.
        if (!backInLibrary) {
            QVERIFY(!LocalBookStore::hasContent(id));
            QVERIFY(runToEnd(library.trash.restore(id)));
            runToEnd(library.trash.requestRefresh());
            QVERIFY(LocalBookStore::isLocallyReadable(id));
        }
        QVERIFY(library.trash.loadIndex().isEmpty());
        QCOMPARE(next->defaults().array(bookmarksKey(library.storage, id)), bookmarks);
        QCOMPARE(next->defaults().integer(progressKey(library.storage, id)), 42);
        QVERIFY(QFileInfo::exists(library.storage.threadsDirectory() + QLatin1Char('/') + id
                                  + QStringLiteral(".json")));
        const QList<BookCollection> collections = library.collections.collections();
        // Still one collection with the book in it: putting the book back must neither lose its
        // place nor make a second shelf.
        QCOMPARE(collections.size(), 1);
        QVERIFY(collections.first().bookIds.contains(id));
    }
};

// The child roles are sorted out before qExec(), which would take their arguments for its own.
// Four arguments are the program, the switch and two values; a point such as "move after the copy"
// arrives as one value because QProcess passes each list item whole. The application object comes
// first, as killTrial() runs its event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QString::fromLocal8Bit(argv[1]) == limitedWriteArgument)
        return limitedWrite(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && QString::fromLocal8Bit(argv[1]) == trialArgument)
        return killTrial(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    tst_TrashDataSafety test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TrashDataSafety.moc"
