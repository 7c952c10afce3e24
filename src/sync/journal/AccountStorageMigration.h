#pragma once

#include "platform/CancellationToken.h"
#include "platform/Expected.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace folivo {

class AccountSyncJournal;
class AccountSyncStorage;
class Clock;
class Defaults;
class NotificationCenter;

// The switch of a device from its one device-wide library to per-account
// storage, and what it needs: the copy of the device-wide (legacy) library,
// threads, Recently Deleted and per-book keys into the account's folder and
// keys, and the record of which legacy books the account took.
//
// The copy never changes or removes a device-wide file or key: a failed or
// interrupted activation loses nothing and the next one completes it (a file
// already in the account is skipped, a key already set is kept). Every file
// lands through a ".migrate-<UUID>" name and a rename, so a copy cut short
// never counts as copied. The activation flag and the account's sync
// consent are written last.
//
// migrateIntoAccountStorage() does blocking file work: callers on the GUI
// thread run it on the thread pool and await it (activateAccountStorage()).
namespace AccountStorageMigration {

inline const QString errorDomain = QStringLiteral("folivo.storage");
enum ErrorCode {
    fileReadInvalidFileName = 1,
    fileReadCorruptFile = 2,
    userCancelled = 3,
    fileReadUnknown = 4,
    fileWriteFailed = 5,
};
Error storageError(ErrorCode code, const QString &detail = QString());

inline const QString ownershipFileName = QStringLiteral("legacy-source-ownership.json");
inline const QString recoveryFolderName = QStringLiteral("migration-recovery");
inline const QString trashFolderName = QStringLiteral("recently-deleted");
inline const QString consentKeyPrefix = QStringLiteral("folivo.accountSync.consent.");
inline const QString temporaryPrefix = QStringLiteral(".migrate-");
// The device-wide folders copied, in this order.
QStringList copiedFolders();

// Whether `relativePath` (below a top folder such as "localBooks") is one of
// the book's files: its first or last component is the id, or begins with
// the id and "." or "_". With `knownIds`, a path that the same rule gives to
// a longer known id (the book "x_2" beside "x") belongs to that one only.
bool fileBelongsToBook(const QString &relativePath, const QString &bookId,
                       const QSet<QString> &knownIds = {});
// The ids a folder's files are named after: the top-level "<id>.json" files
// (".meta.json" and ".manifest.json" taken off) and top-level folders.
QSet<QString> bookIdsNamedIn(const QString &folder);

// No legacy owner is stored, or it is this user's account hash.
bool canClaimLegacyStorage(const QString &userId, const Defaults &defaults);
// Claims the legacy store for the user when it may; whether it could.
bool claimLegacyStorage(const QString &userId, Defaults &defaults);

// The books the copy leaves out: deleted in the account's journal (their
// purge time passed) or tombstoned "deleted" a week ago or more, and not
// revived since.
QSet<QString> booksExcludedFromMigration(const QString &accountFolder,
                                         const AccountSyncJournal *journal, const QDateTime &now);

struct CopyScope
{
    // Only these books' files (absent: every file).
    std::optional<QSet<QString>> only;
    QSet<QString> excluded;
    // Every id the files may be named after, so that "x_2" is not taken for "x".
    QSet<QString> knownIds;
    // Told the destination path of every file once it is in place (progress).
    std::function<void(const QString &)> landed;
    // The files one activation copied, by destination, each with its
    // source's inode, size and change time as the copy began. A file found
    // here whose source has changed since is copied again rather than kept:
    // a writer went on with it while the first pass ran (an index written
    // in three steps was carried half-way, its first step only).
    QHash<QString, QByteArray> *copiedSources = nullptr;
};
// Copies the regular files below `source` into `destination` (hidden files
// included, symbolic links skipped, never followed). A file already in the
// destination stays, except a content file without text whose source has
// text: it is backed up under "migration-recovery" beside `destination`
// first. A missing source is nothing to copy.
Expected<void> copyLegacyFolder(const QString &source, const QString &destination,
                                const CopyScope &scope, const CancellationToken &cancel);

// Maps every id to the user's account hash in the account's ownership file
// (written atomically; nothing written for no ids).
Expected<void> recordLegacyOwnership(const QSet<QString> &bookIds, const QString &userId,
                                     const QString &accountFolder);
// The account's ownership file; empty when missing or not a JSON object.
QJsonObject readLegacyOwnership(const QString &accountFolder);

struct Outcome
{
    bool owner = false;
    QSet<QString> carried;
};
// The body of activation: ownership, the copy, the keys, the ownership
// record, then the flag and the consent. Blocking; safe off the GUI thread.
Expected<Outcome> migrateIntoAccountStorage(const AccountSyncStorage &storage,
                                            const QString &userId, const QSet<QString> &bookIds,
                                            const AccountSyncJournal *journal, const QDateTime &now,
                                            const CancellationToken &cancel,
                                            const std::function<void(const QString &)> &landed);

// A deleted account's books stay this device's: the account's library files
// are put back into the device-wide library (a file already there stays),
// the deleted account's claim on that library and its sync consent are
// forgotten and the device is no longer switched to account storage, so the
// signed-out device shows them and the next account's turn-on takes them in
// as the pre-account library. The account's own copies go once all are back (on a
// failure they stay, and the error says why). Blocking; safe off the GUI
// thread. Nothing to do for an account that never held a library here.
//
// The account is marked first (deletedAccountsKey, written to disk before a
// file moves) and the mark goes once its folder's books are all back: a
// return cut short (a kill, a failure) is finished by the next start's
// returnStrandedBooks(), and until then every book is in one folder or the
// other.
Expected<void> returnDeletedAccountBooks(const AccountSyncStorage &storage, const QString &userId);

// Device-wide string list: the account hashes of deleted accounts whose
// books are on their way back to the device's own library. Only a deletion
// this device made or was told of by the service adds to it: the folder of
// an account that merely signed out belongs to that account and stays.
inline const QString deletedAccountsKey = QStringLiteral("folivo.accountSync.deletedAccounts");
// Finishes the returns the list still holds, while nobody is signed in (a
// signed-in account's library is in view then, not the device's); whether
// any book came back. Blocking; safe off the GUI thread.
Expected<bool> returnStrandedBooks(const AccountSyncStorage &storage);

// At a sign-in as userId with that address (AccountSyncStorage::addressHash):
// every other account folder here whose account had the same address
// belongs to an account that no longer exists (an address names one account
// at a time), whether or not this device was told of its deletion. Its books
// and Recently Deleted come back to the device's own library as a
// deletion's do (same mark, same recovery), before the new account's
// storage is switched on, so that account takes them in as books added
// before signing in. Whether any book came back. Blocking; safe off the GUI
// thread.
Expected<bool> takeInAccountsOfAddress(const AccountSyncStorage &storage, const QString &userId,
                                       const QString &addressHash);

// Folders of other accounts here, left by an older version, that hold books
// or Recently Deleted entries: no address record (written since at each
// start and sign-in), not the signed-in account's, not the device's own
// signed-out library, not marked deleted. Such a folder cannot be told from
// that of an account that merely signed out, whose books wait for its next
// sign-in: only the person may take it in.
struct EarlierAccountBooks
{
    QStringList hashes;
    // The books in them (library books and Recently Deleted entries).
    int books = 0;
};
// Two listings per folder. Safe off the GUI thread.
EarlierAccountBooks findEarlierAccountBooks(const AccountSyncStorage &storage);
// The person took them in: each of `hashes` that findEarlierAccountBooks()
// still finds comes back to the device's own library as a deletion's does
// (same mark, same recovery), and while a signed-in account's storage is on
// it then joins that account as the device's books from before signing in
// do (migrateIntoAccountStorage), its storage left on. Whether any
// book came back, and which joined the account. Blocking; safe off the GUI
// thread.
struct EarlierBooksTakenIn
{
    bool returned = false;
    QSet<QString> joined;
};
Expected<EarlierBooksTakenIn> takeInEarlierAccountBooks(const AccountSyncStorage &storage,
                                                        const QStringList &hashes,
                                                        const QDateTime &now);

} // namespace AccountStorageMigration

} // namespace folivo
