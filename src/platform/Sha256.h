#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

// SHA-256 digests. Computed by the system's libcrypto, which uses the
// processor's SHA instructions where they exist: several times faster than
// Qt's portable code on the book-sized files that sync and cloud transfers
// check.
namespace Sha256 {

// A digest fed piece by piece.
class Hasher
{
public:
    Hasher();
    ~Hasher();
    Hasher(Hasher &&) noexcept;
    Hasher &operator=(Hasher &&) noexcept;
    Hasher(const Hasher &) = delete;
    Hasher &operator=(const Hasher &) = delete;

    void addData(QByteArrayView bytes);
    // The 32-byte digest of everything added; the hasher then starts afresh.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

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
