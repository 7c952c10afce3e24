#pragma once

// Strict JSON codec helpers for the application's records.
//
// Every record is a plain struct with
//     static JsonResult<T> fromJson(const QJsonObject &obj);
//     QJsonObject toJson() const;
// written with JsonReader and JsonWriter. Errors are values, never exceptions.
//
// Reading a record:
//
//     JsonResult<Chapter> Chapter::fromJson(const QJsonObject &obj)
//     {
//         JsonReader r(obj);
//         Chapter c;
//         c.id = r.required<QString>("id");
//         c.vol = r.optional<QString>("vol");            // std::optional<QString>
//         c.order = r.required<qint64>("order");
//         c.pageStart = r.optional<qint64>("pageStart");
//         return r.result(std::move(c));                 // the first error, or the record
//     }
//
//   - required<T>(key): the key must be present, not null, and of T's JSON type.
//   - optional<T>(key): absent or null gives std::nullopt; present with the wrong type fails.
//   - Keys the record does not read are ignored.
//   - After the first failure every further call returns a default value at once and the
//     reader keeps that first error; result() reports it. Check r.ok() before a
//     cross-field check if it matters, or call r.fail(key, reason) for a check of your own.
//   - T may be any type with a JsonCodec (below): QString, bool, double, qint64, int,
//     QDateTime (a date), QJsonValue, QJsonObject, QJsonArray, QList<T> / QStringList,
//     QMap<QString, T>, every record with fromJson/toJson (nested objects), and every type
//     that specialises JsonCodec (enumerations through JsonEnumCodec, JSONValue).
//
// Writing a record:
//
//     QJsonObject Chapter::toJson() const
//     {
//         JsonWriter w;
//         w.write("id", id);
//         w.write("vol", vol);                           // std::nullopt is left out
//         w.write("order", order);
//         w.write("pageStart", pageStart);
//         return w.object();
//     }
//
// Types and their JSON forms:
//   - qint64 / int: a JSON number that is a whole number within range. Integers are kept
//     exactly up to the full 64-bit range (Qt's parser keeps plain integer literals as
//     integers); a fraction ("3.5") fails as NotAnInteger, a number outside the type's range
//     fails as OutOfRange. Written as exact integer digits. Known limit: a number written
//     with a fraction part or exponent ("9007199254740993.0", "1e17") is rounded to a double
//     by the parser before we see it.
//   - double: any JSON number. Written in the shortest form that reads back exactly.
//   - QDateTime: seconds (fraction allowed, integers accepted) since 2001-01-01T00:00:00Z,
//     the reference date of the other clients' stores. Read as a UTC QDateTime rounded to
//     the millisecond (QDateTime's resolution); no other date form (ISO text...) is accepted.
//     An invalid QDateTime is written as null.
//   - Enumerations: a JSON string holding a raw value; any other text fails as InvalidValue.
//     Declare one with
//         template<> struct JsonCodec<UnitKind> : JsonEnumCodec<UnitKind, &unitKindFromString,
//                                                              &unitKindToString> {};
//     where fromString returns std::optional<E> and toString returns the raw value.
//   - QList<T>: a JSON array; one bad element fails the whole list (no skipping).
//   - QMap<QString, T>: a JSON object whose members are all T.
//   - QJsonValue: any value, passed through.
//
// Whole documents:
//     JsonResult<Book> b = Json::fromBytes<Book>(bytes);   // parse + decode, syntax errors too
//     QByteArray bytes = Json::toBytes(book);               // indented by default
//     JsonResult<QList<Unit>> units = Json::decode<QList<Unit>>(value);
//     QJsonValue v = Json::encode(units);
//
// Errors: JsonError { kind, path, reason }. The path names the key that failed from the
// outermost object down, e.g. "units[3].kind"; toString() gives "units[3].kind: ...".

#include "platform/JsonFwd.h"

#include <QAnyStringView>
#include <QJsonDocument>
#include <QStringList>

#include <concepts>

