#pragma once

#include "platform/DefaultsKey.h"
#include "platform/JsonFwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// One bookmark of a book: where it points, the text stored for it and when
// it was made. Its identity in a list is `position`.
struct BookmarkEntry
{
    // "page-<n>" for a PDF page (Bookmarks::pagePosition); for other formats
    // an opaque position string of the reader.
    QString position;
    // The stored text; the reader stores "Page <n>" for PDF pages.
    QString label;
    QDateTime createdAt;

    bool operator==(const BookmarkEntry &) const = default;

    // The label a list shows: a page label in any known language ("Page 12",
    // "第 12 页", "第12页") shows as the page label of the current language;
    // any other label as stored.
    QString displayLabel() const;

    // "position", "label" and "createdAt" (seconds since 2001-01-01 UTC) are
    // required; other keys are ignored.
    static JsonResult<BookmarkEntry> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

// A book's bookmarks, newest first, kept as JSON data in the store's
// defaults under the account-scoped "folivo.bookmarks.<book id>". Nothing is
// cached; every operation reads and rewrites the whole list. No locking:
// callers change one book's list from one thread (the main thread).
namespace Bookmarks {

inline const QString keyPrefix = QStringLiteral("folivo.bookmarks.");
// The list's name, unscoped.
inline const DefaultsKeyFamily<QByteArray> listKey { keyPrefix, {}, {} };

// The scoped defaults key of the book's list.
QString storageKey(const QString &bookId);

// The stored list; empty when missing, not data, or not a bookmark array.
QList<BookmarkEntry> load(const QString &bookId);
// Replaces the stored list.
void save(const QList<BookmarkEntry> &bookmarks, const QString &bookId);
// Puts the entry first and stores the list, unless an entry with its position
// exists: then the stored list comes back unchanged and nothing is written or
// reported. Emits the store's userDataChanged.
QList<BookmarkEntry> add(const BookmarkEntry &entry, const QString &bookId);
// Drops every entry with the position, stores the rest (even when nothing
// was dropped) and emits the store's userDataChanged.
QList<BookmarkEntry> remove(const QString &position, const QString &bookId);

// When the person removed a bookmark whose removal goes to the account, per
// position, under the account-scoped "folivo.bookmarkRemovals.<book id>":
// another device's set of the same place made before the removal may still
// reach the account after it and bring the bookmark back there, and only the
// removing device knows when the removal was (the service stamps its own
// time). Kept 30 days, the account's tombstones' lifetime; a position set
// again here is forgotten.
inline const QString removalsKeyPrefix = QStringLiteral("folivo.bookmarkRemovals.");
constexpr qint64 removalLifetimeSeconds = 2592000; // 30 days
// Records the removal at `at`, dropping those older than the lifetime.
void recordRemoval(const QString &bookId, const QString &position, const QDateTime &at);
// The recorded removal of the position; nothing when none is kept.
std::optional<QDateTime> removalTime(const QString &bookId, const QString &position);
// Forgets the removals of the positions; writes only when one was kept.
void forgetRemovals(const QString &bookId, const QStringList &positions);

// The page of a "page-<n>" position: an optional sign, then decimal digits
// only, within 64 bits; nothing otherwise.
std::optional<qint64> pageNumber(const QString &position);
QString pagePosition(qint64 page);

} // namespace Bookmarks

} // namespace folivo
