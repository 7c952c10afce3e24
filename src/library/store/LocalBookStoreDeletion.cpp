// How a book leaves the device: deletion of every local file and per-book key,
// removal of its download while the account keeps a complete copy, and the
// move into Recently Deleted with its sync record.

#include "library/store/Bookmarks.h"
#include "library/store/LibraryKeys.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/LocalBookStoreTrash.h"
#include "library/store/ReadingProgress.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace folivo {

namespace LocalBookStore {

namespace {

void removeFile(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

void forgetReadabilityAndCover(StoreState &store, const QString &bookId)
{
    QMutexLocker readability(&store.readabilityLock);
    QMutexLocker cover(&store.coverLock);
    store.readabilityCache.remove(bookId);
    store.coverCache.remove(bookId);
}

// Runs `job` on the main thread, after the caller returns, unless the
// installed state has gone by then (its gate is closed first).
template <typename F> void onMainThread(F job)
{
    std::shared_ptr<WorkGate> gate = state().workGate();
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [gate, job = std::move(job)] {
                if (!gate->isClosed())
                    job();
            },
            Qt::QueuedConnection);
}

Error noRecentlyDeletedError()
{
    return Error(
        QStringLiteral("folivo.trash"), 1,
        QCoreApplication::translate("LocalBookStore", "Recently Deleted is not available."));
}

bool hasCompleteCloudCopy(const QString &bookId)
{
    const CloudCopies *cloud = state().cloudCopies();
    return cloud && cloud->hasCompleteCloudCopy(bookId);
}

} // namespace

void deleteBook(const QString &bookId)
{
    StoreState &store = state();
    markLocallyRemoved(bookId);
    {
        QMutexLocker lock(&store.formatLock);
        store.formatCache.remove(bookId);
    }
    // Read while the files the model id comes from still exist: the index
    // files removed below are named after it.
    (void)resolveModelId(bookId);

    // Every path builder refuses an id that is not a plain file name, so
    // nothing outside the library folder can be named here.
    if (isValidBookId(bookId)) {
        for (const QString &path : { contentPath(bookId), metaPath(bookId), hashPath(bookId) })
            removeFile(path);
        for (const QString &path :
             { pdfPath(bookId), txtPath(bookId), epubPath(bookId), mobiPath(bookId),
               readerDocumentPath(bookId), docxPath(bookId), coverFilePath(bookId) })
            removeFile(path);
        removeFile(manifestPath(bookId));
    }
    removeVectorIndex(bookId);

    Defaults &defaults = store.defaults();
    defaults.remove(LibraryKeys::vectorUserCancelled(bookId).name);
    defaults.remove(LibraryKeys::ocrUserCancelled(bookId).name);
    const QString progressPrefix
        = store.storage().scopedDefaultsKey(ReadingProgressKeys::fieldName(bookId));
    for (const QString &key : defaults.allKeys()) {
        if (key.startsWith(progressPrefix))
            defaults.remove(key);
    }
    defaults.remove(store.storage().scopedDefaultsKey(Bookmarks::listKey(bookId).name));

    {
        QMutexLocker lock(&store.modelLock);
        store.modelCache.remove(bookId);
    }
    forgetReadabilityAndCover(store, bookId);
    Q_EMIT store.events().bookDeleted(bookId);
}

QCoro::Task<void> removeDownload(const QString &bookIdArgument)
{
    // The caller's reference may not outlive the first suspension.
    const QString bookId = bookIdArgument;
    if (!isValidBookId(bookId))
        co_return;
    CloudCopies *cloud = state().cloudCopies();
    if (!cloud)
        co_return;
    const Expected<void> verified = co_await cloud->verifyCloudCopy(bookId);
    if (!verified) {
        Diagnostics::print(QStringLiteral("[folivo:err] Cloud copy verification failed: "),
                           verified.error().localizedDescription);
        co_return;
    }
    if (!hasCompleteCloudCopy(bookId))
        co_return;
    markLocallyRemoved(bookId);

    const QString library = state().storage().localBooksDirectory();
    ensureDirectory(library);
    const QDir folder(library);
    const QStringList kept = {
        QFileInfo(folder.filePath(bookId + QStringLiteral(".json"))).absoluteFilePath(),
        QFileInfo(folder.filePath(bookId + QStringLiteral(".meta.json"))).absoluteFilePath(),
        QFileInfo(folder.filePath(QStringLiteral("covers/") + bookId + QStringLiteral(".png")))
            .absoluteFilePath(),
        QFileInfo(folder.filePath(bookId + QStringLiteral(".hash"))).absoluteFilePath(),
    };
    for (const QString &file : bookLocalFiles(bookId)) {
        if (!kept.contains(QFileInfo(file).absoluteFilePath()))
            QFile::remove(file);
    }

    // The originals are gone whatever happens next: a failed strip still
    // leaves a book that must be fetched before it opens, and the views must
    // learn that.
    if (const Expected<void> stripped = stripContentToHeader(bookId); !stripped)
        Diagnostics::print(QStringLiteral("[folivo:err] Unable to strip downloaded book: "),
                           stripped.error().localizedDescription);

    StoreState &store = state();
    forgetReadabilityAndCover(store, bookId);
    Q_EMIT store.events().downloadRemoved(bookId);
    store.notifications().post(libraryDidChange);
}

namespace {

QCoro::Task<Expected<void>> retainDeletedBookTask(const QString &bookIdArgument)
{
    // The caller's reference may not outlive the first suspension.
    const QString bookId = bookIdArgument;
    DeletedBooks *trash = state().deletedBooks();
    Expected<void> moved = noRecentlyDeletedError();
    if (trash)
        moved = co_await trash->moveToRecentlyDeleted(bookId);
    if (!moved) {
        // A cancelled move is the trash going away with its root (the
        // application quitting mid-move): the book stays in the library, and
        // the trash the pointer named is gone, so nothing is reported to it.
        if (trash && !UrlError::is(moved.error(), UrlError::cancelled))
            trash->reportDeletionError(moved.error().localizedDescription);
        Diagnostics::print(QStringLiteral("[folivo:err] Unable to retain deleted book: "),
                           moved.error().localizedDescription);
        co_return moved;
    }
    Q_EMIT state().events().bookTrashed(bookId);
    co_return moved;
}

} // namespace

void retainDeletedBook(const QString &bookId) { (void)retainDeletedBookTask(bookId); }

QCoro::Task<Expected<void>> moveToRecentlyDeleted(const QString &bookId)
{
    return retainDeletedBookTask(bookId);
}

bool offloadIfCloudBacked(const QString &bookId)
{
    if (!hasCompleteCloudCopy(bookId))
        return false;
    onMainThread([bookId] { (void)removeDownload(bookId); });
    return true;
}

} // namespace LocalBookStore

} // namespace folivo
