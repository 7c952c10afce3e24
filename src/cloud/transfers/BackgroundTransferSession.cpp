/*
 * Runs uploads and resumable downloads over one network manager and reports each outcome to a
 * delegate. A download goes from downloadTask() to startDownloadRequest(); downloadMetaData() then
 * judges the status line and headers, downloadReadable() appends the body to the partial file and
 * queues the same bytes for hashing, and finished() hands over to finishDownload(). Uploads go
 * straight from uploadTask() to finished(). Both kinds end in complete(), which removes the task
 * from `m_tasks` and frees it. Callbacks carry the task id and look it up again, because a nested
 * call may have ended the task or replaced its reply.
 */
#include "cloud/transfers/BackgroundTransferSession.h"

#include "platform/SerialExecutor.h"
#include "platform/Sha256.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <memory>

namespace folivo {

namespace {

// Shared by three places: the cap on a reply's unread data, the largest single read from a reply,
// and the chunk size when hashing a partial's earlier bytes. At 4,194,304 bytes, changing it moves
// memory use in all of them.
constexpr qint64 bgtReadBufferBytes = 4 << 20;

// A failure of the connection itself rather than an HTTP answer: Qt reports
// refused, reset, timed-out and cancelled connections (and proxy failures)
// below 200, and HTTP statuses from 200 on.
bool bgtIsTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && int(error) < 200;
}

// None means no HTTP status was received; finished() and finishDownload() both turn that into
// `transportFailed`.
std::optional<BackgroundTransferSession::Response> bgtResponseOf(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    BackgroundTransferSession::Response response;
    response.statusCode = status.toInt();
    for (const QNetworkReply::RawHeaderPair &pair : reply.rawHeaderPairs())
        response.headers.append({ pair.first, pair.second });
    return response;
}

// The total after the "/" of a Content-Range value, when it is a number.
std::optional<qint64> bgtRangeTotal(const QByteArray &value)
{
    const qsizetype slash = value.lastIndexOf('/');
    if (slash < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 total = value.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok && total >= 0 ? std::optional(total) : std::nullopt;
}

} // namespace

// Shared between a task and its queued hashing jobs, so it stays alive until the last job has run
// even if the task has already been freed. After creation its fields are touched only by jobs on
// `m_hasher`, which is why it carries no lock.
struct BackgroundTransferSession::HashState
{
    Sha256::Hasher hash;
    qint64 size = 0;
    // Once set it stays set: later chunks are still added, but the digest is then answered as
    // none.
    bool failed = false;
};

// State of one transfer, owned by `m_tasks` through a raw pointer and freed in complete(). It
// outlives a single request: a download that asks again for the whole file keeps its id and gets a
// new reply.
struct BackgroundTransferSession::Task
{
    qint64 id = 0;
    bool download = false;
    ServiceCall call;
    QNetworkRequest request;
    // Stays null when the local file could not be opened; the callbacks and the clean-up test for
    // that.
    QNetworkReply *reply = nullptr;
    // Uploads: the body.
    std::unique_ptr<QFile> body;
    // Downloads.
    std::unique_ptr<QFile> partial;
    QString partialPath;
    qint64 offset = 0; // where the current request starts in the file
    // Includes the resumed prefix, unlike `bodyBytes`. Resuming at 1000 and receiving 4000 bytes
    // gives `written` 5000 and `bodyBytes` 4000.
    qint64 written = 0; // bytes in the partial file
    std::optional<qint64> total;
    qint64 bodyBytes = 0; // of the current reply
    // Set once the status of the current reply has been acted on, so later signals do not truncate
    // the file or start its hash again.
    bool judged = false;
    bool discard = false; // not a success: its body is not the file
    // Allows one restart per task; without it, a server that keeps giving unusable range answers
    // would be asked forever.
    bool askedWhole = false;
    std::optional<TaskFailure> failure;
    std::shared_ptr<HashState> hash; // of the partial's bytes, on m_hasher
};

QByteArray BackgroundTransferSession::Response::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

Error BackgroundTransferSession::failure(ErrorCode code, const QString &text)
{
    return Error(errorDomain, int(code), text);
}

BackgroundTransferSession::BackgroundTransferSession(QNetworkAccessManager &network,
                                                     ServiceTransport &transport,
                                                     BackgroundTransferStore &store,
                                                     QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_transport(transport)
    , m_store(store)
    , m_hasher(std::make_unique<SerialExecutor>(QStringLiteral("folivo-transfer-hash")))
{
    // Ids continue above the highest one stored, so a new task cannot overwrite the record of an
    // earlier run. With records 3 and 7 stored, the next id is 8; with none, it is 1.
    const QSet<qint64> stored = m_store.allTaskIdentifiers();
    for (const qint64 id : stored)
        m_lastIdentifier = std::max(m_lastIdentifier, id);
}

BackgroundTransferSession::~BackgroundTransferSession() { invalidateAndCancel(); }

qint64 BackgroundTransferSession::nextIdentifier() { return ++m_lastIdentifier; }

qint64 BackgroundTransferSession::uploadTask(ServiceCall call, const QString &file,
                                             const BackgroundTaskMetadata &record)
{
    const qint64 id = nextIdentifier();
    // The record is stored before anything is sent, so a process that ends mid-transfer still
    // leaves a trace of it.
    m_store.setTaskMetadata(record, id);
    auto *task = new Task;
    task->id = id;
    task->call = std::move(call);
    task->call.body.reset();
    m_tasks.insert(id, task);

    task->request = m_transport.buildRequest(task->call);
    // The verb travels with the request copy that didComplete() receives, so the delegate can read
    // it there.
    task->request.setAttribute(QNetworkRequest::CustomVerbAttribute, task->call.method);
    task->body = std::make_unique<QFile>(file);
    if (!task->body->open(QIODevice::ReadOnly)) {
        // Completes after the caller has its id, as every task does.
        const Error error = failure(fileFailed, task->body->errorString());
        QMetaObject::invokeMethod(
            this,
            [this, id, error] {
                complete(id, std::nullopt, TaskFailure { error, {} });
            },
            Qt::QueuedConnection);
        return id;
    }
    task->request.setHeader(QNetworkRequest::ContentLengthHeader, task->body->size());
    task->request.setHeader(QNetworkRequest::ContentTypeHeader,
                            QByteArray("application/octet-stream"));
    task->reply = m_network.sendCustomRequest(task->request, task->call.method, task->body.get());
    m_transport.guardRedirects(task->reply);
    // The reply reads its body until it is gone.
    task->body.release()->setParent(task->reply);
    connect(task->reply, &QNetworkReply::finished, this, [this, id] { finished(id); });
    return id;
}

qint64 BackgroundTransferSession::downloadTask(ServiceCall call, const QString &partialPath,
                                               std::optional<qint64> resumeFrom,
                                               const BackgroundTaskMetadata &record)
{
    const qint64 id = nextIdentifier();
    m_store.setTaskMetadata(record, id);
    auto *task = new Task;
    task->id = id;
    task->download = true;
    task->call = std::move(call);
    task->call.body.reset();
    task->partialPath = partialPath;
    m_tasks.insert(id, task);

    task->partial = std::make_unique<QFile>(partialPath);
    // Unbuffered: the file's length is what has been written, at any moment.
    if (!task->partial->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        const Error error = failure(fileFailed, task->partial->errorString());
        QMetaObject::invokeMethod(
            this,
            [this, id, error] {
                complete(id, std::nullopt, TaskFailure { error, {} });
            },
            Qt::QueuedConnection);
        return id;
    }
    // Only the bytes the resume data vouches for are kept; anything after
    // them was never confirmed.
    const qint64 present = task->partial->size();
    // With `resumeFrom` 1000 and 1200 bytes present, the file is cut to 1000 and the request
    // starts there. With only 800 present, the resume data does not match the file, so the offset
    // is 0 and the file is emptied.
    task->offset = resumeFrom && *resumeFrom > 0 && present >= *resumeFrom ? *resumeFrom : 0;
    task->partial->resize(task->offset);
    task->written = task->offset;
    startDownloadRequest(*task);
    return id;
}

// Used for the first request and for the restart, so it resets everything that belongs to a single
// reply. The caller must already have set `offset` and cut the partial to that length.
void BackgroundTransferSession::startDownloadRequest(Task &task)
{
    task.request = m_transport.buildRequest(task.call, true);
    task.request.setAttribute(QNetworkRequest::CustomVerbAttribute, task.call.method);
    if (task.offset > 0)
        task.request.setRawHeader("Range", "bytes=" + QByteArray::number(task.offset) + '-');
    task.judged = false;
    task.discard = false;
    task.bodyBytes = 0;
    task.total.reset();
    task.partial->seek(task.offset);
    task.reply = m_network.sendCustomRequest(task.request, task.call.method);
    m_transport.guardRedirects(task.reply);
    // A bounded buffer holds the sender back while the file is written.
    task.reply->setReadBufferSize(bgtReadBufferBytes);
    const qint64 id = task.id;
    connect(task.reply, &QNetworkReply::metaDataChanged, this,
            [this, id] { downloadMetaData(id); });
    connect(task.reply, &QNetworkReply::readyRead, this, [this, id] { downloadReadable(id); });
    connect(task.reply, &QNetworkReply::finished, this, [this, id] { finished(id); });
}

// Replaces any earlier hash state and must run before the first chunk of the reply is queued: the
// prefix job then comes ahead of the chunk jobs, and the digest covers the bytes in file order.
void BackgroundTransferSession::beginHash(Task &task, qint64 prefix)
{
    auto state = std::make_shared<HashState>();
    task.hash = state;
    if (prefix <= 0)
        return;
    m_hasher->post([state, path = task.partialPath, prefix] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state->failed = true;
            return;
        }
        // Only the bytes before the resumed range: the rest is being appended.
        qint64 left = prefix;
        while (left > 0) {
            const QByteArray chunk = file.read(std::min<qint64>(left, bgtReadBufferBytes));
            if (chunk.isEmpty()) {
                state->failed = true;
                return;
            }
            state->hash.addData(chunk);
            state->size += chunk.size();
            left -= chunk.size();
        }
    });
}

