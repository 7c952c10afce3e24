#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

namespace folivo {

// The names of a services struct's required members that were left empty.
// A null pointer, an empty function or an absent optional in a services
// struct turns its feature off without a word, so each struct names its
// required members in one function (`unsetMembers()`), built with this; a
// member optional by design is not named there, and its declaration says
// why and what the user sees without it. The composition root's test over
// the assembled window asks every struct it filled for this list.
class RequiredMembers
{
public:
    template <typename T> RequiredMembers &require(const char *name, const T &member)
    {
        if (!isSet(member))
            m_unset.append(QString::fromLatin1(name));
        return *this;
    }

    QStringList unset() const { return m_unset; }

private:
    template <typename T> static bool isSet(const std::optional<T> &member)
    {
        return member.has_value();
    }
    static bool isSet(const QString &member) { return !member.isEmpty(); }
    template <typename T> static bool isSet(const T &member) { return static_cast<bool>(member); }

    QStringList m_unset;
};

// "Owner.member" for each of `unset`, for a report over several structs.
inline QStringList qualifiedMembers(const QString &owner, const QStringList &unset)
{
    QStringList names;
    for (const QString &member : unset)
        names.append(owner + u'.' + member);
    return names;
}

} // namespace folivo
