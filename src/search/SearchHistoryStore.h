#pragma once

#include "platform/DefaultsKey.h"
#include "search/SearchHit.h"

#include <QStringList>

#include <optional>

namespace folivo {

class BookSearchIndex;
class Defaults;

// Recent queries of each search place, newest first, at most 12: one list per
// book ("folivo.searchHistory.<book id>") and one for the library
// ("folivo.searchHistory.library"). Device-wide keys, not the account's.
namespace SearchHistoryStore {

inline constexpr int maxEntries = 12;
inline const QString keyPrefix = QStringLiteral("folivo.searchHistory.");
inline const QString libraryScope = QStringLiteral("library");
// One scope's list, by its scope (a book id or libraryScope).
inline const DefaultsKeyFamily<QStringList> listKey { keyPrefix, {}, {} };

QStringList load(const Defaults &defaults, const QString &scope);
// Trimmed; a blank query changes nothing. Moves an equal entry to the front.
void record(Defaults &defaults, const QString &query, const QString &scope);
// Removes every entry equal to `query` (exact, untrimmed).
void remove(Defaults &defaults, const QString &query, const QString &scope);
void clear(Defaults &defaults, const QString &scope);
// Every scope's history.
void clearAll(Defaults &defaults);

} // namespace SearchHistoryStore

// A picked library hit carried across the opening of its book:
// "folivo.pendingSearchJump.<book id>" (the target's text form),
// ".query.<book id>" and ".ordinal.<book id>".
namespace PendingSearchJumpStore {

inline const QString targetPrefix = QStringLiteral("folivo.pendingSearchJump.");
inline const QString queryPrefix = QStringLiteral("folivo.pendingSearchJump.query.");
inline const QString ordinalPrefix = QStringLiteral("folivo.pendingSearchJump.ordinal.");
inline const DefaultsKeyFamily<QString> targetKey { targetPrefix, {}, {} };
inline const DefaultsKeyFamily<QString> queryKey { queryPrefix, {}, {} };
inline const DefaultsKeyFamily<qint64> ordinalKey { ordinalPrefix, {}, {} };

void saveTarget(Defaults &defaults, const JumpTarget &target, const QString &bookId);
// Trimmed; a blank query writes nothing (an earlier value stays).
void saveQuery(Defaults &defaults, const QString &query, const QString &bookId);
// Nothing removes the key.
void saveOrdinal(Defaults &defaults, std::optional<int> ordinal, const QString &bookId);
void clear(Defaults &defaults, const QString &bookId);
// Every book's pending jump.
void clearAll(Defaults &defaults);

// Reads and removes. A stored target that does not parse is removed and
// read as none.
std::optional<JumpTarget> consumeTarget(Defaults &defaults, const QString &bookId);
std::optional<QString> consumeQuery(Defaults &defaults, const QString &bookId);
std::optional<int> consumeOrdinal(Defaults &defaults, const QString &bookId);

// What the reader does when a book opens: the stored jump, query and
// ordinal, all consumed; nothing (and the query and ordinal left alone) when
// no target is stored. A page target outside the document's `pageCount`
// pages (when known) is dropped.
struct PendingJump
{
    JumpTarget target;
    std::optional<QString> query;
    std::optional<int> ordinal;
};
std::optional<PendingJump> take(Defaults &defaults, const QString &bookId,
                                std::optional<int> pageCount = std::nullopt);

} // namespace PendingSearchJumpStore

// Everything search keeps about what the user read and looked for: the
// full-text index, every history and every pending jump. Run when the
// account is deleted. `index` may be null.
void eraseSearchData(Defaults &defaults, BookSearchIndex *index);

} // namespace folivo
