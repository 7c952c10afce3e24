/*
 * Writes a book's index as three files, chunks, vectors and a progress sidecar, and removes such
 * files, with the work run on one queue. A write first marks the sidecar unfinished, then replaces
 * the chunks and the vectors, and marks it finished last, so an interrupted write can be told from
 * a whole one. The coroutine entry points wait for their job without blocking, while
 * removeFilesAndWait and drain block the calling thread. The byte functions define the form of the
 * files.
 */
#include "library/store/BookIOActor.h"

#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/CancellationToken.h"
#include "platform/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>

namespace folivo {

namespace {

const QString ioDomain = QStringLiteral("folivo.bookIO");
// A domain of its own lets isCancellation tell a cancelled write from a failed one, whatever the
// code or message.
const QString cancelDomain = QStringLiteral("folivo.cancelled");

Expected<void> writeWhole(const QString &path, const QByteArray &bytes)
{
    // Code 1 means there was no path and nothing was tried; code 2 means the write itself failed.
    if (path.isEmpty())
        return Error(ioDomain, 1, QStringLiteral("No file path for the index file."));
    QString reason;
    if (!AtomicFile::write(path, bytes, &reason))
        return Error(ioDomain, 2, reason);
    return {};
}

} // namespace

BookIOActor::BookIOActor() = default;

Error BookIOActor::cancellationError()
{
    return Error(cancelDomain, 1, QStringLiteral("The index write was cancelled."));
}

bool BookIOActor::isCancellation(const Error &error) { return error.domain == cancelDomain; }

// Stores each float as its four bytes in little-endian order, with no header or count, so the file
// reads the same on any host. 1.0f has the bits 0x3F800000 and becomes 00 00 80 3F.
QByteArray BookIOActor::vectorBytes(const std::vector<float> &vectors)
{
    const qsizetype count = qsizetype(vectors.size());
    QByteArray out(count * qsizetype(sizeof(float)), Qt::Uninitialized);
    uchar *dst = reinterpret_cast<uchar *>(out.data());
    for (qsizetype i = 0; i < count; ++i) {
        quint32 bits;
        // Copies the bits through memcpy because reading a float through an integer pointer is
        // undefined behaviour in C++.
        std::memcpy(&bits, &vectors[size_t(i)], sizeof bits);
        qToLittleEndian<quint32>(bits, dst + i * 4);
    }
    return out;
}

// The inverse of vectorBytes, bit for bit. The count is rounded down, so 10 bytes give 2 values
// and the last 2 bytes are ignored.
std::vector<float> BookIOActor::vectorsFromBytes(const QByteArray &fileBytes)
{
    const qsizetype count = fileBytes.size() / qsizetype(sizeof(float));
    std::vector<float> values(static_cast<size_t>(count));
    const uchar *src = reinterpret_cast<const uchar *>(fileBytes.constData());
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 bits = qFromLittleEndian<quint32>(src + i * 4);
        std::memcpy(&values[size_t(i)], &bits, sizeof bits);
    }
    return values;
}

QByteArray BookIOActor::chunkBytes(const QList<BookChunk> &chunks)
{
    return BookChunk::listToJson(chunks);
}

QByteArray BookIOActor::sidecarBytes(const LocalBookStore::VectorProgressSidecar &sidecar)
{
    return Json::toBytes(sidecar, QJsonDocument::Compact);
}

void BookIOActor::setStepHookForTesting(StepHook hook)
{
    QMutexLocker lock(&m_hookLock);
    m_hook = std::move(hook);
}

void BookIOActor::reach(Step step)
{
    // The hook is copied under the lock and called after it is released, so a hook may itself call
    // setStepHookForTesting without deadlock.
    StepHook hook;
    {
        QMutexLocker lock(&m_hookLock);
        hook = m_hook;
    }
    if (hook)
        hook(step);
}

