// Offline pins: the disk space of pinned books' index data, and the pruning
// of everything else (index files, manifest copies, progress flags).

#include "LibraryTestRoot.h"
#include "StoreTestSupport.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace folivo;

using namespace StoreTest;

namespace {

const QString pinned = QStringLiteral("user-00000000000000aa");
// Its id begins with the pinned one: its files must not count as the pinned book's.
const QString lookalike = QStringLiteral("user-00000000000000aab");
const QString other = QStringLiteral("user-00000000000000cc");

// Bytes the file takes on disk, not its length: st_blocks counts units of 512 bytes whatever the
// file system's own block size. A 5000-byte file on 4096-byte blocks fills two of them, so
// st_blocks is 16 and the result 8192. A file that stat() can't find gives -1, apart from the 0 of
// an empty one.
qint64 allocated(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

} // namespace

// Each case starts with the same three books, sets its pins straight in the defaults, calls the
// store, then compares what is left on disk and in the defaults.
class tst_OfflinePins : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

    QString library() const { return LocalBookStore::libraryDirectory(); }
    QString file(const QString &relative) const { return library() + QLatin1Char('/') + relative; }

    // Writes the setting itself, so the cases also hold the store to this key. The key is scoped
    // at the moment of the call: the account signed in then owns the pin. Passing false stores an
    // explicit false, which is not the same as having no key.
    void pin(const QString &bookId, bool on = true)
    {
        root->defaults().setValue(
            root->storage().scopedDefaultsKey("folivo.offlinePinned." + bookId), on);
    }

    // A listed book with an index (two models' worth) and a manifest copy.
    void makeBook(const QString &bookId)
    {
        QVERIFY(LocalBookStore::saveContent(content(bookId)));
        for (const QString &name : { bookId + "_bge-en.json" })
            QVERIFY(writeFile(file("chunks/" + name), QByteArray(100, 'c')));
        for (const QString &name :
             { bookId + "_bge-en.bin", bookId + "_bge-en.progress.json", bookId + "_e5.bin" })
            QVERIFY(writeFile(file("vectors/" + name), QByteArray(5000, 'v')));
        BundleManifest manifest;
        manifest.title = QStringLiteral("T");
        LocalBookStore::writeManifest(manifest, bookId);
        // Without this check, a manifest that was not written would let the later "is gone" checks
        // pass for nothing.
        QVERIFY(QFileInfo::exists(file(bookId + ".manifest.json")));
        root->defaults().setValue("folivo.ocr." + bookId + ".completedPages",
                                  QVariantList { 1, 2 });
        root->defaults().setValue("folivo.vector." + bookId + ".userCancelled", true);
    }

    QStringList entries(const QString &folder) const
    {
        // Sorted by name because callers compare whole lists in order. A folder that doesn't exist
        // gives an empty list too.
        return QDir(file(folder)).entryList(QDir::Files, QDir::Name);
    }

private Q_SLOTS:

    void init()
    {
        // The root comes first: makeBook() writes through its defaults.
        root = std::make_unique<LibraryTestRoot>();
        makeBook(pinned);
        makeBook(lookalike);
        makeBook(other);
    }
    // Ends the old root before init() builds the next. Assignment alone would construct the new
    // one while the old one still lived.
    void cleanup() { root.reset(); }

    void nothingPinned()
    {
        QCOMPARE(LocalBookStore::pinnedIndexStorageBytes(), 0);
        LocalBookStore::pruneUnpinnedOfflineData();
        QVERIFY(entries("chunks").isEmpty());
        QVERIFY(entries("vectors").isEmpty());
        // Manifest copies lie in the library folder itself, beside chunks and vectors, so they are
        // picked out by suffix.
        QVERIFY(QDir(library()).entryList({ "*.manifest.json" }, QDir::Files).isEmpty());
        // The books themselves stay.
        QVERIFY(QFileInfo::exists(LocalBookStore::contentPath(pinned)));
        QVERIFY(QFileInfo::exists(LocalBookStore::metaPath(other)));
    }

