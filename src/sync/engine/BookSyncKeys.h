#pragma once

#include "platform/DefaultsKey.h"

#include <QStringList>

namespace folivo::BookSyncKeys {

// The books still to bring onto this device, per owner: stored under the
// account-scoped form of this name (AccountSyncStorage::scopedDefaultsKey),
// which is also the owner's identity. Unordered.
inline const DefaultsKey<QStringList> pending { QStringLiteral("folivo.bookSync.pending"),
                                                {},
                                                DefaultsScope::Device };

} // namespace folivo::BookSyncKeys
