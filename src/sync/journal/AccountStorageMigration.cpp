#include "sync/journal/AccountStorageMigration.h"

#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "service/BookContentResponse.h"
#include "sync/journal/AccountSyncEntity.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/journal/SyncDate.h"
#include "sync/journal/TombstoneEntry.h"
#include "sync/journal/TombstoneManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace folivo {

namespace AccountStorageMigration {

namespace {

Q_LOGGING_CATEGORY(lcMigration, "folivo.sync.migration")

const QString progressPrefix = QStringLiteral("folivo.progress.");
const QString bookmarksPrefix = QStringLiteral("folivo.bookmarks.");
const QString collectionsKey = QStringLiteral("folivo.collections");
constexpr qint64 tombstoneAgeSeconds = 604800; // 7 days

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

Error cancelled() { return Error(QStringLiteral("folivo.sync"), 2, QStringLiteral("Cancelled")); }

bool matchesRule(const QString &component, const QString &bookId)
{
    if (component == bookId)
        return true;
    if (!component.startsWith(bookId) || component.size() == bookId.size())
        return false;
    const QChar next = component.at(bookId.size());
    return next == u'.' || next == u'_';
}

bool belongsByRule(const QStringList &parts, const QString &bookId)
{
    if (parts.isEmpty() || bookId.isEmpty())
        return false;
    return matchesRule(parts.first(), bookId) || matchesRule(parts.last(), bookId);
}

std::optional<BookContentResponse> readContent(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Json::fromBytes<BookContentResponse>(file.readAll()).toOptional();
}

bool hasText(const BookContentResponse &content)
{
    return !content.units.isEmpty() || (content.pages && !content.pages->isEmpty());
}

// The account's content file has no text where the device-wide one has:
// the one case in which a file already in the account is replaced.
bool replacesEmptyContent(const QString &source, const QString &target)
{
    const QFileInfo info(target);
    if (info.suffix() != QLatin1String("json") || info.fileName().contains(QLatin1String(".meta.")))
        return false;
    const std::optional<BookContentResponse> from = readContent(source);
    const std::optional<BookContentResponse> into = readContent(target);
    return from && into && from->book.id == into->book.id && !hasText(*into) && hasText(*from);
}

Expected<void> copyThroughTemporary(const QString &source, const QString &target)
{
    const QString temporary
        = QFileInfo(target).absolutePath() + QLatin1Char('/') + temporaryPrefix + newUuid();
    QFile in(source);
    QFile out(temporary);
    const auto fail = [&](const QString &why) -> Expected<void> {
        out.close();
        QFile::remove(temporary);
        return storageError(fileWriteFailed, target + QStringLiteral(": ") + why);
    };
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(out.errorString());
    // In blocks, so a large book file never sits whole in memory, and every
    // short write (a full disk) is seen.
    QByteArray block;
    while (!in.atEnd()) {
        block = in.read(1 << 20);
        if (in.error() != QFile::NoError)
            return fail(in.errorString());
        if (out.write(block) != block.size())
            return fail(out.errorString());
    }
    if (!out.flush())
        return fail(out.errorString());
    out.close();
    if (out.error() != QFile::NoError)
        return fail(out.errorString());
    // Over a copy this activation made earlier, when its source changed.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData())
        != 0) {
        QFile::remove(temporary);
        return storageError(fileWriteFailed, target + QStringLiteral(": cannot move into place"));
    }
    QFile::remove(temporary);
    return {};
}

// Which version of a file is at `path`: its inode (a writer's rename makes
// a new one), size and change time to the nanosecond. Empty when missing.
QByteArray sourceStamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(quint64(st.st_ino)) + ':' + QByteArray::number(qint64(st.st_size))
        + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

Expected<void> ensureFolder(const QString &path)
{
    if (QDir().mkpath(path))
        return {};
    return storageError(fileWriteFailed, path + QStringLiteral(": cannot create the folder"));
}

QList<TombstoneEntry> readTombstones(const QString &accountFolder)
{
    for (const QString &name :
         { QStringLiteral("deleted.json"), QStringLiteral("deleted.legacy.json") }) {
        QFile file(accountFolder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        JsonResult<QList<TombstoneEntry>> decoded
            = Json::fromBytes<QList<TombstoneEntry>>(file.readAll());
        if (decoded)
            return *decoded;
    }
    return {};
}

} // namespace

Error storageError(ErrorCode code, const QString &detail)
{
    QString text;
    switch (code) {
    case fileReadInvalidFileName:
        text = QStringLiteral("The file name is invalid.");
        break;
    case fileReadCorruptFile:
        text = QStringLiteral("The file isn't in the correct format.");
        break;
    case userCancelled:
        text = QStringLiteral("The operation was cancelled.");
        break;
    case fileReadUnknown:
        text = QStringLiteral("The folder could not be read.");
        break;
    case fileWriteFailed:
        text = QStringLiteral("The file could not be written.");
        break;
    }
    if (!detail.isEmpty())
        text += QLatin1Char(' ') + detail;
    return Error(errorDomain, code, text);
}

QStringList copiedFolders()
{
    return { AccountSyncStorage::localBooksFolderName, AccountSyncStorage::threadsFolderName,
             trashFolderName };
}

bool fileBelongsToBook(const QString &relativePath, const QString &bookId,
                       const QSet<QString> &knownIds)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!belongsByRule(parts, bookId))
        return false;
    for (const QString &other : knownIds) {
        if (other.size() > bookId.size() && other.startsWith(bookId) && belongsByRule(parts, other))
            return false;
    }
    return true;
}

