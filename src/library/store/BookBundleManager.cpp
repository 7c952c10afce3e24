#include "library/store/BookBundleManager.h"

#include "library/store/BookContentResponse.h"
#include "library/store/BundleManifest.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace folivo {

namespace BookBundleManager {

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
