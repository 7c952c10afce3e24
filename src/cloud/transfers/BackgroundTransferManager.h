#pragma once

#include "cloud/processing/CloudDigestTypes.h"
#include "cloud/transfers/BackgroundTransferSession.h"
#include "cloud/transfers/BackgroundTransferStore.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace folivo {

class Analytics;
class Clock;
class ServiceTransport;

// Multipart uploads and checked downloads of the two transfer families,
// cloud digest and account sync, whose records outlive a relaunch: it cuts a
// book file into part files, uploads parts and records each accepted part's
// ETag, downloads files and checks them before they replace their
// destination, and finalises an upload on the service once every part has
// its ETag. Its records live in the store; its tasks run in its own
// transfer session, whose delegate it is.
//
// Built by the root at start: it cleans the parts folder of files older than
// a day that no task record names (on the pool), and the root asks it to
// finalise what a last run left once the session is known.
//
// Lives on the main thread. `m_lock` guards the waiter maps and the set of
// finalisations under way; the store is called under it, never the reverse.
class BackgroundTransferManager : public QObject, private BackgroundTransferSession::Delegate
{
    Q_OBJECT

public:
    struct Services
    {
        BackgroundTransferStore *store = nullptr; // required
        QNetworkAccessManager *network = nullptr; // required
        ServiceTransport *transport = nullptr; // required: builds and sends the requests
        Analytics *analytics = nullptr; // optional: failed replies are reported
        // The bearer token of the session; none or empty: nobody is signed in.
        std::function<std::optional<QString>()> tokenProvider;
        // The signed-in account, whose uploads alone are finalised.
        std::function<std::optional<QString>()> currentAccountID;
        // Where part files are cut; empty: "folivo_parts" in AppPaths::tempDir().
        QString partsFolder;
        // The folders whose files a record may name; empty: the application's
        // data, cache and temporary folders.
        QStringList allowedRoots;
        // Tells cloud import and the batches of a digest job that a
        // finalisation created (main thread).
        std::function<void(const UploadSessionRecord &record, const QString &jobId)>
            digestJobCreated;
    };

    static inline const QString errorDomain = QStringLiteral("BackgroundTransfer");
    enum ErrorCode {
        serviceUnavailable = 1, // HTTP 503; retrying is safe
        badServerResponse,
        hashMismatch,
        fileReadCorruptFile,
        refused, // an id or a path the facility does not act on
    };
    static constexpr qint64 staleAfterSeconds = 86'400;
    static inline const QString partsFolderName = QStringLiteral("folivo_parts");
    static inline const QString digestEmbeddingProfile
        = QStringLiteral("local:cloud-multilingual-e5-small:384");
    // Codes of an account-sync complete that end the upload for good.
    static const QStringList &finishedUploadCodes();

    explicit BackgroundTransferManager(Services services, QObject *parent = nullptr);
    ~BackgroundTransferManager() override;

    BackgroundTransferStore &store() const { return *m_services.store; }
    BackgroundTransferSession &session() { return m_session; }
    QString partsFolder() const { return m_partsFolder; }
    // Delay between job requests while the service's queue is full.
    double queueRetryInterval = 5.0;

    // The start-up clean-up, as the pool runs it: part files more than a day
    // old (by modification, else creation date) that no task record names
    // are deleted, measured against `now`. Then task records that no
    // running task can complete any more are retired: a download's becomes
    // resume data for its partial file.
    void removeStalePartFiles(const QDateTime &now);
    // The start-up clean-up on the pool; finished before the manager goes.
    QFuture<void> startupCleanup() const { return m_startupCleanup; }

    // Part files: the name followed by ".part" in the parts folder, written
    // atomically. A short read gives `fileReadCorruptFile` and no file.
    Expected<QString> makePartFile(const QString &source, quint64 offset, qint64 length,
                                   const QString &name) const;
    Expected<QString> writePartFile(const QByteArray &data, const QString &name) const;

    // Records an upload before its parts go: refused (false) for an unsafe
    // upload id, fewer than one part, or a file outside the allowed folders.
    bool registerUpload(const UploadSessionRecord &record);

    struct PartUpload
    {
        ServiceCall call; // the part's PUT; its body is the part file
        QString partFile;
        QString uploadId;
        qint64 partNumber = 0;
        UploadSessionRecord::SessionType family = UploadSessionRecord::SessionType::cloudDigest;
    };
    // The part's ETag (already recorded: returned without sending).
    QCoro::Task<Expected<QString>> uploadPart(PartUpload part);

