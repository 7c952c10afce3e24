// Retrieval index files: paths, the completeness and currency checks, the
// torn-read-safe loader, the processing-readiness memo, cancellation flags
// and indexing progress; and index writing, all through BookIOActor.

#include "library/store/LibraryKeys.h"
#include "library/store/LocalBookStore.h"

#include "library/store/BookIOActor.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/CancellationToken.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace folivo {

namespace LocalBookStore {

namespace {

// Both vector files and progress sidecars live in the vectors folder, so only the extension tells
// them apart. For a model m1 the names built here end in _m1.bin and _m1.progress.json.
const QString chunksFolder = QStringLiteral("chunks");
const QString vectorsFolder = QStringLiteral("vectors");
const QString chunksExtension = QStringLiteral(".json");
const QString vectorsExtension = QStringLiteral(".bin");
const QString progressExtension = QStringLiteral(".progress.json");

// A memo entry older than this is computed again.
constexpr qint64 ReadinessLifetimeMs = 2000;

QString currentChunkerVersion() { return QString::fromUtf16(CurrentChunkerVersion); }

// An explicit model id wins; otherwise the id is resolved at the moment of the call. Code that
// touches several files of one index should resolve once and pass the result on, as
// loadVectorIndexChecked does.
QString modelFor(const QString &bookId, const std::optional<QString> &modelId)
{
    return modelId ? *modelId : resolveModelId(bookId);
}

// An unreadable file and one that does not decode both give nothing, so callers cannot tell them
// apart. Each caller decides for itself whether nothing means "not current" or "carry on".
std::optional<VectorProgressSidecar> readSidecar(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    return Json::fromBytes<VectorProgressSidecar>(*bytes).toOptional();
}

// The three paths of one book's index, with one model id for all of them.
struct IndexPaths
{
    QString chunks;
    QString vectors;
    QString progress;
    // indexFilePath gives an empty string for an id it refuses, so this must be checked before the
    // paths are used for reading, writing or removing.
    bool valid() const { return !chunks.isEmpty() && !vectors.isEmpty() && !progress.isEmpty(); }
};

IndexPaths indexPaths(const QString &bookId, const std::optional<QString> &modelId = {})
{
    if (!isValidBookId(bookId))
        return {};
    // Resolved once for all three paths: three separate lookups could name files of different
    // models if the resolved id changed in between.
    const QString model = modelFor(bookId, modelId);
    return { indexFilePath(bookId, model, chunksFolder, chunksExtension),
             indexFilePath(bookId, model, vectorsFolder, vectorsExtension),
             indexFilePath(bookId, model, vectorsFolder, progressExtension) };
}

// The index files changed: the memo forgets the book and the subscribers
// (the retriever's sessions) learn it before the caller goes on.
void indexFilesChanged(const QString &bookId)
{
    // The memo is cleared before the signal goes out, so a subscriber that asks for the readiness
    // from its slot gets one computed from the files as they are now.
    invalidateReadiness(bookId);
    Q_EMIT events().indexFilesChanged(bookId);
}

} // namespace

// ---- Paths -------------------------------------------------------------------------

QString indexFilePath(const QString &bookId, const QString &folder, const QString &extension)
{
    // Checked here as well as in the overload below, so that no model is resolved for an id that
    // is refused anyway.
    if (!isValidBookId(bookId))
        return {};
    return indexFilePath(bookId, resolveModelId(bookId), folder, extension);
}

QString indexFilePath(const QString &bookId, const QString &modelId, const QString &folder,
                      const QString &extension)
{
    // The model id becomes part of the file name: refused like a book id.
    if (!isValidBookId(bookId) || !isValidModelId(modelId))
        return {};
    return bookFilePath(bookId, folder, QLatin1Char('_') + modelId + extension);
}

QString chunksPath(const QString &bookId, const std::optional<QString> &modelId)
{
    return indexPaths(bookId, modelId).chunks;
}

QString vectorsPath(const QString &bookId, const std::optional<QString> &modelId)
{
    return indexPaths(bookId, modelId).vectors;
}

QString vectorProgressPath(const QString &bookId, const std::optional<QString> &modelId)
{
    return indexPaths(bookId, modelId).progress;
}

// ---- Readers -----------------------------------------------------------------------

bool hasCurrentVectorIndex(const QString &bookId)
{
    // Answers from the file names and the sidecar alone; the chunks and vectors are not opened. It
    // is stricter than the loader: here a missing or undecodable sidecar means "not current",
    // while loadVectorIndexChecked goes on without one.
    const IndexPaths paths = indexPaths(bookId);
    if (!paths.valid() || !QFileInfo::exists(paths.chunks) || !QFileInfo::exists(paths.vectors))
        return false;
    const std::optional<VectorProgressSidecar> sidecar = readSidecar(paths.progress);
    if (!sidecar || sidecar->chunkerVersion != currentChunkerVersion())
        return false;
    return sidecar->isComplete();
}

std::optional<IndexProgressGeneration> indexGeneration(const QString &sidecarPath)
{
    if (sidecarPath.isEmpty())
        return std::nullopt;
    // The inode number tells a file replaced by another, the modification time one rewritten in
    // place. The time is joined into nanoseconds: 5 s and 7 ns become 5000000007. A file that
    // cannot be examined has no generation, which the loader treats as a state of its own to
    // compare.
    struct stat st;
    if (::stat(QFile::encodeName(sidecarPath).constData(), &st) != 0)
        return std::nullopt;
    return IndexProgressGeneration {
        quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec)
    };
}

