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

// The sync engine's coordinator: turns local changes into mutations of the
// account's journal and knows the account's cloud copies of books.
//
// So far it holds whether the account holds a complete copy of a book (from
// the cloud entities the pull records here), the check of that copy, and the
// account's journal (`AccountSyncState`: entities, queued changes, conflicts),
// saved through the journal writer after every change once an account's
// journal is loaded. It knows the library store, not the
// other way round: the composition root has it follow the store's events and
// answer the store's questions about cloud copies. Main thread.
class AccountSyncCoordinator : public QObject, public RecentlyDeletedSync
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
    explicit AccountSyncCoordinator(const AccountSyncStorage &storage, QObject *parent = nullptr);

    // A user is signed in and allows sync.
    bool isSyncEnabled() const override;
    // Whether the book's local files may go: sync is on, the book is
    // readable here, its live record's revision was verified complete with
    // the account, it has no queued change, it is in step with the account
    // and the journal shows every required file ready. Sends nothing.
    virtual bool hasCompleteCloudCopy(const QString &bookId) const;
    // Asks the account for the book's files; on success the book counts as
    // verified at its record's revision (and the listed files are recorded).
    // Fails with the book-sync error's removed case when sync is off or the
    // book has no live record, its invalid-package case when the list shows
    // no complete copy or the record changed meanwhile, or the request's error.
    virtual QCoro::Task<Expected<void>> verifyCloudCopy(const QString &bookId);
    // Records the book's deletion for the next publish, as the other local
    // changes are: only with the signed-in user's sync consent and while no
    // remote change is being applied.
    virtual void recordBookDeletion(const QString &bookId);
    // Records a "book" upsert with the book's current title and author, unless
    // the local queue is off, the signed-in user has not consented to sync, a
    // remote change is being applied, or the book has no metadata; a book the
    // account does not hold live has its files marked dirty instead.
    virtual void recordBookMetadataChange(const QString &bookId);
    // A file was imported afresh as this book: when the account or Recently
    // Deleted here knows the book as deleted or purged (or its deletion is
    // still queued), the import starts it anew, as a pending import of
    // Recently Deleted that the next run joins to the account.
    void recordBookImport(const QString &bookId);
    // Whether a local change may be queued now: the queue is on, the
    // signed-in user has consented to sync and no remote change is being
    // applied.
    bool mayRecordLocalChanges() const;
    // Makes sure the signed-in account's journal is the loaded one before a
    // local change is queued in it (the recorder installs it); fails when
    // nobody is signed in or the journal cannot be read.
    using AccountLoader = std::function<Expected<QString>()>;
    void setAccountLoader(AccountLoader loader) { m_loadAccount = std::move(loader); }
    // Queues a local change of any record by the journal's rules and saves.
    void recordMutation(const QString &kind, const QString &id, const QString &action,
                        const std::optional<QString> &bookId = std::nullopt,
                        const std::optional<JSONValue> &payload = std::nullopt);
    // The book's files changed here: they are published again.
    void markBookFilesDirty(const QString &bookId);

    // --- The journal's book entities, as far as Recently Deleted asks about
    // them. The pull records them here (setEntity); publishing the restore and
    // purge mutations recorded below is the sync run's.

    // The journal's entities by "<kind>:<id>".
    QHash<QString, AccountSyncEntity> entities() const;
    void setEntity(const AccountSyncEntity &entity);
    void removeEntity(const QString &kind, const QString &id);
    // The journal holds "book:<id>", live or deleted.
    bool hasCloudEntity(const QString &bookId) const override;
    // The journal holds "book:<id>" without a deletion date.
    bool isLiveInCloud(const QString &bookId) const override;
    // A recorded mutation of the book waits for the next publish.
    bool hasPendingBookMutation(const QString &bookId) const override;
    // The book's newest queued mutation is a restore: asked for, not yet
    // taken by the account, and not deleted or purged again since.
    bool hasQueuedRestore(const QString &bookId) const override;
    // A restore made before the deletion was published takes it back,
    // unless the deletion is on its way to the account.
    bool withdrawQueuedDeletion(const QString &bookId) override;
    // The deleted book entities whose purge date parses and lies after `now`,
    // by id: the books in the account's cloud trash.
    QList<AccountSyncEntity> cloudTrashedBooks(const QDateTime &now) const override;
    // Bookmarks the account removed and a position later than the stored
    // one, from the journal, applied over what a restore put back; a key
    // with a change queued here is left alone.
    void applyAccountRecordsOfBook(const QString &bookId) override;
    // Brings a book back from the cloud trash: the restore is queued,
    // saved, published and pulled, the book's files are fetched and its own
    // live records applied here again. Fails with the book-sync error's
    // removed case when the book is not recoverable (no record, live, or
    // past its purge date), else with the first failing step's error (the
    // queued restore stays for a later run).
    QCoro::Task<Expected<void>> restoreBook(const QString &bookId) override;
    // Deletes the books for good: one purge each, saved, published once and
    // pulled; none for a book the journal holds live with no deletion of it
    // queued (it came back since). An empty list does nothing.
    QCoro::Task<Expected<void>> purgeBook(const QStringList &bookIds) override;
    int automaticSyncRequests() const { return m_automaticSyncRequests; }
    // The one-line user text for a failure of cloud work.
    static QString userMessage(const Error &error);
    QString failureText(const Error &error) const override { return userMessage(error); }
    QMetaObject::Connection onEntitiesChanged(const QObject *context,
                                              std::function<void()> changed) override
    {
        return connect(this, &AccountSyncCoordinator::entitiesChanged, context, std::move(changed));
    }

    // --- The account's cloud space (the settings' Cloud Storage page).

    // Asks the service how the account's storage is used. A reply that
    // comes back for the account still signed in updates quotaBytes() and
    // usedBytes(); one that arrives after a sign-out or an account switch is
    // dropped with the cancellation error. Nothing is retried here.
    virtual QCoro::Task<Expected<CloudSpaceStatus>> fetchCloudSpaceStatus();
    // Drops the account's copy of the book (it stays on this device), then
    // pulls the account's changes so the book's new record arrives here; a
    // failure of that pull does not fail the expiry.
    virtual QCoro::Task<Expected<void>> expireCloudCopy(QString bookId);
    // "books/<id>/expire-cloud", the id one percent-encoded path segment.
    static QString expireCloudCopyPath(const QString &bookId);

    // --- Conflicts: records the service refused with its own newer version.
    // The cloud's version waits under the record's key ("book:<id>") until
    // the user (or an automatic rule) picks a side.

    // Records the cloud's version of a refused record (the publish reply's).
    void recordConflict(const AccountSyncEntity &cloudVersion);
    const QMap<QString, AccountSyncEntity> &conflicts() const { return m_state.conflicts; }
    int conflictCount() const { return m_conflictCount; }
    // Any recorded conflict concerns the book: its own record, or a record
    // that names it as its book.
    bool hasConflict(const QString &bookId) const;
    // What the alert says about the book's conflict, or none without one.
    std::optional<BookConflictDetails> conflictDescriptions(const QString &bookId) const;
    // Settles every conflict of the book: keeping this device's version
    // queues its last local change again against the cloud's revision (a
    // deleted cloud book comes back through a restore); keeping the cloud's
    // applies the cloud's version here. Then the new count is published, a
    // sync run is asked for and the library is told. A failure of the local
    // apply ends in statusText() and leaves the count as it was.
    void resolveBookConflict(const QString &bookId, bool keepLocal);
    // Local changes set aside by resolutions, in queue order.
    QList<AccountSyncMutation> reviewedConflictCopies() const
    {
        return m_state.reviewedConflictCopies;
    }
    QString statusText() const { return m_statusText; }
    bool isApplyingRemote() const { return m_applyingRemote; }
    // Writes the cloud's version of a record into the local stores; the
    // default rewrites a book's title and author from a live book record.
    using EntityApplier = std::function<Expected<void>(const AccountSyncEntity &)>;
    void setEntityApplier(EntityApplier applier) { m_applyEntity = std::move(applier); }
    // Where "folivo.library.didChange" is posted after a resolution.
    void setNotificationCenter(NotificationCenter *center) { m_notifications = center; }

