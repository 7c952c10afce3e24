// Queue upkeep and upload batches of the sync journal.

#include "sync/journal/AccountSyncState.h"

#include "platform/Json.h"

#include <QSet>

#include <algorithm>

namespace folivo {

namespace {

// A deleted book that still has a purge time, or any member left in its payload, does not count.
bool isPurgedBookTombstone(const AccountSyncEntity &e)
{
    // The flags first: most records are live, and this runs over all of them.
    return e.deletedAt && !e.purgeAfter && e.kind == QLatin1String("book") && e.payload.isObject()
        && e.payload.toObject().isEmpty();
}

// Matches the book's own record by key and its children by bookId. A missing bookId equals no id,
// so records without one match by key alone.
bool belongsToBook(const QString &key, const std::optional<QString> &bookId,
                   const AccountSyncEntity &book)
{
    return key == book.key() || bookId == book.id;
}

QString stripNul(const QString &text)
{
    QString out = text;
    out.remove(QChar(u'\0'));
    return out;
}

} // namespace

// Gives payloads a common form for normalizePending, which compares a queued payload with the
// server's. NUL characters are dropped from strings and object keys at every depth; numbers,
// booleans and null pass through unchanged.
JSONValue AccountSyncState::canonicalPayload(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::String:
        return stripNul(value.toString());
    case JSONValue::Kind::Object: {
        JSONValue::Object out;
        const JSONValue::Object in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it) {
            const QString key = stripNul(it.key());
            // Two keys can become equal once NULs are gone; the first one met keeps its value.
            if (!out.contains(key))
                out.insert(key, canonicalPayload(it.value()));
        }
        return out;
    }
    case JSONValue::Kind::Array: {
        JSONValue::Array out;
        for (const JSONValue &element : value.toArray())
            out.append(canonicalPayload(element));
        return out;
    }
    default:
        return value;
    }
}

// Lets each purged book's tombstone void what is queued, reviewed or in conflict for that book up
// to the tombstone's revision. The result tells whether one of those three shrank, for which sizes
// are enough because they are only removed from here; a tombstone newly stored in entities does
// not count as a change.
bool AccountSyncState::applyPurgedBookTombstones()
{
    const qsizetype pendingBefore = pending.size();
    const qsizetype reviewedBefore = reviewedConflictCopies.size();
    const qsizetype conflictsBefore = conflicts.size();
    // Only the tombstones are copied: this runs for every acknowledged
    // operation, and an account holds tens of thousands of records.
    QList<AccountSyncEntity> candidates;
    for (const AccountSyncEntity &e : std::as_const(entities)) {
        if (isPurgedBookTombstone(e))
            candidates.append(e);
    }
    for (const AccountSyncEntity &e : std::as_const(conflicts)) {
        if (isPurgedBookTombstone(e))
            candidates.append(e);
    }
    // The candidates are copies, so the insertions into entities and erasures from conflicts below
    // cannot disturb the tombstone in hand.
    for (const AccountSyncEntity &tombstone : std::as_const(candidates)) {
        const QString key = tombstone.key();
        const auto stored = entities.constFind(key);
        const bool hasStored = stored != entities.constEnd();
        // With a stored record at revision 5, a tombstone at 4 is skipped and one at 5 or above
        // goes on. With no stored record, any revision from 0 up will do.
        if (hasStored ? tombstone.revision < stored->revision : tombstone.revision < 0)
            continue;
        // A queued upsert or restore of the book means it is wanted back, so nothing of it is
        // voided.
        if (hasPendingAction(key, { "upsert", "restore" }))
            continue;
        // At equal revisions a live stored record wins over the tombstone.
        if (hasStored && stored->revision == tombstone.revision && !stored->deletedAt)
            continue;
        entities.insert(key, tombstone);
        // With a tombstone at revision 7, a progress change based on 5 is voided, while one based
        // on 8 was made on a newer record and stays.
        const auto voided = [&](const AccountSyncMutation &m) {
            return belongsToBook(m.key(), m.bookId, tombstone)
                && m.baseRevision <= tombstone.revision;
        };
        pending.removeIf(voided);
        reviewedConflictCopies.removeIf(voided);
        // The same rule clears the book's conflicts, including the tombstone's own entry when it
        // came from there and is stored under its key.
        for (auto it = conflicts.begin(); it != conflicts.end();) {
            if (belongsToBook(it.key(), it->bookId, tombstone)
                && it->revision <= tombstone.revision)
                it = conflicts.erase(it);
            else
                ++it;
        }
    }
    return pending.size() != pendingBefore || reviewedConflictCopies.size() != reviewedBefore
        || conflicts.size() != conflictsBefore;
}

