// The content store: a book's content file "<id>.json", its metadata side
// file, installs of received content files, stripping, change notes and the
// page-text buffer of recognised PDF pages.

#include "library/store/LocalBookStore.h"

#include "library/store/BookScanCheck.h"
#include "library/store/ContentFileReader.h"
#include "library/store/ContentFileWriter.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace folivo {

namespace LocalBookStore {

namespace {

// Keeps a book's content document and the smaller metadata document beside it in step with each
// other and with the shared caches. A save writes the content first, then the metadata built from
// it, then refreshes the caches and posts the library notification. Metadata is read through a
// cache keyed by file stamps and is rebuilt from the content when it is missing, of an older
// version or outdated. Recognised page texts gather in the shared state on the content queue until
// a batch is large or old enough, and are then merged into the content file by an ordinary load
// and save.
const QString contentErrorDomain = QStringLiteral("folivo.library");

// A book's page texts are gathered until this many are pending ...
constexpr qsizetype PageBatchSize = 25;
// ... or this long has passed since the book's last write.
constexpr qint64 PageBatchMSecs = 5000;

// In this error domain, code 1 is a refused id, 2 a failed file operation and 3 bytes that do not
// parse as a content document.
Error refusedIdError(const QString &bookId)
{
    return Error(contentErrorDomain, 1, QStringLiteral("Refused book id \"%1\"").arg(bookId));
}

Error fileError(const QString &what, const QString &path, const QString &reason)
{
    return Error(contentErrorDomain, 2, QStringLiteral("%1 %2: %3").arg(what, path, reason));
}

// A file that cannot be read and one that does not parse both give an empty result, so the caller
// treats either as metadata to rebuild.
std::optional<BookMeta> readMetaFile(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    return Json::fromBytes<BookMeta>(*bytes).toOptional();
}

// Reads errno at the moment of the call, so it has to run before another call can overwrite it.
// installContentFile stores the text before it removes its temporary file for this reason.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

void postLibraryDidChange() { state().notifications().post(libraryDidChange); }

// Both locks are held together, readability first and cover second. Code that takes both must keep
// this order, or two threads could each wait for the other.
void forgetDerived(StoreState &store, const QString &bookId)
{
    QMutexLocker readability(&store.readabilityLock);
    QMutexLocker cover(&store.coverLock);
    store.readabilityCache.remove(bookId);
    store.coverCache.remove(bookId);
}

// Writes the content file as AtomicFile writes a file (a temporary file that
// replaces the target, never half a file), streamed in chunks: a large book's
// file is never held whole beside its text.
bool writeContentFile(const QString &path, const BookContentResponse &content, QString *reason,
                      int *cause)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        *reason = QStringLiteral("cannot create folder %1").arg(parent);
        // The cause is left as the caller set it, which is 0 in saveContent, so a folder that
        // cannot be created is reported as a general file error without a system error number.
        return false;
    }
    QSaveFile file(path);
    // Unbuffered, so a short write shows in each chunk's count, with its
    // cause still in errno.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || !ContentFileWriter::write(content, file)) {
        *cause = errno;
        *reason = file.errorString();
        // errno has been copied by now, because later calls may change it. Cancelling makes sure
        // that the incomplete temporary file cannot replace the target.
        file.cancelWriting();
        return false;
    }
    // The target is replaced only here, so a failure at any earlier point leaves the previous
    // content file as it was.
    if (!file.commit()) {
        *cause = errno;
        *reason = file.errorString();
        return false;
    }
    return true;
}

