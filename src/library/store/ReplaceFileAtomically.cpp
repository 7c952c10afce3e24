#include "library/store/ReplaceFileAtomically.h"

#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace folivo {

namespace {

Error fileError(int code, const QString &what, const QString &path)
{
    return Error(
        QStringLiteral("folivo.file"), code,
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code))));
}

// Copies in pieces and forces the bytes to disk before the rename makes them visible.
Expected<void> copyDurably(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return fileError(ENOENT, QStringLiteral("Cannot read"), from);
    // Unbuffered, so a refused write fails where it happens rather than in
    // the flush, which would read as some other failure.
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return fileError(errno == ENOSPC ? ENOSPC : EACCES, QStringLiteral("Cannot create"), to);
    constexpr qint64 piece = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray bytes = in.read(piece);
        if (bytes.isEmpty() && in.error() != QFileDevice::NoError)
            return fileError(EIO, QStringLiteral("Cannot read"), from);
        if (out.write(bytes) != bytes.size())
            return fileError(ENOSPC, QStringLiteral("Cannot write"), to);
    }
    if (!out.flush() || ::fsync(out.handle()) != 0)
        return fileError(EIO, QStringLiteral("Cannot write"), to);
    out.close();
    return {};
}

// PDF, EPUB and DOCX copies must open as such; any other copy (a MOBI
// original, a text file) must merely not be empty.
Expected<void> checkCopy(const QString &path, const QString &format)
{
    const QString f = format.toLower();
    if (f == QLatin1String("pdf") || f == QLatin1String("epub") || f == QLatin1String("docx"))
        return validateBookFile(path, f);
    if (QFileInfo(path).size() <= 0)
        return makeBookSyncError(BookSyncError::InvalidPackage);
    return {};
}

// Moves the file when it can (forcing its bytes to disk as a copy would),
// copies it otherwise.
Expected<void> moveDurably(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return copyDurably(from, to);
    QFile moved(to);
    if (!moved.open(QIODevice::ReadWrite) || ::fsync(moved.handle()) != 0)
        return fileError(EIO, QStringLiteral("Cannot write"), to);
    return {};
}

Expected<void> installAtomically(const QString &sourcePath, const QString &destinationPath,
                                 const QString &format, bool move)
{
    const QFileInfo dest(destinationPath);
    if (!QDir().mkpath(dest.absolutePath()))
        return fileError(EACCES, QStringLiteral("Cannot create folder"), dest.absolutePath());
    const QString temp = dest.absolutePath() + QStringLiteral("/.sync-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-') + dest.fileName();

    Expected<void> result = move ? moveDurably(sourcePath, temp) : copyDurably(sourcePath, temp);
    if (result)
        result = checkCopy(temp, format);
    if (result
        && std::rename(QFile::encodeName(temp).constData(),
                       QFile::encodeName(destinationPath).constData())
            != 0)
        result = fileError(errno, QStringLiteral("Cannot replace"), destinationPath);
    if (!result)
        QFile::remove(temp);
    return result;
}

} // namespace

Expected<void> replaceFileAtomically(const QString &sourcePath, const QString &destinationPath,
                                     const QString &format)
{
    return installAtomically(sourcePath, destinationPath, format, false);
}

Expected<void> moveFileAtomically(const QString &sourcePath, const QString &destinationPath,
                                  const QString &format)
{
    return installAtomically(sourcePath, destinationPath, format, true);
}

} // namespace folivo