QSet<QString> bookIdsNamedIn(const QString &folder)
{
    QSet<QString> ids;
    const QDir dir(folder);
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue;
        QString name = entry.fileName();
        if (entry.isDir()) {
            ids.insert(name);
            continue;
        }
        if (!name.endsWith(QLatin1String(".json")))
            continue;
        for (const QString &suffix :
             { QStringLiteral(".meta.json"), QStringLiteral(".manifest.json"),
               QStringLiteral(".json") }) {
            if (name.endsWith(suffix)) {
                name.chop(suffix.size());
                break;
            }
        }
        if (!name.isEmpty())
            ids.insert(name);
    }
    return ids;
}

bool canClaimLegacyStorage(const QString &userId, const Defaults &defaults)
{
    const QString owner = defaults.string(AccountSyncStorage::legacyStorageOwnerKey);
    return owner.isEmpty() || owner == AccountSyncStorage::sha256Hex(userId);
}

bool claimLegacyStorage(const QString &userId, Defaults &defaults)
{
    if (!canClaimLegacyStorage(userId, defaults))
        return false;
    defaults.setValue(AccountSyncStorage::legacyStorageOwnerKey,
                      AccountSyncStorage::sha256Hex(userId));
    return true;
}

QSet<QString> booksExcludedFromMigration(const QString &accountFolder,
                                         const AccountSyncJournal *journal, const QDateTime &now)
{
    const QString journalPath = accountFolder + QStringLiteral("/sync-state.json");
    Expected<AccountSyncState> state
        = journal ? journal->loadState(journalPath) : AccountSyncJournal().loadState(journalPath);
    const QList<TombstoneEntry> latest
        = TombstoneManager::latestEntryPerBook(readTombstones(accountFolder));
    QSet<QString> revived;
    QSet<QString> excluded;
    for (const TombstoneEntry &entry : latest) {
        if (!entry.action)
            continue;
        if (*entry.action == TombstoneManager::revivedAction) {
            revived.insert(entry.bookId);
            continue;
        }
        if (*entry.action != TombstoneManager::deletedAction)
            continue;
        const std::optional<QString> at = entry.at ? entry.at : entry.deletedAt;
        const std::optional<QDateTime> when = at ? parseSyncDate(*at) : std::nullopt;
        if (when && when->secsTo(now) >= tombstoneAgeSeconds)
            excluded.insert(entry.bookId);
    }
    if (state) {
        for (const AccountSyncEntity &entity : std::as_const(state->entities)) {
            if (entity.kind != QLatin1String("book") || !entity.deletedAt)
                continue;
            if (!entity.purgeAfter) {
                excluded.insert(entity.id);
                continue;
            }
            const std::optional<QDateTime> purge = parseSyncDate(*entity.purgeAfter);
            if (purge && *purge <= now)
                excluded.insert(entity.id);
        }
    }
    return excluded - revived;
}

