/*
 * Derives a book id from a file's bytes and recognises ids of that form. The hash is fed piece by
 * piece, so memory use stays at one piece however large the file is. The two checks differ in
 * strictness: one tests the whole form, the other only the prefix.
 */
#include "library/store/BookIdentity.h"

#include <QCryptographicHash>
#include <QFile>

namespace folivo {

namespace BookIdentity {

BookIdentityResult userBookId(const QString &filePath)
{
    constexpr qint64 PieceSize = 0x10000;

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QFile file(filePath);
    // QFile refuses to open a folder, which must fail like a missing file.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return BookIdentityError::FileAccessError;

    QByteArray piece(PieceSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), PieceSize);
        if (n < 0)
            return BookIdentityError::FileAccessError;
        // Zero means end of file, so an empty file still gets an id, that of no bytes at all.
        if (n == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), n));
    }
    file.close();

    const QByteArray digest = hash.result();
    return QStringView(UserPrefix).toString() + QString::fromLatin1(digest.left(8).toHex());
}

bool isContentIdentity(QStringView id)
{
    const QStringView prefix(UserPrefix);
    if (id.size() != prefix.size() + 16 || !id.startsWith(prefix))
        return false;
    // Uppercase digits fail, as toHex() writes lowercase only.
    for (const QChar c : id.mid(prefix.size())) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

bool isUserBookId(QStringView id) { return id.startsWith(QStringView(UserPrefix)); }

} // namespace BookIdentity

} // namespace folivo
