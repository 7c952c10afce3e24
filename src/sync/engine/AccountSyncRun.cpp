// One sync run's body, and the state of sync the views are shown.
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncDigestCatchUp.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "cloud/transfers/CloudStorageFullNotice.h"
#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/LibraryEvents.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlError.h"
#include "platform/WorkGate.h"
#include "service/ServiceTransport.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/journal/SyncDate.h"
#include "sync/transport/AccountSyncClient.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSyncRun, "folivo.sync.run")

// Each step's wall time, at debug level ("sync.run step <name> <ms> ms"):
// where a run's time goes, read by the benchmarks.
class StepClock
{
public:
    // The clock starts with the object, so the first step reported also covers whatever ran
    // between construction and its done() call.
    StepClock() { m_timer.start(); }
    // Prints the time since the previous done(), then starts over, so the steps never overlap.
    // Nanoseconds are divided by 1e6: 2,500,000 ns prints as 2.500 ms. A skipped step still prints
    // its line with next to no time, while a run that returns early prints none for the step it
    // ended in.
    void done(const char *step)
    {
        qCDebug(lcSyncRun, "sync.run step %s %.3f ms", step, double(m_timer.nsecsElapsed()) / 1e6);
        m_timer.restart();
    }

private:
    QElapsedTimer m_timer;
};

} // namespace

// Drops the run's listing when the run ends, however it ends.
struct AccountSyncRun::RunLibraryScope
{
    // Guarded, because this scope lives in the frame of a suspended run and the coordinator may be
    // destroyed before that frame is.
    QPointer<AccountSyncCoordinator> coordinator;
    explicit RunLibraryScope(AccountSyncCoordinator *c)
        : coordinator(c)
    {
    }
    ~RunLibraryScope()
    {
        // Both forms of the listing go: the one takeRunLibrary() kept, and an early one still
        // untaken because the run ended before its listing step. Left in place, either could be
        // picked up by the next run.
        if (coordinator) {
            coordinator->m_runLibrary.reset();
            coordinator->m_earlyRunListing.reset();
        }
    }
};

void AccountSyncServiceStatus::setSyncing(bool syncing)
{
    if (m_engine.m_isSyncing == syncing)
        return;
    // Written before the signal, so a slot that reads the engine's state sees the new value. The
    // other setters here keep the same order.
    m_engine.m_isSyncing = syncing;
    Q_EMIT m_engine.isSyncingChanged(syncing);
}

void AccountSyncPublishing::setOversizedRecordCount(int count)
{
    if (m_engine.m_oversizedRecordCount == count)
        return;
    m_engine.m_oversizedRecordCount = count;
    Q_EMIT m_engine.oversizedRecordCountChanged(count);
}

void AccountSyncServiceStatus::setQuota(qint64 quotaBytes, qint64 usedBytes)
{
    // The two numbers travel as a pair under one signal; a change of either is enough to send it,
    // and an identical answer from the service sends nothing.
    if (m_engine.m_quotaBytes == quotaBytes && m_engine.m_usedBytes == usedBytes)
        return;
    m_engine.m_quotaBytes = quotaBytes;
    m_engine.m_usedBytes = usedBytes;
    Q_EMIT m_engine.quotaChanged();
}

void AccountSyncServiceStatus::setRetentionPlan(const std::optional<AccountSyncRetentionPlan> &plan)
{
    // There is no comparison here, unlike in the neighbouring setters: each call signals, even
    // when the plan is the same as before.
    m_engine.status().m_retentionPlan = plan;
    Q_EMIT m_engine.retentionPlanChanged();
}

void AccountSyncServiceStatus::setMigrationProblem(const QString &bookId, const QString &text)
{
    // value() gives an empty string for a book that has no entry, so the text alone cannot tell
    // "no problem" from "a problem with an empty text". The contains() check makes sure the first
    // problem of a book is stored and signalled whatever its text.
    if (m_engine.m_migrationProblems.value(bookId) == text
        && m_engine.m_migrationProblems.contains(bookId))
        return;
    m_engine.m_migrationProblems.insert(bookId, text);
    Q_EMIT m_engine.migrationProblemsChanged();
}

void AccountSyncServiceStatus::clearMigrationProblem(const QString &bookId)
{
    // remove() reports whether an entry was there, so clearing a book without a problem, as each
    // successful publish does, stays silent.
    if (m_engine.m_migrationProblems.remove(bookId))
        Q_EMIT m_engine.migrationProblemsChanged();
}

void AccountSyncServiceStatus::clearMigrationProblems()
{
    if (m_engine.m_migrationProblems.isEmpty())
        return;
    m_engine.m_migrationProblems.clear();
    Q_EMIT m_engine.migrationProblemsChanged();
}

namespace {

// Pool work over the library's folders holds the store's gate, which the
// root closes (and waits for) before its storage goes: a listing that
// outlives its run (an early one dropped, a page closed) then finds nothing
// instead of a store that is gone.
template <typename Work> auto runOverLibrary(Work work)
{
    using Result = decltype(work());
    // Fetched on the calling thread and then owned by the work itself, so the gate still exists
    // when the pool gets round to running it, however late that is.
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    return QtConcurrent::run([gate = std::move(gate), work = std::move(work)]() -> Result {
        // The pass is held until work() has returned, which is what a closing gate waits for.
        // Without a pass the result is an empty one, so a caller cannot tell a closed gate from an
        // empty library.
        const std::optional<WorkGate::Pass> pass = gate->enter();
        return pass ? work() : Result();
    });
}

} // namespace

