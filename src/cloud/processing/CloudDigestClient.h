#pragma once

#include "cloud/processing/CloudDigestTypes.h"
#include "platform/CancellationToken.h"
#include "service/ServiceTransport.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace folivo {

class Analytics;
class AppForeground;
class Clock;
class Keychain;

// The client of the service's cloud processing ("digest"): hashes a book
// file, has the service adopt the account's stored copy of it or uploads it
// in parts (only the parts the service lacks, three at a time), creates a
// processing job, follows the job until it ends, and downloads its result
// package, resumably, into "<temp>/CloudDigestDownloads/<jobId>.folivo".
//
// One client serves one run (the coordinator makes a fresh one each time).
// Every "api/" request goes through the service transport; the presigned
// part addresses go over the network manager, without the session's token.
// Every wait runs on the transport's clock. cancel() stops the run at once:
// requests in flight are aborted and the run ends as a cancellation, never
// as a network failure. Lives on the thread of its transport.
class CloudDigestClient : public QObject
{
    Q_OBJECT

public:
    using Progress = std::function<void(const CloudDigestProgress &)>;
    using JobCreated = std::function<QCoro::Task<void>(const QString &jobId)>;
    using CancelJobResult = CloudDigestRules::CancelJobResult;

    struct Services
    {
        ServiceTransport *transport = nullptr; // required
        QNetworkAccessManager *network = nullptr; // required: the part uploads
        Keychain *keychain = nullptr; // required: device headers of part uploads under /api/
        // Optional: failed replies are not reported without it.
        Analytics *analytics = nullptr;
        // Optional: without it the application counts as always in front.
        AppForeground *foreground = nullptr;
        // The session's bearer token. Required.
        std::function<std::optional<QString>()> token;
        // Whether the account's stored copy may be adopted (account storage
        // active and sync allowed for the user); null: never.
        std::function<bool()> adoptionAllowed;
        // Whether the account sync is running now; null: never.
        std::function<bool()> isSyncing;
        // Where "CloudDigestDownloads" goes; empty: AppPaths::tempDir().
        QString tempDir;
        // Whether polling goes on in the background after all (this
        // platform has no push to wake it: a desktop notification of the
        // result needs the result); null: never.
        std::function<bool()> pollsInBackground;
    };

    struct Config
    {
        double pollInterval = 2.0;
        double maxPollDuration = 1800; // kept, not consulted: polling has no deadline
        double stallTimeout = 2700;
        double queueRetryInterval = 5.0;
        double queueRetryMaxWait = 3600;
        // The largest result taken when its length is not announced: a
        // result holds a book of at most 128 MiB with its index.
        qint64 maxUnannouncedResultBytes = 1'000'000'000;
    };

    static constexpr int partsInFlight = 3;
    static constexpr int partAttempts = 3;
    static constexpr qint64 hashReadBytes = 1 << 20;
    static constexpr qint64 downloadBufferBytes = 64 * 1024;
    static constexpr int downloadAttempts = 6;
    static constexpr int partUrlBatch = 20;
    static constexpr int adoptionAttempts = 40;
    static constexpr int jobInFlightAttempts = 3;
    static constexpr int unusableRepliesTolerated = 30;
    // A job status larger than this is not read as one.
    static constexpr qint64 maxStatusBodyBytes = 1 << 20;
    static inline const QString digestSource = QStringLiteral("digest");
    static inline const QString embeddingProfile
        = QStringLiteral("local:cloud-multilingual-e5-small:384");
    static inline const QString downloadsFolderName = QStringLiteral("CloudDigestDownloads");

    CloudDigestClient(Services services, Config config, QObject *parent = nullptr);
    explicit CloudDigestClient(Services services, QObject *parent = nullptr)
        : CloudDigestClient(std::move(services), Config(), parent)
    {
    }
    ~CloudDigestClient() override;

    const Config &config() const { return m_config; }
    QUrl baseURL() const;
    bool isCancelled() const { return m_isCancelled; }
    std::optional<QString> currentUploadId() const { return m_currentUploadId; }
    std::optional<QString> currentJobId() const { return m_currentJobId; }
    std::optional<QString> currentCanonicalBookId() const { return m_currentCanonicalBookId; }
    // The session's token is another than the one the last run began with
    // (a sign-out and a new sign-in since): the service's refusal of the
    // run's token says nothing of the session now.
    bool sessionReplaced() const;

    // The run of a file: the local path of the validated result package.
    // `taskCancel` is the caller's own cancellation, checked beside cancel().
    QCoro::Task<CloudResult<QString>> digestFile(QString filePath, std::optional<QString> batchId,
                                                 JobCreated onJobCreated, Progress progress,
                                                 CancellationToken taskCancel);
    // The wait and download of a job created earlier.
    QCoro::Task<CloudResult<QString>> resumeJob(QString jobId, Progress progress,
                                                CancellationToken taskCancel);
    // Stops the run and withdraws its upload and job at the service.
    void cancel();
    // Withdraws one job at the service.
    QCoro::Task<CloudResult<CancelJobResult>> cancelJob(QString jobId);

