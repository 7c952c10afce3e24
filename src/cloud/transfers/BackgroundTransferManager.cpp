/*
 * Moves file parts and downloads through a background session, suspends the calling coroutine
 * until the session reports back, and sends the closing requests once an upload's parts are in. A
 * transfer starts by handing the session a metadata record and filing a waiter under the returned
 * task id; the session's callbacks then take the waiter out, update the store and resume the
 * caller. The store carries progress across runs: part tags, resume offsets, session records and
 * job ids. The maps and the set of uploads being finalised are shared under one mutex, which is
 * never held across a wait. Finalisation is triggered by a completing part or by walking the
 * stored sessions, and a record that cannot be sent now stays for a later attempt.
 */
#include "cloud/transfers/BackgroundTransferManager.h"

#include "cloud/processing/CloudDigestClient.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "service/GatewayFailure.h"
#include "service/ResponseInspector.h"
#include "service/ServiceTransport.h"
#include "sync/transport/AccountSyncClient.h"
#include "telemetry/Analytics.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace folivo {

using BgtTransferType = BackgroundTaskMetadata::TransferType;
using BgtSessionType = UploadSessionRecord::SessionType;
using BgtResponse = BackgroundTransferSession::Response;

// A caller suspended until its task completes; resumed once, by whoever
// takes it out of its map.
template <typename T> struct BackgroundTransferManager::Waiter
{
    // Empty until the task completes. If it is filled before anyone awaits, await_ready sees it
    // and the caller does not suspend.
    std::optional<T> value;
    std::coroutine_handle<> handle;

    // The value is stored before the coroutine runs because await_resume reads it. The handle is
    // swapped for null first, so a second call cannot resume the same coroutine again.
    void resume(T result)
    {
        value = std::move(result);
        if (const std::coroutine_handle<> waiting = std::exchange(handle, {}))
            waiting.resume();
    }
};

