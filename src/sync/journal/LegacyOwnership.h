#pragma once

#include "platform/Expected.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace folivo {

class AccountSyncStorage;

// Which device-wide (legacy) copies of books an account owns once account
// storage is active, and the removal of a book's files for good. An account
// owns a legacy copy when its "legacy-source-ownership.json" maps the book to
// the account's hash (or, for ownsLegacyItemForUser, when the account owns
// the whole legacy store). Synchronous; runs on the caller's thread.
namespace LegacyOwnership {

// True before activation; afterwards only for a signed-in user whose
// ownership file maps the name to their hash.
bool ownsLegacyItem(const AccountSyncStorage &storage, const QString &name);
// The same for a scope that may no longer be the current one: account
// storage active or not as `activated` says, `user` signed in (nullopt:
// nobody).
bool ownsLegacyItemInScope(const AccountSyncStorage &storage, const QString &name, bool activated,
                           const std::optional<QString> &user);
// False unless `userId` is the signed-in user; then true when the user owns
// the whole legacy store, else as the ownership file says.
bool ownsLegacyItemForUser(const AccountSyncStorage &storage, const QString &name,
                           const QString &userId);
bool ownershipEntryMatches(const QString &name, const QString &userId,
                           const QJsonObject &ownership);

// A book id that may be removed: 1 to 200 of A-Z, a-z, 0-9, "_" and "-".
bool isRemovableBookId(const QString &bookId);

// Removes every file of the book from the given sub-folders of `root`
// (symbolic links are left alone, directories go only once empty) and drops
// the book's entries from the trash index files of "recently-deleted"; a
// trash index holding the book for another account (or any account when no
// user is given) keeps the book's trash files. Files named after another
// known book with a longer id ("x_2" beside "x") stay. `afterwards` runs
// whatever the outcome once the id is valid (the library store forgets the
// folders it made).
Expected<void> purgeBookFiles(const QString &bookId, const QString &root,
                              const std::optional<QString> &userId, const QStringList &subfolders,
                              const std::function<void()> &afterwards = {});

// Removes the book for good from the signed-in account: its files in the
// account folder and, when the account owns the legacy copy, the legacy
// files, progress and bookmark keys and its place in the legacy collections.
// Does nothing before activation or for another user.
Expected<void> forgetLegacyBooks(const AccountSyncStorage &storage, const QString &bookId,
                                 const QString &userId,
                                 const std::function<void()> &afterPurge = {});
// The same for `userId`'s account whoever is signed in now, with the
// activation as it was when the removal was asked for (a job that began
// before a sign-out or another person's sign-in still removes that
// account's copies).
Expected<void> forgetLegacyBooksOf(const AccountSyncStorage &storage, const QString &bookId,
                                   const QString &userId, bool activated,
                                   const std::function<void()> &afterPurge = {});

} // namespace LegacyOwnership

} // namespace folivo