Expected<void> copyLegacyFolder(const QString &source, const QString &destination,
                                const CopyScope &scope, const CancellationToken &cancel)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists())
        return {};
    if (!sourceInfo.isDir() || !sourceInfo.isReadable())
        return storageError(fileReadUnknown, source);
    const QString base = QDir(source).absolutePath();
    // Links are listed, never entered: a link leading out of the state root
    // carries nothing of it into the account.
    QDirIterator it(base,
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (cancel.isCancelled())
            return cancelled();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString relative = path.mid(base.size() + 1);
        // A temporary name an interrupted copy left behind is nobody's file,
        // and neither is a writer's half-written one: copied, it would stay in
        // the account's folder as wasted space.
        if (info.fileName().startsWith(temporaryPrefix)
            || AccountSyncStorage::isWriterTemporary(info.fileName()))
            continue;
        bool skip = false;
        for (const QString &id : scope.excluded) {
            if (fileBelongsToBook(relative, id, scope.knownIds)) {
                skip = true;
                break;
            }
        }
        if (!skip && scope.only) {
            skip = true;
            for (const QString &id : *scope.only) {
                if (fileBelongsToBook(relative, id, scope.knownIds)) {
                    skip = false;
                    break;
                }
            }
        }
        if (skip)
            continue;
        const QString target = destination + QLatin1Char('/') + relative;
        if (const Expected<void> made = ensureFolder(QFileInfo(target).absolutePath()); !made)
            return made;
        const QByteArray stamp = scope.copiedSources ? sourceStamp(path) : QByteArray();
        const bool copiedBefore = scope.copiedSources && scope.copiedSources->contains(target);
        if (copiedBefore && scope.copiedSources->value(target) != stamp
            && !QFileInfo(target).isSymLink()) {
            if (const Expected<void> copied = copyThroughTemporary(path, target); !copied)
                return copied;
            scope.copiedSources->insert(target, stamp);
            continue;
        }
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            if (!replacesEmptyContent(path, target))
                continue;
            const QString backup = QFileInfo(destination).absolutePath() + QLatin1Char('/')
                + recoveryFolderName + QLatin1Char('/') + newUuid() + QLatin1Char('/') + relative;
            if (const Expected<void> made = ensureFolder(QFileInfo(backup).absolutePath()); !made)
                return made;
            if (const Expected<void> saved = copyThroughTemporary(target, backup); !saved)
                return saved;
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly))
                return storageError(fileWriteFailed,
                                    path + QStringLiteral(": ") + in.errorString());
            QString why;
            if (!AtomicFile::write(target, in.readAll(), &why))
                return storageError(fileWriteFailed, target + QStringLiteral(": ") + why);
            qCInfo(lcMigration, "sync.migration replaced a content file without text");
            continue;
        }
        if (const Expected<void> copied = copyThroughTemporary(path, target); !copied)
            return copied;
        if (scope.copiedSources)
            scope.copiedSources->insert(target, stamp);
        if (scope.landed)
            scope.landed(target);
    }
    return {};
}

QJsonObject readLegacyOwnership(const QString &accountFolder)
{
    QFile file(accountFolder + QLatin1Char('/') + ownershipFileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        if (!document.isNull())
            qCWarning(lcMigration, "sync.migration ownership file is not an object; read as empty");
        return {};
    }
    return document.object();
}

