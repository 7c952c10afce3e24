#pragma once

#include "platform/DefaultsKey.h"

#include <QString>
#include <QStringList>

namespace folivo {

// The preferences of the discussion engine. The composer drafts, the renamed
// threads and the starter questions belong to the account, like the threads
// they go with: their names are put through the storage scope
// (AccountSyncStorage::scopedDefaultsKey) where they are read and written, so
// a second account on the device sees none of the first's.
namespace DiscussKeys {

// Whether the user allows questions to be sent to the service.
inline const DefaultsKey<bool> aiDataSharingConsented { QStringLiteral("aiDataSharingConsented"),
                                                        false, DefaultsScope::Device };
// Whether a new thread starts with the extended answer switched on.
inline const DefaultsKey<bool> defaultExtendAnswer { QStringLiteral("defaultExtendAnswer"), true,
                                                     DefaultsScope::Device };
// The composer text of a book.
inline const DefaultsKeyFamily<QString> draft {
    QStringLiteral("folivo.discuss.draft."), {}, {}, DefaultsScope::Device
};
// The threads of a book whose title the user set by hand.
inline const DefaultsKeyFamily<QStringList> renamed {
    QStringLiteral("folivo.discuss.renamed."), {}, {}, DefaultsScope::Device
};
// Starter questions were used up for a book: never offered again.
inline const DefaultsKeyFamily<bool> startersUsed {
    QStringLiteral("starterQuestions.used."), {}, false, DefaultsScope::Device
};
// Starter questions fetched for a book and interface language: the part is
// "<book id>.<language>".
inline const DefaultsKeyFamily<QStringList> starterCache {
    QStringLiteral("starterQuestions."), {}, {}, DefaultsScope::Device
};

} // namespace DiscussKeys

} // namespace folivo
