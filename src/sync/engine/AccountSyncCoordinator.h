#pragma once

#include "library/trash/RecentlyDeletedSync.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "service/LibraryBook.h"
#include "sync/engine/AccountSyncMigrationEnvironment.h"
#include "sync/engine/BookConflictDetails.h"
#include "sync/engine/CloudSpaceStatus.h"
#include "sync/engine/VerifiedCopiesStore.h"
#include "sync/journal/AccountSyncEntity.h"
#include "sync/journal/AccountSyncState.h"
#include "sync/transport/AccountSyncClient.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class AccountSyncClient;
class AccountSyncRecorder;
class AccountSyncJournalKeeper;
class AccountSyncPublishing;
class AccountSyncPull;
class AccountSyncConflictResolver;
class AccountSyncBookFiles;
class AccountSyncCovers;
class AccountSyncDigestCatchUp;
class AccountSyncRun;
class AccountSyncSchedule;
class AccountSyncServiceStatus;
class AccountSyncTurnOn;
class AccountSyncTrashLayer;
class AccountSyncCloudSpace;
class AccountSyncCloudCopies;
struct BookmarkEntry;
class AccountSyncJournal;
class BookTrashStore;
class Clock;
class CollectionStore;
class DiscussThreadStore;
class DownloadProgressStore;

// The service's answer to one published operation.
struct MutationResult
{
    QString operationId;
    QString status; // "applied" or "replayed" accept it; anything else refuses it
    std::optional<AccountSyncEntity> entity;
    std::optional<QString> code;
    static JsonResult<MutationResult> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

struct MutationResponse
{
    QList<MutationResult> results;
    static JsonResult<MutationResponse> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};
class AccountSyncStorage;
class CloudStorageFullNotice;
class NotificationCenter;

// The sync engine: turns local changes into mutations of the account's
// journal, sends and pulls them, and keeps the account's copies of books in
// step with this device.
//
// It owns its parts (the journal keeper, publishing, the pull, conflicts,
// book files, covers, the digests' catch-up, the run, the schedule, the
// service status, turning sync on, the trash layer, the cloud space and the
// cloud copies), each reached through its accessor, and the state they share:
// the account's journal (`AccountSyncState`: entities, queued changes,
// conflicts), saved through the journal writer after every change once an
// account's journal is loaded, the account it was loaded for, the client,
// the local stores and the clock. It knows the library store, not the other
// way round: the composition root has it follow the store's events and
// answer the store's questions about cloud copies. Main thread.
class AccountSyncCoordinator : public QObject
{
    Q_OBJECT
    // The state of sync the views bind to (the settings' sync page, the
    // library, the storage-full notice).
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool available READ isAvailable NOTIFY availableChanged)
    Q_PROPERTY(int conflictCount READ conflictCount NOTIFY conflictCountChanged)
    Q_PROPERTY(qint64 quotaBytes READ quotaBytes NOTIFY quotaChanged)
    Q_PROPERTY(qint64 usedBytes READ usedBytes NOTIFY quotaChanged)
    Q_PROPERTY(
        int oversizedRecordCount READ oversizedRecordCount NOTIFY oversizedRecordCountChanged)
    Q_PROPERTY(QString persistenceError READ persistenceError NOTIFY persistenceErrorChanged)
public:
    // The account's records in this device's stores. The stores are the
    // root's; without one, its records are left alone.
    struct LocalStores
    {
        BookTrashStore *trash = nullptr;
        CollectionStore *collections = nullptr;
        DiscussThreadStore *threads = nullptr;
        Clock *clock = nullptr; // required
    };

