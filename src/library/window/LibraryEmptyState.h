#pragma once

#include <QString>

namespace folivo {

// The library's texts around importing.
struct LibraryEmptyStateCopy
{
    QString headline;
    QString detail;
    QString actionTitle;
    QString importTileTitle;
    QString sidebarFooter;

    friend bool operator==(const LibraryEmptyStateCopy &, const LibraryEmptyStateCopy &) = default;
};

namespace LibraryEmptyState {
// "Your Library Is Empty", "Drag a PDF here or click Import Files",
// "Import Files", "Import" (translated) and an empty sidebar footer.
LibraryEmptyStateCopy copy();
// The empty favorites folder: "This favorites folder is empty" and
// "Choose books to add to “<name>”", translated.
QString emptyCollectionHeadline();
QString emptyCollectionDetail(const QString &collectionName);
} // namespace LibraryEmptyState

} // namespace folivo