Q_SIGNALS:
    // The journal's entities changed.
    void entitiesChanged();
    void conflictCountChanged(int count);
    void statusTextChanged();

public:
    void setLocalMutationQueueEnabled(bool enabled) { m_queueEnabled = enabled; }
    void setApplyingRemoteChange(bool applying) { m_applyingRemote = applying; }
    QList<AccountSyncMutation> pendingMutations() const { return m_state.pending; }
    const AccountSyncState &state() const { return m_state; }

    // --- The account's journal file.

    // Takes the journal at `path` (the state saved last through `journal`,
    // else the file's, else the empty state) and saves every later change
    // there. A file that cannot be read or decoded is left as it is: the
    // journal is not switched, and the reason shows in statusText().
    // `account` names whose journal it is (absent: the user signed in now).
    bool loadJournal(AccountSyncJournal &journal, const QString &path,
                     const std::optional<QString> &account = std::nullopt);
    // Queues a write of the journal as it stands; the outcome of the newest
    // write is published as persistenceError().
    void saveState();
    // The user text of the newest failed journal write; empty once a later
    // write succeeded.
    QString persistenceError() const { return m_persistenceError; }
    // Returns once the journal as it stands is on disk (writing again while
    // it changes meanwhile); the write's error otherwise, and the not-signed-in
    // error without a loaded journal.
    QCoro::Task<Expected<void>> saveStateAndConfirm();

    // --- Publishing: the queue goes to the account in batches (at most 100
    // operations and 750000 bytes), each confirmed on disk before it is
    // sent; accepted operations leave the queue, refused ones with the
    // service's entity become conflicts, refused ones without are dropped.
    QCoro::Task<Expected<void>> publishPendingMutations(AccountSyncClient &client, QString token,
                                                        QString deviceId);
    // --- Pull: the account's records come down page by page ("bootstrap"
    // without a cursor, then the change feed), each page merged into the
    // journal, applied here and confirmed on disk before the next. One pull
    // at a time: a call while one runs joins it and returns its outcome.
    static constexpr int maxCursorRestarts = 3;
    QCoro::Task<Expected<void>> pullRemoteChanges(AccountSyncClient &client, QString token);
    // Moves a book the account no longer holds into Recently Deleted (from
    // the cloud, with its purge date); the default is the local stores'
    // Recently Deleted.
    using TrashMover = std::function<Expected<void>(const QString &bookId, const QDateTime &purge)>;
    void setTrashMover(TrashMover mover) { m_moveToTrash = std::move(mover); }
    static QString changesFeedPath(const QString &cursor);

    // Operations held back from the last batch as too large to send.
    int oversizedRecordCount() const { return m_oversizedRecordCount; }

    // --- The account whose journal is loaded (the recorders load and let go of it).

    // The file of the loaded journal; empty when none is loaded.
    QString journalPath() const { return m_journalPath; }
    // Lets go of the loaded journal (sign-out): the state empties, and the
    // results of writes still queued for it are dropped.
    void releaseJournal();
    bool isLocalMutationQueueEnabled() const { return m_queueEnabled; }
    // The journal as the recorders change it; they save it (saveState()).
    AccountSyncState &recordingState() { return m_state; }
    void setStatusText(const QString &text);
    // The error of sync work asked for while nobody is signed in.
    static Error notSignedInError();

    // --- The account's records in this device's stores. The stores are
    // the root's; without one, its records are left alone.
    struct LocalStores
    {
        BookTrashStore *trash = nullptr;
        CollectionStore *collections = nullptr;
        DiscussThreadStore *threads = nullptr;
        Clock *clock = nullptr; // required
    };
    void setLocalStores(const LocalStores &stores) { m_stores = stores; }
    // The account whose journal is loaded.
    std::optional<QString> loadedAccount() const { return m_loadedAccount; }
    // Work begun for `account` goes on only while it is the signed-in
    // account and its journal is the loaded one; otherwise the cancellation
    // error, never shown as a sync problem.
    Expected<void> ensureAccountCurrent(const QString &account) const;
    static Error cancellationError();
    static bool isCancellation(const Error &error);
    // Writes one record of the account into the local stores (library,
    // Recently Deleted, progress, bookmarks, collections, threads). Records
    // whose ids are not sync ids fail as corrupt; the caller holds the
    // applying-remote window.
    QCoro::Task<Expected<void>> applyEntityLocally(AccountSyncEntity entity);
    // The size of the book's ready original file the journal knows.
    std::optional<qint64> originalFileSize(const QString &bookId) const;

    // --- The trash layer: the journal's deletions, Recently Deleted and the
    // library kept in step while account storage is active.
    // Without an activator of its own, the migration environment's
    // activation (on the thread pool) is used.
    using StorageActivator
        = std::function<Expected<void>(const QString &userId, const QSet<QString> &legacyBooks)>;
    void setStorageActivator(StorageActivator activator)
    {
        m_activateStorage = std::move(activator);
    }
    // Activates the account's storage again when the account or its legacy
    // books changed since the last activation of this process.
    QCoro::Task<Expected<void>> refreshStorageActivation(QString userId);
    // Finishes here, once per deletion, the books whose cloud purge date has come.
    Expected<void> applyDuePurges(const QString &userId);
    // Mirrors the cloud's deletions and restores into Recently Deleted.
    QCoro::Task<Expected<void>> reconcileTrash(QString userId);
    // Reports (once per book and process) live books whose content is here
    // but which the library does not show; their files are read on the pool.
    QCoro::Task<void> reportHiddenLiveBooks();

    // --- Conflicts settled without the user: the later side wins, the
    // cloud wins ties. True when one was resolved.
    QCoro::Task<Expected<bool>> resolveConflictsAutomatically();
    // A payload's "updatedAt", else "createdAt": a sync date, or seconds
    // (milliseconds above 1e11) since 1970.
    static std::optional<QDateTime> payloadTimestamp(const std::optional<JSONValue> &payload);
    // resolveBookConflict for every conflict of the journal.
    void resolveAllConflicts(bool keepLocal);

    // --- Turning sync on: the service is asked, the consent recorded, the
    // pre-account library claimed and account storage activated.

    // The client and the bearer token of the signed-in account.
    using TokenProvider = std::function<std::optional<QString>()>;
    void setSyncClient(AccountSyncClient *client, TokenProvider token);
    void setMigrationEnvironment(AccountSyncMigrationEnvironment environment)
    {
        m_migrationEnvironment = std::move(environment);
    }
    // "consentVersion" of the consent record sent to the service.
    static inline const QString consentVersion = QStringLiteral("2026-09-27");
    // Turns sync on for the signed-in account. A newer turn-on, an account
    // switch or a sign-out ends an older one (cancelled) at its next check,
    // without undoing what it did.
    QCoro::Task<Expected<void>> turnOnSync();
    Expected<void> ensureMigrationAttemptCurrent(const QString &account, quint64 epoch,
                                                 const QUuid &attempt) const;
    void endMigrationAttempt(const QUuid &attempt);
    std::optional<QUuid> migrationAttemptID() const { return m_migrationAttemptID; }
    quint64 stateRevision() const { return m_stateRevision; }
    bool isEnabled() const { return m_enabled; }
    bool isAvailable() const { return m_available; }
    // The error of a turn-on the service refused ("sync_unavailable").
    static Error unavailableError();

    // --- Published state beyond the status line (each setter signals a change).
    bool isSyncing() const { return m_isSyncing; }
    void setSyncing(bool syncing);
    void setOversizedRecordCount(int count);
    qint64 quotaBytes() const { return m_quotaBytes; }
    qint64 usedBytes() const { return m_usedBytes; }
    void setQuota(qint64 quotaBytes, qint64 usedBytes);
    // The account's over-quota plan as the service last reported it.
    const std::optional<AccountSyncRetentionPlan> &retentionPlan() const { return m_retentionPlan; }
    void setRetentionPlan(const std::optional<AccountSyncRetentionPlan> &plan);
    // Book id to the text of the problem that keeps the book out of the account.
    const QMap<QString, QString> &migrationProblems() const { return m_migrationProblems; }
    void setMigrationProblem(const QString &bookId, const QString &text);
    void clearMigrationProblem(const QString &bookId);
    void clearMigrationProblems();
    // When the service's status was last accepted.
    std::optional<QDateTime> lastStatusAt() const { return m_lastStatusAt; }
    // The text a book's problem holds when its upload was refused for lack
    // of space in the account.
    static QString storageFullText();
    // Where every failed book upload is reported (the root's one notice).
    void setStorageFullNotice(CloudStorageFullNotice *notice) { m_storageFullNotice = notice; }
    // The sign-in state and sync consent as this device stores them.
    const AccountSyncStorage &syncStorage() const { return m_storage; }
    // The local library's books in its order, without those the account's
    // journal marks deleted (listed off the GUI thread).
    QCoro::Task<QList<LibraryBook>> libraryBookSyncStates();

    // --- Status, consent, retention plan and pause

    // The status pass: asks the service, publishes its availability, the
    // account's quota and use, whether sync is on and (during a grace
    // period) the retention plan; turns sync on where the user allows it and
    // it is not on yet, or repeats this device's pause to the service. Never
    // fails: failures end in statusText(), shown only to the user who began it.
    QCoro::Task<void> refreshStatus();
    // Sends the books to keep while the account is over its storage and
    // publishes the plan the service answers. Without a published plan it
    // sends nothing.
    QCoro::Task<Expected<void>> saveRetentionKeepList(QStringList bookIds);
    // Stops sync work on this device, remembers the pause and tells the
    // service; the pause holds here even when the service is not told.
    QCoro::Task<Expected<void>> pauseSync();
    // The turn-on a status pass runs; while one runs no other pass starts one.
    std::optional<QUuid> activationID() const { return m_statusActivation; }
    void clearActivationID(const QUuid &activation);
    // A retention plan this device takes in: every id a sync id, at most
    // maxRetentionPlanIds of them (larger plans are refused whole).
    static constexpr int maxRetentionPlanIds = 20000;
    static bool isAcceptableRetentionPlan(const AccountSyncRetentionPlan &plan);

    // --- The sync run.
    // The body of one run over everything that moves between this device and
    // the account, for the account signed in when it starts; `afterPull` when
    // the caller has just pulled. Ends with the first step's error, else
    // with the readable books it listed last (the run's closing line reads them).
    QCoro::Task<Expected<QList<LibraryBook>>> runSyncBody(bool afterPull);
    // The library's books that open from local files, listed off the GUI thread.
    static QCoro::Task<QList<LibraryBook>> readableLibraryBooks();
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
    // Lists the library for the run and keeps the listing; the readable books.
    // A listing begun early (`beginRunListing`) is taken when neither the
    // library nor the journal's records or queue changed since it began.
    QCoro::Task<QList<LibraryBook>> takeRunLibrary();
    // Starts the run's listing on the pool, so that it is read while the
    // run's first requests are on their way.
    void beginRunListing();
    // Counts the store's changes of the library from now on.
    void followLibraryChanges();
    // The run's listing while it still holds; nullptr otherwise.
    const RunLibrary *currentRunLibrary() const;
    // Those of the books that open from local files (the run's listing when
    // it holds, else read on the pool).
    QCoro::Task<QStringList> readableBooksAmong(QStringList bookIds);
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
    // The journal and the run's listing as they stand; none without a
    // listing that holds (outside a run, every walk is made).
    std::optional<BookWalkMark> bookWalkMark() const;
    std::array<quint64, 5> walkedMapStamps() const;
    // Nothing the walk that kept `mark` read has changed, and its time has
    // not come.
    bool bookWalkMarkHolds(const std::optional<BookWalkMark> &mark) const;

    // --- The run's steps
    // The per-book file work of a run. A step left empty does nothing and
    // claims nothing: no book is counted as published or migrated for it, so
    // the run ends saying books are still waiting.
    struct BookFilesPublished
    {
    };
    struct BookFileSteps
    {
        // Uploads the book's files; once all are in the account it puts the
        // book into migratedBooks and takes it out of legacyBooks.
        std::function<QCoro::Task<AccountSyncResult<BookFilesPublished>>(
            QString bookId, QString userId, QString token)>
            publishBookFiles;
        // Takes one pre-account book into the account.
        std::function<QCoro::Task<Expected<void>>(QString bookId, QString userId)>
            migrateLegacyBook;
        // Adopts local vector indexes and recovers late processed results.
        std::function<QCoro::Task<Expected<void>>(QString userId, QString token)>
            catchUpBookDigests;
        // Checks the account's copies of the library's books; never fails.
        std::function<QCoro::Task<void>()> verifyCloudCopies;
    };
    void setBookFileSteps(BookFileSteps steps) { m_bookFiles = std::move(steps); }
    // Queues a book's reading progress, bookmarks, threads and messages (the
    // recorder installs it).
    using UserDataRecorder = std::function<void(const QString &bookId)>;
    void setUserDataRecorder(UserDataRecorder recorder) { m_recordUserData = std::move(recorder); }
    // Queues at once the books whose recording still waits out its delay
    // (the recorder installs it).
    using ScheduledRecorder = std::function<void()>;
    // Queues what Recently Deleted put back of a book the account brought
    // back: its user data and the collections it went back into (the
    // recorder installs it).
    using PutBackRecorder = std::function<void(const QString &bookId)>;
    void setPutBackRecorder(PutBackRecorder recorder) { m_recordPutBack = std::move(recorder); }
    void setScheduledRecorder(ScheduledRecorder recorder)
    {
        m_recordScheduled = std::move(recorder);
    }
    // This device's id, sent with every mutation batch of a run.
    using DeviceIdProvider = std::function<QString()>;
    void setDeviceIdProvider(DeviceIdProvider provider) { m_deviceId = std::move(provider); }

    // A book whose publishing failed waits before the next attempt: 60 s
    // after the first failure, doubling up to six hours. Kept in memory only.
    struct PublishBackoff
    {
        int failures = 0;
        QDateTime retryAt;
    };
    static std::chrono::seconds publishBackoffDelay(int failures);
    const QHash<QString, PublishBackoff> &publishBackoff() const { return m_publishBackoff; }
    // Publishes the files of each readable book the account lacks, skipping
    // books deleted in the cloud, in conflict or waiting out a delay. A
    // book's failure gives it a problem text and a back-off, a delay the
    // service asked for is kept in the journal; only a cancellation or a
    // failed journal write ends the step.
    QCoro::Task<Expected<void>> publishLibraryBooks(QString userId, QString token,
                                                    QList<LibraryBook> books);
    // Joins books re-imported on this device to the account again (their
    // Recently Deleted entries waiting for "import"): a book deleted in the
    // cloud is taken back by the service and restored, and each book's files
    // are published again. A book the service refuses waits with the publish
    // back-off; the other books go on.
    QCoro::Task<Expected<void>> resumePendingImports(QString userId, QString token);
    // Takes each pre-account book into the account, then publishes the queue.
    QCoro::Task<Expected<void>> migrateLegacyBooks(QString userId, QString token);
    // Tells the service once per journal that every readable book and every
    // pre-account book is in the account ("migration/complete").
    QCoro::Task<Expected<void>> completeMigrationIfReady(QString userId, QString token,
                                                         QList<LibraryBook> readable);
    // The status when stale, the cloud copies' check, and the waiting-books
    // message when any book is still out of the account. Never fails.
    QCoro::Task<void> runClosingChecks();
    // The status line while books are still waiting for their files.
    static QString filesNotSyncedText();

    // --- Scheduling and the account
    // The signed-in account's user id and bearer token, with its journal
    // loaded (through the recorder's loader when one is installed).
    struct Credentials
    {
        QString userId;
        QString token;
    };
    Expected<Credentials> loadCurrentAccount();
    ~AccountSyncCoordinator() override;
    // Forgets everything of the previous session: cancels the runs, lets go
    // of the journal, publishes the empty state and asks for a run. Run on
    // a "FolivoSessionRefreshedNotification" that names another session than
    // the last reset's (another user, a sign-in or a sign-out).
    void resetForAccountChange();
    // Follows the session notice and the foreground notice of `center`.
    void observeSessionAndForeground(NotificationCenter &center);
    // Whether the account's record of the book says its processed results
    // are ready; none when the journal holds no live record of the book.
    std::optional<bool> isDigestReady(const QString &bookId) const;
    // Whether a text may serve as an entity or file id (and so enter a file
    // or request path).
    static bool isValidSyncId(const QString &text);
    // Master switch: while false no sync task, automatic sync or status
    // request starts. Off unless the application turns it on, so nothing
    // starts by itself under a test.
    bool allowsAutomaticSync() const { return m_allowsAutomaticSync; }
    void setAllowsAutomaticSync(bool allows) { m_allowsAutomaticSync = allows; }
    // Whether the application is in the foreground (no poll runs otherwise).
    using ForegroundQuery = std::function<bool()>;
    void setForegroundQuery(ForegroundQuery query) { m_isForeground = std::move(query); }
    void setDownloadProgress(DownloadProgressStore *downloads) { m_downloads = downloads; }
    // Makes the book transfer queue follow the new owner at every reset
    // (cancelling the old owner's transfers and waiters).
    void setTransferOwnerRefresh(std::function<void()> refresh)
    {
        m_refreshTransferOwner = std::move(refresh);
    }
    static constexpr std::chrono::seconds pollInterval { 600 };
    // Replaces the poll: none in the background; in the foreground a run
    // every pollInterval on the clock, and one at once unless skipped.
    void restartPollTimer(bool skipImmediateSync);
    bool isPolling() const { return m_pollToken.has_value(); }
    // Starts the status pass, the pull and then the sync task unless one is
    // running; with `rerunIfBusy`, a running one is followed by one more.
    void requestAutomaticSync(bool rerunIfBusy) override;
    bool isAutomaticSyncRunning() const { return m_automaticTask.has_value(); }
    // Starts the full pass unless one runs. A local change's request
    // (`alreadyPulled` false) made while one runs is followed by exactly one
    // more pass: the running one may have passed its publishing already.
    void startSyncTask(bool alreadyPulled);
    int syncTaskRequests() const { return m_syncTaskRequests; }
    // The line a finished run leaves in statusText(), for the journal as it
    // stands, the recorded problems and the books readable here.
    static QString completionText(const AccountSyncState &state,
                                  const QMap<QString, QString> &problems,
                                  const QList<LibraryBook> &readable);

    // --- Book file helpers: a book's payload against the journal's file
    // records, the owner-checked drop of a book's caches, and the book's
    // retrieval index from the account (AccountSyncBookFileRecords.cpp).

    // Every component's "<component>FileId" names a record of the journal.
    bool hasKnownFileRecords(const QStringList &components, const JSONValue::Object &payload) const;
    // Every component the payload names a file for is installed here with
    // that file.
    bool allComponentsInstalled(const QStringList &components, const JSONValue::Object &payload,
                                const QString &bookId) const;
    // The account holds a processed copy of exactly this original.
    bool hasDigestReadyCopy(const QString &bookId, const QString &sha256) const;
    // Drops the book's retriever sessions and readiness entry while `account`
    // is signed in and the owner key is still `ownerKey`.
    void dropBookCachesIfOwner(const QString &account, const QString &ownerKey,
                               const QString &bookId) const;
    // Installs downloaded chunk and vector files as the book's index under the
    // description's model: checked off the GUI thread, then written by the
    // index writer (sidecar "0 of n", chunks, vectors, sidecar "n of n").
    // The files are named on the writer's thread under its write pass. The
    // cancellation error, with nothing written, when `account` is not signed
    // in or the owner key changes before the writes start (up to the
    // writer's turn); the check's error when the files contradict the
    // description; after the writes, the cancellation error when the
    // account or scope changed since (the files stay, whole, where they
    // were written).
    QCoro::Task<Expected<void>> installIndexFiles(QString bookId, QString account,
                                                  QString chunksFile, QString vectorsFile,
                                                  AccountSyncVectorInfo info,
                                                  CancellationToken cancel = CancellationToken());
    // The book's current local index matches the account's description
    // (read off the GUI thread); false on any failure.
    QCoro::Task<bool> localIndexMatches(QString bookId, AccountSyncVectorInfo info);
    // The callback an upload is given to remember its service id in the
    // journal's "uploads" under `uploadKey` (saved and confirmed), so a later
    // run resumes it. It holds the coordinator weakly: gone, or `account` no
    // longer the loaded, signed-in one, it records nothing and ends the upload
    // as cancelled; a failed save ends it with the save's error.
    AccountSyncClient::UploadStarted recordUploadID(const QString &uploadKey,
                                                    const QString &account);
    // Its step on the journal: `uploadKey` names `uploadID`; not saved here.
    void recordUploadIdentifier(const QString &uploadKey, const QString &uploadID);

    // --- A book from the account arriving here (AccountSyncBookDownload.cpp,
    // AccountSyncBookInstall.cpp).

    // Brings the book's original, content, index and cover from the account,
    // keeping local copies that match, installs what arrived and records the
    // installed files in the journal. Succeeds once the book's files are
    // installed (or were, or the recovery of processed results took it over).
    QCoro::Task<Expected<void>> downloadBookFiles(QString bookId);
    // Recovers the book's processed result from the service's completed
    // package when the account's file records cannot supply it. `account` and
    // `token` are the signed-in account as the caller loaded it;
    // `expectedRevision` the book entity's revision when the caller decided.
    QCoro::Task<Expected<void>> fetchRestoredFiles(QString bookId, QString account, QString token,
                                                   qint64 expectedRevision);
    // downloadBookFiles with the book shown as fetching its files meanwhile;
    // afterwards, whatever the outcome, the book has no download state (a
    // caller that shows a failure sets its own).
    QCoro::Task<Expected<void>> downloadBook(QString bookId);
    // Makes downloaded files a library book: `files` maps "original" and
    // "content" (both needed, else nothing happens) and perhaps "vectors" to
    // staged files. The content's own book id must be `bookId`. The original
    // goes to its format's folder and the content (when the book has no
    // current index here, or vectors arrived) into the library, both checked
    // and copied beside their places on the store's serial queue before
    // either is renamed in, so a failure (a full disk) leaves the book as it
    // was. Title and author follow the account's newest record; the
    // payload's original and content file ids are recorded as installed.
    QCoro::Task<Expected<void>> installDownloadedBook(QMap<QString, QString> files, QString account,
                                                      QString bookId, JSONValue::Object payload);
    // The sync run's step for books of the account that are not here yet:
    // each live book the journal holds that is not readable here, not in
    // step with the account and not removed from this device by the user is
    // downloaded, shown
    // as fetching meanwhile. A book's failure is logged and the next book
    // goes on; only a cancellation ends the step.
    QCoro::Task<Expected<void>> downloadMissingBooks(QString userId);
    // downloadBookFiles, pulling first or not (the run has just pulled).
    QCoro::Task<Expected<void>> downloadBookFilesFrom(QString bookId, bool pullFirst);
    // The book shown as fetching while its files come, its state removed after.
    QCoro::Task<Expected<void>> downloadShowingState(QString bookId, bool pullFirst);

    // --- A local book going to the account, and the covers of the account's
    // books arriving here (AccountSyncBookUpload.cpp, AccountSyncCoverDownload.cpp).

    // The run's steps as set so far, for a root that sets one more of them.
    const BookFileSteps &bookFileSteps() const { return m_bookFiles; }
    // Publishes one local book: uploads its cover, original, content and,
    // with a current index its manifest describes, its chunks and vectors
    // (resuming uploads kept in the journal, sending nothing the account
    // holds), then the book's record naming them. Success also when the
    // account's copy expired, the account's processed copy of the same
    // original was downloaded instead, or the book was deleted here meanwhile
    // (then nothing more is published for it). The book counts as done, in
    // migratedBooks, only when it did not change, queue or conflict
    // meanwhile. Failures keep what was uploaded for the next attempt.
    QCoro::Task<AccountSyncResult<BookFilesPublished>>
    publishBookFiles(QString bookId, QString account, QString token);
    // "<bookId>:<component>:<sha256>", under which an upload's id is kept.
    static QString uploadKey(const QString &bookId, const QString &component,
                             const QString &sha256);
    // The account's folder where a book's staged upload files wait.
    QString publishStagingDirectory(const QString &account, const QString &bookId) const;
    // Starts the cover task unless one runs: the covers the account names
    // that are not installed here (or whose image is gone) are downloaded
    // one after another and saved as the books' covers. Called after a pull.
    // The task looks at the books whose record, cover file or installed
    // files changed since its last look, and at those it could not finish;
    // at every book after the journal was loaded or set whole.
    void syncCovers(const QString &account, const QString &token);
    // The records the cover task has looked at, counted over its runs.
    quint64 coverRecordsVisited() const { return m_coverRecordsVisited; }
    // The covers to fetch, in book id order: live books whose "coverFileId"
    // names a ready cover file of the book not installed here as the cover.
    static QList<AccountSyncFile>
    coverDownloadCandidates(QList<AccountSyncEntity> entities,
                            const QMap<QString, AccountSyncFile> &files,
                            const QMap<QString, QMap<QString, QString>> &installed);
    // Covers above this size are not fetched; a download that is no image
    // is not installed.
    static constexpr qint64 maxCoverBytes = 20 * 1024 * 1024;
    // Saves a downloaded cover as the book's when the account still names
    // it; the cancellation error when the account changed.
    QCoro::Task<Expected<void>> installDownloadedCover(AccountSyncFile file, QString path,
                                                       QString account);
    bool isCoverTaskRunning() const { return m_coverTaskID.has_value(); }
    // Ends the cover task's state when `id` is the running task's.
    void finishCoverTask(const QUuid &id);
    // --- Books kept in bundle folders before the account, and the account's
    // processed results caught up here (AccountSyncLegacyBookMigration.cpp,
    // AccountSyncPackageRecovery.cpp, AccountSyncDigestCatchUp.cpp).

    // Brings a pre-account book's files from its bundle folder
    // ("<id>.folivo-bundle" under the bundles root) into the account's
    // library: its content, its original when the library cannot open the
    // book, and its index and manifest when the manifest describes usable
    // vectors. Uploads nothing. A bundle without a manifest only takes the
    // book out of the journal's legacy books. Nothing in the bundle changes.
    // Each write names its files under a write pass and writes nothing once
    // `accountId` is no longer the one signed in.
    QCoro::Task<Expected<void>> migrateLegacyBook(QString bookId, QString accountId);
    // The run's catch-up of the account's processed results: live books
    // readable here whose account vectors are not installed adopt a matching
    // local index or are downloaded one at a time (none while the user's own
    // transfers run; a failed download ends only that book's turn, which
    // waits digestRecoverySpacing at the same revision); books whose digest
    // is late are published again or recovered from the service.
    QCoro::Task<Expected<void>> catchUpBookDigests(QString userId, QString token);
    // Records the entity's vectors and chunks files as installed here when
    // the book's local index is current and has the model, dimension and
    // chunk count of its "vectorInfo"; false on any mismatch, never fails.
    QCoro::Task<bool> adoptLocalVectorIndex(QString bookId, AccountSyncEntity entity);
    static constexpr std::chrono::seconds digestLateAfter { 120 };
    static constexpr std::chrono::seconds digestRecoverySpacing { 600 };
    // When a book's entity was first seen at a revision, or last tried at it.
    struct RevisionMark
    {
        qint64 revision = 0;
        QDateTime at;
    };
    const QHash<QString, RevisionMark> &digestRecoveryAttempts() const
    {
        return m_digestRecoveryAttempts;
    }

    // --- What each person did, kept: records that cannot be taken in,
    // feeds that do not end, collections changed on two devices.
    // One pull asks for at most this many pages; the rest come with the next.
    static constexpr int maxPagesPerPull = 400;
    // Records of pulled pages skipped as invalid since the process started.
    int skippedRecordCount() const { return m_skippedRecordCount; }
    // Why a pulled record cannot be taken in (ids that are not sync ids, a
    // reading position outside the book); none for a sound one.
    static std::optional<QString> invalidRecordReason(const AccountSyncEntity &entity);
    // The errors of applying a record that fault the record, not this device.
    static bool isInvalidRecordError(const Error &error);
    // A collection changed here (`local`) and in the cloud since `base`: the
    // members either side added, less those either side removed; the name of
    // the side that renamed it (of the later side when both did). None
    // unless both payloads are objects. `earlierHere`: the payloads this
    // device queued before `local`; a member one of them held that `local`
    // no longer does was taken out here too.
    static std::optional<JSONValue>
    mergedCollectionPayload(const std::optional<AccountSyncEntity> &base, const JSONValue &local,
                            const JSONValue &cloud, bool localWins,
                            const QList<JSONValue> &earlierHere = {});
    // A book changed here and in the cloud since `base`: the cloud's record
    // with the fields only this device changed (its title, say, while the
    // other device changed the author).
    static std::optional<JSONValue> mergedBookPayload(const std::optional<AccountSyncEntity> &base,
                                                      const JSONValue &local,
                                                      const JSONValue &cloud);
    // The merge of a queued upsert and the cloud's live version for the
    // kinds that merge (collections, books); none for the others. `queued`:
    // every queued change of the record, `last` among them.
    static std::optional<JSONValue> mergedPayload(const QString &kind,
                                                  const std::optional<AccountSyncEntity> &base,
                                                  const AccountSyncMutation &last,
                                                  const AccountSyncEntity &cloud, bool localWins,
                                                  const QList<AccountSyncMutation> &queued = {});
    // A pulled collection or book whose change here is still queued: the
    // queued change becomes the merge of both, based on the pulled revision,
    // and the merge is what this device shows. None for any other record.
    std::optional<AccountSyncEntity> takeInQueuedChange(const AccountSyncEntity &cloud);
    // The version a merge of key's queued change with `cloud` starts from:
    // the journal's entity, with the book fields the cloud holds as an
    // earlier queued change of this device set them (sent, its answer lost):
    // those are this device's own, not another device's change.
    std::optional<AccountSyncEntity> mergeBase(const QString &key,
                                               const AccountSyncEntity &cloud) const;
    // A live collection this device deleted and no longer holds, whose
    // changes (name, members, its own time) are all older than the deletion
    // here: another device kept a change against a deletion it had not
    // seen. The deletion's time, to delete it again; none otherwise.
    std::optional<QDateTime> collectionDeletedHereLater(const AccountSyncEntity &entity) const;
    // The same for a live bookmark this device removed and does not hold,
    // set (by its own time) before the removal here: another device's set
    // of the same place reached the account after the removal.
    std::optional<QDateTime> bookmarkDeletedHereLater(const AccountSyncEntity &entity) const;
    // Either of the two: a returned version the removal here outlives.
    std::optional<QDateTime> deletedHereLater(const AccountSyncEntity &entity) const;
    // Queues the deletion of the record again, based on its journal version
    // and dated when the person deleted it here.
    void queueDeletionAgain(const AccountSyncEntity &entity, const QDateTime &deletedAt);
    // The journal's record of the book is deleted and past its purge date.
    bool isPurgedBook(const QString &bookId) const;
    // The book's newest queued mutation is its deletion or purge.
    bool isDeletionQueued(const QString &bookId) const;
    // The book is in Recently Deleted here (not on its way back).
    bool isInRecentlyDeleted(const QString &bookId) const;
    // Those of a book in Recently Deleted its restore would put back
    // (BookTrashStore::keptBookmarks).
    std::optional<QList<BookmarkEntry>> keptBookmarks(const QString &bookId) const;