    struct Download
    {
        ServiceCall call;
        QString destination;
        std::optional<QString> expectedSha256; // lowercase hex
        std::optional<qint64> expectedByteSize;
        QString fileId; // names the resume data
        BackgroundTaskMetadata::TransferType type
            = BackgroundTaskMetadata::TransferType::cloudDigestDownload;
        std::function<void(double)> progress;
    };
    // Fetches into a partial file beside the destination, resuming what an
    // earlier attempt left; checks it when both expectations are given, and
    // only then renames it over the destination. A mismatch leaves the old
    // destination as it was.
    QCoro::Task<Expected<void>> downloadFile(Download download);

    // Finalisation.
    QCoro::Task<void> checkUploadCompletion(QString uploadId);
    QCoro::Task<void> resumePendingFinalizations();
    // The job id; none when the upload cannot be finalised now.
    QCoro::Task<CloudResult<std::optional<QString>>> finalizeCloudDigestUpload(QString uploadId);
    // True when published or already being finalised.
    QCoro::Task<CloudResult<bool>> finalizeAccountSyncUpload(QString uploadId);

    // The complete bodies: the recorded ETag of every part 1…totalParts, or
    // none when one is missing.
    static std::optional<QJsonObject> completeBody(const QMap<qint64, QString> &parts,
                                                   qint64 totalParts, bool atomicPublication);
    // An ETag header's value with double quotes and white space trimmed.
    static QString trimmedETag(const QByteArray &value);
    // Ids that name keys, files and paths: not empty, no "/", "\\", ".." or
    // control characters.
    static bool isSafeUploadId(const QString &uploadId);
    bool isInsideAllowedRoots(const QString &path) const;

    // Deletes the parts folder's files whose names begin with `prefix` (all
    // when none).
    void removePartFiles(const std::optional<QString> &prefix) const;

private:
    template <typename T> struct Waiter;
    using UploadWaiter = std::shared_ptr<Waiter<Expected<QString>>>;
    // A finished download where it was staged, with the digest of its bytes.
    struct Staged
    {
        QString path;
        BackgroundTransferSession::DigestFuture digest;
    };
    using DownloadOutcome = Expected<Staged>;
    using DownloadWaiter = std::shared_ptr<Waiter<DownloadOutcome>>;

    // The session's callbacks.
    void didWriteData(qint64 task, qint64 totalWritten, qint64 totalExpected) override;
    void didFinishDownloading(qint64 task, const BackgroundTransferSession::Response &response,
                              const QString &stagedFile,
                              BackgroundTransferSession::DigestFuture digest) override;
    void didComplete(qint64 task, const QNetworkRequest &request,
                     const std::optional<BackgroundTransferSession::Response> &response,
                     const std::optional<BackgroundTransferSession::TaskFailure> &failure) override;

    // Whether a stored record may be finalised now, by whom, and where.
    enum class Readiness { ready, notNow, unusable };
    Readiness readiness(const UploadSessionRecord &record) const;
    void dropUpload(const QString &uploadId);
    void reportReply(const QNetworkRequest &request, std::optional<int> status,
                     const std::function<QByteArray(const QByteArray &)> &header,
                     const std::optional<QByteArray> &body, const QString &source) const;
    ServiceCall finalisationCall(const QString &path, const QString &uploadId,
                                 const QString &suffix, const QString &token,
                                 const QJsonObject &body) const;
    // Sends one finalisation request and reports its reply to telemetry; a
    // 503 becomes CloudServiceUnavailableError, a request without a reply
    // `network`.
    QCoro::Task<CloudResult<ServiceResponse>> sendFinalisation(QString path, QString uploadId,
                                                               QString suffix, QString token,
                                                               QJsonObject body, QString source);
    QCoro::Task<CloudResult<QString>> completeCloudDigestUpload(UploadSessionRecord record,
                                                                QString token,
                                                                QMap<qint64, QString> parts);
    QCoro::Task<CloudResult<bool>> completeAccountSyncUpload(UploadSessionRecord record,
                                                             QString token,
                                                             QMap<qint64, QString> parts);
    void startCompletionCheck(const QString &uploadId);
    static Error error(ErrorCode code, const QString &text);

    Services m_services;
    QString m_partsFolder;
    QStringList m_allowedRoots;
    BackgroundTransferSession m_session;
    // Cancelled when the manager goes: ends its sleeps and requests.
    CancellationToken m_alive;

    mutable QMutex m_lock;
    QHash<qint64, UploadWaiter> m_uploadContinuations;
    QHash<qint64, DownloadWaiter> m_downloadContinuations;
    QHash<qint64, Staged> m_downloadResults;
    QHash<qint64, std::function<void(double)>> m_progressHandlers;
    QSet<QString> m_completingUploadIds;

    QFuture<void> m_startupCleanup;
};

} // namespace folivo
