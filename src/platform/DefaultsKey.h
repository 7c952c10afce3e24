#pragma once

#include <QString>

#include <utility>

namespace folivo {

// Whom a stored preference belongs to. Device keys are stored under their
// name. Account keys follow the storage scope: under their name until
// account storage is activated, then under the signed-in account's prefix
// (Defaults::setAccountKeyPrefix), so each account keeps its own value.
enum class DefaultsScope { Device, Account };

// One preference: its stored name, the value it reads as when absent, and its
// scope. Each subsystem lists its keys once, in its own "...Keys.h", and
// reads and writes them through Defaults::get/set, so no key text is built by
// hand in two places. T is one of the kinds Defaults stores: bool, qint64,
// double, QString, QStringList, QDateTime, QByteArray, QVariantList,
// QVariantMap.
template <typename T> struct DefaultsKey
{
    using Value = T;

    QString name;
    T defaultValue {};
    DefaultsScope scope = DefaultsScope::Device;
};

// A family of keys that differ by one part (a book id, a user hash, a kind):
// prefix + part + suffix, with one default and scope for all of them.
//   inline const DefaultsKeyFamily<bool> pinnedOffline {
//       QStringLiteral("folivo.offline.pinned."), {}, false, DefaultsScope::Account };
//   defaults.get(pinnedOffline(bookId));
template <typename T> struct DefaultsKeyFamily
{
    using Value = T;

    QString prefix;
    QString suffix;
    T defaultValue {};
    DefaultsScope scope = DefaultsScope::Device;

    DefaultsKey<T> operator()(const QString &part) const
    {
        return DefaultsKey<T> { prefix + part + suffix, defaultValue, scope };
    }
    // Whether `name` (a stored name, unscoped) belongs to this family; the
    // part is written to `part` when it does.
    bool matches(const QString &name, QString *part = nullptr) const
    {
        if (name.size() < prefix.size() + suffix.size() || !name.startsWith(prefix)
            || !name.endsWith(suffix))
            return false;
        if (part)
            *part = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
        return true;
    }
};

} // namespace folivo