// Lists afresh at each call and keeps nothing. The run uses it near its end, when
// currentRunLibrary() no longer vouches for the listing it kept.
QCoro::Task<QList<LibraryBook>> AccountSyncRun::readableLibraryBooks()
{
    // Listing and the readability checks read every book's folder: the pool does both.
    QFuture<QList<LibraryBook>> listed = runOverLibrary([] {
        QList<LibraryBook> readable;
        for (LibraryBook &book : LocalBookStore::listLibraryBooks()) {
            if (LocalBookStore::isLocallyReadable(book.id))
                readable.append(std::move(book));
        }
        return readable;
    });
    co_return co_await listed;
}

namespace {

// Every listed book and the readable ones (pool).
AccountSyncCoordinator::RunLibrary listRunLibrary()
{
    AccountSyncCoordinator::RunLibrary library;
    for (LibraryBook &book : LocalBookStore::listLibraryBooks()) {
        library.listed.insert(book.id);
        if (LocalBookStore::isLocallyReadable(book.id)) {
            library.readableIds.insert(book.id);
            // Comes last because the move leaves book, and with it book.id, in an unspecified
            // state; both sets have taken their copy of the id by then.
            library.readable.append(std::move(book));
        }
    }
    return library;
}

} // namespace

void AccountSyncRun::followLibraryChanges()
{
    // Direct: a change counts before the store's call returns, on any thread.
    const std::shared_ptr<std::atomic<quint64>> changes = m_libraryChanges;
    // The counter only ever rises and is compared for equality: whoever notes its value before a
    // listing and finds the same value afterwards knows that no followed change came in between.
    // The lambdas share ownership of it instead of reaching it through this object, since they may
    // run on the thread that emits.
    LibraryEvents &events = LocalBookStore::events();
    // Compared by address, so the repeated calls from beginRunListing() and takeRunLibrary()
    // connect once, and a store that has moved to another events object is followed anew.
    if (m_followedEvents != &events) {
        m_followedEvents = &events;
        const auto changed = [changes] { ++*changes; };
        QObject::connect(&events, &LibraryEvents::bookDeleted, &m_engine, changed,
                         Qt::DirectConnection);
        QObject::connect(&events, &LibraryEvents::bookTrashed, &m_engine, changed,
                         Qt::DirectConnection);
        QObject::connect(&events, &LibraryEvents::downloadRemoved, &m_engine, changed,
                         Qt::DirectConnection);
        QObject::connect(&events, &LibraryEvents::bookFilesChanged, &m_engine, changed,
                         Qt::DirectConnection);
        QObject::connect(&events, &LibraryEvents::bookImported, &m_engine, changed,
                         Qt::DirectConnection);
        QObject::connect(&events, &LibraryEvents::metadataChanged, &m_engine, changed,
                         Qt::DirectConnection);
        QObject::connect(&events, &LibraryEvents::indexFilesChanged, &m_engine, changed,
                         Qt::DirectConnection);
    }
    // The store's word to the views covers what it signals no event for
    // (a book brought back from Recently Deleted, a download installed).
    NotificationCenter &center = LocalBookStore::state().notifications();
    if (m_followedCenter != &center) {
        m_followedCenter = &center;
        center.addObserver(LocalBookStore::libraryDidChange, &m_engine,
                           [this, changes](const Notification &) {
                               // Notices posted while this flag is set are not counted. A pull
                               // tells the views of a possible change whether or not there was
                               // one, and counting that would make the run's listing stale after
                               // each pull. Changes signalled through the events above count
                               // regardless of the flag.
                               if (!m_engine.m_postingPullNotice)
                                   ++*changes;
                           });
    }
}

// Starts the listing on the pool and returns at once, so it can proceed while the run waits for
// its requests. It notes what the listing was based on, and takeRunLibrary() later decides from
// those notes whether the result may still be used.
void AccountSyncRun::beginRunListing()
{
    followLibraryChanges();
    AccountSyncCoordinator::EarlyRunListing early;
    // Counted before the listing starts: a change during it makes it stale.
    early.libraryChanges = m_libraryChanges->load();
    // These are implicitly shared copies and cost nothing to take. Because they are held, the next
    // write to either container has to detach, and isSharedWith() then answers false. The state
    // revision would be too strict a test here, as it also rises for journal changes that touch
    // neither container.
    early.entities = m_engine.m_state.entities;
    early.pending = m_engine.m_state.pending;
    early.listed = runOverLibrary(listRunLibrary);
    m_engine.m_earlyRunListing = std::move(early);
}

