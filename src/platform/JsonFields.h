#pragma once

#include "platform/Json.h"

#include <optional>
#include <tuple>
#include <type_traits>

namespace folivo {

// A record's JSON keys named once for both directions: each field is a key
// and the member it is read into and written from. A member of an optional
// type is an optional key, left out when empty; any other key is required.
// For records whose codec is nothing but their fields; a record that checks
// or converts a value keeps a codec of its own.
template <typename Record, typename T> struct JsonField
{
    const char *key;
    T Record::*member;
};

template <typename Record, typename T>
constexpr JsonField<Record, T> jsonField(const char *key, T Record::*member)
{
    return { key, member };
}

namespace JsonFields {

template <typename T> struct IsOptional : std::false_type
{
};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type
{
};

template <typename Record, typename T>
void readField(JsonReader &r, Record &record, const JsonField<Record, T> &field)
{
    if constexpr (IsOptional<T>::value)
        record.*field.member = r.optional<typename T::value_type>(field.key);
    else
        record.*field.member = r.required<T>(field.key);
}

// The fields read in their order: the first that does not read is the error.
template <typename Record, typename... Fields>
JsonResult<Record> read(const QJsonObject &obj, const std::tuple<Fields...> &fields)
{
    JsonReader r(obj);
    Record record;
    std::apply([&](const auto &...field) { (readField(r, record, field), ...); }, fields);
    return r.result(std::move(record));
}

template <typename Record, typename... Fields>
QJsonObject write(const Record &record, const std::tuple<Fields...> &fields)
{
    JsonWriter w;
    std::apply([&](const auto &...field) { (w.write(field.key, record.*field.member), ...); },
               fields);
    return w.object();
}

} // namespace JsonFields

} // namespace folivo