    // The bearer token of the signed-in account.
    using TokenProvider = std::function<std::optional<QString>()>;
    // The run's listing of the library, taken on the pool, shared by the
    // run's steps that read it: every listed book and the readable ones.
    // It holds while neither the journal nor the library changed since it
    // was taken (a step that writes makes the next reader list again).
    struct RunLibrary
    {
        QSet<QString> listed;
        QList<LibraryBook> readable;
        QSet<QString> readableIds;
        quint64 stateRevision = 0;
        quint64 libraryChanges = 0;
    };
    // What a walk of the journal's books read, kept when the walk found
    // nothing to do: the write stamps of the maps it reads, the queue and
    // the run's listing. While all of them hold (and the listing does),
    // the same walk would find nothing again, until `due` (a waiting book's
    // time comes). A walk then costs what changed, not the library's size.
    struct BookWalkMark
    {
        // The write stamps of the journal's maps the walks read.
        std::array<quint64, 5> stamps {};
        QList<AccountSyncMutation> pending;
        QSet<QString> listed;
        QSet<QString> readableIds;
        QSet<QString> trashed; // Recently Deleted as the walk read it, where it reads it
        QDateTime due; // invalid: time alone brings nothing
    };

    // A book whose publishing failed waits before the next attempt: 60 s
    // after the first failure, doubling up to six hours. Kept in memory only.
    struct PublishBackoff
    {
        int failures = 0;
        QDateTime retryAt;
    };

    // The signed-in account's user id and bearer token, with its journal
    // loaded (through the recorder when there is one).
    struct Credentials
    {
        QString userId;
        QString token;
    };
    // When a book's entity was first seen at a revision, or last tried at it.
    struct RevisionMark
    {
        qint64 revision = 0;
        QDateTime at;
    };
    // The listing begun early, with what it was begun against.
    struct EarlyRunListing
    {
        QFuture<RunLibrary> listed;
        quint64 libraryChanges = 0;
        QMap<QString, AccountSyncEntity> entities;
        QList<AccountSyncMutation> pending;
    };
    // The pull in flight, whose outcome every caller that joins it awaits.
    struct PullRun
    {
        QPromise<Expected<void>> promise;
    };
    struct Activation
    {
        QString account;
        QSet<QString> legacy;
    };

    // A running task's identity and its cancellation flag: coroutines cannot
    // be cancelled from outside, so each checks its flag after every await.
    struct RunHandle
    {
        QUuid id;
        CancellationToken cancel;
    };
    struct RunRetry
    {
        int failures = 0;
        std::optional<QDateTime> at;
        std::optional<CancellationToken> wait;
    };
    // When a book was verified complete (or may next be checked), for the
    // record revision it was checked at.
    using RevisionTime = SyncRevisionTime;
    // Whether the book counts as running a transfer the user waits for.
    using UserTransfersQuery = std::function<bool()>;

    explicit AccountSyncCoordinator(const AccountSyncStorage &storage, QObject *parent = nullptr);
    // The one-line user text for a failure of cloud work.
    static QString userMessage(const Error &error);
    int conflictCount() const { return m_conflictCount; }
    QString statusText() const { return m_statusText; }
    // The user text of the newest failed journal write; empty once a later
    // write succeeded.
    QString persistenceError() const { return m_persistenceError; }

    // Operations held back from the last batch as too large to send.
    int oversizedRecordCount() const { return m_oversizedRecordCount; }
    void setStatusText(const QString &text);
    // The error of sync work asked for while nobody is signed in.
    static Error notSignedInError();
    void setLocalStores(const LocalStores &stores) { m_stores = stores; }
    // The account whose journal is loaded.
    std::optional<QString> loadedAccount() const { return m_loadedAccount; }
    // Work begun for `account` goes on only while it is the signed-in
    // account and its journal is the loaded one; otherwise the cancellation
    // error, never shown as a sync problem.
    Expected<void> ensureAccountCurrent(const QString &account) const;
    static Error cancellationError();
    static bool isCancellation(const Error &error);
    bool isEnabled() const { return m_enabled; }
    bool isAvailable() const { return m_available; }