namespace folivo {

template <typename T>
concept JsonObjectRecord = requires(const T &t, const QJsonObject &o)
{
    {
        T::fromJson(o)
        } -> std::same_as<JsonResult<T>>;
    {
        t.toJson()
        } -> std::convertible_to<QJsonObject>;
};

template <typename T>
concept JsonCodable = requires(const T &t, const QJsonValue &v)
{
    {
        JsonCodec<T>::decode(v)
        } -> std::same_as<JsonResult<T>>;
    {
        JsonCodec<T>::encode(t)
        } -> std::convertible_to<QJsonValue>;
};

template <> struct JsonCodec<QString>
{
    static JsonResult<QString> decode(const QJsonValue &v);
    static QJsonValue encode(const QString &s) { return s; }
};

template <> struct JsonCodec<bool>
{
    static JsonResult<bool> decode(const QJsonValue &v);
    static QJsonValue encode(bool b) { return b; }
};

template <> struct JsonCodec<double>
{
    static JsonResult<double> decode(const QJsonValue &v);
    static QJsonValue encode(double d) { return d; }
};

template <> struct JsonCodec<qint64>
{
    static JsonResult<qint64> decode(const QJsonValue &v);
    static QJsonValue encode(qint64 i) { return i; }
};

template <> struct JsonCodec<int>
{
    static JsonResult<int> decode(const QJsonValue &v);
    static QJsonValue encode(int i) { return i; }
};

// A date: seconds since 2001-01-01T00:00:00Z.
template <> struct JsonCodec<QDateTime>
{
    static JsonResult<QDateTime> decode(const QJsonValue &v);
    static QJsonValue encode(const QDateTime &d);
};

template <> struct JsonCodec<QJsonValue>
{
    static JsonResult<QJsonValue> decode(const QJsonValue &v) { return v; }
    static QJsonValue encode(const QJsonValue &v) { return v; }
};

template <> struct JsonCodec<QJsonObject>
{
    static JsonResult<QJsonObject> decode(const QJsonValue &v);
    static QJsonValue encode(const QJsonObject &o) { return o; }
};

template <> struct JsonCodec<QJsonArray>
{
    static JsonResult<QJsonArray> decode(const QJsonValue &v);
    static QJsonValue encode(const QJsonArray &a) { return a; }
};

template <JsonObjectRecord T> struct JsonCodec<T>
{
    static JsonResult<T> decode(const QJsonValue &v)
    {
        if (!v.isObject())
            return JsonError::typeMismatch(v, "an object");
        return T::fromJson(v.toObject());
    }
    static QJsonValue encode(const T &t) { return t.toJson(); }
};

template <typename T> struct JsonCodec<QList<T>>
{
    static JsonResult<QList<T>> decode(const QJsonValue &v)
    {
        if (!v.isArray())
            return JsonError::typeMismatch(v, "an array");
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            JsonResult<T> element = JsonCodec<T>::decode(array.at(i));
            if (!element)
                return element.error().underIndex(i);
            out.append(std::move(element).value());
        }
        return out;
    }
    static QJsonValue encode(const QList<T> &list)
    {
        QJsonArray array;
        for (const T &t : list)
            array.append(JsonCodec<T>::encode(t));
        return array;
    }
};

template <typename T> struct JsonCodec<QMap<QString, T>>
{
    static JsonResult<QMap<QString, T>> decode(const QJsonValue &v)
    {
        if (!v.isObject())
            return JsonError::typeMismatch(v, "an object");
        const QJsonObject obj = v.toObject();
        QMap<QString, T> out;
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            JsonResult<T> member = JsonCodec<T>::decode(it.value());
            if (!member)
                return member.error().underKey(it.key());
            out.insert(it.key(), std::move(member).value());
        }
        return out;
    }
    static QJsonValue encode(const QMap<QString, T> &map)
    {
        QJsonObject obj;
        for (auto it = map.begin(); it != map.end(); ++it)
            obj.insert(it.key(), JsonCodec<T>::encode(it.value()));
        return obj;
    }
};

// Reads the fields of one JSON object; keeps the first error (see the top of this file).
class JsonReader
{
public:
    explicit JsonReader(const QJsonObject &obj)
        : m_obj(obj)
    {
    }

    template <JsonCodable T> T required(QAnyStringView key)
    {
        if (m_error)
            return T {};
        const QString k = key.toString();
        const QJsonValue v = m_obj.value(k);
        if (v.isUndefined()) {
            m_error = JsonError::missing().underKey(k);
            return T {};
        }
        if (v.isNull()) {
            m_error = JsonError::typeMismatch(v, "a value").underKey(k);
            return T {};
        }
        JsonResult<T> r = JsonCodec<T>::decode(v);
        if (!r) {
            m_error = r.error().underKey(k);
            return T {};
        }
        return std::move(r).value();
    }