// Gives the run its readable books and, when nothing changed meanwhile, keeps the full listing in
// m_runLibrary for the later steps. The early listing is preferred; a stale or missing one is
// replaced by a new listing.
QCoro::Task<QList<LibraryBook>> AccountSyncRun::takeRunLibrary()
{
    followLibraryChanges();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // Taken out of the engine before waiting, so an early listing is used at most once and one
    // found stale is already gone when the new listing starts.
    if (std::optional<AccountSyncCoordinator::EarlyRunListing> early
        = std::exchange(m_engine.m_earlyRunListing, std::nullopt)) {
        QFuture<AccountSyncCoordinator::RunLibrary> listed = early->listed;
        AccountSyncCoordinator::RunLibrary library = co_await listed;
        if (!self)
            co_return {};
        // Held copies: a record written or queued since detaches the journal's.
        if (m_libraryChanges->load() == early->libraryChanges
            && m_engine.m_state.entities.isSharedWith(early->entities)
            && m_engine.m_state.pending.isSharedWith(early->pending)) {
            // Stamped with the revision as it is now, not as it was when the listing began: the
            // checks above have shown that the revisions passed since then left entities, pending
            // and the library alone.
            library.stateRevision = m_engine.m_stateRevision;
            library.libraryChanges = early->libraryChanges;
            m_engine.m_runLibrary = library;
            co_return library.readable;
        }
    }
    // Both marks are read before the listing starts. Read afterwards, they would vouch for a
    // change that arrived halfway and that the listing may have missed.
    const quint64 revision = m_engine.m_stateRevision;
    const quint64 changesBefore = m_libraryChanges->load();
    AccountSyncCoordinator::RunLibrary library = co_await runDetached(listRunLibrary);
    if (!self)
        co_return {};
    // A change during the listing may or may not be in it: the listing is
    // not kept.
    if (m_engine.m_stateRevision != revision || m_libraryChanges->load() != changesBefore) {
        // The books are still returned, since publishing reads the journal afresh for each of
        // them. With nothing kept, currentRunLibrary() answers null and the later steps list
        // again.
        m_engine.m_runLibrary.reset();
        co_return library.readable;
    }
    library.stateRevision = revision;
    library.libraryChanges = changesBefore;
    m_engine.m_runLibrary = library;
    co_return library.readable;
}

// The kept listing, or null once the journal's revision or the library's change count has moved
// on. The pointer leads into m_runLibrary, so copy what you need before the next co_await; the
// listing may be reset or replaced during it.
const AccountSyncCoordinator::RunLibrary *AccountSyncRun::currentRunLibrary() const
{
    if (!m_engine.m_runLibrary || m_engine.m_runLibrary->stateRevision != m_engine.m_stateRevision
        || m_engine.m_runLibrary->libraryChanges != m_libraryChanges->load())
        return nullptr;
    return &*m_engine.m_runLibrary;
}

bool AccountSyncRun::storageActivationHolds(const QString &userId) const
{
    // The earlier activation counts only while storage is still activated, the same account is
    // loaded, and the set of legacy books equals the one it was made with. A single book joining
    // or leaving that set means the activation no longer holds.
    return m_engine.m_storage.isStorageActivated() && m_engine.m_loadedAccount == userId
        && m_engine.m_lastActivation && m_engine.m_lastActivation->account == userId
        && m_engine.m_lastActivation->legacy == m_engine.m_state.legacyBooks;
}

std::optional<AccountSyncCoordinator::BookWalkMark> AccountSyncRun::bookWalkMark() const
{
    const AccountSyncCoordinator::RunLibrary *const listed = currentRunLibrary();
    if (!listed)
        return std::nullopt;
    // The field due is not filled in here. While it stays invalid, bookWalkMarkHolds() applies no
    // time limit.
    AccountSyncCoordinator::BookWalkMark mark;
    mark.stamps = walkedMapStamps();
    // The maps are marked by their write stamps, whereas pending is held as a shared copy, which
    // lets bookWalkMarkHolds() fall back on comparing its contents.
    mark.pending = m_engine.m_state.pending;
    mark.listed = listed->listed;
    mark.readableIds = listed->readableIds;
    return mark;
}

std::array<quint64, 5> AccountSyncRun::walkedMapStamps() const
{
    // The stamps are compared position by position with those of an earlier call. A journal map
    // that comes to influence the walk over the books has to be added here, or a change to it
    // would go unnoticed.
    return { m_engine.m_state.entities.writeStamp(), m_engine.m_state.conflicts.writeStamp(),
             m_engine.m_state.installedFiles.writeStamp(),
             m_engine.m_state.migratedBooks.writeStamp(),
             m_engine.m_state.legacyBooks.writeStamp() };
}

// Tells whether the state the mark was taken in still stands: same map stamps, same queued
// mutations, due time not reached, same books listed and readable. A missing mark or the lack of a
// current listing answers false, so doubt leads to the walk being done again.
bool AccountSyncRun::bookWalkMarkHolds(
    const std::optional<AccountSyncCoordinator::BookWalkMark> &mark) const
{
    if (!mark)
        return false;
    const AccountSyncCoordinator::RunLibrary *const listed = currentRunLibrary();
    if (!listed || walkedMapStamps() != mark->stamps)
        return false;
    // The sharing test is cheap and settles the usual case. The contents are compared only after a
    // detach, so a queue that was changed and is now back to the same mutations still passes.
    if (!m_engine.m_state.pending.isSharedWith(mark->pending)
        && m_engine.m_state.pending != mark->pending)
        return false;
    // The mark ends at the due moment itself: with due at 12:00:00 it holds at 11:59:59 and no
    // longer at 12:00:00.
    if (mark->due.isValid() && m_engine.now() >= mark->due)
        return false;
    // The library as this run listed it, against the last walk's: every
    // pull tells the views the library may have changed, and a book whose
    // files came or went unsignalled changes the listing too.
    return listed->listed == mark->listed && listed->readableIds == mark->readableIds;
}

// Returns the library without the books whose journal record carries a deletion date. A book the
// journal has no record of stays in the list.
QCoro::Task<QList<LibraryBook>> AccountSyncRun::libraryBookSyncStates()
{
    QFuture<QList<LibraryBook>> listed
        = runOverLibrary([] { return LocalBookStore::listLibraryBooks(); });
    QPointer<AccountSyncCoordinator> self(&m_engine);
    QList<LibraryBook> books = co_await listed;
    if (!self)
        co_return {};
    // The journal is the main thread's: it is read once the listing is back.
    books.removeIf([this](const LibraryBook &book) {
        const auto entity = m_engine.m_state.entities.constFind(
            accountSyncEntityKey(QStringLiteral("book"), book.id));
        return entity != m_engine.m_state.entities.constEnd() && entity->deletedAt.has_value();
    });
    co_return books;
}

