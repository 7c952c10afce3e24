#pragma once

#include "library/store/BookChunk.h"
#include "library/store/BookMeta.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "service/BookContentResponse.h"
#include "service/BookProgress.h"
#include "service/LibraryBook.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace folivo {

struct BundleManifest;
class LibraryEvents;
class SerialExecutor;

// The library on disk. There is no database: every book is a set of files
// named after its id in the library folder of the current storage scope
// (AccountSyncStorage::localBooksDirectory()), and the small caches here only
// remember answers derived from those files.
//
// The store calls nothing above it. What it needs to reach (defaults,
// notification centre, storage scope, clock) and what it keeps (caches,
// queues, its events) live in the StoreState the composition root owns and
// installs (LocalBookStoreState.h). What happened to a book is told through
// events() (LibraryEvents), to which sync, cloud import, the trash, the
// search index and the retriever subscribe; the few answers it needs from
// them come through interfaces it owns (LibraryNeighbours.h).
//
// Conventions:
//  - Everything is a free function, callable from any thread unless noted,
//    once a StoreState is installed.
//  - Readers answer false or nothing for a missing, unreadable or undecodable
//    file; writers of side files drop their errors; the operations that return
//    Expected report theirs.
//  - Whole-file writes are atomic (a temporary file renamed over the target).
//  - Book ids and model ids become file names. An id outside the safe set
//    (ASCII letters, digits, '.', '_', '-'; no ".."; at most 255 characters) is
//    refused, never escaped: path builders then return an empty path, readers
//    answer nothing, writers fail or do nothing.
//  - Content rewrites that must not interleave (page texts, model-id writes,
//    title and author edits, bundle header updates) run on the one serial
//    queue contentRewriteQueue(). Operations that wait for that queue must
//    not be called from a job running on it.
namespace LocalBookStore {

// ---- Names -----------------------------------------------------------------

// The notification posted on the store's notification centre whenever the
// library changes. The store's own posts carry no object; a post whose object
// is a book id (text) names that one book.
inline const QString libraryDidChange = QStringLiteral("folivo.library.didChange");

// The store's events (LibraryEvents), to connect to.
LibraryEvents &events();

// Whether the id may name a book's files (see the conventions above).
bool isValidBookId(const QString &bookId);
// Whether the id may name an embedding model in index file names.
bool isValidModelId(const QString &modelId);
// Whether the id begins with "user-" (a book the user imported).
bool isUserBookId(const QString &bookId);

// ---- Folders and content presence ------------------------------------------

// Makes sure the folder exists (with its parents) and remembers it, so later
// calls for the same path cost one set lookup. A folder that could not be
// created is not remembered; the next call tries again.
void ensureDirectory(const QString &folderPath);
// Forgets every remembered folder.
void clearDirectoryCache();
// Whether "<id>.json" exists and is not empty.
bool hasContent(const QString &bookId);

// ---- Layout of the library folder --------------------------------------------

// The library folder of the current storage scope, made sure to exist.
QString libraryDirectory();
// "<id>.json": the content file.
QString contentPath(const QString &bookId);
// "<id>.meta.json": the metadata side file.
QString metaPath(const QString &bookId);
// "<id>.manifest.json": the library's copy of the book's manifest.
QString manifestPath(const QString &bookId);
// "<id>.hash": the content identity of the book's original.
QString hashPath(const QString &bookId);
// "<folder>/<id><extension>", with the folder made sure to exist.
QString bookFilePath(const QString &bookId, const QString &folder, const QString &extension);
QString pdfPath(const QString &bookId); // pdf/<id>.pdf
QString epubPath(const QString &bookId); // epub/<id>.epub (also MOBI, AZW, AZW3 books)
QString docxPath(const QString &bookId); // docx/<id>.docx
QString txtPath(const QString &bookId); // txt/<id>.txt (also Markdown)
QString mobiPath(const QString &bookId); // epub/<id>.mobi, the kept MOBI original
QString readerDocumentPath(const QString &bookId); // epub/<id>.reader.xhtml
QString coverFilePath(const QString &bookId); // covers/<id>.png, whether or not it exists

// The cover path when a cover file exists there. Both answers are remembered
// per book until its cover entry is dropped (invalidateCaches, resetCaches,
// content saves, cover saves).
std::optional<QString> coverPath(const QString &bookId);

// Merges the manifest into "<id>.manifest.json" (errors dropped) and, when it
// carries a format, remembers it in the format cache.
void writeManifest(const BundleManifest &manifest, const QString &bookId);
// The decoded "<id>.manifest.json", or nothing when missing or undecodable.
std::optional<BundleManifest> readManifest(const QString &bookId);

// Replaces epub/<id>.mobi with a copy of `sourcePath` (errors ignored).
void installMobiOriginal(const QString &sourcePath, const QString &bookId);
// Replaces epub/<id>.reader.xhtml with the text as UTF-8, atomically: a reader
// of the document never sees it half written, and a failed write leaves the
// previous one. False on failure, with the reason in `error` when given.
[[nodiscard]] bool writeReaderDocument(const QString &text, const QString &bookId,
                                       QString *error = nullptr);
// epub/<id>.reader.xhtml as UTF-8 text, or nothing.
std::optional<QString> readReaderDocument(const QString &bookId);
bool hasReaderDocument(const QString &bookId);
bool hasPdfOriginal(const QString &bookId);

// ---- Locally-removed list ------------------------------------------------------
// The account-scoped set of books whose files were deleted or whose download
// was removed on this device ("folivo.locally_removed_book_ids").

void markLocallyRemoved(const QString &bookId);
void clearLocallyRemoved(const QString &bookId);
bool isLocallyRemoved(const QString &bookId);

// ---- Content store -----------------------------------------------------------

// Stores the content as "<content.book.id>.json" after re-selecting its
// embedding model (see resolveModelId), rewrites its metadata, updates the
// caches and posts libraryDidChange (no object) on the calling thread. Fails
// when the content cannot be written (nothing is posted or cached then).
Expected<void> saveContent(const BookContentResponse &content);
// The decoded content file, or nothing.
std::optional<BookContentResponse> loadContent(const QString &bookId);
// The book record of a content file, read without decoding its text.
std::optional<Book> readContentBook(const QString &contentPath);

// loadOrRebuildMeta with the book's content file in the library folder.
std::optional<BookMeta> loadMeta(const QString &bookId);
// The stored metadata when it is current (version 1 or later, and not older
// than the content file), else metadata rebuilt from the content file and
// written back; when the content cannot be read, whatever metadata was stored.
std::optional<BookMeta> loadOrRebuildMeta(const QString &bookId, const QString &contentPath);
BookMeta buildMeta(const BookContentResponse &content);
// Writes "<meta.id>.meta.json" in the library folder; errors are dropped.
void saveMeta(const BookMeta &meta);

// Installs the content file at `sourcePath` byte for byte as "<id>.json" in
// `targetFolder` (through a hidden ".<id>.incoming-<UUID>" sibling), with its
// metadata, and returns its book record. The id comes from the file; an id
// that is not safe as a file name is refused. Touches no cache and posts
// nothing: callers call noteBookChanged when done.
Expected<Book> installContentFile(const QString &sourcePath, const QString &targetFolder);
// Rewrites the content file keeping only its book record (chapters and units
// emptied, pages and cover dropped) and its modification date. A book without
// a readable content file is left alone without an error.
Expected<void> stripContentToHeader(const QString &bookId);
// Brings the caches up to date after the book's files were changed elsewhere
// and posts libraryDidChange (no object).
void noteBookChanged(const Book &book);
// Records the size of the book's original in the cloud, for a book whose
// metadata has none and that is not readable on this device.
void noteRemoteFileSize(const QString &bookId, qint64 size);
// The book's content file was removed elsewhere (a failed import taking its
// files back): drops the book's readability and cover entries and posts
// libraryDidChange (no object).
void noteContentRemoved(const QString &bookId);
// Tells the subscribers (events().bookFilesChanged) that an import brought
// new files of the book. Returns at once.
void noteBookFilesChanged(const QString &bookId);
// The book was imported (again): takes it out of the locally-removed list
// and tells the subscribers (events().bookImported).
void noteBookImported(const QString &bookId);

// Hands one recognised page text of a PDF book to the page-text buffer and
// returns at once. The buffer writes a book's first text at once, then gathers
// texts until 25 are pending or 5 seconds have passed since its last write.
void enqueuePageText(const QString &bookId, qint64 page, const QString &text);
// Completes once every page text handed over before the call has been
// written (or failed to be). The awaiting coroutine resumes on its own thread.
QCoro::Task<void> flushPageTexts(const QString &bookId);
// Flushes as above, then the trimmed, non-empty texts of the asked pages.
QCoro::Task<QMap<qint64, QString>> pageTexts(const QString &bookId, const QList<qint64> &pages);

// ---- Embedding model ---------------------------------------------------------

// The book's model id: the cache; the manifest's vectors.modelId; a complete
// index in the vectors folder; the content's modelId, or a fresh selection
// written back on the content queue; else "nl-embedding" (not remembered).
QString resolveModelId(const QString &bookId);
std::optional<QString> cachedModelId(const QString &bookId);
// The model of a complete index found in the vectors folder.
std::optional<QString> modelIdFromIndexFiles(const QString &bookId);
// Records the model id in the book's content file when it differs from the
// resolved one (on the content queue, waiting for it).
void setModelId(const QString &bookId, const QString &modelId);
// The re-selection rule every content save applies: keeps a chosen model,
// chooses again for none, "e5-small", or "nl-embedding" with a sample of more
// than 500 characters.
BookContentResponse applyModelSelection(BookContentResponse content);

// ---- Readability ---------------------------------------------------------------

// Whether the book opens from this device's files: not tombstoned or locally
// removed, content file and original present, non-empty and sound. Remembered
// against the two files' size, date and file number.
bool isLocallyReadable(const QString &bookId);
// A book known from the account only keeps the size of its original there:
// with `byteSize` at least 1, a book whose meta exists without a size and
// which is not readable here gets that size in its meta. Never fails.
void recordCloudFileSize(const QString &bookId, qint64 byteSize);

// ---- Caches ----------------------------------------------------------------------

// Drops the book's readability and cover entries, or every entry.
void invalidateCaches(const std::optional<QString> &bookId = std::nullopt);
// Empties the created-folders set and the format, model-id, readability,
// cover and header caches (when the signed-in account, and with it the
// library folder, changes).
void resetCaches();
// The serial queue of every content rewrite (page texts, model ids, title
// and author edits, bundle header updates).
SerialExecutor &contentRewriteQueue();

// ---- Covers, content hashes and snapshots of derived files -------------------

// Posted on the main thread after a cover was saved, with the book id as object.
inline const QString coverDidChange = QStringLiteral("folivoBookCoverDidChange");

// Writes the PNG bytes to covers/<id>.png atomically, drops the book's
// readability and cover entries and posts coverDidChange asynchronously on
// the main thread. Fails (touching nothing else) when the file cannot be
// written or the id is refused.
Expected<void> saveCover(const QByteArray &imageData, const QString &bookId);
// Writes the missing "<id>.hash" files of books whose id is not a content
// identity but whose original is present. Errors are dropped.
void backfillHashes();
// Writes the text to "<id>.hash" atomically; errors are dropped.
void writeHash(const QString &hash, const QString &bookId);
// The book's content identity: the id itself when it is one, else the
// trimmed text of "<id>.hash", or nothing.
std::optional<QString> contentHash(const QString &bookId);

// One derived file as it was: its path and its bytes (nothing: unreadable or
// missing).
struct DerivedFile
{
    QString path;
    std::optional<QByteArray> bytes;
};
// The content file, the meta file, the reader document and the cover, in
// this order.
using DerivedFilesSnapshot = QList<DerivedFile>;
DerivedFilesSnapshot snapshotDerivedFiles(const QString &bookId);
// Puts each file back (or removes it when it had no bytes, or when
// `removeAll`), stopping at the first failure; then drops the book's
// readability and cover entries.
Expected<void> restoreDerivedFiles(const DerivedFilesSnapshot &snapshot, const QString &bookId,
                                   bool removeAll);

// ---- Book header and OCR check -------------------------------------------------

// The few facts about a stored book that the information view and the OCR
// check read, remembered per content file against its size, date and file
// number.
struct BookHeader
{
    QString format;
    bool isScanned = false;
    qint64 pageCount = 0;
    std::optional<QString> modelId;
    std::optional<QString> detectedLang;

