#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace folivo {

// SHA-256 digests.
namespace Sha256 {

// The 32-byte digest of `bytes`.
QByteArray digest(const QByteArray &bytes);
// The digest as 64 lowercase hexadecimal digits.
QString hex(const QByteArray &bytes);
// The digest of a file, read in chunks (never whole into memory); nullopt
// when the file cannot be opened or read.
std::optional<QByteArray> fileDigest(const QString &path);
std::optional<QString> fileHex(const QString &path);

} // namespace Sha256

} // namespace folivo