    template <JsonCodable T> std::optional<T> optional(QAnyStringView key)
    {
        if (m_error)
            return std::nullopt;
        const QString k = key.toString();
        const QJsonValue v = m_obj.value(k);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        JsonResult<T> r = JsonCodec<T>::decode(v);
        if (!r) {
            m_error = r.error().underKey(k);
            return std::nullopt;
        }
        return std::move(r).value();
    }

    // True when the key is present and not null.
    bool has(QAnyStringView key) const;
    const QJsonObject &object() const { return m_obj; }

    // Records a failure of a check of the caller's own (keeps an earlier error).
    void fail(QAnyStringView key, const QString &reason,
              JsonError::Kind kind = JsonError::Kind::InvalidValue);

    bool ok() const { return !m_error.has_value(); }
    const std::optional<JsonError> &error() const { return m_error; }

    template <typename T> JsonResult<T> result(T value) const
    {
        if (m_error)
            return *m_error;
        return JsonResult<T>(std::move(value));
    }

private:
    QJsonObject m_obj;
    std::optional<JsonError> m_error;
};

// One optional field read on its own: a bad value is dropped and its key
// noted in `dropped` (when given).
template <JsonCodable T>
std::optional<T> readLenient(const QJsonObject &obj, const char *key, QStringList *dropped)
{
    JsonReader r(obj);
    std::optional<T> value = r.optional<T>(key);
    if (!r.ok() && dropped)
        dropped->append(QString::fromLatin1(key));
    return value;
}

// Builds one JSON object; absent optional fields are left out.
class JsonWriter
{
public:
    template <JsonCodable T> JsonWriter &write(QAnyStringView key, const T &value)
    {
        m_obj.insert(key.toString(), JsonCodec<T>::encode(value));
        return *this;
    }

    template <JsonCodable T> JsonWriter &write(QAnyStringView key, const std::optional<T> &value)
    {
        if (value)
            m_obj.insert(key.toString(), JsonCodec<T>::encode(*value));
        return *this;
    }

    // A string literal is text, not a bool.
    JsonWriter &write(QAnyStringView key, const char *text)
    {
        return write(key, QString::fromUtf8(text));
    }

    const QJsonObject &object() const { return m_obj; }

private:
    QJsonObject m_obj;
};

namespace Json {

// 2001-01-01T00:00:00Z as milliseconds since the Unix epoch.
inline constexpr qint64 ReferenceDateMSecs = 978307200000LL;

// Seconds since 2001-01-01T00:00:00Z <-> QDateTime (UTC, rounded to the millisecond).
// An invalid date gives NaN; a non-finite or absurd count gives an invalid QDateTime.
double toReferenceSeconds(const QDateTime &date);
QDateTime fromReferenceSeconds(double seconds);

template <JsonCodable T> JsonResult<T> decode(const QJsonValue &v)
{
    return JsonCodec<T>::decode(v);
}

template <JsonCodable T> QJsonValue encode(const T &t) { return JsonCodec<T>::encode(t); }

// Bytes that must hold a JSON object (or array); otherwise a Syntax error.
JsonResult<QJsonObject> parseObject(const QByteArray &bytes);
JsonResult<QJsonArray> parseArray(const QByteArray &bytes);

// Parses and decodes a document whose top level is an object (a record) or an array (a list).
template <JsonCodable T> JsonResult<T> fromBytes(const QByteArray &bytes)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError || doc.isNull()) {
        JsonError e;
        e.kind = JsonError::Kind::Syntax;
        e.reason = QStringLiteral("not JSON: %1 at offset %2").arg(pe.errorString()).arg(pe.offset);
        return e;
    }
    return JsonCodec<T>::decode(doc.isObject() ? QJsonValue(doc.object())
                                               : QJsonValue(doc.array()));
}

// Writes an object or array document (a record, a list...); anything else becomes "null".
QByteArray toBytes(const QJsonValue &value,
                   QJsonDocument::JsonFormat format = QJsonDocument::Indented);

template <JsonCodable T>
QByteArray toBytes(const T &t, QJsonDocument::JsonFormat format = QJsonDocument::Indented)
{
    return toBytes(JsonCodec<T>::encode(t), format);
}

// A request or record body as Qt writes it compactly.
inline QByteArray qtCompact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace Json

} // namespace folivo
