#include "library/store/BookBundleManager.h"

#include "library/store/BookContentResponse.h"
#include "library/store/BundleManifest.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace folivo {

namespace BookBundleManager {

Error cannotLoadFileContentError()
{
    return Error(errorDomain, -1,
                 QCoreApplication::translate("BookBundleManager", "Cannot load file content"));
}

QString bodyFileExtension(const QString &format)
{
    const QString f = format.toLower();
    if (f == QLatin1String("mobi") || f == QLatin1String("azw") || f == QLatin1String("azw3"))
        return QStringLiteral("epub");
    return f;
}

void removeItemQuietly(const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

QString defaultBundlesRoot()
{
    QString documents;
    const QString home = AppPaths::homeOverride();
    if (!home.isEmpty())
        documents = QDir(home).filePath(QStringLiteral("Documents"));
    else
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::home().filePath(QStringLiteral("Documents"));
    return QDir(documents).filePath(QStringLiteral("FolivoSync"));
}

BookContentResponse makeBook(const BookContentResponse &content, const BundleManifest &manifest)
{
    BookContentResponse rebuilt = content;
    Book &book = rebuilt.book;
    if (manifest.title)
        book.title = *manifest.title;
    if (manifest.author)
        book.author = *manifest.author;
    if (manifest.format)
        book.format = *manifest.format;
    if (manifest.fileName)
        book.fileName = manifest.fileName;
    return rebuilt;
}

} // namespace BookBundleManager

} // namespace folivo