    // Published state beyond the status line (the status part's setters
    // signal each change).
    bool isSyncing() const { return m_isSyncing; }
    qint64 quotaBytes() const { return m_quotaBytes; }
    qint64 usedBytes() const { return m_usedBytes; }
    // The sign-in state and sync consent as this device stores them.
    const AccountSyncStorage &syncStorage() const { return m_storage; }
    ~AccountSyncCoordinator() override;
    // Whether a text may serve as an entity or file id (and so enter a file
    // or request path).
    static bool isValidSyncId(const QString &text);
    // The engine's parts, each reached through the engine.
    AccountSyncJournalKeeper &journalKeeper() const { return *m_journalKeeperPart; }
    AccountSyncPublishing &publishing() const { return *m_publishingPart; }
    AccountSyncPull &pull() const { return *m_pullPart; }
    AccountSyncConflictResolver &resolver() const { return *m_resolverPart; }
    AccountSyncBookFiles &bookFiles() const { return *m_bookFilesPart; }
    AccountSyncCovers &covers() const { return *m_coversPart; }
    AccountSyncDigestCatchUp &digests() const { return *m_digestsPart; }
    AccountSyncRun &run() const { return *m_runPart; }
    AccountSyncSchedule &schedule() const { return *m_schedulePart; }
    AccountSyncServiceStatus &status() const { return *m_statusPart; }
    AccountSyncTurnOn &turnOn() const { return *m_turnOnPart; }
    AccountSyncTrashLayer &trash() const { return *m_trashPart; }
    AccountSyncCloudSpace &cloudSpace() const { return *m_cloudSpacePart; }
    AccountSyncCloudCopies &cloudCopies() const { return *m_cloudCopiesPart; }
    // The recorder of local changes the engine asks to record a book's user
    // data and to load the signed-in account's journal; none: the journal
    // in hand is the one recorded in.
    void setRecorder(AccountSyncRecorder *recorder) { m_recorder = recorder; }
    AccountSyncRecorder *recorder() const { return m_recorder; }

Q_SIGNALS:
    // The journal's entities changed.
    void entitiesChanged();
    void conflictCountChanged(int count);
    void statusTextChanged();
    void persistenceErrorChanged();
    void enabledChanged(bool enabled);
    void availableChanged(bool available);
    void isSyncingChanged(bool syncing);
    void quotaChanged();
    void retentionPlanChanged();
    void migrationProblemsChanged();
    void oversizedRecordCountChanged(int count);
    // A book's verified copy or its pin changed.
    void cloudCopiesChanged();

protected:
    // A test's stand-in for one of the parts (its virtual members
    // overridden), taken at once in place of the engine's own.
    void standIn(std::unique_ptr<AccountSyncJournalKeeper> part);
    void standIn(std::unique_ptr<AccountSyncTrashLayer> part);
    void standIn(std::unique_ptr<AccountSyncCloudCopies> part);

private:
    friend class AccountSyncJournalKeeper;
    friend class AccountSyncPublishing;
    friend class AccountSyncPull;
    friend class AccountSyncConflictResolver;
    friend class AccountSyncBookFiles;
    friend class AccountSyncCovers;
    friend class AccountSyncDigestCatchUp;
    friend class AccountSyncRun;
    friend class AccountSyncSchedule;
    friend class AccountSyncServiceStatus;
    friend class AccountSyncTurnOn;
    friend class AccountSyncTrashLayer;
    friend class AccountSyncCloudSpace;
    friend class AccountSyncCloudCopies;
    QDateTime now() const;
    Clock &clock() const;

    QHash<QString, RevisionMark> m_bookRecordFirstSeen;
    QHash<QString, RevisionMark> m_digestRecoveryAttempts;

