#pragma once

#include "cloud/import/CloudImportFailure.h"
#include "cloud/import/CloudImportProgress.h"
#include "cloud/import/CloudImportRecords.h"
#include "cloud/import/CloudRunError.h"
#include "cloud/processing/CloudDigestTypes.h"
#include "import/ImportAccount.h"
#include "import/ImportStagingArea.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/RequiredMembers.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class AccountSyncStorage;
class ActiveDigestStore;
class CloudBatchNotifying;
class Clock;
class CloudDigestClient;
class Defaults;
class ImportLibrary;
class NotificationCenter;
class ServiceTransport;
class TombstoneManager;

namespace BookBundleManager {
struct OfflinePackageImport;
class BookSyncRequests;
} // namespace BookBundleManager

// What cloud import asks of digest batches (the batch coordinator behind
// it): a batch for the files of one import, its registration before a member
// runs, and each member's job and end.
class CloudImportBatches
{
public:
    enum class Outcome { ready, failed, cancelled };
    struct Entry
    {
        QString key;
        QString filename;
        std::optional<QString> bookId;
    };
    // A member entered before and never submitted.
    struct Submission
    {
        QString batchId;
        Entry member;
    };

    virtual ~CloudImportBatches() = default;
    // False when no batch was made: the files then go one by one.
    virtual bool createBatch(const QString &batchId, const QList<Entry> &entries) = 0;
    virtual QCoro::Task<CloudStatus> ensureRegistered(QString batchId, CancellationToken cancel)
        = 0;
    virtual void recordJobCreated(const QString &key, const QString &jobId, const QString &batchId)
        = 0;
    virtual void updateMember(const QString &key, Outcome outcome,
                              const std::optional<QString> &bookId)
        = 0;
    // Stores the book id on the newest batch's pending member of `key`.
    virtual void setMemberBookId(const QString &key, const QString &bookId) = 0;
    virtual bool belongsToBatch(const QString &key) const = 0;
    virtual QList<Submission> pendingSubmissions() const = 0;
    virtual void excludeBook(const QString &bookId) = 0;
};

// Sends imported books to the service for processing and brings the results
// back.
//
// So far it keeps the books it holds (queued, waiting to resume, being
// prepared, active), stops a book's processing on request, publishes the
// failure banner of imports and cloud work, and takes in the files an import
// routes to the cloud path: each becomes a library book on this device and
// is queued for processing. Uploads, jobs and polling come with cloud import.
// Main thread.
class CloudImportCoordinator : public QObject
{
    Q_OBJECT
public:
    using Failure = CloudImportFailure;
    using Progress = CloudImportProgress;
    using WorkItem = CloudWorkItem;
    using PendingJobRecord = CloudPendingJob;
    using ClientFactory = std::function<std::shared_ptr<CloudDigestClient>()>;
    using PackageImport
        = std::function<QCoro::Task<Expected<QString>>(BookBundleManager::OfflinePackageImport)>;
    using FileFinished = std::function<void(const QString &filePath)>;
    using BookImported = std::function<void(const QString &bookId)>;
    // Recently Deleted's completion of a pending re-import of a book, told
    // whether the book must be imported anew: the restored book's id,
    // nothing when the book was not waiting to come back (or must be
    // imported anew), or why the restore failed.
    using TrashReimport = std::function<Expected<std::optional<QString>>(const QString &bookId,
                                                                         bool requiresNewImport)>;

    struct Services
    {
        Defaults *defaults = nullptr;
        NotificationCenter *center = nullptr;
        ImportAccount account;
        ImportStagingArea staging { QString() };
        const ImportLibrary *library = nullptr;
        // The storage scope of the per-book failure records; none: unscoped keys.
        const AccountSyncStorage *storage = nullptr;
        TombstoneManager *tombstones = nullptr;
        // The root's: BookTrashStore::takeBackOnImport.
        TrashReimport trashReimport;

