#pragma once

#include <QList>
#include <QString>

namespace folivo {

// The commands the library's filter panel lists below its filters, in menu order.
enum class LibraryMenuItem { select, import, recentlyDeleted };

namespace LibraryMenuItems {
QList<LibraryMenuItem> all();
// "Select", "Import", "Recently Deleted", translated.
QString title(LibraryMenuItem item);
} // namespace LibraryMenuItems

} // namespace folivo