// Writes the book's pending page texts into its content file. Runs only on
// the content queue.
void flushBook(StoreState &store, const QString &bookId)
{
    const auto pendingIt = store.pendingPageTexts.constFind(bookId);
    if (pendingIt == store.pendingPageTexts.constEnd() || pendingIt->isEmpty())
        return;
    // Works on a copy while the shared map keeps its entries until the save has succeeded, so
    // leaving early loses no page text.
    const QMap<qint64, QString> pending = *pendingIt;

    // Loaded afresh for each flush, so the texts are merged into whatever was saved last and not
    // into the document as it was when the pages were queued.
    std::optional<BookContentResponse> content = loadContent(bookId);
    if (!content)
        return; // kept for the next flush

    QList<BookPageText> pages = content->pages.value_or(QList<BookPageText>());
    // Maps a page number to its position in the list, so each pending page is found by a lookup
    // instead of a scan. The unit index below does the same by uid.
    QHash<qint64, qsizetype> pageIndex;
    for (qsizetype i = 0; i < pages.size(); ++i)
        pageIndex.insert(pages.at(i).page, i);
    QList<Unit> units = content->units;
    QHash<QString, qsizetype> unitIndex;
    for (qsizetype i = 0; i < units.size(); ++i)
        unitIndex.insert(units.at(i).uid, i);

    // New units need a chapter to belong to: the first one, or a derived id if the book has none,
    // such as "user-1-c1" for the book "user-1".
    const QString defaultChapter = content->chapters.isEmpty() ? bookId + QStringLiteral("-c1")
                                                               : content->chapters.first().id;

    // The map runs in ascending page order. With pages 1, 2 and 5 in the file and 2 and 7 pending,
    // page 2 is replaced in place and page 7 is appended at position 3.
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        const qint64 page = it.key();
        const QString &text = it.value();
        if (const auto at = pageIndex.constFind(page); at != pageIndex.constEnd()) {
            pages[*at] = BookPageText { page, text };
        } else {
            // Must come before the append: the current size is the position that the new entry is
            // about to take. The unit index relies on the same order.
            pageIndex.insert(page, pages.size());
            pages.append(BookPageText { page, text });
        }
        const QString uid = Unit::pageUnitUid(bookId, page);
        if (const auto at = unitIndex.constFind(uid); at != unitIndex.constEnd()) {
            // Only the text changes, so an existing unit keeps its chapter, order and kind.
            units[*at].text = text;
        } else {
            Unit unit;
            unit.uid = uid;
            unit.bookId = bookId;
            unit.chapterId = defaultChapter;
            unit.order = page;
            unit.kind = UnitKind::Para;
            unit.text = text;
            unitIndex.insert(uid, units.size());
            units.append(unit);
        }
    }

    // The embedded cover is kept: nothing else holds it for readers of the
    // content file (bundles, other devices).
    BookContentResponse updated;
    // The document is put together field by field, so a field added to BookContentResponse must be
    // copied here too, or the next flush would drop it from the file.
    updated.book = content->book;
    updated.chapters = content->chapters;
    updated.units = units;
    updated.pages = pages;
    updated.cover = content->cover;
    if (!saveContent(updated))
        return; // kept for the next flush

    // Removes the book's whole entry, which relies on queuing and flushing taking turns on the
    // content queue. A text added between the copy above and this line would be lost.
    store.pendingPageTexts.remove(bookId);
    store.lastFlush.insert(bookId, store.clock().now());
}

} // namespace

// ---- Saving and loading ----------------------------------------------------

Expected<void> saveContent(const BookContentResponse &original)
{
    // The id becomes part of the file name, so it is checked before a path is built from it.
    if (!isValidBookId(original.book.id))
        return refusedIdError(original.book.id);
    // The file, the metadata and the caches below all use this adjusted copy. Using the original
    // for one of them could make them disagree about the model.
    const BookContentResponse content = applyModelSelection(original);
    const QString path = contentPath(content.book.id);
    QString reason;
    int cause = 0;
    if (!writeContentFile(path, content, &reason, &cause)) {
        // A full disk keeps its system error number, as the store's other
        // writes report it.
        if (cause == ENOSPC || cause == EDQUOT || cause == EFBIG)
            return Error(QStringLiteral("folivo.file"), cause,
                         QStringLiteral("Cannot write %1: %2").arg(path, reason));
        return fileError(QStringLiteral("Cannot write"), path, reason);
    }

    // Has to follow the content write: metadata with an earlier modification time than its content
    // counts as outdated in loadOrRebuildMeta. A failed write is not reported here, and that same
    // time check leads to a rebuild later.
    saveMeta(buildMeta(content));

    StoreState &store = state();
    const QString &id = content.book.id;
    if (content.book.modelId && isValidModelId(*content.book.modelId)) {
        QMutexLocker lock(&store.modelLock);
        store.modelCache.insert(id, *content.book.modelId);
    }
    {
        QMutexLocker lock(&store.formatLock);
        store.formatCache.insert(id, content.book.format);
    }
    forgetDerived(store, id);
    // Posted once the file and the caches are up to date and none of the locks is held, so a
    // listener can call back into the store and see the new state.
    postLibraryDidChange();
    return {};
}

std::optional<BookContentResponse> loadContent(const QString &bookId)
{
    const std::optional<QByteArray> bytes = readWholeFile(contentPath(bookId));
    if (!bytes)
        return std::nullopt;
    // The dedicated reader is tried first, and the general JSON parser takes over for a document
    // it does not accept. The result is empty only if both fail.
    if (std::optional<BookContentResponse> content = ContentFileReader::read(*bytes))
        return content;
    return Json::fromBytes<BookContentResponse>(*bytes).toOptional();
}

