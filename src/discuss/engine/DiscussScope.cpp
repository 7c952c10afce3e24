/*
 * Maps discussion scopes to their raw strings and back, with the string function as the one source
 * of the spelling.
 */
#include "discuss/engine/DiscussScope.h"

namespace folivo {

QString discussScopeToString(DiscussScope scope)
{
    switch (scope) {
    case DiscussScope::Auto:
        return QStringLiteral("auto");
    case DiscussScope::Page:
        return QStringLiteral("page");
    case DiscussScope::Book:
        return QStringLiteral("book");
    case DiscussScope::Extended:
        return QStringLiteral("extended");
    case DiscussScope::Beyond:
        return QStringLiteral("beyond");
    }
    // Reached only by a value outside the five cases, such as one made by a cast.
    return QStringLiteral("auto");
}

std::optional<DiscussScope> discussScopeFromString(QStringView text)
{
    // Compares against the written form, so "book" gives Book and "Book" gives nothing.
    for (DiscussScope scope : allDiscussScopes()) {
        if (text == discussScopeToString(scope))
            return scope;
    }
    return std::nullopt;
}

const QList<DiscussScope> &allDiscussScopes()
{
    // A case left out here could be written but not read back.
    static const QList<DiscussScope> all { DiscussScope::Auto, DiscussScope::Page,
                                           DiscussScope::Book, DiscussScope::Extended,
                                           DiscussScope::Beyond };
    return all;
}

} // namespace folivo
