// The pull: the account's records from the bootstrap and the change feed
// into the journal and the local stores.
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncCovers.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkGate.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/journal/SyncDate.h"
#include "sync/transport/AccountSyncClient.h"

#include <QLoggingCategory>
#include <QPromise>
#include <QUrl>

#include <QCoroFuture>
#include <QtConcurrent>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSyncPull, "folivo.sync.pull")

bool isLiveBook(const AccountSyncEntity &e)
{
    return e.kind == QLatin1String("book") && !e.deletedAt;
}

// A book's original the account can hand out, with its size.
bool isReadyOriginal(const AccountSyncFile &file)
{
    return file.component == QLatin1String("original") && file.status == QLatin1String("ready")
        && file.byteSize > 0;
}

// A service that answers "more" without moving its cursor would be asked for
// the same page for good.
Error stuckCursor()
{
    return Error(QStringLiteral("folivo.sync.decode"), 1,
                 QStringLiteral("The change feed asked for more without moving its cursor"));
}

// The id as it may be logged: an id that is not a sync id is not written out.
QByteArray loggableKey(const QString &kind, const QString &id)
{
    const QString shown = isValidSyncId(id) ? id : QStringLiteral("<invalid id>");
    return (kind.left(32) + QLatin1Char(':') + shown).toUtf8();
}

// Whether the account's version of a record is one of this device's own
// queued changes of it, applied by a batch whose answer was lost (a cut or a
// 502 after the service wrote it): the changes up to it are done, and those
// queued after it are based on it. Taken for another device's change, it
// would be merged back in, undoing what this device did after it (a book
// taken out of a collection it had just been put in).
bool settleOwnAppliedChange(AccountSyncState &state, const AccountSyncEntity &cloud)
{
    if (cloud.deletedAt)
        return false;
    const QString key = cloud.key();
    const JSONValue canonical = AccountSyncState::canonicalPayload(cloud.payload);
    qsizetype own = -1;
    for (qsizetype i = 0; i < state.pending.size(); ++i) {
        const AccountSyncMutation &m = state.pending.at(i);
        if (m.key() == key && m.baseRevision < cloud.revision && m.payload
            && (m.action == QLatin1String("upsert") || m.action == QLatin1String("restore"))
            && AccountSyncState::canonicalPayload(*m.payload) == canonical)
            own = i;
    }
    if (own < 0)
        return false;
    for (qsizetype i = state.pending.size() - 1; i >= 0; --i) {
        AccountSyncMutation &m = state.pending[i];
        if (m.key() != key)
            continue;
        if (i <= own)
            state.pending.removeAt(i);
        else
            m.baseRevision = cloud.revision;
    }
    return true;
}

} // namespace