// Decides from the status what the body means: a fitting 206 is appended, a 200 replaces the
// partial, an unusable range answer leads to one new request, and another status has its body
// thrown away. It may replace `task->reply`, so callers must fetch the reply again afterwards.
void BackgroundTransferSession::downloadMetaData(qint64 id)
{
    Task *task = m_tasks.value(id);
    if (!task || task->judged || !task->reply)
        return;
    const QVariant statusAttribute
        = task->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return;
    task->judged = true;
    const int status = statusAttribute.toInt();
    bool askWhole = false;
    if (status == 206) {
        const QByteArray range = task->reply->rawHeader("Content-Range");
        const std::optional<qint64> total = bgtRangeTotal(range);
        // The trailing dash makes the match exact: for offset 1000, "bytes 1000-" fits while
        // "bytes 10000-" does not. Appending a range that starts elsewhere would corrupt the file.
        const bool fits = range.startsWith("bytes " + QByteArray::number(task->offset) + '-')
            && (!total || *total >= task->offset);
        if (fits) {
            task->total = total;
            beginHash(*task, task->offset);
        } else {
            askWhole = true;
        }
    } else if (status == 200) {
        // The whole file, from its first byte, whatever was asked.
        task->partial->resize(0);
        task->partial->seek(0);
        task->written = 0;
        bool ok = false;
        const qint64 length = task->reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        if (ok && length >= 0)
            task->total = length;
        beginHash(*task, 0);
    } else if (status == 416 && task->offset > 0) {
        // The partial is at least as long as the file: not a prefix of it.
        askWhole = true;
    } else {
        task->discard = true;
    }
    if (!askWhole)
        return;
    // The partial is emptied before the second attempt, and the offset of 0 keeps the new request
    // free of a Range header.
    task->partial->resize(0);
    task->written = 0;
    task->offset = 0;
    if (task->askedWhole) {
        task->discard = true;
        task->failure
            = TaskFailure { failure(incomplete, QStringLiteral("Unusable range answer")), {} };
        QMetaObject::invokeMethod(task->reply, &QNetworkReply::abort, Qt::QueuedConnection);
        return;
    }
    task->askedWhole = true;
    QNetworkReply *old = task->reply;
    // Disconnected first, so that the old reply's abort cannot reach finished() and end the task
    // that now waits on the new request.
    old->disconnect(this);
    // Not from inside the reply's own signal, where Qt still finishes it.
    QMetaObject::invokeMethod(
        old,
        [old] {
            old->abort();
            old->deleteLater();
        },
        Qt::QueuedConnection);
    startDownloadRequest(*task);
}

