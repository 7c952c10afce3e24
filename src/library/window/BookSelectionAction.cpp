/*
 * Describes the actions for selected books through stateless lookups: title, symbol, identifier
 * and whether the action destroys something. The identifier and the counted title are built from
 * the simpler lookups, so a change to those carries through.
 */
#include "library/window/BookSelectionAction.h"

#include <QCoreApplication>

namespace folivo {

namespace BookSelectionActions {

QList<BookSelectionAction> all()
{
    return { BookSelectionAction::markRead, BookSelectionAction::deleteBooks };
}

QString title(BookSelectionAction action)
{
    // A two-way choice, as in the symbol and case name below: whatever is not markRead takes the
    // delete branch. A further action needs its own case in each of them.
    return action == BookSelectionAction::markRead
        ? QCoreApplication::translate("BookSelectionAction", "Mark as Read")
        : QCoreApplication::translate("BookSelectionAction", "Delete");
}

QString symbol(BookSelectionAction action)
{
    return action == BookSelectionAction::markRead ? QStringLiteral("checkmark.circle")
                                                   : QStringLiteral("trash");
}

bool isDestructive(BookSelectionAction action)
{
    return action == BookSelectionAction::deleteBooks;
}

QString caseName(BookSelectionAction action)
{
    // Not translated, so identifiers built from it stay the same in every language. The name is
    // "delete", although the enumerator is deleteBooks.
    return action == BookSelectionAction::markRead ? QStringLiteral("markRead")
                                                   : QStringLiteral("delete");
}

QString accessibilityIdentifier(BookSelectionAction action)
{
    return QStringLiteral("selection-action-") + caseName(action);
}

QString titleWithCount(BookSelectionAction action, int count)
{
    return title(action) + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

} // namespace BookSelectionActions

} // namespace folivo
