/*
 * Converts between Qt's JSON values and a variant that holds one case at a time. fromJson and
 * toJson call themselves for nested objects and arrays, so children are finished before the
 * container that holds them. The accessors return copies and never convert between cases, so
 * changing a result leaves the value untouched.
 */
#include "service/JSONValue.h"

namespace folivo {

QString JSONValue::toString() const
{
    // get_if gives null for another case instead of throwing: the number 5 reads as an empty
    // string, not "5". Only isString() tells that from a held empty string.
    const QString *s = std::get_if<QString>(&m_value);
    return s ? *s : QString();
}

double JSONValue::toNumber() const
{
    const double *d = std::get_if<double>(&m_value);
    return d ? *d : 0.0;
}

bool JSONValue::toBool() const
{
    const bool *b = std::get_if<bool>(&m_value);
    return b ? *b : false;
}

JSONValue::Object JSONValue::toObject() const
{
    const Object *o = std::get_if<Object>(&m_value);
    return o ? *o : Object();
}

JSONValue::Array JSONValue::toArray() const
{
    const Array *a = std::get_if<Array>(&m_value);
    return a ? *a : Array();
}

JsonResult<JSONValue> JSONValue::fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return JSONValue(value.toString());
    case QJsonValue::Double:
        // 9007199254740993 (2^53 + 1) is held as 9007199254740992.
        return JSONValue(value.toDouble());
    case QJsonValue::Bool:
        return JSONValue(value.toBool());
    case QJsonValue::Object: {
        const QJsonObject obj = value.toObject();
        Object members;
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            JsonResult<JSONValue> member = fromJson(it.value());
            // The first failing member ends the whole decode, and its key goes into the error on
            // the way out.
            if (!member)
                return member.error().underKey(it.key());
            members.insert(it.key(), std::move(member).value());
        }
        return JSONValue(members);
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        Array elements;
        elements.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            JsonResult<JSONValue> element = fromJson(array.at(i));
            if (!element)
                return element.error().underIndex(i);
            elements.append(std::move(element).value());
        }
        return JSONValue(elements);
    }
    case QJsonValue::Null:
        return JSONValue();
    case QJsonValue::Undefined:
        break;
    }
    return JsonError::invalid(QStringLiteral("Invalid JSON Value"));
}

QJsonValue JSONValue::toJson() const
{
    // kind() is the variant's index, so each std::get below names the held alternative, as long as
    // Kind and the variant keep the same order.
    switch (kind()) {
    case Kind::String:
        return std::get<QString>(m_value);
    case Kind::Number:
        return std::get<double>(m_value);
    case Kind::Bool:
        return std::get<bool>(m_value);
    case Kind::Object: {
        QJsonObject obj;
        const Object &members = std::get<Object>(m_value);
        for (auto it = members.begin(); it != members.end(); ++it)
            obj.insert(it.key(), it.value().toJson());
        return obj;
    }
    case Kind::Array: {
        QJsonArray array;
        for (const JSONValue &element : std::get<Array>(m_value))
            array.append(element.toJson());
        return array;
    }
    case Kind::Null:
        break;
    }
    // Null rather than Undefined, because QJsonObject::insert removes a key given Undefined and
    // the member would be lost.
    return QJsonValue(QJsonValue::Null);
}

bool operator==(const JSONValue &a, const JSONValue &b) { return a.m_value == b.m_value; }

} // namespace folivo