void BackgroundTransferSession::downloadReadable(qint64 id)
{
    Task *task = m_tasks.value(id);
    if (!task || !task->reply)
        return;
    if (!task->judged)
        downloadMetaData(id);
    // downloadMetaData() may just have swapped the reply, so the pointer from before the call must
    // not be read from.
    task = m_tasks.value(id);
    if (!task || !task->reply)
        return;
    QNetworkReply *reply = task->reply;
    if (task->discard) {
        reply->readAll();
        return;
    }
    bool grew = false;
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(bgtReadBufferBytes);
        if (chunk.isEmpty())
            break;
        task->bodyBytes += chunk.size();
        // Tested before writing, so the excess never reaches the disk. With a total of 5000 and
        // 4900 written, a chunk of 200 would make 5100: the partial is emptied and no resume data
        // is offered.
        if (task->total && task->written + chunk.size() > *task->total) {
            // More than the stated size is not the file.
            task->partial->resize(0);
            task->written = 0;
            task->discard = true;
            task->failure
                = TaskFailure { failure(incomplete, QStringLiteral("Body longer than its size")),
                                {} };
            // abort() can emit finished() at once, which completes and frees the task, so nothing
            // may touch `task` after it. The failure is recorded beforehand for finishDownload()
            // to find.
            reply->abort();
            return;
        }
        // After a short write the file may hold part of the chunk, but `written` does not count
        // it. The resume data names the last full chunk, and the next downloadTask() cuts off the
        // rest.
        if (task->partial->write(chunk) != chunk.size()) {
            task->discard = true;
            task->failure = TaskFailure { failure(fileFailed, task->partial->errorString()),
                                          QByteArray::number(task->written) };
            reply->abort();
            return;
        }
        task->written += chunk.size();
        grew = true;
        if (const std::shared_ptr<HashState> state = task->hash)
            m_hasher->post([state, chunk] {
                state->hash.addData(chunk);
                state->size += chunk.size();
            });
    }
    // Reported once per call rather than per chunk; -1 stands for an unknown total.
    if (grew && m_delegate)
        m_delegate->didWriteData(id, task->written, task->total.value_or(-1));
}

