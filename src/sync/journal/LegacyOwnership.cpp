/*
 * Decides whether device-wide data from before account storage belongs to a user, and removes one
 * book's traces from it and from the account's folder. Ownership is a record in the account folder
 * that maps an item's name to the hash of its owner. Forgetting a book purges the account's copy
 * first, and goes on to the device-wide folders, reading keys and collections only when that
 * record names the user. A failed purge ends the run at once, so the later steps are left undone.
 */
#include "sync/journal/LegacyOwnership.h"

#include "library/store/BookCollection.h"
#include "library/store/Bookmarks.h"
#include "library/store/ReadingProgress.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "sync/journal/AccountStorageMigration.h"
#include "sync/journal/AccountSyncEntity.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace folivo {

namespace LegacyOwnership {

namespace {

using AccountStorageMigration::storageError;

// Cleans one trash index of the book; sets `foreign` when the file holds the
// book for another account (the file then stays as it is).
Expected<void> cleanTrashIndex(const QString &path, const QString &bookId,
                               const std::optional<QString> &userId, bool &foreign)
{
    QFile file(path);
    // An index that cannot be opened, as when none exists, leaves nothing to clean and is no
    // error.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parsed);
    file.close();
    if (parsed.error != QJsonParseError::NoError)
        return storageError(AccountStorageMigration::fileReadCorruptFile,
                            path + QStringLiteral(": ") + parsed.errorString());
    if (!document.isArray())
        return storageError(AccountStorageMigration::fileReadCorruptFile, path);
    const QJsonArray entries = document.array();
    // Every entry is checked before any is judged, so a damaged index is reported and never
    // rewritten from the part that could be read.
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            return storageError(AccountStorageMigration::fileReadCorruptFile, path);
    }
    // Looking for another account's entry is a pass of its own, before anything is dropped: one
    // such entry for the book keeps the whole file as it is, including the user's own entries for
    // that book.
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        if (!object.value(QLatin1String("id")).isString()
            || object.value(QLatin1String("id")).toString() != bookId)
            continue;
        const QJsonValue account = object.value(QLatin1String("account"));
        // With no user given, an entry that names any account is foreign; an entry without an
        // account never is.
        if (account.isString() && (!userId || account.toString() != *userId)) {
            foreign = true;
            return {};
        }
    }
    QJsonArray kept;
    for (const QJsonValue &entry : entries) {
        const QJsonValue id = entry.toObject().value(QLatin1String("id"));
        // Entries whose id is missing or not a string cannot be matched to the book and are kept.
        if (!id.isString() || id.toString() != bookId)
            kept.append(entry);
    }
    // Equal sizes mean that no entry was dropped, so the file is not rewritten.
    if (kept.size() == entries.size())
        return {};
    QString why;
    if (!AtomicFile::write(path, QJsonDocument(kept).toJson(QJsonDocument::Compact), &why))
        return storageError(AccountStorageMigration::fileWriteFailed, why);
    return {};
}

// Collects the book's paths first and deletes afterwards, so the iterator never walks a tree that
// is changing under it. Files go before directories, because a directory is removed only once it
// is empty. The first failure ends the purge, with the earlier removals already done.
Expected<void> purgeFolder(const QString &bookId, const QString &folder, const QSet<QString> &known)
{
    if (!QFileInfo(folder).isDir())
        return {};
    const QString base = QDir(folder).absolutePath();
    QStringList files;
    QStringList directories;
    QDirIterator it(base,
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Links are neither followed nor removed, so a directory that holds one is not empty and
        // stays too.
        if (info.isSymLink())
            continue;
        // The match is made on the path relative to the folder: with the base "/r/books",
        // "/r/books/a/b" loses 8 characters and the slash and becomes "a/b".
        if (!AccountStorageMigration::fileBelongsToBook(path.mid(base.size() + 1), bookId, known))
            continue;
        if (info.isFile())
            files.append(path);
        else if (info.isDir())
            directories.append(path);
    }
    for (const QString &path : std::as_const(files)) {
        QFile file(path);
        if (!file.remove())
            return storageError(AccountStorageMigration::fileWriteFailed,
                                path + QStringLiteral(": ") + file.errorString());
    }
    // A path is always longer than its parent's, so sorting by falling length puts "a/b" before
    // "a", and the parent is already rid of its child when its turn comes.
    std::stable_sort(directories.begin(), directories.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &path : std::as_const(directories)) {
        const QDir dir(path);
        if (!dir.exists())
            continue;
        // A directory that still holds something not matched to the book is left in place without
        // an error.
        if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            continue;
        if (!QDir().rmdir(path))
            return storageError(AccountStorageMigration::fileWriteFailed,
                                path + QStringLiteral(": cannot remove the folder"));
    }
    return {};
}

} // namespace

// The record holds hashes, not user ids. A name that is absent or holds something other than a
// string cannot match, because a hash has 64 characters.
bool ownershipEntryMatches(const QString &name, const QString &userId, const QJsonObject &ownership)
{
    return ownership.value(name).toString() == AccountSyncStorage::sha256Hex(userId);
}

bool ownsLegacyItem(const AccountSyncStorage &storage, const QString &name)
{
    return ownsLegacyItemInScope(storage, name, storage.isStorageActivated(),
                                 storage.currentUserId());
}

bool ownsLegacyItemInScope(const AccountSyncStorage &storage, const QString &name, bool activated,
                           const std::optional<QString> &user)
{
    // Before activation the data is device-wide and has no owner to compare, so the answer is yes
    // even with nobody signed in.
    if (!activated)
        return true;
    if (!user)
        return false;
    return ownershipEntryMatches(
        name, *user, AccountStorageMigration::readLegacyOwnership(storage.accountDirectory(*user)));
}