    // The steps of a run, each usable on its own.
    struct FileDigest
    {
        QString sha256;
        qint64 byteCount = 0;
    };
    // Read in 1 MiB pieces on the thread pool; checks cancellation between reads.
    QCoro::Task<CloudResult<FileDigest>> fileSHA256(QString filePath);
    QCoro::Task<CloudResult<std::optional<QString>>>
    adoptAccountOriginal(QString sha256, qint64 byteSize, QString token, Progress progress);
    QCoro::Task<CloudResult<CreateUploadResponse>> createUpload(QString filePath, qint64 byteSize,
                                                                QString sha256, QString token);
    QCoro::Task<CloudResult<UploadStatusResponse>> uploadStatus(QString uploadId, QString token);
    QCoro::Task<CloudResult<QList<PresignedPartItem>>>
    requestPartURLs(QString uploadId, QList<qint64> partNumbers, QString token);
    QCoro::Task<CloudStatus> completeUpload(QString uploadId, QList<CompletePartItem> parts,
                                            QString token);
    QCoro::Task<CloudResult<CreateDigestResponse>>
    createDigest(QString uploadId, std::optional<QString> batchId, QString token);
    // Sends `specs` with at most `limit` in flight, filling `results` (part
    // number to ETag) and counting `completed` parts of `total`.
    QCoro::Task<CloudStatus> uploadParts(QList<PartUploadSpec> specs, QString filePath, int limit,
                                         QMap<qint64, QString> &results, qint64 &completed,
                                         qint64 total, Progress progress);
    QCoro::Task<CloudResult<QString>> uploadPart(PartUploadSpec spec, QString filePath,
                                                 CancellationToken cancel);
    QCoro::Task<CloudResult<QString>> uploadPartWithRetry(PartUploadSpec spec, QString filePath,
                                                          CancellationToken cancel);
    QCoro::Task<CloudStatus> waitForJob(QString jobId, QString token, Progress progress);
    QCoro::Task<CloudStatus> downloadResumable(QUrl url, QString token, QString partialPath,
                                               Progress progress);
    QCoro::Task<CloudResult<QString>> downloadResult(QString jobId, QString token,
                                                     Progress progress);
    static bool isValidResultPackage(const QString &path);
    // The reply to a job's creation (the inspector has seen it already).
    static CloudResult<CreateDigestResponse>
    handleCreateDigestResponse(const ServiceResponse &response);

    // "<temp>/CloudDigestDownloads".
    QString downloadsFolder() const;

private:
    // What the request routine got: a whole HTTP reply, a reply that was not
    // HTTP, or a transport failure.
    struct Sent
    {
        enum class Kind { reply, notHttp, transport };
        Kind kind = Kind::reply;
        ServiceResponse response;
        QString transportError;
    };
    QUrl idAddress(const QString &prefix, const QString &id, const QString &suffix = {}) const;
    ServiceCall makeCall(const QString &path, const QByteArray &method, const QString &token,
                         std::optional<QByteArray> body = std::nullopt) const;
    // Sends through the transport, re-sends a retryable 503 after 2, 4, 6, 8
    // and 10 s, and reports failed replies to telemetry.
    QCoro::Task<CloudResult<Sent>> send(ServiceCall call, CancellationToken cancel);
    // Plain judging: not HTTP or a non-2xx status other than 401 is `network`.
    static std::optional<CloudDigestFailure> plainRefusal(const Sent &sent);

    // The queue wait around `step`, with or without "queued" reports.
    template <typename T>
    QCoro::Task<CloudResult<T>> withQueueRetry(std::function<QCoro::Task<CloudResult<T>>()> step,
                                               Progress progress, bool reportQueued);
    template <typename T>
    QCoro::Task<CloudResult<T>>
    withJobInFlightRetry(std::function<QCoro::Task<CloudResult<T>>()> step, Progress progress,
                         bool reportQueued);

    QCoro::Task<CloudResult<QString>> uploadFile(QString filePath, FileDigest digest, QString token,
                                                 Progress progress);
    QCoro::Task<CloudResult<QString>> waitAndDownload(QString jobId, QString token,
                                                      Progress progress);
    // The failure normalisation of a run; clears the upload and job ids.
    CloudDigestFailure endRun(const CloudDigestFailure &failure);

    bool runCancelled() const;
    // Sleeps on the clock; false when the run was cancelled meanwhile.
    QCoro::Task<bool> sleep(double seconds);
    void startRun(CancellationToken taskCancel);
    // The withdrawal of a cancelled run's upload and job; needs only the
    // transport, so it may outlive the client.
    static QCoro::Task<void> withdraw(ServiceTransport *transport, QList<ServiceCall> calls);
    void report(const ServiceResponse &response, const QUrl &url, const QByteArray &method) const;
    QCoro::Task<bool> waitForForeground();

    Services m_services;
    Config m_config;
    Clock *m_clock;
    bool m_isCancelled = false;
    std::optional<QString> m_currentUploadId;
    std::optional<QString> m_currentJobId;
    std::optional<QString> m_currentCanonicalBookId;
    std::optional<QString> m_runToken; // the session's token when the run began
    // Cancelled by cancel() and by the caller's token: aborts what is in flight.
    CancellationToken m_run;
    CancellationToken m_task;
    quint64 m_taskCallback = 0;
};

} // namespace folivo
