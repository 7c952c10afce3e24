// Moving a book into Recently Deleted, restoring it, and deleting it for good.

#include "library/trash/BookTrashStore.h"

#include "library/store/BookMeta.h"
#include "library/store/BookSyncError.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReadingProgress.h"
#include "library/trash/RecentlyDeletedSync.h"
#include "library/trash/TrashFiles.h"
#include "platform/AccountSyncStorage.h"
#include "platform/CancellationToken.h"
#include "platform/Defaults.h"
#include "platform/DefaultsValueCodec.h"
#include "platform/LogCategories.h"
#include "platform/UrlError.h"
#include "platform/WorkGate.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>
#include <QtConcurrent>

#include <coroutine>
#include <memory>
#include <utility>

namespace folivo {

namespace {

bool isRevival(const std::optional<QString> &pending)
{
    return pending
        && (*pending == BookTrashStore::pendingRestore
            || *pending == BookTrashStore::pendingReimport
            || *pending == BookTrashStore::pendingImport);
}

Error syncUnavailable()
{
    return Error(QStringLiteral("folivo.trash"), 6,
                 QCoreApplication::translate("BookTrashStore", "Sync is not available."));
}

} // namespace

// ---- Moving a book in
// ----------------------------------------------------------------------------

QCoro::Task<Expected<void>>
BookTrashStore::moveToRecentlyDeleted(const QString &bookIdArgument, bool fromCloud,
                                      std::optional<QDateTime> purgeAfter)
{
    const QString bookId = bookIdArgument;
    const std::shared_ptr<bool> alive = m_alive;
    if (!LocalBookStore::isValidBookId(bookId))
        co_return TrashFiles::invalidId(bookId);
    std::shared_ptr<MoveRun> run = m_moves.value(bookId);
    if (run && run->queued) {
        // Its turn in a delete of several: the place held since the click
        // is this move's.
        run->queued = false;
    } else {
        (void)co_await moveFinished(bookId);
        if (!*alive)
            co_return UrlError::make(UrlError::cancelled);
        run = std::make_shared<MoveRun>();
        run->done.start();
        m_moves.insert(bookId, run);
    }
    // The person's delete clicked while an import of the book runs comes
    // after it: the move waits for the import to end and then takes what it
    // brought, instead of copying and deleting files the import is writing
    // (or being undone by the import's take-back). An import clicked later
    // waits for this move in turn (moveFinished).
    if (!fromCloud && m_services.importFinished) {
        (void)co_await m_services.importFinished(bookId);
        if (!*alive)
            co_return UrlError::make(UrlError::cancelled);
    }
    const Expected<void> moved = co_await moveAlone(bookId, fromCloud, std::move(purgeAfter));
    if (*alive)
        m_moves.remove(bookId);
    run->done.finish();
    co_return moved;
}

BookTrashStore::QueuedMoves BookTrashStore::queueMoves(const QStringList &bookIds)
{
    QueuedMoves queued;
    queued.m_store = this;
    queued.m_alive = m_alive;
    for (const QString &bookId : bookIds) {
        if (m_moves.contains(bookId) || queued.m_runs.contains(bookId))
            continue;
        const auto run = std::make_shared<MoveRun>();
        run->queued = true;
        run->done.start();
        m_moves.insert(bookId, run);
        queued.m_runs.insert(bookId, run);
    }
    return queued;
}

BookTrashStore::QueuedMoves::QueuedMoves(QueuedMoves &&other) noexcept
    : m_store(std::exchange(other.m_store, nullptr))
    , m_alive(std::move(other.m_alive))
    , m_runs(std::move(other.m_runs))
{
}

BookTrashStore::QueuedMoves &BookTrashStore::QueuedMoves::operator=(QueuedMoves &&other) noexcept
{
    if (this != &other) {
        end();
        m_store = std::exchange(other.m_store, nullptr);
        m_alive = std::move(other.m_alive);
        m_runs = std::move(other.m_runs);
    }
    return *this;
}

BookTrashStore::QueuedMoves::~QueuedMoves() { end(); }

void BookTrashStore::QueuedMoves::end()
{
    const bool storeAlive = m_store && m_alive && *m_alive;
    for (auto it = m_runs.cbegin(); it != m_runs.cend(); ++it) {
        const std::shared_ptr<MoveRun> &run = it.value();
        if (!run->queued)
            continue; // its move took it over and ends it
        run->queued = false;
        if (storeAlive && m_store->m_moves.value(it.key()) == run)
            m_store->m_moves.remove(it.key());
        run->done.finish();
    }
    m_runs.clear();
    m_store = nullptr;
}

QCoro::Task<bool> BookTrashStore::moveFinished(const QString &bookIdArgument)
{
    const QString bookId = bookIdArgument;
    const std::shared_ptr<bool> alive = m_alive;
    bool waited = false;
    // A future's end reaches its waiter through the event loop, after the
    // finished move has returned to its caller.
    while (*alive) {
        const std::shared_ptr<MoveRun> running = m_moves.value(bookId);
        if (!running)
            break;
        QFuture<void> done = running->done.future();
        co_await done;
        waited = true;
    }
    co_return waited;
}

QCoro::Task<Expected<void>> BookTrashStore::moveAlone(QString bookId, bool fromCloud,
                                                      std::optional<QDateTime> purgeAfter)
{
    const std::shared_ptr<bool> alive = m_alive;
    const auto alreadyRemoved = [&] {
        for (const Entry &entry : std::as_const(m_entries)) {
            if (entry.id == bookId && !isRevival(entry.pending))
                return true;
        }
        return false;
    };
    reloadIndex();
    if (alreadyRemoved())
        co_return Expected<void>();

    // The copies run on the pool; the library's files stay until the entry
    // is saved.
    for (;;) {
        auto copy = [gate = LocalBookStore::state().workGate(), &storage = m_storage, bookId,
                     copier = m_services.copyIntoTrash]() -> Expected<QString> {
            const std::optional<WorkGate::Pass> alive = gate->enter();
            if (!alive)
                return UrlError::make(UrlError::cancelled);
            // The folders are read under the pass: switched between them, the
            // copy would be made of one library into the other's trash.
            const AccountSyncStorage::WritePass pass(storage);
            const QString books = storage.localBooksDirectory();
            LocalBookStore::ensureDirectory(books);
            const QString trash = QFileInfo(books).path() + QStringLiteral("/recently-deleted");
            const QString threads = storage.threadsDirectory();
            const Expected<void> copied = copier
                ? copier(trash, books, threads, bookId)
                : TrashFiles::copyIntoTrash(trash, books, threads, bookId);
            if (!copied)
                return copied.error();
            return books;
        };
        const Expected<QString> copied
            = co_await TrashFiles::awaitFuture(QtConcurrent::run(std::move(copy)));
        if (!*alive)
            co_return UrlError::make(UrlError::cancelled);
        if (!copied)
            co_return copied.error();
        // A switch of the library's folder (sync turned on or off, a sign-in
        // or out) that waited for the copy's pass runs as soon as the copy
        // ends, before this resumes: the entry and the deletion below would
        // then go to the library now in use while the copy lies in the
        // trash of the one left, and the book stayed on the shelf it was
        // deleted from, or came back as an entry that could not be put back.
        // The copy is dropped and made again from the library in use; a
        // library without the book has nothing of it to move.
        if (*copied == m_storage.localBooksDirectory())
            break;
        auto drop
            = [gate = LocalBookStore::state().workGate(),
               left = QFileInfo(*copied).path() + QStringLiteral("/recently-deleted"), bookId] {
                  if (const std::optional<WorkGate::Pass> alive = gate->enter())
                      TrashFiles::removeBookFolder(left, bookId);
              };
        co_await TrashFiles::awaitFuture(QtConcurrent::run(std::move(drop)));
        if (!*alive)
            co_return UrlError::make(UrlError::cancelled);
        reloadIndex();
        if (alreadyRemoved())
            co_return Expected<void>();
        if (!LocalBookStore::hasContent(bookId))
            co_return UrlError::make(UrlError::cancelled);
    }

    Entry entry;
    entry.id = bookId;
    const QString progressPrefix
        = m_storage.scopedDefaultsKey(ReadingProgressKeys::fieldName(bookId));
    const QString bookmarksKey = m_storage.scopedDefaultsKey(Bookmarks::listKey(bookId).name);
    const QVariantMap all = defaults().dictionaryRepresentation();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (!it.key().startsWith(progressPrefix) && it.key() != bookmarksKey)
            continue;
        const std::optional<QByteArray> encoded = DefaultsValueCodec::encode(it.value());
        if (!encoded)
            co_return Error(QStringLiteral("folivo.trash"), 4,
                            tr("A saved setting of this book cannot be kept."));
        entry.defaults.insert(it.key(), QString::fromLatin1(encoded->toBase64()));
    }
    const std::optional<LocalBookStore::BookMeta> meta
        = LocalBookStore::loadOrRebuildMeta(bookId, LocalBookStore::contentPath(bookId));
    entry.title = meta ? meta->title : bookId;
    if (m_services.collections) {
        for (const BookCollection &collection : m_services.collections->collections()) {
            if (!collection.bookIds.contains(bookId))
                continue;
            entry.collectionIDs.append(collection.id);
            const QDateTime takenOutAt = collection.deletionTakeOutAt(bookId);
            if (takenOutAt.isValid())
                entry.collectionTimes.insert(collection.id, takenOutAt);
        }
    }
    entry.account = currentUserId();
    entry.synchronized = m_services.sync && m_services.sync->hasCloudEntity(bookId);
    if (!fromCloud)
        entry.pending = pendingDelete;
    entry.deletedAt = now();
    entry.purgeAfter = purgeAfter ? *purgeAfter : now().addSecs(retentionSeconds);