std::optional<Book> readContentBook(const QString &contentPath)
{
    const std::optional<QByteArray> bytes = readWholeFile(contentPath);
    if (!bytes)
        return std::nullopt;
    JsonResult<QJsonObject> object = Json::parseObject(*bytes);
    if (!object)
        return std::nullopt;
    // Only the book object is converted. The JSON is still parsed as a whole, but no units or
    // pages are built from it.
    return BookContentResponse::bookFromJson(*object).toOptional();
}

std::optional<BookMeta> loadMeta(const QString &bookId)
{
    const QString content = contentPath(bookId);
    if (content.isEmpty())
        return std::nullopt;
    return loadOrRebuildMeta(bookId, content);
}

// The overloads form a chain: this one stamps the content file, the next stamps the metadata file,
// and the last does the work. Callers that already hold stamps enter further down.
std::optional<BookMeta> loadOrRebuildMeta(const QString &bookId, const QString &contentPath)
{
    if (!isValidBookId(bookId) || contentPath.isEmpty())
        return std::nullopt;
    return loadOrRebuildMeta(bookId, contentPath, FileStamp::of(contentPath));
}

namespace {

// Builds on the content file's own folder and not on the library folder, so it also serves content
// kept elsewhere. "/books/a.json" with id "a" gives "/books/a.meta.json", and a path without a
// slash gives just "a.meta.json".
QString metaPathBeside(const QString &bookId, const QString &contentPath)
{
    const qsizetype slash = contentPath.lastIndexOf(QLatin1Char('/'));
    return (slash < 0 ? QString() : contentPath.left(slash + 1)) + bookId
        + QStringLiteral(".meta.json");
}

} // namespace

std::optional<BookMeta> loadOrRebuildMeta(const QString &bookId, const QString &contentPath,
                                          const std::optional<FileStamp> &contentStamp)
{
    if (!isValidBookId(bookId) || contentPath.isEmpty())
        return std::nullopt;
    return loadOrRebuildMeta(bookId, contentPath, contentStamp,
                             FileStamp::of(metaPathBeside(bookId, contentPath)));
}

// Tries the cache, then the metadata file, then a rebuild from the content. If the content cannot
// be read or parsed, the stored metadata is returned even when it is old, and the result is empty
// if there was none.
std::optional<BookMeta> loadOrRebuildMeta(const QString &bookId, const QString &contentPath,
                                          const std::optional<FileStamp> &contentStamp,
                                          std::optional<FileStamp> metaStamp)
{
    if (!isValidBookId(bookId) || contentPath.isEmpty())
        return std::nullopt;
    const QString metaPath = metaPathBeside(bookId, contentPath);

    // Stamped before reading (both files by the caller): a file replaced
    // while it is read has another stamp at the next call and is read again
    // then.
    StoreState &store = state();
    // A hit needs both stamps to match, so a change to either file leads to a new read. If a stamp
    // is missing, the cache is neither consulted nor filled.
    if (metaStamp && contentStamp) {
        QMutexLocker lock(&store.metaLock);
        const auto cached = store.metaCache.constFind(metaPath);
        if (cached != store.metaCache.constEnd() && cached->meta == *metaStamp
            && cached->content == *contentStamp)
            return cached->value;
    }
    // Captures metaStamp by reference, so after a rebuild it records the stamp of the newly
    // written metadata file and not the one passed in.
    auto remember = [&](const BookMeta &meta) {
        if (!metaStamp || !contentStamp)
            return;
        QMutexLocker lock(&store.metaLock);
        store.metaCache.insert(metaPath, { *metaStamp, *contentStamp, meta });
    };

    std::optional<BookMeta> stored = readMetaFile(metaPath);
    if (stored && stored->metadataVersion && *stored->metadataVersion >= BookMeta::CurrentVersion) {
        // Metadata older than its content file missed a change (its write
        // failed, or the content was replaced behind the store): rebuild.
        const bool outdated = metaStamp && contentStamp && metaStamp->modified
            && contentStamp->modified && *metaStamp->modified < *contentStamp->modified;
        // Only strictly older metadata is outdated. Metadata from 12:00:04 beside content from
        // 12:00:05 is rebuilt, while equal times pass, as does a pair where either time is
        // unknown.
        if (!outdated) {
            remember(*stored);
            return stored;
        }
    }

    const std::optional<QByteArray> bytes = readWholeFile(contentPath);
    if (!bytes)
        return stored;
    JsonResult<BookContentResponse> content = Json::fromBytes<BookContentResponse>(*bytes);
    if (!content)
        return stored;

    const BookMeta built = buildMeta(*content);
    // If the write fails, the built metadata is still returned but not remembered, so the next
    // call tries again.
    if (AtomicFile::write(metaPath, Json::toBytes(built, QJsonDocument::Compact))) {
        metaStamp = FileStamp::of(metaPath);
        remember(built);
    }
    return built;
}

