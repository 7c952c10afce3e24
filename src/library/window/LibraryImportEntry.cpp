/*
 * Decides which entry for adding books the shelf shows, if it shows one, and supplies that entry's
 * title, item id and accessibility identifier. The functions keep no state, so the caller asks
 * forView() again when the scope, filter, selection mode or search text changes.
 */
#include "library/window/LibraryImportEntry.h"

#include "library/window/LibraryContentFilter.h"
#include "library/window/LibraryEmptyState.h"
#include "library/window/LibraryScope.h"

#include <QCoreApplication>

namespace folivo::LibraryImportEntries {

QString title(LibraryImportEntry entry)
{
    // There is no default label, so a compiler can warn when a new entry has no case here.
    switch (entry) {
    case LibraryImportEntry::addBooks:
        return QCoreApplication::translate("LibraryImportEntry", "Add Books");
    case LibraryImportEntry::importFiles:
        break;
    }
    return LibraryEmptyState::copy().importTileTitle;
}

QString itemId() { return QStringLiteral("library-import-entry"); }

QString accessibilityIdentifier(bool grid)
{
    return grid ? QStringLiteral("library-grid-import") : QStringLiteral("library-list-import");
}

std::optional<LibraryImportEntry> forView(const LibraryScope &scope,
                                          const LibraryContentFilter &filter, bool selectionMode,
                                          const QString &searchText)
{
    // The search text is not trimmed: even a single space hides the entry.
    if (filter.isActive() || selectionMode || !searchText.isEmpty())
        return std::nullopt;
    return scope.isAll() ? LibraryImportEntry::importFiles : LibraryImportEntry::addBooks;
}

} // namespace folivo::LibraryImportEntries