    // Other work may have changed the index while the files were copied.
    reloadIndex();
    if (alreadyRemoved())
        co_return Expected<void>();
    removeEntries([&](const Entry &e) { return e.id == bookId; });
    m_entries.append(entry);
    if (const Expected<void> saved = saveIndex(); !saved)
        co_return saved;
    if (const Expected<void> finished = finishMove(entry); !finished)
        co_return finished;
    QTimer::singleShot(0, this, [this] { (void)requestRefresh(); });
    co_return Expected<void>();
}

Expected<void> BookTrashStore::finishMove(const Entry &entry)
{
    const QString bookId = entry.id;
    const QDir bundles(bundlesRoot());
    if (!m_storage.isStorageActivated()
        && QFileInfo(bundles.filePath(bookId + QStringLiteral(".folivo-bundle"))).isDir()) {
        const CloudEntry side { bookId, entry.title, entry.deletedAt, entry.purgeAfter };
        if (const Expected<void> written = TrashFiles::writeAtomically(
                bundles.filePath(bookId + QStringLiteral(".trash.json")),
                QJsonDocument(side.toJson()).toJson(QJsonDocument::Compact));
            !written)
            return written;
    }
    LocalBookStore::deleteBook(bookId);
    return {};
}

void BookTrashStore::finishInterruptedWork()
{
    reloadIndex();
    if (m_saveRefused)
        return;
    const QString library = m_storage.localBooksDirectory();
    const QList<Entry> visit = m_entries;
    for (const Entry &entry : visit) {
        const QString bookId = entry.id;
        const QString folder = bookTrashDirectory(bookId);
        if (!isRevival(entry.pending)) {
            if (!LocalBookStore::hasContent(bookId))
                continue;
            // The move saved its entry and died before the library's files
            // went: the copy is made whole (the files may have changed since),
            // then the files go, so the book is not in both places.
            const Expected<void> copied = TrashFiles::completeCopy(
                trashDirectory(), library, m_storage.threadsDirectory(), bookId);
            const Expected<void> finished = copied ? finishMove(entry) : copied;
            if (!finished)
                qCCritical(lcRestore, "trash.start move not finished id=%s error=%s",
                           qUtf8Printable(bookId), qUtf8Printable(finished.error().toString()));
            continue;
        }
        if (entry.pending != pendingRestore || LocalBookStore::isLocallyReadable(bookId)
            || !TrashFiles::hasCompleteLocalCopy(folder, bookId))
            continue;
        // A restore from the local copy died before the book was back.
        Expected<void> brought
            = m_services.tombstones ? m_services.tombstones->markRevived(bookId) : Expected<void>();
        if (brought)
            brought = TrashFiles::copyBack(folder, library, TrashFiles::CopyMode::Replace);
        if (brought)
            brought = TrashFiles::restoreThreads(folder, m_storage.threadsDirectory(), bookId);
        if (brought)
            brought = putBackUserData(entry);
        if (!brought)
            qCCritical(lcRestore, "trash.start restore not finished id=%s error=%s",
                       qUtf8Printable(bookId), qUtf8Printable(brought.error().toString()));
        LocalBookStore::clearLocallyRemoved(bookId);
    }
    // A folder without an entry is a copy whose move died before the entry
    // was saved (the book stayed in the library), or one whose entry went
    // just before it: a second copy of the book that nothing would remove.
    QSet<QString> listed;
    for (const Entry &entry : std::as_const(m_entries))
        listed.insert(entry.id);
    const QDir trash(trashDirectory());
    for (const QString &name : trash.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!listed.contains(name) && !QFileInfo(trash.filePath(name)).isSymLink())
            TrashFiles::removeBookFolder(trashDirectory(), name);
    }
    LocalBookStore::resetCaches();
}

