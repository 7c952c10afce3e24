// Recently Deleted on this device: the index, membership, moving a real book
// in and out, the queries of sync and import, and permanent deletion
// without the account.

#include "EventLoopWait.h"
#include "HeldPool.h"
#include "HeldWriter.h"
#include "LibraryTestRoot.h"
#include "TrashTestSupport.h"
#include "import/LocalTextImporter.h"
#include "library/store/BookSyncError.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "library/trash/TrashFiles.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/DefaultsValueCodec.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "platform/UrlError.h"
#include "sync/journal/AccountStorageMigration.h"
#include "sync/journal/TombstoneEntry.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

using namespace folivo;

namespace {

QJsonObject entryObject(const QString &id, const QString &pending = {})
{
    QJsonObject e { { "id", id },
                    { "title", "T" },
                    { "deletedAt", 790000000.5 },
                    { "purgeAfter", 790604800.5 },
                    { "synchronized", false },
                    { "defaults", QJsonObject() },
                    { "collectionIDs", QJsonArray { "c1" } } };
    if (!pending.isEmpty())
        e.insert("pending", pending);
    return e;
}

QByteArray entry(const QString &id, const QString &pending = {})
{
    return QJsonDocument(entryObject(id, pending)).toJson(QJsonDocument::Compact);
}

} // namespace

