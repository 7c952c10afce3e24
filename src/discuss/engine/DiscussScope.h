#pragma once

#include "platform/JsonFwd.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// The scope an answer covers. Raw values are the wire and file form; a raw
// string maps to a case only on an exact, case-sensitive match.
enum class DiscussScope { Auto, Page, Book, Extended, Beyond };

QString discussScopeToString(DiscussScope scope);
std::optional<DiscussScope> discussScopeFromString(QStringView text);
// The five cases in declaration order.
const QList<DiscussScope> &allDiscussScopes();

// The hash of a scope is the hash of its raw string.
inline size_t qHash(DiscussScope scope, size_t seed = 0)
{
    return qHash(discussScopeToString(scope), seed);
}

template <>
struct JsonCodec<DiscussScope>
    : JsonEnumCodec<DiscussScope, &discussScopeFromString, &discussScopeToString>
{
};

} // namespace folivo
