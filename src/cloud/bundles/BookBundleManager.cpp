/*
 * Locates the folder that holds the book bundles and overlays manifest fields on a book's content.
 * The two functions share no state: the first touches the disk, creating the folder as it resolves
 * it, while the second works on a copy in memory.
 */
#include "cloud/bundles/BookBundleManager.h"

#include "cloud/bundles/BundleManifest.h"
#include "library/store/BookContentResponse.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace folivo {

namespace BookBundleManager {

QString bundlesRootURL()
{
    QString documents;
    const QString home = AppPaths::homeOverride();
    if (!home.isEmpty())
        documents = QDir(home).filePath(QStringLiteral("Documents"));
    else
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt returns an empty string when it cannot determine the location; the path is then built
    // from the home directory.
    if (documents.isEmpty())
        documents = QDir::home().filePath(QStringLiteral("Documents"));
    const QString root = QDir(documents).filePath(QStringLiteral("FolivoSync"));
    QDir().mkpath(root);
    return root;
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
