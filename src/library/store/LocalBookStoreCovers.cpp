// Covers, the "<id>.hash" links from other user ids to the content identity
// of their original, and snapshots of a book's derived files.

#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AtomicFile.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace folivo {

namespace LocalBookStore {

namespace {

// Stores cover images, links user book ids to a content identity through small hash files, and
// captures and puts back a book's derived files. The backfill walks the content files in the
// library folder and computes the identity from the first original it finds for a book without a
// link. Its outcome is remembered in the shared state against file and folder stamps, so unchanged
// books cost little on the next pass. Restoring takes the list that snapshotting made for the same
// book, and like saving a cover it drops the cached readability and cover.
const QString errorDomain = QStringLiteral("folivo.library");

Error refusedId(const QString &bookId)
{
    return Error(errorDomain, 1, QStringLiteral("Refused book id \"%1\"").arg(bookId));
}

// Takes the two locks in the same order as the store's other code that needs both, readability
// before cover, so that the threads cannot block each other.
void forgetReadabilityAndCover(const QString &bookId)
{
    StoreState &store = state();
    QMutexLocker readability(&store.readabilityLock);
    QMutexLocker cover(&store.coverLock);
    store.readabilityCache.remove(bookId);
    store.coverCache.remove(bookId);
}

// An unreadable file gives no value, while an empty one gives an empty array. Snapshots depend on
// this difference.
std::optional<QByteArray> readFileBytes(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

Expected<void> saveCover(const QByteArray &imageData, const QString &bookId)
{
    const QString path = coverFilePath(bookId);
    if (path.isEmpty())
        return refusedId(bookId);
    QString reason;
    if (!AtomicFile::write(path, imageData, &reason))
        return Error(errorDomain, 2, QStringLiteral("Cannot write %1: %2").arg(path, reason));
    // Dropped before the notification, so a listener that asks for the cover does not get the
    // cached old one.
    forgetReadabilityAndCover(bookId);
    state().notifications().postOnMain(coverDidChange, bookId);
    return {};
}

QList<std::optional<FileStamp>> originalFolderStamps()
{
    QList<std::optional<FileStamp>> folders;
    // Only the folder part of each path is used, so no book with this id has to exist; it merely
    // has to be an id that the path builders accept.
    const QString probe = QStringLiteral("user-0000000000000000");
    for (const QString &path : { pdfPath(probe), epubPath(probe), docxPath(probe), txtPath(probe) })
        folders.append(FileStamp::of(QFileInfo(path).path()));
    return folders;
}

// Adding or removing a file changes its folder's modification time, which is how an original that
// arrives later makes a book due for another check.
void backfillHash(const QString &name, const std::optional<FileStamp> &content,
                  const QList<std::optional<FileStamp>> &folders)
{
    if (BookIdentity::isContentIdentity(name) || !isUserBookId(name) || !isValidBookId(name))
        return;
    // A book checked before is checked again only when its content file or
    // one of the originals' folders changed: every listing runs this.
    StoreState &store = state();
    auto remember = [&] {
        QMutexLocker lock(&store.backfillLock);
        store.backfillChecked.insert(name, { content, folders });
    };
    {
        QMutexLocker lock(&store.backfillLock);
        const auto checked = store.backfillChecked.constFind(name);
        // Without a content stamp a change could not be noticed, so such a book is checked each
        // time.
        if (content && checked != store.backfillChecked.constEnd() && checked->content == content
            && checked->folders == folders)
            return;
    }
    // An existing link is kept as it is and not compared with the original.
    if (QFileInfo::exists(hashPath(name))) {
        remember();
        return;
    }
    // The first original that exists, in the order a book's formats are
    // tried everywhere else.
    QString original;
    for (const QString &candidate :
         { pdfPath(name), epubPath(name), docxPath(name), txtPath(name) }) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
            original = candidate;
            break;
        }
    }
    // Having no original is remembered too, so the book is not looked at again until its content
    // file or one of the folders changes.
    if (original.isEmpty()) {
        remember();
        return;
    }
    const BookIdentityResult identity = BookIdentity::userBookId(original);
    // A failure is not remembered, so the next pass tries this book again.
    if (!identity)
        return;
    writeHash(identity.value(), name);
    remember();
}

void backfillHashes()
{
    const QString library = libraryDirectory();
    const QDir folder(library);
    if (!folder.exists())
        return;
    const QStringList names = folder.entryList({ QStringLiteral("*.json") },
                                               QDir::Files | QDir::Hidden, QDir::Unsorted);
    // Stamped once for the whole pass and shared by all books, instead of again for each one.
    const QList<std::optional<FileStamp>> folders = originalFolderStamps();
    for (const QString &fileName : names) {
        // The "*.json" filter also matches these side files, whose names would otherwise yield ids
        // such as "user-1.meta".
        if (fileName.endsWith(QLatin1String(".meta.json"))
            || fileName.endsWith(QLatin1String(".manifest.json")))
            continue;
        // Cuts off the five characters of ".json", so "user-1.json" becomes "user-1".
        backfillHash(fileName.chopped(5), FileStamp::of(folder.filePath(fileName)), folders);
    }
}

void writeHash(const QString &hash, const QString &bookId)
{
    const QString path = hashPath(bookId);
    if (path.isEmpty())
        return;
    (void)AtomicFile::write(path, hash.toUtf8());
}

std::optional<QString> contentHash(const QString &bookId)
{
    // A content identity is its own hash and needs no link file.
    if (BookIdentity::isContentIdentity(bookId))
        return bookId;
    const std::optional<QByteArray> bytes = readFileBytes(hashPath(bookId));
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() only prepares the work and the conversion to QString carries it out, so hasError()
    // has to be asked after this line.
    const QString text = QString(decoder.decode(*bytes)).trimmed();
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

DerivedFilesSnapshot snapshotDerivedFiles(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return {};
    DerivedFilesSnapshot snapshot;
    // A file that does not exist is listed without bytes, which tells the restore to remove
    // whatever has appeared there since.
    for (const QString &path : { contentPath(bookId), metaPath(bookId), readerDocumentPath(bookId),
                                 coverFilePath(bookId) })
        snapshot.append(DerivedFile { path, readFileBytes(path) });
    return snapshot;
}

Expected<void> restoreDerivedFiles(const DerivedFilesSnapshot &snapshot, const QString &bookId,
                                   bool removeAll)
{
    if (!isValidBookId(bookId))
        return refusedId(bookId);
    for (const DerivedFile &file : snapshot) {
        if (file.path.isEmpty())
            continue;
        if (removeAll || !file.bytes) {
            const QFileInfo info(file.path);
            // exists() follows links and is false for a dangling one, so links are tested
            // separately and removed as well. A file already gone is not an error.
            if ((info.exists() || info.isSymLink()) && !QFile::remove(file.path))
                return Error(errorDomain, 2, QStringLiteral("Cannot remove %1").arg(file.path));
            continue;
        }
        QString reason;
        // The snapshot lists content before metadata, and writing in that order keeps the metadata
        // from looking outdated. A failure returns at once, with the files earlier in the list
        // already handled.
        if (!AtomicFile::write(file.path, *file.bytes, &reason))
            return Error(errorDomain, 2,
                         QStringLiteral("Cannot write %1: %2").arg(file.path, reason));
    }
    forgetReadabilityAndCover(bookId);
    return {};
}

} // namespace LocalBookStore

} // namespace folivo