Expected<void> recordLegacyOwnership(const QSet<QString> &bookIds, const QString &userId,
                                     const QString &accountFolder)
{
    if (bookIds.isEmpty())
        return {};
    QJsonObject ownership = readLegacyOwnership(accountFolder);
    const QString hash = AccountSyncStorage::sha256Hex(userId);
    for (const QString &id : bookIds)
        ownership.insert(id, hash);
    QString why;
    if (!AtomicFile::write(accountFolder + QLatin1Char('/') + ownershipFileName,
                           QJsonDocument(ownership).toJson(QJsonDocument::Compact), &why))
        return storageError(fileWriteFailed, why);
    return {};
}

Expected<Outcome> migrateIntoAccountStorage(const AccountSyncStorage &storage,
                                            const QString &userId, const QSet<QString> &bookIds,
                                            const AccountSyncJournal *journal, const QDateTime &now,
                                            const CancellationToken &cancel,
                                            const std::function<void(const QString &)> &landed)
{
    if (storage.currentUserId() != userId)
        return storageError(userCancelled);
    if (cancel.isCancelled())
        return cancelled();
    Defaults &defaults = storage.defaults();
    const QString root = storage.stateRoot();
    const QString accountFolder = storage.accountDirectory(userId);
    const QString hash = AccountSyncStorage::sha256Hex(userId);
    const bool activated = storage.isStorageActivated();
    if (const Expected<void> made = ensureFolder(accountFolder); !made)
        return made.error();

    const QString owner = defaults.string(AccountSyncStorage::legacyStorageOwnerKey);
    QStringList consentKeys;
    const QVariantMap all = defaults.dictionaryRepresentation();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (it.key().startsWith(consentKeyPrefix))
            consentKeys.append(it.key());
    }
    Outcome outcome;
    if (owner == hash) {
        outcome.owner = true;
    } else if (owner.isEmpty() && !activated) {
        defaults.setValue(AccountSyncStorage::legacyStorageOwnerKey, hash);
        outcome.owner = true;
    } else if (owner.isEmpty() && consentKeys == QStringList { consentKeyPrefix + hash }) {
        defaults.setValue(AccountSyncStorage::legacyStorageOwnerKey, hash);
        outcome.owner = true;
    } else if (!owner.isEmpty() && !activated) {
        outcome.carried.clear(); // another account's library: nothing of it
    } else {
        outcome.carried = bookIds;
    }
    // Ids name files: one that is not a plain id is never carried.
    for (auto it = outcome.carried.begin(); it != outcome.carried.end();) {
        if (isValidSyncId(*it))
            ++it;
        else
            it = outcome.carried.erase(it);
    }

    QHash<QString, QByteArray> copiedSources;
    const auto copyFolders = [&]() -> Expected<void> {
        QSet<QString> known = outcome.carried;
        for (const QString &name : copiedFolders())
            known.unite(bookIdsNamedIn(root + QLatin1Char('/') + name));
        for (const QString &name : copiedFolders()) {
            CopyScope scope;
            scope.excluded = booksExcludedFromMigration(accountFolder, journal, now);
            scope.knownIds = known + scope.excluded;
            scope.landed = landed;
            scope.copiedSources = &copiedSources;
            if (!outcome.owner)
                scope.only = outcome.carried;
            const Expected<void> copied
                = copyLegacyFolder(root + QLatin1Char('/') + name,
                                   accountFolder + QLatin1Char('/') + name, scope, cancel);
            if (!copied)
                return copied;
        }
        return {};
    };
    if (outcome.owner || !outcome.carried.isEmpty()) {
        if (const Expected<void> copied = copyFolders(); !copied)
            return copied.error();
        const QString scopedPrefix = QStringLiteral("folivo.account.") + hash + QLatin1Char('.');
        for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
            const QString &key = it.key();
            bool copy = false;
            if (key.startsWith(progressPrefix)) {
                copy = outcome.owner;
                for (const QString &id : std::as_const(outcome.carried))
                    copy = copy || key.startsWith(progressPrefix + id + QLatin1Char('.'));
            } else if (key.startsWith(bookmarksPrefix)) {
                copy = outcome.owner || outcome.carried.contains(key.mid(bookmarksPrefix.size()));
            } else if (key == collectionsKey) {
                copy = outcome.owner;
            }
            if (copy && !defaults.contains(scopedPrefix + key))
                defaults.setValue(scopedPrefix + key, it.value());
        }
    }
    if (outcome.owner) {
        const QDir library(root + QLatin1Char('/') + AccountSyncStorage::localBooksFolderName);
        for (const QString &name :
             library.entryList({ QStringLiteral("user-*.json") }, QDir::Files)) {
            if (name.endsWith(QLatin1String(".meta.json"))
                || name.endsWith(QLatin1String(".manifest.json")))
                continue;
            outcome.carried.insert(name.chopped(5));
        }
    }
    if (const Expected<void> recorded
        = recordLegacyOwnership(outcome.carried, userId, accountFolder);
        !recorded)
        return recorded.error();
    // An import writing meanwhile finishes in the device's folder first (and
    // is carried below); one starting now waits and writes to the account's.
    const AccountSyncStorage::ScopeSwitch switching(storage);
    if (storage.currentUserId() != userId)
        return storageError(userCancelled);
    if (cancel.isCancelled())
        return cancelled();
    defaults.setValue(AccountSyncStorage::storageActivatedKey, true);
    defaults.setValue(AccountSyncStorage::syncConsentKey(userId), true);
    // What the library wrote device-wide while the copy ran (an import that
    // finished meanwhile) is carried too, now that nothing writes there any
    // more, and so is a newer version of a file the first pass copied; any
    // other existing file is skipped, so this costs a listing. The device
    // is switched already: a failure here leaves the rest to the next
    // activation.
    if (outcome.owner && !activated) {
        if (const Expected<void> again = copyFolders(); !again)
            qCWarning(lcMigration, "sync.migration late files not carried: %s",
                      qUtf8Printable(again.error().toString()));
    }
    return outcome;
}

