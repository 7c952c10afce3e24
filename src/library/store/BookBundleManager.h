#pragma once

#include <QString>

namespace folivo {

struct BookContentResponse;
struct BundleManifest;

// Book bundles: one folder "<book id>.folivo-bundle" per book under one root.
// Only the root is here so far.
namespace BookBundleManager {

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