// Runs on the queue, called from both writeIndex forms. Any early return after the first sidecar
// write leaves that sidecar saying unfinished; files already replaced are not put back.
Expected<void> BookIOActor::writeIndexNow(const QString &chunksPath, const QString &vectorsPath,
                                          const QString &progressPath,
                                          const QList<BookChunk> &chunks,
                                          const std::vector<float> &vectors,
                                          const QString &chunkerVersion,
                                          const CancellationToken &token)
{
    if (token.isCancelled())
        return cancellationError();
    const qint64 n = chunks.size();

    // For 3 chunks the sidecar says 0 of 3 and unfinished here, and 3 of 3 and finished at the
    // end. It has to reach the disk before the chunks change, or an older finished sidecar could
    // stand beside a half-replaced index.
    LocalBookStore::VectorProgressSidecar sidecar;
    sidecar.completedChunks = 0;
    sidecar.totalChunks = n;
    sidecar.chunkerVersion = chunkerVersion;
    sidecar.completed = false;
    if (Expected<void> r = writeWhole(progressPath, sidecarBytes(sidecar)); !r)
        return r;
    reach(Step::SidecarStarted);

    if (Expected<void> r = writeWhole(chunksPath, chunkBytes(chunks)); !r)
        return r;
    reach(Step::ChunksWritten);

    if (Expected<void> r = writeWhole(vectorsPath, vectorBytes(vectors)); !r)
        return r;
    reach(Step::VectorsWritten);

    // The last point at which cancelling has an effect; a token cancelled after this check still
    // ends in a finished index.
    if (token.isCancelled())
        return cancellationError();

    sidecar.completedChunks = n;
    sidecar.completed = true;
    if (Expected<void> r = writeWhole(progressPath, sidecarBytes(sidecar)); !r)
        return r;
    reach(Step::SidecarCompleted);
    return {};
}

QCoro::Task<Expected<void>> BookIOActor::writeIndex(QString chunksPath, QString vectorsPath,
                                                    QString progressPath, QList<BookChunk> chunks,
                                                    std::vector<float> vectors,
                                                    QString chunkerVersion, CancellationToken token)
{
    // The job captures by reference. That holds because the parameters are taken by value and live
    // in the coroutine's frame, which stays suspended here until the job is done.
    co_return co_await m_queue.run([&]() {
        return writeIndexNow(chunksPath, vectorsPath, progressPath, chunks, vectors, chunkerVersion,
                             token);
    });
}

// `storage` is the one parameter taken by reference, so the caller has to keep it alive until the
// task ends.
QCoro::Task<Expected<void>> BookIOActor::writeIndex(const AccountSyncStorage &storage,
                                                    IndexFilesSource files, QList<BookChunk> chunks,
                                                    std::vector<float> vectors,
                                                    QString chunkerVersion, CancellationToken token)
{
    co_return co_await m_queue.run([&]() -> Expected<void> {
        // Taken before the file names are asked for and held until the write returns, so both the
        // naming and the writing happen within one pass.
        const AccountSyncStorage::WritePass pass(storage);
        const Expected<IndexFiles> named = files();
        if (!named)
            return named.error();
        return writeIndexNow(named->chunks, named->vectors, named->progress, chunks, vectors,
                             chunkerVersion, token);
    });
}

namespace {
void removeEach(const QString &path1, const QString &path2, const QString &path3)
{
    // An empty path means there is no such file to remove. A file that is already gone is no
    // error, as the result of remove() is not used.
    for (const QString *path : { &path1, &path2, &path3 })
        if (!path->isEmpty())
            QFile::remove(*path);
}
} // namespace

QCoro::Task<void> BookIOActor::removeFiles(QString path1, QString path2, QString path3)
{
    co_await m_queue.run([&]() { removeEach(path1, path2, path3); });
}

void BookIOActor::removeFilesAndWait(const QString &path1, const QString &path2,
                                     const QString &path3)
{
    // On the queue itself the files are removed directly, since a job that waited for its own
    // queue would be waiting for itself.
    if (m_queue.isCurrent())
        removeEach(path1, path2, path3);
    else
        m_queue.sync([&] { removeEach(path1, path2, path3); });
}

void BookIOActor::drain()
{
    // Waits by running an empty job; called from the queue itself, it returns at once for the same
    // reason as above.
    if (!m_queue.isCurrent())
        m_queue.sync([] {});
}

} // namespace folivo
