// A stored book's header (format, scanned flag, pages, model, language),
// remembered per content file, and whether a scanned book still needs OCR.

#include "library/store/BundleManifest.h"
#include "library/store/LibraryKeys.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReadingSignature.h"
#include "platform/Defaults.h"

#include <QHash>
#include <QMutex>
#include <QVariantList>

namespace folivo {

namespace LocalBookStore {

namespace {

// The page numbers recorded as recognised, or nothing unless every element is
// an integer.
qsizetype completedPageCount(const QString &bookId)
{
    const QVariant value = state().defaults().value(LibraryKeys::ocrCompletedPages(bookId).name);
    if (value.typeId() != QMetaType::QVariantList)
        return 0;
    const QVariantList pages = value.toList();
    for (const QVariant &page : pages) {
        const int type = page.typeId();
        if (type != QMetaType::LongLong && type != QMetaType::Int && type != QMetaType::ULongLong
            && type != QMetaType::UInt)
            return 0;
    }
    return pages.size();
}

} // namespace

std::optional<BookHeader> readHeader(const QString &bookId)
{
    const QString path = contentPath(bookId);
    if (path.isEmpty())
        return std::nullopt;
    return readHeader(bookId, path);
}

std::optional<BookHeader> readHeader(const QString &bookId, const QString &contentPath)
{
    // The file number makes a file replaced by another of equal size and date
    // a different stamp.
    const std::optional<FileStamp> stamp = FileStamp::of(contentPath);
    if (!stamp)
        return std::nullopt;
    StoreState &store = state();
    {
        QMutexLocker lock(&store.headerLock);
        const auto it = store.headerCache.constFind(contentPath);
        if (it != store.headerCache.constEnd() && it->first == *stamp)
            return it->second;
    }
    const std::optional<BookMeta> meta = loadOrRebuildMeta(bookId, contentPath);
    if (!meta || !meta->format)
        return std::nullopt;
    const BookHeader header { *meta->format, meta->isScanned, meta->pageCount.value_or(0),
                              meta->modelId, meta->detectedLang };
    QMutexLocker lock(&store.headerLock);
    store.headerCache.insert(contentPath, { *stamp, header });
    return header;
}

bool isOcrPending(const QString &bookId)
{
    const std::optional<BookHeader> header = readHeader(bookId);
    if (!header || !header->isScanned)
        return false;
    if (const std::optional<BundleManifest> manifest = readManifest(bookId);
        manifest && manifest->ocr && manifest->ocr->done)
        return false;
    if (header->pageCount <= 0)
        return true;
    return completedPageCount(bookId) < header->pageCount;
}

} // namespace LocalBookStore

} // namespace folivo
