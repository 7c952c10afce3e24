#pragma once

#include "platform/Expected.h"

#include <QCoroTask>
#include <QString>

namespace folivo {

struct BookContentResponse;
struct BundleManifest;

// Book bundles: one folder "<book id>.folivo-bundle" per book under one root,
// and the same files packed into one package file for a backup.
namespace BookBundleManager {

// The domain of the bundle code's own errors.
inline const QString errorDomain = QStringLiteral("BookBundleManager");

// -1 "Cannot load file content": the book's content file is missing,
// unreadable or undecodable.
Error cannotLoadFileContentError();

// The file names of a bundle, in the order an export makes them.
inline const QString contentFileName = QStringLiteral("content.json");
inline const QString coverFileName = QStringLiteral("cover.png");
inline const QString chunksFileName = QStringLiteral("chunks.json");
inline const QString vectorsFileName = QStringLiteral("vectors_384d_e5-small.bin");
inline const QString manifestFileName = QStringLiteral("manifest.json");
inline const QString bookmarksFileName = QStringLiteral("bookmarks.json");
inline const QString progressFileName = QStringLiteral("progress.json");

// The body file's extension for a book format: the format in lower case,
// except "epub" for MOBI and AZW books (the library keeps them as EPUB).
QString bodyFileExtension(const QString &format);

// Removes the file or folder (with its contents; a link, not what it points
// to), ignoring every error, a missing item included. Any thread.
void removeItemQuietly(const QString &path);

// Writes the book's bundle as one package at `destinationPath`: the files
// are gathered in a fresh "<id>.folivo-bundle-temp-<UUID>" folder in the
// system's temporary folder (removed again on every way out) and packed.
// Reads the library's files and defaults, changes none of them. Call on the
// main thread: the file work runs on the thread pool, the bookmarks are read
// on the calling thread.
QCoro::Task<Expected<void>> exportBackup(QString bookId, QString destinationPath);

// The extension of a book's bundle folder.
inline const QString bundleExtension = QStringLiteral("folivo-bundle");

// Where the application keeps the bundle folders (the storage scope's
// bundlesRootPath() once the composition root passed it on): the user's
// Documents folder followed by "FolivoSync"; with FOLIVO_HOME set,
// "Documents/FolivoSync" under it. Not created here. Any thread.
QString defaultBundlesRoot();

// The content with its book record rebuilt from the manifest: the manifest's
// title, author, format and file name where it has them, the old record's
// values elsewhere; chapters, units, pages and cover unchanged.
BookContentResponse makeBook(const BookContentResponse &content, const BundleManifest &manifest);

} // namespace BookBundleManager

} // namespace folivo