        // The cloud runs. Without a client factory files wait in the queue.
        Clock *clock = nullptr; // the watchdog's wait, record dates; required
        ClientFactory makeClient;
        // The installation of a result package; empty: the library's
        // BookBundleManager::importOfflinePackage.
        PackageImport importPackage;
        // Digest batches; none: every file goes on its own.
        CloudImportBatches *batches = nullptr;
        // Told of each book processed outside a batch; none: nobody is told.
        CloudBatchNotifying *notifier = nullptr;
        // The service, for the reimport question of a returning book; none:
        // the question is not asked.
        ServiceTransport *transport = nullptr;
        // Whether the account's cloud copy of a deleted book is past its
        // recovery period (the sync journal's purge mark); none: never.
        std::function<bool(const QString &bookId)> recoveryPeriodEnded;
        // The books the service is processing from any device; none: never
        // asked, no book counts as running elsewhere.
        ActiveDigestStore *activeDigests = nullptr;
        // Whether the account's synced record of the book says "digestReady";
        // none: never.
        std::function<bool(const QString &bookId)> isDigestReady;
        // Book file sync's queue, which fetches a book whose original is only
        // in the account; none: such a book waits for its download.
        BookBundleManager::BookSyncRequests *bookSync = nullptr;
        // Withdraws what the desktop shows about a book whose processing is
        // cancelled; none: nothing is shown to withdraw.
        std::function<void(const QString &bookId)> withdrawNotifications;

        // The required members left empty. Every member is required: without
        // `trashReimport` a book imported again while in Recently Deleted
        // would stay hidden, its files an orphan copy.
        QStringList unsetMembers() const
        {
            return RequiredMembers()
                .require("defaults", defaults)
                .require("center", center)
                .require("account.isSignedIn", account.isSignedIn)
                .require("account.isConsented", account.isConsented)
                .require("account.currentUserId", account.currentUserId)
                .require("library", library)
                .require("storage", storage)
                .require("tombstones", tombstones)
                .require("trashReimport", trashReimport)
                .unset();
        }
    };

    // Without services until setServices(): it then keeps and cancels books
    // but takes in no files and stores no failure.
    explicit CloudImportCoordinator(QObject *parent = nullptr);
    explicit CloudImportCoordinator(Services services, QObject *parent = nullptr);
    ~CloudImportCoordinator() override;

    // Ends the active run and every pending reconnect or restart without
    // withdrawing anything at the service, and lets no task of this
    // coordinator act again: the jobs stay remembered for the next launch.
    // For the quit (the root, before its clock and transport go); the
    // destruction does the same.
    void shutDown();

    // Hands the coordinator what it imports with (the composition root, once
    // the import's services exist).
    void setServices(Services services);
    const Services &services() const { return m_services; }

    // Stops all cloud work of the book (queued files, remembered jobs, the
    // active run), forgets its failure and asks the service to withdraw its
    // jobs; nothing for a book being re-imported.
    virtual void cancel(const QString &bookId);
    // Stops the work of one file (the item key) wherever it stands: its
    // local import, its place in the queue, its active run (the client is
    // stopped and the next item starts). No row and no failure stays.
    void cancelFile(const QString &filePath);

    void enqueue(const QString &bookId) { m_queued.insert(bookId); }
    // Books whose cancellation was asked for, in the order it was made.
    QStringList pendingCancellations() const { return m_cancellations; }

    // ---- Failure banner -----------------------------------------------------

    // The latest failure to show, or nothing.
    const std::optional<Failure> &failure() const { return m_failure; }
    // Publishes the failure (or clears the banner) and persists it: every
    // assignment counts in failureSerial(), records the signed-in account as
    // its owner and, for a failure of a book, stores it under
    // "folivo.cloudImport.failure.<book id>" (account-scoped).
    void setFailure(const std::optional<Failure> &failure);
    qint64 failureSerial() const { return m_failureSerial; }
    std::optional<QString> failureOwner() const { return m_failureOwner; }
    // The stored failure record of a book, or nothing.
    std::optional<Failure> storedFailure(const QString &bookId) const;
    // Publishes the failure stored for the book, if one decodes, and asks the
    // window for the failure list ("folivo.openFailureLibrary"); for the
    // notification of a failed book being opened.
    void showStoredFailure(const QString &bookId);
    // The failure to show for a book: none while it is processing; the
    // published one when it is this account's and names the book (or its
    // original file); else the book's record unless its result is installed.
    std::optional<Failure> failure(const QString &bookId) const;
    // Forgets the book's failure: its record, and the published one when it
    // is the book's.
    void clearFailure(const QString &bookId);
    // True once per assignment of the failure: whoever claims it raises the
    // one pop-up.
    bool claimFailurePopup();

    // ---- Cloud work in flight -----------------------------------------------

    // One row per file being taken in, in order of creation.
    const QList<Progress> &inFlight() const { return m_inFlight; }
    // Whether cloud work for the book is under way (queued, prepared,
    // taken in, re-imported).
    bool isProcessing(const QString &bookId) const;
    // The row that stands for the book's work, or nothing.
    std::optional<Progress> progress(const QString &bookId) const;

