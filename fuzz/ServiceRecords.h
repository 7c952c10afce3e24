#pragma once

// Decoding of what the service sends, for the fuzz targets: the bytes as a
// JSON object (or array of objects) decoded into a record, and a record that
// decodes written out again, as the clients do when they keep it.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace folivo::FuzzSupport {

inline QJsonDocument document(const uint8_t *data, size_t size)
{
    return QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
}

// The record of the object, written out again when it decodes.
template <typename T> std::optional<T> decodeObject(const QJsonObject &object)
{
    auto decoded = T::fromJson(object);
    if (!decoded)
        return std::nullopt;
    if constexpr (requires(const T &t) { t.toJson(); })
        (void)T::fromJson(decoded.value().toJson());
    return std::move(decoded).value();
}

// Every object of the document: the document itself, or each element of an
// array, or each object value of the document's keys (a record nested in a
// reply).
template <typename T> void decodeEverywhere(const QJsonDocument &doc)
{
    if (doc.isObject()) {
        (void)decodeObject<T>(doc.object());
        for (const QJsonValue &value : doc.object()) {
            if (value.isObject())
                (void)decodeObject<T>(value.toObject());
        }
    } else if (doc.isArray()) {
        for (const QJsonValue &value : doc.array()) {
            if (value.isObject())
                (void)decodeObject<T>(value.toObject());
        }
    }
}

} // namespace folivo::FuzzSupport
