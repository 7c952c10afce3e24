#pragma once

#include "platform/JsonFwd.h"

#include <QList>
#include <QMap>
#include <QString>

#include <variant>

namespace folivo {

// Any JSON fragment whose shape no record fixes: free-form cover metadata, sync payloads.
// Every number is a double (no integer case: integers beyond 2^53 lose precision, as the
// peers that compare these payloads expect). Objects keep no key order.
class JSONValue
{
public:
    enum class Kind { String, Number, Bool, Object, Array, Null };
    using Object = QMap<QString, JSONValue>;
    using Array = QList<JSONValue>;

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) { }
    JSONValue(const QString &text)
        : m_value(text)
    {
    }
    JSONValue(const char *text)
        : m_value(QString::fromUtf8(text))
    {
    }
    JSONValue(double number)
        : m_value(number)
    {
    }
    JSONValue(int number)
        : m_value(double(number))
    {
    }
    JSONValue(qint64 number)
        : m_value(double(number))
    {
    }
    JSONValue(bool flag)
        : m_value(flag)
    {
    }
    JSONValue(const Object &object)
        : m_value(object)
    {
    }
    JSONValue(const Array &array)
        : m_value(array)
    {
    }

    Kind kind() const { return Kind(m_value.index()); }
    bool isString() const { return kind() == Kind::String; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isNull() const { return kind() == Kind::Null; }

    // The payload, or an empty/zero value for another case.
    QString toString() const;
    double toNumber() const;
    bool toBool() const;
    Object toObject() const;
    Array toArray() const;

    // Any JSON value decodes; only an undefined value (a missing one) fails, with
    // the reason "Invalid JSON Value".
    static JsonResult<JSONValue> fromJson(const QJsonValue &value);
    QJsonValue toJson() const;

    // Different cases are never equal (1, true and "1" differ); numbers compare as doubles
    // (0 == -0, NaN equals nothing); objects by key set and values; arrays in order.
    friend bool operator==(const JSONValue &a, const JSONValue &b);

private:
    // Alternatives in the order of Kind.
    std::variant<QString, double, bool, Object, Array, std::monostate> m_value {
        std::monostate {}
    };
};

template <> struct JsonCodec<JSONValue>
{
    static JsonResult<JSONValue> decode(const QJsonValue &v) { return JSONValue::fromJson(v); }
    static QJsonValue encode(const JSONValue &v) { return v.toJson(); }
};

} // namespace folivo
