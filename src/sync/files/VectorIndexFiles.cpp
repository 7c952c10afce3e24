/*
 * Compares what the account says about a book's retrieval index with what this device holds. One
 * direction builds a description from the local manifest, the other tests local files against a
 * given description, and both require the model the store resolves for the book. The expiry checks
 * read only the entity's payload.
 */
#include "sync/files/VectorIndexFiles.h"

#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "sync/files/BookFileHelpers.h"

namespace folivo {

std::optional<AccountSyncVectorInfo> loadBundleManifest(const QString &bookId, qint64 dim,
                                                        qint64 chunkCount)
{
    if (!LocalBookStore::isValidBookId(bookId))
        return std::nullopt;
    LocalBookStore::ensureDirectory(LocalBookStore::libraryDirectory());
    const std::optional<BundleManifest> manifest = LocalBookStore::readManifest(bookId);
    // An absent "failed" counts as not failed, and the earlier tests guard the dereferences that
    // follow.
    if (!manifest || !manifest->vectors || manifest->failed.value_or(false)
        || manifest->vectors->dim != dim
        || LocalBookStore::resolveModelId(bookId) != manifest->vectors->modelId)
        return std::nullopt;
    AccountSyncVectorInfo info;
    info.modelId = manifest->vectors->modelId;
    info.chunkerVersion = manifest->vectors->chunkerVersion;
    info.dim = dim;
    // The count is the caller's own and is not compared with the manifest, unlike the dimension.
    info.chunkCount = chunkCount;
    return info;
}

bool isCloudFilesExpired(const std::optional<AccountSyncEntity> &entity)
{
    // Dereferencing selects the overload for a plain entity; no entity means not expired.
    return entity && isCloudFilesExpired(*entity);
}

bool isCloudFilesExpired(const AccountSyncEntity &entity)
{
    if (!entity.payload.isObject())
        return false;
    const JSONValue::Object payload = entity.payload.toObject();
    const auto it = payload.constFind(QStringLiteral("cloudFilesExpiredAt"));
    return it != payload.constEnd() && it->isString();
}

bool localIndexFilesMatch(const QString &bookId, const AccountSyncVectorInfo &info)
{
    // Bad numbers are refused before any file is looked at.
    if (info.dim < 1 || info.dim > maxVectorDimension || info.chunkCount <= 0)
        return false;
    if (!LocalBookStore::isValidBookId(bookId) || !LocalBookStore::hasCurrentVectorIndex(bookId))
        return false;
    if (LocalBookStore::resolveModelId(bookId) != info.modelId)
        return false;
    // With 10 chunks of dimension 768, the vector file must be 10 x 768 x 4 = 30720 bytes long.
    const Expected<bool> match = chunksAndVectorsMatch(LocalBookStore::chunksPath(bookId),
                                                       LocalBookStore::vectorsPath(bookId), info);
    // A read error counts as no match, so the caller cannot tell the two apart.
    return match && *match;
}

} // namespace folivo
