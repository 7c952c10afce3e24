#pragma once

#include <QString>

namespace folivo {

// The notification names through which any part of the application commands
// the open reflowable reader, and the one the reader posts after handing a
// quote to the discussion. All are posted with no object.
namespace EpubReaderNotifications {

inline const QString nextPage = QStringLiteral("FolivoEpubNextPage");
inline const QString prevPage = QStringLiteral("FolivoEpubPrevPage");
// user info "page": the 1-based page of the whole book.
inline const QString goToPage = QStringLiteral("FolivoEpubGoToPage");
inline const QString pageKey = QStringLiteral("page");
// user info "uid": the unit to bring back into view when it is not on screen.
inline const QString restoreAnchor = QStringLiteral("FolivoEpubRestoreAnchor");
inline const QString uidKey = QStringLiteral("uid");
inline const QString focusDiscussComposer = QStringLiteral("FolivoFocusDiscussComposer");

} // namespace EpubReaderNotifications

} // namespace folivo