namespace {

// Shares ownership of the waiter with the continuation map, so the waiter outlives its removal
// from the map. The value is moved out on resumption, so a waiter can be awaited once.
template <typename T> struct BgtAwaiting
{
    std::shared_ptr<T> waiter;
    bool await_ready() const { return waiter->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) const { waiter->handle = handle; }
    auto await_resume() const { return std::move(*waiter->value); }
};

// Works on the text of the path and leaves links unresolved, so it also serves for files that do
// not exist yet.
QString bgtCleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The path as the file system resolves it: the file's, else its folder's.
QString bgtResolved(const QString &path)
{
    // A download target usually does not exist yet, so its folder is resolved instead. If /data/a
    // links to /mnt/a, the new file /data/a/x.bin comes out as /mnt/a/x.bin.
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    // canonicalFilePath is empty for a missing folder; the textual path is then the best that can
    // be had.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? bgtCleanAbsolute(path) : folder + QLatin1Char('/') + info.fileName();
}

// The slash is part of the comparison so that /tmp/parts2 does not count as below /tmp/parts. The
// root itself does count, and an empty root contains nothing.
bool bgtIsBelow(const QString &path, const QString &root)
{
    return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

// The lambda holds its own copy of the response, so it does not depend on the argument's lifetime.
// Without a response, each header reads as empty.
std::function<QByteArray(const QByteArray &)>
bgtHeaderLookup(const std::optional<BgtResponse> &response)
{
    return [response](const QByteArray &name) {
        return response ? response->header(name) : QByteArray();
    };
}

} // namespace

// Codes on which completeAccountSyncUpload gives up an upload and drops its records, instead of
// keeping them for another attempt.
const QStringList &BackgroundTransferManager::finishedUploadCodes()
{
    static const QStringList codes { QStringLiteral("sync_upload_not_found"),
                                     QStringLiteral("sync_file_not_found"),
                                     QStringLiteral("sync_book_not_found"),
                                     QStringLiteral("sync_upload_expired") };
    return codes;
}

Error BackgroundTransferManager::error(ErrorCode code, const QString &text)
{
    return Error(errorDomain, int(code), text);
}

// The session is built from dereferenced service pointers, so network, transport and store must be
// set before the manager is created.
BackgroundTransferManager::BackgroundTransferManager(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_partsFolder(m_services.partsFolder.isEmpty()
                        ? AppPaths::tempDir() + QLatin1Char('/') + partsFolderName
                        : m_services.partsFolder)
    , m_session(*m_services.network, *m_services.transport, *m_services.store)
{
    QStringList roots = m_services.allowedRoots;
    if (roots.isEmpty())
        roots = { AppPaths::dataDir(), AppPaths::cacheDir(), AppPaths::tempDir() };
    // Roots are resolved because isInsideAllowedRoots compares resolved paths. A root reached
    // through a link would otherwise match none of the files in it.
    for (const QString &root : std::as_const(roots)) {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        m_allowedRoots.append(canonical.isEmpty() ? bgtCleanAbsolute(root) : canonical);
    }
    m_session.setDelegate(this);
    // Only the records already there when the process started can be left
    // over: a task of this process completes through the session.
    const QSet<qint64> leftOver = m_services.store->allTaskIdentifiers();
    // Read here and passed by value, so the worker judges the age of part files against the moment
    // of construction.
    const QDateTime now = m_services.transport->clock().now();
    // The worker uses this and the store from another thread, which is why the destructor waits
    // for it.
    m_startupCleanup = QtConcurrent::run([this, now, leftOver] {
        // Runs before the left-over records are removed, so a part file that one of them still
        // names survives this pass. Once its record is gone, a later start can remove it by age.
        removeStalePartFiles(now);
        BackgroundTransferStore &store = *m_services.store;
        for (const qint64 id : leftOver) {
            const std::optional<BackgroundTaskMetadata> record = store.taskMetadata(id);
            // An interrupted download may have left a partial file without a stored offset. An
            // offset already stored is kept.
            if (record && record->isDownload() && record->targetPath
                && isSafeUploadId(record->uploadOrFileId)
                && !store.resumeData(record->uploadOrFileId)) {
                const QFileInfo partial(*record->targetPath
                                        + BackgroundTransferSession::partialSuffix);
                // The offset is stored as decimal text: a partial file of 4096 bytes gives "4096",
                // which downloadFile parses back into a number. An empty partial file offers
                // nothing to resume.
                if (partial.exists() && partial.size() > 0)
                    store.setResumeData(QByteArray::number(partial.size()), record->uploadOrFileId);
            }
            // The record goes whether or not an offset was saved, since no task of this process
            // will complete it.
            store.removeTaskMetadata(id);
        }
    });
}

BackgroundTransferManager::~BackgroundTransferManager()
{
    // Cancelled first, so that a finalisation resumed during the teardown sees the cancelled token
    // and stops.
    m_alive.cancel();
    // Every waiter hears of its task while everything it may touch is here.
    m_session.invalidateAndCancel();
    // Cleared after the cancellation, because the waiters are resumed through the delegate's
    // didComplete.
    m_session.setDelegate(nullptr);
    m_startupCleanup.waitForFinished();
}

// --- paths and ids

bool BackgroundTransferManager::isSafeUploadId(const QString &uploadId)
{
    // The id becomes part of file names and request paths, so separators and ".." are refused
    // anywhere in it, even in a harmless-looking "a..b". The length limit counts UTF-16 units.
    if (uploadId.isEmpty() || uploadId.size() > 256 || uploadId.contains(QLatin1String(".."))
        || uploadId.contains(QLatin1Char('/')) || uploadId.contains(QLatin1Char('\\')))
        return false;
    // Control characters such as a line break or NUL are refused too.
    for (const QChar c : uploadId)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool BackgroundTransferManager::isInsideAllowedRoots(const QString &path) const
{
    // A relative path would depend on the working directory, so it is refused outright.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    // Resolved before the comparison, so a link inside a root that leads outside it is judged by
    // where it leads. A root itself is refused, since a transfer needs a file below it.
    const QString real = bgtResolved(path);
    for (const QString &root : m_allowedRoots)
        if (bgtIsBelow(real, root) && real != root)
            return true;
    return false;
}

QString BackgroundTransferManager::trimmedETag(const QByteArray &value)
{
    // Quotes and blanks are stripped in any mix from both ends, but not from the middle: "abc" in
    // quotes becomes abc, while W/"abc" becomes W/"abc. A value made of nothing else ends up
    // empty, which didComplete treats as a missing tag.
    QString text = QString::fromUtf8(value);
    const auto trimmable = [](QChar c) {
        return c == QLatin1Char('"') || c == QLatin1Char(' ') || c == QLatin1Char('\t')
            || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    qsizetype start = 0, end = text.size();
    // The bound keeps the two scans from crossing when the whole text can be trimmed.
    while (start < end && trimmable(text.at(start)))
        ++start;
    while (end > start && trimmable(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

std::optional<QJsonObject>
BackgroundTransferManager::completeBody(const QMap<qint64, QString> &parts, qint64 totalParts,
                                        bool atomicPublication)
{
    if (totalParts < 1)
        return std::nullopt;
    // Parts are listed in ascending order from 1 to totalParts, and one gap spoils the whole body:
    // with three parts promised and tags for 1 and 3, the loop stops at 2 and returns nothing.
    // Numbers above totalParts are ignored.
    QJsonArray list;
    for (qint64 number = 1; number <= totalParts; ++number) {
        // The map returns an empty string for an absent key, so a missing part and one with an
        // empty tag are treated alike.
        const QString etag = parts.value(number);
        if (etag.isEmpty())
            return std::nullopt;
        list.append(QJsonObject { { QStringLiteral("partNumber"), double(number) },
                                  { QStringLiteral("etag"), etag } });
    }
    QJsonObject body { { QStringLiteral("parts"), list } };
    // The key is left out altogether, not sent as false, when it is not wanted.
    if (atomicPublication)
        body.insert(QStringLiteral("atomicPublication"), true);
    return body;
}

// --- part files

void BackgroundTransferManager::removeStalePartFiles(const QDateTime &now)
{
    const QDir folder(m_partsFolder);
    if (!folder.exists())
        return;
    // The names are listed before the records are read, so a part file that appears later is not
    // considered in this pass.
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    QSet<QString> referenced;
    BackgroundTransferStore &store = *m_services.store;
    // Files named by a task record are still in use, whatever their age. Both sides are cleaned to
    // the same form before they are compared.
    for (const qint64 id : store.allTaskIdentifiers())
        if (const std::optional<BackgroundTaskMetadata> record = store.taskMetadata(id))
            if (record->tempPartPath)
                referenced.insert(bgtCleanAbsolute(*record->tempPartPath));
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        if (referenced.contains(bgtCleanAbsolute(path)))
            continue;
        const QFileInfo info(path);
        // The birth time stands in when the modification time cannot be read. A file with neither
        // date is kept, as its age is unknown.
        QDateTime date = info.lastModified();
        if (!date.isValid())
            date = info.birthTime();
        if (!date.isValid())
            continue;
        // A file dated in the future is not old, whatever the clock did.
        if (date.secsTo(now) > staleAfterSeconds)
            QFile::remove(path);
    }
}

void BackgroundTransferManager::removePartFiles(const std::optional<QString> &prefix) const
{
    const QDir folder(m_partsFolder);
    if (!folder.exists())
        return;
    // Without a prefix this empties the folder. Callers that remove one upload's files pass its id
    // plus an underscore, so upload "ab" does not take the files of "abc" with it.
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!prefix || name.startsWith(*prefix))
            QFile::remove(folder.filePath(name));
}

Expected<QString> BackgroundTransferManager::makePartFile(const QString &source, quint64 offset,
                                                          qint64 length, const QString &name) const
{
    // Checked before the source is opened, although writePartFile checks the name again. A length
    // of zero is accepted and gives an empty part.
    if (!isSafeUploadId(name) || length < 0)
        return error(refused, QStringLiteral("Unusable part name"));
    if (!QDir().mkpath(m_partsFolder))
        return error(refused, QStringLiteral("The parts folder cannot be made"));
    const QString path = m_partsFolder + QLatin1Char('/') + name + QStringLiteral(".part");
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("QFile"), int(input.error()), input.errorString());
    if (!input.seek(qint64(offset)))
        return error(fileReadCorruptFile, QStringLiteral("The part lies past the file's end"));
    // A short read is an error, not a shorter part: in a file of 10 bytes, offset 8 with length 4
    // yields 2 bytes and is refused. The whole part is held in memory, so its length sets the
    // memory needed.
    const QByteArray bytes = input.read(length);
    if (bytes.size() != length)
        return error(fileReadCorruptFile, QStringLiteral("The file ended before the part did"));
    return writePartFile(bytes, name);
}

Expected<QString> BackgroundTransferManager::writePartFile(const QByteArray &data,
                                                           const QString &name) const
{
    if (!isSafeUploadId(name))
        return error(refused, QStringLiteral("Unusable part name"));
    if (!QDir().mkpath(m_partsFolder))
        return error(refused, QStringLiteral("The parts folder cannot be made"));
    const QString path = m_partsFolder + QLatin1Char('/') + name + QStringLiteral(".part");
    // QSaveFile writes to a temporary file and puts it in place on commit, so an existing part of
    // the same name is replaced whole or left as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        // A full disk leaves no half part behind: the save file is dropped.
        file.cancelWriting();
        return Error(QStringLiteral("QFile"), int(file.error()), file.errorString());
    }
    return path;
}

// --- uploads

bool BackgroundTransferManager::registerUpload(const UploadSessionRecord &record)
{
    // The same tests make readiness call a record unusable, so a record that would be dropped at
    // finalisation is turned away here and never stored.
    if (!isSafeUploadId(record.uploadId) || record.totalParts < 1
        || !isInsideAllowedRoots(record.fileURLPath))
        return false;
    m_services.store->setUploadSession(record);
    return true;
}

QCoro::Task<Expected<QString>> BackgroundTransferManager::uploadPart(PartUpload part)
{
    if (!isSafeUploadId(part.uploadId) || part.partNumber < 1)
        co_return error(refused, QStringLiteral("Unusable upload id or part number"));
    // A part whose tag is already recorded is not sent again, which lets a caller repeat a whole
    // upload after an interruption.
    const QMap<qint64, QString> recorded = m_services.store->completedParts(part.uploadId);
    const QString known = recorded.value(part.partNumber);
    if (!known.isEmpty()) {
        // The file is deleted only when it lies in the parts folder; a caller may have passed a
        // file of its own, which must stay.
        if (bgtIsBelow(bgtCleanAbsolute(part.partFile), bgtCleanAbsolute(m_partsFolder)))
            QFile::remove(part.partFile);
        co_return known;
    }
    BackgroundTaskMetadata record;
    record.type = part.family == BgtSessionType::accountSync
        ? BgtTransferType::accountSyncUploadPart
        : BgtTransferType::cloudDigestUploadPart;
    record.uploadOrFileId = part.uploadId;
    record.partNumber = part.partNumber;
    // This path keeps removeStalePartFiles from deleting the file while the task is recorded, and
    // tells didComplete which file to delete once the service has answered.
    record.tempPartPath = part.partFile;
    const auto waiter = std::make_shared<Waiter<Expected<QString>>>();
    const qint64 task = m_session.uploadTask(std::move(part.call), part.partFile, record);
    {
        // The waiter can be filed only after the session has given the task its id. The lock ends
        // with this block, because didComplete needs it to wake the caller.
        const QMutexLocker locker(&m_lock);
        m_uploadContinuations.insert(task, waiter);
    }
    const BgtAwaiting<Waiter<Expected<QString>>> completion { waiter };
    // didComplete supplies the result. Nothing of the manager is used after this wait, so the
    // caller can also be woken during destruction.
    Expected<QString> etag = co_await completion;
    co_return etag;
}

// --- downloads

QCoro::Task<Expected<void>> BackgroundTransferManager::downloadFile(Download download)
{
    // The two upload types are refused because didComplete handles a task by its record's type,
    // and a download filed as an upload part would start a completion check.
    if (!isSafeUploadId(download.fileId) || !isInsideAllowedRoots(download.destination)
        || download.type == BgtTransferType::accountSyncUploadPart
        || download.type == BgtTransferType::cloudDigestUploadPart)
        co_return error(refused, QStringLiteral("Unusable file id or destination"));
    // The partial file lies beside the destination, and its name follows from the destination
    // alone. That is how the constructor finds it again after a restart.
    const QString partial = download.destination + BackgroundTransferSession::partialSuffix;
    if (!QDir().mkpath(QFileInfo(download.destination).absolutePath()))
        co_return error(refused, QStringLiteral("The destination's folder cannot be made"));
    // Stays empty when no offset is stored for this file id.
    std::optional<qint64> resumeFrom;
    if (const std::optional<QByteArray> data = m_services.store->resumeData(download.fileId))
        resumeFrom = BackgroundTransferStore::parseDecimal(QString::fromLatin1(*data));

    BackgroundTaskMetadata record;
    record.type = download.type;
    record.uploadOrFileId = download.fileId;
    // didFinishDownloading accepts a file only if its record has a target path, and the start-up
    // cleanup derives the partial file's name from it.
    record.targetPath = download.destination;
    record.expectedSha256 = download.expectedSha256;
    record.expectedByteSize = download.expectedByteSize;
    const auto waiter = std::make_shared<Waiter<DownloadOutcome>>();
    const qint64 task
        = m_session.downloadTask(std::move(download.call), partial, resumeFrom, record);
    {
        const QMutexLocker locker(&m_lock);
        m_downloadContinuations.insert(task, waiter);
        // Filed under the same lock as the waiter. didComplete removes both together, so no
        // progress handler outlives its task.
        if (download.progress)
            m_progressHandlers.insert(task, download.progress);
    }
    const BgtAwaiting<Waiter<DownloadOutcome>> completion { waiter };
    const DownloadOutcome staged = co_await completion;
    if (!staged)
        co_return staged.error();

    // Checked where it lies; only a good file replaces the destination.
    const QString stagedPath = staged->path;
    // The check runs when both a hash and a size were given; otherwise the staged file is moved
    // into place as it is.
    if (download.expectedSha256 && download.expectedByteSize) {
        BackgroundTransferSession::DigestFuture streamed = staged->digest;
        std::optional<BackgroundTransferSession::StreamDigest> digest
            = co_await std::move(streamed);
        // The running digest counts as complete only if it saw as many bytes as the file holds. If
        // it counted 6000 and the file has 10000, the file is hashed again from the start, away
        // from this thread.
        if (!digest || digest->size != QFileInfo(stagedPath).size()) {
            // The bytes did not all pass the running digest: read the file.
            const Expected<FileDigest> read = co_await sha256HexOfFileOffThread(stagedPath);
            if (!read) {
                QFile::remove(stagedPath);
                co_return read.error();
            }
            digest = BackgroundTransferSession::StreamDigest { read->sha256, read->size };
        }
        if (digest->sha256 != *download.expectedSha256
            || digest->size != *download.expectedByteSize) {
            // A wrong file is deleted so that its bytes are not built on later. Its resume offset
            // is gone already, because didComplete clears it when a download succeeds.
            QFile::remove(stagedPath);
            co_return error(hashMismatch, QStringLiteral("The file is not the one expected"));
        }
    }
    // std::rename replaces an existing destination on POSIX systems, whereas QFile::rename refuses
    // to overwrite one.
    if (std::rename(QFile::encodeName(stagedPath).constData(),
                    QFile::encodeName(download.destination).constData())
        != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        co_return Error(QStringLiteral("NSPOSIXErrorDomain"), errno, reason);
    }
    co_return Expected<void>();
}

// --- the session's callbacks

void BackgroundTransferManager::didWriteData(qint64 task, qint64 totalWritten, qint64 totalExpected)
{
    // The handler is copied under the lock and called without it, so it may call back into the
    // manager without a deadlock.
    std::function<void(double)> handler;
    {
        const QMutexLocker locker(&m_lock);
        handler = m_progressHandlers.value(task);
    }
    // With an unknown total there is no fraction to report, so the handler is not called.
    if (!handler || totalExpected <= 0)
        return;
    // Kept between 0 and 1: 50 of 200 bytes gives 0.25, and 250 of 200 gives 1.
    double fraction = double(totalWritten) / double(totalExpected);
    if (std::isnan(fraction) || fraction < 0)
        fraction = 0;
    handler(std::min(fraction, 1.0));
}

void BackgroundTransferManager::didFinishDownloading(qint64 task, const BgtResponse &response,
                                                     const QString &stagedFile,
                                                     BackgroundTransferSession::DigestFuture digest)
{
    // Must come before didComplete for the same task, which removes the record and collects the
    // result. For an unsuccessful reply nothing is filed, so an error page is never taken for the
    // file, and didComplete then reports a bad response.
    const std::optional<BackgroundTaskMetadata> record = m_services.store->taskMetadata(task);
    if (!record || !record->targetPath || !response.isSuccess())
        return;
    // The file stays where it was staged until it has been checked.
    const QMutexLocker locker(&m_lock);
    m_downloadResults.insert(task, Staged { stagedFile, digest });
}

void BackgroundTransferManager::didComplete(
    qint64 task, const QNetworkRequest &request, const std::optional<BgtResponse> &response,
    const std::optional<BackgroundTransferSession::TaskFailure> &failure)
{
    BackgroundTransferStore &store = *m_services.store;
    // Copied now because the stored record is removed further down, while later steps still need
    // its fields.
    const std::optional<BackgroundTaskMetadata> record = store.taskMetadata(task);
    // A part the service answered for is spent; after a lost connection it
    // is kept for the caller's next attempt.
    if (record && record->tempPartPath && response
        && bgtIsBelow(bgtCleanAbsolute(*record->tempPartPath), bgtCleanAbsolute(m_partsFolder)))
        QFile::remove(*record->tempPartPath);

    UploadWaiter upload;
    DownloadWaiter download;
    std::optional<Staged> result;
    {
        // Taking the entries out under the lock makes this call their sole owner. They are resumed
        // after the lock is released, because a resumed coroutine runs inside resume and may need
        // the same lock.
        const QMutexLocker locker(&m_lock);
        upload = m_uploadContinuations.take(task);
        download = m_downloadContinuations.take(task);
        if (m_downloadResults.contains(task))
            result = m_downloadResults.take(task);
        m_progressHandlers.remove(task);
    }
    store.removeTaskMetadata(task);

    const std::optional<int> status = response ? std::optional(response->statusCode) : std::nullopt;
    // Without a reply there is no status or header to report, so a lost connection is passed to
    // the waiter alone.
    if (response)
        reportReply(request, status, bgtHeaderLookup(response), std::nullopt,
                    QStringLiteral("sync"));

    QString etag;
    if (response && response->isSuccess()) {
        etag = trimmedETag(response->header("ETag"));
        // Recorded before the completion check below, which counts the stored parts and would
        // otherwise miss this one. Downloads carry no part number and are skipped.
        if (!etag.isEmpty() && record && record->partNumber
            && isSafeUploadId(record->uploadOrFileId))
            store.recordCompletedPart(record->uploadOrFileId, *record->partNumber, etag);
    }

    if (record && isSafeUploadId(record->uploadOrFileId)) {
        // An offset that comes with a failure is kept for the next attempt. A download that
        // succeeds, or fails without an offset, loses its stored one. A download answered with an
        // error status but no failure keeps what it had.
        if (failure && failure->resumeData)
            store.setResumeData(*failure->resumeData, record->uploadOrFileId);
        else if (!failure && record->isDownload() && response && response->isSuccess())
            store.removeResumeData(record->uploadOrFileId);
        else if (failure && record->isDownload())
            store.removeResumeData(record->uploadOrFileId);
    }

    // Started even when this part failed, since the check ends by itself while parts are missing.
    if (record && record->isUploadPart())
        startCompletionCheck(record->uploadOrFileId);

    const auto bad = [] { return error(badServerResponse, QStringLiteral("Bad server response")); };
    const auto unavailable
        = [] { return error(serviceUnavailable, QStringLiteral("The service is unavailable")); };
    // Resuming comes last: the caller's code runs inside resume, and no member is touched after it
    // returns.
    if (upload) {
        if (!response)
            upload->resume(failure ? failure->error : bad());
        else if (response->statusCode == 503)
            upload->resume(unavailable());
        else if (failure)
            upload->resume(failure->error);
        else if (!response->isSuccess() || etag.isEmpty())
            upload->resume(bad());
        else
            upload->resume(etag);
    } else if (download) {
        // The same order as for uploads. A missing result means that didFinishDownloading did not
        // accept a file.
        if (response && response->statusCode == 503)
            download->resume(unavailable());
        else if (failure)
            download->resume(failure->error);
        else if (!result)
            download->resume(bad());
        else
            download->resume(*result);
    }
}

void BackgroundTransferManager::reportReply(
    const QNetworkRequest &request, std::optional<int> status,
    const std::function<QByteArray(const QByteArray &)> &header,
    const std::optional<QByteArray> &body, const QString &source) const
{
    // The attribute is empty for a request sent without a custom verb, which is reported as GET.
    const QByteArray method = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (m_services.analytics)
        m_services.analytics->reportRequestFailure(status, request.url(),
                                                   method.isEmpty() ? QByteArray("GET") : method,
                                                   header, body, source);
    ResponseInspector::inspect(status, request, header, m_services.transport->notificationCenter());
}

// --- finalisation

BackgroundTransferManager::Readiness
BackgroundTransferManager::readiness(const UploadSessionRecord &record) const
{
    // The verdict decides the record's fate in both finalisers: unusable drops it, notNow keeps it
    // for a later attempt. These tests concern the record itself, so a change of account would not
    // help.
    if (!isSafeUploadId(record.uploadId) || record.totalParts < 1
        || !isInsideAllowedRoots(record.fileURLPath))
        return Readiness::unusable;
    // The token goes only to the service this application is set up for.
    const QUrl base(record.baseURLString);
    const QUrl configured = m_services.transport->baseURL();
    // Both addresses are normalised first, so a trailing slash in one of them does not count as a
    // difference.
    if (!base.isValid()
        || base.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments)
            != configured.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments))
        return Readiness::notNow;
    // Nothing is sent for an account that is not the one signed in.
    const std::optional<QString> account
        = m_services.currentAccountID ? m_services.currentAccountID() : std::nullopt;
    // With nobody signed in, or another account, the upload waits until its own account is back.
    if (!account || account->isEmpty() || *account != record.accountID)
        return Readiness::notNow;
    return Readiness::ready;
}

void BackgroundTransferManager::dropUpload(const QString &uploadId)
{
    // The id serves as a file name prefix here, so an unsafe one deletes no files. Its store
    // entries go in either case.
    if (isSafeUploadId(uploadId))
        removePartFiles(uploadId + QLatin1Char('_'));
    m_services.store->removeCompletedParts(uploadId);
    m_services.store->removeUploadSession(uploadId);
}

void BackgroundTransferManager::startCompletionCheck(const QString &uploadId)
{
    // A QCoro task starts at once and carries on after its task object is destroyed, so
    // didComplete can go on without waiting for the requests.
    auto check = checkUploadCompletion(uploadId);
    Q_UNUSED(check);
}

QCoro::Task<void> BackgroundTransferManager::checkUploadCompletion(QString uploadId)
{
    const std::optional<UploadSessionRecord> record = m_services.store->uploadSession(uploadId);
    if (!record)
        co_return;
    if (record->totalParts < 1) {
        // A record that promises no part can never complete: it goes, with
        // whatever was cut for it.
        dropUpload(uploadId);
        co_return;
    }
    // A cheap count that spares most parts any further work: with 2 of 3 recorded, it ends here.
    // completeBody later checks that the numbers have no gap.
    if (m_services.store->completedParts(uploadId).size() < record->totalParts)
        co_return;
    if (record->type == BgtSessionType::accountSync) {
        // The result can be ignored because a failed attempt leaves its records in the store,
        // where resumePendingFinalizations finds them unless the upload was dropped.
        const CloudResult<bool> published = co_await finalizeAccountSyncUpload(uploadId);
        Q_UNUSED(published);
    } else {
        const CloudResult<std::optional<QString>> job
            = co_await finalizeCloudDigestUpload(uploadId);
        Q_UNUSED(job);
    }
}

QCoro::Task<void> BackgroundTransferManager::resumePendingFinalizations()
{
    const QPointer<BackgroundTransferManager> self(this);
    // A snapshot of the sessions. checkUploadCompletion reads each record afresh, so one that has
    // been dropped in the meantime is passed over.
    const QList<UploadSessionRecord> records = m_services.store->allUploadSessions();
    for (const UploadSessionRecord &record : records) {
        // Tested on each round because the manager may have been destroyed or cancelled while the
        // previous upload was being finished.
        if (!self || m_alive.isCancelled())
            co_return;
        co_await checkUploadCompletion(record.uploadId);
    }
}

ServiceCall BackgroundTransferManager::finalisationCall(const QString &path,
                                                        const QString &uploadId,
                                                        const QString &suffix, const QString &token,
                                                        const QJsonObject &body) const
{
    ServiceCall call;
    call.url = m_services.transport->endpoint(path, uploadId);
    // The path is read encoded and set in a mode that leaves escapes alone. In the default decoded
    // mode, a %20 in the id would turn into %2520.
    call.url.setPath(call.url.path(QUrl::FullyEncoded) + suffix, QUrl::TolerantMode);
    call.method = "POST";
    call.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The token is passed in by the finaliser, so all requests of one finalisation, including
    // repeated digest requests, use the same one.
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = token;
    call.notices = ServiceCall::Notices::Inspector;
    return call;
}

QCoro::Task<CloudResult<ServiceResponse>>
BackgroundTransferManager::sendFinalisation(QString path, QString uploadId, QString suffix,
                                            QString token, QJsonObject body, QString source)
{
    // The manager may be destroyed during the send. The guard and the local copies allow the check
    // afterwards without reading a member.
    const QPointer<BackgroundTransferManager> self(this);
    ServiceTransport *transport = m_services.transport;
    const CancellationToken alive = m_alive;
    ServiceCall call = finalisationCall(path, uploadId, suffix, token, body);
    // Kept for the report below, since the call is moved away.
    const QUrl url = call.url;
    APIResult<ServiceResponse> sent = co_await transport->send(std::move(call), alive);
    if (!self || alive.isCancelled())
        co_return CloudDigestFailure::cancelled();
    if (!sent)
        co_return CloudDigestError::network();
    // Reported before the status is judged, so a 503 is reported too.
    if (m_services.analytics)
        m_services.analytics->reportRequestFailure(
            sent->statusCode, url, "POST", [&](const QByteArray &n) { return sent->header(n); },
            sent->body, source);
    // A 503 becomes a failure here for both kinds of upload. Other statuses go back as ordinary
    // responses, because the callers judge them differently.
    if (sent->statusCode == 503)
        co_return CloudDigestFailure(CloudServiceUnavailableError {
            isRetryableGatewayFailure(sent->statusCode, "POST", sent->body) });
    co_return std::move(*sent);
}

QCoro::Task<CloudResult<std::optional<QString>>>
BackgroundTransferManager::finalizeCloudDigestUpload(QString uploadId)
{
    const QPointer<BackgroundTransferManager> self(this);
    BackgroundTransferStore &store = *m_services.store;
    bool running = false;
    std::optional<UploadSessionRecord> record;
    QMap<qint64, QString> parts;
    {
        // One locked look decides between three cases: another finalisation is running, the job
        // exists already, or the record has to be worked on. An empty result means that there is
        // nothing to do at present.
        const QMutexLocker locker(&m_lock);
        running = m_completingUploadIds.contains(uploadId);
        if (!running) {
            if (const std::optional<QString> job = store.jobId(uploadId))
                co_return std::optional<QString>(*job);
            record = store.uploadSession(uploadId);
            if (!record)
                co_return std::optional<QString>();
        }
    }
    if (running) {
        // Another finalisation runs: its job id, once stored.
        for (int i = 0; i < 30; ++i) {
            // Up to 30 rounds of 100 ms, so about three seconds. If the id is still missing, the
            // last look after the loop returns an empty result.
            co_await m_services.transport->clock().sleepFor(std::chrono::milliseconds(100),
                                                            m_alive);
            if (!self)
                co_return CloudDigestFailure::cancelled();
            if (const std::optional<QString> job = store.jobId(uploadId))
                co_return std::optional<QString>(*job);
        }
        co_return store.jobId(uploadId);
    }
    // Runs without the lock because it calls out to the account provider.
    switch (readiness(*record)) {
    case Readiness::unusable:
        dropUpload(uploadId);
        co_return std::optional<QString>();
    case Readiness::notNow:
        co_return std::optional<QString>();
    case Readiness::ready:
        break;
    }
    {
        const QMutexLocker locker(&m_lock);
        // Looked at again, since another call may have claimed the upload while the lock was free.
        // The parts are read and the claim made in one locked step, so two calls cannot both go
        // on.
        if (m_completingUploadIds.contains(uploadId))
            co_return std::optional<QString>();
        parts = store.completedParts(uploadId);
        if (parts.size() < record->totalParts)
            co_return std::optional<QString>();
        m_completingUploadIds.insert(uploadId);
    }
    const std::optional<QString> token
        = m_services.tokenProvider ? m_services.tokenProvider() : std::nullopt;
    // The claim must be given back on this path as well, or later attempts would find the upload
    // busy until the manager is gone.
    if (!token || token->isEmpty()) {
        const QMutexLocker locker(&m_lock);
        m_completingUploadIds.remove(uploadId);
        co_return std::optional<QString>();
    }
    CloudResult<QString> job = co_await completeCloudDigestUpload(*record, *token, parts);
    if (!self)
        co_return CloudDigestFailure::cancelled();
    {
        // Released after failure as well as success. On success the job id is already stored, so a
        // call arriving now returns it without sending anything.
        const QMutexLocker locker(&m_lock);
        m_completingUploadIds.remove(uploadId);
    }
    if (!job)
        co_return job.failure();
    co_return std::optional<QString>(*job);
}

QCoro::Task<CloudResult<QString>>
BackgroundTransferManager::completeCloudDigestUpload(UploadSessionRecord record, QString token,
                                                     QMap<qint64, QString> parts)
{
    const QPointer<BackgroundTransferManager> self(this);
    // The count may be right while a number is missing; then nothing is sent and the records stay.
    const std::optional<QJsonObject> body = completeBody(parts, record.totalParts, false);
    if (!body)
        co_return CloudDigestError::network();
    const QString uploads = QStringLiteral("api/cloud/uploads");
    const QString completeSuffix = QStringLiteral("/complete");
    const QString digestSuffix = QStringLiteral("/digest");
    const QString syncSource = QStringLiteral("sync");
    const QString digestSource = QStringLiteral("digest");
    const CloudResult<ServiceResponse> completed = co_await sendFinalisation(
        uploads, record.uploadId, completeSuffix, token, *body, syncSource);
    if (!self)
        co_return CloudDigestFailure::cancelled();
    if (!completed)
        co_return completed.failure();
    // The records are kept here, so a later attempt starts again from the complete request.
    if (!completed->isSuccess())
        co_return CloudDigestError::network();

    QJsonObject jobBody { { QStringLiteral("embeddingProfile"), digestEmbeddingProfile } };
    if (record.batchId)
        jobBody.insert(QStringLiteral("batchId"), *record.batchId);
    // The floor keeps the division below away from zero and negative intervals. The limit covers
    // about an hour of attempts: an interval of 60 seconds gives 60, and one of 7 seconds gives
    // 515, rounded up.
    const double interval = std::max(0.001, queueRetryInterval);
    const qint64 limit = std::max<qint64>(1, qint64(std::ceil(3600.0 / interval)));
    QString jobId;
    for (qint64 attempt = 0;; ++attempt) {
        const CloudResult<ServiceResponse> sent = co_await sendFinalisation(
            uploads, record.uploadId, digestSuffix, token, jobBody, digestSource);
        if (!self)
            co_return CloudDigestFailure::cancelled();
        if (!sent)
            co_return sent.failure();
        const CloudResult<CreateDigestResponse> created
            = CloudDigestClient::handleCreateDigestResponse(*sent);
        if (created) {
            jobId = created->jobId;
            break;
        }
        // A full queue is the one answer worth repeating. With a limit of 60, attempt 59 is the
        // last, and its failure is returned without another sleep.
        if (!created.failure().is(CloudDigestError::Case::queueFull) || attempt + 1 >= limit)
            co_return created.failure();
        const bool slept = co_await m_services.transport->clock().sleepFor(
            std::chrono::milliseconds(qint64(interval * 1000.0)), m_alive);
        // The sleep reports false when it was cut short, and the destructor causes that by
        // cancelling the token.
        if (!self || !slept)
            co_return CloudDigestFailure::cancelled();
    }
    // The id names nothing on disk or in a path until it has been checked.
    if (!CloudDigestRules::isSafeServiceId(jobId))
        co_return CloudDigestError::network();

    // Stored before anything is removed. If the process ends in between, the next finalisation
    // finds this id and returns it instead of asking for a second job.
    m_services.store->setJobId(jobId, record.uploadId);
    if (m_services.digestJobCreated)
        m_services.digestJobCreated(record, jobId);
    removePartFiles(record.uploadId + QLatin1Char('_'));
    m_services.store->removeCompletedParts(record.uploadId);
    m_services.store->removeUploadSession(record.uploadId);
    co_return jobId;
}

QCoro::Task<CloudResult<bool>>
BackgroundTransferManager::finalizeAccountSyncUpload(QString uploadId)
{
    const QPointer<BackgroundTransferManager> self(this);
    BackgroundTransferStore &store = *m_services.store;
    std::optional<UploadSessionRecord> record;
    {
        // Unlike the digest finaliser, this one does not wait for a running finalisation, as there
        // is no job id to hand back; it answers true at once.
        const QMutexLocker locker(&m_lock);
        if (m_completingUploadIds.contains(uploadId))
            co_return true;
        record = store.uploadSession(uploadId);
    }
    if (!record)
        co_return false;
    switch (readiness(*record)) {
    case Readiness::unusable:
        dropUpload(uploadId);
        co_return false;
    case Readiness::notNow:
        co_return false;
    case Readiness::ready:
        break;
    }
    QMap<qint64, QString> parts;
    {
        // The second look is needed because readiness ran without the lock. The upload is claimed
        // in the same step that reads its parts.
        const QMutexLocker locker(&m_lock);
        if (m_completingUploadIds.contains(uploadId))
            co_return true;
        parts = store.completedParts(uploadId);
        if (parts.size() < record->totalParts)
            co_return false;
        m_completingUploadIds.insert(uploadId);
    }
    const std::optional<QString> token
        = m_services.tokenProvider ? m_services.tokenProvider() : std::nullopt;
    // Without a token the claim is released and the records stay for a later attempt.
    if (!token || token->isEmpty()) {
        const QMutexLocker locker(&m_lock);
        m_completingUploadIds.remove(uploadId);
        co_return false;
    }
    CloudResult<bool> published = co_await completeAccountSyncUpload(*record, *token, parts);
    if (!self)
        co_return CloudDigestFailure::cancelled();
    {
        // Released whatever the outcome, so an upload that was not published can be tried again.
        const QMutexLocker locker(&m_lock);
        m_completingUploadIds.remove(uploadId);
    }
    co_return published;
}

QCoro::Task<CloudResult<bool>>
BackgroundTransferManager::completeAccountSyncUpload(UploadSessionRecord record, QString token,
                                                     QMap<qint64, QString> parts)
{
    const QPointer<BackgroundTransferManager> self(this);
    // Only a whole file is published: with a part missing nothing is sent
    // and the records wait for it.
    const std::optional<QJsonObject> body = completeBody(parts, record.totalParts, true);
    if (!body)
        co_return false;
    const QString uploads = QStringLiteral("api/sync/v1/uploads");
    const QString completeSuffix = QStringLiteral("/complete");
    const QString syncSource = QStringLiteral("sync");
    const CloudResult<ServiceResponse> sent = co_await sendFinalisation(
        uploads, record.uploadId, completeSuffix, token, *body, syncSource);
    if (!self)
        co_return CloudDigestFailure::cancelled();
    if (!sent)
        co_return sent.failure();
    const int status = sent->statusCode;
    if (sent->isSuccess()) {
        // Everything kept for the upload goes once it is published, so later walks over the stored
        // sessions do not send it again.
        dropUpload(record.uploadId);
        co_return true;
    }
    // The status alone does not end an upload; the body must also carry one of the finished codes.
    // A 409 with another code, or with a body that is not JSON, leaves the records in place.
    if (status == 404 || status == 409 || status == 410) {
        const std::optional<QJsonObject> object = sent->jsonObject();
        const QJsonValue code = object ? object->value(QStringLiteral("code")) : QJsonValue();
        if (code.isString() && finishedUploadCodes().contains(code.toString()))
            dropUpload(record.uploadId);
    }
    // False covers both a dropped upload and one kept for another attempt; the store tells which
    // it was.
    co_return false;
}

} // namespace folivo
