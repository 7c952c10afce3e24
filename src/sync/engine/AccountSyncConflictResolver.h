#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// Records the service refused with its own newer version: kept until the user or an automatic rule
// picks a side. A part of the sync engine (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncConflictResolver
{
public:
    explicit AccountSyncConflictResolver(AccountSyncCoordinator &engine);
    void publishConflictCount();
    QCoro::Task<Expected<void>> applyCloudVersion(AccountSyncEntity entity);

    // --- Conflicts: records the service refused with its own newer version.
    // The cloud's version waits under the record's key ("book:<id>") until
    // the user (or an automatic rule) picks a side.

    // Records the cloud's version of a refused record (the publish reply's).
    void recordConflict(const AccountSyncEntity &cloudVersion);
    const QMap<QString, AccountSyncEntity> &conflicts() const { return m_engine.m_state.conflicts; }
    // Any recorded conflict concerns the book: its own record, or a record
    // that names it as its book.
    bool hasConflict(const QString &bookId) const;
    // What the alert says about the book's conflict, or none without one.
    std::optional<BookConflictDetails> conflictDescriptions(const QString &bookId) const;
    // Settles every conflict of the book: keeping this device's version
    // queues its last local change again against the cloud's revision (a
    // deleted cloud book comes back through a restore); keeping the cloud's
    // applies the cloud's version here. Then the new count is published, a
    // sync run is asked for and the library is told. A failure of the local
    // apply ends in statusText() and leaves the count as it was.
    void resolveBookConflict(const QString &bookId, bool keepLocal);
    // Local changes set aside by resolutions, in queue order.
    QList<AccountSyncMutation> reviewedConflictCopies() const
    {
        return m_engine.m_state.reviewedConflictCopies;
    }
    // Writes the cloud's version of a record into the local stores; the
    // default rewrites a book's title and author from a live book record.
    using EntityApplier = std::function<Expected<void>(const AccountSyncEntity &)>;
    void setEntityApplier(EntityApplier applier) { m_applyEntity = std::move(applier); }
    // Where "folivo.library.didChange" is posted after a resolution.
    void setNotificationCenter(NotificationCenter *center) { m_engine.m_notifications = center; }

    // --- Conflicts settled without the user: the later side wins, the
    // cloud wins ties. True when one was resolved.
    QCoro::Task<Expected<bool>> resolveConflictsAutomatically();
    // A payload's "updatedAt", else "createdAt": a sync date, or seconds
    // (milliseconds above 1e11) since 1970.
    static std::optional<QDateTime> payloadTimestamp(const std::optional<JSONValue> &payload);
    // resolveBookConflict for every conflict of the journal.
    void resolveAllConflicts(bool keepLocal);
    // A collection changed here (`local`) and in the cloud since `base`: the
    // members either side added, less those either side removed; the name of
    // the side that renamed it (of the later side when both did). None
    // unless both payloads are objects. `earlierHere`: the payloads this
    // device queued before `local`; a member one of them held that `local`
    // no longer does was taken out here too.
    static std::optional<JSONValue>
    mergedCollectionPayload(const std::optional<AccountSyncEntity> &base, const JSONValue &local,
                            const JSONValue &cloud, bool localWins,
                            const QList<JSONValue> &earlierHere = {});
    // A book changed here and in the cloud since `base`: the cloud's record
    // with the fields only this device changed (its title, say, while the
    // other device changed the author).
    static std::optional<JSONValue> mergedBookPayload(const std::optional<AccountSyncEntity> &base,
                                                      const JSONValue &local,
                                                      const JSONValue &cloud);
    // The merge of a queued upsert and the cloud's live version for the
    // kinds that merge (collections, books); none for the others. `queued`:
    // every queued change of the record, `last` among them.
    static std::optional<JSONValue> mergedPayload(const QString &kind,
                                                  const std::optional<AccountSyncEntity> &base,
                                                  const AccountSyncMutation &last,
                                                  const AccountSyncEntity &cloud, bool localWins,
                                                  const QList<AccountSyncMutation> &queued = {});
    // A pulled collection or book whose change here is still queued: the
    // queued change becomes the merge of both, based on the pulled revision,
    // and the merge is what this device shows. None for any other record.
    std::optional<AccountSyncEntity> takeInQueuedChange(const AccountSyncEntity &cloud);
    // The version a merge of key's queued change with `cloud` starts from:
    // the journal's entity, with the book fields the cloud holds as an
    // earlier queued change of this device set them (sent, its answer lost):
    // those are this device's own, not another device's change.
    std::optional<AccountSyncEntity> mergeBase(const QString &key,
                                               const AccountSyncEntity &cloud) const;
    // A live collection this device deleted and no longer holds, whose
    // changes (name, members, its own time) are all older than the deletion
    // here: another device kept a change against a deletion it had not
    // seen. The deletion's time, to delete it again; none otherwise.
    std::optional<QDateTime> collectionDeletedHereLater(const AccountSyncEntity &entity) const;
    // The same for a live bookmark this device removed and does not hold,
    // set (by its own time) before the removal here: another device's set
    // of the same place reached the account after the removal.
    std::optional<QDateTime> bookmarkDeletedHereLater(const AccountSyncEntity &entity) const;
    // Either of the two: a returned version the removal here outlives.
    std::optional<QDateTime> deletedHereLater(const AccountSyncEntity &entity) const;
    // Queues the deletion of the record again, based on its journal version
    // and dated when the person deleted it here.
    void queueDeletionAgain(const AccountSyncEntity &entity, const QDateTime &deletedAt);

private:
    AccountSyncEntity cloudVersion(const QString &key) const;
    QList<AccountSyncMutation> localChanges(const QString &key) const;
    QCoro::Task<Expected<void>> resolveEntry(QString key, bool keepLocal);
    QCoro::Task<void> resolveConflicts(std::optional<QString> bookId, bool keepLocal);
    // Queues the last local change again against the cloud version's revision.
    void requeue(AccountSyncMutation last, const AccountSyncEntity &cloud);
    enum class AutoDecision { Skip, KeepLocal, TakeCloud, WriteCloudProgress, Drop };
    AutoDecision decideAutomatically(const AccountSyncEntity &recorded,
                                     const AccountSyncEntity &cloud,
                                     const std::optional<AccountSyncMutation> &last) const;
    EntityApplier m_applyEntity;

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