QString AccountSyncPull::changesFeedPath(const QString &cursor)
{
    return QStringLiteral("changes?cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(cursor))
        + QStringLiteral("&limit=250");
}

QCoro::Task<Expected<void>> AccountSyncPull::pullRemoteChanges(AccountSyncClient &client,
                                                               QString token)
{
    // A second caller waits for the pull in flight rather than report a
    // pull that did not happen; it does not start one of its own, even
    // with other credentials.
    if (const std::shared_ptr<AccountSyncCoordinator::PullRun> running = m_engine.m_pull) {
        QFuture<Expected<void>> joined = running->promise.future();
        co_return co_await joined;
    }
    const auto pull = std::make_shared<AccountSyncCoordinator::PullRun>();
    pull->promise.start();
    m_engine.m_pull = pull;
    QPointer<AccountSyncCoordinator> self(&m_engine);
    Expected<void> outcome = co_await runPull(client, std::move(token));
    if (self && m_engine.m_pull == pull)
        m_engine.m_pull.reset();
    pull->promise.addResult(outcome);
    pull->promise.finish();
    co_return outcome;
}

QCoro::Task<Expected<void>> AccountSyncPull::runPull(AccountSyncClient &client, QString token)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // The account whose journal the pull began on: a page that arrives after
    // another account signed in belongs to nobody here.
    const std::optional<QString> account = m_engine.m_loadedAccount;
    const auto stillCurrent = [&]() -> Expected<void> {
        return account ? m_engine.ensureAccountCurrent(*account) : Expected<void>();
    };
    int restarts = 0;
    int pages = 0;
    Expected<void> outcome;
    for (;;) {
        Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm();
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (const Expected<void> current = stillCurrent(); !current)
            co_return current;
        if (!saved) {
            outcome = saved;
            break;
        }
        const bool bootstrap = !m_engine.m_state.cursor.has_value();
        if (bootstrap)
            m_engine.m_bootstrapKeys.clear();
        const QString path
            = bootstrap ? QStringLiteral("bootstrap") : changesFeedPath(*m_engine.m_state.cursor);
        AccountSyncResult<AccountSyncSnapshot> page = co_await client.request<AccountSyncSnapshot>(
            path, QByteArray("GET"), std::nullopt, token, CancellationToken());
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (const Expected<void> current = stillCurrent(); !current)
            co_return current;
        if (!page) {
            const AccountSyncFailure &failure = page.failure();
            // An expired cursor starts again from the bootstrap; a service
            // that keeps refusing would otherwise hold the pull for good.
            if (failure.http && failure.http->status == 410 && restarts < maxCursorRestarts) {
                ++restarts;
                m_engine.m_state.cursor.reset();
                m_engine.m_bootstrapKeys.clear();
                m_engine.journalKeeper().saveState();
                continue;
            }
            outcome = failure.error;
            break;
        }
        // A bootstrap's later pages come through the feed with its cursor.
        const bool inBootstrap = bootstrap || !m_engine.m_bootstrapKeys.isEmpty();
        const bool hasMore = page.value().hasMore.value_or(false);
        if (hasMore && !bootstrap && page.value().cursor == m_engine.m_state.cursor) {
            qCWarning(lcSyncPull, "sync.pull more pages with an unchanged cursor");
            outcome = stuckCursor();
            break;
        }
        AccountSyncSnapshot snapshot = std::move(page).value();
        const QString pageCursor = snapshot.cursor;
        // What the person changed in the stores before this page, still
        // waiting out the recording's delay, is queued first: the page would
        // otherwise write the account's version over it (a bookmark just
        // removed set again), and the recording would then find nothing to send.
        if (m_engine.m_recorder)
            m_engine.m_recorder->recordScheduledNow();
        const Expected<void> applied
            = co_await applyRemoteSnapshot(std::move(snapshot), inBootstrap);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!applied) {
            outcome = applied;
            break;
        }
        co_await backfillCloudFileSizes();
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        // The page's records are in the stores' file before the cursor that
        // passes them reaches the journal: a process killed between the two
        // asks for the page again rather than skip it. Until then the journal
        // is saved (by this pull or any other change) with the cursor before.
        Defaults *defaults = &m_engine.m_storage.defaults();
        auto flush = [defaults] { return defaults->synchronize(); };
        const bool flushed = co_await runDetached(std::move(flush));
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!flushed) {
            outcome = Error(QStringLiteral("folivo.sync.file"), 1,
                            QStringLiteral("The pulled records could not be saved"));
            break;
        }
        if (m_engine.m_state.cursor != pageCursor) {
            m_engine.m_state.cursor = pageCursor;
            ++m_engine.m_stateRevision;
        }
        saved = co_await m_engine.journalKeeper().saveStateAndConfirm();
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!saved) {
            outcome = saved;
            break;
        }
        // The rest of a very long feed comes with the next pull.
        if (hasMore && ++pages >= maxPagesPerPull)
            qCInfo(lcSyncPull, "sync.pull stops after %d pages", pages);
        if (!hasMore || pages >= maxPagesPerPull) {
            if (m_engine.m_notifications) {
                m_engine.m_postingPullNotice = true;
                m_engine.m_notifications->post(LocalBookStore::libraryDidChange);
                m_engine.m_postingPullNotice = false;
            }
            if (account)
                m_engine.covers().syncCovers(*account, token);
            break;
        }
    }
    // Books whose cloud purge date has come are finished here too.
    if (outcome && m_engine.m_loadedAccount)
        outcome = m_engine.trash().applyDuePurges(*m_engine.m_loadedAccount);
    co_return outcome;
}

