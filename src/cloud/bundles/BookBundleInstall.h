#pragma once

#include "library/store/BundleManifest.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>

namespace folivo {

class DownloadProgressStore;
struct BookContentResponse;

namespace BookBundleManager {

// What a transfer from a bundle folder works with. Book file sync, which
// calls these, fills it.
struct BundleTransfer
{
    // The book's download state is written here (main thread). Guarded: an
    // install outlives its caller's store when that is destroyed while the
    // install waits for the disk, and then writes no state.
    QPointer<DownloadProgressStore> downloads;
    // The transfer's cancellation.
    CancellationToken token;
    // Asks for a debounced sync run once a book was installed; empty: none.
    std::function<void()> requestSync;
    // Stores the built content; empty: LocalBookStore::saveContent.
    std::function<Expected<void>(const BookContentResponse &)> saveContent;
};

// The first stage of an install: waits for a valid manifest in the book's
// bundle folder (a missing one is "waiting for source"), takes over the
// bundle's cover and returns the manifest. Sets the book's download state
// (fetching, then waiting for sync, or none once the book is readable).
QCoro::Task<Expected<BundleManifest>> fetchBundleMetadata(QString bookId, BundleTransfer transfer);

// Installs the book from its bundle folder into the library, replacing what
// the library held for it, and puts the library back as it was when the
// install fails half-way (the original from its ".backup-" copy, the content,
// meta, reader and cover files from a snapshot). A backup that cannot be put
// back is kept and named in the error, never deleted.
QCoro::Task<Expected<void>> installFromBundle(QString bookId, BundleTransfer transfer);

// Writes the library's book into its bundle folder in place (content, body,
// cover, index, manifest merged over the old one). Returns the folder.
// Fails with -1 without a content file, -4 without a retrieval index.
Expected<QString> writeBundleFolder(const QString &bookId);

// Fails with the task-cancellation error when the token is cancelled, with
// "Waiting for source file" when nothing exists at the path.
Expected<void> requireFileExists(const QString &path, const CancellationToken &token);

// The book's bundle folder: "<id>.folivo-bundle" in the bundles root (made
// sure to exist); empty for an id that is not a safe file name.
QString bundleFolder(const QString &bookId);

// Book file sync's queue, which the bundle code asks to fetch a book
// (implemented by book file sync).
class BookSyncRequests
{
public:
    virtual ~BookSyncRequests() = default;
    virtual QCoro::Task<void> request(QString bookId, bool userInitiated) = 0;
};
// Queues the book as asked for by the user.
QCoro::Task<void> requestBookSync(QString bookId, BookSyncRequests &requests);

} // namespace BookBundleManager

} // namespace folivo
