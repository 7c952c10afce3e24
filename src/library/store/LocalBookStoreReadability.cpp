// Whether a book opens from this device's files, remembered against a cheap
// signature of its content file and original.

#include "library/store/LocalBookStore.h"

#include "library/store/LocalBookStoreState.h"
#include "platform/Json.h"
#include "sync/files/BookFiles.h"
#include "sync/journal/TombstoneManager.h"

#include <QFile>

namespace folivo {

namespace LocalBookStore {

namespace {

std::optional<QString> formatFromMetaFile(const QString &bookId)
{
    QFile file(metaURL(bookId));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const JsonResult<BookMeta> meta = Json::fromBytes<BookMeta>(file.readAll());
    if (!meta)
        return std::nullopt;
    return meta->format;
}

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

bool isLocallyReadable(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return false;
    if (TombstoneManager::isDeleted(bookId))
        return false;
    if (isLocallyRemoved(bookId))
        return false;

    StoreState &state = StoreState::instance();
    std::optional<QString> format;
    {
        QMutexLocker lock(&state.formatLock);
        const auto it = state.formatCache.constFind(bookId);
        if (it != state.formatCache.constEnd())
            format = *it;
    }
    if (!format)
        format = formatFromMetaFile(bookId);
    const QString contentPath = contentURL(bookId);
    if (!format) {
        const std::optional<Book> book = readContentBook(contentPath);
        if (!book)
            return false;
        format = book->format;
    }

    const Expected<QString> original = localBookFileURL(bookId, *format);
    if (!original)
        return false;
    const std::optional<FileStamp> originalStamp = FileStamp::of(*original);
    const std::optional<FileStamp> contentStamp = FileStamp::of(contentPath);
    if (!originalStamp || !contentStamp)
        return false;
    if (originalStamp->size == 0 || contentStamp->size == 0)
        return false;

    const ReadingSignature signature { contentStamp->size,
                                       contentStamp->modified,
                                       contentStamp->inode,
                                       originalStamp->size,
                                       originalStamp->modified,
                                       originalStamp->inode,
                                       *format };
    {
        QMutexLocker lock(&state.readabilityLock);
        const auto it = state.readabilityCache.constFind(bookId);
        if (it != state.readabilityCache.constEnd() && it->signature == signature)
            return it->verdict;
    }

    const bool verdict = computeVerdict(bookId, *original, *format);
    {
        QMutexLocker lock(&state.readabilityLock);
        state.readabilityCache.insert(bookId, StoreState::Readability { signature, verdict });
    }
    {
        QMutexLocker lock(&state.formatLock);
        state.formatCache.insert(bookId, *format);
    }
    return verdict;
}

} // namespace LocalBookStore

} // namespace folivo