    // ---- Work queue and runs ------------------------------------------------

    // One run at a time: remembered jobs first, then queued files in order.
    void processNext();
    bool isRunActive() const { return m_isProcessing; }
    const QList<WorkItem> &queue() const { return m_queue; }
    const std::optional<WorkItem> &activeItem() const { return m_activeItem; }
    const std::optional<PendingJobRecord> &activeResumeJob() const { return m_activeResumeJob; }
    // Takes up the signed-in account's remembered jobs (those not already
    // waiting or running), sends the undelivered job withdrawals again,
    // restarts the books queued before a quit, puts back batch members
    // never submitted, and runs the next piece of work. Without `force`
    // (launch, sign-in, a push) it also resets the reconnect counts and
    // queues the files parked while the service was unavailable; the
    // reconnect task forces it.
    void resumePendingJobs(bool force = false);

    // ---- Reconnects after a lost connection ---------------------------------

    // Waits of a remembered job's reconnects: 15 s doubling to 300 s, at
    // most 12 of them; a file without a job restarts after 15 s, at most 40
    // times, and the fourth loss to an unavailable service parks it.
    static constexpr int reconnectAttemptLimit = 12;
    static constexpr int networkRestartLimit = 40;
    static constexpr int serviceRestartLimit = 3;
    static constexpr int restartDelaySeconds = 15;
    // The wait before the reconnect that follows `attempt` earlier ones.
    static int reconnectDelaySeconds(int attempt);
    // The row shows "Reconnecting"; after the delay a forced resumption
    // follows the key's remembered job again.
    void scheduleReconnect(const QString &key);
    // Starts the file again after 15 s, or parks it while the service stays
    // unavailable; false when it may not (a job exists for it, its file is
    // gone, or it ran out of restarts), and the caller records the failure.
    bool retryAfterConnectionLoss(const WorkItem &item, bool serviceUnavailable);
    int reconnectAttempts(const QString &key) const { return m_reconnectAttempts.value(key); }
    int networkRetries(const QString &key) const { return m_networkRetries.value(key); }
    bool hasReconnectTask(const QString &key) const { return m_reconnectTasks.contains(key); }
    bool isParked(const QString &key) const { return m_waitingServiceItems.contains(key); }

    // ---- Undelivered job withdrawals ----------------------------------------

    // Job ids whose withdrawal the service has not confirmed yet
    // ("folivo.cloudImport.pendingCancellations", the same for every account).
    QStringList pendingJobCancellations() const;
    // Sends each of them once more, one after another; starts nothing when
    // there are none.
    void flushPendingCancellations();

    // The remembered jobs of an account; records that do not decode or are
    // unusable are left out.
    QList<PendingJobRecord> loadPendingJobs(const QString &accountId) const;
    void savePendingJobs(const QList<PendingJobRecord> &records, const QString &accountId);
    // Whether the signed-in account remembers a job for the item key.
    bool hasPendingJob(const QString &key) const;
    // That job, the first remembered for the key.
    std::optional<PendingJobRecord> rememberedJob(const QString &key) const;

    // Reports once, 6 s after a book's digest started, when nothing is
    // under way for it and it has neither a failure nor a result.
    void armNoProgressWatchdog(const QString &bookId);

    // How a run's progress shows in its row.
    void applyProgress(const CloudDigestProgress &event, const QString &key);
    static void applyProgressEvent(Progress &row, const CloudDigestProgress &event);
    void applySavingProgress(const QString &key, double fraction);

    // ---- Import hand-off ----------------------------------------------------

    // Takes over the files an import routed to the cloud path and returns at
    // once. Signed out or without consent it refuses the whole call: every
    // file is given back through `onFileFinished` and one failure is
    // published. Otherwise each file (once, however often it is listed) is
    // imported into the library on this device, reported through
    // `onImported` and "folivo.library.didChange", and queued for processing;
    // `onFileFinished` runs exactly once per listed path, when the
    // coordinator no longer needs the file, whose staging folder it deletes.
    void importFiles(const QStringList &filePaths, FileFinished onFileFinished,
                     const QHash<QString, QString> &knownBookIds,
                     const std::optional<QString> &batchId, BookImported onImported);

    // The book a file belongs to when Recently Deleted was waiting to take
    // it back and has now restored it; nothing otherwise. First asks the
    // service whether the book's processed copy can come back (POST
    // "api/cloud/books/<id>/reimport"). Fails when the file cannot be read
    // or the restore fails. Hashes off the main thread.
    QCoro::Task<Expected<std::optional<QString>>> completePendingReimport(QString filePath);

