#pragma once

#include "sync/journal/AccountSyncEntity.h"
#include "sync/journal/AccountSyncStateRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The sync journal of one account: what the device knows of the account's
// records as last received, and the local changes it still owes the service.
// A value of implicitly shared containers: copying it is cheap and later
// changes never reach the copy. Its maps and sets note the records written
// since its last save, which is all a save hands the journal's writer.
// Persisted as "sync-state.json" and, for a large journal, the change log
// beside it (AccountSyncJournalLog).
struct AccountSyncState
{
    static constexpr qint64 maxPayloadBytes = 65536;
    static constexpr int maxBatchOperations = 100;
    static constexpr qint64 batchByteBudget = 750000;

    qint64 schemaVersion = 1;
    std::optional<QString> cursor;
    bool migrationCompleted = false;
    AccountSyncStateMap<AccountSyncEntity> entities; // by entity key
    AccountSyncStateMap<AccountSyncFile> files; // by file id
    QList<AccountSyncMutation> pending; // oldest first
    AccountSyncStateMap<QString> uploads;
    AccountSyncStateMap<QMap<QString, QString>> installedFiles; // book id -> component -> file id
    AccountSyncStateSet migratedBooks;
    AccountSyncStateSet legacyBooks;
    AccountSyncStateMap<qint64> dirtyBooks;
    AccountSyncStateMap<QDateTime> publishRetryAfter;
    AccountSyncStateMap<AccountSyncEntity> conflicts; // the service's version, by entity key
    QList<AccountSyncMutation> reviewedConflictCopies;
    // The journal's save this state continues; set by the journal's save.
    mutable AccountSyncStateLineage lineage;

    AccountSyncState() = default;
    explicit AccountSyncState(std::optional<QString> startCursor)
        : cursor(std::move(startCursor))
    {
    }

    // Refuses a "schemaVersion" other than 1 ("Unsupported sync journal
    // version") before reading anything else; "pending" is required.
    static JsonResult<AccountSyncState> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    static JsonResult<AccountSyncState> fromBytes(const QByteArray &bytes);
    QByteArray toBytes() const;
    friend bool operator==(const AccountSyncState &, const AccountSyncState &) = default;

    // --- Recording local changes. Redundant changes are dropped by rule.

    void recordMutation(const QString &kind, const QString &id, const QString &action,
                        const std::optional<QString> &bookId = std::nullopt,
                        const std::optional<JSONValue> &payload = std::nullopt);
    // A "book" upsert with this title and author over the newest known book
    // payload; false when the book has no live entity or a delete or purge is
    // queued.
    bool recordBookUpsert(const QString &bookId, const QString &title, const QString &author);
    // Drops every queued change of the book and its children and queues its delete.
    void recordBookDeletion(const QString &bookId);
    // Deletes of the messages (ids lower-cased), dropping their queued upserts.
    void recordMessageChanges(const QString &bookId, const QStringList &messageIds);
    // `base` with the book's current "title" and "author" copied in.
    JSONValue::Object currentBookPayload(JSONValue::Object base, const QString &bookId) const;

    // --- Queue upkeep and upload batches.

    struct Batch
    {
        QString deviceId;
        QList<AccountSyncMutation> operations;
        QJsonObject toJson() const;
    };
    struct BatchPlan
    {
        Batch batch;
        QStringList heldBackOperationIds; // too large to be sent at all
    };

    // Settles conflicts that became moot and drops queued work the service made void.
    bool normalizePending();
    bool applyPurgedBookTombstones();
    // The next batch within the byte budget and the operation limit; the queue
    // is not changed (operations stay until acknowledged).
    BatchPlan nextBatch(const QString &deviceId, qint64 maxBytes) const;
    void acknowledgeServerEntity(const QString &operationId,
                                 const std::optional<AccountSyncEntity> &entity);

    // What acknowledging one reply's operations needs to know of the whole
    // queue, counted once per reply: with it, an acknowledgement skips the
    // walks of the queue and of every record that cannot change anything (a
    // reply answers a hundred operations of a queue of thousands).
    struct AcknowledgementIndex
    {
        QHash<QString, int> operations; // operation id -> queued mutations
        QHash<QString, int> ids; // record id -> queued mutations
        // A purged book's tombstone is known: every acknowledgement then
        // walks the records, as without the index.
        bool tombstones = false;
        // A record taken in beside the acknowledgements (a conflict's version).
        void note(const AccountSyncEntity &entity);
    };
    AcknowledgementIndex acknowledgementIndex() const;
    // The same as acknowledgeServerEntity; the index follows the queue.
    void acknowledgeServerEntity(const QString &operationId,
                                 const std::optional<AccountSyncEntity> &entity,
                                 AcknowledgementIndex &index);
    // Every queued mutation of the record takes the revision as its base.
    void raiseBaseRevision(const QString &kind, const QString &id, qint64 revision,
                           const AcknowledgementIndex &index);
    QList<AccountSyncEntity> booksDueForPurge(const QDateTime &now) const;
    bool isBookDueForPurge(const AccountSyncEntity &entity, const QDateTime &now) const;

    // Every string and key with U+0000 removed, for comparison only.
    static JSONValue canonicalPayload(const JSONValue &value);
    // The byte length of the value's compact JSON: the one measure of batches.
    static qsizetype encodedSize(const QJsonValue &value);

    // The newest queued mutation of the key.
    std::optional<AccountSyncMutation> newestPending(const QString &key) const;
    bool hasPending(const QString &key) const;

private:
    bool hasPendingAction(const QString &key, std::initializer_list<const char *> actions) const;
    bool supersededOversized(qsizetype index) const;
};

// What a save hands the journal's writer: the whole state, or the records
// written since the save the state continues (its lineage) with the rest of
// the state (scalars and the two lists, shared).
struct AccountSyncStateChanges
{
    bool whole = true;
    AccountSyncState state; // whole: the state; else its scalars and lists only
    AccountSyncMapChanges<AccountSyncEntity> entities;
    AccountSyncMapChanges<AccountSyncEntity> conflicts;
    AccountSyncMapChanges<AccountSyncFile> files;
    AccountSyncMapChanges<QString> uploads;
    AccountSyncMapChanges<QMap<QString, QString>> installedFiles;
    AccountSyncSetChanges migratedBooks;
    AccountSyncSetChanges legacyBooks;
    AccountSyncMapChanges<qint64> dirtyBooks;
    AccountSyncMapChanges<QDateTime> publishRetryAfter;

    // Takes the state's notes of written records. Changes from the save
    // `base` when the state continues it and no map was set whole; the whole
    // state otherwise. The notes are cleared either way: the state then
    // continues the save the caller numbers it with.
    static AccountSyncStateChanges take(AccountSyncState &state, quint64 base);
    // Brings a copy of the state of the save these changes continue up to them.
    void applyTo(AccountSyncState &copy) const;
};

// A fresh operation id: an upper-case UUID without braces.
QString newSyncOperationId();

} // namespace folivo