namespace {

void setDeletedAccountMark(Defaults &defaults, const QString &hash, bool marked)
{
    QStringList hashes = defaults.stringList(deletedAccountsKey);
    if (hashes.contains(hash) == marked)
        return;
    if (marked)
        hashes.append(hash);
    else
        hashes.removeAll(hash);
    if (hashes.isEmpty())
        defaults.remove(deletedAccountsKey);
    else
        defaults.setValue(deletedAccountsKey, hashes);
    // On disk before a file moves, and gone only once all are back.
    defaults.synchronize();
}

bool isAccountHash(const QString &name)
{
    return name.size() == 64 && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                   || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

// A Recently Deleted entry of the deleted account as the device's own: no
// account to send it to, its kept records under the device-wide keys, no
// membership of the account's collections (they went with it). A permanent
// deletion the person asked for stays asked; anything owed to the account
// does not.
QJsonObject entryOfDevice(QJsonObject entry, const QString &hash)
{
    entry.remove(QLatin1String("account"));
    entry.insert(QLatin1String("synchronized"), false);
    if (entry.value(QLatin1String("pending")).toString() != QLatin1String("permanent"))
        entry.remove(QLatin1String("pending"));
    const QString scoped = QStringLiteral("folivo.account.") + hash + QLatin1Char('.');
    const QJsonObject kept = entry.value(QLatin1String("defaults")).toObject();
    QJsonObject defaults;
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
        defaults.insert(it.key().startsWith(scoped) ? it.key().mid(scoped.size()) : it.key(),
                        it.value());
    entry.insert(QLatin1String("defaults"), defaults);
    entry.insert(QLatin1String("collectionIDs"), QJsonArray());
    return entry;
}

// A Recently Deleted list read for a return: none when there is no file, an
// error when it does not read as a list.
Expected<std::optional<QJsonArray>> readTrashIndexOfReturn(const QString &path)
{
    QFile index(path);
    if (!index.exists())
        return std::optional<QJsonArray>();
    if (!index.open(QIODevice::ReadOnly))
        return storageError(fileReadUnknown, path);
    const QJsonDocument document = QJsonDocument::fromJson(index.readAll());
    if (!document.isArray())
        return storageError(fileReadUnknown, path);
    return std::optional<QJsonArray>(document.array());
}

// The deleted account's Recently Deleted into the device's: each entry's
// files first, then its entry (added once: a rerun after a kill finds it
// there), so an entry never names files that are not beside it.
Expected<void> returnTrashOfAccount(const QString &accountTrash, const QString &deviceTrash,
                                    const QString &hash)
{
    const QString indexName = QStringLiteral("index.json");
    const QDir source(accountTrash);
    for (const QString &name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (const Expected<void> copied
            = copyLegacyFolder(source.filePath(name), deviceTrash + QLatin1Char('/') + name, {},
                               CancellationToken());
            !copied)
            return copied;
    }
    const Expected<std::optional<QJsonArray>> theirs
        = readTrashIndexOfReturn(source.filePath(indexName));
    if (!theirs)
        return theirs.error();
    if (!*theirs)
        return {};
    const QString devicePath = deviceTrash + QLatin1Char('/') + indexName;
    // An unreadable list is the trash store's to keep aside; written over
    // here, its entries would be lost.
    const Expected<std::optional<QJsonArray>> read = readTrashIndexOfReturn(devicePath);
    if (!read)
        return read.error();
    QJsonArray ours = read->value_or(QJsonArray());
    QSet<QString> present;
    for (const QJsonValue &value : std::as_const(ours))
        present.insert(value.toObject().value(QLatin1String("id")).toString());
    bool added = false;
    for (const QJsonValue &value : std::as_const(**theirs)) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        if (id.isEmpty() || present.contains(id))
            continue;
        ours.append(entryOfDevice(entry, hash));
        present.insert(id);
        added = true;
    }
    if (!added)
        return {};
    if (const Expected<void> made = ensureFolder(deviceTrash); !made)
        return made;
    QString why;
    if (!AtomicFile::write(devicePath, QJsonDocument(ours).toJson(QJsonDocument::Compact), &why))
        return storageError(fileWriteFailed, devicePath + QStringLiteral(": ") + why);
    return {};
}

// The books of the account of that hash back into the device-wide library,
// its Recently Deleted into the device's; whether any file was there to
// bring back. With `join` (someone is signed in) the device stays switched
// to account storage and `join` carries the books on into the signed-in
// account before the folder goes; its failure leaves the folder and the
// mark for the next start's recovery.
Expected<bool> returnBooksOfAccount(const AccountSyncStorage &storage, const QString &hash,
                                    const std::function<Expected<void>()> &join = {})
{
    const QString name = AccountSyncStorage::localBooksFolderName;
    const QString accountFolder = storage.stateRoot() + QStringLiteral("/accounts/") + hash;
    const QString accountBooks = accountFolder + QLatin1Char('/') + name;
    const QString accountTrash = accountFolder + QLatin1Char('/') + trashFolderName;
    Defaults &defaults = storage.defaults();
    if (!QFileInfo(accountBooks).isDir() && !QFileInfo(accountTrash).isDir()) {
        setDeletedAccountMark(defaults, hash, false);
        return false;
    }
    const QString deviceBooks = storage.stateRoot() + QLatin1Char('/') + name;
    // No import writes into the account's folder while it is carried back
    // and removed.
    std::optional<AccountSyncStorage::ScopeSwitch> switching;
    switching.emplace(storage);
    if (const Expected<void> made = ensureFolder(deviceBooks); !made)
        return made.error();
    CopyScope scope;
    scope.knownIds = bookIdsNamedIn(accountBooks) + bookIdsNamedIn(deviceBooks);
    if (const Expected<void> copied
        = copyLegacyFolder(accountBooks, deviceBooks, scope, CancellationToken());
        !copied)
        return copied.error();
    if (const Expected<void> trash = returnTrashOfAccount(
            accountTrash, storage.stateRoot() + QLatin1Char('/') + trashFolderName, hash);
        !trash)
        return trash.error();
    if (defaults.string(AccountSyncStorage::legacyStorageOwnerKey) == hash)
        defaults.remove(AccountSyncStorage::legacyStorageOwnerKey);
    defaults.remove(consentKeyPrefix + hash);
    // The device is back to its one library until an account turns sync on
    // and claims it; a signed-in account's storage stays on.
    if (!join)
        defaults.setValue(AccountSyncStorage::storageActivatedKey, false);
    defaults.synchronize();
    if (join) {
        // The carrying takes the switch itself.
        switching.reset();
        if (const Expected<void> joined = join(); !joined)
            return joined.error();
        switching.emplace(storage);
    }
    // Every file is back beside the device's own: the account's copies would
    // only take space that nothing reaches.
    for (const QString &folder : { accountBooks, accountTrash }) {
        if (QFileInfo::exists(folder) && !QDir(folder).removeRecursively())
            return storageError(fileWriteFailed,
                                QStringLiteral("the deleted account's folder ") + folder);
    }
    setDeletedAccountMark(defaults, hash, false);
    return true;
}

} // namespace