// One run from start to end; the result is the list of readable books as the run leaves them. The
// order matters: remote changes are pulled before anything is published, and trash, downloads and
// the migration check work on the state after the last pull. With afterPull set, the caller has
// just pulled and the first pull is left out. The first failing step ends the run with its error.
QCoro::Task<Expected<QList<LibraryBook>>> AccountSyncRun::runSyncBody(bool afterPull)
{
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded)
        co_return loaded.error();
    // Every step works for this account, even when another signs in meanwhile:
    // the steps notice and end with the cancellation error.
    const QString userId = loaded->userId;
    const QString token = loaded->token;
    // The coordinator can be destroyed during any co_await below, and m_engine is then a dangling
    // reference. After a wait, self has to be asked before anything else of the engine is touched.
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // The run's listing is the run's alone.
    const RunLibraryScope scope(&m_engine);
    // To be called after each wait that does not check the account itself. The order inside
    // counts: self first, because m_client is read through the engine, then the client, then
    // whether the run's user is still the current one.
    const auto stillCurrent = [&]() -> Expected<void> {
        if (!self || !m_engine.m_client)
            return AccountSyncCoordinator::cancellationError();
        return m_engine.ensureAccountCurrent(userId);
    };

    StepClock clock;
    // A journal that cannot be saved ends the run here, before anything is pulled or published on
    // the strength of it.
    if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
        co_return saved.error();
    if (Expected<void> current = stillCurrent(); !current)
        co_return current.error();
    clock.done("confirm");
    // Due purges come before the first pull. The call does not suspend, so the account checked
    // just above is still the current one on the next line.
    if (Expected<void> purged = m_engine.trash().applyDuePurges(userId); !purged)
        co_return purged.error();
    m_engine.setStatusText(AccountSyncCoordinator::tr("Syncing…"));
    clock.done("purges");
    if (Expected<void> activated = co_await m_engine.trash().refreshStorageActivation(userId);
        !activated)
        co_return activated.error();
    if (Expected<void> current = stillCurrent(); !current)
        co_return current.error();
    // The library's folders are this account's from here on; the automatic
    // sync may have begun the listing before its requests.
    if (!m_engine.m_earlyRunListing)
        beginRunListing();
    clock.done("activation");
    if (!afterPull) {
        if (Expected<void> pulled
            = co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, token);
            !pulled)
            co_return pulled.error();
        if (Expected<void> current = stillCurrent(); !current)
            co_return current.error();
    }
    clock.done("pull");
    // Taken before the imports, the legacy books and both publishing steps, so an answered batch
    // from any of them counts. With afterPull set and the count at 7 here, a later 7 means there
    // is nothing new to fetch and the second pull is skipped; an 8 brings it back.
    const quint64 batchesBefore = m_engine.m_answeredMutationBatches;
    if (Expected<void> resumed = co_await resumePendingImports(userId, token); !resumed)
        co_return resumed.error();
    clock.done("imports");
    if (Expected<void> migrated = co_await migrateLegacyBooks(userId, token); !migrated)
        co_return migrated.error();
    clock.done("legacy");
    // Waits until imports and legacy books are done, as both may write the journal. If they left
    // its entities and queue alone, the listing begun earlier is used as it stands.
    QList<LibraryBook> readable = co_await takeRunLibrary();
    if (Expected<void> current = stillCurrent(); !current)
        co_return current.error();
    clock.done("listing");
    // A book that fails to upload does not surface here: its problem is recorded and the loop goes
    // on. An error from this step therefore means a cancellation, another account or a journal
    // that could not be saved.
    if (Expected<void> published = co_await publishLibraryBooks(userId, token, std::move(readable));
        !published)
        co_return published.error();
    clock.done("publish-books");
    if (Expected<void> published
        = co_await m_engine.publishing().publishRunMutations(userId, token);
        !published)
        co_return published.error();
    clock.done("publish-changes");
    // A run after its caller's own pull pulls again only when it published.
    if (!afterPull || m_engine.m_answeredMutationBatches != batchesBefore) {
        if (Expected<void> pulled
            = co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, token);
            !pulled)
            co_return pulled.error();
        if (Expected<void> current = stillCurrent(); !current)
            co_return current.error();
    }
    clock.done("pull-again");
    // Placed after the second pull, so the trash is compared with a journal that already holds the
    // answers to what this run published.
    if (Expected<void> reconciled = co_await m_engine.trash().reconcileTrash(userId); !reconciled)
        co_return reconciled.error();
    if (Expected<void> current = stillCurrent(); !current)
        co_return current.error();
    clock.done("trash");
    if (steps().offers(AccountSyncRunSteps::Step::CatchUpBookDigests)) {
        if (Expected<void> caught = co_await steps().catchUpBookDigests(userId, token); !caught)
            co_return caught.error();
        if (Expected<void> current = stillCurrent(); !current)
            co_return current.error();
    }
    clock.done("digests");
    if (Expected<void> downloaded = co_await m_engine.bookFiles().downloadMissingBooks(userId);
        !downloaded)
        co_return downloaded.error();
    if (Expected<void> current = stillCurrent(); !current)
        co_return current.error();
    clock.done("downloads");
    // Listed again when the steps before changed the journal or the library.
    QList<LibraryBook> readableNow;
    // The list is copied out at once, with no wait in between, because the pointer is good only
    // until the run's listing is reset or replaced.
    if (const AccountSyncCoordinator::RunLibrary *const listed = currentRunLibrary())
        readableNow = listed->readable;
    else
        readableNow = co_await readableLibraryBooks();
    if (Expected<void> current = stillCurrent(); !current)
        co_return current.error();
    clock.done("listing-again");
    // Passed as a copy, since the same list is the run's result at the end.
    if (Expected<void> completed = co_await completeMigrationIfReady(userId, token, readableNow);
        !completed)
        co_return completed.error();
    clock.done("migration");
    // The closing checks return no error, so a status that could not be fetched does not turn a
    // finished run into a failed one. Only a coordinator that is gone does.
    co_await runClosingChecks();
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    clock.done("closing");
    co_return readableNow;
}

