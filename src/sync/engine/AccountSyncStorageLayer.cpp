// Account storage activation and the trash layer: the journal's deletions,
// Recently Deleted and the library kept in step during a sync run.
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/journal/SyncDate.h"
#include "telemetry/CrashReporting.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSyncTrash, "folivo.sync.trash")

// Puts the applying-remote flag back as found, also on failure.
struct RemoteWindow
{
    bool &flag;
    const bool found;
    explicit RemoteWindow(bool &f)
        : flag(f)
        , found(f)
    {
        flag = true;
    }
    ~RemoteWindow() { flag = found; }
};

// Books already reported as hidden, by every coordinator of the process.
QMutex g_reportedLock;
QSet<QString> g_reportedHidden;

struct HiddenBook
{
    QString id;
    QString layer;
};

// Every book the library shows, by id (pool).
QSet<QString> listedLibraryIds()
{
    QSet<QString> listed;
    for (const LibraryBook &book : LocalBookStore::listLibraryBooks())
        listed.insert(book.id);
    return listed;
}

} // namespace

QCoro::Task<Expected<void>> AccountSyncTrashLayer::refreshStorageActivation(QString userId)
{
    if (!m_engine.m_storage.isStorageActivated())
        co_return Expected<void>();
    if (m_engine.m_lastActivation && m_engine.m_lastActivation->account == userId
        && m_engine.m_lastActivation->legacy == m_engine.m_state.legacyBooks)
        co_return Expected<void>();
    const QSet<QString> legacy = m_engine.m_state.legacyBooks;
    Expected<void> activated;
    if (m_activateStorage) {
        activated = m_activateStorage(userId, legacy);
    } else if (m_engine.m_migrationEnvironment.activate) {
        const QPointer<AccountSyncCoordinator> self(&m_engine);
        activated = co_await m_engine.m_migrationEnvironment.activate(userId, legacy);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
            co_return current;
    } else {
        co_return Error(
            QStringLiteral("folivo.sync"), 5,
            AccountSyncCoordinator::tr("Account storage cannot be activated on this device."));
    }
    if (!activated)
        co_return activated;
    m_engine.m_lastActivation = AccountSyncCoordinator::Activation { userId, legacy };
    co_return Expected<void>();
}

Expected<void> AccountSyncTrashLayer::applyDuePurges(const QString &userId)
{
    if (const Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
        return current;
    const RemoteWindow window(m_engine.m_applyingRemote);
    BookTrashStore *trash = m_engine.m_stores.trash;
    if (!m_engine.m_storage.isStorageActivated() || !trash)
        return {};
    const AccountSyncState snapshot = m_engine.m_state;
    for (const AccountSyncEntity &entity : snapshot.booksDueForPurge(m_engine.now())) {
        // Ids reach the trash store's folders.
        if (!isValidSyncId(entity.id))
            continue;
        const QString key
            = QStringList { userId, entity.id, entity.deletedAt.value_or(QString()) }.join(
                QLatin1Char('|'));
        if (m_cleanedTerminalBooks.contains(key))
            continue;
        // The user asked for it back; a later call looks again.
        if (trash->hasPendingRevival(entity.id))
            continue;
        if (const Expected<void> marked = trash->markPermanentlyDeleted(entity.id); !marked)
            return marked;
        m_cleanedTerminalBooks.insert(key);
        // Nothing of the book is left here to be in step with: should the
        // account hold it live again (imported anew elsewhere), it is
        // downloaded as any book new here.
        if (m_engine.m_state.migratedBooks.remove(entity.id))
            ++m_engine.m_stateRevision;
        if (m_engine.m_state.installedFiles.remove(entity.id) > 0)
            ++m_engine.m_stateRevision;
    }
    return {};
}

QCoro::Task<Expected<void>> AccountSyncTrashLayer::reconcileTrash(QString userId)
{
    if (const Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
        co_return current;
    if (!m_engine.m_storage.isStorageActivated())
        co_return Expected<void>();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const Expected<void> mirrored = co_await mirrorCloudDeletions(m_engine.now());
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!mirrored)
        co_return mirrored;
    co_return m_engine.ensureAccountCurrent(userId);
}

QCoro::Task<Expected<void>> AccountSyncTrashLayer::mirrorCloudDeletions(QDateTime now)
{
    BookTrashStore *trash = m_engine.m_stores.trash;
    if (!trash)
        co_return Expected<void>();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const std::optional<QString> account = m_engine.m_loadedAccount;
    const RemoteWindow window(m_engine.m_applyingRemote);
    // A copy: the moves suspend, and the journal may change meanwhile.
    const QMap<QString, AccountSyncEntity> entities = m_engine.m_state.entities;
    std::optional<AccountSyncCoordinator::BookWalkMark> mark = m_engine.run().bookWalkMark();
    // Recently Deleted read once (on the pool), again after each move, not per book.
    auto readTrashed = [trash] { return trash->recentlyDeletedIds(); };
    QSet<QString> trashed = co_await runDetached(readTrashed);
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    // The last walk found nothing to mirror, and nothing it read has changed.
    const bool settled = m_engine.run().bookWalkMarkHolds(m_deletionWalkMark)
        && m_deletionWalkMark->trashed == trashed;
    if (settled)
        qCDebug(lcSyncTrash, "sync.trash deletions: nothing changed since the last walk");
    else
        m_deletionWalkMark.reset();
    if (mark)
        mark->trashed = trashed;
    // Whether the walk did anything or left a book for a reason it does not mark.
    bool acted = false;
    for (auto it = entities.cbegin(); !settled && it != entities.cend(); ++it) {
        const AccountSyncEntity &entity = *it;
        // A live book outside Recently Deleted has nothing to mirror: most
        // books, ruled out before anything else is asked of them.
        if (!entity.deletedAt && !trashed.contains(entity.id))
            continue;
        if (entity.kind != QLatin1String("book") || !isValidSyncId(entity.id))
            continue;
        const QString id = entity.id;
        // The user decides first; a local change not yet sent wins for now.
        if (m_engine.m_state.conflicts.contains(accountSyncEntityKey(QStringLiteral("book"), id))
            || hasPendingBookMutation(id))
            continue;
        if (!entity.deletedAt) {
            if (trashed.contains(id)) {
                trash->reconcileEntries(id); // restored elsewhere
                m_engine.m_runLibrary.reset(); // its files may be back in the library
                acted = true;
            }
            continue;
        }
        const std::optional<QDateTime> purge
            = entity.purgeAfter ? parseSyncDate(*entity.purgeAfter) : std::nullopt;
        // Books past their purge date are applyDuePurges' to finish.
        if (!purge || *purge <= now)
            continue;
        if (trash->hasPendingRevival(id)) {
            acted = true; // the revival's end is not marked: looked at again
            continue;
        }
        if (trashed.contains(id) || !LocalBookStore::hasContent(id))
            continue;
        acted = true;
        const Expected<void> moved = co_await trash->moveToRecentlyDeleted(id, true, purge);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!moved)
            co_return moved;
        trashed = co_await runDetached(readTrashed);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (account) {
            if (const Expected<void> current = m_engine.ensureAccountCurrent(*account); !current)
                co_return current;
        }
    }
    if (!settled && !acted && mark)
        m_deletionWalkMark = std::move(mark);
    QElapsedTimer searching;
    searching.start();
    co_await reportHiddenLiveBooks();
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    qCDebug(lcSyncTrash, "sync.run step hidden-books %.3f ms",
            double(searching.nsecsElapsed()) / 1e6);
    co_return Expected<void>();
}