Expected<void> returnDeletedAccountBooks(const AccountSyncStorage &storage, const QString &userId)
{
    const QString hash = AccountSyncStorage::sha256Hex(userId);
    if (!QFileInfo(storage.accountDirectory(userId) + QLatin1Char('/')
                   + AccountSyncStorage::localBooksFolderName)
             .isDir())
        return {};
    setDeletedAccountMark(storage.defaults(), hash, true);
    const Expected<bool> returned = returnBooksOfAccount(storage, hash);
    if (!returned)
        return returned.error();
    return {};
}

Expected<bool> takeInAccountsOfAddress(const AccountSyncStorage &storage, const QString &userId,
                                       const QString &addressHash)
{
    if (addressHash.isEmpty())
        return false;
    Defaults &defaults = storage.defaults();
    const QString own = AccountSyncStorage::sha256Hex(userId);
    const QDir accounts(storage.stateRoot() + QStringLiteral("/accounts"));
    bool any = false;
    for (const QString &hash : accounts.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (hash == own || !isAccountHash(hash))
            continue;
        const QString key = AccountSyncStorage::accountAddressKeyOfHash(hash);
        if (defaults.string(key) != addressHash)
            continue;
        // Marked before a file moves: a kill half-way is finished at the
        // next start, as a deletion's return is.
        setDeletedAccountMark(defaults, hash, true);
        const Expected<bool> returned = returnBooksOfAccount(storage, hash);
        if (!returned)
            return returned.error();
        any = any || *returned;
        // The folder's account is known gone: no later sign-in takes it again.
        defaults.remove(key);
        defaults.synchronize();
    }
    return any;
}

