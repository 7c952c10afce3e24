// The embedding model of a book: the re-selection rule of content saves,
// resolution from manifest, index files and content, and recorded choices.

#include "library/store/LocalBookStore.h"

#include "library/store/BundleManifest.h"
#include "library/store/LanguageModelSelector.h"
#include "library/store/LocalBookStoreQueue.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace folivo {

namespace LocalBookStore {

namespace {

// A sample longer than this is worth a second look at an "nl-embedding" book.
constexpr int ReselectAbove = 500;

const QString fallbackModel = QString::fromUtf16(LanguageModelSelector::FallbackModel);

// Called only with ids that a manifest, finished index files or the content gave. The fallback
// returned for want of an answer does not pass through here, since a remembered entry would stop
// resolveModelId from looking again.
void remember(StoreState &store, const QString &bookId, const QString &modelId)
{
    QMutexLocker lock(&store.modelLock);
    store.modelCache.insert(bookId, modelId);
}

} // namespace

// Three kinds of book reach the selection: one with no usable model id, one on the retired model,
// and one on the fallback whose sample has grown long enough. A book on another valid model comes
// back untouched, so vectors already built with that model still match its record.
BookContentResponse applyModelSelection(BookContentResponse content)
{
    Book &book = content.book;
    // A model id that cannot name index files is refused like a missing one.
    const std::optional<QString> modelId
        = book.modelId && isValidModelId(*book.modelId) ? book.modelId : std::nullopt;
    const bool retired = modelId == QString::fromUtf16(LanguageModelSelector::RetiredModel);
    const bool fallback = modelId == fallbackModel;
    if (modelId && !retired && !fallback)
        return content;

    const QString sample = LanguageModelSelector::textSample(content);
    // Short text gives the detector little to go on, so the fallback stays until the sample passes
    // the limit: 500 characters return the content as it is, 501 go on to a new selection. A
    // retired or missing model skips this test and is replaced whatever the sample's length.
    if (fallback && LanguageModelSelector::characterCount(sample) <= ReselectAbove)
        return content;

    const LanguageModelSelector::Selection selection
        = LanguageModelSelector::select(sample, state().languageDetector());
    if (modelId && selection.modelId == *modelId && selection.language == book.detectedLang)
        return content;
    book.modelId = selection.modelId;
    book.detectedLang = selection.language;
    return content;
}

// Returns a copy made under the lock, so the answer outlives a later change to the cache. Nullopt
// means only that nothing is remembered yet, not that the book has no model.
std::optional<QString> cachedModelId(const QString &bookId)
{
    StoreState &store = state();
    QMutexLocker lock(&store.modelLock);
    const auto it = store.modelCache.constFind(bookId);
    if (it == store.modelCache.constEnd())
        return std::nullopt;
    return *it;
}

// Sources are tried from cheapest to dearest, and the first valid answer is remembered: the cache,
// the manifest, finished index files, then the content. Index data comes before the content
// because vectors can only be searched with the model that made them. An invalid book id gets the
// fallback without touching cache or disk.
QString resolveModelId(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return fallbackModel;
    StoreState &store = state();
    if (std::optional<QString> cached = cachedModelId(bookId))
        return *cached;

    if (const std::optional<BundleManifest> manifest = readManifest(bookId);
        manifest && manifest->vectors && isValidModelId(manifest->vectors->modelId)) {
        remember(store, bookId, manifest->vectors->modelId);
        return manifest->vectors->modelId;
    }
    if (const std::optional<QString> fromIndex = modelIdFromIndexFiles(bookId)) {
        remember(store, bookId, *fromIndex);
        return *fromIndex;
    }

    // Choosing writes the content file: on the content queue, so that the
    // write cannot overwrite a page-text flush or another rewrite under way.
    const std::optional<QString> chosen = runOnContentQueue([&]() -> std::optional<QString> {
        // Loaded inside the job, not before it, so the choice is made on what earlier queue jobs
        // left in the file.
        std::optional<BookContentResponse> content = loadContent(bookId);
        if (!content)
            return std::nullopt;
        if (content->book.modelId && isValidModelId(*content->book.modelId))
            return content->book.modelId;
        const LanguageModelSelector::Selection selection = LanguageModelSelector::select(
            LanguageModelSelector::textSample(*content), store.languageDetector());
        content->book.modelId = selection.modelId;
        content->book.detectedLang = selection.language;
        (void)saveContent(*content);
        // The choice is returned, and then remembered by the caller, whether or not the save
        // succeeded.
        return selection.modelId;
    });
    if (!chosen)
        return fallbackModel; // not remembered: a later call looks again
    remember(store, bookId, *chosen);
    return *chosen;
}

// Recovers the model from file names: for book "user-a", "user-a_m1.progress.json" has a
// 7-character prefix and a 14-character suffix, so the 2 characters between them, "m1", are the
// candidate. The listing is unsorted, so with several finished indexes the first one met wins.
std::optional<QString> modelIdFromIndexFiles(const QString &bookId)
{
    if (!isValidBookId(bookId))
        return std::nullopt;
    const QString library = libraryDirectory();
    const QString vectors = library + QStringLiteral("/vectors");
    ensureDirectory(vectors);
    const QDir folder(vectors);
    if (!folder.exists())
        return std::nullopt;

    const QString prefix = bookId + QLatin1Char('_');
    const QString suffix = QStringLiteral(".progress.json");
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString &name : names) {
        // The size test keeps the length passed to mid from going negative, which Qt would read as
        // "up to the end". A name made of just prefix and suffix passes here and is dropped below
        // for its empty model.
        if (!name.startsWith(prefix) || !name.endsWith(suffix)
            || name.size() < prefix.size() + suffix.size())
            continue;
        const QString model = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (model.isEmpty() || !isValidModelId(model))
            continue;
        // A sidecar alone proves nothing: both the chunk file and the vector file of the same book
        // and model must exist.
        const QString stem = bookId + QLatin1Char('_') + model;
        if (!QFileInfo::exists(library + QStringLiteral("/chunks/") + stem
                               + QStringLiteral(".json"))
            || !QFileInfo::exists(vectors + QLatin1Char('/') + stem + QStringLiteral(".bin")))
            continue;
        QFile sidecarFile(folder.filePath(name));
        if (!sidecarFile.open(QIODevice::ReadOnly))
            continue;
        const JsonResult<VectorProgressSidecar> sidecar
            = Json::fromBytes<VectorProgressSidecar>(sidecarFile.readAll());
        if (!sidecar)
            continue;
        // Either the flag or matching counts mark the index as finished. 12 of 12 chunks passes
        // without the flag; 0 of 0 does not, as nothing was indexed.
        if ((sidecar->completed && *sidecar->completed)
            || (sidecar->completedChunks == sidecar->totalChunks && sidecar->completedChunks >= 1))
            return model;
    }
    return std::nullopt;
}

void setModelId(const QString &bookId, const QString &modelId)
{
    if (!isValidBookId(bookId) || !isValidModelId(modelId))
        return;
    // Resolving first avoids rewriting the content for a model the book already has. It can itself
    // choose and save a model when none was recorded.
    if (resolveModelId(bookId) == modelId)
        return;
    StoreState &store = state();
    runOnContentQueue([&] {
        std::optional<BookContentResponse> content = loadContent(bookId);
        if (!content)
            return;
        content->book.modelId = modelId;
        (void)saveContent(*content);
        // The save may choose another model for the content; the book's
        // model is decided afresh (its manifest names the index's).
        QMutexLocker lock(&store.modelLock);
        store.modelCache.remove(bookId);
    });
}

} // namespace LocalBookStore

} // namespace folivo
