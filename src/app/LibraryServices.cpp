#include "app/LibraryServices.h"

#include "account/Keychain.h"
#include "app/LibraryWiring.h"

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
    , tombstones(floor.defaults, storage)
    , trash(storage)
    , syncTrigger(floor.clock, storage)
    , syncCoordinator(storage)
    , collections(floor.clock, floor.defaults, storage)
    , searchIndex(QDir(storage.stateRoot()).filePath(QStringLiteral("search-index.sqlite")))
    , threads(floor.notifications, storage)
{
    LocalBookStore::StoreState::install(&store);
    BookTrashStore::Services trashServices;
    trashServices.clock = &floor.clock;
    trashServices.center = &floor.notifications;
    trashServices.sync = &syncCoordinator;
    trashServices.collections = &collections;
    trashServices.tombstones = &tombstones;
    trash.setServices(trashServices);
    syncCoordinator.setNotificationCenter(&floor.notifications);
    m_wiring = wireLibraryEvents(parts());
}

LibraryServices::~LibraryServices()
{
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
