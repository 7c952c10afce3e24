#pragma once

#include "platform/Expected.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

class AccountSyncStorage;

// The file work of Recently Deleted, free of the store's state so that it can
// run on the thread pool. Every function that turns a book id into a path
// refuses an id that is not one plain file name (LocalBookStore::isValidBookId)
// and touches nothing then.
namespace TrashFiles {

// The error of an id that may not name a file.
Error invalidId(const QString &bookId);

// ISO 8601 in UTC with whole seconds and "Z", the service's form.
QString isoSeconds(const QDateTime &date);

// The result of work handed to the thread pool, awaited.
template <typename T> QCoro::Task<T> awaitFuture(QFuture<T> future) { co_return co_await future; }
inline QCoro::Task<void> awaitFuture(QFuture<void> future) { co_await future; }

// Writes `bytes` to `path` through a temporary file replaced into place; a
// short write (a full disk, a size limit) fails and leaves the old file.
Expected<void> writeAtomically(const QString &path, const QByteArray &bytes);
// Whether `copy` holds exactly the bytes of `source` (size and SHA-256).
Expected<void> verifyCopy(const QString &source, const QString &copy);
Expected<QByteArray> readAll(const QString &path);

// Regular files (no links) anywhere below `folder`, in enumeration order.
QStringList regularFilesBelow(const QString &folder);
// Those below `libraryDirectory` whose name begins with the id and "." or "_".
QStringList libraryFilesForBook(const QString &libraryDirectory, const QString &bookId);
// `file`'s path below `base`, both with links resolved; else its file name.
QString relativePath(const QString &file, const QString &base);

// The name of a book's threads file: the id with "/" as "_", then ".json".
QString threadsFileName(const QString &bookId);

// Into the trash: rebuilds `<trash>/<id>/` and copies the book's library
// files to "files/<relative path>" and its threads file to "threads.json".
// Every copy is read back and compared before the next, so success means
// the originals may go.
Expected<void> copyIntoTrash(const QString &trashDirectory, const QString &libraryDirectory,
                             const QString &threadsDirectory, const QString &bookId);

// The same for a move that died after its entry was saved: nothing is
// removed; each library file (and the threads file) whose copy is missing or
// differs is copied again and checked.
Expected<void> completeCopy(const QString &trashDirectory, const QString &libraryDirectory,
                            const QString &threadsDirectory, const QString &bookId);

enum class CopyMode {
    Replace, // a file already in the library is replaced
    KeepExisting, // a file already in the library stays
};
// Out of the trash: every regular file of "<book folder>/files" back to the
// same relative path below `libraryDirectory`.
Expected<void> copyBack(const QString &bookTrashDirectory, const QString &libraryDirectory,
                        CopyMode mode);
// "threads.json" of the book's trash folder back into `threadsDirectory`,
// when there is one.
Expected<void> restoreThreads(const QString &bookTrashDirectory, const QString &threadsDirectory,
                              const QString &bookId);
// Whether the trash folder holds a complete local copy: a content record
// with a PDF format, units or pages, beside a book file.
bool hasCompleteLocalCopy(const QString &bookTrashDirectory, const QString &bookId);

// Removes `<trash>/<id>/` with everything in it; errors are ignored.
void removeBookFolder(const QString &trashDirectory, const QString &bookId);

enum class LegacyFiles {
    SideFile, // "<id>.trash.json"
    Bundle, // "<id>.folivo-bundle/"
    Everything, // the bundle, "bookmarks_<id>.json", "threads_<id>.json", the side file
};
void removeLegacyFiles(const QString &bundlesRoot, const QString &bookId, LegacyFiles which);

// Whether this scope owns the book's legacy (pre-account) files.
bool ownsLegacyItem(const AccountSyncStorage &storage, const QString &bookId);
// Whether the scope of `user` (nullopt: nobody signed in) owned them, with
// account storage active or not as `activated` says: ownsLegacyItem for a
// scope that may no longer be the current one.
bool scopeOwnsLegacyItem(const AccountSyncStorage &storage, const QString &bookId, bool activated,
                         const std::optional<QString> &user);
// Whether a book of the legacy storage belongs to the user's account.
bool accountOwnsLegacyBook(const AccountSyncStorage &storage, const QString &bookId,
                           const QString &userId);
// Drops the book from the account's legacy ownership record and its legacy
// progress and bookmark keys, when `userId` is the signed-in user and
// account storage is active.
Expected<void> forgetLegacyBooks(const AccountSyncStorage &storage, const QString &bookId,
                                 const QString &userId);
// The same for `userId` whoever is signed in now, activation as given.
Expected<void> forgetLegacyBooksOf(const AccountSyncStorage &storage, const QString &bookId,
                                   const QString &userId, bool activated);

} // namespace TrashFiles

} // namespace folivo