// True only when the payload is over the limit and a later mutation of the same key can stand in
// for it; a payload of exactly the limit still fits. nextBatch asks this to decide whether the
// newer one may be sent.
bool AccountSyncState::supersededOversized(qsizetype index) const
{
    const AccountSyncMutation &m = pending.at(index);
    if (!m.payload || encodedSize(m.payload->toJson()) <= maxPayloadBytes)
        return false;
    const QString key = m.key();
    for (qsizetype i = index + 1; i < pending.size(); ++i) {
        if (pending.at(i).key() == key)
            return true;
    }
    return false;
}

// Tidies the queue in four steps: oversized mutations with a successor, purged books, books
// deleted on both sides, and conflicts whose queued content the server already has. Returns true
// when a step removed something from the queue, the reviewed copies or the conflicts.
bool AccountSyncState::normalizePending()
{
    bool changed = false;
    // A mutation too large to travel would otherwise hold back every later
    // change of its record for good: a newer mutation of the key replaces it.
    // Only a mutation with a newer one of its key can go, so only those are
    // measured (measuring means encoding the payload).
    QSet<QString> newerKeys;
    // Walking from the newest end means newerKeys holds just the keys queued later, and a removal
    // does not shift the positions still to visit. In [A large, A small, B large] the first A
    // goes, while B stays because nothing newer replaces it.
    for (qsizetype i = pending.size() - 1; i >= 0; --i) {
        const AccountSyncMutation &m = pending.at(i);
        const QString key = m.key();
        if (newerKeys.contains(key) && m.payload
            && encodedSize(m.payload->toJson()) > maxPayloadBytes) {
            // m refers into the queue and must not be used after this removal.
            pending.removeAt(i);
            changed = true;
            continue;
        }
        newerKeys.insert(key);
    }

    // The compound assignment runs the pass even when changed is already true; a short-circuiting
    // "or" could skip it.
    changed |= applyPurgedBookTombstones();

    // Both sides deleted the book.
    for (auto it = conflicts.begin(); it != conflicts.end();) {
        // Copied because the entry is erased further down while its values are still needed.
        const AccountSyncEntity cloud = *it;
        const QString key = it.key();
        const auto local = entities.constFind(key);
        const bool bothDeleted = cloud.kind == QLatin1String("book") && cloud.deletedAt
            && local != entities.constEnd() && local->kind == QLatin1String("book")
            && local->deletedAt && local->payload == cloud.payload;
        if (!bothDeleted || hasPendingAction(key, { "upsert", "restore" })) {
            ++it;
            continue;
        }
        // The higher revision is kept, and a tie keeps the local record.
        const AccountSyncEntity kept = local->revision < cloud.revision ? cloud : *local;
        entities.insert(key, kept);
        std::optional<AccountSyncMutation> purge;
        // The queue runs from oldest to newest, so the last purge found is the newest.
        for (const AccountSyncMutation &m : std::as_const(pending)) {
            if (m.key() == key && m.action == QLatin1String("purge"))
                purge = m;
        }
        pending.removeIf([&](const AccountSyncMutation &m) { return m.key() == key; });
        // A queued purge survives only while the kept record has a purge time. It goes back as a
        // new operation based on the kept revision: with local at 3 and cloud at 5, its
        // baseRevision becomes 5.
        if (kept.purgeAfter && purge) {
            purge->operationId = newSyncOperationId();
            purge->baseRevision = kept.revision;
            pending.append(*purge);
        }
        it = conflicts.erase(it);
        changed = true;
    }

    // Local upserts already match the server.
    for (auto it = conflicts.begin(); it != conflicts.end();) {
        const AccountSyncEntity cloud = *it;
        const QString key = it.key();
        // The conflict is settled only if the server's record is live, something is queued for the
        // key, all of it is upserts or restores, and the newest payload equals the server's. With
        // nothing queued the conflict stays.
        bool matches = false;
        if (!cloud.deletedAt) {
            bool any = false;
            bool allUpserts = true;
            std::optional<JSONValue> newestPayload;
            for (const AccountSyncMutation &m : std::as_const(pending)) {
                if (m.key() != key)
                    continue;
                any = true;
                allUpserts
                    &= m.action == QLatin1String("upsert") || m.action == QLatin1String("restore");
                // Overwritten on each match, so it ends as the newest mutation's payload; if that
                // one has none, there is no match.
                newestPayload = m.payload;
            }
            matches = any && allUpserts && newestPayload
                && canonicalPayload(*newestPayload) == canonicalPayload(cloud.payload);
        }
        if (!matches) {
            ++it;
            continue;
        }
        const auto local = entities.constFind(key);
        // Here a tie takes the server's record, unlike the case of two deletions above.
        entities.insert(
            key, local != entities.constEnd() && local->revision > cloud.revision ? *local : cloud);
        pending.removeIf([&](const AccountSyncMutation &m) { return m.key() == key; });
        it = conflicts.erase(it);
        changed = true;
    }
    return changed;
}

