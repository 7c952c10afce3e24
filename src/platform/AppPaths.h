#pragma once

#include <QString>

namespace folivo {

// Where the application keeps its state. Setting FOLIVO_HOME moves every
// location (data, caches, defaults, the test keychain) under that one folder,
// which is how tests and side-by-side profiles stay apart:
//   $FOLIVO_HOME/data, /cache, /config, /keychain
// Without it they are the user's folivo folders under the XDG data, cache and
// config locations (~/.local/share/folivo, ~/.cache/folivo, ~/.config/folivo).
// Every function creates its folder if needed and returns an absolute path.
namespace AppPaths {

// The root override as an absolute path, or an empty string when FOLIVO_HOME
// is not set.
QString homeOverride();
// Application data (the platform's "Application Support").
QString dataDir();
// Caches that can be rebuilt.
QString cacheDir();
// Folder of the key-value defaults file.
QString configDir();
// The key-value defaults file: configDir() + "/defaults.json".
QString defaultsFile();
// Temporary files of this application: a folder of the user's alone (0700),
// never the shared /tmp, so a book being converted, downloaded or unpacked
// is never readable by another user.
QString tempDir();

// The kinds of work whose files live in a folder of tempDir() only while
// one process does that work; whatever is in them at start was left by an
// earlier process that died mid-way, and AppServices removes it.
enum class TempWork {
    MobiConversion, // "mobi-conversions": the EPUB a MOBI or AZW3 book is converted into
    RestoredPackage, // "restored-packages": a book's processed package, downloaded
    PackageImport, // "package-imports": a package unpacked for the bundle import
    TrashRecovery, // "recovery": a book's file or package brought back from the account
};
inline constexpr TempWork allTempWork[] = { TempWork::MobiConversion, TempWork::RestoredPackage,
                                            TempWork::PackageImport, TempWork::TrashRecovery };
// The work's folder under tempDir() (made, owner-only).
QString tempWorkDir(TempWork work);
// Folder of the file-backed keychain used by tests (never by a real session).
QString keychainTestDir();

} // namespace AppPaths

} // namespace folivo