BookMeta buildMeta(const BookContentResponse &content)
{
    const Book &book = content.book;
    BookMeta meta;
    meta.id = book.id;
    meta.title = book.title;
    meta.author = book.author;
    meta.format = book.format;
    meta.tone = book.tone;
    meta.fileName = book.fileName;
    meta.fileSize = book.fileSize;
    meta.importedAt = book.importedAt;
    // The scan check runs only for PDF books; for other formats the flag is false without looking
    // at the content.
    meta.isScanned = book.format == QLatin1String("pdf") && resolveIsScanned(content);
    meta.modelId = book.modelId;
    // Without a page list the count stays unset, which differs from an empty list, whose count is
    // 0.
    if (content.pages)
        meta.pageCount = content.pages->size();
    meta.detectedLang = book.detectedLang;
    // Without the current version number, loadOrRebuildMeta would rebuild this metadata instead of
    // accepting it.
    meta.metadataVersion = BookMeta::CurrentVersion;
    return meta;
}

void saveMeta(const BookMeta &meta)
{
    // The path is empty for a refused id, and then nothing is written.
    const QString path = metaPath(meta.id);
    if (path.isEmpty())
        return;
    (void)AtomicFile::write(path, Json::toBytes(meta, QJsonDocument::Compact));
}

// ---- Installing and stripping ----------------------------------------------

Expected<Book> installContentFile(const QString &sourcePath, const QString &targetFolder)
{
    // The source is read, parsed and its id checked before anything is written, so a bad file
    // leaves the target folder untouched.
    const std::optional<QByteArray> bytes = readWholeFile(sourcePath);
    if (!bytes)
        return fileError(QStringLiteral("Cannot read"), sourcePath, QStringLiteral("unreadable"));
    JsonResult<BookContentResponse> content = Json::fromBytes<BookContentResponse>(*bytes);
    if (!content)
        return Error(contentErrorDomain, 3,
                     QStringLiteral("Not a content document: %1").arg(content.error().toString()));

    const Book book = content->book;
    // The id inside a received file decides the target's name: one that could
    // point outside the folder (or at another file) is refused.
    if (!isValidBookId(book.id))
        return refusedIdError(book.id);
    const BookMeta meta = buildMeta(*content);

    ensureDirectory(targetFolder);
    const QDir folder(targetFolder);
    const QString target = folder.filePath(book.id + QStringLiteral(".json"));
    // Lies in the target folder so that the rename stays within one file system. The fresh UUID
    // keeps parallel installs of one book apart, and as the name does not end in ".json", a
    // listing of "*.json" files passes over it.
    const QString temporary
        = folder.filePath(QLatin1Char('.') + book.id + QStringLiteral(".incoming-")
                          + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());

    if (!QFile::copy(sourcePath, temporary)) {
        QFile::remove(temporary);
        return fileError(QStringLiteral("Cannot copy to"), temporary,
                         QStringLiteral("copy failed"));
    }
    // One rename replaces an existing target in one step, or moves into place.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData())
        != 0) {
        const QString reason = systemError();
        QFile::remove(temporary);
        return fileError(QStringLiteral("Cannot install"), target, reason);
    }
    // Written after the rename, so the metadata describes a content file that is already in place.
    // If this write fails, the caller gets an error although the content file stays installed.
    const QString metaPath = folder.filePath(book.id + QStringLiteral(".meta.json"));
    QString reason;
    if (!AtomicFile::write(metaPath, Json::toBytes(meta, QJsonDocument::Compact), &reason)) {
        QFile::remove(temporary);
        return fileError(QStringLiteral("Cannot write"), metaPath, reason);
    }
    QFile::remove(temporary);
    return book;
}

