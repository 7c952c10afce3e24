#pragma once

#include "library/store/BookContentResponse.h"
#include "library/store/BookMeta.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/Expected.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct BundleManifest;
class Clock;
class LanguageDetector;
class SerialExecutor;

// The library on disk. There is no database: every book is a set of files
// named after its id in the library folder of the current storage scope
// (AccountSyncStorage::localBooksDirectory()), and the small caches here only
// remember answers derived from those files.
//
// Conventions:
//  - Everything is a static operation, callable from any thread unless noted.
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
//    queue ocrWriteQueue(). Operations that wait for that queue must not be
//    called from a job running on it.
namespace LocalBookStore {

// ---- Names -----------------------------------------------------------------

// The notification posted on NotificationCenter::shared() whenever the library
// changes. The store's own posts carry no object; a post whose object is a
// book id (text) names that one book.
inline const QString libraryDidChange = QStringLiteral("folivo.library.didChange");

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
QString contentURL(const QString &bookId);
// "<id>.meta.json": the metadata side file.
QString metaURL(const QString &bookId);
// "<id>.manifest.json": the library's copy of the book's manifest.
QString manifestURL(const QString &bookId);
// "<id>.hash": the content identity of the book's original.
QString hashURL(const QString &bookId);
// "<folder>/<id><extension>", with the folder made sure to exist.
QString bookFileURL(const QString &bookId, const QString &folder, const QString &extension);
QString pdfURL(const QString &bookId); // pdf/<id>.pdf
QString epubURL(const QString &bookId); // epub/<id>.epub (also MOBI, AZW, AZW3 books)
QString docxURL(const QString &bookId); // docx/<id>.docx
QString txtURL(const QString &bookId); // txt/<id>.txt (also Markdown)
QString mobiURL(const QString &bookId); // epub/<id>.mobi, the kept MOBI original
QString readerDocumentURL(const QString &bookId); // epub/<id>.reader.xhtml
QString coverFileURL(const QString &bookId); // covers/<id>.png, whether or not it exists

// The cover path when a cover file exists there. Both answers are remembered
// per book until its cover entry is dropped (invalidateCaches, resetCaches,
// content saves, cover saves).
std::optional<QString> coverURL(const QString &bookId);

// Merges the manifest into "<id>.manifest.json" (errors dropped) and, when it
// carries a format, remembers it in the format cache.
void writeManifest(const BundleManifest &manifest, const QString &bookId);
// The decoded "<id>.manifest.json", or nothing when missing or undecodable.
std::optional<BundleManifest> readManifest(const QString &bookId);

// Replaces epub/<id>.mobi with a copy of `sourcePath` (errors ignored).
void installMobiOriginal(const QString &sourcePath, const QString &bookId);
// Writes epub/<id>.reader.xhtml as UTF-8 (plain write, errors ignored).
void writeReaderDocument(const QString &text, const QString &bookId);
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

// ---- Caches ----------------------------------------------------------------------

// Drops the book's readability and cover entries, or every entry.
void invalidateCaches(const std::optional<QString> &bookId = std::nullopt);
// Empties the created-folders set and the format, model-id, readability and
// cover caches (when the signed-in account, and with it the library folder,
// changes).
void resetCaches();
// The serial queue of content rewrites.
SerialExecutor &ocrWriteQueue();

// ---- Tests -------------------------------------------------------------------------

// Waits for the content queue, then forgets every cache, pending page text and
// flush time, and restores the real clock and language recogniser.
void resetForTesting();
// The clock of the page-text batching (nullptr: the system clock).
void setClockForTesting(Clock *clock);
// The recogniser of model selection (nullptr: cld2).
void setLanguageDetectorForTesting(const LanguageDetector *detector);

} // namespace LocalBookStore
