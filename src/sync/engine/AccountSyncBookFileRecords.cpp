// The coordinator's side of the book file helpers: the journal checks, the
// owner-checked cache drop and the account's index files installed here.
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"

#include "library/store/BookIOActor.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/AccountSyncStorage.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/files/VectorIndexFiles.h"

#include <QPointer>

namespace folivo {

namespace {

QCoro::Task<std::optional<AccountSyncFailure>>
rememberUploadIdentifier(QPointer<AccountSyncCoordinator> coordinator, QString uploadKey,
                         QString account, QString uploadID)
{
    if (!coordinator || !coordinator->ensureAccountCurrent(account))
        co_return AccountSyncFailure::cancel();
    coordinator->bookFiles().recordUploadIdentifier(uploadKey, uploadID);
    const Expected<void> saved = co_await coordinator->journalKeeper().saveStateAndConfirm();
    if (!saved)
        co_return AccountSyncFailure::fromError(saved.error());
    co_return std::nullopt;
}

} // namespace

AccountSyncClient::UploadStarted AccountSyncBookFiles::recordUploadID(const QString &uploadKey,
                                                                      const QString &account)
{
    // Not a coroutine itself: the upload may drop the callback while the
    // save it started is still waiting.
    QPointer<AccountSyncCoordinator> guard(&m_engine);
    return [guard, uploadKey, account](QString uploadID) {
        return rememberUploadIdentifier(guard, uploadKey, account, std::move(uploadID));
    };
}

void AccountSyncBookFiles::recordUploadIdentifier(const QString &uploadKey, const QString &uploadID)
{
    m_engine.m_state.uploads.insert(uploadKey, uploadID);
    ++m_engine.m_stateRevision;
}

bool AccountSyncBookFiles::hasKnownFileRecords(const QStringList &components,
                                               const JSONValue::Object &payload) const
{
    return folivo::hasKnownFileRecords(components, payload, m_engine.m_state);
}

bool AccountSyncBookFiles::allComponentsInstalled(const QStringList &components,
                                                  const JSONValue::Object &payload,
                                                  const QString &bookId) const
{
    return folivo::allComponentsInstalled(components, payload, bookId, m_engine.m_state);
}

bool AccountSyncBookFiles::hasDigestReadyCopy(const QString &bookId, const QString &sha256) const
{
    return folivo::hasDigestReadyCopy(m_engine.m_state, bookId, sha256, m_engine.m_stores.trash);
}

QCoro::Task<Expected<void>> AccountSyncBookFiles::installIndexFiles(QString bookId, QString account,
                                                                    QString chunksFile,
                                                                    QString vectorsFile,
                                                                    AccountSyncVectorInfo info,
                                                                    CancellationToken cancel)
{
    const std::optional<QString> signedIn = m_engine.m_storage.currentUserId();
    if (!signedIn || *signedIn != account)
        co_return AccountSyncCoordinator::cancellationError();
    const QString owner = accountSyncOwnerKey(m_engine.m_storage);

    // The description's model names the files (not the book's resolved
    // one); it comes from the service, so it must be usable as a name.
    if (!LocalBookStore::isValidBookId(bookId) || !LocalBookStore::isValidModelId(info.modelId))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);

    auto load = [chunksFile, vectorsFile, info] {
        return loadChunksAndVectorFiles(chunksFile, vectorsFile, info);
    };
    Expected<IndexFileContents> loaded = co_await runDetached(std::move(load));
    if (!loaded)
        co_return loaded.error();

    const AccountSyncStorage &storage = m_engine.m_storage;
    const auto stillOwner = [&storage, account, owner] {
        const std::optional<QString> now = storage.currentUserId();
        return now && *now == account && accountSyncOwnerKey(storage) == owner;
    };
    if (cancel.isCancelled() || !stillOwner())
        co_return AccountSyncCoordinator::cancellationError();

    // Named on the writer's thread under its pass, and only while the
    // account that asked is still the library's: named here, a change of
    // user or of the library's folder while the write waited its turn left
    // the index in a folder the library had left.
    LocalBookStore::IndexWrite write;
    write.modelId = info.modelId;
    write.chunkerVersion = LocalBookStore::chunkerVersionString(info.chunkerVersion);
    write.token = cancel;
    write.stillCurrent = [stillOwner]() -> Expected<void> {
        if (!stillOwner())
            return AccountSyncCoordinator::cancellationError();
        return {};
    };
    IndexFileContents contents = std::move(loaded).value();
    const Expected<void> written = co_await LocalBookStore::writeIndex(
        bookId, std::move(contents.chunks), std::move(contents.vectors), std::move(write));
    // The writer's own cancellation reads as the engine's, so callers treat
    // a cancelled install as cancelled, not failed.
    if (!written
        && (BookIOActor::isCancellation(written.error())
            || AccountSyncCoordinator::isCancellation(written.error())))
        co_return AccountSyncCoordinator::cancellationError();
    co_return written;
}

QCoro::Task<bool> AccountSyncBookFiles::localIndexMatches(QString bookId,
                                                          AccountSyncVectorInfo info)
{
    if (info.dim < 1 || info.dim > maxVectorDimension || info.chunkCount <= 0)
        co_return false;
    auto check = [bookId, info] { return localIndexFilesMatch(bookId, info); };
    co_return co_await runDetached(std::move(check));
}

} // namespace folivo
