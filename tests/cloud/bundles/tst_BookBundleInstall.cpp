// Books installed from real bundle folders, and bundle folders written from
// the library.

#include "../../library/store/StoreTestSupport.h"
#include "FileSystemFailure.h"
#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "cloud/bundles/BookBundleInstall.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "import/LocalEpubImporter.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "sync/journal/AccountStorageMigration.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;
using namespace folivo::StoreTest;
using Kind = BookDownloadState::Kind;

// Each test begins with bookWithBundle(), which gives a library book and its matching bundle
// folder. It then spoils or empties the library's side, installs from the bundle, and compares the
// files byte for byte. The members are built anew for each data row, so rows share no library.
class tst_BookBundleInstall : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> clock;
    // Keeps a plain pointer to the clock, which therefore has to be made before it and go after
    // it.
    std::unique_ptr<LibraryTestRoot> root;
    // Lent to installs as a plain pointer through transfer(); theStoreGoneMidInstall() destroys it
    // while one is running.
    std::unique_ptr<DownloadProgressStore> downloads;
    // The kinds of download state in the order they were announced, gathered by the connection
    // made in init().
    QList<Kind> stages;

    // Sets only the store. Tests that need a failing save put their own saveContent into the copy
    // they get.
    BookBundleManager::BundleTransfer transfer()
    {
        BookBundleManager::BundleTransfer t;
        t.downloads = downloads.get();
        return t;
    }

    // A real EPUB in the library with an index, written to its bundle folder.
    QString bookWithBundle()
    {
        // Each failure returns an empty id, which callers check with QVERIFY; the macro returns
        // without a value, so it cannot be used in a function with a result.
        const Expected<BookContentResponse> imported = LocalEpubImporter::importEpub(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub"),
            QStringLiteral("lantern.epub"));
        if (!imported)
            return {};
        const QString id = imported->book.id;
        // One chunk with a vector of two floats, which is where the dimension of 2 and the 8 bytes
        // checked in writingABundleFolder() come from.
        const QList<BookChunk> chunks { { id + "-k1", 1, "One lamp.", {}, {}, {} } };
        // The index has to be there before the bundle is written: writeBundleFolder() refuses a
        // book without one.
        if (!runToEnd(LocalBookStore::writeIndex(id, chunks, { 0.5f, 1.5f })))
            return {};
        const Expected<QString> folder = BookBundleManager::writeBundleFolder(id);
        if (!folder)
            return {};
        return id;
    }

    // Finds staged copies and backups that an install has not cleared away. Their names begin with
    // a dot, so without QDir::Hidden the list would be empty and the checks would prove nothing.
    QStringList hiddenFilesIn(const QString &folder) const
    {
        return QDir(folder).entryList({ ".download-*", ".backup-*" }, QDir::Files | QDir::Hidden);
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC));
        LibraryTestRoot::Options options;
        options.clock = clock.get();
        root = std::make_unique<LibraryTestRoot>(options);
        downloads = std::make_unique<DownloadProgressStore>();
        stages.clear();
        // The signal carries only the id, so the state is read back from the store. A change that
        // leaves the book without a state adds nothing to the list.
        connect(downloads.get(), &DownloadProgressStore::changed, this, [this](const QString &id) {
            if (const std::optional<BookDownloadState> s = downloads->state(id))
                stages.append(s->kind);
        });
    }
    void cleanup()
    {
        // The reverse of the order in init(), so that nothing outlives what it points to.
        downloads.reset();
        root.reset();
        clock.reset();
    }

    void writingABundleFolder()
    {
        const QString id = bookWithBundle();
        QVERIFY(!id.isEmpty());
        const QDir bundle(BookBundleManager::bundleFolder(id));
        QCOMPARE(bundle.dirName(), id + ".folivo-bundle");
        // A key this format does not know survives; a processing claim does not.
        QJsonObject old = Json::parseObject(readFile(bundle.filePath("manifest.json"))).value();
        old["extra"] = 7;
        old["processing"] = QJsonObject { { "deviceId", "d" }, { "startedAt", "x" } };
        QVERIFY(writeFile(bundle.filePath("manifest.json"), Json::toBytes(old)));
        // The second write goes over an existing folder and has to merge with the manifest found
        // there.
        QVERIFY(BookBundleManager::writeBundleFolder(id));
        const QJsonObject manifest
            = Json::parseObject(readFile(bundle.filePath("manifest.json"))).value();
        QCOMPARE(manifest.value("extra").toInt(), 7);
        QVERIFY(!manifest.contains("processing"));
        QCOMPARE(manifest.value("bodyFileName").toString(), "book.epub");
        QCOMPARE(manifest.value("formatVersion").toInt(), 2);
        QCOMPARE(manifest.value("vectors").toObject().value("dim").toInt(), 2);
        QCOMPARE(readFile(bundle.filePath("book.epub")), readFile(LocalBookStore::epubPath(id)));
        // The file holds the bare vectors: 1 chunk of 2 floats at 4 bytes each is 8 bytes,
        // whatever dimension the file name speaks of.
        QCOMPARE(readFile(bundle.filePath("vectors_384d_e5-small.bin")).size(), 8);

        // A book without an index and an id the library does not know fail with different codes,
        // -4 and -1, so a caller can tell them apart.
        LocalBookStore::removeVectorIndex(id);
        const Expected<QString> noIndex = BookBundleManager::writeBundleFolder(id);
        QVERIFY(!noIndex);
        QCOMPARE(noIndex.error().code, -4);
        QCOMPARE(BookBundleManager::writeBundleFolder("user-none").error().code, -1);
    }

    // Into an empty slot, and over a book whose original is missing or damaged.
    void installing_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::newRow("empty slot") << "empty";
        QTest::newRow("original missing") << "missing";
        QTest::newRow("original damaged") << "damaged";
    }
    void installing()
    {
        QFETCH(QString, slot);
        const QString id = bookWithBundle();
        QVERIFY(!id.isEmpty());
        const QString original = LocalBookStore::epubPath(id);
        const QByteArray body = readFile(original);
        // Deleting a book leaves a tombstone and a mark that it was removed here. Both are taken
        // back, so that the slot counts as empty and not as a deletion the install would have to
        // respect.
        if (slot == "empty") {
            LocalBookStore::deleteBook(id);
            QVERIFY(root->services().tombstones.markRevived(id));
            LocalBookStore::clearLocallyRemoved(id);
        } else if (slot == "missing") {
            QVERIFY(QFile::remove(original));
        } else {
            // The file still exists, so a check for its presence alone would take the book for
            // readable.
            QVERIFY(writeFile(original, "not an EPUB"));
        }
        // The files were changed behind the store's back; an answer cached earlier could still
        // call the book readable.
        LocalBookStore::invalidateCaches(id);
        QVERIFY(!LocalBookStore::isLocallyReadable(id));

        int changes = 0;
        QObject context;
        root->notifications().addObserver(
            LocalBookStore::libraryDidChange, &context,
            [&changes, id](const Notification &n) { changes += n.object.toString() == id; });
        // The callback adds 1 only for notices about this book, so changes to others would not
        // count.
        const Expected<void> installed
            = runToEnd(BookBundleManager::installFromBundle(id, transfer()));
        // error() is asked for only when there is one, as a successful result holds no error to
        // describe.
        QVERIFY2(installed,
                 qPrintable(installed ? QString() : installed.error().localizedDescription));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QCOMPARE(readFile(original), body);
        // The whole list is compared, so a stage left out, repeated or out of order fails.
        QCOMPARE(stages,
                 (QList<Kind> { Kind::fetchingMetadata, Kind::waitingForSync, Kind::downloading,
                                Kind::preparingToRead }));
        // An exact count: a lost notice fails here just as an extra one does.
        QCOMPARE(changes, 2);
        // Neither the staged copy nor the backup of the old original is left beside the book.
        QVERIFY(hiddenFilesIn(QFileInfo(original).path()).isEmpty());
        const std::optional<BundleManifest> manifest = LocalBookStore::readManifest(id);
        QVERIFY(manifest);
        QCOMPARE(manifest->bodyFileName.value_or(QString()), "book.epub");

        // Readable now: a second install only refreshes, stages nothing.
        stages.clear();
        QVERIFY(runToEnd(BookBundleManager::installFromBundle(id, transfer())));
        QVERIFY(stages.isEmpty());
        QVERIFY(!downloads->state(id));
    }

    // Sync turns on for the first time between the bundle's copy into the
    // library's folder and the install that renames it into place: the
    // staged copy follows the library into the account's folder, and the
    // book opens there with the bundle's original. Left behind, the
    // original went into the device's folder while the content went into
    // the account's, and the book never opened.
    void libraryMovesToTheAccountMidInstall()
    {
        const QString id = bookWithBundle();
        QVERIFY(!id.isEmpty());
        // The expected bytes are taken from the bundle, because the library's own copy is deleted
        // next.
        const QByteArray body
            = readFile(QDir(BookBundleManager::bundleFolder(id)).filePath("book.epub"));
        QVERIFY(!body.isEmpty());
        LocalBookStore::deleteBook(id);
        QVERIFY(root->services().tombstones.markRevived(id));
        LocalBookStore::clearLocallyRemoved(id);
        const QString user = QStringLiteral("user-alice-1");
        root->signIn(user);
        // Taken while the account's storage is not yet active, so the path is still the device's.
        // After the migration epubPath() answers with the account's folder.
        const QString deviceFolder = QFileInfo(LocalBookStore::epubPath(id)).path();

        bool switched = false;
        // Runs inside the install, when it announces preparingToRead: the bundle's copy is staged
        // by then but not yet renamed into place.
        connect(downloads.get(), &DownloadProgressStore::changed, this, [&](const QString &book) {
            const std::optional<BookDownloadState> state = downloads->state(book);
            if (switched || !state || state->kind != Kind::preparingToRead)
                return;
            // Set before the migration, so that a further change of state cannot start it a second
            // time.
            switched = true;
            // Shows that the moment is the right one: the staged copy is lying in the device's
            // folder when the migration begins.
            QVERIFY(!hiddenFilesIn(deviceFolder).isEmpty());
            QVERIFY(AccountStorageMigration::migrateIntoAccountStorage(
                root->storage(), user, {}, nullptr, clock->now(), {}, {}));
        });
        const Expected<void> installed
            = runToEnd(BookBundleManager::installFromBundle(id, transfer()));
        // If the stage were never announced, the library would not move and the rest would test an
        // ordinary install.
        QVERIFY(switched);
        QVERIFY2(installed,
                 qPrintable(installed ? QString() : installed.error().localizedDescription));
        QVERIFY(root->storage().isStorageActivated());
        const QString original = LocalBookStore::epubPath(id);
        // The trailing slash keeps a folder whose name merely begins with the account's from
        // matching.
        QVERIFY2(original.startsWith(root->storage().accountDirectory(user) + "/"),
                 qPrintable(original));
        QCOMPARE(readFile(original), body);
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        // Both folders are searched, since a staged copy could have been left in the old one or
        // carried along and forgotten in the new one.
        QVERIFY(hiddenFilesIn(deviceFolder).isEmpty());
        QVERIFY(hiddenFilesIn(QFileInfo(original).path()).isEmpty());
    }

    // The download states' store goes while the install waits for the disk
    // (its window closed, the library let go): the install ends as without
    // one. A state written into the store that is gone shows in the
    // sanitised build (scripts/sanitize.sh) as a use after free.
    void theStoreGoneMidInstall()
    {
        const QString id = bookWithBundle();
        QVERIFY(!id.isEmpty());
        const QString original = LocalBookStore::epubPath(id);
        const QByteArray body = readFile(original);
        QVERIFY(QFile::remove(original));
        LocalBookStore::invalidateCaches(id);
        QVERIFY(!LocalBookStore::isLocallyReadable(id));

        // The install hands back its task at its first wait on the disk; its
        // states after the bundle is read come once the store is gone.
        QCoro::Task<Expected<void>> install = BookBundleManager::installFromBundle(id, transfer());
        // The running install was given a plain pointer to this store, so it has to learn of the
        // store's end by other means before it writes its next state. The later reset in cleanup()
        // then finds nothing to destroy.
        downloads.reset();
        const Expected<void> installed = runToEnd(std::move(install));
        QVERIFY2(installed,
                 qPrintable(installed ? QString() : installed.error().localizedDescription));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QCOMPARE(readFile(original), body);
    }

    // A failure after the library was touched puts it back byte for byte.
    void failuresRollBack_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("fault");
        // The failing save is tried on both kinds of slot, because rolling back differs: in an
        // empty slot the new files must vanish, over a damaged original the old bytes must return.
        QTest::newRow("save fails, empty slot") << "empty"
                                                << "save";
        QTest::newRow("save fails, damaged original") << "damaged"
                                                      << "save";
        QTest::newRow("disk full") << "damaged"
                                   << "disk";
        QTest::newRow("body name climbing out") << "damaged"
                                                << "climbing";
        QTest::newRow("no manifest") << "damaged"
                                     << "noManifest";
        QTest::newRow("manifest of version 1") << "damaged"
                                               << "version1";
    }
    void failuresRollBack()
    {
        QFETCH(QString, slot);
        QFETCH(QString, fault);
        const QString id = bookWithBundle();
        QVERIFY(!id.isEmpty());
        const QString original = LocalBookStore::epubPath(id);
        const QDir bundle(BookBundleManager::bundleFolder(id));
        if (slot == "empty") {
            LocalBookStore::deleteBook(id);
            QVERIFY(root->services().tombstones.markRevived(id));
            LocalBookStore::clearLocallyRemoved(id);
        } else {
            // The damaged bytes count as the user's file here: after the failure they must be
            // back, not the good copy from the bundle.
            QVERIFY(writeFile(original, "not an EPUB"));
        }
        if (fault == "climbing") {
            // Only the name in the manifest is changed; the bundle's real body stays where it was.
            // The install must refuse the name and not follow it.
            QJsonObject m = Json::parseObject(readFile(bundle.filePath("manifest.json"))).value();
            m["bodyFileName"] = "../../.ssh/id_rsa";
            QVERIFY(writeFile(bundle.filePath("manifest.json"), Json::toBytes(m)));
        }
        if (fault == "noManifest")
            QVERIFY(QFile::remove(bundle.filePath("manifest.json")));
        if (fault == "version1") {
            QJsonObject m = Json::parseObject(readFile(bundle.filePath("manifest.json"))).value();
            // The writer puts 2 here, as writingABundleFolder() checks, so this stands for a
            // bundle the install does not accept.
            m["formatVersion"] = 1;
            QVERIFY(writeFile(bundle.filePath("manifest.json"), Json::toBytes(m)));
        }
        LocalBookStore::invalidateCaches(id);
        const QString library = LocalBookStore::libraryDirectory();
        // Taken after the slot and the bundle have been prepared, so it is exactly the state a
        // failed install has to restore.
        const QMap<QString, QByteArray> before = fileBytesUnder(library);

        BookBundleManager::BundleTransfer t = transfer();
        // Fails at the point where the content is saved. The error's code must reach the caller
        // unchanged, which is why 28 is compared below.
        if (fault == "save")
            t.saveContent = [](const BookContentResponse &) -> Expected<void> {
                return Error("folivo.file", 28, "No space left on device");
            };
        Expected<void> outcome;
        if (fault == "disk") {
            // The limit holds for as long as this object lives, so the install has to run to its
            // end inside the block. The files are read for comparison only after the limit is
            // gone.
            FileSystemFailure::FileSizeLimit full(1024);
            QVERIFY(full.isActive());
            outcome = runToEnd(BookBundleManager::installFromBundle(id, t));
        } else {
            outcome = runToEnd(BookBundleManager::installFromBundle(id, t));
        }
        QVERIFY(!outcome);
        if (fault == "save")
            QCOMPARE(outcome.error().code, 28);
        if (fault == "climbing" || fault == "version1")
            QCOMPARE(bookSyncErrorCase(outcome.error()),
                     std::optional(BookSyncError::InvalidPackage));
        // A bundle without a manifest is taken as not there yet, not as broken: the error says to
        // wait, and the download state stays at fetchingMetadata.
        if (fault == "noManifest") {
            QCOMPARE(bookSyncErrorCase(outcome.error()),
                     std::optional(BookSyncError::WaitingForSource));
            QCOMPARE(downloads->state(id)->kind, Kind::fetchingMetadata);
        }
        QMap<QString, QByteArray> after = fileBytesUnder(library);
        // The cover the first stage took over from the bundle stays.
        const QString cover = "covers/" + id + ".png";
        // Only a cover that is new is left out of the comparison. One that was there before must
        // be unchanged like any other file.
        if (!before.contains(cover))
            after.remove(cover);
        // The names are compared first, as a failing list comparison prints the entry that
        // differs, while the maps below only give true or false.
        QCOMPARE(after.keys(), before.keys());
        QVERIFY(after == before);
        // The file the climbing name points at must not have been created under the test's home
        // either.
        QVERIFY(!QFileInfo::exists(QDir(root->homePath()).filePath(".ssh/id_rsa")));
    }

    // When the previous original cannot be put back, its backup is the only
    // copy left: it stays, and the error says where.
    void aBackupThatCannotGoBackIsKept()
    {
        const QString id = bookWithBundle();
        QVERIFY(!id.isEmpty());
        const QString original = LocalBookStore::epubPath(id);
        QVERIFY(writeFile(original, "not an EPUB"));
        LocalBookStore::invalidateCaches(id);

        BookBundleManager::BundleTransfer t = transfer();
        // Called when the old original has already been moved to its backup. Putting a folder in
        // its place makes the rollback's move back fail, so that the install meets a second
        // failure while handling the first.
        t.saveContent = [original](const BookContentResponse &) -> Expected<void> {
            // The original's place is taken by a folder nothing can replace.
            QFile::remove(original);
            QDir().mkpath(original);
            // A file inside keeps the folder from being removed as an empty one.
            writeFile(original + "/in-the-way", "x");
            return Error("folivo.file", 28, "No space left on device");
        };
        const Expected<void> outcome = runToEnd(BookBundleManager::installFromBundle(id, t));
        QVERIFY(!outcome);
        const QStringList backups = QDir(QFileInfo(original).path())
                                        .entryList({ ".backup-*" }, QDir::Files | QDir::Hidden);
        // Exactly one, and checked before first(), which needs a list that is not empty.
        QCOMPARE(backups.size(), 1);
        const QString backup = QDir(QFileInfo(original).path()).filePath(backups.first());
        // The backup holds the previous bytes even though they were no readable book; the install
        // does not judge whether they are worth keeping.
        QCOMPARE(readFile(backup), QByteArray("not an EPUB"));
        // The full path has to be in the message, since the file's hidden name would be hard to
        // find otherwise.
        QVERIFY2(outcome.error().localizedDescription.contains(backup),
                 qPrintable(outcome.error().localizedDescription));
    }
};

// Runs on a QCoreApplication, so the test has an event loop but needs no display.
QTEST_GUILESS_MAIN(tst_BookBundleInstall)
#include "tst_BookBundleInstall.moc"
