// Whether a book opens from this device's files, remembered against a cheap
// signature of its content file and original.

#include "library/store/LocalBookStore.h"

#include "library/store/BookFiles.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/Json.h"

#include <QFile>

namespace folivo {

namespace LocalBookStore {

namespace {

// An unreadable or unparsable file gives nullopt, and the caller then takes the format from the
// content's book record.
std::optional<QString> formatFromMetaFile(const QString &bookId)
{
    QFile file(metaPath(bookId));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const JsonResult<BookMeta> meta = Json::fromBytes<BookMeta>(file.readAll());
    if (!meta)
        return std::nullopt;
    return meta->format;
}

// The costly part of the check, since it loads the whole content and validates the original.
// isLocallyReadable calls it only when the remembered signature no longer fits.
bool computeVerdict(const QString &bookId, const QString &original, const QString &format)
{
    const std::optional<BookContentResponse> content = loadContent(bookId);
    if (!content)
        return false;
    const bool hasText
        = !content->units.isEmpty() || (content->pages && !content->pages->isEmpty());
    // A PDF opens from its pages; any other book needs its text, which a
    // content file cut down to its header no longer has.
    if (content->book.format.toLower() != QLatin1String("pdf") && !hasText)
        return false;
    return bool(validateBookFile(original, format));
}

} // namespace

void recordCloudFileSize(const QString &bookId, qint64 byteSize)
{
    if (byteSize < 1 || !isValidBookId(bookId))
        return;
    std::optional<BookMeta> meta = loadMeta(bookId);
    // Only a missing size is filled in, and only while the book cannot be opened here. The
    // readability check stands last because it may have to load the content.
    if (!meta || meta->fileSize || isLocallyReadable(bookId))
        return;
    meta->fileSize = byteSize;
    saveMeta(*meta);
}

bool isLocallyReadable(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return false;
    StoreState &store = state();
    // Deletion and local removal are tested before the caches, so they take effect at once even
    // when a verdict of true is remembered.
    if (const DeletedBooks *deleted = store.deletedBooks();
        deleted && deleted->isTombstoned(bookId))
        return false;
    if (isLocallyRemoved(bookId))
        return false;

    std::optional<QString> format;
    {
        // The lock covers just the lookup; the file reads that may follow run without it.
        QMutexLocker lock(&store.formatLock);
        const auto it = store.formatCache.constFind(bookId);
        if (it != store.formatCache.constEnd())
            format = *it;
    }
    if (!format)
        format = formatFromMetaFile(bookId);
    const QString contentFile = contentPath(bookId);
    if (!format) {
        const std::optional<Book> book = readContentBook(contentFile);
        if (!book)
            return false;
        format = book->format;
    }

    const Expected<QString> original = localBookFilePath(bookId, *format);
    if (!original)
        return false;
    const std::optional<FileStamp> originalStamp = FileStamp::of(*original);
    const std::optional<FileStamp> contentStamp = FileStamp::of(contentFile);
    if (!originalStamp || !contentStamp)
        return false;
    // An empty file cannot be opened as a book. This answer, like the earlier refusals, is not
    // remembered, so the next call looks again.
    if (originalStamp->size == 0 || contentStamp->size == 0)
        return false;

    // The stamps are taken before the files are judged. If a file is replaced meanwhile, the
    // verdict is stored under the old signature and the next call computes a new one. The inode
    // catches a replacement that has the same size and time, and the format is included because
    // the original is validated against it.
    const ReadingSignature signature { contentStamp->size,
                                       contentStamp->modified,
                                       contentStamp->inode,
                                       originalStamp->size,
                                       originalStamp->modified,
                                       originalStamp->inode,
                                       *format };
    {
        QMutexLocker lock(&store.readabilityLock);
        const auto it = store.readabilityCache.constFind(bookId);
        if (it != store.readabilityCache.constEnd() && it->signature == signature)
            return it->verdict;
    }

    // Computed without holding the lock, so a slow book does not hold up others. Two threads may
    // both do the work, and the later insert stands.
    const bool verdict = computeVerdict(bookId, *original, *format);
    {
        QMutexLocker lock(&store.readabilityLock);
        // Negative verdicts are kept as well, so a broken book is not loaded again until one of
        // its files changes.
        store.readabilityCache.insert(bookId, StoreState::Readability { signature, verdict });
    }
    {
        QMutexLocker lock(&store.formatLock);
        store.formatCache.insert(bookId, *format);
    }
    return verdict;
}

} // namespace LocalBookStore

} // namespace folivo