QCoro::Task<Expected<void>> AccountSyncPublishing::publishRunMutations(QString userId,
                                                                       QString token)
{
    // Callers reach this after waits of their own, so client and account are checked once more
    // right before the queue is sent.
    if (!m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
        co_return current;
    // Without a recorder the batch is sent with an empty device id.
    const QString deviceId = m_engine.m_recorder ? m_engine.m_recorder->deviceId() : QString();
    co_return co_await publishPendingMutations(*m_engine.m_client, token, deviceId);
}

// ---- Publishing the books' files ----------------------------------------------------------

std::chrono::seconds AccountSyncRun::publishBackoffDelay(int failures)
{
    constexpr std::chrono::seconds longest { 21600 };
    // Also keeps the shift below from getting a negative count, which would be undefined.
    if (failures < 1)
        return std::chrono::seconds(0);
    // 60 × 2^(n−1) passes six hours from the tenth failure on.
    if (failures >= 10)
        return longest;
    // One failure waits 60 s, two 120 s, three 240 s and nine 60 × 256 = 15360 s, still under the
    // limit of 21600 s. The early return above also keeps a long series of failures from shifting
    // the number out of its 64 bits.
    return std::min(longest, std::chrono::seconds(60LL << (failures - 1)));
}

bool AccountSyncRun::isBackingOff(const QString &bookId) const
{
    const auto backoff = m_engine.m_publishBackoff.constFind(bookId);
    // A book is free again at the retry moment itself. The back-off table belongs to the engine
    // and is not part of the journal's state, unlike the times in publishRetryAfter.
    return backoff != m_engine.m_publishBackoff.constEnd() && backoff->retryAt > m_engine.now();
}

void AccountSyncRun::notePublishFailure(const QString &bookId, const AccountSyncFailure &failure)
{
    m_engine.status().setMigrationProblem(bookId,
                                          AccountSyncCoordinator::userMessage(failure.error));
    // The notice reads the problem just recorded and the counts as they stand.
    if (m_engine.m_storageFullNotice)
        m_engine.m_storageFullNotice->handleSyncError(failure, m_engine.usedBytes(),
                                                      m_engine.quotaBytes());
    // The entry is created on the first failure and removed by a success, so the count is that of
    // failures in a row. It is raised before the delay is computed: a count that becomes 3 sets
    // the next try 240 s from now.
    AccountSyncCoordinator::PublishBackoff &backoff = m_engine.m_publishBackoff[bookId];
    backoff.failures = backoff.failures + 1;
    backoff.retryAt = m_engine.now().addSecs(publishBackoffDelay(backoff.failures).count());
}

// Uploads each listed book the journal does not count as migrated, one after another. The
// conditions are checked per book because each upload suspends and the journal can change
// meanwhile. One book's failure never keeps the next from its turn, except for a cancellation, a
// change of account or a failed save.
QCoro::Task<Expected<void>> AccountSyncRun::publishLibraryBooks(QString userId, QString token,
                                                                QList<LibraryBook> books)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    for (const LibraryBook &book : std::as_const(books)) {
        const QString bookId = book.id;
        // The journal may have changed during the last book's upload: read afresh.
        if (m_engine.m_state.migratedBooks.contains(bookId))
            continue;
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
            co_return current;
        const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
        // A book deleted in the cloud is not uploaded again, and a conflict
        // waits for the user.
        if (const auto entity = m_engine.m_state.entities.constFind(key);
            entity != m_engine.m_state.entities.constEnd() && entity->deletedAt)
            continue;
        if (m_engine.m_state.conflicts.contains(key))
            continue;
        const QDateTime current = m_engine.now();
        // The time the service asked for and the engine's own back-off are separate waits, and a
        // book must be past both. An expired entry may stay in the map; it no longer holds the
        // book back, and the next success removes it.
        if (const auto asked = m_engine.m_state.publishRetryAfter.constFind(bookId);
            asked != m_engine.m_state.publishRetryAfter.constEnd() && *asked > current)
            continue;
        if (isBackingOff(bookId))
            continue;
        // Nothing publishes book files yet: the book stays out of the account.
        if (!steps().offers(AccountSyncRunSteps::Step::PublishBookFiles))
            continue;

        const AccountSyncResult<AccountSyncBookFiles::BookFilesPublished> published
            = co_await steps().publishBookFiles(bookId, userId, token);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (published) {
            m_engine.status().clearMigrationProblem(bookId);
            m_engine.m_publishBackoff.remove(bookId);
            m_engine.m_state.publishRetryAfter.remove(bookId);
            // The revision rises after each successful upload, even when there was no retry time
            // to remove. That makes the run's kept listing out of date, so the step after the
            // downloads lists the library again.
            ++m_engine.m_stateRevision;
            continue;
        }
        const AccountSyncFailure &failure = published.failure();
        // Handled before the other failures, so a run that was stopped leaves neither a problem
        // text nor a back-off on the book.
        if (failure.cancelled || AccountSyncCoordinator::isCancellation(failure.error))
            co_return AccountSyncCoordinator::cancellationError();
        if (failure.http && failure.http->retryAfter) {
            // The service named the time: kept with the journal, so a restart
            // waits too; the book's problem and back-off stay as they were.
            m_engine.m_state.publishRetryAfter.insert(bookId, *failure.http->retryAfter);
            ++m_engine.m_stateRevision;
            if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm();
                !saved)
                co_return saved;
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            continue;
        }
        qCWarning(lcSyncRun, "sync.publishBook failed id=%s: %s", qUtf8Printable(bookId),
                  qUtf8Printable(failure.error.toString()));
        notePublishFailure(bookId, failure);
    }
    co_return Expected<void>();
}

