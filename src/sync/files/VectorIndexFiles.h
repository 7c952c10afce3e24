#pragma once

#include "platform/Expected.h"
#include "sync/journal/AccountSyncEntity.h"
#include "sync/transport/AccountSyncClient.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace folivo {

// A book's retrieval index as the account describes it, against the files on
// this device. The coordinator's installIndexFiles and localIndexMatches
// (AccountSyncCoordinator, "Book file helpers") build on these.

// The vector description of a local book from its manifest
// ("<id>.manifest.json"): nothing when the manifest is missing, undecodable,
// has no vectors, is marked failed, names another dimension than `dim`, or
// names another model than the book's. Never fails.
std::optional<AccountSyncVectorInfo> loadBundleManifest(const QString &bookId, qint64 dim,
                                                        qint64 chunkCount);

// The account let the book's cloud files expire: its payload is an object
// whose "cloudFilesExpiredAt" is a text (any text, even empty).
bool isCloudFilesExpired(const std::optional<AccountSyncEntity> &entity);
bool isCloudFilesExpired(const AccountSyncEntity &entity);

// The local index of the book is current, made by the model and with the
// counts the description names (blocking: run it off the GUI thread).
bool localIndexFilesMatch(const QString &bookId, const AccountSyncVectorInfo &info);

} // namespace folivo