private:
    int m_skippedRecordCount = 0;

private:
    QHash<QString, RevisionMark> m_bookRecordFirstSeen;
    QHash<QString, RevisionMark> m_digestRecoveryAttempts;

public:
Q_SIGNALS:
    void persistenceErrorChanged();
    void enabledChanged(bool enabled);
    void availableChanged(bool available);
    void isSyncingChanged(bool syncing);
    void quotaChanged();
    void retentionPlanChanged();
    void migrationProblemsChanged();
    void oversizedRecordCountChanged(int count);

private:
    // --- Status, consent, retention plan and pause
    // Ends the work running on this device for a pause.
    void cancelRunningWork();

    // The guard and the account of a local change; a failure of the account
    // ends in the status text.
    bool beginLocalRecording();
    AccountSyncEntity cloudVersion(const QString &key) const;
    QList<AccountSyncMutation> localChanges(const QString &key) const;
    // Queues a write of the journal; `written` gets the write's error text
    // (empty on success) from the journal's thread.
    QCoro::Task<Expected<void>> applyRemoteSnapshot(AccountSyncSnapshot page, bool bootstrap);
    // Queues what Recently Deleted put back of a book the account brought back.
    void recordPutBack(const QString &bookId);
    // The library shows the title and author a withdrawn deletion's restore sends.
    void showRestoredTitleAuthor(const QString &bookId, const JSONValue::Object &payload);
    QCoro::Task<Expected<void>> reconcileBootstrap();
    // Writes the size of each book's ready original the journal knows into
    // the book's metadata, where the book is not readable from this device:
    // the pages' new ones, and the first time every one in the journal.
    QCoro::Task<void> backfillCloudFileSizes();
    QCoro::Task<Expected<void>> runPull(AccountSyncClient &client, QString token);
    quint64 queueWrite(std::shared_ptr<QPromise<QString>> written = {});
    void foldResult(const MutationResult &result, const QList<AccountSyncMutation> &sent,
                    AccountSyncState::AcknowledgementIndex &index);
    void publishWrite(quint64 number, const QString &path, quint64 epoch,
                      const Expected<void> &result);
    QCoro::Task<Expected<void>> resolveEntry(QString key, bool keepLocal);
    QCoro::Task<void> resolveConflicts(std::optional<QString> bookId, bool keepLocal);
    QCoro::Task<Expected<void>> applyCloudVersion(AccountSyncEntity entity);
    // Queues the last local change again against the cloud version's revision.
    void requeue(AccountSyncMutation last, const AccountSyncEntity &cloud);
    QCoro::Task<Expected<void>> applyBook(AccountSyncEntity entity);
    void applyProgress(const AccountSyncEntity &entity);
    Expected<void> applyBookmark(const AccountSyncEntity &entity);
    Expected<void> applyCollection(const AccountSyncEntity &entity);
    Expected<void> applyThread(const AccountSyncEntity &entity);
    Expected<void> applyMessage(const AccountSyncEntity &entity);
    void writeProgress(const QString &bookId, const JSONValue::Object &payload,
                       const std::optional<QDateTime> &updatedAt);
    QString progressKey(const QString &bookId, const QString &field) const;
    QDateTime now() const;
    QCoro::Task<Expected<void>> mirrorCloudDeletions(QDateTime now);
    enum class AutoDecision { Skip, KeepLocal, TakeCloud, WriteCloudProgress, Drop };
    AutoDecision decideAutomatically(const AccountSyncEntity &recorded,
                                     const AccountSyncEntity &cloud,
                                     const std::optional<AccountSyncMutation> &last) const;
    void publishConflictCount();

    const AccountSyncStorage &m_storage;
    AccountSyncState m_state;
    AccountSyncJournal *m_journal = nullptr;
    QString m_journalPath;
    // Replaced whenever another journal is loaded: results of the writes of
    // an earlier one are dropped.
    quint64 m_persistenceEpoch = 0;
    QString m_persistenceError;
    quint64 m_stateRevision = 0;
    // Set during a run only (the books may change between runs unseen).
    std::optional<RunLibrary> m_runLibrary;
    // The marks of the last walks that found nothing to do: the digests'
    // catch-up, the cloud's deletions and the hidden live books.
    std::optional<BookWalkMark> m_digestWalkMark;
    std::optional<BookWalkMark> m_deletionWalkMark;
    std::optional<BookWalkMark> m_hiddenWalkMark;
    // The listing begun early, with what it was begun against.
    struct EarlyRunListing
    {
        QFuture<RunLibrary> listed;
        quint64 libraryChanges = 0;
        QMap<QString, AccountSyncEntity> entities;
        QList<AccountSyncMutation> pending;
    };
    std::optional<EarlyRunListing> m_earlyRunListing;
    struct RunLibraryScope;
    // The library's changes signalled by the store, from any thread.
    std::shared_ptr<std::atomic<quint64>> m_libraryChanges
        = std::make_shared<std::atomic<quint64>>(0);
    QPointer<QObject> m_followedEvents;
    QPointer<QObject> m_followedCenter;
    // Set while the pull tells the views the library may have changed: that
    // word alone changes nothing a listing holds (what the pull applied
    // changed the journal's records, or signalled its own events).
    bool m_postingPullNotice = false;
    // A listing may begin before the automatic sync's requests: the
    // library's folders are already this account's.
    bool storageActivationHolds(const QString &userId) const;
    // The confirmation on disk in flight, shared by every caller waiting.
    struct ConfirmedWrite
    {
        quint64 revision = 0;
        QString error; // of a failed write
        bool cancelled = false; // the journal was let go or replaced
    };
    struct Confirmation
    {
        QPromise<ConfirmedWrite> promise;
    };
    std::shared_ptr<Confirmation> m_confirmation;
    QCoro::Task<void> confirmLatest(std::shared_ptr<Confirmation> confirmation);
    // The newest write queued: a confirmation of the journal as that write
    // holds it waits for it instead of writing the same state once more (a
    // save is often followed at once by a confirmation of the same state).
    struct QueuedWrite
    {
        quint64 number = 0;
        quint64 revision = 0;
        quint64 epoch = 0;
        QString path;
        QFuture<QString> done; // the write's error text, empty when written
    };
    std::optional<QueuedWrite> m_lastQueuedWrite;
    int m_oversizedRecordCount = 0;
    // The pull in flight, whose outcome every caller that joins it awaits.
    struct PullRun
    {
        QPromise<Expected<void>> promise;
    };
    std::shared_ptr<PullRun> m_pull;
    // The keys of every page of the bootstrap in progress: books the account
    // no longer holds are judged against all of them, not the first page.
    QSet<QString> m_bootstrapKeys;
    QHash<QString, qint64> m_cloudFileSizes; // book id → size, not yet written
    bool m_cloudFileSizesBackfilled = false;
    TrashMover m_moveToTrash;
    bool m_queueEnabled = true;
    bool m_applyingRemote = false;
    int m_automaticSyncRequests = 0;
    int m_conflictCount = 0;
    QString m_statusText;
    EntityApplier m_applyEntity;
    NotificationCenter *m_notifications = nullptr;
    LocalStores m_stores;
    std::optional<QString> m_loadedAccount;
    StorageActivator m_activateStorage;
    AccountLoader m_loadAccount;
    struct Activation
    {
        QString account;
        QSet<QString> legacy;
    };
    std::optional<Activation> m_lastActivation;
    // Purges finished in this process, by "<user>|<book>|<deletedAt>".
    QSet<QString> m_cleanedTerminalBooks;
    // Turning sync on.
    QCoro::Task<Expected<void>> runTurnOn(QString account, QString token, quint64 epoch,
                                          QUuid attempt, bool &suspended);
    void setEnabled(bool enabled);
    void setAvailable(bool available);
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
    std::optional<AccountSyncRetentionPlan> m_retentionPlan;
    QMap<QString, QString> m_migrationProblems;
    CloudStorageFullNotice *m_storageFullNotice = nullptr;
    std::optional<QDateTime> m_lastStatusAt;
    // The run's steps.
    BookFileSteps m_bookFiles;
    UserDataRecorder m_recordUserData;
    ScheduledRecorder m_recordScheduled;
    PutBackRecorder m_recordPutBack;
    DeviceIdProvider m_deviceId;
    QHash<QString, PublishBackoff> m_publishBackoff;
    // Mutation batches the service answered, to tell whether a run published.
    quint64 m_answeredMutationBatches = 0;
    // The operations of the batch on its way to the account: a resend of the
    // request carries them even once they left the queue.
    QSet<QString> m_operationsInFlight;
    QCoro::Task<Expected<void>> publishRunMutations(QString userId, QString token);
    QCoro::Task<Expected<void>> rejoinDeletedBook(QString bookId, Book book, QString userId,
                                                  QString token);
    // A book's attempt failed: its problem text, the storage-full notice and
    // one more step of its back-off.
    void notePublishFailure(const QString &bookId, const AccountSyncFailure &failure);
    bool isBackingOff(const QString &bookId) const;

    // --- Scheduling and the account
    // A running task's identity and its cancellation flag: coroutines cannot
    // be cancelled from outside, so each checks its flag after every await.
    struct RunHandle
    {
        QUuid id;
        CancellationToken cancel;
    };
    QCoro::Task<void> runAutomaticTask(QUuid id, CancellationToken cancel);
    QCoro::Task<void> runAutomaticSync(CancellationToken cancel);
    void finishAutomaticSync(const QUuid &id);
    QCoro::Task<void> runSyncTask(QUuid id, CancellationToken cancel, bool alreadyPulled);
    QCoro::Task<void> pollLoop(CancellationToken stop);
    bool isCurrentSyncTask(const QUuid &id) const { return m_syncTask && m_syncTask->id == id; }
    Clock &clock() const;
    bool m_allowsAutomaticSync = false;
    ForegroundQuery m_isForeground;
    DownloadProgressStore *m_downloads = nullptr;
    std::function<void()> m_refreshTransferOwner;
    std::optional<CancellationToken> m_pollToken;
    std::optional<RunHandle> m_automaticTask;
    std::optional<RunHandle> m_syncTask;
    bool m_rerunAfterCurrent = false;
    bool m_syncTaskOwedAgain = false;
    int m_syncTaskRequests = 0;
    NotificationCenter *m_observedCenter = nullptr;
    // The signed-in user and a hash of the token the last reset was made
    // for: each window's launch announces the session again, unchanged.
    std::optional<QString> m_resetSession;
    QString sessionIdentity() const;
    // The journal whose writes put the preferences on disk first (none: no
    // journal's).
    struct PreferencesFlush;
    std::shared_ptr<PreferencesFlush> m_preferencesFlush;
    void writePreferencesBeforeJournal(AccountSyncJournal *journal);

    // --- A run that a passing failure ended is run again by itself.
