#include "app/LibraryServices.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "account/Keychain.h"
#include "app/LibraryWiring.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"

#include <QDir>

namespace folivo {

std::unique_ptr<LibraryWiring> wireLibraryEvents(const LibraryParts &parts)
{
    return std::make_unique<LibraryWiring>(parts);
}

AccountSyncStorage::SignInReader keychainSignIn(Keychain &keychain)
{
    return [&keychain] {
        return AccountSyncStorage::SignInState { keychain.readString(Keychain::userIdKey),
                                                 keychain.readString(Keychain::signedInKey) };
    };
}

LibraryServices::LibraryServices(const Floor &floor)
    : storage(floor.defaults, floor.signIn, floor.locations)
    , store({ floor.defaults, floor.notifications, storage, floor.clock, floor.languageDetector })
    , tombstones(floor.defaults, storage, floor.clock)
    , trash(storage, floor.clock)
    , syncTrigger(floor.clock, storage)
    , readingProgress(floor.defaults, storage, floor.clock, syncTrigger)
    , syncCoordinator(storage)
    , collections(floor.clock, floor.defaults, storage)
    , searchIndex(QDir(storage.stateRoot()).filePath(QStringLiteral("search-index.sqlite")))
    , threads(floor.notifications, storage, floor.clock)
{
    LocalBookStore::StoreState::install(&store);
    BookTrashStore::Services trashServices;
    trashServices.clock = &floor.clock;
    trashServices.center = &floor.notifications;
    trashServices.sync = &syncCoordinator.trash();
    trashServices.collections = &collections;
    trashServices.tombstones = &tombstones;
    // The least of a transfer (see the declaration), for a library without
    // the root's transfer queue; the root replaces it with the queue's
    // request. It never waits, so nothing outlives the call.
    trashServices.requestTransfer = [this](const QString &bookId) -> QCoro::Task<Expected<void>> {
        co_return requestBookTransfer(bookId);
    };
    // A book recovered from the cloud trash comes back as the account's
    // package of it, index, bookmarks and reading position included.
    trashServices.importPackage = [](const QString &packagePathArgument,
                                     const QString &bookIdArgument) -> QCoro::Task<Expected<void>> {
        BookBundleManager::OfflinePackageImport request;
        request.packagePath = packagePathArgument;
        request.isCloudCopy = true;
        request.expectedBookId = bookIdArgument;
        request.reviveDeleted = true;
        const Expected<QString> imported
            = co_await BookBundleManager::importOfflinePackage(std::move(request));
        if (!imported)
            co_return imported.error();
        co_return Expected<void>();
    };
    trash.setServices(trashServices);
    syncCoordinator.resolver().setNotificationCenter(&floor.notifications);
    syncCoordinator.setLocalStores({ &trash, &collections, &threads, &floor.clock });
    m_wiring = wireLibraryEvents(parts());
    // Wired first, so a move finished here is told like any other.
    trash.finishInterruptedWork();
}

Expected<void> LibraryServices::requestBookTransfer(const QString &bookId)
{
    // Asked for by the user: the book is no longer removed on this device.
    LocalBookStore::clearLocallyRemoved(bookId);
    if (!storage.isStorageActivated() && tombstones.isDeleted(bookId))
        return makeBookSyncError(BookSyncError::Removed);
    return makeBookSyncError(BookSyncError::WaitingForSource);
}

LibraryServices::~LibraryServices()
{
    // Reads on the thread pool finish while everything they read is here.
    store.workGate()->close();
    m_wiring.reset();
    // The store's state uninstalls itself once its queued work has run.
}

LibraryParts LibraryServices::parts()
{
    return LibraryParts { &store,       &storage,           &tombstones,      &trash,
                          &collections, &syncTrigger,       &syncCoordinator, &cloudImport,
                          &searchIndex, &retrieverSessions, &threads };
}

void LibraryServices::rewire(const LibraryParts &parts)
{
    m_wiring.reset();
    m_wiring = wireLibraryEvents(parts);
}

} // namespace folivo