QList<BookChunk> repairPDFChunkPages(const QList<BookChunk> &chunks, const QString &bookId)
{
    // Only a book shown as PDF with page texts is repaired; in every other case, including content
    // that does not load, the chunks come back unchanged. The set holds the page numbers the
    // stored content really has, each once.
    const std::optional<BookContentResponse> content = loadContent(bookId);
    if (!content || content->book.renderMode != RenderMode::Pdf || !content->pages
        || content->pages->isEmpty())
        return chunks;
    QSet<qint64> pages;
    for (const BookPageText &page : *content->pages)
        pages.insert(page.page);
    return BookChunk::repairPDFPages(chunks, pages);
}

std::optional<QList<BookChunk>> loadChunks(const QString &bookId)
{
    // Reads the chunk file alone: neither the sidecar nor its generation is consulted. Use
    // loadVectorIndexChecked where chunks and vectors have to match.
    const std::optional<QByteArray> bytes = readWholeFile(chunksPath(bookId));
    if (!bytes)
        return std::nullopt;
    JsonResult<QList<BookChunk>> chunks = BookChunk::listFromJson(*bytes);
    if (!chunks)
        return std::nullopt;
    return repairPDFChunkPages(*chunks, bookId);
}

std::optional<std::vector<float>> loadVectors(const QString &bookId)
{
    const std::optional<QByteArray> bytes = readWholeFile(vectorsPath(bookId));
    // Fewer bytes than one float cannot hold a value, so an empty vector file counts as no vectors
    // at all.
    if (!bytes || bytes->size() < qsizetype(sizeof(float)))
        return std::nullopt;
    return BookIOActor::vectorsFromBytes(*bytes);
}

std::optional<VectorProgressSidecar> readVectorProgress(const QString &bookId)
{
    return readSidecar(vectorProgressPath(bookId));
}