namespace {

// The books of an account folder's library: its content files, by id, from
// one listing.
QSet<QString> libraryBooksOfAccount(const QString &accountFolder)
{
    QSet<QString> ids;
    const QDir books(accountFolder + QLatin1Char('/') + AccountSyncStorage::localBooksFolderName);
    for (const QString &name : books.entryList({ QStringLiteral("*.json") }, QDir::Files)) {
        if (name.endsWith(QLatin1String(".meta.json"))
            || name.endsWith(QLatin1String(".manifest.json")))
            continue;
        ids.insert(name.chopped(5));
    }
    return ids;
}

// Its library books and its Recently Deleted entries (one folder each).
QSet<QString> booksOfEarlierAccount(const QString &accountFolder)
{
    QSet<QString> ids = libraryBooksOfAccount(accountFolder);
    const QDir trash(accountFolder + QLatin1Char('/') + trashFolderName);
    for (const QString &name : trash.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name);
    return ids;
}

} // namespace

EarlierAccountBooks findEarlierAccountBooks(const AccountSyncStorage &storage)
{
    EarlierAccountBooks found;
    const Defaults &defaults = storage.defaults();
    const std::optional<QString> user = storage.currentUserId();
    const QString own = user ? AccountSyncStorage::sha256Hex(*user) : QString();
    // The folder of the device's own library while nobody is signed in.
    const QString signedOut
        = AccountSyncStorage::sha256Hex(AccountSyncStorage::signedOutPlaceholder);
    const QStringList marked = defaults.stringList(deletedAccountsKey);
    const QDir accounts(storage.stateRoot() + QStringLiteral("/accounts"));
    QSet<QString> books;
    for (const QString &hash : accounts.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!isAccountHash(hash) || hash == own || hash == signedOut || marked.contains(hash)
            || defaults.contains(AccountSyncStorage::accountAddressKeyOfHash(hash)))
            continue;
        const QSet<QString> ids = booksOfEarlierAccount(accounts.filePath(hash));
        if (ids.isEmpty())
            continue;
        found.hashes.append(hash);
        books.unite(ids);
    }
    found.books = int(books.size());
    return found;
}