// ---- Books re-imported on this device -----------------------------------------------------

namespace {

// The service took the book back but answered otherwise than agreed, or its
// record is still deleted: the book waits, the run goes on.
bool isReimportRefusal(const Error &error)
{
    // Both cases come out of rejoinDeletedBook(): badServerResponse for an answer other than 200,
    // Removed when the record is still deleted after the pull. Anything else, such as a lost
    // connection, is no verdict on the book and ends the run.
    return UrlError::is(error, UrlError::badServerResponse)
        || bookSyncErrorCase(error) == BookSyncError::Removed;
}

} // namespace

// Takes up books imported again while a pending import is noted for them. A book whose record is
// deleted is first restored in the account; then it loses its migrated mark, which makes
// publishLibraryBooks() upload it later in the same run. Books skipped on the way keep their
// pending import and are tried again.
QCoro::Task<Expected<void>> AccountSyncRun::resumePendingImports(QString userId, QString token)
{
    BookTrashStore *trash = m_engine.m_stores.trash;
    if (!trash)
        co_return Expected<void>();
    const QStringList ids = trash->pendingImportIDsForCurrentUser();
    if (ids.isEmpty())
        co_return Expected<void>();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    for (const QString &bookId : ids) {
        if (!self || !m_engine.m_client)
            co_return AccountSyncCoordinator::cancellationError();
        if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
            co_return current;
        // The id names files and goes into the journal and an address.
        if (!isValidSyncId(bookId) || isBackingOff(bookId))
            continue;
        LocalBookStore::ensureDirectory(m_engine.m_storage.localBooksDirectory());
        const QString contentFile = LocalBookStore::contentPath(bookId);
        // Parsing the content file may take long, so it is done on the pool. The account can
        // change during that wait, hence the two checks before the result is used.
        QFuture<std::optional<Book>> reading
            = QtConcurrent::run(&LocalBookStore::readContentBook, contentFile);
        const std::optional<Book> book = co_await reading;
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
            co_return current;
        // Unreadable now: the pending import stays for a later run.
        if (!book)
            continue;

        const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
        // A deletion or purge the person made before importing the book
        // again reaches the account first (this run's publish sends it); the
        // book rejoins at a later run, after it.
        if (m_engine.trash().isDeletionQueued(bookId))
            continue;
        // Only a record with a deletion date needs the restore. A book with a live record, or with
        // none, goes straight on to having its files uploaded.
        if (const auto entity = m_engine.m_state.entities.constFind(key);
            entity != m_engine.m_state.entities.constEnd() && entity->deletedAt) {
            const Expected<void> rejoined
                = co_await rejoinDeletedBook(bookId, *book, userId, token);
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            if (!rejoined) {
                if (AccountSyncCoordinator::isCancellation(rejoined.error())
                    || !isReimportRefusal(rejoined.error()))
                    co_return rejoined;
                // Only this book waits: a refusal of one book would otherwise
                // stop every run of the account.
                qCWarning(lcSyncRun, "sync.reimport refused id=%s: %s", qUtf8Printable(bookId),
                          qUtf8Printable(rejoined.error().toString()));
                // The back-off set here is what the check at the top of the loop reads, so a
                // refused book is left alone for at least a minute instead of asking the service
                // at each run.
                notePublishFailure(bookId, AccountSyncFailure::fromError(rejoined.error()));
                continue;
            }
            m_engine.m_publishBackoff.remove(bookId);
            m_engine.status().clearMigrationProblem(bookId);
        }

        // Its files go up again through the run's book publishing.
        m_engine.m_state.migratedBooks.remove(bookId);
        ++m_engine.m_stateRevision;
        // The journal has to be saved before the pending import is removed. If the process ends
        // between the two, the import is simply resumed once more; the other way round, the book
        // would still count as migrated and its files would not go up.
        if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
            co_return saved;
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
            co_return current;
        if (Expected<void> cleared = trash->removePendingImport(bookId); !cleared)
            co_return cleared;
        // Recorded last, when the book is back in the account. What this queues is sent by the
        // publishing steps that follow in the run.
        if (m_engine.m_recorder)
            m_engine.m_recorder->recordBookUserData(bookId);
    }
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> AccountSyncRun::rejoinDeletedBook(QString bookId, Book book,
                                                              QString userId, QString token)
{
    // Restores one deleted book in four stages: ask the service to take it back, replace what the
    // journal holds for it with a "restore" mutation, publish that, then pull and look at the
    // record. It uses the client right away, so the caller must have one. A repeat starts again
    // from the request.
    QPointer<AccountSyncCoordinator> self(&m_engine);
    ServiceTransport &transport = m_engine.m_client->transport();
    ServiceCall call;
    // The id is one segment of the address, whatever it holds.
    QUrl url = transport.endpoint(QStringLiteral("api/cloud/books"), bookId);
    // The suffix is added to the encoded path and set in strict mode, so escapes in the id stay as
    // they are: a path ending in "a%20b" becomes "a%20b/reimport", neither decoded nor encoded a
    // second time.
    url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral("/reimport"), QUrl::StrictMode);
    call.url = url;
    call.method = QByteArray("POST");
    // The token loaded at the start of the run is used, so the request is made for the run's
    // account even if another user has signed in since.
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = token;
    const APIResult<ServiceResponse> reply = co_await transport.send(std::move(call));
    if (!self || !m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    // A network failure keeps its underlying error; the other transport failures become badURL,
    // which isReimportRefusal() does not accept. They end the run instead of putting the blame on
    // this book.
    if (!reply)
        co_return reply.error().kind() == APIError::Kind::networkError
            ? reply.error().underlying()
            : UrlError::make(UrlError::badURL);
    if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
        co_return current;
    // Exactly 200 is accepted. Any other status, a different success code included, becomes the
    // error that makes only this book wait.
    if (reply->statusCode != 200) {
        qCWarning(lcSyncRun, "sync.reimport status=%d id=%s", reply->statusCode,
                  qUtf8Printable(bookId));
        co_return UrlError::make(UrlError::badServerResponse);
    }

    // Only the name at the end of this path is used, in case the book carries no file name of its
    // own. Failing to get the path still ends the restore before the journal is touched.
    const Expected<QString> original = localBookFilePath(bookId, book.format);
    if (!original)
        co_return original.error();
    JSONValue::Object payload;
    payload.insert(QStringLiteral("title"), JSONValue(book.title));
    payload.insert(QStringLiteral("author"), JSONValue(book.author));
    payload.insert(QStringLiteral("format"), JSONValue(book.format));
    payload.insert(QStringLiteral("fileName"),
                   JSONValue(book.fileName ? *book.fileName : QFileInfo(*original).fileName()));
    // A missing or invalid import date falls back to the engine's present time, so the payload
    // always has a date to format.
    const QDateTime imported
        = book.importedAt && book.importedAt->isValid() ? *book.importedAt : m_engine.now();
    // Whole seconds, "Z".
    payload.insert(QStringLiteral("importedAt"),
                   JSONValue(formatSyncDate(imported.toSecsSinceEpoch(), 0.0)));
    payload.insert(QStringLiteral("digestReady"), JSONValue(false));

    // The restore replaces whatever the journal owed or held for the book.
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    // Older mutations of the same book would otherwise be published along with the restore. Queued
    // deletions do not get this far: the caller leaves such a book for a later run.
    m_engine.m_state.pending.removeIf(
        [&key](const AccountSyncMutation &m) { return m.key() == key; });
    ++m_engine.m_stateRevision;
    m_engine.m_state.conflicts.remove(key);
    ++m_engine.m_stateRevision;
    // The colon belongs to the prefix so that one id cannot match a longer one: "b1:" covers the
    // uploads of b1 and leaves those under "b12:" alone.
    const QString uploadPrefix = bookId + QLatin1Char(':');
    m_engine.m_state.uploads.removeIf([&uploadPrefix](const QMap<QString, QString>::iterator &it) {
        return it.key().startsWith(uploadPrefix);
    });
    ++m_engine.m_stateRevision;
    m_engine.m_state.installedFiles.remove(bookId);
    ++m_engine.m_stateRevision;
    // Has to follow the clearing above, as the removal goes by the same key and would take this
    // mutation out too.
    m_engine.m_state.recordMutation(QStringLiteral("book"), bookId, QStringLiteral("restore"),
                                    std::nullopt, JSONValue(payload));
    ++m_engine.m_stateRevision;
    m_engine.resolver().publishConflictCount();

    // Saved before it is sent, so a restore whose publishing fails is still queued in the stored
    // journal.
    if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
        co_return saved;
    if (Expected<void> published
        = co_await m_engine.publishing().publishRunMutations(userId, token);
        !published)
        co_return published;
    if (!self || !m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    if (Expected<void> pulled
        = co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, token);
        !pulled)
        co_return pulled;
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
        co_return current;
    // The pulled record has the last word. If it still carries a deletion date, the error counts
    // as a refusal and the book waits; no record at all passes as success.
    if (const auto entity = m_engine.m_state.entities.constFind(key);
        entity != m_engine.m_state.entities.constEnd() && entity->deletedAt)
        co_return makeBookSyncError(BookSyncError::Removed);
    co_return Expected<void>();
}

// ---- Taking the pre-account library in --------------------------------------------------

QCoro::Task<Expected<void>> AccountSyncRun::migrateLegacyBooks(QString userId, QString token)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // The books as the step begins; what the journal's set does meanwhile
    // does not change the walk.
    const QSet<QString> legacy = m_engine.m_state.legacyBooks;
    if (steps().offers(AccountSyncRunSteps::Step::MigrateLegacyBook)) {
        for (const QString &bookId : legacy) {
            const Expected<void> migrated = co_await steps().migrateLegacyBook(bookId, userId);
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            // A cancellation ends the step, while any other failure is noted as the book's problem
            // further down and the next book gets its turn.
            if (!migrated && AccountSyncCoordinator::isCancellation(migrated.error()))
                co_return migrated;
            if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
                co_return current;
            if (migrated) {
                m_engine.status().clearMigrationProblem(bookId);
                // Queued only for a book that was taken in; the publishing at the end of this
                // function sends it in the same step.
                if (m_engine.m_recorder)
                    m_engine.m_recorder->recordBookUserData(bookId);
            } else {
                qCWarning(lcSyncRun, "sync.migrateLegacyBook failed id=%s: %s",
                          qUtf8Printable(bookId), qUtf8Printable(migrated.error().toString()));
                m_engine.status().setMigrationProblem(
                    bookId, AccountSyncCoordinator::userMessage(migrated.error()));
            }
        }
    }
    // Runs even when there are no legacy books, so changes already waiting in the queue go out
    // before the book uploads begin.
    co_return co_await m_engine.publishing().publishRunMutations(userId, token);
}

