#pragma once

#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReadingProgress.h"
#include "library/trash/BookTrashStore.h"
#include "library/window/BackupExportQueue.h"
#include "library/window/CloudFailureClaim.h"
#include "platform/AccountSyncStorage.h"
#include "retrieval/RetrieverSessionManager.h"
#include "search/BookSearchIndex.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/journal/TombstoneManager.h"

#include <memory>

namespace folivo {

class Clock;
class Defaults;
class Keychain;
class LanguageDetector;
class LibraryWiring;
class NotificationCenter;

// The parts the library's events connect (pointers, so that a test can put
// a fake in one place).
struct LibraryParts
{
    LocalBookStore::StoreState *store = nullptr;
    const AccountSyncStorage *storage = nullptr;
    TombstoneManager *tombstones = nullptr;
    BookTrashStore *trash = nullptr;
    CollectionStore *collections = nullptr;
    AccountSyncTrigger *syncTrigger = nullptr;
    AccountSyncCoordinator *syncCoordinator = nullptr;
    CloudImportCoordinator *cloudImport = nullptr;
    BookSearchIndex *searchIndex = nullptr;
    RetrieverSessionManager *retrieverSessions = nullptr;
    DiscussThreadStore *threads = nullptr;
};

// Connects the parts above the library store to it: they follow the store's
// events (LibraryEvents) and answer its questions (LibraryNeighbours.h), so
// the store calls none of them. Every part must outlive the returned object;
// destroying it undoes everything it connected and installed.
std::unique_ptr<LibraryWiring> wireLibraryEvents(const LibraryParts &parts);

// The library side of the composition root: the storage scope, the store's
// state (installed for the store's free functions while this lives), and the
// services built on it, wired to each other. Built once by the application's
// root, and by each test for itself with its own floor.
class LibraryServices
{
public:
    // What the library side stands on, owned by the root.
    struct Floor
    {
        Defaults &defaults;
        NotificationCenter &notifications;
        Clock &clock;
        AccountSyncStorage::SignInReader signIn;
        AccountSyncStorage::Locations locations;
        // nullptr: the cld2 recogniser.
        const LanguageDetector *languageDetector = nullptr;
    };

    explicit LibraryServices(const Floor &floor);
    ~LibraryServices();
    LibraryServices(const LibraryServices &) = delete;
    LibraryServices &operator=(const LibraryServices &) = delete;

    // The services below, as the wiring sees them.
    LibraryParts parts();
    // Connects `parts` instead of the current wiring (a test putting fakes in).
    void rewire(const LibraryParts &parts);

    AccountSyncStorage storage;
    LocalBookStore::StoreState store;
    TombstoneManager tombstones;
    BookTrashStore trash;
    AccountSyncTrigger syncTrigger;
    // The reader's position per book and its hand-over to the account.
    ReadingProgress readingProgress;
    AccountSyncCoordinator syncCoordinator;
    CollectionStore collections;
    CloudImportCoordinator cloudImport;
    BookSearchIndex searchIndex;
    RetrieverSessionManager retrieverSessions;
    DiscussThreadStore threads;
    PdfVisiblePagesTracker visiblePages;
    // Which cloud failure a library window already raised its dialog for.
    CloudFailureClaim cloudFailureClaim;
    // Backup exports of every library window, one at a time.
    BackupExportQueue exports;
    // Every book's download state, as the library windows show it.
    DownloadProgressStore downloads;

private:
    // Recently Deleted's request to bring a book's files from its bundle.
    Expected<void> requestBookTransfer(const QString &bookId);

    std::unique_ptr<LibraryWiring> m_wiring;
};

// The sign-in state as the keychain holds it, read at each call.
AccountSyncStorage::SignInReader keychainSignIn(Keychain &keychain);

} // namespace folivo
