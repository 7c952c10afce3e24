#pragma once

#include "platform/Expected.h"
#include "sync/journal/TombstoneEntry.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

class AccountSyncStorage;
class Clock;
class Defaults;

// The device's own record of deleted (and revived) books, kept while account
// storage is not active: a JSON array of TombstoneEntry in "deleted.json" in
// the bundles root. Anything that could bring a book back into view asks
// isDeleted() first. The composition root owns the one manager of the
// application and has it follow the library's events (a trashed book is
// marked deleted, an imported one revived).
//
// Once account storage is active the account knows its deleted books: every
// book answers "not deleted", nothing is recorded, and a "deleted.json" found
// in the account's folder is renamed out of the way ("deleted.legacy.json").
//
// Synchronous, safe from any thread. Entries older than 180 days are dropped
// when loaded (and from the file at the next save).
class TombstoneManager
{
public:
    static inline const QString deletedAction = QStringLiteral("deleted");
    static inline const QString revivedAction = QStringLiteral("revived");

    TombstoneManager(Defaults &defaults, const AccountSyncStorage &storage, Clock &clock);
    TombstoneManager(const TombstoneManager &) = delete;
    TombstoneManager &operator=(const TombstoneManager &) = delete;

    // Tombstone dates: ISO 8601 in UTC with whole seconds and "Z"
    // ("1970-01-01T00:00:00Z"). Any other form (fractions, offsets) does not
    // parse.
    static QString formatDate(const QDateTime &date);
    static std::optional<QDateTime> parseDate(const QString &text);

    // The tombstone file of the current state: the bundles root's
    // "deleted.json" before activation, the current account folder's
    // afterwards.
    QString filePath() const;

    // The file's entries, normalised (action "deleted" when absent, `at` from
    // `deletedAt` or the Unix epoch) and unexpired, in file order. Empty while
    // account storage is active, and for a missing or unreadable file.
    QList<TombstoneEntry> loadEntries();
    // One entry per book: the latest by `at` (unparsable: the distant past);
    // on a tie "revived" wins, else the later entry in the list.
    static QList<TombstoneEntry> latestEntryPerBook(const QList<TombstoneEntry> &entries);

    // Whether the book's latest entry is "deleted"; false while account
    // storage is active.
    bool isDeleted(const QString &bookId);
    // Every book isDeleted answers true for.
    QSet<QString> deletedBookIds();
    // Records the book as deleted (and no longer pending revival). A failed
    // save is logged and the deletion kept as a pending tombstone; nothing
    // happens while account storage is active or for an id that is not
    // acceptable.
    void markDeleted(const QString &bookId);
    // Records the book as revived, then takes it out of the pending revives.
    // Fails with the save's error (the pending revives are then left alone).
    Expected<void> markRevived(const QString &bookId);
    // For a book imported again: revives it when it is tombstoned, printing
    // the outcome; a failed revive is kept among the pending revives.
    void clearTombstoneOnReimport(const QString &bookId);

    // Writes the entries as the tombstone file (atomically). Does nothing
    // while account storage is active.
    Expected<void> saveEntries(const QList<TombstoneEntry> &entries);
    // With account storage active, moves the account folder's "deleted.json"
    // to "deleted.legacy.json" (or "deleted.legacy.<Unix seconds>.json" when
    // that is taken). Never fails.
    void retireAccountFile();

    // The account-scoped set "folivo.pendingRevives" of books whose revival
    // could not be saved.
    QSet<QString> pendingRevives() const;
    void setPendingRevives(const QSet<QString> &bookIds);

    // Deletions whose save failed, kept beside the pending revives under the
    // account-scoped "folivo.pendingTombstones" (book id to its tombstone
    // date) so that a deleted book cannot come back from a bundle, a queued
    // transfer or the cloud meanwhile: isDeleted answers them, and the next
    // successful save writes them into the file.
    QMap<QString, QString> pendingTombstones() const;

    // Whether the id may be recorded: one plain file name (no "/", not "..").
    static bool isAcceptableBookId(const QString &bookId);

private:
    void setPendingTombstones(const QMap<QString, QString> &tombstones);
    // The entries with the pending tombstones folded in (each one unless the
    // file holds a later entry of its book).
    QList<TombstoneEntry> withPendingTombstones(QList<TombstoneEntry> entries) const;
    // The pending tombstones still deleting their book against the file.
    QSet<QString> unsavedDeletions(const QList<TombstoneEntry> &entries) const;

    Defaults &m_defaults;
    const AccountSyncStorage &m_storage;
    Clock &m_clock;

    // The tombstone lock: guards every field below.
    QMutex m_lock;
    std::optional<QList<TombstoneEntry>> m_entries;
    QString m_path;
    std::optional<QDateTime> m_modified;
    qint64 m_generation = 0;
    std::optional<QSet<QString>> m_deletedIds;
    qint64 m_deletedIdsGeneration = -1;
    // Held across load, change and save of a mark, so that two marks on
    // different threads never lose each other's entry.
    QMutex m_marksLock;
};

} // namespace folivo
