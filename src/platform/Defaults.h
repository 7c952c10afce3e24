#pragma once

#include "platform/DefaultsKey.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace folivo {

// The application's typed key-value preferences: one JSON file whose values
// carry a kind tag, so each value comes back after a restart as the kind it
// was stored as. Keys are arbitrary strings ("folivo.pdf.fitMode",
// "folivo.bookmarks.user-0123/x" ...); nothing in them is interpreted.
//
// Kinds and the QVariant type each is held as:
//   string      QString            bool        bool
//   integer     qint64 (LongLong)  real        double
//   date        QDateTime, UTC, millisecond precision
//   data        QByteArray         string list QStringList
//   array       QVariantList of these kinds
//   dictionary  QVariantMap of these kinds
// setValue() normalises what it is given: int, uint, long and unsigned values
// become integers, float becomes real, QHash<QString,QVariant> a dictionary,
// const char * / QUrl text, local dates are converted to UTC. Other types are
// refused.
//
// Safe to use from any thread. Writes are coalesced: a background writer
// rewrites the file (atomically, through QSaveFile) about 100 ms after the
// first unsaved change. synchronize() writes at once; the destructor writes
// whatever is unsaved. A file that cannot be read or parsed is moved aside
// (suffix ".corrupt-<UTC time>", told in the log) and the store starts empty;
// one that cannot be read nor moved is never written over.
//
// changed(key) is emitted on the thread that made the change, only when the
// stored value really changed (set to a different value, or removed). Connect
// with Qt::QueuedConnection (or AutoConnection from another thread); the
// argument is a plain QString.
class Defaults : public QObject
{
    Q_OBJECT
public:
    explicit Defaults(const QString &filePath, QObject *parent = nullptr);
    ~Defaults() override;

    // The file found at opening that could not be read: where it was kept, or
    // (keptAt empty) that it stays where it is and nothing is saved over it.
    // The window tells the user once.
    struct UnreadableFile
    {
        QString keptAt;
        bool writeRefused = false;
    };
    std::optional<UnreadableFile> unreadableFile() const { return m_unreadable; }

    QString filePath() const { return m_filePath; }

    // The stored value, or an invalid QVariant when the key is absent.
    QVariant value(const QString &key) const;
    // Counts the changes made to any value: while it stays the same, every
    // value read before reads the same again.
    quint64 generation() const;
    bool contains(const QString &key) const;
    QStringList allKeys() const;
    // Every key and value, as value() returns them.
    QVariantMap dictionaryRepresentation() const;