    friend bool operator==(const BookHeader &, const BookHeader &) = default;
};
// readHeader on the book's content file in the library folder.
std::optional<BookHeader> readHeader(const QString &bookId);
// Nothing when the file's attributes cannot be read or the book's metadata
// has no format.
std::optional<BookHeader> readHeader(const QString &bookId, const QString &contentPath);
// Whether a scanned book still needs text recognition: its manifest copy does
// not say the OCR is done and fewer pages than its page count are recorded
// under "folivo.ocr.<id>.completedPages".
bool isOcrPending(const QString &bookId);

// ---- Library listing and reading progress -----------------------------------------

// Every book of the library folder with readable metadata, then every bundle
// folder without a content file here, less the books in Recently Deleted and
// the tombstoned ones; newest first (stable; an unknown date sorts last).
// Never fails; synchronous, any thread.
QList<LibraryBook> listLibraryBooks();
// The same, computed on the thread pool so the caller's thread (the main
// thread) keeps serving events while the folder is read. Empty when the
// store's state went before the job started.
QCoro::Task<QList<LibraryBook>> listLibraryBooksAsync();
// The cover path of every given book (coverPath), looked up on the thread
// pool; books without a cover are left out, and so are the books not yet
// looked up when the store's state goes.
QCoro::Task<QHash<QString, QString>> coverPathsAsync(const QStringList &bookIds);
// The stored reading progress, or nothing when no unit uid is stored.
std::optional<BookProgress> readProgress(const QString &bookId);
// When the book's reading progress was last stored, or nothing.
std::optional<QDateTime> progressUpdatedAt(const QString &bookId);
// Stores the book as read to the end (pct 1, now), keeping a stored unit uid.
void markFinished(const QString &bookId);

// ---- Title and author overrides ------------------------------------------------------

// Renames the book in its content file and remembers the user's title and
// author; true when the book now has them. With `recordForSync` and account
// storage active the change is handed to the sync engine.
bool updateTitleAuthor(const QString &bookId, const QString &title, const QString &author,
                       bool recordForSync);
// Sets the title alone (always rewriting the content); false for a blank title.
bool setTitleOverride(const QString &bookId, const QString &title);
// The title of the user's own for the book, or nothing.
std::optional<QString> titleOverride(const QString &bookId);
// The stored author override (possibly empty), or nothing.
std::optional<QString> authorOverride(const QString &bookId);

// ---- Bundle metadata reconciliation ---------------------------------------------------

struct BundleMetadata
{
    QString title; // "Fetching book info…" (translated) when none is meaningful
    QString author;
    QString format;
    std::optional<QString> fileName;
    std::optional<QString> bodyFileName;
};
// Works out a bundle's descriptive facts from its manifest, content, body
// file and the user's overrides, writes them back into the bundle's
// manifest.json (when it had one and the book is not tombstoned), and brings
// the library's manifest copy and content header in line. Never fails.
BundleMetadata readBundleMetadata(const QString &bundlePath, const QString &bookId);
// Present, not blank, and not beginning with "user-".
bool isMeaningfulTitle(const std::optional<QString> &title);
// Rewrites the content file's book record from the manifest when its title or
// author differ.
void syncContentHeader(const QString &bookId, const BundleManifest &manifest);

// ---- Deletion and download removal ---------------------------------------------------------

// Every regular file anywhere under the library folder whose name begins
// with the book id followed by "." or "_"; empty for a refused id or a
// folder that cannot be read.
QStringList bookLocalFiles(const QString &bookId);
// Removes every local file and per-book key of the book and forgets it in the
// caches, then emits events().bookDeleted (the subscribers remove what they
// keep of the book: collection membership, discussion threads, search rows,
// cloud processing). Never fails; posts nothing.
void deleteBook(const QString &bookId);
// Keeps only what the library shows (stripped content, metadata, cover, hash)
// of a book whose account copy is complete (asked of the installed
// CloudCopies), then emits events().downloadRemoved; main thread. Failures
// are logged.
QCoro::Task<void> removeDownload(const QString &bookId);
// Moves the book into Recently Deleted (through the installed DeletedBooks),
// then emits events().bookTrashed, on which sync records the deletion and the
// tombstones mark it. A failed move is published as the deletion error.
void retainDeletedBook(const QString &bookId);
// Starts a download removal when the account holds a complete copy.
bool offloadIfCloudBacked(const QString &bookId);

// ---- Retrieval index files -------------------------------------------------------------
// chunks/<id>_<model>.json, vectors/<id>_<model>.bin and the sidecar
// vectors/<id>_<model>.progress.json. Readers take no lock: writers replace
// whole files atomically (through the state's BookIOActor) and the loader
// compares the sidecar's generation before and after it reads. Every write
// and removal emits events().indexFilesChanged before it completes.

// The identity of the sidecar file at one moment (file number and
// modification time in nanoseconds); every index write replaces the sidecar,
// so a write that overlaps a read changes it.
struct IndexProgressGeneration
{
    quint64 inode = 0;
    qint64 modifiedAt = 0;
    friend bool operator==(const IndexProgressGeneration &, const IndexProgressGeneration &)
        = default;
};

// Why loadVectorIndexChecked gave no index.
enum class VectorIndexLoadFailure {
    None,
    Missing, // chunk or vector file missing or unreadable
    Incomplete, // the sidecar says the index is being written
    Undecodable, // the chunk file is not a chunk array
    Rewritten, // the sidecar changed while the files were read
    DimensionMismatch, // the vectors do not fill whole rows, or not of the model's size
};

// A book's index as read from its files: the chunks (page-repaired) and their
// vectors, `dimension` values per chunk, row-major.
struct ChunksAndVectors
{
    // The dimension given to an index without chunks.
    static constexpr int emptyDimension = 384;