void BackgroundTransferSession::finished(qint64 id)
{
    Task *task = m_tasks.value(id);
    if (!task || !task->reply)
        return;
    QNetworkReply *reply = task->reply;
    if (task->download) {
        // Takes in what is still buffered, and judges the reply if that has not happened yet,
        // before the sizes are compared.
        downloadReadable(id);
        task = m_tasks.value(id);
        if (!task || task->reply != reply)
            return; // a new request replaced this one
        finishDownload(*task, reply);
        return;
    }
    const std::optional<Response> response = bgtResponseOf(*reply);
    reply->readAll();
    std::optional<TaskFailure> failed;
    // An HTTP error status alone is not a failure here: a 404 reaches the delegate as a response
    // with no TaskFailure, so the delegate must look at the status too.
    if (!response || bgtIsTransportError(reply->error()))
        failed = TaskFailure { failure(transportFailed, reply->errorString()), {} };
    complete(id, response, failed);
}

void BackgroundTransferSession::finishDownload(Task &task, QNetworkReply *reply)
{
    const qint64 id = task.id;
    const std::optional<Response> response = bgtResponseOf(*reply);
    // A cause recorded earlier wins; otherwise the abort that followed it would be reported as a
    // plain transport failure.
    std::optional<TaskFailure> failed = task.failure;
    task.partial->flush();
    const auto resumeData = [&task]() -> std::optional<QByteArray> {
        if (task.written <= 0)
            return std::nullopt;
        return QByteArray::number(task.written);
    };
    if (!failed) {
        if (!response || bgtIsTransportError(reply->error())) {
            failed = TaskFailure { failure(transportFailed, reply->errorString()), resumeData() };
        } else if (response->isSuccess() && !task.discard) {
            // A successful status does not prove a whole file. With a total of 5000 and 4500
            // written, the task fails as `incomplete` with resume data "4500", and a later
            // download can fetch the last 500 bytes.
            if (ServiceTransport::transferFailure(*reply, task.bodyBytes)
                || (task.total && task.written != *task.total))
                failed = TaskFailure { failure(incomplete, QStringLiteral("Download cut short")),
                                       resumeData() };
        }
    }
    task.partial->close();
    if (!failed && response && response->isSuccess() && !task.discard && task.hash && m_delegate) {
        // Answered after the last chunk's job, on the same thread.
        DigestFuture digest = m_hasher->submit([state
                                                = task.hash]() -> std::optional<StreamDigest> {
            if (state->failed)
                return std::nullopt;
            return StreamDigest { QString::fromLatin1(state->hash.result().toHex()), state->size };
        });
        // Called before complete(), so the delegate has the staged file and its digest by the time
        // the completion arrives. The digest is a future and may still be pending then.
        m_delegate->didFinishDownloading(id, *response, task.partialPath, digest);
    }
    complete(id, response, failed);
}