    // Stores `value` under `key`. An invalid or null QVariant removes the key.
    // Returns false (and stores nothing) for a value of an unsupported type,
    // an invalid date, or an array/dictionary holding one.
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Stores `value` as the entry `entry` of the dictionary under `key` (an
    // invalid `value` removes the entry), converted as setValue() would, and
    // leaves the dictionary's other entries as they are: a change to one
    // entry of a large dictionary costs that entry. False, and nothing
    // changed, when `key` holds no dictionary or the value cannot be stored.
    bool setDictionaryEntry(const QString &key, const QString &entry, const QVariant &value);

    // Typed readers. They convert where the platform's defaults did:
    //  string:  text; integers and reals as their decimal text; bool as "1"/"0".
    //  boolean: bool; non-zero numbers; text "true"/"yes"/"1" (any case) is
    //           true, "false"/"no"/"0" false.
    //  integer: integer; bool as 0/1; finite reals truncated; text that parses
    //           as a number.
    //  real:    real; integer; bool as 0/1; text that parses as a number.
    //  stringList: a string list, or an array holding only strings.
    //  array:   an array, or a string list as an array of strings.
    // Otherwise (absent key or other kind) they return the default given.
    QString string(const QString &key, const QString &defaultValue = {}) const;
    bool boolean(const QString &key, bool defaultValue = false) const;
    qint64 integer(const QString &key, qint64 defaultValue = 0) const;
    double real(const QString &key, double defaultValue = 0.0) const;
    // An invalid QDateTime when absent or not a date.
    QDateTime date(const QString &key) const;
    // An empty (null) QByteArray when absent or not data.
    QByteArray data(const QString &key) const;
    QStringList stringList(const QString &key, const QStringList &defaultValue = {}) const;
    QVariantList array(const QString &key, const QVariantList &defaultValue = {}) const;
    QVariantMap dictionary(const QString &key, const QVariantMap &defaultValue = {}) const;

    // Typed access through a key of a subsystem's "...Keys.h" (see
    // DefaultsKey): get() converts as the typed readers above do and answers
    // the key's default when absent; set() stores the value under the key's
    // name in its scope; reset() removes it.
    template <typename T> T get(const DefaultsKey<T> &key) const;
    template <typename T> bool set(const DefaultsKey<T> &key, const T &value);
    template <typename T> void reset(const DefaultsKey<T> &key)
    {
        remove(scopedName(key.name, key.scope));
    }
    template <typename T> bool contains(const DefaultsKey<T> &key) const
    {
        return contains(scopedName(key.name, key.scope));
    }
    // The name a key is stored under now: `name` for device keys and, for
    // account keys, the account prefix followed by `name`.
    QString scopedName(const QString &name, DefaultsScope scope) const;

    // Where account-scoped keys go: `prefix` answers the text put before
    // their names at each call ("" before account storage is activated).
    // Whoever owns the storage scope sets it once, at start; it is called
    // outside this store's lock and may read this store. Without one,
    // account keys are stored under their names.
    using AccountKeyPrefix = std::function<QString()>;
    void setAccountKeyPrefix(AccountKeyPrefix prefix);

    // Run on the background writer's thread before each of its coalesced
    // writes (none: nothing); synchronize() does not wait for it. Tests hold
    // the delayed write with it, as a process killed inside the delay would.
    void setBackgroundWriteHold(std::function<void()> hold);

    // Writes unsaved changes now. False when the file could not be written
    // (the changes stay pending and are tried again).
    bool synchronize();

    // Converts `value` to the stored form; nullopt when it cannot be stored.
    static std::optional<QVariant> normalized(const QVariant &value);

Q_SIGNALS:
    void changed(const QString &key);

private:
    void load();
    bool writeNow();
    void scheduleWrite();
    void writerLoop();

    const QString m_filePath;

    mutable QMutex m_mutex; // guards m_values, m_generation, m_stopping, m_writeRequested
    QVariantMap m_values;
    quint64 m_generation = 0;
    bool m_writeRequested = false;
    bool m_stopping = false;
    QWaitCondition m_wake;
    std::function<void()> m_backgroundWriteHold; // guarded by m_mutex
    std::thread m_writer;

    mutable QMutex m_prefixMutex; // guards m_accountKeyPrefix
    AccountKeyPrefix m_accountKeyPrefix;

    QMutex m_fileMutex; // serialises file writes; guards m_writtenGeneration, m_writeRefused
    quint64 m_writtenGeneration = 0;
    // The file could be neither read nor moved aside: it is never replaced.
    bool m_writeRefused = false;
    std::optional<UnreadableFile> m_unreadable; // set by load() only
};

template <typename T> T Defaults::get(const DefaultsKey<T> &key) const
{
    const QString name = scopedName(key.name, key.scope);
    if constexpr (std::is_same_v<T, bool>) {
        return boolean(name, key.defaultValue);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(integer(name, static_cast<qint64>(key.defaultValue)));
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(real(name, static_cast<double>(key.defaultValue)));
    } else if constexpr (std::is_same_v<T, QString>) {
        return string(name, key.defaultValue);
    } else if constexpr (std::is_same_v<T, QStringList>) {
        return stringList(name, key.defaultValue);
    } else if constexpr (std::is_same_v<T, QVariantList>) {
        return array(name, key.defaultValue);
    } else if constexpr (std::is_same_v<T, QVariantMap>) {
        return dictionary(name, key.defaultValue);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        const QDateTime stored = date(name);
        return stored.isValid() ? stored : key.defaultValue;
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        const QByteArray stored = data(name);
        return stored.isNull() ? key.defaultValue : stored;
    } else {
        static_assert(std::is_same_v<T, QVariant>, "not a kind Defaults stores");
        const QVariant stored = value(name);
        return stored.isValid() ? stored : key.defaultValue;
    }
}

template <typename T> bool Defaults::set(const DefaultsKey<T> &key, const T &value)
{
    if constexpr (std::is_same_v<T, QVariant>)
        return setValue(scopedName(key.name, key.scope), value);
    else
        return setValue(scopedName(key.name, key.scope), QVariant::fromValue(value));
}

} // namespace folivo