VectorIndexLoad loadVectorIndexChecked(const QString &bookId)
{
    // The order of the steps guards against torn reads: take the sidecar's generation, look at its
    // state, read both files into memory, take the generation again. Only when the two generations
    // agree are the bytes interpreted. Each failure leaves through fail, which records the reason
    // and leaves the index unset.
    VectorIndexLoad load;
    const auto fail = [&load](VectorIndexLoadFailure failure, QString detail = {}) {
        load.failure = failure;
        load.detail = std::move(detail);
        return load;
    };
    if (!isValidBookId(bookId))
        return fail(VectorIndexLoadFailure::Missing);
    // One model id for every file of this read.
    const QString model = resolveModelId(bookId);
    const IndexPaths paths = indexPaths(bookId, model);
    if (!paths.valid())
        return fail(VectorIndexLoadFailure::Missing);

    // Taken before the sidecar is read, so that a sidecar replaced at any later point of the read
    // shows up in the comparison below.
    const std::optional<IndexProgressGeneration> before = indexGeneration(paths.progress);
    // A missing or undecodable sidecar does not stop the load (an index taken
    // over from elsewhere may have none); one that says "being written" does.
    if (const std::optional<VectorProgressSidecar> sidecar = readSidecar(paths.progress);
        sidecar && !sidecar->isComplete())
        return fail(VectorIndexLoadFailure::Incomplete);

    const std::optional<QByteArray> chunkBytes = readWholeFile(paths.chunks);
    if (!chunkBytes)
        return fail(VectorIndexLoadFailure::Missing);
    JsonResult<QList<BookChunk>> decoded = BookChunk::listFromJson(*chunkBytes);
    if (!decoded)
        return fail(VectorIndexLoadFailure::Undecodable);
    const std::optional<QByteArray> vectorBytes = readWholeFile(paths.vectors);
    if (!vectorBytes)
        return fail(VectorIndexLoadFailure::Missing);

    if (const auto &hook = state().afterIndexRead)
        hook();
    const std::optional<IndexProgressGeneration> after = indexGeneration(paths.progress);
    // A sidecar that appeared or vanished during the read counts as a rewrite too. An index with
    // no sidecar before and after passes.
    if (before.has_value() != after.has_value() || (before && *before != *after))
        return fail(VectorIndexLoadFailure::Rewritten);

    // From here on the index comes from the bytes already in memory. The repair reads the book's
    // content, not the index files, so it can wait until after the check.
    QList<BookChunk> chunks = repairPDFChunkPages(*decoded, bookId);
    std::vector<float> values = BookIOActor::vectorsFromBytes(*vectorBytes);
    const qsizetype rows = chunks.size();
    const qsizetype count = qsizetype(values.size());
    // An index without chunks is valid: it keeps this dimension and skips the checks below, which
    // would otherwise divide by zero.
    int dimension = ChunksAndVectors::emptyDimension;
    if (rows > 0) {
        // The division rounds down and the product exposes a remainder. With 3 chunks, 12 values
        // give rows of 4; 13 values also give 4, but 3 × 4 is not 13, so they are refused; 2
        // values give 0 and are refused as well.
        dimension = int(count / rows);
        // Vectors that do not fill whole rows belong to other chunks (a chunk
        // file and a vector file from different writes, or another model):
        // rows would straddle vectors, and every score would be noise.
        if (dimension == 0 || count != rows * qsizetype(dimension))
            return fail(
                VectorIndexLoadFailure::DimensionMismatch,
                QStringLiteral("%1 values for %2 chunks of %3").arg(count).arg(rows).arg(bookId));
        // Whole rows can still have the wrong length: 3 chunks and 24 values divide evenly into
        // rows of 8 even if the model makes 4. The manifest can settle this only if it describes
        // the same model and has a positive dimension; otherwise the computed one stands.
        if (const std::optional<BundleManifest> manifest = readManifest(bookId); manifest
            && manifest->vectors && manifest->vectors->modelId == model
            && manifest->vectors->dim > 0 && manifest->vectors->dim != dimension)
            return fail(VectorIndexLoadFailure::DimensionMismatch,
                        QStringLiteral("rows of %1 values, model %2 makes %3 (%4)")
                            .arg(dimension)
                            .arg(model)
                            .arg(manifest->vectors->dim)
                            .arg(bookId));
    }
    load.index = ChunksAndVectors { std::move(chunks), std::move(values), dimension };
    return load;
}