    QList<BookChunk> chunks;
    std::vector<float> vectors;
    int dimension = emptyDimension;
};

struct VectorIndexLoad
{
    std::optional<ChunksAndVectors> index; // nothing on failure
    VectorIndexLoadFailure failure = VectorIndexLoadFailure::None;
    QString detail; // for a dimension mismatch: what was found and expected
};

// Which per-book cancellation flag: vector indexing or text recognition.
enum class ProcessingKind { Vector, Ocr };

struct ProcessingReadiness
{
    bool vectorReady = false; // a current, complete index exists
    bool ocrPending = false; // a scanned book whose OCR is not finished
    friend bool operator==(const ProcessingReadiness &, const ProcessingReadiness &) = default;
};

// "<folder>/<id>_<model><extension>" with the book's resolved model id (or the
// given one), the folder made sure to exist; empty for a refused id.
QString indexFilePath(const QString &bookId, const QString &folder, const QString &extension);
QString indexFilePath(const QString &bookId, const QString &modelId, const QString &folder,
                      const QString &extension);
QString chunksPath(const QString &bookId, const std::optional<QString> &modelId = std::nullopt);
QString vectorsPath(const QString &bookId, const std::optional<QString> &modelId = std::nullopt);
QString vectorProgressPath(const QString &bookId,
                           const std::optional<QString> &modelId = std::nullopt);

// A complete index made by the current chunker: chunk and vector files exist
// and the sidecar says complete with "2.0+bge-fp16". Reads the files each call.
bool hasCurrentVectorIndex(const QString &bookId);
// The book's index, or nothing when it is missing, incomplete, unreadable,
// rewritten during the read, or its vectors do not match its chunks (a
// mismatch is also printed).
std::optional<ChunksAndVectors> loadChunksAndVectors(const QString &bookId);
// As loadChunksAndVectors, saying why nothing was loaded.
VectorIndexLoad loadVectorIndexChecked(const QString &bookId);
// The chunk file, page-repaired; nothing when missing or undecodable.
std::optional<QList<BookChunk>> loadChunks(const QString &bookId);
// The vector file as floats (4 bytes each, trailing bytes ignored); nothing
// when unreadable or shorter than one float.
std::optional<std::vector<float>> loadVectors(const QString &bookId);
std::optional<VectorProgressSidecar> readVectorProgress(const QString &bookId);
// A vector file without a current sidecar (missing, undecodable or another
// chunker version).
bool isLegacyVectorIndex(const QString &bookId);
// The vector file's modification time when the index is current.
std::optional<QDateTime> vectorIndexModifiedAt(const QString &bookId);
std::optional<IndexProgressGeneration> indexGeneration(const QString &sidecarPath);
// Pages of a PDF book's chunks corrected from the page marks of their unit
// uids, when the content file has page texts; otherwise the chunks unchanged.
QList<BookChunk> repairPDFChunkPages(const QList<BookChunk> &chunks, const QString &bookId);

// Whether a current index exists and whether OCR is still pending, memoised
// per book for 2 seconds and dropped by index writes and library changes.
ProcessingReadiness processingReadiness(const QString &bookId);
void invalidateReadiness(const std::optional<QString> &bookId = std::nullopt);
// Deletes the three index files on the index writer, waiting for any write
// under way, then drops the readiness entry and emits indexFilesChanged.
void removeVectorIndex(const QString &bookId);

// Plain (device-wide) flags: "folivo.vector.<id>.userCancelled" and
// "folivo.ocr.<id>.userCancelled". Setting false removes the key.
void setUserCancelled(ProcessingKind kind, const QString &bookId, bool cancelled);
bool isUserCancelled(ProcessingKind kind, const QString &bookId);

// The fraction of a running indexing (nothing removes the entry). Not locked:
// call from one thread (the main thread).
void setIndexingProgress(const QString &bookId, std::optional<double> fraction);
// 1.0 for a book with a current index, else the stored fraction.
std::optional<double> indexingProgress(const QString &bookId);

// ---- Index writing -------------------------------------------------------------------
// Every write of a chunk, vector or sidecar file runs on the state's BookIOActor.

// What a write of a book's index takes besides the book and its contents.
// An aggregate: name it before a co_await rather than build it inside one.
struct IndexWrite
{
    // The model the files are named for; the book's own (resolved as the
    // write starts) when absent.
    std::optional<QString> modelId;
    // The sidecar's chunker version; the current one when absent.
    std::optional<QString> chunkerVersion;
    CancellationToken token;
    // Whether the library that asked is still the library's. Asked on the
    // writer's thread before the files are named (its error writes nothing
    // and is the result) and again once the write is done: the book's caches
    // belong to the library that asked only while it holds.
    std::function<Expected<void>()> stillCurrent;
};

// The one write of a book's index: sidecar "0 of n, not complete", chunks,
// vectors, sidecar "n of n, complete", the files named on the writer's
// thread under a write pass of the library's storage. Cancelling the token
// before the last step leaves the sidecar saying not complete. Whatever the
// outcome, unless `stillCurrent` then fails, the book's readiness entry is
// dropped and indexFilesChanged emitted before this returns. A write that
// succeeded for a library that no longer holds fails with stillCurrent's
// error.
QCoro::Task<Expected<void>> writeIndex(QString bookId, QList<BookChunk> chunks,
                                       std::vector<float> vectors, IndexWrite write = {});
// Removes the three index files after any write under way, then drops the
// readiness entry and emits indexFilesChanged.
QCoro::Task<void> deleteIndexFiles(const QString &bookId);

// ---- Offline-pinned index storage --------------------------------------------------------
// A pin is the account-scoped bool "folivo.offlinePinned.<id>".

bool isOfflinePinned(const QString &bookId);
// Bytes on disk (allocated, else logical size) of the pinned books' index
// files and manifest copies.
qint64 pinnedIndexStorageBytes();
// Deletes the index files and manifest copies of every book that is not
// pinned, and the per-book progress flags of the unpinned books (a pinned
// book keeps its recognised pages).
void pruneUnpinnedOfflineData();

} // namespace LocalBookStore

} // namespace folivo
