#pragma once

#include "service/JSONValue.h"
#include "sync/journal/SyncDate.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The records in which the device and the account's sync interface talk about
// the account's data. Each reads from and writes to a JSON object keyed by its
// field names; an optional field that holds nothing is left out, never null.

// One synchronised item as the service holds it, keyed in the journal by its
// kind, a colon and its id ("book:<id>").
struct AccountSyncEntity
{
    QString kind;
    QString id;
    std::optional<QString> bookId;
    qint64 revision = 0;
    JSONValue payload;
    // A sync date; absent while the entity is live in the account.
    std::optional<QString> deletedAt;
    // A sync date: until when the account keeps a deleted entity in its trash.
    std::optional<QString> purgeAfter;

    QString key() const;
    static JsonResult<AccountSyncEntity> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const AccountSyncEntity &, const AccountSyncEntity &) = default;
};

// "<kind>:<id>", joined without escaping.
QString accountSyncEntityKey(const QString &kind, const QString &id);

// A local change waiting to be sent.
struct AccountSyncMutation
{
    QString operationId; // upper-case UUID without braces
    QString kind;
    QString id;
    std::optional<QString> bookId;
    qint64 baseRevision = 0;
    QString action; // "upsert", "delete", "purge" or "restore"
    std::optional<JSONValue> payload; // a JSON null reads as none
    // The journal's own: when the person deleted it (a sync date), so the
    // deletion can be weighed against a later-dated edit in the account.
    // Never sent; a deletion queued without it keeps the account's edit.
    std::optional<QString> deletedAt;

    QString key() const { return accountSyncEntityKey(kind, id); }
    // key() == `key`, without building the key (queues are scanned per change).
    bool hasKey(QStringView key) const
    {
        return key.size() == kind.size() + 1 + id.size() && key.startsWith(kind)
            && key.at(kind.size()) == QLatin1Char(':') && key.sliced(kind.size() + 1) == id;
    }
    static JsonResult<AccountSyncMutation> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const AccountSyncMutation &, const AccountSyncMutation &) = default;
};

struct AccountSyncVectorInfo
{
    QString modelId;
    qint64 dim = 0;
    qint64 chunkerVersion = 0;
    qint64 chunkCount = 0;

    static JsonResult<AccountSyncVectorInfo> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const AccountSyncVectorInfo &, const AccountSyncVectorInfo &) = default;
};

// One stored file of a book.
struct AccountSyncFile
{
    QString id;
    QString bookId;
    QString component; // "original", "content", "chunks", "vectors" or "cover"
    QString sha256; // 64 lower-case hexadecimal characters
    qint64 byteSize = 0;
    QString fileName;
    QString contentType;
    qint64 revision = 0;
    QString status; // "ready" once it can be downloaded
    std::optional<AccountSyncVectorInfo> vectorInfo;
    QString createdAt;

    static JsonResult<AccountSyncFile> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const AccountSyncFile &, const AccountSyncFile &) = default;
};

// One page of the account's records: the bootstrap or the changes after a cursor.
struct AccountSyncSnapshot
{
    QString cursor;
    std::optional<bool> hasMore;
    QList<AccountSyncEntity> entities;
    QList<AccountSyncFile> files;

    static JsonResult<AccountSyncSnapshot> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

struct AccountSyncStatus
{
    bool available = false;
    bool enabled = false;
    QString mode;
    qint64 quotaBytes = 0;
    qint64 usedBytes = 0;
    qint64 reservedBytes = 0;
    std::optional<QString> graceUntil;

    static JsonResult<AccountSyncStatus> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

struct AccountSyncRetentionPlan
{
    std::optional<QString> graceUntil;
    QStringList keepBookIds;
    QStringList purgeBookIds;
    qint64 revision = 0;

    static JsonResult<AccountSyncRetentionPlan> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

// An id (or kind) the service may use for a record: 1 to 200 characters of
// A-Z, a-z, 0-9, "_" and "-". Ids name folders and keys on this device, so
// every id that comes from the service is checked.
bool isValidSyncId(const QString &id);
// The entity's kind and id, and its book id when it has one, pass isValidSyncId.
bool hasValidSyncIds(const AccountSyncEntity &entity);
bool hasValidSyncIds(const AccountSyncFile &file);

// The pending change is a message deletion and the entity is still live: a
// remote copy of a message this device deleted must not bring it back.
bool isPendingMessageDeletion(const std::optional<AccountSyncMutation> &pending,
                              const AccountSyncEntity &entity);

} // namespace folivo
