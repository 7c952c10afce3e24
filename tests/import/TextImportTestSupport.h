#pragma once

#include "library/store/LocalBookStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace folivo {

// Helpers of the text, DOCX and dispatch tests.
namespace TextImportTestSupport {

inline QString fixture(const QString &name)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/import/") + name;
}

inline QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Every file in the library folder (hidden ones too), relative and sorted:
// the before and after of an import that must leave nothing behind.
inline QStringList libraryFiles()
{
    const QString root = LocalBookStore::libraryDirectory();
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace TextImportTestSupport

} // namespace folivo
