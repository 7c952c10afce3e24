#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace folivo {

// The keys of one map or set of the journal written since they were last
// taken: the writer's notes, and apart from them one other reader's (the
// engine's walk of covers), kept from that reader's first call on. A map or
// set set whole ("replaced") is handed over whole instead. Also the stamp of
// its last write, unique in the process: a reader that kept the stamp knows
// nothing was written since when the stamp is the same.
class AccountSyncChangeNotes
{
public:
    void note(const QString &key)
    {
        stamp();
        if (!m_replaced)
            m_touched.insert(key);
        if (m_watching && !m_watchReplaced)
            m_watched.insert(key);
    }
    void replaced()
    {
        stamp();
        m_touched.clear();
        m_replaced = true;
        m_watched.clear();
        m_watchReplaced = m_watching;
    }
    // The writer's: the keys written since the last call (`replaced`: set
    // whole since).
    QSet<QString> takeTouched(bool *replaced)
    {
        *replaced = m_replaced;
        m_replaced = false;
        return std::exchange(m_touched, {});
    }
    // The other reader's; `replaced` also at its first call.
    QSet<QString> takeWatched(bool *replaced)
    {
        *replaced = !m_watching || m_watchReplaced;
        m_watching = true;
        m_watchReplaced = false;
        return std::exchange(m_watched, {});
    }
    // 0 for a map never written.
    quint64 writeStamp() const { return m_writeStamp; }

private:
    void stamp()
    {
        static std::atomic<quint64> counter { 0 };
        m_writeStamp = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    quint64 m_writeStamp = 0;
    QSet<QString> m_touched;
    bool m_replaced = false;
    QSet<QString> m_watched;
    bool m_watching = false;
    bool m_watchReplaced = false;
};

// The records of one map of the sync journal, with the keys written (put or
// removed) since the journal was last handed to its writer. A save hands the
// writer only those: sharing the whole map with the writer instead made the
// first change after every save copy the map on the caller's thread, so a
// first sync of N books cost N steps times N records. Reading is the map's
// own; writing goes through the calls below, which note the key.
template <typename T> class AccountSyncStateMap
{
public:
    using Map = QMap<QString, T>;
    using const_iterator = typename Map::const_iterator;

    AccountSyncStateMap() = default;
    // A copy continues the notes; an assignment sets the map whole.
    AccountSyncStateMap(const AccountSyncStateMap &) = default;
    AccountSyncStateMap(AccountSyncStateMap &&) noexcept = default;
    AccountSyncStateMap &operator=(const AccountSyncStateMap &other) { return *this = other.m_map; }
    AccountSyncStateMap &operator=(AccountSyncStateMap &&other) noexcept
    {
        m_map = std::move(other.m_map);
        m_notes.replaced();
        return *this;
    }
    explicit AccountSyncStateMap(const Map &map)
        : m_map(map)
    {
        m_notes.replaced();
    }
    AccountSyncStateMap &operator=(const Map &map)
    {
        m_map = map;
        m_notes.replaced();
        return *this;
    }

    const Map &map() const { return m_map; }
    operator const Map &() const { return m_map; } // NOLINT: reads as the map

    qsizetype size() const { return m_map.size(); }
    qsizetype count() const { return m_map.size(); }
    bool isEmpty() const { return m_map.isEmpty(); }
    bool contains(const QString &key) const { return m_map.contains(key); }
    T value(const QString &key, const T &fallback = T()) const
    {
        return m_map.value(key, fallback);
    }
    QList<QString> keys() const { return m_map.keys(); }
    QList<T> values() const { return m_map.values(); }
    const_iterator begin() const { return m_map.cbegin(); }
    const_iterator end() const { return m_map.cend(); }
    const_iterator cbegin() const { return m_map.cbegin(); }
    const_iterator cend() const { return m_map.cend(); }
    const_iterator constBegin() const { return m_map.cbegin(); }
    const_iterator constEnd() const { return m_map.cend(); }
    const_iterator constFind(const QString &key) const { return m_map.constFind(key); }
    const_iterator find(const QString &key) const { return m_map.constFind(key); }
    const_iterator lowerBound(const QString &key) const { return m_map.lowerBound(key); }
    const_iterator upperBound(const QString &key) const { return m_map.upperBound(key); }
    auto asKeyValueRange() const { return m_map.asKeyValueRange(); }
    bool isSharedWith(const Map &other) const { return m_map.isSharedWith(other); }

    void insert(const QString &key, const T &value)
    {
        note(key);
        m_map.insert(key, value);
    }
    // The record, made when missing; noted as written whether or not it is.
    T &operator[](const QString &key)
    {
        note(key);
        return m_map[key];
    }
    qsizetype remove(const QString &key)
    {
        const qsizetype n = m_map.remove(key);
        if (n > 0)
            note(key);
        return n;
    }
    T take(const QString &key)
    {
        if (m_map.contains(key))
            note(key);
        return m_map.take(key);
    }
    const_iterator erase(const_iterator it)
    {
        note(it.key());
        return m_map.erase(it);
    }
    // `pred` takes a QMap<QString, T>::iterator, as QMap::removeIf's.
    template <typename Predicate> qsizetype removeIf(Predicate pred)
    {
        return m_map.removeIf([&](const typename Map::iterator &it) {
            if (!pred(it))
                return false;
            note(it.key());
            return true;
        });
    }
    void clear()
    {
        for (auto it = m_map.cbegin(); it != m_map.cend(); ++it)
            note(it.key());
        m_map.clear();
    }

    // The journal's writer only: its own copy, changed without notes.
    Map &untracked() { return m_map; }
    QSet<QString> takeTouched(bool *replaced) { return m_notes.takeTouched(replaced); }
    QSet<QString> takeWatched(bool *replaced) { return m_notes.takeWatched(replaced); }
    // Changes with every write of the map (see AccountSyncChangeNotes).
    quint64 writeStamp() const { return m_notes.writeStamp(); }

    friend bool operator==(const AccountSyncStateMap &a, const AccountSyncStateMap &b)
    {
        return a.m_map == b.m_map;
    }

private:
    void note(const QString &key) { m_notes.note(key); }

    Map m_map;
    AccountSyncChangeNotes m_notes;
};

// A set of the journal's (book ids), with the members added or removed since
// it was last handed to its writer, as AccountSyncStateMap.
class AccountSyncStateSet
{
public:
    using const_iterator = QSet<QString>::const_iterator;

