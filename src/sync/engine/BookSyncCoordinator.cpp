/*
 * Runs a queue of book transfers, a limited number at a time, and tells every waiting caller how
 * its book ended. A request leaves a waiter and a queue entry. The transfer's outcome then becomes
 * a download state and perhaps a timed retry, before the waiters are resumed and the next book
 * starts. All of this belongs to one owner key and generation: when the key changes, the work is
 * dropped and late results are ignored. A migration lease holds the queue still, and its end takes
 * up the stored list of pending books again. The last part connects the queue to the application's
 * storage, sync engine and bundle folders.
 */
#include "sync/engine/BookSyncCoordinator.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncSchedule.h"

#include "cloud/processing/CloudFailureGuidance.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookSyncError.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/Json.h"
#include "platform/NetworkReachability.h"
#include "platform/UrlError.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/BookSyncKeys.h"
#include "sync/files/SyncPayloadDecoding.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <vector>

namespace folivo {

// A one-time outcome that coroutines wait for: a request waiting for its
// book, or a lease waiting for a transfer to end. Resumed from the event
// loop, never from inside the coordinator's own bookkeeping, so a resumed
// caller cannot re-enter it half-way through a change.
struct BookSyncCoordinator::Waiter
{
    // Empty until the outcome is known. Once set it does not change, and whoever waits afterwards
    // gets it without suspending.
    std::optional<Expected<void>> result;
    std::vector<std::coroutine_handle<>> handles;
};

// Lets a coroutine co_await a Waiter. It shares ownership, so the outcome can still be read after
// the coordinator has dropped its lists or has itself been destroyed. await_resume relies on
// resume() having stored the result before any handle is resumed.
class BookSyncCoordinator::WaiterAwaitable
{
public:
    explicit WaiterAwaitable(std::shared_ptr<Waiter> waiter)
        : m_waiter(std::move(waiter))
    {
    }
    bool await_ready() const { return m_waiter->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { m_waiter->handles.push_back(handle); }
    Expected<void> await_resume() const { return *m_waiter->result; }

private:
    std::shared_ptr<Waiter> m_waiter;
};

void BookSyncCoordinator::resume(const std::shared_ptr<Waiter> &waiter, Expected<void> result)
{
    // The first outcome wins. A waiter that was cancelled keeps that result even if its transfer
    // ends later.
    if (waiter->result)
        return;
    waiter->result = std::move(result);
    std::vector<std::coroutine_handle<>> handles;
    // The handles are taken out of the waiter, so each one is resumed exactly once.
    handles.swap(waiter->handles);
    if (handles.empty())
        return;
    const auto resumeAll = [handles] {
        for (const std::coroutine_handle<> handle : handles)
            handle.resume();
    };
    // Without an application object there is no event loop to post to, so the coroutines are
    // resumed directly.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, resumeAll, Qt::QueuedConnection);
    else
        resumeAll();
}

// ---- Reasons and classes ---------------------------------------------------------------------

QString BookSyncCoordinator::syncPausedReason() { return tr("Sync paused"); }
QString BookSyncCoordinator::notEnoughStorageReason() { return tr("Not enough storage"); }
QString BookSyncCoordinator::waitingForNetworkReason() { return tr("Waiting for network"); }
QString BookSyncCoordinator::syncIncompleteReason() { return tr("Sync incomplete. Tap to retry."); }

// The delay starts at 5 seconds and doubles with each attempt: attempt 1 gives 5 << 0 = 5 s,
// attempt 2 gives 5 << 1 = 10 s. Clamping to 1..maxScheduledRetries keeps the shift from going
// negative or growing without bound.
std::chrono::seconds BookSyncCoordinator::retryDelay(int attempt)
{
    const int n = std::clamp(attempt, 1, maxScheduledRetries);
    return std::chrono::seconds(5 << (n - 1));
}

// Sorts an error into the class that decides the state shown and whether a retry follows. The
// order of the tests matters, since an error can match more than one of them. Book errors other
// than the two named go on to the later tests.
BookSyncCoordinator::FailureClass BookSyncCoordinator::classify(const Error &error)
{
    if (const std::optional<BookSyncError> book = bookSyncErrorCase(error)) {
        if (*book == BookSyncError::Removed)
            return FailureClass::Removed;
        if (*book == BookSyncError::WaitingForSource)
            return FailureClass::WaitingForSource;
    }
    // The sync client's 503 refusal and the cloud's "unavailable for now".
    if ((error.domain == QLatin1String("folivo.sync.http") && error.code == 503)
        || error.domain == QLatin1String("folivo.sync.unavailable")
        || error.domain == QLatin1String("CloudServiceUnavailableError"))
        return FailureClass::Unavailable;
    // Must come before the network test: a cancelled URL request carries the URL error domain too
    // and would otherwise be shown as waiting for the network.
    if (isCancellationError(error) || UrlError::is(error, UrlError::cancelled))
        return FailureClass::Cancelled;
    // File writes report the system's error number (ReplaceFileAtomically,
    // the bundle installs).
    if (error.code == ENOSPC
        && (error.domain == QLatin1String("folivo.file") || error.domain == QLatin1String("POSIX")))
        return FailureClass::DiskFull;
    // The code -3 counts as a network failure in any domain that the tests above have not already
    // claimed.
    if (error.domain == UrlError::domain || error.domain == QLatin1String("QNetworkReply")
        || error.code == -3)
        return FailureClass::Network;
    return FailureClass::Other;
}

// Asked only for failures of class Other, where it chooses the text shown once the scheduled
// retries are used up. It has no influence on whether a retry happens.
bool BookSyncCoordinator::isCloudCopyProblem(const Error &error)
{
    // A package that fails its checks, or bytes that are not the record's.
    return bookSyncErrorCase(error) == BookSyncError::InvalidPackage
        || error.domain == QLatin1String("folivo.sync.digest");
}

// ---- Life ------------------------------------------------------------------------------------

BookSyncCoordinator::BookSyncCoordinator(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // These three are used without a further test. The other services are optional and are tested
    // where they are used.
    Q_ASSERT(m_services.ownerKey && m_services.clock && m_services.downloads);
    // A limit of 0 or less would keep startQueuedTransfers from ever starting a book.
    m_services.limit = std::max(1, m_services.limit);
    m_ownerKey = m_services.ownerKey();
    m_ownerGeneration = QUuid::createUuid();
    // The network is watched only by a queue that stores its pending books, since a returning
    // network sets off retryPending.
    if (m_services.persistsPending && m_services.network) {
        connect(m_services.network, &NetworkReachability::updated, this,
                &BookSyncCoordinator::networkUpdated);
        m_services.network->start();
    }
}

BookSyncCoordinator::~BookSyncCoordinator()
{
    // Callers still waiting get a cancellation, which reaches them from the event loop when this
    // object is already gone. Running transfers and retries notice its end through their guarded
    // pointers.
    cancelRetries();
    cancelRunning();
    cancelWaiters();
}

int BookSyncCoordinator::waiterCount(const QString &bookId) const
{
    return int(m_waiters.value(bookId).size());
}

QStringList BookSyncCoordinator::storedPending() const
{
    if (!m_services.defaults)
        return {};
    return m_services.defaults->get(
        DefaultsKey<QStringList> { m_ownerKey, {}, BookSyncKeys::pending.scope });
}

// ---- Owner -----------------------------------------------------------------------------------

bool BookSyncCoordinator::guard(const QUuid &generation)
{
    // Work carries the generation it was started under. Comparing the key alone would not do:
    // after a change from owner A to B and back to A the key matches again, but the generation of
    // A's earlier work does not.
    if (generation == m_ownerGeneration && m_ownerKey == m_services.ownerKey())
        return true;
    refreshOwner();
    return false;
}

// Catches up with a change of owner. It runs at the start of requests, retries and lease calls, so
// no work of the previous owner is mixed with the new one's. An unchanged key costs only the
// comparison.
void BookSyncCoordinator::refreshOwner()
{
    const QString key = m_services.ownerKey();
    if (key == m_ownerKey)
        return;
    // The new owner first: whatever the cancellations below finish at once
    // then fails its guard.
    m_ownerKey = key;
    m_ownerGeneration = QUuid::createUuid();
    // endMigrationLease compares this generation with the current one. Without handing it on, the
    // holder could no longer end its lease after an owner change, and the queue would stay
    // suspended.
    if (!m_migrationLease) {
        m_migrationOwnerGeneration.reset();
        m_suspended = false;
    } else {
        // The lease passes to the new owner; the queue stays suspended.
        m_migrationOwnerGeneration = m_ownerGeneration;
    }
    cancelRunning();
    cancelRetries();
    cancelWaiters();
    m_queue.clear();
    m_active.clear();
    m_activeUserInitiated.clear();
    m_attempts.clear();
    m_waitingForSources.clear();
    // The old owner's list stays under its key; the new owner's is read by
    // the next retryAllPending.
}

void BookSyncCoordinator::cancelRunning()
{
    // The table is emptied before the tokens are cancelled, because a cancelled transfer may end
    // at once and change the table during the loop. cancelRetries and cancelWaiters follow the
    // same pattern.
    const QHash<QString, Running> running = std::exchange(m_runningTasks, {});
    for (const Running &task : running)
        task.token.cancel();
}

void BookSyncCoordinator::cancelRetries()
{
    const QHash<QString, CancellationToken> retries = std::exchange(m_retryTasks, {});
    for (const CancellationToken &token : retries)
        token.cancel();
}

void BookSyncCoordinator::cancelWaiters()
{
    const QHash<QString, QList<std::shared_ptr<Waiter>>> waiters = std::exchange(m_waiters, {});
    for (const QList<std::shared_ptr<Waiter>> &list : waiters) {
        for (const std::shared_ptr<Waiter> &waiter : list)
            resume(waiter, AccountSyncCoordinator::cancellationError());
    }
}

// ---- Requests --------------------------------------------------------------------------------

bool BookSyncCoordinator::isBlocked(const QString &bookId) const
{
    // A tombstone blocks a book only while account storage is inactive. A local removal blocks it
    // in both cases.
    const bool active = m_services.storageActive && m_services.storageActive();
    if (!active && m_services.isTombstoned && m_services.isTombstoned(bookId))
        return true;
    return m_services.isLocallyRemoved && m_services.isLocallyRemoved(bookId);
}

// Queues a book, or joins a transfer already under way, and waits for its outcome. Several callers
// may ask for the same book: each has its own waiter, and all of them get the result of the one
// transfer.
QCoro::Task<Expected<void>> BookSyncCoordinator::requestBook(QString bookId, bool userInitiated)
{
    refreshOwner();
    // The id names files and requests further on.
    if (!AccountSyncStorage::isSafePathComponent(bookId))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);
    // A user's request starts afresh: it lifts the local removal, drops a retry that is still
    // waiting and sets the failure count to 0. This has to happen before the block test, which
    // would otherwise still see the removal.
    if (userInitiated) {
        if (m_services.clearLocallyRemoved)
            m_services.clearLocallyRemoved(bookId);
        if (const auto retry = m_retryTasks.find(bookId); retry != m_retryTasks.end()) {
            const CancellationToken token = *retry;
            m_retryTasks.erase(retry);
            token.cancel();
        }
        m_attempts.insert(bookId, 0);
        m_activeUserInitiated.insert(bookId);
    }
    // Even a user's request can end here, because clearing the local removal does not lift a
    // tombstone.
    if (isBlocked(bookId)) {
        m_activeUserInitiated.remove(bookId);
        co_return makeBookSyncError(BookSyncError::Removed);
    }
    const auto waiter = std::make_shared<Waiter>();
    // The waiter is registered before any transfer starts. An operation that ends without
    // suspending completes the book inside startQueuedTransfers, and the waiter must be in the
    // list by then.
    m_waiters[bookId].append(waiter);
    if (!m_active.contains(bookId)) {
        // A user's book goes to the front, also when it was queued already: with A, B, C queued, a
        // request for C gives C, A, B. Background requests join the end and keep an existing
        // place.
        if (userInitiated) {
            m_queue.removeAll(bookId);
            m_queue.prepend(bookId);
        } else if (!m_queue.contains(bookId)) {
            m_queue.append(bookId);
        }
    }
    persistPending();
    startQueuedTransfers();
    // Nothing of the coordinator is touched after the wait: it may be gone.
    WaiterAwaitable done(waiter);
    co_return co_await done;
}

// Returns the outcome of a user's request, but with the reason shown for the book as the error
// text. Domain and code are kept, so the error can still be classified.
QCoro::Task<Expected<void>> BookSyncCoordinator::requestForLibrary(QString bookId)
{
    const QPointer<DownloadProgressStore> downloads(m_services.downloads);
    const Expected<void> outcome = co_await requestBook(bookId, true);
    if (outcome || !downloads)
        co_return outcome;
    const std::optional<BookDownloadState> state = downloads->state(bookId);
    // finishTransfer sets the download state before it resumes the waiters, so the reason of this
    // failure is normally in place by now. Without a failed or paused state that has a reason, the
    // original error is returned.
    if (!state || state->reason.isEmpty()
        || (state->kind != BookDownloadState::Kind::failed
            && state->kind != BookDownloadState::Kind::paused))
        co_return outcome;
    co_return Error(outcome.error().domain, outcome.error().code, state->reason);
}

QCoro::Task<void> BookSyncCoordinator::request(QString bookId, bool userInitiated)
{
    const Expected<void> outcome = co_await requestBook(std::move(bookId), userInitiated);
    Q_UNUSED(outcome);
}

// ---- Transfers -------------------------------------------------------------------------------

void BookSyncCoordinator::startQueuedTransfers()
{
    // While suspended, requests are still queued and their callers wait. endMigrationLease starts
    // them.
    if (m_suspended)
        return;
    // Both conditions are read anew in every round, because a transfer that ends at once calls
    // back into this method. With a limit of 3, two active books and four queued ones, one book is
    // started.
    while (m_active.size() < m_services.limit && !m_queue.isEmpty()) {
        const QString bookId = m_queue.takeFirst();
        // The book is marked active and entered in the running table before its operation starts,
        // so a transfer that ends immediately finds both entries to remove.
        m_active.insert(bookId);
        Running running;
        running.ended = std::make_shared<Waiter>();
        m_runningTasks.insert(bookId, running);
        (void)runTransfer(bookId, m_ownerGeneration, running);
    }
}

QCoro::Task<void> BookSyncCoordinator::runTransfer(QString bookId, QUuid generation,
                                                   Running running)
{
    const QPointer<BookSyncCoordinator> self(this);
    // Copied into the coroutine, so the function object lasts through the wait even if the
    // coordinator and its services do not.
    const Operation operation = m_services.operation;
    // The outcome when no operation is set: the book is treated as waiting for its source.
    Expected<void> outcome = makeBookSyncError(BookSyncError::WaitingForSource);
    if (operation)
        outcome = co_await operation(bookId, running.token);
    if (self)
        self->finishTransfer(bookId, generation, outcome);
    // Signalled even when the coordinator is gone or the owner has changed, so a lease waiting for
    // this transfer is not left hanging.
    resume(running.ended, Expected<void>());
}

void BookSyncCoordinator::finishTransfer(const QString &bookId, const QUuid &generation,
                                         const Expected<void> &outcome)
{
    // An outcome from an earlier owner changes nothing. Its waiters were given a cancellation when
    // the owner changed.
    if (!guard(generation))
        return;
    DownloadProgressStore &downloads = *m_services.downloads;
    if (outcome) {
        m_attempts.remove(bookId);
        m_waitingForSources.remove(bookId);
        downloads.clear(bookId);
        complete(bookId, outcome);
        return;
    }

    const Error &error = outcome.error();
    Diagnostics::print(QStringLiteral("[folivo:sync] Book transfer failed ") + bookId
                           + QStringLiteral(": "),
                       error.localizedDescription);
    const FailureClass kind = classify(error);
    // The number of this failure: 1 for the first since the count was last cleared or set to 0. It
    // is stored further down, and only if the failure counts.
    const int attempt = m_attempts.value(bookId) + 1;
    switch (kind) {
    case FailureClass::Removed:
        downloads.clear(bookId);
        break;
    case FailureClass::WaitingForSource:
        m_waitingForSources.insert(bookId);
        downloads.markWaitingForSource(bookId);
        break;
    // Both are shown as paused, but an unavailable service is counted and retried below while a
    // cancellation is not.
    case FailureClass::Unavailable:
    case FailureClass::Cancelled:
        downloads.markPaused(bookId, syncPausedReason());
        break;
    case FailureClass::DiskFull:
        downloads.markPaused(bookId, notEnoughStorageReason());
        break;
    case FailureClass::Network:
        downloads.markPaused(bookId, waitingForNetworkReason());
        break;
    case FailureClass::Other:
        // Until the scheduled retries are used up, the text is the general one. From attempt
        // maxScheduledRetries + 1 on, a damaged or mismatched cloud copy is named as the cause,
        // since trying again has not helped.
        downloads.markFailed(bookId,
                             attempt > maxScheduledRetries && isCloudCopyProblem(error)
                                 ? CloudFailureGuidance::cloudCopyProblemReason()
                                 : syncIncompleteReason());
        break;
    }

    // A cancelled transfer is neither counted nor retried, nor is a book
    // that is no longer to come here.
    if (kind != FailureClass::Cancelled && !isBlocked(bookId)) {
        // The count is stored even when no retry follows. A value above maxScheduledRetries makes
        // resumeTransfers pass over the book until retryPending or a user's request resets the
        // count.
        m_attempts.insert(bookId, attempt);
        if (attempt <= maxScheduledRetries)
            scheduleRetry(bookId, attempt);
    }
    // Comes last, because the pending list is written in there from the failure counts and retry
    // timers set above.
    complete(bookId, outcome);
}

void BookSyncCoordinator::complete(const QString &bookId, const Expected<void> &result)
{
    // Taking the book out of the active set frees its slot, which startQueuedTransfers fills at
    // the end.
    m_active.remove(bookId);
    m_activeUserInitiated.remove(bookId);
    m_runningTasks.remove(bookId);
    // The list is removed as a whole, so a request made from now on waits for the next transfer
    // and not for this result.
    const QList<std::shared_ptr<Waiter>> waiters = m_waiters.take(bookId);
    for (const std::shared_ptr<Waiter> &waiter : waiters)
        resume(waiter, result);
    persistPending();
    startQueuedTransfers();
}

// ---- Retries ---------------------------------------------------------------------------------

void BookSyncCoordinator::scheduleRetry(const QString &bookId, int attempt)
{
    const CancellationToken token;
    // Stored before the wait begins, so a user's request, an owner change or a lease can cancel
    // the timer through the same token.
    m_retryTasks.insert(bookId, token);
    (void)retryAfter(bookId, m_ownerGeneration, retryDelay(attempt), token);
}

QCoro::Task<void> BookSyncCoordinator::retryAfter(QString bookId, QUuid generation,
                                                  std::chrono::seconds delay,
                                                  CancellationToken token)
{
    const QPointer<BookSyncCoordinator> self(this);
    Clock &clock = *m_services.clock;
    const std::chrono::milliseconds wait = delay;
    // A false result means that the wait was cancelled, and whoever cancelled it has already dealt
    // with the table entry. After a full wait the coordinator may still be gone.
    const bool slept = co_await clock.sleepFor(wait, token);
    if (!slept || !self)
        co_return;
    self->retryTimerFired(bookId, generation);
}

void BookSyncCoordinator::retryTimerFired(const QString &bookId, const QUuid &generation)
{
    if (!guard(generation))
        return;
    // Removed first, because resumeTransfers skips books that have a retry entry.
    m_retryTasks.remove(bookId);
    resumeTransfers({ bookId });
}

// Asks for the given books in the background and passes over those that are blocked, already asked
// for or not due. Storage activation is read once for the whole list.
void BookSyncCoordinator::resumeTransfers(const QStringList &bookIds)
{
    refreshOwner();
    const bool storageActive = m_services.storageActive && m_services.storageActive();
    for (const QString &bookId : bookIds) {
        // Ids from the stored list name files further on.
        if (!AccountSyncStorage::isSafePathComponent(bookId))
            continue;
        if (m_services.isLocallyRemoved && m_services.isLocallyRemoved(bookId))
            continue;
        if (!storageActive && m_services.isTombstoned && m_services.isTombstoned(bookId))
            continue;
        // When the missing source has turned up, the book starts again with a count of 0, so
        // earlier failures do not keep it out at the limit test below.
        if (m_waitingForSources.contains(bookId) && m_services.sourceArrived
            && m_services.sourceArrived(bookId)) {
            m_waitingForSources.remove(bookId);
            m_attempts.insert(bookId, 0);
        }
        // Skips books that already have a caller waiting, still lack their source, have their own
        // retry timer or have used up their retries. A count equal to maxScheduledRetries still
        // passes, because that last retry has yet to run.
        if (m_waiters.contains(bookId) || m_waitingForSources.contains(bookId)
            || m_retryTasks.contains(bookId) || m_attempts.value(bookId) > maxScheduledRetries)
            continue;
        // A background request; its outcome is shown in the download store.
        (void)requestBook(bookId, false);
    }
}

// Gives every unfinished book another try: those in the owner's stored list and those with a
// failure count in memory. The owner is refreshed first, so the list read is the current owner's.
void BookSyncCoordinator::retryPending()
{
    refreshOwner();
    QSet<QString> ids;
    if (m_services.persistsPending) {
        const QStringList stored = storedPending();
        ids = QSet<QString>(stored.begin(), stored.end());
    }
    for (auto it = m_attempts.cbegin(); it != m_attempts.cend(); ++it)
        ids.insert(it.key());
    // Counts and timers must go before resumeTransfers, which would skip the books because of
    // them. Books still waiting for a source are kept back until it arrives.
    m_attempts.clear();
    cancelRetries();
    QStringList ordered = ids.values();
    // The ids come from a set without a fixed order. Sorting makes the order of the requests the
    // same each time.
    ordered.sort();
    resumeTransfers(ordered);
}

QCoro::Task<void> BookSyncCoordinator::retryAllPending()
{
    retryPending();
    co_return;
}

void BookSyncCoordinator::persistPending()
{
    // If the storage already names another owner but refreshOwner has not run yet, the books in
    // memory are the old owner's, and nothing is written.
    if (!m_services.persistsPending || !m_services.defaults || m_ownerKey != m_services.ownerKey())
        return;
    // Pending means queued, running, counted as failed or due for a retry. A book waiting for its
    // source stays in the list through its failure count.
    QSet<QString> ids(m_queue.begin(), m_queue.end());
    ids.unite(m_active);
    for (auto it = m_attempts.cbegin(); it != m_attempts.cend(); ++it)
        ids.insert(it.key());
    for (auto it = m_retryTasks.cbegin(); it != m_retryTasks.cend(); ++it)
        ids.insert(it.key());
    QStringList pending;
    for (const QString &bookId : std::as_const(ids)) {
        if (!isBlocked(bookId))
            pending.append(bookId);
    }
    pending.sort();
    m_services.defaults->set(
        DefaultsKey<QStringList> { m_ownerKey, {}, BookSyncKeys::pending.scope }, pending);
}

// ---- Migration lease -------------------------------------------------------------------------

QCoro::Task<void> BookSyncCoordinator::beginMigrationLease(QUuid lease)
{
    // Stops the queue for a migration and returns once the running transfers have ended, so none
    // of them is still writing book files when the migration begins. The id names the holder, and
    // a later lease replaces an earlier one.
    const QPointer<BookSyncCoordinator> self(this);
    refreshOwner();
    m_migrationLease = lease;
    m_migrationOwnerGeneration = m_ownerGeneration;
    const QUuid startingGeneration = m_ownerGeneration;
    // Set before the transfers are cancelled: each one that ends calls startQueuedTransfers, which
    // would otherwise start the next book.
    m_suspended = true;
    persistPending();
    // Each running transfer ends through finishTransfer, normally with a
    // cancellation: shown as paused, not counted, its waiters told.
    std::vector<std::shared_ptr<Waiter>> endings;
    // Endings and tokens are collected before the first cancellation, because a transfer that ends
    // at once removes itself from the running table.
    std::vector<CancellationToken> tokens;
    for (const Running &running : std::as_const(m_runningTasks)) {
        endings.push_back(running.ended);
        tokens.push_back(running.token);
    }
    for (const CancellationToken &token : tokens)
        token.cancel();
    cancelRetries();
    // Waits on each transfer's own end signal and not on its book's waiters, which an owner change
    // may have cancelled while the operation was still running.
    for (const std::shared_ptr<Waiter> &ending : endings) {
        WaiterAwaitable ended(ending);
        const Expected<void> end = co_await ended;
        Q_UNUSED(end);
    }
    // If the coordinator has gone, or a newer lease or owner has taken over during the wait, the
    // queue is no longer this call's to clear.
    if (!self || self->m_migrationLease != lease || self->m_ownerGeneration != startingGeneration
        || self->m_ownerKey != self->m_services.ownerKey())
        co_return;
    // The stored list is not written again: the books queued now go on
    // after the lease.
    self->cancelWaiters();
    // Only the memory is emptied. The books in the stored list are asked for again by retryPending
    // when the lease ends.
    self->m_queue.clear();
    self->m_attempts.clear();
    self->m_waitingForSources.clear();
}

void BookSyncCoordinator::endMigrationLease(QUuid lease)
{
    refreshOwner();
    // Only the current holder can end the suspension. The late end of a replaced lease is ignored,
    // and the queue stays still for the newer one.
    if (m_migrationLease != lease || m_migrationOwnerGeneration != m_ownerGeneration
        || m_ownerKey != m_services.ownerKey())
        return;
    m_migrationLease.reset();
    m_migrationOwnerGeneration.reset();
    // Lifted before retryPending, whose requests can then start their transfers at once.
    m_suspended = false;
    retryPending();
    // Books requested during the lease already have waiters, so retryPending passes over them.
    // This call starts them even when there was nothing else to take up.
    startQueuedTransfers();
}

// ---- Network ---------------------------------------------------------------------------------

void BookSyncCoordinator::networkUpdated(bool usable)
{
    // Losing the network changes nothing here: transfers under way fail by themselves and are then
    // shown as waiting for it. Its return gives all pending books a fresh count.
    if (!usable)
        return;
    retryPending();
    if (m_services.networkReturned)
        m_services.networkReturned();
}

// ---- The application's queue ---------------------------------------------------------------

namespace {

// What one transfer needs, copied into every operation. The engine and the download store may go
// before it, but the storage must outlive it.
struct StandardTransfer
{
    AccountSyncStorage *storage = nullptr;
    QPointer<AccountSyncCoordinator> engine;
    QPointer<DownloadProgressStore> downloads;
};

// While account storage is active the book comes from the account (the sync
// engine's download); before, from its bundle folder.
QCoro::Task<Expected<void>> transferStandardBook(StandardTransfer parts, QString bookId,
                                                 CancellationToken token)
{
    // Decided when each transfer starts, so books queued before the activation of account storage
    // are fetched from the account afterwards.
    if (parts.storage->isStorageActivated()) {
        if (!parts.engine)
            co_return AccountSyncCoordinator::cancellationError();
        co_return co_await parts.engine->bookFiles().downloadBookFiles(bookId);
    }
    BookBundleManager::BundleTransfer transfer;
    transfer.downloads = parts.downloads.data();
    transfer.token = token;
    co_return co_await BookBundleManager::installFromBundle(bookId, std::move(transfer));
}

} // namespace

// Connects the queue to the application's parts. The storage and the tombstone manager are
// captured as plain pointers and must outlive the queue.
BookSyncCoordinator::Services BookSyncCoordinator::standard(const StandardParts &parts)
{
    Services services;
    services.defaults = &parts.storage->defaults();
    services.clock = parts.clock;
    services.downloads = parts.downloads;
    AccountSyncStorage *storage = parts.storage;
    // The storage's scoped key for the pending list serves both as the place of that list and as
    // the owner's identity. A change of this string is what refreshOwner sees as a new owner.
    services.ownerKey
        = [storage] { return storage->scopedDefaultsKey(BookSyncKeys::pending.name); };
    services.storageActive = [storage] { return storage->isStorageActivated(); };
    TombstoneManager *tombstones = parts.tombstones;
    services.isTombstoned
        = [tombstones](const QString &bookId) { return tombstones->isDeleted(bookId); };
    services.isLocallyRemoved = &LocalBookStore::isLocallyRemoved;
    services.clearLocallyRemoved = &LocalBookStore::clearLocallyRemoved;
    services.sourceArrived
        = [storage](const QString &bookId) { return bundleSourceExists(*storage, bookId); };
    StandardTransfer transfer { storage, parts.engine, parts.downloads };
    services.operation = [transfer](QString bookId, CancellationToken token) {
        return transferStandardBook(transfer, std::move(bookId), std::move(token));
    };
    // At most three books are transferred at the same time.
    services.limit = 3;
    services.persistsPending = true;
    services.network = parts.network;
    QPointer<AccountSyncCoordinator> engine(parts.engine);
    services.networkReturned = [engine] {
        if (engine)
            engine->schedule().requestAutomaticSync(false);
    };
    return services;
}

// Tells whether a book's source has arrived: its manifest must be readable and name a body file,
// and that file must exist in the book's bundle folder. Each failure on the way simply means "not
// yet", so the book goes on waiting.
bool BookSyncCoordinator::bundleSourceExists(const AccountSyncStorage &storage,
                                             const QString &bookId)
{
    if (!AccountSyncStorage::isSafePathComponent(bookId))
        return false;
    const QString books = storage.localBooksDirectory();
    // The folder may not exist yet. If it cannot be created, opening the manifest fails and the
    // answer is false.
    QDir().mkpath(books);
    QFile file(QDir(books).filePath(bookId + QStringLiteral(".manifest.json")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const JsonResult<BundleManifest> manifest = Json::fromBytes<BundleManifest>(file.readAll());
    if (!manifest.ok() || !manifest.value().bodyFileName)
        return false;
    // A plain file name, and never one that names a folder.
    const QString body = *manifest.value().bodyFileName;
    // A manifest naming "a/b.pdf" is refused, because its file name part "b.pdf" differs from the
    // whole. The backslash needs its own test, since Qt treats it as a separator only on Windows.
    if (body.isEmpty() || body == QLatin1String(".") || body == QLatin1String("..")
        || QFileInfo(body).fileName() != body || body.contains(QLatin1Char('\\')))
        return false;
    const QString bundle
        = QDir(storage.bundlesRootPath())
              .filePath(bookId + QLatin1Char('.') + BookBundleManager::bundleExtension);
    // A folder of that name does not count as the body.
    return QFileInfo(QDir(bundle).filePath(body)).isFile();
}

} // namespace folivo
