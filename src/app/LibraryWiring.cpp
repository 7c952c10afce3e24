/*
 * Subscribes the parts it is given to the store's events and installs one object that answers the
 * store's questions about deleted books and cloud copies. A part other than the store may be null:
 * its subscriptions are then left out and its questions get an empty, false or error answer. The
 * connection type sets where a handler runs: direct on the emitting thread before the emit
 * returns, queued on a later turn of the receiver's thread, auto whichever fits. Handlers hold
 * plain pointers to the parts, so teardown cuts the event sources before anything else.
 */
#include "app/LibraryWiring.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncJournalKeeper.h"

#include "library/store/LibraryEvents.h"

namespace folivo {

LibraryWiring::Neighbours::Neighbours(const LibraryParts &parts)
    : m_parts(parts)
{
}

QSet<QString> LibraryWiring::Neighbours::recentlyDeletedIds() const
{
    return m_parts.trash ? m_parts.trash->recentlyDeletedIds() : QSet<QString>();
}

QSet<QString> LibraryWiring::Neighbours::tombstonedIds() const
{
    return m_parts.tombstones ? m_parts.tombstones->deletedBookIds() : QSet<QString>();
}

bool LibraryWiring::Neighbours::isTombstoned(const QString &bookId) const
{
    return m_parts.tombstones && m_parts.tombstones->isDeleted(bookId);
}

QCoro::Task<Expected<void>>
LibraryWiring::Neighbours::moveToRecentlyDeleted(const QString &bookIdArgument)
{
    // The coroutine's frame keeps a reference parameter as a reference, so the id is copied before
    // the first await.
    const QString bookId = bookIdArgument;
    // A missing trash is an error, not a success, so the caller can't take the book as moved.
    if (!m_parts.trash)
        co_return Error(QStringLiteral("folivo.trash"), 1, QStringLiteral("No Recently Deleted."));
    co_return co_await m_parts.trash->moveToRecentlyDeleted(bookId, false, std::nullopt);
}

void LibraryWiring::Neighbours::reportDeletionError(const QString &text)
{
    // Runs at once on the trash's own thread and is posted from another, so the text is captured
    // by value. Without a trash the message is dropped.
    if (BookTrashStore *trash = m_parts.trash)
        QMetaObject::invokeMethod(
            trash, [trash, text] { trash->setDeletionError(text); }, Qt::AutoConnection);
}

bool LibraryWiring::Neighbours::hasCompleteCloudCopy(const QString &bookId) const
{
    // Without a coordinator the answer is false: no copy is claimed that nobody can vouch for.
    return m_parts.syncCoordinator
        && m_parts.syncCoordinator->cloudCopies().hasCompleteCloudCopy(bookId);
}

QCoro::Task<Expected<void>>
LibraryWiring::Neighbours::verifyCloudCopy(const QString &bookIdArgument)
{
    // The caller's reference may not outlive the first suspension.
    const QString bookId = bookIdArgument;
    if (!m_parts.syncCoordinator)
        co_return Error(QStringLiteral("folivo.bookSync"), 1, QStringLiteral("No sync."));
    co_return co_await m_parts.syncCoordinator->cloudCopies().verifyCloudCopy(bookId);
}

template <typename Signal, typename Slot>
void LibraryWiring::follow(Signal signal, const QObject *context, Slot slot,
                           Qt::ConnectionType type)
{
    // The handle is kept because a lambda connection can't be cut by naming its slot. A null
    // context connects nothing.
    if (context)
        m_connections.append(
            connect(&m_parts.store->events(), signal, context, std::move(slot), type));
}

LibraryWiring::LibraryWiring(const LibraryParts &parts)
    : m_parts(parts)
    , m_neighbours(parts)
{
    LocalBookStore::StoreState &store = *m_parts.store;
    // The same object serves both interfaces. The store gets its address, so it must be taken back
    // before this object goes.
    store.setDeletedBooks(&m_neighbours);
    store.setCloudCopies(&m_neighbours);

    // Parts that live on the main thread hear of a change there (queued when
    // it was made elsewhere); parts that are safe from any thread hear of it
    // before the store's operation returns.
    if (CollectionStore *collections = m_parts.collections) {
        follow(
            &LibraryEvents::bookDeleted, collections,
            [collections](const QString &bookId) { collections->takeOutDeletedBook(bookId); },
            Qt::AutoConnection);
    }
    if (CloudImportCoordinator *cloudImport = m_parts.cloudImport) {
        const auto cancel = [cloudImport](const QString &bookId) { cloudImport->cancel(bookId); };
        follow(&LibraryEvents::bookDeleted, cloudImport, cancel, Qt::AutoConnection);
        follow(&LibraryEvents::downloadRemoved, cloudImport, cancel, Qt::AutoConnection);
    }
    if (BookSearchIndex *searchIndex = m_parts.searchIndex) {
        // The direct handler only queues the job, so the rows may still be there when the deletion
        // returns.
        follow(
            &LibraryEvents::bookDeleted, this,
            [this, searchIndex](const QString &bookId) {
                m_background.start([searchIndex, bookId] { searchIndex->removeBook(bookId); });
            },
            Qt::DirectConnection);
    }
    if (DiscussThreadStore *threads = m_parts.threads) {
        follow(
            &LibraryEvents::bookDeleted, this,
            [threads](const QString &bookId) { threads->removeThreads(bookId); },
            Qt::DirectConnection);
    }
    if (RetrieverSessionManager *sessions = m_parts.retrieverSessions) {
        const auto drop = [sessions](const QString &bookId) { sessions->clearSession(bookId); };
        follow(&LibraryEvents::indexFilesChanged, this, drop, Qt::DirectConnection);
        follow(&LibraryEvents::bookDeleted, this, drop, Qt::DirectConnection);
    }
    if (TombstoneManager *tombstones = m_parts.tombstones) {
        // Connected ahead of the journal's handler for the same event, and Qt calls slots in
        // connection order. A book trashed on the coordinator's thread is therefore tombstoned
        // first, then journaled; from another thread the tombstone is set at once and the journal
        // entry is posted.
        follow(
            &LibraryEvents::bookTrashed, this,
            [tombstones](const QString &bookId) { tombstones->markDeleted(bookId); },
            Qt::DirectConnection);
        follow(
            &LibraryEvents::bookImported, this,
            [tombstones](const QString &bookId) { tombstones->clearTombstoneOnReimport(bookId); },
            Qt::DirectConnection);
    }
    if (AccountSyncCoordinator *sync = m_parts.syncCoordinator) {
        follow(
            &LibraryEvents::bookTrashed, sync,
            [sync](const QString &bookId) { sync->journalKeeper().recordBookDeletion(bookId); },
            Qt::AutoConnection);
        // Recorded only once account storage is active; always on a later
        // turn of the main loop, after the edit that caused it.
        const AccountSyncStorage *storage = m_parts.storage;
        // Activation is tested when the queued call runs, not when the edit is made: an edit just
        // before activation is recorded if its call arrives after it.
        follow(
            &LibraryEvents::metadataChanged, sync,
            [sync, storage](const QString &bookId) {
                if (storage && storage->isStorageActivated())
                    sync->journalKeeper().recordBookMetadataChange(bookId);
            },
            Qt::QueuedConnection);
        // A book imported again after its deletion or purge starts anew.
        follow(
            &LibraryEvents::bookImported, sync,
            [sync](const QString &bookId) { sync->journalKeeper().recordBookImport(bookId); },
            Qt::QueuedConnection);
    }
    if (AccountSyncTrigger *trigger = m_parts.syncTrigger) {
        follow(
            &LibraryEvents::bookFilesChanged, this,
            [trigger](const QString &bookId) { trigger->bookFilesDidChange(bookId); },
            Qt::DirectConnection);
        follow(
            &LibraryEvents::userDataChanged, this,
            [trigger](const QString &bookId) { trigger->bookUserDataDidChange(bookId); },
            Qt::DirectConnection);
        // The sync side reads the current list itself; the trigger's engine
        // is only ever called on the trigger's thread.
        if (CollectionStore *collections = m_parts.collections) {
            collections->setNotifier([trigger] {
                QMetaObject::invokeMethod(
                    trigger, [trigger] { trigger->collectionsDidChange(); }, Qt::QueuedConnection);
            });
        }
        // Discussion changes reach the trigger through the same call as the store's
        // userDataChanged, on the thread that makes them.
        if (DiscussThreadStore *threads = m_parts.threads) {
            threads->setUserDataRecorder(
                [trigger](const QString &bookId) { trigger->bookUserDataDidChange(bookId); });
        }
    }
}

LibraryWiring::~LibraryWiring()
{
    // Comes before the wait below, so that no later deletion can queue another job. Leaving it to
    // QObject's destructor would be too late, as the members are gone by then.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    // Mirrors the constructor: the hand-offs were installed only if there was a trigger.
    if (m_parts.syncTrigger) {
        if (m_parts.collections)
            m_parts.collections->setNotifier({});
        if (m_parts.threads)
            m_parts.threads->setUserDataRecorder({});
    }
    // Queued removals use the search index, so they must end while it still exists.
    m_background.waitForDone();
    LocalBookStore::StoreState &store = *m_parts.store;
    // Takes back only its own answers. If a second wiring was installed before this one goes, the
    // store points to the second's object and keeps it.
    if (store.deletedBooks() == &m_neighbours)
        store.setDeletedBooks(nullptr);
    if (store.cloudCopies() == &m_neighbours)
        store.setCloudCopies(nullptr);
}

} // namespace folivo