public:
    // The first wait after such a failure, doubled for each one after it.
    static constexpr std::chrono::seconds runRetryFirstDelay { 5 };
    static constexpr std::chrono::seconds runRetryMaxDelay { 300 };
    // A failure that goes by itself: the service's 429 (its upload limit
    // aside), 502, 503 and 504, an unavailable cloud service, a refused,
    // cut or timed-out connection.
    static bool isPassingFailure(const Error &error);
    // The back-off before retry number `failures` (1 for the first).
    static std::chrono::milliseconds runRetryDelay(int failures);
    // When the next run is due after a passing failure; none without one.
    std::optional<QDateTime> runRetryAt() const { return m_runRetry.at; }
    // Passing failures in a row since the last run that did not fail.
    int runRetryFailures() const { return m_runRetry.failures; }

private:
    // After a run's failure: a passing one waits for the service's
    // Retry-After (a 429) or the back-off, then asks for an automatic sync;
    // any other failure ends the series.
    void noteRunFailure(const Error &error);
    // A run ended without failure: the series ends.
    void clearRunRetry();
    QCoro::Task<void> retryRunAfter(std::chrono::milliseconds delay, CancellationToken stop);
    struct RunRetry
    {
        int failures = 0;
        std::optional<QDateTime> at;
        std::optional<CancellationToken> wait;
    };
    RunRetry m_runRetry;
    // The failure the last status pass showed, for the automatic sync that
    // ran it (none when it ended well).
    std::optional<Error> m_statusPassFailure;
    // The write epoch and revision of the journal last confirmed on disk: a
    // confirmation of the same journal as it stands writes nothing again.
    std::optional<std::pair<quint64, quint64>> m_confirmedOnDisk;
    // Publishing and covers.
    // Queues a "book" upsert of `payload`, saves and publishes the queue.
    QCoro::Task<Expected<void>> queueBookUpsert(QString bookId, JSONValue::Object payload,
                                                QString token);
    QCoro::Task<void> runCoverTask(QUuid id, CancellationToken cancel, QString account,
                                   QString token);
    void cancelCoverTask();
    // Takes the journal's notes of changed records into the books to look at.
    void noteCoverChanges();
    std::optional<QUuid> m_coverTaskID;
    CancellationToken m_coverCancel;
    bool m_coverWalkWhole = true;
    QSet<QString> m_coverBooksToVisit;
    QSet<QString> m_coverInstalledBooks; // the journal's books with an installed cover
    quint64 m_coverRecordsVisited = 0;
    // The uploads under way by book, ended when the book is deleted here.
    QHash<QString, CancellationToken> m_publishing;
    // --- Cloud copies: their verification, the cloud trash, offline pins
    // and the small questions about a book's cloud record.
