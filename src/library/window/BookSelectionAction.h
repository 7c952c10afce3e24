#pragma once

#include <QList>
#include <QString>

namespace folivo {

// The actions on every selected book at once, in the order the selection bar
// and the bulk menu show them.
enum class BookSelectionAction { markRead, deleteBooks };

namespace BookSelectionActions {
QList<BookSelectionAction> all();
// "Mark as Read", "Delete", translated each time they are asked for.
QString title(BookSelectionAction action);
// "checkmark.circle", "trash".
QString symbol(BookSelectionAction action);
// Only deleting is destructive.
bool isDestructive(BookSelectionAction action);
// "markRead", "delete".
QString caseName(BookSelectionAction action);
// "selection-action-" and the case name.
QString accessibilityIdentifier(BookSelectionAction action);
// The title, a space and the count in parentheses: "Mark as Read (3)".
QString titleWithCount(BookSelectionAction action, int count);
} // namespace BookSelectionActions

} // namespace folivo