// Fills a batch from the oldest mutation on, with at most one per record, so that the changes of a
// record go out in order over several batches. Records in conflict are passed over, and mutations
// that cannot travel are listed by operation id.
AccountSyncState::BatchPlan AccountSyncState::nextBatch(const QString &deviceId,
                                                        qint64 maxBytes) const
{
    BatchPlan plan;
    plan.batch.deviceId = deviceId;
    // The size of a batch with no operations yet, device id included; each operation is added on
    // top of it.
    const qint64 base = encodedSize(plan.batch.toJson());
    qint64 running = base;
    QSet<QString> seen;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const AccountSyncMutation &m = pending.at(i);
        const QString key = m.key();
        if (conflicts.contains(key))
            continue;
        if (seen.contains(key))
            continue;
        // Measured with deletedAt still in place, which Batch::toJson strips, so the estimate can
        // be too high but not too low.
        const qint64 size = encodedSize(m.toJson());
        if (m.payload && encodedSize(m.payload->toJson()) > maxPayloadBytes) {
            plan.heldBackOperationIds.append(m.operationId);
            // A newer mutation of the key goes in its place.
            if (!supersededOversized(i))
                seen.insert(key);
            continue;
        }
        // Marked before the size tests, so a mutation held back for its total size also holds back
        // the later ones of its record.
        seen.insert(key);
        // Too large even for a batch of its own, so it is held back and the walk goes on. With
        // maxBytes 1000 and base 100, an operation of 950 bytes ends here.
        if (maxBytes < size + base) {
            plan.heldBackOperationIds.append(m.operationId);
            continue;
        }
        const qint64 separator = plan.batch.operations.isEmpty() ? 0 : 1;
        // This one would fit a later batch, so the batch closes here. With 700 bytes used, 300
        // more and the comma make 1001, over a limit of 1000.
        if (maxBytes < running + size + separator)
            break;
        plan.batch.operations.append(m);
        running += size + separator;
        if (plan.batch.operations.size() == maxBatchOperations)
            break;
    }
    return plan;
}

// Drops the answered operation and stores the server's record unless a newer revision is already
// held; an equal revision is replaced. The tombstone pass runs last, because the stored record may
// itself be a tombstone.
void AccountSyncState::acknowledgeServerEntity(const QString &operationId,
                                               const std::optional<AccountSyncEntity> &entity)
{
    pending.removeIf([&](const AccountSyncMutation &m) { return m.operationId == operationId; });
    if (entity) {
        const QString key = entity->key();
        const auto stored = entities.constFind(key);
        if (stored == entities.constEnd() || stored->revision <= entity->revision)
            entities.insert(key, *entity);
    }
    applyPurgedBookTombstones();
}

