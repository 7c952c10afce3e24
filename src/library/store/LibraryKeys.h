#pragma once

#include "platform/DefaultsKey.h"

#include <QString>
#include <QVariantList>

namespace folivo {

// The store's per-book preferences. Names only: the device-wide ones are
// stored under them as they are, the account's under
// AccountSyncStorage::scopedDefaultsKey of them.
namespace LibraryKeys {

// The pages text recognition finished (1-based numbers), device-wide.
inline const DefaultsKeyFamily<QVariantList> ocrCompletedPages {
    QStringLiteral("folivo.ocr."), QStringLiteral(".completedPages")
};
// The person stopped the book's indexing or its text recognition,
// device-wide; removed rather than set false.
inline const DefaultsKeyFamily<bool> vectorUserCancelled { QStringLiteral("folivo.vector."),
                                                           QStringLiteral(".userCancelled"),
                                                           false };
inline const DefaultsKeyFamily<bool> ocrUserCancelled { QStringLiteral("folivo.ocr."),
                                                        QStringLiteral(".userCancelled"), false };
// The book's index stays on this device (the account's).
inline const DefaultsKeyFamily<bool> offlinePinned { QStringLiteral("folivo.offlinePinned."),
                                                     {},
                                                     false };
// The person's own title and author of the book (the account's).
inline const DefaultsKeyFamily<QString> titleOverride { QStringLiteral("folivo.bookTitleOverride."),
                                                        {},
                                                        {} };
inline const DefaultsKeyFamily<QString> authorOverride {
    QStringLiteral("folivo.bookAuthorOverride."), {}, {}
};

} // namespace LibraryKeys

} // namespace folivo