void BackgroundTransferSession::complete(qint64 id, const std::optional<Response> &response,
                                         const std::optional<TaskFailure> &failed)
{
    // Taking the task out of the map first makes completion happen once: a queued open failure
    // that arrives after a cancellation finds nothing and returns.
    std::unique_ptr<Task> task(m_tasks.take(id));
    if (!task)
        return;
    if (task->reply) {
        task->reply->disconnect(this);
        task->reply->deleteLater();
        task->reply = nullptr;
    }
    const QNetworkRequest request = task->request;
    // Freed before the delegate is called, so the delegate sees a finished state; any `Task`
    // reference a caller still holds is dangling from here on.
    task.reset();
    if (m_delegate)
        m_delegate->didComplete(id, request, response, failed);
}

void BackgroundTransferSession::invalidateAndCancel()
{
    // Works on a copy of the ids, since complete() removes entries from the map during the loop.
    const QList<qint64> ids = m_tasks.keys();
    for (const qint64 id : ids) {
        Task *task = m_tasks.value(id);
        if (!task)
            continue;
        std::optional<QByteArray> resume;
        if (task->download && task->written > 0 && !task->discard) {
            if (task->partial)
                task->partial->flush();
            resume = QByteArray::number(task->written);
        }
        if (task->reply) {
            // Disconnecting before abort() keeps finished() from completing the task as a
            // transport failure; the call below reports it as `cancelled`.
            task->reply->disconnect(this);
            task->reply->abort();
        }
        complete(id, std::nullopt,
                 TaskFailure { failure(cancelled, QStringLiteral("Transfer cancelled")), resume });
    }
}

} // namespace folivo