    // The library's stored original of a book (the converted EPUB for MOBI
    // books), or nothing. May create the format folders.
    std::optional<QString> originalFilePath(const QString &bookId) const;
    // The same lookup with the given library; any thread.
    static std::optional<QString> findOriginal(const ImportLibrary *library, const QString &bookId);

    // Deletes the staging folder of a staged copy; any other path is left
    // alone.
    void removeTemporaryImportCopy(const QString &filePath) const;

    // Sends a library book for processing. A book already processing, or
    // processed with the current vectors here or in the account, is skipped;
    // otherwise the book shows as being prepared at once and its checks
    // (session, consent, another device, its original's format and size)
    // run on; each refusal is recorded as the book's failure. The files are
    // looked at on the thread pool.
    void startDigest(const QString &bookId);
    // Whether the book's local vectors were made by an older chunker (false
    // when it has none). Reads files: any thread.
    static bool needsVectorUpgrade(const QString &bookId);
    // Books whose start is being prepared.
    const QSet<QString> &preparingBookIds() const { return m_preparing; }

    // Asks book file sync for the book's files and returns its original
    // once it lies on disk (looked for 20 times, 250 ms apart), or nothing.
    QCoro::Task<std::optional<QString>> fetchOriginalForDigest(QString bookId);
    // What the restart of a book queued before a quit does with it.
    enum class PendingDigestStep { keep, drop, restart };
    static PendingDigestStep pendingDigestStep(const QString &bookId, bool processing,
                                               bool indexCurrent, bool failed);
    // Starts again the books queued before a quit that still need it.
    void resumePendingDigests();

    // The books queued for processing on this device whose job the service
    // has not created yet ("folivo.pendingDigestBookIds", account-scoped), in
    // the order they were queued; ids that are not book ids are left out.
    QStringList pendingDigestBookIds() const;