Expected<EarlierBooksTakenIn> takeInEarlierAccountBooks(const AccountSyncStorage &storage,
                                                        const QStringList &hashes,
                                                        const QDateTime &now)
{
    // Looked at again: since the offer, one may have become the signed-in
    // account's, or recorded its address, or been marked.
    const QStringList still = findEarlierAccountBooks(storage).hashes;
    const std::optional<QString> user = storage.currentUserId();
    EarlierBooksTakenIn taken;
    for (const QString &hash : hashes) {
        if (!still.contains(hash))
            continue;
        // The library's books; its Recently Deleted stays the device's.
        const QSet<QString> ids
            = libraryBooksOfAccount(storage.stateRoot() + QStringLiteral("/accounts/") + hash);
        // Before the account turned sync on, the device's library is the one
        // in view and its turn-on takes the books in; after, they join the
        // account as the device's books from before signing in do: the same
        // copy, limited to these (an owner of the device's library takes all
        // of it, as at every activation).
        std::function<Expected<void>()> join;
        if (user && storage.isStorageActivated()) {
            join = [&storage, &ids, &now, userId = *user]() -> Expected<void> {
                const Expected<Outcome> carried = migrateIntoAccountStorage(
                    storage, userId, ids, nullptr, now, CancellationToken(), {});
                if (!carried)
                    return carried.error();
                return {};
            };
        }
        // Marked before a file moves: a kill half-way is finished at the
        // next start, as a deletion's return is.
        setDeletedAccountMark(storage.defaults(), hash, true);
        const Expected<bool> returned = returnBooksOfAccount(storage, hash, join);
        if (!returned)
            return returned.error();
        taken.returned = taken.returned || *returned;
        if (join)
            taken.joined.unite(ids);
    }
    return taken;
}

Expected<bool> returnStrandedBooks(const AccountSyncStorage &storage)
{
    // A signed-in account's library is the account's: the books wait for a
    // start with nobody signed in, when the device's own library is the one
    // in view.
    if (storage.currentUserId())
        return false;
    bool any = false;
    for (const QString &hash : storage.defaults().stringList(deletedAccountsKey)) {
        // Only a hash names a folder here.
        const bool isHash = isAccountHash(hash);
        if (!isHash) {
            setDeletedAccountMark(storage.defaults(), hash, false);
            continue;
        }
        const Expected<bool> returned = returnBooksOfAccount(storage, hash);
        if (!returned)
            return returned.error();
        any = any || *returned;
    }
    return any;
}

} // namespace AccountStorageMigration

} // namespace folivo
