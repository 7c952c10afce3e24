#pragma once

#include <QString>

#include <optional>

namespace folivo {

struct LibraryContentFilter;
struct LibraryScope;

// The one entry for adding books that the shelf shows ahead of its items:
// importing files into the library, or choosing books for a favorites folder.
enum class LibraryImportEntry { importFiles, addBooks };

namespace LibraryImportEntries {

// "Import" (the empty library's tile title) or "Add Books", translated.
QString title(LibraryImportEntry entry);
// The id the entry's row carries in the item model; no book or placeholder
// id has this form.
QString itemId();
// What assistive technology finds the tile (grid) or the row (list) under.
QString accessibilityIdentifier(bool grid);
// The entry the shelf shows: none while a content filter is active, in
// selection mode or while a search text is typed; otherwise "Add Books" in
// a favorites folder and "Import" in the whole library.
std::optional<LibraryImportEntry> forView(const LibraryScope &scope,
                                          const LibraryContentFilter &filter, bool selectionMode,
                                          const QString &searchText);

} // namespace LibraryImportEntries

} // namespace folivo