QCoro::Task<Expected<void>> AccountSyncRun::completeMigrationIfReady(QString userId, QString token,
                                                                     QList<LibraryBook> readable)
{
    // The service is told once per journal, and not while a single legacy book remains to be taken
    // in.
    if (m_engine.m_state.migrationCompleted || !m_engine.m_state.legacyBooks.isEmpty())
        co_return Expected<void>();
    // A book that does not open here is not in the list, and holds nothing back.
    for (const LibraryBook &book : std::as_const(readable)) {
        // One readable book not yet migrated postpones the completion to a later run. An empty
        // list passes the loop, so an account without readable books completes as well.
        if (!m_engine.m_state.migratedBooks.contains(book.id))
            co_return Expected<void>();
    }
    if (!m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const AccountSyncResult<QJsonObject> reply = co_await m_engine.m_client->requestObject(
        QStringLiteral("migration/complete"), QByteArray("POST"), std::nullopt, token,
        CancellationToken());
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!reply)
        co_return reply.failure().error;
    if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
        co_return current;
    // Set only after the service has answered and the account has proved to be the same. A run
    // that stops before this point asks again next time.
    m_engine.m_state.migrationCompleted = true;
    ++m_engine.m_stateRevision;
    co_return co_await m_engine.journalKeeper().saveStateAndConfirm();
}

