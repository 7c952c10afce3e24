#pragma once

#include "library/store/BookChunk.h"
#include "platform/Expected.h"
#include "service/Book.h"
#include "service/JSONValue.h"
#include "sync/journal/AccountSyncEntity.h"
#include "sync/journal/AccountSyncState.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <type_traits>
#include <vector>

namespace folivo {

class AccountSyncStorage;
class BookTrashStore;

// Small pieces the book file transfers share: checks of a book's payload
// against the journal's file records, the retrieval index file readers, the
// owner-checked drop of a book's caches, and the ways blocking file work
// leaves the GUI thread.

// The five files a book may store with the account, in the order they are
// walked; the payload names each under "<component>FileId".
QStringList bookFileComponents();
QString fileIdKey(const QString &component);

// --- Journal checks (the caller's thread holds the journal; never fail)

// Every component's "<component>FileId" is a text naming a record of the
// journal's files. An empty list is true.
bool hasKnownFileRecords(const QStringList &components, const JSONValue::Object &payload,
                         const AccountSyncState &state);
// Every component whose "<component>FileId" is a text is installed here with
// exactly that file id; a component the payload names no file for counts as
// installed. An empty list is true.
bool allComponentsInstalled(const QStringList &components, const JSONValue::Object &payload,
                            const QString &bookId, const AccountSyncState &state);
// The account holds the book with "digestReady" true and an original whose
// record's SHA-256 is `sha256`, and the book does not wait in Recently
// Deleted for an import of the signed-in user (`trash` may be null).
bool hasDigestReadyCopy(const AccountSyncState &state, const QString &bookId, const QString &sha256,
                        BookTrashStore *trash);

// --- The owner key: the scoped form of "folivo.accountSync.owner", nothing
// stored under it. It changes when the signed-in account changes or account
// storage becomes active, so work that computed it before a wait can tell
// whether the storage it read still is the one it writes to.
QString accountSyncOwnerKey(const AccountSyncStorage &storage);
// Drops the book's retriever sessions and its readiness entry, but only
// while `account` is still the signed-in user and the owner key is still
// `ownerKey`; otherwise does nothing.
void dropBookCachesIfOwner(const AccountSyncStorage &storage, const QString &account,
                           const QString &ownerKey, const QString &bookId);

// --- Blocking file work off the caller's thread

// Runs `operation` on the thread pool and resumes the awaiting coroutine
// with its result. Abandoning the wait does not stop the operation.
template <typename F> auto runDetached(F operation) -> QCoro::Task<std::invoke_result_t<F>>
{
    co_return co_await QtConcurrent::run(std::move(operation));
}

// The error of index files that contradict their description.
Error corruptIndexFileError(const QString &detail);
// The largest vector dimension taken in.
inline constexpr qint64 maxVectorDimension = 8192;

// The number of chunks in a chunk file (a JSON array of chunks).
Expected<qint64> countChunks(const QString &chunksPath);
// The chunk file holds `info.chunkCount` chunks and the vector file is
// exactly chunkCount x dim x 4 bytes long (false, not an error, otherwise);
// an unreadable chunk file or a missing vector file is an error.
Expected<bool> chunksAndVectorsMatch(const QString &chunksPath, const QString &vectorsPath,
                                     const AccountSyncVectorInfo &info);

struct IndexFileContents
{
    QList<BookChunk> chunks;
    std::vector<float> vectors;
};
// The chunks and the vector values of downloaded index files, checked
// against their description: dim from 1 to 8192, chunkCount above 0 and
// equal to the chunks, the vector file exactly chunkCount x dim x 4 bytes,
// every value finite. The vector file is mapped and its floats copied out.
// Read and decoding errors come back as they are; a failed check is
// corruptIndexFileError.
Expected<IndexFileContents> loadChunksAndVectorFiles(const QString &chunksPath,
                                                     const QString &vectorsPath,
                                                     const AccountSyncVectorInfo &info);

// The book record of a content file (read mapped); read and decoding errors
// come back as they are. No id check.
Expected<Book> readContentBookHeader(const QString &contentPath);
// Reads the book record of a staged content file (mapped) and refuses a
// file of another book (InvalidPackage). With `install`, installs the file
// into `libraryFolder` and returns the installed book; without, returns
// nothing.
Expected<std::optional<Book>> readStagedContentHeader(const QString &contentPath,
                                                      const QString &expectedBookId, bool install,
                                                      const QString &libraryFolder);

} // namespace folivo
