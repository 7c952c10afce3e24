/*
 * Builds the translated texts for an empty library and an empty favorites folder; each call
 * translates anew and nothing is stored.
 */
#include "library/window/LibraryEmptyState.h"

#include <QCoreApplication>

namespace folivo {

namespace LibraryEmptyState {

LibraryEmptyStateCopy copy()
{
    // The strings are matched to the fields of LibraryEmptyStateCopy by position, so two swapped
    // lines would still compile.
    return {
        QCoreApplication::translate("LibraryEmptyState", "Your Library Is Empty"),
        QCoreApplication::translate("LibraryEmptyState", "Drag a PDF here or click Import Files"),
        QCoreApplication::translate("LibraryEmptyState", "Import Files"),
        QCoreApplication::translate("LibraryEmptyState", "Import"),
        QString(),
    };
}

QString emptyCollectionHeadline()
{
    return QCoreApplication::translate("LibraryEmptyState", "This favorites folder is empty");
}

QString emptyCollectionDetail(const QString &collectionName)
{
    // The name goes in after translation, so a translation can place %1 where its grammar needs
    // it.
    return QCoreApplication::translate("LibraryEmptyState", "Choose books to add to “%1”")
        .arg(collectionName);
}

} // namespace LibraryEmptyState

} // namespace folivo