    const ImportStagingArea &stagingArea() const { return m_services.staging; }

Q_SIGNALS:
    void failureChanged();
    void inFlightChanged();
    // The watchdog found a digest that had not moved after 6 s.
    void digestStalled(const QString &bookId, const QString &detail);

private:
    struct HandOff;
    struct Run;
    void startRun(const WorkItem &item);
    void startResumeRun(const PendingJobRecord &record);
    // Gives the run its client and identity and starts it as the active one.
    void launchRun(const std::shared_ptr<Run> &run);
    static QCoro::Task<void> runItem(CloudImportCoordinator *self, std::shared_ptr<bool> alive,
                                     std::shared_ptr<Run> run);
    static QCoro::Task<void> onJobCreated(CloudImportCoordinator *self, std::shared_ptr<bool> alive,
                                          std::shared_ptr<Run> run, QString jobId);
    void handleJobCreated(const Run &run, const QString &jobId);
    static QCoro::Task<std::optional<CloudRunError>>
    installResult(CloudImportCoordinator *self, std::shared_ptr<bool> alive,
                  std::shared_ptr<Run> run, QString packagePath, std::optional<QString> bookId);
    void finishInstalledBook(const std::optional<QString> &account, const QString &bookId,
                             const QString &key);
    void handleRunError(const Run &run, const CloudRunError &error);
    // The file's book is ready (installed now, or found ready): its failure,
    // failure count, run state and remembered job go, and it is told.
    void completeAlreadyReady(const QString &bookId, const QString &key);
    void recordTerminalFailure(const CloudRunError &error, const QString &key,
                               const QString &filename, const std::optional<QString> &bookId);
    // Stores the failure record of a remembered job's book and tells of it
    // when the file is not a batch member.
    void storeTerminalFailure(const PendingJobRecord &record, const QString &bookId,
                              const CloudFailureText::Details &details, const QString &filename);
    static QCoro::Task<void> recordFailureOfUnreadBook(CloudImportCoordinator *self,
                                                       std::shared_ptr<bool> alive,
                                                       PendingJobRecord record,
                                                       CloudFailureText::Details details,
                                                       QString filename);
    // Tells the notifier of the result of the remembered job of `key` when
    // the file is not a batch member.
    void tellDigestResult(const QString &key, const QString &bookId, bool succeeded,
                          const std::optional<QString> &filename = std::nullopt,
                          const std::optional<QString> &failureCode = std::nullopt);
    void tellDigestResult(const PendingJobRecord &record, const QString &bookId, bool succeeded,
                          const std::optional<QString> &filename,
                          const std::optional<QString> &failureCode);
    QString pendingDigestsKey() const;
    void addPendingDigest(const QString &bookId);
    void removePendingDigest(const QString &bookId);
    void clearRunState(const QString &key);
    void scheduleFinishRun(const QUuid &runId);
    void finishRun(const QUuid &runId);
    void stopActiveRun();
    // The job ids of the remembered jobs that match: the signed-in account's,
    // those waiting to be resumed and the one being resumed.
    QSet<QString>
    rememberedJobIds(const std::function<bool(const PendingJobRecord &)> &matches) const;
    void removePendingJobRecords(const std::optional<QString> &key,
                                 const std::optional<QString> &jobId,
                                 const std::optional<QString> &bookId);
    void cancelServerJob(const QString &jobId);
    void addPendingCancellation(const QString &jobId);
    void removePendingCancellation(const QString &jobId);
    static QCoro::Task<void> flushCancellations(CloudImportCoordinator *self,
                                                std::shared_ptr<bool> alive,
                                                std::shared_ptr<CloudDigestClient> client,
                                                QStringList jobIds);
    // Sleeps on the injected clock, then runs `then` unless the task was
    // replaced, cancelled or the coordinator went; held under `key`.
    void startReconnectTask(const QString &key, std::chrono::seconds delay,
                            std::function<void()> then);
    void cancelReconnectTask(const QString &key);
    void updateBatchMember(const QString &key, CloudImportBatches::Outcome outcome,
                           const std::optional<QString> &bookId = std::nullopt);
    std::optional<QString> currentUser() const;
    QDateTime now() const;
    QString pendingJobsKey(const QString &accountId) const;
    // Asks the service whether a returning book must be imported anew, then
    // lets Recently Deleted take it back; the book id when it is readable.
    QCoro::Task<Expected<std::optional<QString>>> reimport(QString filePath);
    // The service's answer for a book already processed in the account:
    // true when its processed copy cannot come back. False without a
    // session, without consent or sync, and for any failed or late reply.
    QCoro::Task<bool> askRequiresNewImport(QString bookId);
    QString failureKey(const QString &bookId) const;
    // The JSON stored under the book's failure key, whatever book it names.
    std::optional<Failure> readFailureRecord(const QString &bookId) const;
    static QCoro::Task<void> importAndHandOff(CloudImportCoordinator *self,
                                              std::shared_ptr<bool> alive,
                                              std::shared_ptr<HandOff> handOff);
    void removeRow(const QString &key);
    Failure refusal(bool signedIn, const QString &filePath) const;
    static QCoro::Task<void> prepareDigest(CloudImportCoordinator *self,
                                           std::shared_ptr<bool> alive, QString bookId,
                                           QUuid preparation);
    bool isCurrentPreparation(const QString &bookId, const QUuid &preparation) const;
    void finishPreparation(const QString &bookId, const QUuid &preparation);
    void recordDigestRefusal(const QString &bookId, const QString &kind, const QString &filename,
                             const QString &filePath);

    Services m_services;
    QSet<QString> m_queued;
    QSet<QString> m_reimporting;
    QSet<QString> m_preparing;
    QHash<QString, QUuid> m_preparationIDs;
    QStringList m_cancellations;

    std::optional<Failure> m_failure;
    qint64 m_failureSerial = 0;
    std::optional<QString> m_failureOwner;
    QList<Progress> m_inFlight;
    QHash<QString, QUuid> m_localImportIDs;
    QHash<QString, CancellationToken> m_localImportTokens;

    QList<WorkItem> m_queue;
    std::optional<WorkItem> m_activeItem;
    QList<PendingJobRecord> m_pendingResumeJobs;
    std::optional<PendingJobRecord> m_activeResumeJob;
    bool m_isProcessing = false;
    std::shared_ptr<CloudDigestClient> m_currentClient;
    CancellationToken m_currentTask;
    std::optional<QUuid> m_currentRunID;
    QHash<QString, QString> m_activeJobIDs; // item key → job id
    QHash<QString, QString> m_previewBookIDs; // item key → book id
    // The pending reconnect or restart of each item key, and its counts.
    QHash<QString, CancellationToken> m_reconnectTasks;
    QHash<QString, int> m_reconnectAttempts;
    QHash<QString, int> m_networkRetries;
    // Files parked while the service is unavailable, by item key.
    struct ParkedItem
    {
        std::optional<QString> accountID;
        WorkItem item;
    };
    QHash<QString, ParkedItem> m_waitingServiceItems;
    qint64 m_popupClaimedSerial = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