// ---- Restoring
// -----------------------------------------------------------------------------------

Expected<void> BookTrashStore::failRestore(const QString &bookId, const Entry &found,
                                           const Error &error)
{
    const bool live = m_services.sync && m_services.sync->isLiveInCloud(bookId);
    qCCritical(lcRestore, "trash.restore failed id=%s synchronized=%d live=%d error=%s",
               qUtf8Printable(bookId), int(found.synchronized), int(live),
               qUtf8Printable(error.toString()));
    if (live) {
        (void)saveIndex();
        postLibraryChange();
        QTimer::singleShot(0, this, [this] { (void)requestRefresh(); });
        return {};
    }
    const int index = firstIndexOf(bookId);
    if (index >= 0) {
        m_entries[index].pending = found.pending;
        if (const Expected<void> saved = saveIndex(); !saved)
            return saved;
    }
    if (m_services.tombstones)
        m_services.tombstones->markDeleted(bookId);
    return error;
}

QCoro::Task<Expected<void>> BookTrashStore::restore(const QString &bookIdArgument)
{
    const QString bookId = bookIdArgument;
    reloadIndex();
    const int index = firstIndexOf(bookId);
    if (index < 0 || m_entries.at(index).purgeAfter <= now()) {
        QStringList ids;
        for (const Entry &entry : std::as_const(m_entries))
            ids.append(entry.id);
        qCCritical(lcRestore, "trash.restore no entry id=%s entries=%s", qUtf8Printable(bookId),
                   qUtf8Printable(ids.join(QLatin1Char(','))));
        co_return makeBookSyncError(BookSyncError::Removed);
    }
    if (!LocalBookStore::isValidBookId(bookId))
        co_return TrashFiles::invalidId(bookId);
    const Entry found = m_entries.at(index);
    const QString folder = bookTrashDirectory(bookId);
    // The library the restore is asked in. Signed out (or switched) before
    // the book is back, the restore ends there, and nothing of it goes into
    // the library then in use: the book stays whole in the trash it was in,
    // or, when its copy back had begun, whole on that library's shelf.
    const QString askedLibrary = m_storage.localBooksDirectory();
    const auto switched
        = [this, &askedLibrary] { return m_storage.localBooksDirectory() != askedLibrary; };

    auto inspect = [folder, bookId] { return TrashFiles::hasCompleteLocalCopy(folder, bookId); };
    const bool complete = co_await TrashFiles::awaitFuture(QtConcurrent::run(std::move(inspect)));
    const bool owns = ownsLegacyItem(bookId);
    const bool bundle
        = owns
        && QFileInfo::exists(
              QDir(bundlesRoot()).filePath(bookId + QStringLiteral(".folivo-bundle")));
    enum class Route { Local, Journal, Transfer, Recovery };
    const Route route = complete ? Route::Local
        : found.synchronized     ? Route::Journal
        : bundle                 ? Route::Transfer
                                 : Route::Recovery;

    std::optional<Recovery> recovery;
    if (route == Route::Recovery) {
        Expected<Recovery> requested = co_await requestRecovery(bookId);
        if (!requested)
            co_return requested.error();
        recovery = std::move(requested).value();
    }
    if (switched())
        co_return UrlError::make(UrlError::cancelled);

    if (const int marked = firstIndexOf(bookId); marked >= 0) {
        m_entries[marked].pending = pendingRestore;
        if (const Expected<void> saved = saveIndex(); !saved)
            co_return saved;
    }
    if (m_services.tombstones) {
        if (const Expected<void> revived = m_services.tombstones->markRevived(bookId); !revived)
            co_return failRestore(bookId, found, revived.error());
    }
    LocalBookStore::clearLocallyRemoved(bookId);

    // Through the journal, the engine's restore records what the book holds
    // here once the account takes it back: the saved bookmarks and position
    // must be there by then, or that recording removes them from the account.
    const bool putBackFirst = route == Route::Journal;
    if (putBackFirst) {
        if (const Expected<void> put = putBackUserData(found); !put)
            co_return failRestore(bookId, found, put.error());
    }
    Expected<void> brought;
    switch (route) {
    case Route::Local:
        break;
    case Route::Recovery:
        brought = co_await installRecovery(*recovery, bookId);
        break;
    case Route::Journal:
        if (m_services.sync)
            brought = co_await m_services.sync->restoreBook(bookId);
        else
            brought = syncUnavailable();
        break;
    case Route::Transfer:
        if (m_services.requestTransfer)
            brought = co_await m_services.requestTransfer(bookId);
        else
            brought = makeBookSyncError(BookSyncError::WaitingForSource);
        break;
    }
    if (switched())
        co_return UrlError::make(UrlError::cancelled);
    if (!brought)
        co_return failRestore(bookId, found, brought.error());

    // Put back: defaults and collections (on the disk before any file, so a
    // book found back in the library after a crash has them), then files (on
    // the pool) and threads.
    if (!putBackFirst) {
        if (const Expected<void> put = putBackUserData(found); !put)
            co_return failRestore(bookId, found, put.error());
    }
    const TrashFiles::CopyMode mode = route == Route::Local ? TrashFiles::CopyMode::Replace
                                                            : TrashFiles::CopyMode::KeepExisting;
    auto putBack = [gate = LocalBookStore::state().workGate(), &storage = m_storage, bookId, mode,
                    askedLibrary, hook = m_services.copyingBack]() -> Expected<void> {
        const std::optional<WorkGate::Pass> alive = gate->enter();
        if (!alive)
            return UrlError::make(UrlError::cancelled);
        if (hook)
            hook(bookId, false);
        // One scope for the trash copy read and the library written.
        const AccountSyncStorage::WritePass pass(storage);
        const QString library = storage.localBooksDirectory();
        // Read from the trash of the library in use, the copy found nothing
        // and its failure went into that library's Recently Deleted.
        if (library != askedLibrary)
            return UrlError::make(UrlError::cancelled);
        if (hook)
            hook(bookId, true);
        const QString threads = storage.threadsDirectory();
        const QString copy
            = QFileInfo(library).path() + QStringLiteral("/recently-deleted/") + bookId;
        if (const Expected<void> copied = TrashFiles::copyBack(copy, library, mode); !copied)
            return copied;
        return TrashFiles::restoreThreads(copy, threads, bookId);
    };
    const Expected<void> copied
        = co_await TrashFiles::awaitFuture(QtConcurrent::run(std::move(putBack)));
    // A switch that waited for the copy ran before this resumes: the book
    // is back in the library asked in, whose entry its refresh settles.
    if (switched())
        co_return UrlError::make(UrlError::cancelled);
    if (!copied)
        co_return failRestore(bookId, found, copied.error());
    if (ownsLegacyItem(bookId))
        TrashFiles::removeLegacyFiles(bundlesRoot(), bookId, TrashFiles::LegacyFiles::SideFile);
    // A deletion still queued never reaches the account: the book stays there
    // with what was put back, its threads included. One the account may have
    // taken, its answer lost, is undone by the journal's revival of the book.
    if (m_services.sync)
        (void)m_services.sync->withdrawQueuedDeletion(bookId);

    LocalBookStore::resetCaches();
    if (!LocalBookStore::isLocallyReadable(bookId))
        co_return failRestore(bookId, found, makeBookSyncError(BookSyncError::WaitingForSource));
    if (const Expected<void> saved = saveIndex(); !saved)
        co_return failRestore(bookId, found, saved.error());
    QTimer::singleShot(0, this, [this] { (void)requestRefresh(); });
    co_return Expected<void>();
}

