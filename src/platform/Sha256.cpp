#include "platform/Sha256.h"

#include <QCryptographicHash>
#include <QFile>

namespace folivo {

namespace Sha256 {

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString hex(const QByteArray &bytes) { return QString::fromLatin1(digest(bytes).toHex()); }

std::optional<QByteArray> fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return hash.result();
}

std::optional<QString> fileHex(const QString &path)
{
    const auto d = fileDigest(path);
    if (!d)
        return std::nullopt;
    return QString::fromLatin1(d->toHex());
}

} // namespace Sha256

} // namespace folivo
