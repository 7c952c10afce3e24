#pragma once

// What a record's header needs to declare its JSON codec: the error and result
// types, the JsonCodec template (declared, not defined) and the enumeration codec.
// Record headers include this one; their .cpp files include platform/Json.h for
// the reader, the writer and the codecs, so a change to those recompiles only the
// files that decode or encode.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace folivo {

struct JsonError
{
    enum class Kind {
        Missing, // a required key is absent
        Null, // null where a value is required
        WrongType, // a value of another JSON type
        NotAnInteger, // a number with a fraction where an integer is expected
        OutOfRange, // a number outside the type's range
        InvalidValue, // right type, value not accepted (unknown enumeration text...)
        Syntax, // the bytes are not JSON of the expected shape
    };

    Kind kind = Kind::InvalidValue;
    QString path; // "book.title", "units[3].kind"; empty for the value itself
    QString reason; // human-readable, in English, for logs

    // "path: reason", or the reason alone when the path is empty.
    QString toString() const;

    // The same error seen from the object that holds the failing value under `key`.
    JsonError underKey(QStringView key) const;
    // The same error seen from the array that holds the failing value at `index`.
    JsonError underIndex(qsizetype index) const;

    static JsonError missing();
    static JsonError invalid(const QString &reason);
    // The error for a value of the wrong JSON type; `expected` reads like "a string".
    static JsonError typeMismatch(const QJsonValue &found, const char *expected);
};

// The result of decoding: a value or the error that prevented it (an expected-like type).
template <typename T> class [[nodiscard]] JsonResult
{
public:
    JsonResult(const T &value)
        : m_data(std::in_place_index<0>, value)
    {
    }
    JsonResult(T &&value)
        : m_data(std::in_place_index<0>, std::move(value))
    {
    }
    JsonResult(JsonError error)
        : m_data(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T &value() & { return std::get<0>(m_data); }
    const T &value() const & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

    T valueOr(T fallback) const & { return ok() ? value() : std::move(fallback); }
    std::optional<T> toOptional() &&
    {
        return ok() ? std::optional<T>(std::move(*this).value()) : std::nullopt;
    }

    // Only when !ok().
    const JsonError &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, JsonError> m_data;
};

// JsonCodec<T>: how one type reads from and writes to a single JSON value.
//   static JsonResult<T> decode(const QJsonValue &v);   // v is never undefined here
//   static QJsonValue encode(const T &t);
// Specialise it for types of your own that are not objects with fromJson/toJson.
template <typename T> struct JsonCodec;

// An enumeration stored as the JSON string of its raw value.
template <typename E, std::optional<E> (*FromString)(QStringView), QString (*ToString)(E)>
struct JsonEnumCodec
{
    static JsonResult<E> decode(const QJsonValue &v)
    {
        if (!v.isString())
            return JsonError::typeMismatch(v, "a string");
        const QString text = v.toString();
        if (std::optional<E> e = FromString(text))
            return *e;
        return JsonError::invalid(QStringLiteral("unknown value \"%1\"").arg(text));
    }
    static QJsonValue encode(E e) { return ToString(e); }
};

} // namespace folivo
