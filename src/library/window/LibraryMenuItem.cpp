/*
 * Gives the library's menu commands in their display order and a translated title for each.
 */
#include "library/window/LibraryMenuItem.h"

#include <QCoreApplication>

namespace folivo {

namespace LibraryMenuItems {

QList<LibraryMenuItem> all()
{
    // This list sets the menu order; a new command has to be added here as well as to the enum and
    // title().
    return { LibraryMenuItem::select, LibraryMenuItem::import, LibraryMenuItem::recentlyDeleted };
}

QString title(LibraryMenuItem item)
{
    switch (item) {
    case LibraryMenuItem::select:
        return QCoreApplication::translate("LibraryMenuItem", "Select");
    case LibraryMenuItem::import:
        return QCoreApplication::translate("LibraryMenuItem", "Import");
    case LibraryMenuItem::recentlyDeleted:
        return QCoreApplication::translate("LibraryMenuItem", "Recently Deleted");
    }
    return {};
}

} // namespace LibraryMenuItems

} // namespace folivo