bool ownsLegacyItemForUser(const AccountSyncStorage &storage, const QString &name,
                           const QString &userId)
{
    // An empty optional differs from any user id, so nobody being signed in ends here as well.
    if (storage.currentUserId() != userId)
        return false;
    // The device-wide owner key covers all items at once; only when it names someone else, or no
    // one, does the record for this single item decide.
    if (storage.defaults().string(AccountSyncStorage::legacyStorageOwnerKey)
        == AccountSyncStorage::sha256Hex(userId))
        return true;
    return ownershipEntryMatches(
        name, userId,
        AccountStorageMigration::readLegacyOwnership(storage.accountDirectory(userId)));
}

bool isRemovableBookId(const QString &bookId) { return isValidSyncId(bookId); }

Expected<void> purgeBookFiles(const QString &bookId, const QString &root,
                              const std::optional<QString> &userId, const QStringList &subfolders,
                              const std::function<void()> &afterwards)
{
    // The id is checked before any folder is read. The error carries at most 40 characters of it,
    // and the callback does not run on this path.
    if (!isRemovableBookId(bookId))
        return storageError(AccountStorageMigration::fileReadInvalidFileName, bookId.left(40));
    // The ids are gathered from all the subfolders before anything is removed, so each folder is
    // judged against the same set and not against what earlier removals left.
    QSet<QString> known;
    for (const QString &name : subfolders)
        known.unite(AccountStorageMigration::bookIdsNamedIn(root + QLatin1Char('/') + name));
    // Wrapped in a lambda so that its several early returns all lead to the callback below, which
    // therefore runs after a failed purge too, when some files may already be gone.
    const auto run = [&]() -> Expected<void> {
        for (const QString &name : subfolders) {
            const QString folder = root + QLatin1Char('/') + name;
            // The trash indexes are cleaned before the trash files go, and an index that cannot be
            // cleaned stops the purge with those files still there.
            if (name == AccountStorageMigration::trashFolderName) {
                bool foreign = false;
                for (const QString &index :
                     { QStringLiteral("index.json"), QStringLiteral("entries.json") }) {
                    if (const Expected<void> cleaned = cleanTrashIndex(
                            folder + QLatin1Char('/') + index, bookId, userId, foreign);
                        !cleaned)
                        return cleaned;
                }
                // If either index holds the book for another account, the files in this folder
                // stay, and the purge moves on to the next subfolder.
                if (foreign)
                    continue;
            }
            if (const Expected<void> purged = purgeFolder(bookId, folder, known); !purged)
                return purged;
        }
        return {};
    };
    const Expected<void> outcome = run();
    if (afterwards)
        afterwards();
    return outcome;
}

Expected<void> forgetLegacyBooks(const AccountSyncStorage &storage, const QString &bookId,
                                 const QString &userId, const std::function<void()> &afterPurge)
{
    // If the signed-in user is no longer the one the caller meant, nothing is removed and the
    // result is still a success.
    if (storage.currentUserId() != userId)
        return {};
    return forgetLegacyBooksOf(storage, bookId, userId, storage.isStorageActivated(), afterPurge);
}

Expected<void> forgetLegacyBooksOf(const AccountSyncStorage &storage, const QString &bookId,
                                   const QString &userId, bool activated,
                                   const std::function<void()> &afterPurge)
{
    // Before activation nothing is forgotten here, and the callback does not run.
    if (!activated)
        return {};
    const QString accountFolder = storage.accountDirectory(userId);
    // The account's own folder needs no ownership check. The callback runs once for this purge and
    // a second time if the device-wide purge below is reached.
    if (const Expected<void> purged = purgeBookFiles(
            bookId, accountFolder, userId,
            { AccountSyncStorage::localBooksFolderName, AccountSyncStorage::threadsFolderName,
              AccountStorageMigration::recoveryFolderName },
            afterPurge);
        !purged)
        return purged;
    // The device-wide folders may hold another account's books, so they are touched only for a
    // book recorded as this user's.
    if (!ownershipEntryMatches(bookId, userId,
                               AccountStorageMigration::readLegacyOwnership(accountFolder)))
        return {};
    if (const Expected<void> purged = purgeBookFiles(bookId, storage.stateRoot(), userId,
                                                     { AccountSyncStorage::localBooksFolderName,
                                                       AccountSyncStorage::threadsFolderName,
                                                       AccountStorageMigration::trashFolderName },
                                                     afterPurge);
        !purged)
        return purged;
    Defaults &defaults = storage.defaults();
    const QString progress = ReadingProgressKeys::fieldName(bookId);
    const QString bookmarks = Bookmarks::listKey(bookId).name;
    for (const QString &key : defaults.allKeys()) {
        // Progress is matched by prefix, which takes in the keys that extend the book's field
        // name; the bookmarks are one key, matched exactly.
        if (key.startsWith(progress) || key == bookmarks)
            defaults.remove(key);
    }
    const QString collectionsKey = QStringLiteral("folivo.collections");
    const QByteArray stored = defaults.data(collectionsKey);
    if (stored.isEmpty())
        return {};
    JsonResult<QList<BookCollection>> collections = Json::fromBytes<QList<BookCollection>>(stored);
    // Collections that cannot be decoded are left as stored rather than overwritten, and the call
    // still succeeds.
    if (!collections)
        return {};
    QList<BookCollection> updated = *collections;
    // Only the book's id is taken out, however often it occurs; a collection left without books
    // remains in the list.
    for (BookCollection &collection : updated)
        collection.bookIds.removeAll(bookId);
    defaults.setValue(collectionsKey, Json::toBytes(updated, QJsonDocument::Compact));
    return {};
}

} // namespace LegacyOwnership

} // namespace folivo
