// How a book leaves the device: deletion of every local file and per-book key,
// removal of its download while the account keeps a complete copy, and the
// move into Recently Deleted with its sync record.

#include "cloud/import/CloudImportCoordinator.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/BookTrashStore.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/NotificationCenter.h"
#include "search/BookSearchIndex.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/journal/AccountSyncStorage.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

namespace folivo {

namespace LocalBookStore {

namespace {

void removeFile(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

void forgetReadabilityAndCover(StoreState &state, const QString &bookId)
{
    QMutexLocker readability(&state.readabilityLock);
    QMutexLocker cover(&state.coverLock);
    state.readabilityCache.remove(bookId);
    state.coverCache.remove(bookId);
}

// Runs `job` on the main thread, after the caller returns.
template <typename F> void onMainThread(F job)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

// The discussion threads file is named after the id with "/" made "_"; the
// result must still be one plain file name.
QString threadsFileURL(const QString &bookId)
{
    QString name = bookId;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name += QStringLiteral(".json");
    if (!AccountSyncStorage::isSafePathComponent(name))
        return {};
    return QDir(AccountSyncStorage::threadsDirectory()).filePath(name);
}

void stopCloudProcessing(const QString &bookId)
{
    CloudImportCoordinator &coordinator = CloudImportCoordinator::shared();
    QMetaObject::invokeMethod(
        &coordinator, [&coordinator, bookId] { coordinator.cancel(bookId); }, Qt::AutoConnection);
}

} // namespace

void deleteBook(const QString &bookId)
{
    StoreState &state = StoreState::instance();
    markLocallyRemoved(bookId);
    {
        QMutexLocker lock(&state.formatLock);
        state.formatCache.remove(bookId);
    }
    // Read while the files the model id comes from still exist: the index
    // files removed below are named after it.
    (void)resolveModelId(bookId);
    stopCloudProcessing(bookId);

    CollectionStore &collections = CollectionStore::shared();
    // A copy: removing a book changes the store's list.
    const QList<BookCollection> current = collections.collections();
    for (const BookCollection &collection : current) {
        if (collection.bookIds.contains(bookId))
            collections.removeBook(bookId, collection.id);
    }

    // Every path builder refuses an id that is not a plain file name, so
    // nothing outside the library folder can be named here.
    if (isValidBookId(bookId)) {
        for (const QString &path : { contentURL(bookId), metaURL(bookId), hashURL(bookId) })
            removeFile(path);
        for (const QString &path :
             { pdfURL(bookId), txtURL(bookId), epubURL(bookId), mobiURL(bookId),
               readerDocumentURL(bookId), docxURL(bookId), coverFileURL(bookId) })
            removeFile(path);
        removeFile(manifestURL(bookId));
    }
    removeFile(threadsFileURL(bookId));
    removeVectorIndex(bookId);

    QThreadPool::globalInstance()->start([bookId] { BookSearchIndex::shared().removeBook(bookId); },
                                         -1);

    Defaults &defaults = Defaults::standard();
    defaults.remove(QStringLiteral("folivo.vector.") + bookId + QStringLiteral(".userCancelled"));
    defaults.remove(QStringLiteral("folivo.ocr.") + bookId + QStringLiteral(".userCancelled"));
    const QString progressPrefix = AccountSyncStorage::scopedDefaultsKey(
        QStringLiteral("folivo.progress.") + bookId + QLatin1Char('.'));
    for (const QString &key : defaults.allKeys()) {
        if (key.startsWith(progressPrefix))
            defaults.remove(key);
    }
    defaults.remove(
        AccountSyncStorage::scopedDefaultsKey(QStringLiteral("folivo.bookmarks.") + bookId));

    {
        QMutexLocker lock(&state.modelLock);
        state.modelCache.remove(bookId);
    }
    forgetReadabilityAndCover(state, bookId);
}

QCoro::Task<void> removeDownload(const QString &bookIdArgument)
{
    // The caller's reference may not outlive the first suspension.
    const QString bookId = bookIdArgument;
    if (!isValidBookId(bookId))
        co_return;
    AccountSyncCoordinator &sync = AccountSyncCoordinator::shared();
    const Expected<void> verified = co_await sync.verifyCloudCopy(bookId);
    if (!verified) {
        Diagnostics::print(QStringLiteral("[folivo:err] Cloud copy verification failed: "),
                           verified.error().localizedDescription);
        co_return;
    }
    if (!sync.hasCompleteCloudCopy(bookId))
        co_return;
    CloudImportCoordinator::shared().cancel(bookId);
    markLocallyRemoved(bookId);

    const QString library = AccountSyncStorage::localBooksDirectory();
    ensureDirectory(library);
    const QDir folder(library);
    const QStringList kept = {
        QFileInfo(folder.filePath(bookId + QStringLiteral(".json"))).absoluteFilePath(),
        QFileInfo(folder.filePath(bookId + QStringLiteral(".meta.json"))).absoluteFilePath(),
        QFileInfo(folder.filePath(QStringLiteral("covers/") + bookId + QStringLiteral(".png")))
            .absoluteFilePath(),
        QFileInfo(folder.filePath(bookId + QStringLiteral(".hash"))).absoluteFilePath(),
    };
    for (const QString &file : BookTrashStore::bookLocalFiles(bookId)) {
        if (!kept.contains(QFileInfo(file).absoluteFilePath()))
            QFile::remove(file);
    }

    // The originals are gone whatever happens next: a failed strip still
    // leaves a book that must be fetched before it opens, and the views must
    // learn that.
    if (const Expected<void> stripped = stripContentToHeader(bookId); !stripped)
        Diagnostics::print(QStringLiteral("[folivo:err] Unable to strip downloaded book: "),
                           stripped.error().localizedDescription);

    forgetReadabilityAndCover(StoreState::instance(), bookId);
    NotificationCenter::shared().post(libraryDidChange);
}

void retainDeletedBook(const QString &bookId)
{
    BookTrashStore &trash = BookTrashStore::shared();
    const Expected<void> moved = trash.moveToRecentlyDeleted(bookId, false, std::nullopt);
    if (!moved) {
        trash.setDeletionError(moved.error().localizedDescription);
        Diagnostics::print(QStringLiteral("[folivo:err] Unable to retain deleted book: "),
                           moved.error().localizedDescription);
        return;
    }
    AccountSyncCoordinator::shared().recordBookDeletion(bookId);
    TombstoneManager::markDeleted(bookId);
}

bool offloadIfCloudBacked(const QString &bookId)
{
    if (!AccountSyncCoordinator::shared().hasCompleteCloudCopy(bookId))
        return false;
    onMainThread([bookId] { (void)removeDownload(bookId); });
    return true;
}

void deleteOrOffloadBooks(const QStringList &bookIds, bool moveToTrash)
{
    for (const QString &bookId : bookIds) {
        if (moveToTrash) {
            retainDeletedBook(bookId);
            continue;
        }
        if (isLocallyReadable(bookId)
            && AccountSyncCoordinator::shared().hasCompleteCloudCopy(bookId))
            onMainThread([bookId] { (void)removeDownload(bookId); });
    }
}

} // namespace LocalBookStore

} // namespace folivo