QCoro::Task<void> AccountSyncTrashLayer::reportHiddenLiveBooks()
{
    // Nothing the last search read has changed: every book it found is
    // reported, and it would find no other.
    if (m_engine.run().bookWalkMarkHolds(m_hiddenWalkMark)) {
        qCDebug(lcSyncTrash, "sync.trash hidden books: nothing changed since the last search");
        co_return;
    }
    m_hiddenWalkMark.reset();
    std::optional<AccountSyncCoordinator::BookWalkMark> mark = m_engine.run().bookWalkMark();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // The journal is the main thread's: the candidates are chosen here, their
    // files read on the pool.
    QStringList candidates;
    for (const AccountSyncEntity &entity : std::as_const(m_engine.m_state.entities)) {
        if (entity.kind != QLatin1String("book") || entity.deletedAt)
            continue;
        // Keys are built only when something is disputed or queued.
        if ((!m_engine.m_state.conflicts.isEmpty()
             && m_engine.m_state.conflicts.contains(entity.key()))
            || (!m_engine.m_state.pending.isEmpty() && hasPendingBookMutation(entity.id)))
            continue;
        candidates.append(entity.id);
    }
    if (candidates.isEmpty()) {
        m_hiddenWalkMark = std::move(mark);
        co_return;
    }
    // The run's listing when it still holds, else a listing of its own.
    std::optional<QSet<QString>> known;
    if (const AccountSyncCoordinator::RunLibrary *const listed = m_engine.run().currentRunLibrary())
        known = listed->listed;
    BookTrashStore *const trash = m_engine.m_stores.trash;
    auto find = [candidates, known, trash] {
        QList<HiddenBook> hidden;
        const QSet<QString> listed = known ? *known : listedLibraryIds();
        const QSet<QString> trashed = trash ? trash->recentlyDeletedIds() : QSet<QString>();
        for (const QString &id : candidates) {
            if (listed.contains(id) || !LocalBookStore::hasContent(id))
                continue;
            const QString layer = trashed.contains(id) ? QStringLiteral("trash")
                : LocalBookStore::isLocallyRemoved(id) ? QStringLiteral("removedLocally")
                                                       : QStringLiteral("other");
            hidden.append(HiddenBook { id, layer });
        }
        return hidden;
    };
    const QList<HiddenBook> hidden = co_await runDetached(std::move(find));
    if (!self)
        co_return;
    if (mark)
        m_hiddenWalkMark = std::move(mark);
    for (const HiddenBook &book : hidden) {
        {
            const QMutexLocker locker(&g_reportedLock);
            if (g_reportedHidden.contains(book.id))
                continue;
            g_reportedHidden.insert(book.id);
        }
        qCInfo(lcSyncTrash, "sync.trash library hides live book layer=%s",
               qUtf8Printable(book.layer));
        // The book's id stays on this device.
        CrashReporting::captureWarning(QStringLiteral("library_hides_live_book"),
                                       QStringLiteral("layer=") + book.layer);
    }
}

void AccountSyncTrashLayer::requestAutomaticSync(bool rerunIfBusy)
{
    m_engine.schedule().requestAutomaticSync(rerunIfBusy);
}

} // namespace folivo