QCoro::Task<Expected<void>> AccountSyncPull::applyRemoteSnapshot(AccountSyncSnapshot page,
                                                                 bool bootstrap)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const std::optional<QString> account = m_engine.m_loadedAccount;
    struct RemoteFlag
    {
        bool &flag;
        explicit RemoteFlag(bool &f)
            : flag(f)
        {
            flag = true;
        }
        ~RemoteFlag() { flag = false; }
    } applying(m_engine.m_applyingRemote);

    // A record that cannot be taken in is skipped and reported, nothing of
    // it kept; the page's other records and the later pages go on.
    for (const AccountSyncFile &file : page.files) {
        if (!hasValidSyncIds(file)) {
            qCWarning(lcSyncPull, "sync.pull skipped file %s: invalid ids",
                      loggableKey(QStringLiteral("file"), file.id).constData());
            ++m_skippedRecordCount;
            continue;
        }
        m_engine.m_state.files.insert(file.id, file);
        if (isReadyOriginal(file))
            m_cloudFileSizes.insert(file.bookId, file.byteSize);
    }
    QStringList revivedBooks;
    for (const AccountSyncEntity &entity : page.entities) {
        const QString key = entity.key();
        // Listed by the bootstrap even when this device knows a newer revision.
        if (bootstrap)
            m_engine.m_bootstrapKeys.insert(key);
        const auto stored = m_engine.m_state.entities.constFind(key);
        if (stored != m_engine.m_state.entities.constEnd() && stored->revision > entity.revision)
            continue;
        const bool revived = isLiveBook(entity) && stored != m_engine.m_state.entities.constEnd()
            && stored->deletedAt;
        if (const std::optional<QString> invalid = invalidRecordReason(entity)) {
            qCWarning(lcSyncPull, "sync.pull skipped %s: %s",
                      loggableKey(entity.kind, entity.id).constData(), qUtf8Printable(*invalid));
            ++m_skippedRecordCount;
            continue;
        }
        // A book whose Recently Deleted entry waits for an import is the
        // user's to take back: the account's live record of it wins over
        // what this device still queued or disputed for it.
        if (isLiveBook(entity) && m_engine.m_stores.trash
            && m_engine.m_stores.trash->hasPendingImportForCurrentUser(entity.id)) {
            m_engine.m_state.pending.removeIf(
                [&key](const AccountSyncMutation &m) { return m.hasKey(key); });
            m_engine.m_state.conflicts.remove(key);
        }
        std::optional<AccountSyncEntity> local;
        const bool ownChange
            = m_engine.m_state.hasPending(key) && settleOwnAppliedChange(m_engine.m_state, entity);
        if (ownChange)
            ++m_engine.m_stateRevision;
        // A collection or bookmark deleted here, brought back by a change
        // made before the deletion: it stays deleted and is deleted again.
        std::optional<QDateTime> deleteAgain;
        if (!m_engine.m_state.hasPending(key)) {
            deleteAgain = m_engine.resolver().deletedHereLater(entity);
            if (!deleteAgain)
                local = entity;
        } else if (!ownChange) {
            local = m_engine.resolver().takeInQueuedChange(entity);
        }
        // else what is still queued is newer than the account's version and
        // already in the stores.
        if (local && !(isLiveBook(entity) && m_engine.m_state.legacyBooks.contains(entity.id))) {
            const Expected<void> applied = co_await m_engine.resolver().applyCloudVersion(*local);
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            if (!applied && isInvalidRecordError(applied.error())) {
                qCWarning(lcSyncPull, "sync.pull skipped %s: %s",
                          loggableKey(entity.kind, entity.id).constData(),
                          qUtf8Printable(applied.error().localizedDescription));
                ++m_skippedRecordCount;
                continue;
            }
            if (!applied)
                co_return applied;
            if (account) {
                if (const Expected<void> current = m_engine.ensureAccountCurrent(*account);
                    !current)
                    co_return current;
            }
        }
        if (entity.kind == QLatin1String("book") && entity.deletedAt)
            m_engine.m_state.legacyBooks.remove(entity.id);
        m_engine.m_state.entities.insert(key, entity);
        if (deleteAgain) {
            m_engine.resolver().queueDeletionAgain(entity, *deleteAgain);
            qCInfo(lcSyncPull, "sync.pull deletes again %s",
                   loggableKey(entity.kind, entity.id).constData());
        }
        if (revived)
            revivedBooks.append(entity.id);
    }
    // A book restored in the account: what this device recorded in it before
    // the deletion dropped its queued changes (a position read, a bookmark)
    // goes to the account again, as the restore brings the book back with
    // its data.
    if (m_engine.m_recorder) {
        for (const QString &bookId : std::as_const(revivedBooks))
            m_engine.m_recorder->recordBookUserData(bookId);
    }
    if (bootstrap && !page.hasMore.value_or(false)) {
        const Expected<void> reconciled = co_await reconcileBootstrap();
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        m_engine.m_bootstrapKeys.clear();
        if (!reconciled)
            co_return reconciled;
    }
    // A page that brings nothing (the feed of an account with nothing new)
    // leaves the journal as it is: no write. Its cursor is the pull's to
    // record, once the stores hold the page.
    const bool changed = bootstrap || !page.entities.isEmpty() || !page.files.isEmpty();
    if (m_engine.m_state.normalizePending() || changed)
        m_engine.journalKeeper().saveState();
    m_engine.resolver().publishConflictCount();
    Q_EMIT m_engine.entitiesChanged();
    // The page may have brought what settles a conflict.
    const Expected<bool> resolved = co_await m_engine.resolver().resolveConflictsAutomatically();
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!resolved)
        co_return resolved.error();
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> AccountSyncPull::reconcileBootstrap()
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const std::optional<QString> account = m_engine.m_loadedAccount;
    const QDateTime purge = m_engine.now().addSecs(604800);
    QStringList gone;
    for (auto it = m_engine.m_state.entities.cbegin(); it != m_engine.m_state.entities.cend();
         ++it) {
        if (isLiveBook(it.value()) && !m_engine.m_bootstrapKeys.contains(it.key())
            && !m_engine.m_state.hasPending(it.key())
            && !m_engine.m_state.conflicts.contains(it.key())
            && !(m_engine.m_stores.trash
                 && m_engine.m_stores.trash->hasPendingImportForCurrentUser(it.value().id)))
            gone.append(it.key());
    }
    for (const QString &key : std::as_const(gone)) {
        // Each move may suspend or sign the user out: another account's
        // journal and books are not this bootstrap's to touch.
        if (account) {
            if (const Expected<void> current = m_engine.ensureAccountCurrent(*account); !current)
                co_return current;
        }
        const QString id = m_engine.m_state.entities.value(key).id;
        m_engine.m_state.entities.remove(key);
        m_engine.m_state.migratedBooks.remove(id);
        m_engine.m_state.dirtyBooks.remove(id);
        if (!LocalBookStore::hasContent(id))
            continue;
        if (m_moveToTrash) {
            const Expected<void> moved = m_moveToTrash(id, purge);
            if (!moved)
                co_return moved;
        } else if (BookTrashStore *trash = m_engine.m_stores.trash) {
            const Expected<void> moved = co_await trash->moveToRecentlyDeleted(id, true, purge);
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            if (!moved)
                co_return moved;
        }
    }
    co_return Expected<void>();
}

QCoro::Task<void> AccountSyncPull::backfillCloudFileSizes()
{
    if (!m_cloudFileSizesBackfilled) {
        m_cloudFileSizesBackfilled = true;
        for (const AccountSyncFile &file : std::as_const(m_engine.m_state.files))
            if (isReadyOriginal(file) && !m_cloudFileSizes.contains(file.bookId))
                m_cloudFileSizes.insert(file.bookId, file.byteSize);
    }
    if (m_cloudFileSizes.isEmpty())
        co_return;
    // Metadata files are read and written off the GUI thread, under a pass
    // of the store's gate (a root going meanwhile waits for it).
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    auto write = [gate, sizes = std::exchange(m_cloudFileSizes, {})] {
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return;
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
            LocalBookStore::recordCloudFileSize(it.key(), it.value());
    };
    co_await QtConcurrent::run(std::move(write));
}

} // namespace folivo