    AccountSyncStateSet() = default;
    // A copy continues the notes; an assignment sets the set whole.
    AccountSyncStateSet(const AccountSyncStateSet &) = default;
    AccountSyncStateSet(AccountSyncStateSet &&) noexcept = default;
    AccountSyncStateSet &operator=(const AccountSyncStateSet &other) { return *this = other.m_set; }
    AccountSyncStateSet &operator=(AccountSyncStateSet &&other) noexcept
    {
        m_set = std::move(other.m_set);
        m_notes.replaced();
        return *this;
    }
    explicit AccountSyncStateSet(const QSet<QString> &set)
        : m_set(set)
    {
        m_notes.replaced();
    }
    AccountSyncStateSet &operator=(const QSet<QString> &set)
    {
        m_set = set;
        m_notes.replaced();
        return *this;
    }

    const QSet<QString> &set() const { return m_set; }
    operator const QSet<QString> &() const { return m_set; } // NOLINT: reads as the set

    qsizetype size() const { return m_set.size(); }
    qsizetype count() const { return m_set.size(); }
    bool isEmpty() const { return m_set.isEmpty(); }
    bool contains(const QString &value) const { return m_set.contains(value); }
    QList<QString> values() const { return m_set.values(); }
    const_iterator begin() const { return m_set.cbegin(); }
    const_iterator end() const { return m_set.cend(); }
    const_iterator cbegin() const { return m_set.cbegin(); }
    const_iterator cend() const { return m_set.cend(); }
    const_iterator constBegin() const { return m_set.cbegin(); }
    const_iterator constEnd() const { return m_set.cend(); }

    void insert(const QString &value)
    {
        note(value);
        m_set.insert(value);
    }
    bool remove(const QString &value)
    {
        const bool removed = m_set.remove(value);
        if (removed)
            note(value);
        return removed;
    }
    void clear()
    {
        for (const QString &value : std::as_const(m_set))
            note(value);
        m_set.clear();
    }

    QSet<QString> &untracked() { return m_set; }
    QSet<QString> takeTouched(bool *replaced) { return m_notes.takeTouched(replaced); }
    quint64 writeStamp() const { return m_notes.writeStamp(); }

    friend bool operator==(const AccountSyncStateSet &a, const AccountSyncStateSet &b)
    {
        return a.m_set == b.m_set;
    }

private:
    void note(const QString &value) { m_notes.note(value); }

    QSet<QString> m_set;
    AccountSyncChangeNotes m_notes;
};

// Which save of the journal's writer a state continues (0: none). Not part of
// the state's value: two states of equal records are equal whatever their
// history.
struct AccountSyncStateLineage
{
    quint64 save = 0;
    static quint64 next()
    {
        static std::atomic<quint64> counter { 0 };
        return ++counter;
    }
    friend bool operator==(const AccountSyncStateLineage &, const AccountSyncStateLineage &)
    {
        return true;
    }
};

// The records one map's writes touched, each with its value now (none:
// removed), in key order.
template <typename T> struct AccountSyncMapChanges
{
    QList<std::pair<QString, std::optional<T>>> records;

    static AccountSyncMapChanges of(const QMap<QString, T> &map, const QSet<QString> &keys)
    {
        QList<QString> sorted(keys.begin(), keys.end());
        std::sort(sorted.begin(), sorted.end());
        AccountSyncMapChanges changes;
        changes.records.reserve(sorted.size());
        for (const QString &key : sorted) {
            const auto it = map.constFind(key);
            changes.records.append(
                { key, it != map.cend() ? std::optional<T>(*it) : std::optional<T>() });
        }
        return changes;
    }
    void applyTo(QMap<QString, T> &map) const
    {
        for (const auto &[key, value] : records) {
            if (value)
                map.insert(key, *value);
            else
                map.remove(key);
        }
    }
};

// The members one set's writes touched, each with whether it is in the set now.
struct AccountSyncSetChanges
{
    QList<std::pair<QString, bool>> members;

    static AccountSyncSetChanges of(const QSet<QString> &set, const QSet<QString> &touched)
    {
        QList<QString> sorted(touched.begin(), touched.end());
        std::sort(sorted.begin(), sorted.end());
        AccountSyncSetChanges changes;
        changes.members.reserve(sorted.size());
        for (const QString &value : sorted)
            changes.members.append({ value, set.contains(value) });
        return changes;
    }
    void applyTo(QSet<QString> &set) const
    {
        for (const auto &[value, present] : members) {
            if (present)
                set.insert(value);
            else
                set.remove(value);
        }
    }
};

} // namespace folivo
