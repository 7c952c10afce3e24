#pragma once

#include "service/LibraryBook.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

class Defaults;

// How the library lists its books: cover tiles or rows.
enum class LibraryViewMode { grid, list };

// The library's orders, in menu order.
enum class LibrarySortKey { recent, added, name, author };

// The library's two stored view choices and the one sort of its books.
namespace LibraryPrefs {

// "folivo.library.sortKey": the sort key's raw value; "folivo.mac.libraryGridView":
// true for the grid. Device-wide keys of the standard defaults.
inline const QString sortKeyKey = QStringLiteral("folivo.library.sortKey");
inline const QString gridViewKey = QStringLiteral("folivo.mac.libraryGridView");

QList<LibrarySortKey> allSortKeys();
// "recent", "added", "name", "author".
QString rawValue(LibrarySortKey key);
// Nothing for a text that names no key.
std::optional<LibrarySortKey> sortKeyFromRawValue(const QString &raw);
// "Recent", "Date Added", "Title", "Author", translated.
QString title(LibrarySortKey key);
QString rawValue(LibraryViewMode mode);

// The stored sort key; `recent` when nothing or an unknown text is stored.
LibrarySortKey storedSortKey(const Defaults &defaults);
void storeSortKey(Defaults &defaults, LibrarySortKey key);
// `grid` when the stored flag is true; a list otherwise.
LibraryViewMode storedViewMode(const Defaults &defaults);
void storeViewMode(Defaults &defaults, LibraryViewMode mode);

// A new list in the key's order, stable: `recent` newest reading first
// (the progress time, else the import date, else last), `added` newest
// import first, `name` and `author` ascending in the "zh-Hans" collation
// (case and accents count). The result of the last call is remembered under
// a process-wide lock, so asking again with the same key and an equal list
// costs one comparison of the lists. Any thread.
QList<LibraryBook> sortedBooks(LibrarySortKey key, const QList<LibraryBook> &books);
// The same order without the memo (what the memo stores).
QList<LibraryBook> sortBooks(LibrarySortKey key, const QList<LibraryBook> &books);

} // namespace LibraryPrefs

// Reading-progress time stamps: ISO 8601 internet date-time, with or without
// fractional seconds; nothing for an empty or unreadable text.
namespace ProgressTime {
std::optional<QDateTime> parse(const QString &text);
} // namespace ProgressTime

} // namespace folivo
