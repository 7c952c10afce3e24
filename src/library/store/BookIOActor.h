#pragma once

#include "library/store/BookChunk.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/SerialExecutor.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace folivo {

class AccountSyncStorage;

// The one writer of a book's retrieval index files (chunk file, vector file,
// progress sidecar), owned by the store's state. Its operations run one at a time, in the order
// they were called, on its own worker thread, so two writers never interleave the files of an
// index; the awaiting coroutine resumes on its own thread.
//
// The full write follows a protocol readers can trust: the sidecar is
// replaced by "0 of n, not complete" before the data files and by "n of n,
// complete" after them. Every whole-file write is atomic.
class BookIOActor
{
public:
    // The steps of writeIndex, for tests that act between them.
    enum class Step { SidecarStarted, ChunksWritten, VectorsWritten, SidecarCompleted };
    using StepHook = std::function<void(Step)>;

    BookIOActor();
    BookIOActor(const BookIOActor &) = delete;
    BookIOActor &operator=(const BookIOActor &) = delete;

    // The error of a write stopped by its cancellation token.
    static Error cancellationError();
    static bool isCancellation(const Error &error);

    // The full protocol. Fails with cancellationError() when `token` is
    // cancelled before it starts or before the final sidecar, and with the
    // first write error otherwise; either way after step 2 the sidecar says
    // not complete.
    QCoro::Task<Expected<void>> writeIndex(QString chunksPath, QString vectorsPath,
                                           QString progressPath, QList<BookChunk> chunks,
                                           std::vector<float> vectors, QString chunkerVersion,
                                           CancellationToken token);
    // The names of one index's files.
    struct IndexFiles
    {
        QString chunks;
        QString vectors;
        QString progress;
    };
    using IndexFilesSource = std::function<Expected<IndexFiles>()>;
    // The full protocol for the files `files` names on the actor's thread as
    // the write starts, with a write pass of `storage` held from that call to
    // the last write: files named earlier, in the caller's turn, would stay
    // in a library that switched scope while the write waited in the queue.
    QCoro::Task<Expected<void>> writeIndex(const AccountSyncStorage &storage,
                                           IndexFilesSource files, QList<BookChunk> chunks,
                                           std::vector<float> vectors, QString chunkerVersion,
                                           CancellationToken token);
    // Deletes the files in this order; missing files and errors are ignored.
    QCoro::Task<void> removeFiles(QString path1, QString path2, QString path3);

    // The same, for synchronous callers: waits for the writes queued before
    // it (runs at once when called from the actor's own thread).
    void removeFilesAndWait(const QString &path1, const QString &path2, const QString &path3);
    // Waits until every write queued so far has run (at once on the actor's
    // own thread).
    void drain();

    // Called on the actor's thread after each step of writeIndex.
    void setStepHookForTesting(StepHook hook);

    // The vector file: consecutive little-endian IEEE 754 floats, no header.
    // Reading ignores 1 to 3 trailing bytes.
    static QByteArray vectorBytes(const std::vector<float> &vectors);
    static std::vector<float> vectorsFromBytes(const QByteArray &fileBytes);
    static QByteArray chunkBytes(const QList<BookChunk> &chunks);
    static QByteArray sidecarBytes(const LocalBookStore::VectorProgressSidecar &sidecar);

private:
    Expected<void> writeIndexNow(const QString &chunksPath, const QString &vectorsPath,
                                 const QString &progressPath, const QList<BookChunk> &chunks,
                                 const std::vector<float> &vectors, const QString &chunkerVersion,
                                 const CancellationToken &token);
    void reach(Step step);

    SerialExecutor m_queue { QStringLiteral("folivo.bookIO") };
    QMutex m_hookLock;
    StepHook m_hook;
};

} // namespace folivo
