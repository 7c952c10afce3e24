#pragma once

#include <QString>

// Where the application keeps its state. Setting FOLIVO_HOME moves every
// location (data, caches, defaults, the test keychain) under that one folder,
// which is how tests and side-by-side profiles stay apart.
namespace AppPaths {

// The root override, or an empty string when FOLIVO_HOME is not set.
QString homeOverride();
// Application data (the platform's "Application Support").
QString dataDir();
// Caches that can be rebuilt.
QString cacheDir();
// Folder of the key-value defaults file.
QString configDir();
// Temporary files of this application.
QString tempDir();

} // namespace AppPaths
