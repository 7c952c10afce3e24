#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace folivo {

namespace AtomicFile {

bool write(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        if (error)
            *error = QStringLiteral("cannot create folder %1").arg(parent);
        return false;
    }
    QSaveFile file(path);
    // Unbuffered: a short write (disk full, file size limit) then shows in the
    // count. Buffered, the bytes only reach the file at commit, whose flush
    // error this Qt version ignores, and a truncated file would replace the
    // target.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace AtomicFile

} // namespace folivo