// Sets the flag and never clears it. A flag left true after the tombstone is gone costs only a
// slower acknowledgement, which then rebuilds the index.
void AccountSyncState::AcknowledgementIndex::note(const AccountSyncEntity &entity)
{
    tombstones |= isPurgedBookTombstone(entity);
}

// Counts queued mutations by operation id and by record id. Record ids are counted without their
// kind, so a hit says only that some mutation has that id.
AccountSyncState::AcknowledgementIndex AccountSyncState::acknowledgementIndex() const
{
    AcknowledgementIndex index;
    index.operations.reserve(pending.size());
    for (const AccountSyncMutation &m : pending) {
        ++index.operations[m.operationId];
        ++index.ids[m.id];
    }
    const auto anyTombstone = [](const QMap<QString, AccountSyncEntity> &map) {
        return std::any_of(map.cbegin(), map.cend(), isPurgedBookTombstone);
    };
    index.tombstones = anyTombstone(entities) || anyTombstone(conflicts);
    return index;
}

// Ends in the same state as the overload without an index, but avoids scanning all records. The
// index must describe this state on entry and is kept in step. Once a tombstone is involved, the
// full path runs and the index is built anew.
void AccountSyncState::acknowledgeServerEntity(const QString &operationId,
                                               const std::optional<AccountSyncEntity> &entity,
                                               AcknowledgementIndex &index)
{
    if (index.tombstones || (entity && isPurgedBookTombstone(*entity))) {
        acknowledgeServerEntity(operationId, entity);
        index = acknowledgementIndex();
        return;
    }
    const auto counted = index.operations.constFind(operationId);
    if (counted != index.operations.constEnd()) {
        // Usually at the front: a reply answers the oldest operations.
        int left = *counted;
        // The count lets the scan stop at the last match instead of running through the whole
        // queue.
        for (qsizetype i = 0; i < pending.size() && left > 0;) {
            if (pending.at(i).operationId != operationId) {
                ++i;
                continue;
            }
            // Must come before the removal, since it reads the mutation. Dropping the id at zero
            // keeps ids.contains true just while something is queued for it.
            if (--index.ids[pending.at(i).id] <= 0)
                index.ids.remove(pending.at(i).id);
            pending.removeAt(i);
            --left;
        }
        index.operations.remove(operationId);
    }
    if (entity) {
        const QString key = entity->key();
        const auto stored = entities.constFind(key);
        if (stored == entities.constEnd() || stored->revision <= entity->revision)
            entities.insert(key, *entity);
    }
    // No tombstone among the records: the tombstones' pass would change nothing.
}

void AccountSyncState::raiseBaseRevision(const QString &kind, const QString &id, qint64 revision,
                                         const AcknowledgementIndex &index)
{
    // Spares the walk through the queue when no mutation has the id; the kind is checked in the
    // loop.
    if (!index.ids.contains(id))
        return;
    for (AccountSyncMutation &m : pending) {
        if (m.id == id && m.kind == kind)
            m.baseRevision = revision;
    }
}

// Without a purge time a deleted book is due at once. A time equal to now is due, and one that
// cannot be parsed is not. A conflict with a newer revision, or a queued upsert or restore, holds
// the purge back.
bool AccountSyncState::isBookDueForPurge(const AccountSyncEntity &entity,
                                         const QDateTime &now) const
{
    if (!entity.deletedAt || entity.kind != QLatin1String("book"))
        return false;
    if (entity.purgeAfter) {
        const std::optional<QDateTime> after = parseSyncDate(*entity.purgeAfter);
        if (!after || *after > now)
            return false;
    }
    const QString key = entity.key();
    const auto conflict = conflicts.constFind(key);
    if (conflict != conflicts.constEnd() && entity.revision < conflict->revision)
        return false;
    return !hasPendingAction(key, { "upsert", "restore" });
}

QList<AccountSyncEntity> AccountSyncState::booksDueForPurge(const QDateTime &now) const
{
    QList<AccountSyncEntity> due;
    for (const AccountSyncEntity &entity : entities) {
        if (isBookDueForPurge(entity, now))
            due.append(entity);
    }
    return due;
}

} // namespace folivo
