#pragma once

#include "cloud/transfers/BackgroundTransferStore.h"
#include "platform/Error.h"
#include "service/ServiceTransport.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace folivo {

class SerialExecutor;

// The transfer session of the background transfer facility. No platform
// session carries transfers across processes here, so tasks run in this
// process, over the root's network manager, with requests built by the
// service transport (its device headers, bearer token and time-outs for
// "api/" addresses); what must outlive the process is the task's record,
// stored before the task starts, and a download's partial file.
//
// Each task gets a 64-bit id, unique among the ids stored in the records.
// Its delegate hears of it the way a URL session's delegate does: progress
// of a download, a finished download (the file in its staging place), then
// exactly one completion. A download writes into a partial file beside its
// target; its resume data is the partial's length as decimal text, and the
// next download of the same file asks for the rest with "Range". A 200
// answer to that restarts from zero; a 206 whose Content-Range does not
// start at the partial's end, or a 416, empties the partial and the task asks
// once more for the whole file.
//
// A download's SHA-256 is computed while its bytes arrive, on a thread of the
// session's own (after the partial's earlier bytes, for a resumed one), so
// the check of a finished download costs no second pass over the file.
//
// Lives on the thread of its network manager (the main thread).
class BackgroundTransferSession : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int statusCode = 0;
        QList<QPair<QByteArray, QByteArray>> headers;
        // The first header of that name, compared without regard to case;
        // null when absent.
        QByteArray header(const QByteArray &name) const;
        bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    };
    struct TaskFailure
    {
        Error error;
        // The partial file's length, for a download that can go on later.
        std::optional<QByteArray> resumeData;
    };

    // The digest of the bytes a download wrote, none when the partial's
    // earlier bytes could not be read.
    struct StreamDigest
    {
        QString sha256; // lowercase hex
        qint64 size = 0;
    };
    using DigestFuture = QFuture<std::optional<StreamDigest>>;

    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void didWriteData(qint64 task, qint64 totalWritten, qint64 totalExpected) = 0;
        virtual void didFinishDownloading(qint64 task, const Response &response,
                                          const QString &stagedFile, DigestFuture digest)
            = 0;
        virtual void didComplete(qint64 task, const QNetworkRequest &request,
                                 const std::optional<Response> &response,
                                 const std::optional<TaskFailure> &failure)
            = 0;
    };

    static inline const QString errorDomain = QStringLiteral("BackgroundTransferSession");
    enum ErrorCode { transportFailed = 1, cancelled, fileFailed, incomplete };
    static inline const QString partialSuffix = QStringLiteral(".partial");

    BackgroundTransferSession(QNetworkAccessManager &network, ServiceTransport &transport,
                              BackgroundTransferStore &store, QObject *parent = nullptr);
    // Cancels what still runs (see invalidateAndCancel()).
    ~BackgroundTransferSession() override;

    void setDelegate(Delegate *delegate) { m_delegate = delegate; }

    // Stores `record` under a new task id, then sends `file` as the body of
    // `call` (its own `body` is ignored). Returns the task id.
    qint64 uploadTask(ServiceCall call, const QString &file, const BackgroundTaskMetadata &record);
    // Stores `record` under a new task id, then fetches `call` into
    // `partialPath`, from `resumeFrom` on when the partial holds that many
    // bytes. Returns the task id.
    qint64 downloadTask(ServiceCall call, const QString &partialPath,
                        std::optional<qint64> resumeFrom, const BackgroundTaskMetadata &record);

    // Aborts every running task; each completes at once with `cancelled`
    // (a download with its resume data).
    void invalidateAndCancel();

    static Error failure(ErrorCode code, const QString &text);

private:
    struct Task;
    struct HashState;
    qint64 nextIdentifier();
    // Starts the digest of the partial file over its first `prefix` bytes.
    void beginHash(Task &task, qint64 prefix);
    void startDownloadRequest(Task &task);
    void downloadMetaData(qint64 id);
    void downloadReadable(qint64 id);
    void finished(qint64 id);
    void finishDownload(Task &task, QNetworkReply *reply);
    void complete(qint64 id, const std::optional<Response> &response,
                  const std::optional<TaskFailure> &failure);

    QNetworkAccessManager &m_network;
    ServiceTransport &m_transport;
    BackgroundTransferStore &m_store;
    Delegate *m_delegate = nullptr;
    qint64 m_lastIdentifier = 0;
    QHash<qint64, Task *> m_tasks;
    std::unique_ptr<SerialExecutor> m_hasher;
};

} // namespace folivo
