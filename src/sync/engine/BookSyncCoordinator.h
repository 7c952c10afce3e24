#pragma once

#include "cloud/bundles/BookBundleInstall.h"
#include "library/store/AccountSyncTrigger.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "sync/engine/AccountSyncMigrationEnvironment.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class AccountSyncCoordinator;
class AccountSyncStorage;
class Clock;
class Defaults;
class DownloadProgressStore;
class NetworkReachability;
class TombstoneManager;

// Brings books' files onto this device, book by book: an ordered queue of
// book ids, at most `limit` transfers at once, any number of callers waiting
// for the same book, retries of a failed book after 5, 10, 20, 40 and 80 s
// (then it waits for a user request or retryAllPending), every book's state
// in the download progress store, and the books still to transfer kept per
// owner across launches. It starts again when the network comes back and
// when the application becomes active, and stands still while the account
// migration holds its lease.
//
// Everything it knows belongs to one owner: the account-scoped form of
// "folivo.bookSync.pending", which changes with the signed-in user and when
// account storage becomes active, and under which the owner's pending list
// is stored. When the owner changes, all work of the old owner is cancelled
// and forgotten; late completions of it change nothing.
//
// One per composition root, on the GUI thread. It sends no request itself:
// each transfer is its `operation`.
class BookSyncCoordinator : public QObject,
                            public BookBundleManager::BookSyncRequests,
                            public BookTransferLease,
                            public AccountSyncTrigger::TransferQueue
{
    Q_OBJECT
public:
    // The transfer of one book; it should stop early once the token is
    // cancelled (ending with a cancellation error).
    using Operation
        = std::function<QCoro::Task<Expected<void>>(QString bookId, CancellationToken token)>;

    struct Services
    {
        Defaults *defaults = nullptr; // required: the pending lists
        Clock *clock = nullptr; // required: the retry delays
        DownloadProgressStore *downloads = nullptr; // required: the books' states
        // The owner key (see the class comment).
        std::function<QString()> ownerKey;
        // Account storage is active (a tombstone then no longer stops a book).
        std::function<bool()> storageActive;
        std::function<bool(const QString &bookId)> isTombstoned;
        // This device's removed list.
        std::function<bool(const QString &bookId)> isLocallyRemoved;
        std::function<void(const QString &bookId)> clearLocallyRemoved;
        // The source of a book waiting for it has arrived (its bundle's body
        // file exists); read when the book would be resumed.
        std::function<bool(const QString &bookId)> sourceArrived;
        Operation operation;
        int limit = 3; // below 1 counts as 1
        // Whether the pending list is stored and the network watched.
        bool persistsPending = true;
        // Watched while persistsPending: every usable update retries the
        // pending books and calls networkReturned. Not owned; may be null.
        NetworkReachability *network = nullptr;
        std::function<void()> networkReturned;
    };

    // What the application's queue is made of.
    struct StandardParts
    {
        AccountSyncStorage *storage = nullptr;
        TombstoneManager *tombstones = nullptr;
        AccountSyncCoordinator *engine = nullptr;
        DownloadProgressStore *downloads = nullptr;
        Clock *clock = nullptr;
        NetworkReachability *network = nullptr;
    };
    // The application's queue: three at once, the pending list stored, and
    // each transfer the sync engine's download while account storage is
    // active, else the install from the book's bundle folder.
    static Services standard(const StandardParts &parts);
    // A book waiting for its source may go again: its manifest in the local
    // books folder reads, names a plain body file name, and that file exists
    // in the book's bundle folder.
    static bool bundleSourceExists(const AccountSyncStorage &storage, const QString &bookId);

    static constexpr int maxScheduledRetries = 5;
    // The delay before retry n (1 to 5): 5 × 2^(n−1) seconds.
    static std::chrono::seconds retryDelay(int attempt);

    explicit BookSyncCoordinator(Services services, QObject *parent = nullptr);
    ~BookSyncCoordinator() override;

    // Returns once the book's transfer has succeeded; fails with the
    // transfer's error, BookSyncError::Removed (a tombstoned book while
    // account storage is off, or a book removed on this device), or a
    // cancellation error when the owner changes or a migration lease clears
    // the waiters. A user-initiated request first takes the book off the
    // removed list, forgets its failures and its scheduled retry, and jumps
    // the queue.
    QCoro::Task<Expected<void>> requestBook(QString bookId, bool userInitiated);
    // The library's request to open a book not on this device: a
    // user-initiated request whose failure carries, as its text, the reason
    // the book's state shows (the library tells the damaged cloud copy by it).
    QCoro::Task<Expected<void>> requestForLibrary(QString bookId);
    // The bundle code's request: as above, the outcome dropped.
    QCoro::Task<void> request(QString bookId, bool userInitiated) override;

    // Requests in the background each listed book that may go now (not
    // removed, not waiting for its source or a retry, not given up).
    void resumeTransfers(const QStringList &bookIds);
    // Forgets all failure counts and scheduled retries and resumes every
    // pending book (the stored list and the counted ones).
    void retryPending();
    QCoro::Task<void> retryAllPending() override;
    // Follows the current owner; on a change cancels and forgets all work.
    void refreshOwner();

    // Stops the queue for a migration; returns once every transfer that was
    // running has ended. Waiters are then cancelled and the queue emptied,
    // but the stored list stays for the time after the lease.
    QCoro::Task<void> beginMigrationLease(QUuid lease) override;
    // Releases the queue when `lease` is the current lease of this owner.
    void endMigrationLease(QUuid lease) override;

    // ---- State, for views and tests
    const QStringList &queued() const { return m_queue; }
    const QSet<QString> &active() const { return m_active; }
    // Books asked for by the user whose transfer has not finished.
    const QSet<QString> &activeUserInitiated() const { return m_activeUserInitiated; }
    bool isSuspended() const { return m_suspended; }
    int attempts(const QString &bookId) const { return m_attempts.value(bookId); }
    bool hasScheduledRetry(const QString &bookId) const { return m_retryTasks.contains(bookId); }
    bool isWaitingForSource(const QString &bookId) const
    {
        return m_waitingForSources.contains(bookId);
    }
    int waiterCount(const QString &bookId) const;
    QString ownerKey() const { return m_ownerKey; }
    QUuid ownerGeneration() const { return m_ownerGeneration; }
    // The pending list stored for the current owner.
    QStringList storedPending() const;

    // The reasons shown for a paused or failed transfer.
    static QString syncPausedReason();
    static QString notEnoughStorageReason();
    static QString waitingForNetworkReason();
    static QString syncIncompleteReason();

private:
    struct Waiter;
    class WaiterAwaitable;
    struct Running
    {
        CancellationToken token;
        std::shared_ptr<Waiter> ended; // resumed when the transfer has ended
    };
    // How a failure is shown, counted and retried.
    enum class FailureClass {
        Removed,
        WaitingForSource,
        Unavailable,
        Cancelled,
        DiskFull,
        Network,
        Other
    };

    static FailureClass classify(const Error &error);
    static bool isCloudCopyProblem(const Error &error);
    static void resume(const std::shared_ptr<Waiter> &waiter, Expected<void> result);

    bool guard(const QUuid &generation);
    bool isBlocked(const QString &bookId) const;
    void persistPending();
    void startQueuedTransfers();
    QCoro::Task<void> runTransfer(QString bookId, QUuid generation, Running running);
    void finishTransfer(const QString &bookId, const QUuid &generation,
                        const Expected<void> &outcome);
    void scheduleRetry(const QString &bookId, int attempt);
    QCoro::Task<void> retryAfter(QString bookId, QUuid generation, std::chrono::seconds delay,
                                 CancellationToken token);
    void retryTimerFired(const QString &bookId, const QUuid &generation);
    void complete(const QString &bookId, const Expected<void> &result);
    void cancelRunning();
    void cancelRetries();
    void cancelWaiters();
    void networkUpdated(bool usable);

    Services m_services;
    QStringList m_queue;
    QSet<QString> m_active;
    QSet<QString> m_activeUserInitiated;
    QHash<QString, Running> m_runningTasks;
    bool m_suspended = false;
    std::optional<QUuid> m_migrationLease;
    std::optional<QUuid> m_migrationOwnerGeneration;
    QString m_ownerKey;
    QUuid m_ownerGeneration;
    QHash<QString, QList<std::shared_ptr<Waiter>>> m_waiters;
    QHash<QString, int> m_attempts;
    QSet<QString> m_waitingForSources;
    QHash<QString, CancellationToken> m_retryTasks;
};

} // namespace folivo