std::optional<ChunksAndVectors> loadChunksAndVectors(const QString &bookId)
{
    VectorIndexLoad load = loadVectorIndexChecked(bookId);
    // Only a mismatch is printed; the other failures come back as a plain nothing. A caller that
    // needs the reason calls loadVectorIndexChecked itself.
    if (load.failure == VectorIndexLoadFailure::DimensionMismatch)
        Diagnostics::print(QStringLiteral("Vector index dimension mismatch: "), load.detail);
    // A member is not moved implicitly on return; without the move all chunks and vectors would be
    // copied.
    return std::move(load.index);
}

bool isLegacyVectorIndex(const QString &bookId)
{
    const IndexPaths paths = indexPaths(bookId);
    if (!paths.valid() || !QFileInfo::exists(paths.vectors))
        return false;
    const std::optional<VectorProgressSidecar> sidecar = readSidecar(paths.progress);
    // Not the opposite of hasCurrentVectorIndex: an index with the current chunker version that is
    // still incomplete is neither current nor legacy. The chunk file plays no part here.
    return !sidecar || sidecar->chunkerVersion != currentChunkerVersion();
}

std::optional<QDateTime> vectorIndexModifiedAt(const QString &bookId)
{
    if (!hasCurrentVectorIndex(bookId))
        return std::nullopt;
    // The file may go between the check above and this look at it, so its existence is tested
    // again before the date is trusted.
    const QFileInfo info(vectorsPath(bookId));
    const QDateTime modified = info.lastModified().toUTC();
    if (!info.exists() || !modified.isValid())
        return std::nullopt;
    return modified;
}

// ---- Processing readiness -------------------------------------------------------------

ProcessingReadiness processingReadiness(const QString &bookId)
{
    StoreState &store = state();
    // Taken before the files are read, so an entry's age counts from the start of the computation,
    // not from its end.
    const QDateTime now = store.clock().now();
    {
        // An entry made at 10000 ms answers up to 11999 and is computed again from 12000. It is
        // also passed over at 9999: after the clock was set back it would otherwise live too long.
        QMutexLocker lock(&store.readinessLock);
        const auto it = store.readiness.constFind(bookId);
        if (it != store.readiness.constEnd()
            && now.toMSecsSinceEpoch() >= it->at.toMSecsSinceEpoch()
            && now.toMSecsSinceEpoch() - it->at.toMSecsSinceEpoch() < ReadinessLifetimeMs)
            return it->value;
    }
    // The lock is released by now, because both checks read files. Two threads may therefore
    // compute the same book at once; the later insert stays.
    ++store.readinessComputations;
    const ProcessingReadiness value { hasCurrentVectorIndex(bookId), isOcrPending(bookId) };
    QMutexLocker lock(&store.readinessLock);
    store.readiness.insert(bookId, { now, value });
    return value;
}

void invalidateReadiness(const std::optional<QString> &bookId)
{
    StoreState &store = state();
    QMutexLocker lock(&store.readinessLock);
    // Without a book id every entry goes, which suits a change that names no book.
    if (bookId)
        store.readiness.remove(*bookId);
    else
        store.readiness.clear();
}

void removeVectorIndex(const QString &bookId)
{
    // On the writer, after any write under way: removed mid-write, the
    // index would come back when the write finished.
    const IndexPaths paths = indexPaths(bookId);
    if (paths.valid())
        state().indexWriter().removeFilesAndWait(paths.chunks, paths.vectors, paths.progress);
    // Sent even when the ids named no files, and after the removal, so that a subscriber loading
    // again does not find the old index.
    indexFilesChanged(bookId);
}

// ---- Flags and progress -------------------------------------------------------------------

namespace {
QString cancelledKey(ProcessingKind kind, const QString &bookId)
{
    // The condition picks one of two key functions, which is then called with the book id, so
    // vector and OCR cancellations are kept under separate keys.
    return (kind == ProcessingKind::Vector ? LibraryKeys::vectorUserCancelled
                                           : LibraryKeys::ocrUserCancelled)(bookId)
        .name;
}
} // namespace

