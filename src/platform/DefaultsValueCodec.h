#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace folivo {

// One value in the defaults store's own tagged form, as its file holds it,
// for records that carry preferences elsewhere (Recently Deleted keeps a
// deleted book's keys this way).
namespace DefaultsValueCodec {

// nullopt for a value the store cannot hold.
std::optional<QByteArray> encode(const QVariant &value);
// nullopt for bytes that are not one tagged value.
std::optional<QVariant> decode(const QByteArray &bytes);

} // namespace DefaultsValueCodec

} // namespace folivo
