/*
 * Keeps an in-memory model of a sync service: versioned entities, a change log and a retention
 * plan per account. Entity writes, whether seeded or sent by a client, go through store(), which
 * gives the entity the next revision and logs it under that number. Clients read everything with
 * bootstrapPage() and then follow changesPage(), whose cursors are revisions, so the numbers must
 * only grow within an account. onChanged runs synchronously inside a write, while callers may
 * still hold a reference to the account, so a listener should not add or remove accounts. toJson()
 * and restore() carry the accounts across a restart.
 */
#include "SyncServiceState.h"

#include "sync/journal/AccountSyncEntity.h"

#include <QSet>

namespace folivo {

namespace {

QString syncStamp(const QDateTime &time) { return formatSyncDate(time); }

QJsonObject result(const QString &operationId, const QString &status,
                   const std::optional<QJsonObject> &entity, const QString &code = QString())
{
    QJsonObject r { { "operationId", operationId }, { "status", status } };
    if (entity)
        r.insert("entity", *entity);
    if (!code.isEmpty())
        r.insert("code", code);
    return r;
}

} // namespace

bool SyncServiceState::isValidId(const QString &id) { return isValidSyncId(id); }

// The entity and its log entry must share one revision, which is why the counter is raised first:
// at revision 7 the entity becomes 8 and the log gains (8, key). Entries are appended, so the log
// stays in ascending order; older entries of the same key remain and changesPage() folds them. The
// returned copy carries the new revision.
QJsonObject SyncServiceState::store(Account &account, const QString &key, QJsonObject entity)
{
    entity.insert("revision", ++account.revision);
    account.entities.insert(key, entity);
    account.changes.append({ account.revision, key });
    if (onChanged)
        onChanged();
    return entity;
}

// Skips the checks of applyOperation(): no id validation, no base revision and no remembered
// answer. A record under the same kind and id is replaced whole, and a "revision" in the given
// entity is overwritten by store().
QJsonObject SyncServiceState::seed(const QString &userId, QJsonObject entity)
{
    const QString key = entity.value("kind").toString() + ':' + entity.value("id").toString();
    return store(account(userId), key, std::move(entity));
}

QJsonObject SyncServiceState::seedInvalidRecord(const QString &userId, const QString &bookId)
{
    // The space and the slash make the id invalid. The number is the revision store() is about to
    // assign, so at revision 4 the id is "bad id/5" and repeated calls do not collide.
    const QString id = QStringLiteral("bad id/%1").arg(account(userId).revision + 1);
    return seed(userId,
                QJsonObject { { "kind", "bookmark" },
                              { "id", id },
                              { "bookId", bookId },
                              { "payload", QJsonObject { { "position", "bad" } } } });
}

bool SyncServiceState::reimportBook(const QString &userId, const QString &bookId)
{
    Account &a = account(userId);
    const QString key = QStringLiteral("book:") + bookId;
    const auto stored = a.entities.constFind(key);
    if (stored == a.entities.constEnd() || !stored->contains("deletedAt"))
        return false;
    // A purged record has nothing left to take back: the client's restore,
    // carrying the new import's facts, brings the book back.
    if (!stored->contains("purgeAfter"))
        return true;
    // Here the book is deleted but still has its purge date, so its payload is intact. The edit is
    // made on a copy and goes through store(), so devices following the feed see the book come
    // back.
    QJsonObject entity = *stored;
    entity.remove("deletedAt");
    entity.remove("purgeAfter");
    store(a, key, entity);
    return true;
}

// The order of the checks matters: a repeated operation is recognised first, then ids, then the
// base revision, and only then the action itself. The entity is edited as a copy and nothing is
// written before store(), so each early return leaves the entities and the revision untouched.
QJsonObject SyncServiceState::applyOperation(const QString &userId, const QJsonObject &op)
{
    Account &a = account(userId);
    const QString operationId = op.value("operationId").toString();
    const QString kind = op.value("kind").toString();
    const QString id = op.value("id").toString();
    const QString action = op.value("action").toString();
    const QString key = kind + ':' + id;
    // Has to come before the revision check. An operation with base revision 3 that was applied
    // moved the entity on, say to 4, so its second delivery would otherwise look like a conflict.
    if (a.answered.contains(operationId)) {
        QJsonObject replay = a.answered.value(operationId);
        // Only the status and the entity are replaced; a remembered rejection keeps its code, so
        // the client can still tell why it failed.
        replay.insert("status", "replayed");
        if (a.entities.contains(key))
            replay.insert("entity", a.entities.value(key));
        return replay;
    }
    // Returning through this makes the result final for the operationId. Results returned without
    // it are judged afresh when the same id is sent again.
    const auto answer = [&](QJsonObject r) {
        if (!operationId.isEmpty())
            a.answered.insert(operationId, r);
        return r;
    };
    const bool bookIdOk = !op.contains("bookId") || isValidId(op.value("bookId").toString());
    // Not remembered, since the operationId may itself be the empty one.
    if (operationId.isEmpty() || !isValidId(kind) || !isValidId(id) || !bookIdOk)
        return result(operationId, "rejected", std::nullopt, "invalid_id");
    const auto stored = a.entities.constFind(key);
    const bool exists = stored != a.entities.constEnd();
    // A missing entity counts as revision 0, so a creating upsert must send 0 or leave
    // baseRevision out, which also reads as 0. With revision 5 stored, a base of 4 or 6 is a
    // conflict alike.
    const qint64 storedRevision = exists ? stored->value("revision").toInteger() : 0;
    const std::optional<QJsonObject> current = exists ? std::optional(*stored) : std::nullopt;
    // Conflicts are not remembered as answers: the client resends after resolving.
    if (op.value("baseRevision").toInteger() != storedRevision)
        return result(operationId, "sync_conflict", current, "sync_conflict");
    const bool deleted = exists && stored->contains("deletedAt");
    // Starting from the stored record keeps the fields the operation does not name, such as the
    // payload on a delete.
    QJsonObject entity = exists ? *stored : QJsonObject { { "kind", kind }, { "id", id } };
    if (op.contains("bookId"))
        entity.insert("bookId", op.value("bookId"));
    if (action == QLatin1String("upsert")) {
        if (!op.contains("payload") || op.value("payload").isNull())
            return answer(result(operationId, "rejected", current, "invalid_payload"));
        // An upsert does not revive a deleted record; the client has to send a restore.
        if (deleted)
            return result(operationId, "sync_conflict", current, "sync_conflict");
        entity.insert("payload", op.value("payload"));
    } else if (!exists) {
        // Reached only with base revision 0, as any other base for a missing entity was a conflict
        // above. An unknown action on a missing entity also ends here rather than at
        // "invalid_action".
        return answer(result(operationId, "rejected", std::nullopt, "not_found"));
    } else if (action == QLatin1String("delete")) {
        // Deleting twice succeeds without a new revision or log entry, and a book's purge date is
        // not pushed back.
        if (deleted)
            return answer(result(operationId, "applied", current));
        entity.insert("deletedAt", syncStamp(now()));
        if (kind == QLatin1String("book"))
            entity.insert("purgeAfter", syncStamp(now().addDays(30)));
    } else if (action == QLatin1String("restore")) {
        if (!deleted)
            return result(operationId, "sync_conflict", current, "sync_conflict");
        // Also accepts a purged record. Its payload was emptied by the purge, so it stays empty
        // unless the operation brings one.
        entity.remove("deletedAt");
        entity.remove("purgeAfter");
        if (op.contains("payload") && !op.value("payload").isNull())
            entity.insert("payload", op.value("payload"));
    } else if (action == QLatin1String("purge")) {
        if (!deleted)
            return result(operationId, "sync_conflict", current, "sync_conflict");
        // "deletedAt" stays, so the record remains a tombstone. For a book, the lack of
        // "purgeAfter" is what lets reimportBook() tell a purged one from one that can still be
        // taken back.
        entity.remove("purgeAfter");
        entity.insert("payload", QJsonObject());
    } else {
        return answer(result(operationId, "rejected", std::nullopt, "invalid_action"));
    }
    const QJsonObject applied = store(a, key, entity);
    // Nothing of a purged book stays: its records are deleted after it.
    if (action == QLatin1String("purge") && kind == QLatin1String("book")) {
        // The keys are collected first because store() writes to the map being walked. Records
        // already deleted are left out and keep their earlier deletion time.
        QStringList children;
        for (auto it = a.entities.cbegin(); it != a.entities.cend(); ++it) {
            if (it->value("bookId").toString() == id && it->value("kind") != QLatin1String("book")
                && !it->contains("deletedAt"))
                children.append(it.key());
        }
        // Each child takes its own revision after the book's: a book purged at 9 with two live
        // children leaves them at 10 and 11, so the feed delivers the book first. They keep their
        // payload.
        for (const QString &child : std::as_const(children)) {
            QJsonObject record = a.entities.value(child);
            record.insert("deletedAt", syncStamp(now()));
            store(a, child, record);
        }
    }
    return answer(result(operationId, "applied", applied));
}

// Operations run in order, each seeing the effects of those before it, and a failed one does not
// stop or undo the others. Results stand at the same positions as their operations.
QJsonObject SyncServiceState::applyBatch(const QString &userId, const QJsonObject &batch)
{
    QJsonArray results;
    for (const QJsonValue &op : batch.value("operations").toArray())
        results.append(applyOperation(userId, op.toObject()));
    return QJsonObject { { "results", results } };
}

// Walks the entities in key order, resuming after the last key sent. With three entities at
// revision 9 and a limit of 2, the first page ends with "b:9:<second key>" and the second with
// "c:9". A cursor without the "b:" prefix starts from the beginning.
QJsonObject SyncServiceState::bootstrapPage(const QString &userId, const QString &cursor, int limit)
{
    Account &a = account(userId);
    // "b:<revision at start>:<last key sent>"
    qint64 startRevision = a.revision;
    QString after;
    if (cursor.startsWith(QLatin1String("b:"))) {
        // Keys contain a colon themselves, so only the first one after the prefix separates:
        // "b:12:book:abc" splits at 4 into revision 12 and key "book:abc".
        const qsizetype second = cursor.indexOf(':', 2);
        startRevision = cursor.mid(2, second - 2).toLongLong();
        after = cursor.mid(second + 1);
    }
    QJsonArray entities;
    auto it = after.isEmpty() ? a.entities.constBegin() : a.entities.upperBound(after);
    QString last = after;
    for (; it != a.entities.constEnd() && entities.size() < limit; ++it) {
        entities.append(*it);
        last = it.key();
    }
    const bool more = it != a.entities.constEnd();
    // The starting revision is carried through all pages rather than read again. A record changed
    // behind the walk has a higher revision, so the feed continuing from the start still delivers
    // it.
    const QString next = more ? QStringLiteral("b:%1:%2").arg(startRevision).arg(last)
                              : QStringLiteral("c:%1").arg(startRevision);
    return QJsonObject { { "cursor", next },
                         { "hasMore", more },
                         { "entities", entities },
                         { "files", filesOfPage(userId, entities) } };
}

std::optional<QJsonObject> SyncServiceState::changesPage(const QString &userId,
                                                         const QString &cursor, int limit)
{
    Account &a = account(userId);
    if (cursor.startsWith(QLatin1String("b:")))
        return bootstrapPage(userId, cursor, limit);
    if (!cursor.startsWith(QLatin1String("c:")))
        return std::nullopt;
    bool ok = false;
    const qint64 from = cursor.mid(2).toLongLong(&ok);
    // A cursor exactly at the floor is still served, since nothing after it was dropped. One above
    // the account's revision cannot come from its present history, for example after the account
    // was removed and created anew.
    if (!ok || from < a.floor || from > a.revision)
        return std::nullopt;
    // Each key once, at its newest change after the cursor.
    QMap<qint64, QString> newest;
    QHash<QString, qint64> seen;
    // For changes (3, A), (4, B), (5, A) and cursor "c:2", A's entry at 3 is dropped when 5 is
    // met, leaving B at 4 and A at 5. The map's key order then gives the revision order.
    for (const auto &[revision, key] : std::as_const(a.changes)) {
        if (revision <= from)
            continue;
        if (seen.contains(key))
            newest.remove(seen.value(key));
        seen.insert(key, revision);
        newest.insert(revision, key);
    }
    QJsonArray entities;
    qint64 reached = from;
    for (auto it = newest.constBegin(); it != newest.constEnd() && entities.size() < limit; ++it) {
        // The log holds only keys, so the entity is sent as it stands now. With the example above
        // and a limit of 1, this page holds B and ends at "c:4", and the next delivers A.
        entities.append(a.entities.value(it.value()));
        reached = it.key();
    }
    const bool more = entities.size() < newest.size();
    // The last page leaves the cursor no lower than the account's revision, so the next request
    // asks only for later changes.
    if (!more)
        reached = std::max(reached, a.revision);
    return QJsonObject { { "cursor", QStringLiteral("c:%1").arg(reached) },
                         { "hasMore", more },
                         { "entities", entities },
                         { "files", filesOfPage(userId, entities) } };
}

// The file list spans all accounts, hence the check of the user. Only files marked "ready" are
// sent, and a book that has been deleted is not skipped.
QJsonArray SyncServiceState::filesOfPage(const QString &userId, const QJsonArray &entities) const
{
    QJsonArray records;
    if (!pagesCarryFiles)
        return records;
    for (const QJsonValue &value : entities) {
        const QJsonObject entity = value.toObject();
        if (entity.value("kind").toString() != QLatin1String("book"))
            continue;
        for (const SyncFileState::File &file : std::as_const(files.files)) {
            if (file.userId == userId && file.record.value("bookId") == entity.value("id")
                && file.record.value("status") == QLatin1String("ready"))
                records.append(file.record);
        }
    }
    return records;
}

void SyncServiceState::compact(const QString &userId)
{
    Account &a = account(userId);
    // At revision 12, "c:11" is now refused while "c:12" gives an empty page. A bootstrap begun at
    // 10 can still finish, but its final "c:10" is refused too. The entities themselves are kept.
    a.floor = a.revision;
    a.changes.clear();
}

QJsonObject SyncServiceState::retentionPlan(const QString &userId)
{
    const Account &a = account(userId);
    QJsonObject plan { { "keepBookIds", QJsonArray::fromStringList(a.keepBookIds) },
                       { "purgeBookIds", QJsonArray::fromStringList(a.purgeBookIds) },
                       { "revision", a.planRevision } };
    if (a.graceUntil)
        plan.insert("graceUntil", *a.graceUntil);
    return plan;
}

// All checks run before the plan is touched, so a refused request leaves it as it was. The
// revision is compared before the ids, so a client with an outdated plan gets the 409 and the
// current revision rather than a complaint about its books.
ServiceReply SyncServiceState::saveKeepList(const QString &userId, const QJsonObject &body)
{
    Account &a = account(userId);
    const QJsonValue revision = body.value("revision");
    const QJsonValue keep = body.value("keepBookIds");
    if (!revision.isDouble() || !keep.isArray())
        return ServiceReply::error(400, QStringLiteral("invalid_body"));
    if (!a.graceUntil)
        return ServiceReply::error(404, QStringLiteral("retention_plan_not_found"));
    // A number that is not whole, such as 1.5, reads as -1 and so does not match a plan revision
    // counted up from 0.
    if (revision.toInteger(-1) != a.planRevision)
        return ServiceReply::json(
            409,
            QJsonObject { { "code", "sync_revision_conflict" }, { "revision", a.planRevision } });
    // Both lists together form the plan, so a book marked for purging by an earlier save can be
    // kept again by a later one.
    const QStringList books = a.keepBookIds + a.purgeBookIds;
    QSet<QString> kept;
    for (const QJsonValue &id : keep.toArray()) {
        if (!id.isString() || !books.contains(id.toString()))
            return ServiceReply::error(400, QStringLiteral("invalid_body"));
        kept.insert(id.toString());
    }
    a.keepBookIds.clear();
    a.purgeBookIds.clear();
    // With keep [A, B] and purge [C], a request for [C, A] gives keep [A, C] and purge [B]: the
    // plan's order counts, not the request's, and repeated ids have no effect.
    for (const QString &id : books)
        (kept.contains(id) ? a.keepBookIds : a.purgeBookIds).append(id);
    ++a.planRevision;
    if (onChanged)
        onChanged();
    return ServiceReply::json(retentionPlan(userId));
}

void SyncServiceState::removeAccount(const QString &userId)
{
    // Drops the whole entry, so the next account() call for this user creates a blank one at
    // revision 0. Feed cursors the old account gave out above that are then refused.
    m_accounts.remove(userId);
    files.forgetAccount(userId);
    if (onChanged)
        onChanged();
}

QJsonObject SyncServiceState::toJson() const
{
    QJsonObject out;
    for (auto it = m_accounts.constBegin(); it != m_accounts.constEnd(); ++it) {
        QJsonObject entities;
        for (auto e = it->entities.constBegin(); e != it->entities.constEnd(); ++e)
            entities.insert(e.key(), *e);
        QJsonArray changes;
        // Saved as an array of [revision, key] pairs because the order of the log has to survive.
        for (const auto &[revision, key] : it->changes)
            changes.append(QJsonArray { revision, key });
        QJsonObject answered;
        for (auto r = it->answered.constBegin(); r != it->answered.constEnd(); ++r)
            answered.insert(r.key(), *r);
        out.insert(it.key(),
                   QJsonObject { { "revision", it->revision },
                                 { "floor", it->floor },
                                 { "entities", entities },
                                 { "changes", changes },
                                 { "answered", answered },
                                 { "consent", it->consent },
                                 { "consentPosts", it->consentPosts } });
        // QJsonObject hands out values as copies, so the additions below take effect only through
        // the second insert at the end of the loop.
        QJsonObject account = out.value(it.key()).toObject();
        QJsonObject deviceConsents;
        for (auto c = it->deviceConsents.constBegin(); c != it->deviceConsents.constEnd(); ++c)
            deviceConsents.insert(c.key(), *c);
        account.insert("deviceConsents", deviceConsents);
        // Left out when there is no grace period, which is how restore() tells the two cases
        // apart.
        if (it->graceUntil)
            account.insert("graceUntil", *it->graceUntil);
        account.insert("keepBookIds", QJsonArray::fromStringList(it->keepBookIds));
        account.insert("purgeBookIds", QJsonArray::fromStringList(it->purgeBookIds));
        account.insert("planRevision", it->planRevision);
        out.insert(it.key(), account);
    }
    return out;
}

// Replaces all accounts, including those the saved object does not name. Values are set directly
// instead of through store(), so revisions, cursors and remembered answers that clients rely on
// stay valid, and onChanged is not called. A missing field reads as zero or empty.
void SyncServiceState::restore(const QJsonObject &saved)
{
    m_accounts.clear();
    for (auto it = saved.constBegin(); it != saved.constEnd(); ++it) {
        const QJsonObject o = it->toObject();
        Account a;
        a.revision = o.value("revision").toInteger();
        a.floor = o.value("floor").toInteger();
        const QJsonObject entities = o.value("entities").toObject();
        for (auto e = entities.constBegin(); e != entities.constEnd(); ++e)
            a.entities.insert(e.key(), e->toObject());
        for (const QJsonValue &c : o.value("changes").toArray())
            a.changes.append({ c.toArray().at(0).toInteger(), c.toArray().at(1).toString() });
        const QJsonObject answered = o.value("answered").toObject();
        for (auto r = answered.constBegin(); r != answered.constEnd(); ++r)
            a.answered.insert(r.key(), r->toObject());
        a.consent = o.value("consent").toObject();
        a.consentPosts = o.value("consentPosts").toInt();
        const QJsonObject deviceConsents = o.value("deviceConsents").toObject();
        for (auto c = deviceConsents.constBegin(); c != deviceConsents.constEnd(); ++c)
            a.deviceConsents.insert(c.key(), c->toObject());
        if (o.value("graceUntil").isString())
            a.graceUntil = o.value("graceUntil").toString();
        for (const QJsonValue &id : o.value("keepBookIds").toArray())
            a.keepBookIds.append(id.toString());
        for (const QJsonValue &id : o.value("purgeBookIds").toArray())
            a.purgeBookIds.append(id.toString());
        a.planRevision = o.value("planRevision").toInteger();
        m_accounts.insert(it.key(), a);
    }
}

} // namespace folivo
