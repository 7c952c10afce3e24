/*
 * Keeps search state in a key-value settings store: recent queries per scope, newest first, and
 * per book a pending jump spread over a target, a query and an ordinal key. Stored values are
 * checked when read, and one of an unexpected type counts as absent. The parts of a jump are good
 * for one reading, since consuming one removes its key, and take() joins them into a single jump.
 * Erasing everything works by key prefix, so it needs no list of scopes or books.
 */
#include "search/SearchHistoryStore.h"

#include "platform/Defaults.h"
#include "search/BookSearchIndex.h"

#include <limits>

namespace folivo {

namespace {

void removeKeysWithPrefix(Defaults &defaults, const QString &prefix)
{
    // The keys are collected before the first removal, so the loop does not walk a list that it is
    // changing.
    const QStringList keys = defaults.allKeys();
    for (const QString &key : keys) {
        if (key.startsWith(prefix))
            defaults.remove(key);
    }
}

} // namespace

QStringList SearchHistoryStore::load(const Defaults &defaults, const QString &scope)
{
    const QVariant value = defaults.value(listKey(scope).name);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // A list may come back as generic variants instead of a string list. One item that is not a
    // string rejects the whole list: "a" followed by the number 3 loads as empty, not as "a"
    // alone.
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return {};
            out.append(item.toString());
        }
        return out;
    }
    return {};
}

void SearchHistoryStore::record(Defaults &defaults, const QString &query, const QString &scope)
{
    const QString trimmed = trimmedSearchQuery(query);
    if (trimmed.isEmpty())
        return;
    QStringList list = load(defaults, scope);
    // Removing before prepending moves a repeated query to the front instead of storing it twice:
    // recording "a" into b, a gives a, b.
    list.removeAll(trimmed);
    list.prepend(trimmed);
    // The list is newest first, so cutting its tail drops the oldest queries.
    if (list.size() > maxEntries)
        list = list.first(maxEntries);
    defaults.setValue(listKey(scope).name, list);
}

void SearchHistoryStore::remove(Defaults &defaults, const QString &query, const QString &scope)
{
    // The query is compared exactly as given, without trimming, so pass it as load() returned it.
    // Removing the last entry stores an empty list, whereas clear() removes the key; load()
    // returns an empty list for both.
    QStringList list = load(defaults, scope);
    list.removeAll(query);
    defaults.setValue(listKey(scope).name, list);
}

void SearchHistoryStore::clear(Defaults &defaults, const QString &scope)
{
    defaults.remove(listKey(scope).name);
}

void SearchHistoryStore::clearAll(Defaults &defaults) { removeKeysWithPrefix(defaults, keyPrefix); }

void PendingSearchJumpStore::saveTarget(Defaults &defaults, const JumpTarget &target,
                                        const QString &bookId)
{
    defaults.setValue(targetKey(bookId).name, target.idString());
}

void PendingSearchJumpStore::saveQuery(Defaults &defaults, const QString &query,
                                       const QString &bookId)
{
    const QString trimmed = trimmedSearchQuery(query);
    if (trimmed.isEmpty())
        return;
    defaults.setValue(queryKey(bookId).name, trimmed);
}

void PendingSearchJumpStore::saveOrdinal(Defaults &defaults, std::optional<int> ordinal,
                                         const QString &bookId)
{
    // Without an ordinal the key is removed, so that one saved for an earlier jump is not paired
    // with the new target.
    if (ordinal)
        defaults.setValue(ordinalKey(bookId).name, qint64(*ordinal));
    else
        defaults.remove(ordinalKey(bookId).name);
}

void PendingSearchJumpStore::clear(Defaults &defaults, const QString &bookId)
{
    defaults.remove(targetKey(bookId).name);
    defaults.remove(queryKey(bookId).name);
    defaults.remove(ordinalKey(bookId).name);
}

void PendingSearchJumpStore::clearAll(Defaults &defaults)
{
    // The query and ordinal keys share the target's prefix.
    removeKeysWithPrefix(defaults, targetPrefix);
}

std::optional<JumpTarget> PendingSearchJumpStore::consumeTarget(Defaults &defaults,
                                                                const QString &bookId)
{
    const QString key = targetKey(bookId).name;
    const QVariant value = defaults.value(key);
    if (!value.isValid())
        return std::nullopt;
    // Removed before the type is checked, so an unusable value is discarded on the first reading
    // and does not come back at each later one.
    defaults.remove(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return JumpTarget::fromIdString(value.toString());
}

std::optional<QString> PendingSearchJumpStore::consumeQuery(Defaults &defaults,
                                                            const QString &bookId)
{
    const QString key = queryKey(bookId).name;
    const QVariant value = defaults.value(key);
    if (!value.isValid())
        return std::nullopt;
    defaults.remove(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<int> PendingSearchJumpStore::consumeOrdinal(Defaults &defaults, const QString &bookId)
{
    const QString key = ordinalKey(bookId).name;
    const QVariant value = defaults.value(key);
    if (!value.isValid())
        return std::nullopt;
    defaults.remove(key);
    bool ok = false;
    // Read as 64 bits so that the range can be checked before narrowing: 2147483648 is turned down
    // here, where a direct conversion to int could not hold it. Text that spells a number converts
    // as well.
    const qint64 number = value.toLongLong(&ok);
    // An ordinal counts matches within one unit: never negative, always an int.
    if (!ok || number < 0 || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

std::optional<PendingSearchJumpStore::PendingJump>
PendingSearchJumpStore::take(Defaults &defaults, const QString &bookId,
                             std::optional<int> pageCount)
{
    std::optional<JumpTarget> target = consumeTarget(defaults, bookId);
    if (!target)
        return std::nullopt;
    // All three parts are consumed before the page is checked, so a jump rejected below is gone
    // for good and is not tried again at the next call.
    PendingJump jump { *target, consumeQuery(defaults, bookId), consumeOrdinal(defaults, bookId) };
    // Only PDF page targets are checked, and only when the caller knows the page count; without a
    // count the page is passed on unchecked.
    if (jump.target.kind == JumpTarget::Kind::pdfPage && pageCount
        && !jump.target.isPageWithin(*pageCount))
        return std::nullopt;
    return jump;
}

// Covers the history of every scope and the pending jumps of every book. A null index is allowed,
// and then only the settings are erased.
void eraseSearchData(Defaults &defaults, BookSearchIndex *index)
{
    SearchHistoryStore::clearAll(defaults);
    PendingSearchJumpStore::clearAll(defaults);
    if (index)
        index->removeAll();
}

} // namespace folivo