void setUserCancelled(ProcessingKind kind, const QString &bookId, bool cancelled)
{
    Defaults &defaults = state().defaults();
    // "Not cancelled" is stored as no key at all, which isUserCancelled reads as its default of
    // false.
    if (cancelled)
        defaults.setValue(cancelledKey(kind, bookId), true);
    else
        defaults.remove(cancelledKey(kind, bookId));
}

bool isUserCancelled(ProcessingKind kind, const QString &bookId)
{
    return state().defaults().boolean(cancelledKey(kind, bookId), false);
}

void setIndexingProgress(const QString &bookId, std::optional<double> fraction)
{
    StoreState &store = state();
    QMutexLocker lock(&store.progressLock);
    // No fraction means that no indexing is under way, and the entry goes. The value is stored as
    // given, without clamping.
    if (fraction)
        store.indexingProgress.insert(bookId, *fraction);
    else
        store.indexingProgress.remove(bookId);
}

std::optional<double> indexingProgress(const QString &bookId)
{
    // A complete, current index outranks whatever the map still holds. The files are looked at
    // before the lock is taken, so it covers just the map lookup; nothing at all means neither
    // finished nor reported as running.
    if (hasCurrentVectorIndex(bookId))
        return 1.0;
    StoreState &store = state();
    QMutexLocker lock(&store.progressLock);
    const auto it = store.indexingProgress.constFind(bookId);
    if (it == store.indexingProgress.constEnd())
        return std::nullopt;
    return *it;
}

// ---- Index writing -------------------------------------------------------------------------

QCoro::Task<Expected<void>> writeIndex(QString bookId, QList<BookChunk> chunks,
                                       std::vector<float> vectors, IndexWrite write)
{
    // Named on the writer, under its pass, in the library's scope of then.
    BookIOActor::IndexFilesSource files
        = [bookId, model = write.modelId,
           stillCurrent = write.stillCurrent]() -> Expected<BookIOActor::IndexFiles> {
        // Asked before any path is named: if the check fails, its error is returned instead of
        // file names.
        if (stillCurrent)
            if (const Expected<void> current = stillCurrent(); !current)
                return current.error();
        const IndexPaths paths = indexPaths(bookId, model);
        if (!paths.valid())
            return Error(QStringLiteral("folivo.bookIO"), 1,
                         QStringLiteral("The book or model id cannot name index files."));
        return BookIOActor::IndexFiles { paths.chunks, paths.vectors, paths.progress };
    };
    // Without a version from the caller, the one hasCurrentVectorIndex compares against is used.
    QString version = write.chunkerVersion.value_or(currentChunkerVersion());
    const Expected<void> written = co_await state().indexWriter().writeIndex(
        state().storage(), std::move(files), std::move(chunks), std::move(vectors),
        std::move(version), write.token);
    // Asked a second time, because the library may have changed while the coroutine was suspended.
    // A write without the check counts as current.
    const Expected<void> current = write.stillCurrent ? write.stillCurrent() : Expected<void>();
    // Whatever happened, no retriever may keep an index the files no longer
    // match; a library that is gone took its caches with it.
    if (current)
        indexFilesChanged(bookId);
    // The write's own error comes first. A write that succeeded but whose library is no longer
    // current still returns the check's error.
    if (!written)
        co_return written;
    co_return current;
}

QCoro::Task<void> deleteIndexFiles(const QString &bookId)
{
    // The parameter is a reference and may be gone once the coroutine suspends, so the id is
    // copied first for use after the wait. Unlike in writeIndex, the paths are settled now, before
    // the writer takes the job.
    const QString id = bookId;
    const IndexPaths paths = indexPaths(id);
    if (paths.valid())
        co_await state().indexWriter().removeFiles(paths.chunks, paths.vectors, paths.progress);
    indexFilesChanged(id);
}

} // namespace LocalBookStore

} // namespace folivo