Expected<void> stripContentToHeader(const QString &bookId)
{
    const std::optional<BookContentResponse> content = loadContent(bookId);
    // A book without loadable content has nothing to strip, which counts as success.
    if (!content)
        return {};
    const QString path = contentPath(bookId);
    // Taken before the write, because the file's modification time is needed again afterwards and
    // writing changes it.
    struct stat before;
    if (::stat(QFile::encodeName(path).constData(), &before) != 0)
        return fileError(QStringLiteral("Cannot read attributes of"), path, systemError());

    // Only the book is carried over; chapters, units, pages and the embedded cover stay at their
    // defaults and so leave the file.
    BookContentResponse header;
    header.book = content->book;
    QString reason;
    if (!AtomicFile::write(path, Json::toBytes(header, QJsonDocument::Compact), &reason))
        return fileError(QStringLiteral("Cannot write"), path, reason);

    // The first entry leaves the access time alone and the second restores the old modification
    // time. With a new time the metadata would look outdated, and a rebuild from the bare header
    // would lose the page count.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, before.st_mtim };
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        return fileError(QStringLiteral("Cannot set the date of"), path, systemError());
    return {};
}

// ---- Change notes ------------------------------------------------------------

void noteBookChanged(const Book &book)
{
    // Does the cache and notification steps of saveContent without writing a file, so the caller
    // must have stored the change already.
    StoreState &store = state();
    if (book.modelId && isValidModelId(*book.modelId)) {
        QMutexLocker lock(&store.modelLock);
        store.modelCache.insert(book.id, *book.modelId);
    }
    {
        QMutexLocker lock(&store.formatLock);
        store.formatCache.insert(book.id, book.format);
    }
    forgetDerived(store, book.id);
    postLibraryDidChange();
}

void noteContentRemoved(const QString &bookId)
{
    // The format and model caches keep their entries, since the book itself is still known.
    forgetDerived(state(), bookId);
    postLibraryDidChange();
}

void noteBookFilesChanged(const QString &bookId) { Q_EMIT events().bookFilesChanged(bookId); }

void noteBookImported(const QString &bookId)
{
    // Cleared before the event, so a listener no longer finds the book marked as removed.
    clearLocallyRemoved(bookId);
    Q_EMIT events().bookImported(bookId);
}

void noteRemoteFileSize(const QString &bookId, qint64 size)
{
    if (size <= 0)
        return;
    std::optional<BookMeta> meta = loadMeta(bookId);
    // Only fills a gap: a size already recorded is kept, and a book readable on this device is
    // left alone.
    if (!meta || meta->fileSize || isLocallyReadable(bookId))
        return;
    meta->fileSize = size;
    saveMeta(*meta);
}

// ---- Page texts ------------------------------------------------------------------

void enqueuePageText(const QString &bookId, qint64 page, const QString &text)
{
    if (!isValidBookId(bookId))
        return;
    StoreState &store = state();
    // The pending map and the flush times are touched only in jobs on this queue, which is why
    // they are used without a lock.
    store.contentRewriteQueue().post([&store, bookId, page, text] {
        QMap<qint64, QString> &pending = store.pendingPageTexts[bookId];
        // A second text for the same page replaces the first and does not count twice towards the
        // batch.
        pending.insert(page, text);
        const QDateTime last = store.lastFlush.value(bookId);
        // A book not yet flushed is due at once. If that first write happens at 0 s, pages
        // arriving at 1 s and 4 s wait, and one at 5 s writes all three. The time is checked only
        // when a page arrives, so the last pages of a run need flushPageTexts.
        const bool due = !last.isValid() || last.msecsTo(store.clock().now()) >= PageBatchMSecs;
        if (pending.size() >= PageBatchSize || due)
            flushBook(store, bookId);
    });
}

QCoro::Task<void> flushPageTexts(const QString &bookId)
{
    StoreState &store = state();
    // Named, not a temporary of the co_await: GCC 12 destroys a lambda
    // temporary there twice, freeing the captured id twice.
    auto flush = [&store, id = bookId] { flushBook(store, id); };
    // Completion means that the flush has run, not that it wrote: after a failed load or save the
    // texts are still pending.
    co_await store.contentRewriteQueue().run(std::move(flush));
}

QCoro::Task<QMap<qint64, QString>> pageTexts(const QString &bookId, const QList<qint64> &pages)
{
    // The caller's arguments may not outlive the suspension.
    const QString id = bookId;
    const QList<qint64> wanted = pages;
    // Texts still pending are written first, because the result below is read from the content
    // file alone.
    co_await flushPageTexts(id);
    QMap<qint64, QString> texts;
    const std::optional<BookContentResponse> content = loadContent(id);
    if (!content || !content->pages)
        co_return texts;
    for (const BookPageText &page : *content->pages) {
        if (!wanted.contains(page.page))
            continue;
        const QString text = page.text.trimmed();
        // Blank pages are left out, so a page absent from the result may be unrecognised or simply
        // empty.
        if (!text.isEmpty())
            texts.insert(page.page, text);
    }
    co_return texts;
}

} // namespace LocalBookStore

} // namespace folivo