QString AccountSyncRun::filesNotSyncedText()
{
    return AccountSyncCoordinator::tr(
        "Files are not synced yet. Check your cloud space or try again later.");
}

QCoro::Task<void> AccountSyncRun::runClosingChecks()
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // A status older than ten seconds is asked for again; none counts as old.
    const bool stale
        = !m_engine.m_lastStatusAt || m_engine.m_lastStatusAt->msecsTo(m_engine.now()) > 10'000;
    if (stale) {
        co_await m_engine.status().refreshStatus();
        if (!self)
            co_return;
    }
    if (steps().offers(AccountSyncRunSteps::Step::VerifyCloudCopies)) {
        co_await steps().verifyCloudCopies();
        if (!self)
            co_return;
    }
    // Set after the other steps so that it is the text left standing. Problems recorded in earlier
    // runs count too, until the book is published or its problem is cleared.
    if (!m_engine.m_migrationProblems.isEmpty() || !m_engine.m_state.legacyBooks.isEmpty())
        m_engine.setStatusText(filesNotSyncedText());
}

namespace {

// The run's steps as the engine's own parts take them.
class EngineRunSteps : public AccountSyncRunSteps
{
public:
    // Holds a plain reference, so the engine must outlive these steps and the tasks they hand out.
    explicit EngineRunSteps(AccountSyncCoordinator &engine)
        : m_engine(engine)
    {
    }
    bool offers(Step) const override { return true; }
    QCoro::Task<AccountSyncResult<AccountSyncBookFiles::BookFilesPublished>>
    publishBookFiles(QString bookId, QString userId, QString token) override
    {
        // The part's task is returned as it is, without a coroutine in between; the arguments are
        // moved because nothing here needs them afterwards. The other steps do the same.
        return m_engine.bookFiles().publishBookFiles(std::move(bookId), std::move(userId),
                                                     std::move(token));
    }
    QCoro::Task<Expected<void>> migrateLegacyBook(QString bookId, QString userId) override
    {
        return m_engine.bookFiles().migrateLegacyBook(std::move(bookId), std::move(userId));
    }
    QCoro::Task<Expected<void>> catchUpBookDigests(QString userId, QString token) override
    {
        return m_engine.digests().catchUpBookDigests(std::move(userId), std::move(token));
    }
    QCoro::Task<void> verifyCloudCopies() override
    {
        return m_engine.cloudCopies().verifyCloudCopies();
    }

private:
    AccountSyncCoordinator &m_engine;
};

} // namespace

void AccountSyncRun::setSteps(std::unique_ptr<AccountSyncRunSteps> steps)
{
    // Null brings back the engine's own steps. The former object is destroyed at once, so do not
    // call this while a run is waiting inside one of its steps.
    m_standInSteps = std::move(steps);
}

AccountSyncRunSteps &AccountSyncRun::steps()
{
    // The run asks for its steps anew at each use, so steps that were set take precedence from the
    // next call on. The engine's own are built on first need and then kept.
    if (m_standInSteps)
        return *m_standInSteps;
    if (!m_ownSteps)
        m_ownSteps = std::make_unique<EngineRunSteps>(m_engine);
    return *m_ownSteps;
}

} // namespace folivo
