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

// The root of all bundle folders, created (with its parents) on every call;
// a failure to create it is ignored and the path returned all the same.
// Normally the user's Documents folder followed by "FolivoSync"; with
// FOLIVO_HOME set (every test program sets it), "Documents/FolivoSync" under
// it. Any thread.
QString bundlesRootURL();

// The content with its book record rebuilt from the manifest: the manifest's
// title, author, format and file name where it has them, the old record's
// values elsewhere; chapters, units, pages and cover unchanged.
BookContentResponse makeBook(const BookContentResponse &content, const BundleManifest &manifest);

} // namespace BookBundleManager

} // namespace folivo
