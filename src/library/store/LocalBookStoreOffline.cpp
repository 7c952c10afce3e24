// Offline pins: the disk space of the pinned books' index data, and the
// pruning of every other book's.

#include "library/store/LibraryKeys.h"
#include "library/store/LocalBookStore.h"

#include "library/store/LocalBookStoreState.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace folivo {

namespace LocalBookStore {

namespace {

const QString manifestSuffix = QStringLiteral(".manifest.json");

// Built from the library listing, so a pin on a book that is not listed does not appear in the
// set.
QSet<QString> pinnedBookIds()
{
    QSet<QString> ids;
    for (const LibraryBook &book : listLibraryBooks())
        if (isOfflinePinned(book.id))
            ids.insert(book.id);
    return ids;
}

// Every entry of the folder (nothing when it cannot be listed).
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Ids may contain the separator themselves, so each position is tried in turn. With "user-a_x"
// pinned, "user-a_x_m1.json" is first cut to "user-a", which is not in the set, then to
// "user-a_x", which is. A name without the separator, or starting with it, matches nothing.
bool beginsWithBookOf(const QString &name, const QSet<QString> &ids, const QString &separator)
{
    // The separator must follow the whole id, so "user-ab_x" is not "user-a"'s.
    const qsizetype cut = name.indexOf(separator);
    for (qsizetype at = cut; at > 0; at = name.indexOf(separator, at + 1))
        if (ids.contains(name.left(at)))
            return true;
    return false;
}

// Counts the space taken on disk rather than the file's length: st_blocks is in units of 512
// bytes, so 8 blocks make 4096 even for a file of 10 bytes. A symbolic link is measured itself,
// not its target. If lstat fails, the plain size is used, or 0 when the file is gone.
qint64 allocatedSize(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return qint64(st.st_blocks) * 512;
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

void removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // A link to a folder is removed as a link. Treating it as a folder would empty the place it
    // points to.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

// The key is scoped by the account storage, so a pin belongs to the account and not to the device
// as a whole. A book with no stored value is not pinned.
bool isOfflinePinned(const QString &bookId)
{
    const StoreState &store = state();
    return store.defaults().boolean(
        store.storage().scopedDefaultsKey(LibraryKeys::offlinePinned(bookId).name), false);
}

qint64 pinnedIndexStorageBytes()
{
    const QSet<QString> pinned = pinnedBookIds();
    if (pinned.isEmpty())
        return 0;
    const QString library = libraryDirectory();
    qint64 total = 0;
    for (const QString &folder : { QStringLiteral("chunks"), QStringLiteral("vectors") }) {
        const QString path = library + QLatin1Char('/') + folder;
        // Two separators are needed because names continue after the id either with "_" and a
        // model, or directly with ".manifest".
        for (const QString &name : entries(path))
            if (beginsWithBookOf(name, pinned, QStringLiteral("_"))
                || beginsWithBookOf(name, pinned, QStringLiteral(".manifest")))
                total += allocatedSize(path + QLatin1Char('/') + name);
    }
    // The library folder also holds other files, so only names with the manifest suffix are
    // counted here.
    for (const QString &name : entries(library))
        if (name.endsWith(manifestSuffix)
            && (beginsWithBookOf(name, pinned, QStringLiteral("_"))
                || beginsWithBookOf(name, pinned, QStringLiteral(".manifest"))))
            total += allocatedSize(library + QLatin1Char('/') + name);
    return total;
}

// Deletes index data, manifests and progress flags of books that are not pinned; content files and
// originals are not touched. With no pins at all, both index folders are emptied.
void pruneUnpinnedOfflineData()
{
    invalidateCaches();
    const QSet<QString> pinned = pinnedBookIds();
    const QString library = libraryDirectory();

    for (const QString &folder : { QStringLiteral("chunks"), QStringLiteral("vectors") }) {
        const QString path = library + QLatin1Char('/') + folder;
        // Anything whose name does not lead back to a pinned book goes, stray files and subfolders
        // included.
        for (const QString &name : entries(path))
            if (!beginsWithBookOf(name, pinned, QStringLiteral("_")))
                removeEntry(path + QLatin1Char('/') + name);
    }

    for (const QString &name : entries(library)) {
        // A file named just ".manifest.json" would give an empty book id, so it is left alone.
        if (!name.endsWith(manifestSuffix) || name.size() == manifestSuffix.size())
            continue;
        const QString bookId = name.left(name.size() - manifestSuffix.size());
        // The whole id can be read from a manifest's name, "user-a.manifest.json" giving "user-a",
        // so the pin is asked for directly instead of matching against the set.
        if (!isOfflinePinned(bookId))
            QFile::remove(library + QLatin1Char('/') + name);
    }

    // Progress flags. A pinned book keeps its recognised pages: without them
    // a scanned book would have its text recognition run again from page one.
    Defaults &defaults = state().defaults();
    const QString &ocrPrefix = LibraryKeys::ocrCompletedPages.prefix;
    const QString &pagesSuffix = LibraryKeys::ocrCompletedPages.suffix;
    const QString &vectorPrefix = LibraryKeys::vectorUserCancelled.prefix;
    const QString &cancelledSuffix = LibraryKeys::vectorUserCancelled.suffix;
    for (const QString &key : defaults.allKeys()) {
        // The size must exceed prefix and suffix together, which guarantees at least one character
        // of book id between them.
        if (key.startsWith(ocrPrefix) && key.endsWith(pagesSuffix)
            && key.size() > ocrPrefix.size() + pagesSuffix.size()) {
            const QString bookId
                = key.mid(ocrPrefix.size(), key.size() - ocrPrefix.size() - pagesSuffix.size());
            if (!isOfflinePinned(bookId))
                defaults.remove(key);
        } else if (key.startsWith(vectorPrefix) && key.endsWith(cancelledSuffix)) {
            // Cancelled flags are dropped for pinned and unpinned books alike; no book id is taken
            // from the key.
            defaults.remove(key);
        }
    }
}

} // namespace LocalBookStore

} // namespace folivo
