#pragma once

#include "platform/Expected.h"
#include "sync/journal/TombstoneEntry.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

// The device's own record of deleted (and revived) books, kept while account
// storage is not active: a JSON array of TombstoneEntry in "deleted.json" in
// the bundles root. Anything that could bring a book back into view asks
// isDeleted() first.
//
// Once account storage is active the account knows its deleted books: every
// book answers "not deleted", nothing is recorded, and a "deleted.json" found
// in the account's folder is renamed out of the way ("deleted.legacy.json").
//
// One process-wide store: synchronous, safe from any thread. Entries older
// than 180 days are dropped when loaded (and from the file at the next save).
namespace TombstoneManager {

inline const QString deletedAction = QStringLiteral("deleted");
inline const QString revivedAction = QStringLiteral("revived");

// Tombstone dates: ISO 8601 in UTC with whole seconds and "Z"
// ("1970-01-01T00:00:00Z"). Any other form (fractions, offsets) does not parse.
QString formatDate(const QDateTime &date);
std::optional<QDateTime> parseDate(const QString &text);

// The tombstone file of the current state: the bundles root's "deleted.json"
// before activation, the current account folder's afterwards.
QString fileURL();

// The file's entries, normalised (action "deleted" when absent, `at` from
// `deletedAt` or the Unix epoch) and unexpired, in file order. Empty while
// account storage is active, and for a missing or unreadable file.
QList<TombstoneEntry> loadEntries();
// One entry per book: the latest by `at` (unparsable: the distant past); on a
// tie "revived" wins, else the later entry in the list.
QList<TombstoneEntry> latestEntryPerBook(const QList<TombstoneEntry> &entries);

// Whether the book's latest entry is "deleted"; false while account storage
// is active.
bool isDeleted(const QString &bookId);
// Records the book as deleted (and no longer pending revival). Errors are
// dropped; nothing happens while account storage is active.
void markDeleted(const QString &bookId);
// Records the book as revived, then takes it out of the pending revives.
// Fails with the save's error (the pending revives are then left alone).
Expected<void> markRevived(const QString &bookId);
// For a book imported again: revives it when it is tombstoned, printing the
// outcome; a failed revive is kept among the pending revives.
void clearTombstoneOnReimport(const QString &bookId);

// Writes the entries as the tombstone file (atomically). Does nothing while
// account storage is active.
Expected<void> saveEntries(const QList<TombstoneEntry> &entries);
// With account storage active, moves the account folder's "deleted.json" to
// "deleted.legacy.json" (or "deleted.legacy.<Unix seconds>.json" when that is
// taken). Never fails.
void retireAccountFile();

// The account-scoped set "folivo.pendingRevives" of books whose revival could
// not be saved.
QSet<QString> pendingRevives();
void setPendingRevives(const QSet<QString> &bookIds);

// Forgets the cached entries (tests).
void resetForTesting();

} // namespace TombstoneManager

} // namespace folivo