    const AccountSyncStorage &m_storage;
    AccountSyncState m_state;
    AccountSyncJournal *m_journal = nullptr;
    // Replaced whenever another journal is loaded: results of the writes of
    // an earlier one are dropped.
    quint64 m_persistenceEpoch = 0;
    QString m_persistenceError;
    quint64 m_stateRevision = 0;
    // Set during a run only (the books may change between runs unseen).
    std::optional<RunLibrary> m_runLibrary;
    std::optional<EarlyRunListing> m_earlyRunListing;
    // Set while the pull tells the views the library may have changed: that
    // word alone changes nothing a listing holds (what the pull applied
    // changed the journal's records, or signalled its own events).
    bool m_postingPullNotice = false;
    int m_oversizedRecordCount = 0;
    std::shared_ptr<PullRun> m_pull;
    // The keys of every page of the bootstrap in progress: books the account
    // no longer holds are judged against all of them, not the first page.
    QSet<QString> m_bootstrapKeys;
    bool m_applyingRemote = false;
    int m_conflictCount = 0;
    QString m_statusText;
    NotificationCenter *m_notifications = nullptr;
    LocalStores m_stores;
    std::optional<QString> m_loadedAccount;
    std::optional<Activation> m_lastActivation;
    AccountSyncClient *m_client = nullptr;
    TokenProvider m_token;
    AccountSyncMigrationEnvironment m_migrationEnvironment;
    std::optional<QUuid> m_migrationAttemptID;
    std::optional<QUuid> m_statusActivation; // the turn-on a status pass runs
    bool m_enabled = false;
    bool m_available = false;
    bool m_isSyncing = false;
    qint64 m_quotaBytes = 0;
    qint64 m_usedBytes = 0;
    QMap<QString, QString> m_migrationProblems;
    CloudStorageFullNotice *m_storageFullNotice = nullptr;
    std::optional<QDateTime> m_lastStatusAt;
    QHash<QString, PublishBackoff> m_publishBackoff;
    // Mutation batches the service answered, to tell whether a run published.
    quint64 m_answeredMutationBatches = 0;
    // The operations of the batch on its way to the account: a resend of the
    // request carries them even once they left the queue.
    QSet<QString> m_operationsInFlight;
    DownloadProgressStore *m_downloads = nullptr;
    std::optional<CancellationToken> m_pollToken;
    std::optional<RunHandle> m_automaticTask;
    std::optional<RunHandle> m_syncTask;
    bool m_syncTaskOwedAgain = false;
    RunRetry m_runRetry;
    // The failure the last status pass showed, for the automatic sync that
    // ran it (none when it ended well).
    std::optional<Error> m_statusPassFailure;
    // The uploads under way by book, ended when the book is deleted here.
    QHash<QString, CancellationToken> m_publishing;
    VerifiedCopiesStore m_verifiedCopiesStore;
    QHash<QString, RevisionTime> m_verifiedCloudBooks;
    QHash<QString, RevisionTime> m_cloudVerificationAttempts;
    UserTransfersQuery m_userTransfersRunning;
    AccountSyncRecorder *m_recorder = nullptr;
    std::unique_ptr<AccountSyncJournalKeeper> m_journalKeeperPart;
    std::unique_ptr<AccountSyncPublishing> m_publishingPart;
    std::unique_ptr<AccountSyncPull> m_pullPart;
    std::unique_ptr<AccountSyncConflictResolver> m_resolverPart;
    std::unique_ptr<AccountSyncBookFiles> m_bookFilesPart;
    std::unique_ptr<AccountSyncCovers> m_coversPart;
    std::unique_ptr<AccountSyncDigestCatchUp> m_digestsPart;
    std::unique_ptr<AccountSyncRun> m_runPart;
    std::unique_ptr<AccountSyncSchedule> m_schedulePart;
    std::unique_ptr<AccountSyncServiceStatus> m_statusPart;
    std::unique_ptr<AccountSyncTurnOn> m_turnOnPart;
    std::unique_ptr<AccountSyncTrashLayer> m_trashPart;
    std::unique_ptr<AccountSyncCloudSpace> m_cloudSpacePart;
    std::unique_ptr<AccountSyncCloudCopies> m_cloudCopiesPart;
};

} // namespace folivo