    void storageCountsOnlyThePinnedBook()
    {
        pin(pinned);
        // Covers both ways of being unpinned: a stored false here, and no key at all for the
        // lookalike.
        pin(other, false);
        qint64 expected = 0;
        for (const QString &path :
             { file("chunks/" + pinned + "_bge-en.json"), file("vectors/" + pinned + "_bge-en.bin"),
               file("vectors/" + pinned + "_bge-en.progress.json"),
               file("vectors/" + pinned + "_e5.bin"), file(pinned + ".manifest.json") })
            expected += allocated(path);
        // Guards the sum: if stat() failed for all five files it would be -5.
        QVERIFY(expected > 0);
        QCOMPARE(LocalBookStore::pinnedIndexStorageBytes(), expected);
    }

    void sparseFilesCountByAllocation()
    {
        pin(pinned);
        const qint64 before = LocalBookStore::pinnedIndexStorageBytes();
        // The name is the pinned id plus an underscore, so the file counts as that book's.
        QFile sparse(file("vectors/" + pinned + "_big.bin"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // Growing the file writes no data, so a file system with sparse files gives the 64 MiB
        // hole few blocks or none.
        QVERIFY(sparse.resize(64 * 1024 * 1024));
        sparse.close();
        const qint64 after = LocalBookStore::pinnedIndexStorageBytes();
        QCOMPARE(after - before, allocated(sparse.fileName()));
        // Rules out a disk that filled the hole, where counting by length and by allocation would
        // agree.
        QVERIFY(after - before < 64 * 1024 * 1024);
    }

    void pruneKeepsOnlyThePinnedBooksData()
    {
        pin(pinned);
        LocalBookStore::pruneUnpinnedOfflineData();
        // The lookalike's file also starts with the pinned id, so a bare prefix match would leave
        // two names here.
        QCOMPARE(entries("chunks"), QStringList { pinned + "_bge-en.json" });
        QCOMPARE(entries("vectors"),
                 (QStringList { pinned + "_bge-en.bin", pinned + "_bge-en.progress.json",
                                pinned + "_e5.bin" }));
        QVERIFY(QFileInfo::exists(file(pinned + ".manifest.json")));
        QVERIFY(!QFileInfo::exists(file(lookalike + ".manifest.json")));
        QVERIFY(!QFileInfo::exists(file(other + ".manifest.json")));

        // Recognised pages stay for the pinned book only; cancellation flags go for all.
        Defaults &defaults = root->defaults();
        QVERIFY(defaults.contains("folivo.ocr." + pinned + ".completedPages"));
        QVERIFY(!defaults.contains("folivo.ocr." + lookalike + ".completedPages"));
        QVERIFY(!defaults.contains("folivo.ocr." + other + ".completedPages"));
        for (const QString &id : { pinned, lookalike, other })
            QVERIFY(!defaults.contains("folivo.vector." + id + ".userCancelled"));
    }

    void pinsBelongToTheAccount()
    {
        // Activation and sign-in come before pin(), so that its key is scoped to alice.
        root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        root->signIn(QStringLiteral("alice"));
        // Pinned before activation, under the plain key: not alice's pin.
        root->defaults().setValue("folivo.offlinePinned." + other, true);
        LocalBookStore::resetCaches();
        // Made again after the sign-in, so the result doesn't hang on whether the account still
        // uses the library that init() filled.
        makeBook(pinned);
        makeBook(other);
        pin(pinned);
        QVERIFY(LocalBookStore::isOfflinePinned(pinned));
        QVERIFY(!LocalBookStore::isOfflinePinned(other));
        LocalBookStore::pruneUnpinnedOfflineData();
        QCOMPARE(entries("chunks"), QStringList { pinned + "_bge-en.json" });
    }
};

QTEST_GUILESS_MAIN(tst_OfflinePins)
#include "tst_OfflinePins.moc"