public:
    // When a book was verified complete (or may next be checked), for the
    // record revision it was checked at.
    using RevisionTime = SyncRevisionTime;
    // A failed check of a revision waits this long before the next one.
    static constexpr std::chrono::seconds verificationSpacing { 300 };
    // A rate-limited check waits at least this long.
    static constexpr std::chrono::seconds rateLimitedSpacing { 60 };
    // Remembered verifications older than this are forgotten on loading.
    static constexpr std::chrono::seconds verifiedCopyLifetime { 86400 };
    // The components a complete copy holds: "original" and "content", and
    // "chunks" and "vectors" when the book has a current index here.
    static QStringList requiredCloudComponents(const QString &bookId);
    // The file record is the payload's file of the component: the same id
    // (a JSON string), book and component, "ready", at least one byte and a
    // 64-character digest.
    static bool satisfiesComponent(const AccountSyncFile &file, const QString &bookId,
                                   const QString &component, const JSONValue &payload);
    // One pass over the library's readable books, checking each synced book
    // whose journal shows a complete copy and that is neither verified at its
    // revision nor waiting out its spacing. Gives way to books the user is
    // waiting for; never fails, never reports to the user.
    QCoro::Task<void> verifyCloudCopies();
    bool isCloudVerificationRunning() const { return m_cloudVerificationRunning; }
    const QHash<QString, RevisionTime> &verifiedCloudBooks() const { return m_verifiedCloudBooks; }
    // Book id to the revision last sent for checking and the earliest time
    // that revision may be checked again.
    const QHash<QString, RevisionTime> &cloudVerificationAttempts() const
    {
        return m_cloudVerificationAttempts;
    }
    // Merges the current account's remembered verifications (younger than a
    // day) into memory; replaces nothing else.
    void loadVerifiedCopies();
    // Stores every verification in memory under the account's key.
    // Writes the book's entry of the remembered verifications.
    void saveVerifiedCopy(const QString &bookId);
    VerifiedCopiesStore m_verifiedCopiesStore;
    // Whether the book counts as running a transfer the user waits for.
    using UserTransfersQuery = std::function<bool()>;
    void setUserTransfersQuery(UserTransfersQuery query)
    {
        m_userTransfersRunning = std::move(query);
    }
    // How a restored or pinned book's files are fetched (the transfer
    // queue's user request in the application; downloadBook without one).
    using BookFetcher = std::function<QCoro::Task<Expected<void>>(QString bookId)>;
    void setBookFetcher(BookFetcher fetcher) { m_fetchBook = std::move(fetcher); }

    // The book's record is deleted and past its recovery period (no purge
    // date counts as past); false for a live book or one the journal lacks.
    bool recoveryPeriodEnded(const QString &bookId);
    // Pins are per account and book; an absent pin reads false.
    bool isOfflinePinned(const QString &bookId) const;
    // Pinning first brings the book's files here (its failure is passed on
    // and nothing is stored); a change of the signed-in user meanwhile ends
    // with the cancellation error. Unpinning stores false.
    QCoro::Task<Expected<void>> setOfflinePinned(QString bookId, bool pinned);
    // Where the book's original lies when it can be read here; none on any
    // failure.
    std::optional<QString> localOriginalFilePath(const QString &bookId) const;

Q_SIGNALS:
    // A book's verified copy or its pin changed.
    void cloudCopiesChanged();

private:
    struct CheckOutcome
    {
        Expected<void> result;
        std::optional<AccountSyncHTTPError> http;
    };
    QCoro::Task<CheckOutcome> checkCloudCopy(QString bookId);
    bool journalShowsCompleteCopy(const QString &bookId, const AccountSyncEntity &entity) const;
    QCoro::Task<Expected<void>> fetchBook(QString bookId);
    // Applies the journal's live records of a book the account took back
    // (progress, bookmarks, threads, messages) but for keys with a change
    // of this device's queued.
    QCoro::Task<Expected<void>> applyOwnRecordsOfBook(QString bookId);
    bool m_cloudVerificationRunning = false;
    QHash<QString, RevisionTime> m_verifiedCloudBooks;
    QHash<QString, RevisionTime> m_cloudVerificationAttempts;
    UserTransfersQuery m_userTransfersRunning;
    BookFetcher m_fetchBook;
};

} // namespace folivo