class tst_BookTrashStore : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<LibraryTestRoot> root;

    QString library() const { return root->storage().localBooksDirectory(); }
    BookTrashStore &trash() { return root->services().trash; }

    // A real book imported from a text file, with progress, a bookmark, a
    // threads file and a collection.
    QString importBook(const QString &text = QStringLiteral("Chapter one.\n\nIt was a quiet day."))
    {
        QTemporaryDir source;
        const QString path = source.filePath(QStringLiteral("Quiet Day.txt"));
        writeFile(path, text.toUtf8());
        const Expected<BookContentResponse> imported
            = LocalTextImporter::importText(path, QStringLiteral("Quiet Day.txt"));
        if (!imported)
            return {};
        const QString id = imported->book.id;
        Defaults &defaults = root->defaults();
        defaults.setValue(root->storage().scopedDefaultsKey(QStringLiteral("folivo.progress.") + id
                                                            + QStringLiteral(".percent")),
                          42);
        defaults.setValue(
            root->storage().scopedDefaultsKey(QStringLiteral("folivo.bookmarks.") + id),
            QVariantList { QVariantMap { { QStringLiteral("label"), QStringLiteral("here") } } });
        writeFile(root->storage().threadsDirectory() + QLatin1Char('/') + id
                      + QStringLiteral(".json"),
                  "[{\"id\":\"t1\"}]");
        CollectionStore &collections = root->services().collections;
        const BookCollection shelf = collections.create(QStringLiteral("Shelf"));
        collections.addBook(id, shelf.id);
        return id;
    }

    // A legacy side file of the bundles folder, for the book "user-side".
    bool writeSideFile()
    {
        return writeFile(root->storage().bundlesRootPath()
                             + QStringLiteral("/user-side.trash.json"),
                         QJsonDocument(QJsonObject { { "id", "user-side" },
                                                     { "title", "Side" },
                                                     { "deletedAt", 780000000.0 },
                                                     { "purgeAfter", 790604800.0 } })
                             .toJson());
    }

    QStringList filesOf(const QString &id) const
    {
        QStringList found;
        QDirIterator it(root->homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName().contains(id) || path.contains(QLatin1Char('/') + id))
                found.append(path);
        }
        return found;
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_unique<ManualClock>(QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC));
        LibraryTestRoot::Options options;
        options.clock = clock.get();
        root = std::make_unique<LibraryTestRoot>(options);
    }
    void cleanup()
    {
        LibraryTestRoot::drainMainThread();
        root.reset();
        clock.reset();
    }

    // ---- Index and membership ----------------------------------------------------------------

    void indexLivesBesideTheLibraryFolder()
    {
        QCOMPARE(trash().indexPath(),
                 QFileInfo(library()).path() + QStringLiteral("/recently-deleted/index.json"));
    }

    void membership_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::addColumn<bool>("member");
        QTest::newRow("nothing owed") << QString() << true;
        QTest::newRow("delete") << "delete" << true;
        QTest::newRow("permanent") << "permanent" << true;
        QTest::newRow("restore") << "restore" << false;
        QTest::newRow("reimport") << "reimport" << false;
        QTest::newRow("import") << "import" << false;
    }
    void membership()
    {
        QFETCH(QString, pending);
        QFETCH(bool, member);
        QVERIFY(
            writeFile(trash().indexPath(), '[' + entry(QStringLiteral("user-a"), pending) + ']'));
        QCOMPARE(trash().isInRecentlyDeleted(QStringLiteral("user-a")), member);
        QVERIFY(!trash().isInRecentlyDeleted(QStringLiteral("user-b")));
        QCOMPARE(trash().hasPendingRevival(QStringLiteral("user-a")),
                 pending == "restore" || pending == "reimport" || pending == "import");
    }

    void savedIndexIsSeenAndAnnounced()
    {
        QVERIFY(!trash().isInRecentlyDeleted(QStringLiteral("user-a")));
        QStringList posted;
        root->notifications().addObserver(LocalBookStore::libraryDidChange, this,
                                          [&](const Notification &n) { posted << n.name; });
        BookTrashStore::Entry e;
        e.id = QStringLiteral("user-a");
        e.title = QStringLiteral("A");
        e.deletedAt = QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC); // 0 in the file
        e.purgeAfter = e.deletedAt.addDays(7);
        trash().setEntries({ e });
        QVERIFY(trash().saveIndex());
        QCOMPARE(posted.size(), 1);
        QVERIFY(trash().isInRecentlyDeleted(QStringLiteral("user-a")));
        const QJsonArray saved = QJsonDocument::fromJson(readFile(trash().indexPath())).array();
        QCOMPARE(saved.size(), 1);
        const QJsonObject object = saved.first().toObject();
        QCOMPARE(object.value("deletedAt").toDouble(), 0.0);
        QVERIFY(!object.contains("account"));
        QVERIFY(!object.contains("pending"));
        QVERIFY(!object.contains("legacyMigration"));
        trash().reloadIndex();
        QCOMPARE(trash().entries(), QList<BookTrashStore::Entry> { e });
    }

    void unreadableIndexIsKeptAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("{{ not json");
        QJsonObject bad = entryObject(QStringLiteral("user-b"));
        bad.remove("collectionIDs");
        QTest::newRow("one element lacks a key")
            << QByteArray('[' + entry(QStringLiteral("user-a")) + ','
                          + QJsonDocument(bad).toJson(QJsonDocument::Compact) + ']');
    }
    void unreadableIndexIsKeptAsideNotOverwritten()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(writeFile(trash().indexPath(), bytes));
        QVERIFY(!trash().isInRecentlyDeleted(QStringLiteral("user-a")));
        trash().reloadIndex();
        QVERIFY(trash().entries().isEmpty());
        const Expected<void> saved = trash().saveIndex();
        QVERIFY(!saved);
        const QStringList aside = QDir(trash().trashDirectory())
                                      .entryList({ QStringLiteral("index.unreadable-*.json") });
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(trash().trashDirectory() + QLatin1Char('/') + aside.first()), bytes);
        // The next operation starts from an empty trash and may save.
        trash().reloadIndex();
        QVERIFY(trash().saveIndex());
    }

    void savedDefaultsKeepTheirKind()
    {
        const QString id = QStringLiteral("user-00000000000000a1");
        BookContentResponse content;
        content.book.id = id;
        content.book.title = QStringLiteral("Numbers");
        QVERIFY(LocalBookStore::saveContent(content));
        const QString key = QStringLiteral("folivo.progress.") + id + QStringLiteral(".page");
        root->defaults().setValue(key, 42);
        const Expected<void> moved
            = runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt));
        QVERIFY2(moved, qPrintable(moved ? QString() : moved.error().toString()));
        QVERIFY(!root->defaults().contains(key));
        const BookTrashStore::Entry saved = trash().loadIndex().first();
        QVERIFY(saved.defaults.contains(key));
        const std::optional<QVariant> value = DefaultsValueCodec::decode(
            QByteArray::fromBase64(saved.defaults.value(key).toLatin1()));
        QVERIFY(value);
        QCOMPARE(value->typeId(), int(QMetaType::LongLong));
        QCOMPARE(value->toLongLong(), 42);
    }

    // ---- Moving a real book in and out ---------------------------------------------------------

    void movedBookComesBackWithEverythingItHad()
    {
        const QString id = importBook();
        QVERIFY(!id.isEmpty());
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        const QStringList libraryFiles = BookTrashStore::libraryFilesForBook(library(), id);
        QVERIFY(libraryFiles.size() >= 2);
        const QString progressKey = root->storage().scopedDefaultsKey(
            QStringLiteral("folivo.progress.") + id + QStringLiteral(".percent"));
        const QString threads
            = root->storage().threadsDirectory() + QLatin1Char('/') + id + QStringLiteral(".json");
        const QString shelf = root->services().collections.collections().first().id;

        const Expected<void> moved
            = runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt));
        QVERIFY2(moved, qPrintable(moved ? QString() : moved.error().toString()));
        QVERIFY(trash().isInRecentlyDeleted(id));
        for (const QString &file : libraryFiles)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        QVERIFY(!root->defaults().contains(progressKey));
        QVERIFY(!root->services().collections.bookIds(shelf).contains(id));
        const BookTrashStore::Entry entry = trash().loadIndex().first();
        QCOMPARE(entry.title, QStringLiteral("Quiet Day"));
        QCOMPARE(entry.pending, BookTrashStore::pendingDelete);
        QCOMPARE(entry.deletedAt.secsTo(entry.purgeAfter), BookTrashStore::retentionSeconds);
        QCOMPARE(entry.collectionIDs, QStringList { shelf });
        QVERIFY(
            QFileInfo::exists(trash().bookTrashDirectory(id) + QStringLiteral("/threads.json")));
        QVERIFY(QFileInfo::exists(trash().bookTrashDirectory(id) + QStringLiteral("/files/") + id
                                  + QStringLiteral(".json")));

        // Moving it again changes nothing.
        const QByteArray index = readFile(trash().indexPath());
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
        QCOMPARE(readFile(trash().indexPath()), index);

        const Expected<void> restored = runToEnd(trash().restore(id));
        QVERIFY2(restored, qPrintable(restored ? QString() : restored.error().toString()));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(!trash().isInRecentlyDeleted(id));
        QCOMPARE(trash().loadIndex().first().pending, BookTrashStore::pendingRestore);
        QCOMPARE(root->defaults().integer(progressKey), 42);
        QCOMPARE(
            root->defaults()
                .array(root->storage().scopedDefaultsKey(QStringLiteral("folivo.bookmarks.") + id))
                .size(),
            1);
        QCOMPARE(readFile(threads), QByteArray("[{\"id\":\"t1\"}]"));
        QVERIFY(root->services().collections.bookIds(shelf).contains(id));

        // The refresh that follows settles the restore: entry and folder go.
        QTRY_VERIFY(trash().loadIndex().isEmpty());
        QTRY_VERIFY(!QFileInfo::exists(trash().bookTrashDirectory(id)));

        // Deleted again and purged for good: no file of it is left.
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
        QVERIFY(runToEnd(trash().permanentlyDelete({ id })));
        QVERIFY(trash().loadIndex().isEmpty());
        QCOMPARE(filesOf(id), QStringList());
    }

    // Deleted in the account and restored there from another device: the
    // book comes back here from the trash with what it had, its discussions
    // included; threads a pull already wrote stay.
    void bookRestoredElsewhereComesBackWithItsDiscussions_data()
    {
        QTest::addColumn<QByteArray>("pulledThreads"); // empty: none written meanwhile
        QTest::newRow("from the trash") << QByteArray();
        QTest::newRow("a pull wrote them") << QByteArray("[{\"id\":\"t2\"}]");
    }
    void bookRestoredElsewhereComesBackWithItsDiscussions()
    {
        QFETCH(QByteArray, pulledThreads);
        const QString id = importBook();
        QVERIFY(!id.isEmpty());
        const QString threads
            = root->storage().threadsDirectory() + QLatin1Char('/') + id + QStringLiteral(".json");
        const QString shelf = root->services().collections.collections().first().id;
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, true, clock->now().addDays(30))));
        QVERIFY(trash().isInRecentlyDeleted(id));
        QVERIFY(!QFileInfo::exists(threads));
        if (!pulledThreads.isEmpty())
            QVERIFY(writeFile(threads, pulledThreads));

        trash().reconcileEntries(id);
        QVERIFY(!trash().isInRecentlyDeleted(id));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QCOMPARE(readFile(threads),
                 pulledThreads.isEmpty() ? QByteArray("[{\"id\":\"t1\"}]") : pulledThreads);
        QVERIFY(root->services().collections.bookIds(shelf).contains(id));
    }

    // Two moves of one book at once (a pull applying the account's deletion
    // while a refresh merges the account's deleted list): the second starts
    // before the first has saved its entry, and its copy would run once the
    // first has taken the book's files out of the library. The trash keeps
    // the whole copy, discussions included, and a restore brings it back.
    void secondMoveOfABookUnderWayKeepsItsCopy()
    {
        const QString id = importBook();
        QVERIFY(!id.isEmpty());
        const QString threads
            = root->storage().threadsDirectory() + QLatin1Char('/') + id + QStringLiteral(".json");
        const QString folder = trash().bookTrashDirectory(id);
        std::optional<Expected<void>> first;
        std::optional<Expected<void>> second;
        const auto move = [this, &id](std::optional<Expected<void>> &result) -> QCoro::Task<void> {
            result = co_await trash().moveToRecentlyDeleted(id, true, clock->now().addDays(30));
        };
        {
            // The first move's copy ends on the pool; the main thread has not
            // taken its result in yet.
            HeldPool held;
            QVERIFY(held.isHolding());
            (void)move(first);
            QVERIFY(held.release());
        }
        HeldPool held;
        QVERIFY(held.isHolding());
        (void)move(second);
        QVERIFY(QTest::qWaitFor([&] { return first.has_value(); }, 20000));
        QVERIFY2(*first, qPrintable(*first ? QString() : first->error().toString()));
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(held.release());
        QVERIFY(QTest::qWaitFor([&] { return second.has_value(); }, 20000));
        QVERIFY2(*second, qPrintable(*second ? QString() : second->error().toString()));

        QCOMPARE(trash().loadIndex().size(), 1);
        QVERIFY(
            QFileInfo::exists(folder + QStringLiteral("/files/") + id + QStringLiteral(".json")));
        QCOMPARE(readFile(folder + QStringLiteral("/threads.json")),
                 QByteArray("[{\"id\":\"t1\"}]"));
        QFile::remove(threads);
        const Expected<void> restored = runToEnd(trash().restore(id));
        QVERIFY2(restored, qPrintable(restored ? QString() : restored.error().toString()));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QCOMPARE(readFile(threads), QByteArray("[{\"id\":\"t1\"}]"));
    }

    // A book is being copied into Recently Deleted when the library moves
    // to another folder: the switch waits for the copy and runs as soon as
    // it ends, before the move goes on. The move then finishes in the
    // library now in use: turned on, the book lies whole in the account's
    // Recently Deleted and is gone from its shelf; signed out, the library
    // in use has no such book, and the book stays whole on the account's
    // shelf, with nobody's Recently Deleted listing it. Going on blindly,
    // the entry went to the new library and the copy stayed in the old:
    // signed out, the book came back on the account's shelf beside an
    // entry, signed out, that could not be put back.
    void aMoveWhoseLibrarySwitchesAfterItsCopyEndsInTheLibraryInUse_data()
    {
        QTest::addColumn<bool>("signingOut");
        QTest::newRow("sync turned on") << false;
        QTest::newRow("signed out") << true;
    }
    void aMoveWhoseLibrarySwitchesAfterItsCopyEndsInTheLibraryInUse()
    {
        QFETCH(bool, signingOut);
        const QString alice = QStringLiteral("user-alice-1");
        AccountSyncStorage &storage = root->storage();
        root->signIn(alice);
        if (signingOut)
            QVERIFY(AccountStorageMigration::migrateIntoAccountStorage(storage, alice, {}, nullptr,
                                                                       clock->now(), {}, {}));
        const QString id = importBook();
        QVERIFY(!id.isEmpty());
        const QString startedIn = library();
        const QString startedTrash = trash().bookTrashDirectory(id);

        WriterHold hold;
        BookTrashStore::Services services = trash().services();
        services.copyIntoTrash = [&hold](const QString &trashDirectory, const QString &books,
                                         const QString &threads, const QString &bookId) {
            hold.stop();
            return TrashFiles::copyIntoTrash(trashDirectory, books, threads, bookId);
        };
        trash().setServices(services);
        QFuture<bool> switching;
        const auto finishBoth = qScopeGuard([&] {
            hold.release();
            QThreadPool::globalInstance()->waitForDone(20000);
        });
        QCoro::Task<Expected<void>> moving = trash().moveToRecentlyDeleted(id, false, std::nullopt);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hold.isHeld(), 20000);
        // As the keychain's thread signs out, or the activation turns on.
        switching = QtConcurrent::run([&storage, &alice, signingOut, this] {
            if (!signingOut)
                return bool(AccountStorageMigration::migrateIntoAccountStorage(
                    storage, alice, {}, nullptr, clock->now(), {}, {}));
            const AccountSyncStorage::ScopeSwitch switched(storage);
            root->signOut();
            return true;
        });
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            storage.waitingScopeSwitches() == 1 || switching.isFinished(), 20000);
        QCOMPARE(library(), startedIn);

        hold.release();
        // Blocking here, the main thread takes the copy's result in after
        // the switch that waited for the copy's pass, as the move expects:
        // taken in first (one run in about a dozen), the move went on in
        // the library it had copied from.
        switching.waitForFinished();
        const Expected<void> moved = runToEnd(std::move(moving));
        QVERIFY(switching.result());
        QVERIFY(library() != startedIn);
        LocalBookStore::resetCaches();

        if (!signingOut) {
            QVERIFY2(moved, qPrintable(moved ? QString() : moved.error().toString()));
            const QString folder = trash().bookTrashDirectory(id);
            QVERIFY2(folder.startsWith(storage.accountDirectory(alice) + "/"), qPrintable(folder));
            QVERIFY(trash().isInRecentlyDeleted(id));
            QVERIFY(TrashFiles::hasCompleteLocalCopy(folder, id));
            QVERIFY(!LocalBookStore::hasContent(id));
            // The copy of the library left is not kept as a second one.
            QVERIFY(!QFileInfo::exists(startedTrash));
            return;
        }
        // Nothing of it to move here: the move did not happen.
        QVERIFY(!moved);
        QVERIFY(UrlError::is(moved.error(), UrlError::cancelled));
        QVERIFY(!trash().isInRecentlyDeleted(id));
        QVERIFY(trash().loadIndex().isEmpty());
        QVERIFY(!LocalBookStore::hasContent(id));

        root->signIn(alice);
        LocalBookStore::resetCaches();
        QCOMPARE(library(), startedIn);
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(LocalBookStore::loadContent(id));
        QVERIFY(!trash().isInRecentlyDeleted(id));
        QVERIFY(trash().loadIndex().isEmpty());
        QVERIFY(!QFileInfo::exists(startedTrash));
    }

    // The person signs out while a book comes back from Recently Deleted:
    // before its copy back begins, or while it copies (the sign-out waits
    // for the copy). Nothing of the restore reaches the signed-out library,
    // neither an entry nor a file, and signed back in the book is whole in
    // the account's library: still in its Recently Deleted, or back on its
    // shelf; a restore then brings it back with its discussion. Going on in
    // the library of then, the copy read the signed-out trash, and the
    // restore's failure put the account's entries in the signed-out
    // Recently Deleted.
    void aRestoreCaughtByASignOutEndsWholeInItsAccount_data()
    {
        QTest::addColumn<bool>("copying");
        QTest::newRow("before its copy back") << false;
        QTest::newRow("while it copies") << true;
    }
    void aRestoreCaughtByASignOutEndsWholeInItsAccount()
    {
        QFETCH(bool, copying);
        const QString alice = QStringLiteral("user-alice-1");
        AccountSyncStorage &storage = root->storage();
        root->signIn(alice);
        QVERIFY(AccountStorageMigration::migrateIntoAccountStorage(storage, alice, {}, nullptr,
                                                                   clock->now(), {}, {}));
        const QString id = importBook();
        QVERIFY(!id.isEmpty());
        const QString threads
            = storage.threadsDirectory() + QLatin1Char('/') + id + QStringLiteral(".json");
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
        const QString accountLibrary = library();
        const QString accountCopy = trash().bookTrashDirectory(id);

        WriterHold hold;
        const BookTrashStore::Services plain = trash().services();
        BookTrashStore::Services services = plain;
        services.copyingBack = [&hold, copying](const QString &, bool insidePass) {
            if (insidePass == copying)
                hold.stop();
        };
        trash().setServices(services);
        QFuture<void> signingOut;
        const auto finish = qScopeGuard([&] {
            hold.release();
            signingOut.waitForFinished();
            QThreadPool::globalInstance()->waitForDone(20000);
            trash().setServices(plain);
        });
        QCoro::Task<Expected<void>> restoring = trash().restore(id);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(hold.isHeld(), 20000);
        // As the keychain's thread signs out.
        signingOut = QtConcurrent::run([&storage, this] {
            const AccountSyncStorage::ScopeSwitch switched(storage);
            root->signOut();
        });
        if (copying)
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
                storage.waitingScopeSwitches() == 1 || signingOut.isFinished(), 20000);
        else
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(signingOut.isFinished(), 20000);
        hold.release();
        // Blocking here, the main thread takes the copy's result in after
        // the sign-out, as the switch waiting for the copy's pass does.
        signingOut.waitForFinished();
        const Expected<void> restored = runToEnd(std::move(restoring));
        QVERIFY(LibraryTestRoot::drainMainThread());
        QVERIFY(!restored);
        QVERIFY(UrlError::is(restored.error(), UrlError::cancelled));

        // Signed out: nothing of the book, in the library or its trash.
        QVERIFY(library() != accountLibrary);
        LocalBookStore::resetCaches();
        QVERIFY(trash().loadIndex().isEmpty());
        QVERIFY(!LocalBookStore::hasContent(id));
        const QString signedOut
            = storage.accountDirectory(AccountSyncStorage::signedOutPlaceholder);
        for (const QString &file : filesOf(id))
            QVERIFY2(!file.startsWith(signedOut + QLatin1Char('/')), qPrintable(file));

        root->signIn(alice);
        LocalBookStore::resetCaches();
        QCOMPARE(library(), accountLibrary);
        if (copying) {
            QVERIFY(LocalBookStore::isLocallyReadable(id));
        } else {
            QVERIFY(!LocalBookStore::hasContent(id));
            QVERIFY(TrashFiles::hasCompleteLocalCopy(accountCopy, id));
        }
        QCOMPARE(trash().loadIndex().size(), 1);
        QCOMPARE(trash().loadIndex().first().id, id);
        trash().setServices(plain);
        const Expected<void> again = runToEnd(trash().restore(id));
        QVERIFY2(again, qPrintable(again ? QString() : again.error().toString()));
        LocalBookStore::resetCaches();
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(LocalBookStore::loadContent(id));
        QCOMPARE(readFile(threads), QByteArray("[{\"id\":\"t1\"}]"));
    }

    // A book is deleted for good while the person signs out, or another
    // person signs in, before the removal's job has run on the pool: the
    // job removes the files of the library the deletion was asked in, the
    // book's Recently Deleted copy and the pre-account bundle the account
    // owned, and nothing of the library then in use (the other person's own
    // copy of the book in their Recently Deleted stays whole). Deciding in
    // the library of then, the job kept the bundle, from which a later
    // migration could bring the deleted book back. The copies the account
    // took of the book from before it (the device-wide library's files and
    // settings) go too: left once the job found another person signed in,
    // they were a copy of the deleted book nothing in the window reaches.
    void aPermanentDeletionCaughtByASignOutRemovesTheFilesOfItsLibrary_data()
    {
        QTest::addColumn<bool>("otherSignsIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("another person signs in") << true;
    }
    void aPermanentDeletionCaughtByASignOutRemovesTheFilesOfItsLibrary()
    {
        QFETCH(bool, otherSignsIn);
        const QString alice = QStringLiteral("user-alice-1");
        const QString bob = QStringLiteral("user-bob-2");
        AccountSyncStorage &storage = root->storage();
        root->signIn(alice);
        // A book of the device before the account, with its bundle folder;
        // turning sync on gives both to the account.
        const QString id = importBook();
        QVERIFY(!id.isEmpty());
        const QString preAccountLibrary = library();
        const QString preAccountProgress
            = storage.scopedDefaultsKey(QStringLiteral("folivo.progress.") + id + ".percent");
        const auto preAccountFiles = [&] {
            QStringList found;
            for (const QString &file : filesOf(id)) {
                if (file.startsWith(preAccountLibrary + QLatin1Char('/')))
                    found.append(file);
            }
            return found;
        };
        QVERIFY(!preAccountFiles().isEmpty());
        const QString bundle
            = storage.bundlesRootPath() + QLatin1Char('/') + id + QStringLiteral(".folivo-bundle");
        QVERIFY(writeFile(bundle + QStringLiteral("/manifest.json"), "{}"));
        QVERIFY(AccountStorageMigration::migrateIntoAccountStorage(storage, alice, {}, nullptr,
                                                                   clock->now(), {}, {}));
        QVERIFY(TrashFiles::ownsLegacyItem(storage, id));
        QVERIFY(root->defaults().contains(preAccountProgress));
        LocalBookStore::resetCaches();
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
        QVERIFY(!preAccountFiles().isEmpty());
        const QString aliceCopy = trash().bookTrashDirectory(id);
        QVERIFY(TrashFiles::hasCompleteLocalCopy(aliceCopy, id));

        QString bobCopy;
        if (otherSignsIn) {
            // The other person has the same book in their own Recently Deleted.
            root->signIn(bob);
            LocalBookStore::resetCaches();
            QCOMPARE(importBook(), id);
            QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
            bobCopy = trash().bookTrashDirectory(id);
            QVERIFY(TrashFiles::hasCompleteLocalCopy(bobCopy, id));
            root->signIn(alice);
            LocalBookStore::resetCaches();
        }

        std::optional<HeldPool> held;
        held.emplace();
        QVERIFY(held->isHolding());
        QCoro::Task<Expected<void>> deleting = trash().permanentlyDelete({ id });
        QVERIFY(!deleting.isReady());
        {
            // As the keychain's thread signs out (and in).
            const AccountSyncStorage::ScopeSwitch switched(storage);
            if (otherSignsIn)
                root->signIn(bob);
            else
                root->signOut();
        }
        QVERIFY(held->release());
        const Expected<void> deleted = runToEnd(std::move(deleting));
        QVERIFY(!deleted);
        QVERIFY(UrlError::is(deleted.error(), UrlError::cancelled));

        QVERIFY(!QFileInfo::exists(aliceCopy));
        QVERIFY(!QFileInfo::exists(bundle));
        QVERIFY2(preAccountFiles().isEmpty(), qPrintable(preAccountFiles().join(' ')));
        QVERIFY(!root->defaults().contains(preAccountProgress));
        if (otherSignsIn) {
            QVERIFY(TrashFiles::hasCompleteLocalCopy(bobCopy, id));
            QVERIFY(trash().isInRecentlyDeleted(id));
        } else {
            QVERIFY(trash().loadIndex().isEmpty());
        }
        // Back in the account, the entry waits there, expired, for the
        // refresh to finish the deletion with the account.
        root->signIn(alice);
        LocalBookStore::resetCaches();
        const QList<BookTrashStore::Entry> left = trash().loadIndex();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().id, id);
        QCOMPARE(left.first().pending, BookTrashStore::pendingPermanent);
        QVERIFY(left.first().purgeAfter <= clock->now());
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(!QFileInfo::exists(aliceCopy));
    }

    void revivalEntryIsReplacedByAFreshMove()
    {
        const QString id = importBook();
        QVERIFY(writeFile(trash().indexPath(), '[' + entry(id, QStringLiteral("restore")) + ']'));
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, true, clock->now().addDays(2))));
        const QList<BookTrashStore::Entry> entries = trash().loadIndex();
        QCOMPARE(entries.size(), 1);
        QVERIFY(!entries.first().pending);
        QCOMPARE(entries.first().purgeAfter, clock->now().addDays(2));
    }

    void invalidIdsReachNoPath_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << "../..";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("empty") << "";
    }
    void invalidIdsReachNoPath()
    {
        QFETCH(QString, id);
        const QString outside = QFileInfo(library()).path() + QStringLiteral("/keep.txt");
        QVERIFY(writeFile(outside, "keep"));
        QVERIFY(!runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
        QVERIFY(!QFileInfo::exists(trash().indexPath()));
        TrashFiles::removeBookFolder(trash().trashDirectory(), id);
        QVERIFY(QFileInfo::exists(outside));
    }

    // A deletion takes the book out of its collections as of its membership,
    // not as a removal made now, and the restore puts it back just after:
    // a person's removal elsewhere in between is later than both. Rows: no
    // change of it since; a membership older than the take-outs a
    // collection keeps (the deletion's is kept all the same, or another
    // device's stale copy of the membership would win); that removal
    // pulled meanwhile (the book stays out); an entry saved before the
    // times were kept (back as of the restore).
    void restorePutsTheMembershipBackAsOfItsDeletion_data()
    {
        QTest::addColumn<bool>("removedElsewhere");
        QTest::addColumn<bool>("timesKept");
        QTest::addColumn<int>("daysInCollection");
        QTest::newRow("nothing changed since") << false << true << 0;
        QTest::newRow("put in long before") << false << true << 40;
        QTest::newRow("removed elsewhere, pulled meanwhile") << true << true << 0;
        QTest::newRow("an entry without the times") << false << false << 0;
    }
    void restorePutsTheMembershipBackAsOfItsDeletion()
    {
        QFETCH(bool, removedElsewhere);
        QFETCH(bool, timesKept);
        QFETCH(int, daysInCollection);
        const QDateTime putIn = clock->now();
        const QString id = importBook();
        QVERIFY(!id.isEmpty());
        CollectionStore &collections = root->services().collections;
        const QString shelf = collections.collectionsContaining(id).value(0).id;
        QVERIFY(!shelf.isEmpty());
        const QDateTime takenOut = putIn.addMSecs(1);
        clock->advance(std::chrono::seconds(600) + std::chrono::hours(24 * daysInCollection));
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
        QVERIFY(collections.collectionsContaining(id).isEmpty());
        QList<BookCollection> list = collections.collections();
        QCOMPARE(list.size(), 1);
        QVERIFY(list.first().bookIdsUpdatedAt);
        QCOMPARE(list.first().bookIdsUpdatedAt->value(id), takenOut);
        QList<BookTrashStore::Entry> entries = trash().loadIndex();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().collectionTimes.value(shelf), takenOut);
        if (!timesKept) {
            entries.first().collectionTimes.clear();
            trash().setEntries(entries);
            QVERIFY(trash().saveIndex());
        }
        clock->advance(std::chrono::seconds(600));
        const QDateTime removedAt = putIn.addSecs(300);
        if (removedElsewhere) {
            list.first().bookIdsUpdatedAt->insert(id, removedAt);
            collections.replaceAll(list);
        }
        QVERIFY(runToEnd(trash().restore(id)));
        const QList<BookCollection> after = collections.collections();
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().bookIds.contains(id), !removedElsewhere);
        QVERIFY(after.first().bookIdsUpdatedAt);
        QCOMPARE(after.first().bookIdsUpdatedAt->value(id),
                 removedElsewhere ? removedAt : (timesKept ? takenOut.addMSecs(1) : clock->now()));
    }

    void restoreThatDoesNotOpenPutsTheMarkBack()
    {
        // A trash folder holding only a cover: not a complete copy, and no
        // account to fetch it from.
        const QString id = QStringLiteral("user-00000000000000b2");
        QVERIFY(writeFile(trash().indexPath(), '[' + entry(id, QStringLiteral("delete")) + ']'));
        QVERIFY(writeFile(trash().bookTrashDirectory(id) + QStringLiteral("/files/covers/") + id
                              + QStringLiteral(".png"),
                          "png"));
        const Expected<void> restored = runToEnd(trash().restore(id));
        QVERIFY(!restored);
        QCOMPARE(trash().loadIndex().first().pending, BookTrashStore::pendingDelete);
        QVERIFY(trash().isInRecentlyDeleted(id));
    }

    void restoreOfExpiredOrMissingEntryFails()
    {
        const QString id = QStringLiteral("user-00000000000000b3");
        QCOMPARE(bookSyncErrorCase(runToEnd(trash().restore(id)).error()), BookSyncError::Removed);
        QVERIFY(writeFile(trash().indexPath(), '[' + entry(id) + ']'));
        // Its purge time is now: it counts as absent.
        clock->advanceTo(
            QDateTime::fromSecsSinceEpoch(978307200 + 790604800, Qt::UTC).addMSecs(500));
        QCOMPARE(bookSyncErrorCase(runToEnd(trash().restore(id)).error()), BookSyncError::Removed);
    }

    // ---- Queries of sync and import
    // ----------------------------------------------------------------

    void pendingImportsBelongToTheirAccount()
    {
        QVERIFY(
            writeFile(trash().indexPath(), '[' + entry(QStringLiteral("user-a"), "import") + ']'));
        QVERIFY(trash().hasPendingImportForCurrentUser(QStringLiteral("user-a")));
        root->signIn(QStringLiteral("u1"));
        QVERIFY(!trash().hasPendingImportForCurrentUser(QStringLiteral("user-a")));
        root->signOut();
        // Not in the library: not re-imported.
        QVERIFY(trash().pendingImportIDsForCurrentUser().isEmpty());
        QVERIFY(trash().removePendingImport(QStringLiteral("user-a")));
        QVERIFY(trash().loadIndex().isEmpty());
    }

    void pendingImportCompletion()
    {
        const QString id = importBook();
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
        // Imported again while its purge date is ahead: it comes back.
        const Expected<bool> revived = trash().completePendingImport(id, false);
        QVERIFY(revived);
        QVERIFY(*revived);
        QCOMPARE(trash().loadIndex().first().pending, BookTrashStore::pendingRestore);

        // The account wants a new import: everything goes, one placeholder stays.
        const Expected<bool> discarded = trash().completePendingImport(id, true);
        QVERIFY(discarded);
        QVERIFY(!*discarded);
        const QList<BookTrashStore::Entry> entries = trash().loadIndex();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().pending, BookTrashStore::pendingImport);
        QCOMPARE(entries.first().title, QStringLiteral("Quiet Day"));
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(!QFileInfo::exists(trash().bookTrashDirectory(id)));
        QVERIFY(!trash().isInRecentlyDeleted(id));
    }

    void markPermanentlyDeletedExpiresTheEntry()
    {
        const QString id = QStringLiteral("user-00000000000000c1");
        QVERIFY(writeFile(trash().indexPath(), '[' + entry(id) + ']'));
        QVERIFY(writeFile(trash().bookTrashDirectory(id) + QStringLiteral("/threads.json"), "[]"));
        QVERIFY(trash().markPermanentlyDeleted(id));
        const BookTrashStore::Entry marked = trash().loadIndex().first();
        QCOMPARE(marked.pending, BookTrashStore::pendingPermanent);
        QCOMPARE(marked.purgeAfter, clock->now());
        QVERIFY(!QFileInfo::exists(trash().bookTrashDirectory(id)));
    }

    void libraryFilesAreTheBooksOwn()
    {
        const QString lib = library();
        QVERIFY(writeFile(lib + QStringLiteral("/abc.json"), "{}"));
        QVERIFY(writeFile(lib + QStringLiteral("/covers/abc_cover.png"), "x"));
        QVERIFY(writeFile(lib + QStringLiteral("/abcd.json"), "{}"));
        QDir().mkpath(lib + QStringLiteral("/abc.folder"));
        QStringList names;
        for (const QString &file : BookTrashStore::libraryFilesForBook(lib, QStringLiteral("abc")))
            names << BookTrashStore::relativePath(file, lib);
        names.sort();
        QCOMPARE(
            names,
            QStringList({ QStringLiteral("abc.json"), QStringLiteral("covers/abc_cover.png") }));
        QCOMPARE(BookTrashStore::relativePath(QStringLiteral("/elsewhere/x.json"), lib),
                 QStringLiteral("x.json"));
    }

    // ---- Refresh requests
    // ------------------------------------------------------------------------

    void refreshRequestsCoalesce()
    {
        QSignalSpy passes(&trash(), &BookTrashStore::refreshed);
        // Three more requests while the first pass runs (each pass starts by
        // reloading the index).
        int reloads = 0;
        bool refreshingMeanwhile = false;
        connect(&trash(), &BookTrashStore::entriesChanged, this, [&] {
            refreshingMeanwhile = trash().isRefreshing();
            if (++reloads == 1) {
                (void)trash().requestRefresh();
                (void)trash().requestRefresh();
                (void)trash().requestRefresh();
            }
        });
        QVERIFY(!trash().isRefreshing());
        runToEnd(trash().requestRefresh());
        QCOMPARE(passes.size(), 2);
        // Running until the last pass asked for has ended.
        QVERIFY(refreshingMeanwhile);
        QVERIFY(!trash().isRefreshing());
        QVERIFY(LibraryTestRoot::drainMainThread());
        QCOMPARE(passes.size(), 2);
        // A request when nothing runs starts a pass at once.
        runToEnd(trash().requestRefresh());
        QCOMPARE(passes.size(), 3);
    }

    // A side file and the service's recovery record, each with every key,
    // read and written again: the bytes come back as the store writes them.
    void recordsWrittenBackAsRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isRecovery");
        QTest::newRow("side file") << QByteArray(R"({"id":"user-side","title":"Side",)"
                                                 R"("deletedAt":780000000,"purgeAfter":790604800})")
                                   << false;
        QTest::newRow("recovery") << QByteArray(
            R"({"title":"T","fileName":"f.epub","sha256":"ab",)"
            R"("original":{"url":"original-url","fileName":"f.epub","byteSize":12,)"
            R"("sha256":"ab"},"digest":{"downloadUrl":"download-url","jobId":"j"}})")
                                  << true;
        QTest::newRow("recovery without its records")
            << QByteArray(R"({"fileName":"f.epub"})") << true;
    }
    void recordsWrittenBackAsRead()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, isRecovery);
        const QByteArray stored = QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact);
        QJsonObject written;
        if (isRecovery) {
            const JsonResult<BookTrashStore::Recovery> read
                = Json::fromBytes<BookTrashStore::Recovery>(stored);
            QVERIFY(read);
            written = read->toJson();
        } else {
            const JsonResult<BookTrashStore::CloudEntry> read
                = Json::fromBytes<BookTrashStore::CloudEntry>(stored);
            QVERIFY(read);
            written = read->toJson();
        }
        QCOMPARE(QJsonDocument(written).toJson(QJsonDocument::Compact), stored);
    }

    void sideFileIsAdoptedOnce()
    {
        QVERIFY(writeSideFile());
        runToEnd(trash().requestRefresh());
        runToEnd(trash().requestRefresh());
        QCOMPARE(trash().loadIndex().size(), 1);
        QCOMPARE(trash().loadIndex().first().title, QStringLiteral("Side"));
        QVERIFY(QFileInfo::exists(root->storage().bundlesRootPath()
                                  + QStringLiteral("/user-side.trash.json")));
    }

    // The store goes while its refresh pass waits for the pool (the check of
    // a legacy side file). When the pool finishes, the pass must end without
    // touching the store: nothing adopted, no index written.
    void refreshResumedAfterTheStoreWentTouchesNothing()
    {
        QVERIFY(writeSideFile());
        auto store = std::make_unique<BookTrashStore>(root->storage(), root->clock());
        HeldPool pool;
        QVERIFY(pool.isHolding());
        const QCoro::Task<void> pass = store->requestRefresh();
        QVERIFY(store->isRefreshing());
        store.reset();
        QVERIFY(pool.release());
        QVERIFY(LibraryTestRoot::drainMainThread());
        QVERIFY(pass.isReady());
        QVERIFY(!QFileInfo::exists(trash().indexPath()));
    }

    void foregroundCleanUpAtMostHourly()
    {
        bool foreground = true;
        BookTrashStore::Services services = trash().services();
        services.isForeground = [&foreground] { return foreground; };
        trash().setServices(services);
        QSignalSpy passes(&trash(), &BookTrashStore::refreshed);
        const auto post = [this] {
            root->notifications().post(QStringLiteral("folivo.foregroundDidChange"));
            QVERIFY(LibraryTestRoot::drainMainThread());
        };
        post();
        QCOMPARE(passes.size(), 0); // within the first hour
        clock->advance(std::chrono::seconds(3600));
        foreground = false;
        post();
        QCOMPARE(passes.size(), 0); // leaving the foreground
        foreground = true;
        post();
        QTRY_COMPARE(passes.size(), 1);
        post();
        QCOMPARE(passes.size(), 1); // the hour starts again
    }

    void expiredEntriesArePurgedByTheRefresh()
    {
        const QString id = QStringLiteral("user-00000000000000c2");
        QVERIFY(writeFile(trash().indexPath(),
                          '[' + entry(id) + ','
                              + entry(QStringLiteral("user-00000000000000c3"), "restore") + ']'));
        QVERIFY(writeFile(trash().bookTrashDirectory(id) + QStringLiteral("/threads.json"), "[]"));
        clock->advanceTo(
            QDateTime::fromSecsSinceEpoch(978307200 + 790604800, Qt::UTC).addMSecs(500));
        runToEnd(trash().requestRefresh());
        const QList<BookTrashStore::Entry> entries = trash().loadIndex();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().id, QStringLiteral("user-00000000000000c3"));
        QVERIFY(!QFileInfo::exists(trash().bookTrashDirectory(id)));
    }

    void legacyCandidates()
    {
        const QDateTime now = clock->now();
        TombstoneEntry bare { QStringLiteral("user-old"), std::nullopt, std::nullopt,
                              std::nullopt };
        const QString threeDaysAgo
            = now.addDays(-3).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
        TombstoneEntry recent { QStringLiteral("user-new"), QStringLiteral("deleted"), threeDaysAgo,
                                threeDaysAgo };
        TombstoneEntry revived { QStringLiteral("user-new2"), QStringLiteral("revived"),
                                 threeDaysAgo, std::nullopt };
        const QList<BookTrashStore::Entry> candidates
            = BookTrashStore::legacyCandidates({ bare, recent, revived }, QStringLiteral("u1"), now,
                                               [](const QString &) { return true; });
        QCOMPARE(candidates.size(), 2);
        for (const BookTrashStore::Entry &candidate : candidates) {
            QCOMPARE(candidate.legacyMigration, true);
            QCOMPARE(candidate.account, QStringLiteral("u1"));
            if (candidate.id == QLatin1String("user-old")) {
                QCOMPARE(candidate.deletedAt, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
                QCOMPARE(candidate.pending, BookTrashStore::pendingPermanent);
            } else {
                QCOMPARE(candidate.pending, BookTrashStore::pendingDelete);
                QCOMPARE(candidate.purgeAfter, now.addDays(4));
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_BookTrashStore)
#include "tst_BookTrashStore.moc"