// ---- Deleting for good
// ---------------------------------------------------------------------------

namespace {

// The per-book requests of one permanent deletion, in flight together.
struct RequestPool
{
    struct Outcome
    {
        QString bookId;
        Expected<void> result;
    };
    QList<Outcome> finished;
    int running = 0;
    CancellationToken cancel;
    // The collecting run, while it waits for the next outcome.
    std::coroutine_handle<> waiter;

    // Resumes the collector once an outcome is in (or nothing runs).
    struct NextOutcome
    {
        RequestPool *pool;
        bool await_ready() const { return !pool->finished.isEmpty() || pool->running == 0; }
        void await_suspend(std::coroutine_handle<> handle) { pool->waiter = handle; }
        void await_resume() const { }
    };
};

QCoro::Task<void> runPermanentRequest(BookTrashStore *store, QString bookId,
                                      std::shared_ptr<RequestPool> pool)
{
    const Expected<void> result = co_await store->sendCloudOperation(
        bookId, BookTrashStore::pendingPermanent, pool->cancel);
    pool->finished.append(RequestPool::Outcome { bookId, result });
    --pool->running;
    if (std::coroutine_handle<> waiter = std::exchange(pool->waiter, {}))
        waiter.resume();
}

} // namespace

QCoro::Task<Expected<void>>
BookTrashStore::sendPermanentRequests(const QStringList &bookIdsArgument, QSet<QString> &succeeded)
{
    const QStringList bookIds = bookIdsArgument;
    const std::shared_ptr<bool> alive = m_alive;
    constexpr int inFlight = 4;
    auto pool = std::make_shared<RequestPool>();
    int next = 0;
    const auto startNext = [&] {
        ++pool->running;
        (void)runPermanentRequest(this, bookIds.at(next++), pool);
    };
    while (next < bookIds.size() && pool->running < inFlight)
        startNext();
    std::optional<Error> failure;
    while (pool->running > 0 || !pool->finished.isEmpty()) {
        if (pool->finished.isEmpty()) {
            co_await RequestPool::NextOutcome { pool.get() };
            if (!*alive)
                co_return UrlError::make(UrlError::cancelled);
            continue;
        }
        const RequestPool::Outcome outcome = pool->finished.takeFirst();
        if (failure)
            continue; // waiting for the cancelled ones to end
        if (!outcome.result) {
            failure = outcome.result.error();
            pool->cancel.cancel();
            continue;
        }
        succeeded.insert(outcome.bookId);
        if (next < bookIds.size())
            startNext();
    }
    if (failure)
        co_return *failure;
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> BookTrashStore::permanentlyDelete(const QStringList &bookIdsArgument)
{
    const QStringList bookIds = bookIdsArgument;
    const std::shared_ptr<bool> alive = m_alive;
    reloadIndex();
    const QSet<QString> wanted(bookIds.begin(), bookIds.end());
    QList<Entry> matched;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (wanted.contains(entry.id))
            matched.append(entry);
    }
    if (matched.isEmpty())
        co_return Expected<void>();
    for (Entry &entry : m_entries) {
        if (wanted.contains(entry.id)) {
            entry.pending = pendingPermanent;
            entry.purgeAfter = now();
        }
    }
    if (const Expected<void> saved = saveIndex(); !saved)
        co_return saved;

    // The account holds the book live again and nothing of it is queued
    // here: it came back after this deletion (restored, or imported anew,
    // elsewhere). Only the entry goes: the account's purge would delete that
    // book, and what the pull wrote here is that book's. So it is with an
    // entry that only finishes the account's own purge.
    QSet<QString> cameBack;
    for (const Entry &entry : std::as_const(matched)) {
        if (m_services.sync && m_services.sync->isLiveInCloud(entry.id)
            && !m_services.sync->hasPendingBookMutation(entry.id))
            cameBack.insert(entry.id);
    }
    QStringList matchedIds;
    for (const Entry &entry : std::as_const(matched)) {
        matchedIds.append(entry.id);
        // A book never brought back has no business in the library: files
        // left there by a move that died before deleting them go too, and so
        // does what the pull wrote for it while it waited here.
        if (!isRevival(entry.pending) && !cameBack.contains(entry.id))
            LocalBookStore::deleteBook(entry.id);
    }
    // The files of the library the deletion is asked in, whoever is signed
    // in when the job runs: decided then, a sign-out or another person's
    // sign-in meanwhile kept the book's legacy files (and a later migration
    // could bring the book back from them), or took another person's.
    const QString askedLibrary = m_storage.localBooksDirectory();
    auto removeFiles = [gate = LocalBookStore::state().workGate(), &storage = m_storage, matchedIds,
                        user = currentUserId(), activated = m_storage.isStorageActivated(),
                        trash = trashDirectory(), bundles = bundlesRoot()] {
        const std::optional<WorkGate::Pass> alive = gate->enter();
        if (!alive)
            return;
        const AccountSyncStorage::WritePass pass(storage);
        for (const QString &bookId : matchedIds) {
            // The copies `user`'s account took from before it, even once
            // another person is signed in: decided for the person of then.
            if (user)
                (void)TrashFiles::forgetLegacyBooksOf(storage, bookId, *user, activated);
            TrashFiles::removeBookFolder(trash, bookId);
            if (TrashFiles::scopeOwnsLegacyItem(storage, bookId, activated, user))
                TrashFiles::removeLegacyFiles(bundles, bookId, TrashFiles::LegacyFiles::Everything);
        }
    };
    co_await TrashFiles::awaitFuture(QtConcurrent::run(std::move(removeFiles)));
    if (!*alive)
        co_return UrlError::make(UrlError::cancelled);
    // Signed out or switched meanwhile: the entries, the journal and the
    // account's requests are another library's now. The entries stay in
    // the index they were marked in, expired, and that library's next
    // refresh finishes the deletion; saved here, this library's list went
    // over the other's Recently Deleted.
    if (m_storage.localBooksDirectory() != askedLibrary)
        co_return UrlError::make(UrlError::cancelled);

    QSet<QString> retained;
    std::optional<Error> remembered;
    QStringList synchronizedIds;
    QStringList accountIds;
    for (const Entry &entry : std::as_const(matched)) {
        if (cameBack.contains(entry.id))
            continue;
        if (entry.synchronized)
            synchronizedIds.append(entry.id);
        if (entry.account)
            accountIds.append(entry.id);
    }
    if (!synchronizedIds.isEmpty()) {
        Expected<void> purged = syncUnavailable();
        if (m_services.sync)
            purged = co_await m_services.sync->purgeBook(synchronizedIds);
        if (!*alive)
            co_return UrlError::make(UrlError::cancelled);
        if (!purged) {
            retained.unite(QSet<QString>(synchronizedIds.begin(), synchronizedIds.end()));
            remembered = purged.error();
        }
    }
    if (!accountIds.isEmpty()) {
        QSet<QString> succeeded;
        const Expected<void> sent = co_await sendPermanentRequests(accountIds, succeeded);
        if (!*alive)
            co_return UrlError::make(UrlError::cancelled);
        if (!sent) {
            for (const QString &bookId : std::as_const(accountIds)) {
                if (!succeeded.contains(bookId))
                    retained.insert(bookId);
            }
            if (!remembered)
                remembered = sent.error();
        }
    }
    QSet<QString> removed(matchedIds.begin(), matchedIds.end());
    removed.subtract(retained);
    if (!removed.isEmpty()) {
        removeEntries([&](const Entry &entry) { return removed.contains(entry.id); });
        if (const Expected<void> saved = saveIndex(); !saved)
            co_return saved;
        // Gone for good rather than taken off this device (markPermanentlyDeleted).
        for (const QString &bookId : std::as_const(removed))
            LocalBookStore::clearLocallyRemoved(bookId);
    }
    if (remembered) {
        setErrorMessage(remembered->localizedDescription);
        co_return *remembered;
    }
    co_return Expected<void>();
}

} // namespace folivo
