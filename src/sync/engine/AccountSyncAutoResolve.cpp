// Conflicts settled without the user: by the times both sides carry, the
// later side winning and the cloud winning ties. Only times written into the
// records by the devices are compared, never the service's own dates or this
// device's clock, so every device of the account decides a conflict alike.
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPull.h"

#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "sync/journal/SyncDate.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSyncAuto, "folivo.sync.conflicts")

JSONValue::Object objectOf(const std::optional<JSONValue> &payload)
{
    return payload && payload->isObject() ? payload->toObject() : JSONValue::Object {};
}

std::optional<QDateTime> stringDate(const JSONValue::Object &payload, const QString &field)
{
    const JSONValue value = payload.value(field);
    return value.isString() ? parseSyncDate(value.toString()) : std::nullopt;
}

// A time given as a number: seconds since 1970, or milliseconds when above
// 1e11. Numbers beyond any date (or not finite) give none.
std::optional<QDateTime> numberDate(double n)
{
    const double seconds = n > 100000000000.0 ? n / 1000.0 : n;
    constexpr double limit = 1.0e13; // some 300,000 years either way
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

// A time as the collection store writes it into its payloads: seconds
// since 2001 as a number, or a sync date text.
std::optional<QDateTime> storeDate(const JSONValue &value)
{
    if (value.isString())
        return parseSyncDate(value.toString());
    if (value.isNumber()) {
        const QDateTime at = Json::fromReferenceSeconds(value.toNumber());
        return at.isValid() ? std::optional(at) : std::nullopt;
    }
    return std::nullopt;
}

// A collection's or bookmark's own time ("updatedAt", else "createdAt") as
// its store wrote it.
std::optional<QDateTime> storeTimestamp(const JSONValue::Object &payload)
{
    for (const QString &field : { QStringLiteral("updatedAt"), QStringLiteral("createdAt") }) {
        const JSONValue value = payload.value(field);
        if (value.isString() || value.isNumber())
            return storeDate(value);
    }
    return std::nullopt;
}

const QString nameTimeKey = QStringLiteral("nameUpdatedAt");
const QString memberTimesKey = QStringLiteral("bookIdsUpdatedAt");

// Per book id, when the side put it in or took it out (ids whose time does
// not read are left out); none when the side keeps no such times.
std::optional<QMap<QString, QDateTime>> memberTimes(const JSONValue::Object &payload)
{
    const auto found = payload.constFind(memberTimesKey);
    if (found == payload.cend() || !found->isObject())
        return std::nullopt;
    QMap<QString, QDateTime> times;
    const JSONValue::Object entries = found->toObject();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (const std::optional<QDateTime> at = storeDate(it.value()))
            times.insert(it.key(), *at);
    }
    return times;
}

// Missing times count as the distant past: `a` is later only when it exists
// and `b` is missing or earlier.
bool isLater(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    return a && (!b || *a > *b);
}

QStringList memberIds(const JSONValue::Object &payload)
{
    QStringList ids;
    for (const JSONValue &id : payload.value(QStringLiteral("bookIds")).toArray()) {
        if (id.isString() && !ids.contains(id.toString()))
            ids.append(id.toString());
    }
    return ids;
}

// `winner` with the fields only `other` changed since `base` (one both
// changed stays the winner's).
JSONValue::Object mergeFields(const JSONValue::Object &base, const JSONValue::Object &other,
                              JSONValue::Object winner)
{
    for (auto it = other.cbegin(); it != other.cend(); ++it) {
        const auto before = base.constFind(it.key());
        const bool changedThere = before == base.cend() || *before != it.value();
        const auto kept = winner.constFind(it.key());
        const bool changedHere = before == base.cend() ? kept != winner.cend()
                                                       : kept == winner.cend() || *kept != *before;
        if (changedThere && !changedHere)
            winner.insert(it.key(), it.value());
    }
    return winner;
}

// `payload` and `members` (merged without the times of each change) with
// the name and each member the later side's, where both sides' payloads tell
// when they changed them.
void mergeByChangeTimes(const JSONValue::Object &mine, const JSONValue::Object &theirs,
                        QStringList &members, JSONValue::Object &payload)
{
    // The name: where both sides tell when they gave it, the later name (the
    // cloud's on a tie), whatever the time of a later change of the members.
    const JSONValue::Object *named = nullptr;
    const std::optional<QDateTime> nameHere = storeDate(mine.value(nameTimeKey));
    const std::optional<QDateTime> nameThere = storeDate(theirs.value(nameTimeKey));
    if (nameHere && nameThere) {
        named = isLater(nameHere, nameThere) ? &mine : &theirs;
        payload.insert(QStringLiteral("name"), named->value(QStringLiteral("name")));
    } else {
        // The name chosen without times keeps the time of the side it came
        // from, if that side kept one.
        const JSONValue name = payload.value(QStringLiteral("name"));
        for (const JSONValue::Object *side : { &theirs, &mine }) {
            if (side->value(QStringLiteral("name")) == name && side->contains(nameTimeKey)
                && (!named
                    || isLater(storeDate(side->value(nameTimeKey)),
                               storeDate(named->value(nameTimeKey)))))
                named = side;
        }
    }
    if (named && named->contains(nameTimeKey))
        payload.insert(nameTimeKey, named->value(nameTimeKey));
    else
        payload.remove(nameTimeKey);

    // The members: each book goes to the side that changed it later (the
    // cloud on a tie); one only a side timed is that side's, as the other
    // never changed it since it kept times; one neither timed (put in before
    // times were kept) keeps the merge made without times.
    const std::optional<QMap<QString, QDateTime>> timesHere = memberTimes(mine);
    const std::optional<QMap<QString, QDateTime>> timesThere = memberTimes(theirs);
    const QStringList here = memberIds(mine);
    const QStringList there = memberIds(theirs);
    if (!timesHere && !timesThere) {
        payload.remove(memberTimesKey);
        return;
    }
    if (!timesHere || !timesThere) {
        // One side keeps no times (an older device): the merge made without
        // them stands, and the kept times stay only where they agree with it.
        const bool fromHere = timesHere.has_value();
        const QMap<QString, QDateTime> &kept = fromHere ? *timesHere : *timesThere;
        const QStringList &side = fromHere ? here : there;
        const JSONValue::Object entries
            = (fromHere ? mine : theirs).value(memberTimesKey).toObject();
        JSONValue::Object agreed;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (kept.contains(it.key()) && side.contains(it.key()) == members.contains(it.key()))
                agreed.insert(it.key(), it.value());
        }
        payload.insert(memberTimesKey, JSONValue(agreed));
        return;
    }
    const JSONValue::Object entriesHere = mine.value(memberTimesKey).toObject();
    const JSONValue::Object entriesThere = theirs.value(memberTimesKey).toObject();
    QStringList ids = there + here;
    ids.append(timesHere->keys());
    ids.append(timesThere->keys());
    ids.removeDuplicates();
    QStringList decided;
    JSONValue::Object times;
    for (const QString &id : std::as_const(ids)) {
        const auto atHere = timesHere->constFind(id);
        const auto atThere = timesThere->constFind(id);
        const bool timedHere = atHere != timesHere->cend();
        const bool timedThere = atThere != timesThere->cend();
        bool in = members.contains(id);
        if (timedHere || timedThere) {
            const bool hereWins = timedHere && (!timedThere || *atHere > *atThere);
            in = hereWins ? here.contains(id) : there.contains(id);
            times.insert(id, hereWins ? entriesHere.value(id) : entriesThere.value(id));
        }
        if (in)
            decided.append(id);
    }
    members = decided;
    payload.insert(memberTimesKey, JSONValue(times));
}

} // namespace

std::optional<JSONValue> AccountSyncConflictResolver::mergedCollectionPayload(
    const std::optional<AccountSyncEntity> &base, const JSONValue &local, const JSONValue &cloud,
    bool localWins, const QList<JSONValue> &earlierHere)
{
    if (!local.isObject() || !cloud.isObject())
        return std::nullopt;
    const JSONValue::Object before = base && !base->deletedAt && base->payload.isObject()
        ? base->payload.toObject()
        : JSONValue::Object {};
    const QStringList was = memberIds(before);
    const QStringList here = memberIds(local.toObject());
    const QStringList there = memberIds(cloud.toObject());
    // Taken out here: members of the base that the newest change no longer
    // holds, and members an earlier change of this device's added and a
    // later one took out again. Such an addition may have reached the
    // account (a batch applied whose answer was lost), and the cloud's copy
    // of the book is then this device's own; but a cloud version made after
    // the removal holds the book by another device's doing, which the
    // removal could not have seen: it stays.
    QSet<QString> removedHere;
    for (const QString &id : was) {
        if (!here.contains(id))
            removedHere.insert(id);
    }
    const std::optional<QDateTime> cloudTime = payloadTimestamp(cloud);
    QList<JSONValue> changes = earlierHere;
    changes.append(local);
    QHash<QString, std::optional<QDateTime>> takenOutAt; // members held, then not
    QSet<QString> held;
    for (const JSONValue &change : std::as_const(changes)) {
        if (!change.isObject())
            continue;
        const QStringList members = memberIds(change.toObject());
        for (const QString &id : std::as_const(held)) {
            if (!members.contains(id) && !takenOutAt.contains(id))
                takenOutAt.insert(id, payloadTimestamp(change));
        }
        for (const QString &id : members) {
            held.insert(id);
            takenOutAt.remove(id);
        }
    }
    for (auto it = takenOutAt.cbegin(); it != takenOutAt.cend(); ++it) {
        if (!here.contains(it.key()) && !isLater(cloudTime, it.value()))
            removedHere.insert(it.key());
    }
    // What either side added since the base, less what either side took out:
    // a book stays when neither removed it.
    QStringList merged;
    for (const QString &id : there) {
        if (!removedHere.contains(id))
            merged.append(id);
    }
    // Added here: what the base lacked, and what an earlier change here took
    // out and the newest put back (the base held it, but the other side's
    // removal never saw it put back).
    const auto takenOutEarlierHere = [&earlierHere](const QString &id) {
        return std::any_of(
            earlierHere.cbegin(), earlierHere.cend(), [&id](const JSONValue &change) {
                return change.isObject() && !memberIds(change.toObject()).contains(id);
            });
    };
    for (const QString &id : here) {
        if ((!was.contains(id) || takenOutEarlierHere(id)) && !merged.contains(id))
            merged.append(id);
    }
    // The name is the side's that changed it; both did: the later side's.
    JSONValue::Object payload = localWins ? mergeFields(before, cloud.toObject(), local.toObject())
                                          : mergeFields(before, local.toObject(), cloud.toObject());
    // The later side by when each changed the field itself: a name given
    // here before a later change of the members is as old as its own change.
    const JSONValue::Object mine = local.toObject();
    const JSONValue::Object theirs = cloud.toObject();
    const std::optional<QDateTime> theirTime = payloadTimestamp(cloud);
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
        const QString &field = it.key();
        if (field == QLatin1String("bookIds") || field == QLatin1String("updatedAt")
            || field == QLatin1String("createdAt") || field == nameTimeKey
            || field == memberTimesKey || !theirs.contains(field))
            continue;
        const JSONValue was = before.value(field);
        if (it.value() == was || theirs.value(field) == was || it.value() == theirs.value(field))
            continue; // not changed on both sides
        std::optional<QDateTime> givenHere = payloadTimestamp(local);
        for (qsizetype i = earlierHere.size() - 1; i >= 0; --i) {
            if (!earlierHere.at(i).isObject()
                || earlierHere.at(i).toObject().value(field) != it.value())
                break;
            givenHere = payloadTimestamp(earlierHere.at(i));
        }
        payload.insert(field, isLater(givenHere, theirTime) ? it.value() : theirs.value(field));
    }
    mergeByChangeTimes(mine, theirs, merged, payload);
    JSONValue::Array ids;
    for (const QString &id : std::as_const(merged))
        ids.append(JSONValue(id));
    payload.insert(QStringLiteral("bookIds"), JSONValue(ids));
    return JSONValue(payload);
}

std::optional<JSONValue>
AccountSyncConflictResolver::mergedBookPayload(const std::optional<AccountSyncEntity> &base,
                                               const JSONValue &local, const JSONValue &cloud)
{
    if (!local.isObject() || !cloud.isObject())
        return std::nullopt;
    const JSONValue::Object was
        = base && base->payload.isObject() ? base->payload.toObject() : JSONValue::Object {};
    // A field only this device changed since the base (a title here, an
    // author there) is this device's; one both changed is the cloud's, as
    // the rule for the whole record has it.
    return JSONValue(mergeFields(was, local.toObject(), cloud.toObject()));
}

std::optional<JSONValue> AccountSyncConflictResolver::mergedPayload(
    const QString &kind, const std::optional<AccountSyncEntity> &base,
    const AccountSyncMutation &last, const AccountSyncEntity &cloud, bool localWins,
    const QList<AccountSyncMutation> &queued)
{
    if (!last.payload || last.action != QLatin1String("upsert") || cloud.deletedAt)
        return std::nullopt;
    if (kind == QLatin1String("collection")) {
        QList<JSONValue> earlier;
        for (const AccountSyncMutation &m : queued) {
            if (m.operationId != last.operationId && m.payload)
                earlier.append(*m.payload);
        }
        return mergedCollectionPayload(base, *last.payload, cloud.payload, localWins, earlier);
    }
    if (kind == QLatin1String("book"))
        return mergedBookPayload(base, *last.payload, cloud.payload);
    return std::nullopt;
}

std::optional<AccountSyncEntity>
AccountSyncConflictResolver::mergeBase(const QString &key, const AccountSyncEntity &cloud) const
{
    const auto known = m_engine.m_state.entities.constFind(key);
    if (known == m_engine.m_state.entities.constEnd())
        return std::nullopt;
    AccountSyncEntity base = *known;
    if (cloud.kind != QLatin1String("book") || !base.payload.isObject()
        || !cloud.payload.isObject())
        return base;
    const JSONValue::Object there = cloud.payload.toObject();
    JSONValue::Object was = base.payload.toObject();
    // The newest queued change is the one merged; those before it may have
    // reached the account already.
    const std::optional<AccountSyncMutation> newest = m_engine.m_state.newestPending(key);
    for (const AccountSyncMutation &m : m_engine.m_state.pending) {
        if (m.key() != key || (newest && m.operationId == newest->operationId) || !m.payload
            || !m.payload->isObject())
            continue;
        const JSONValue::Object sent = m.payload->toObject();
        for (const QString &field : { QStringLiteral("title"), QStringLiteral("author") }) {
            const auto mine = sent.constFind(field);
            const auto theirs = there.constFind(field);
            if (mine != sent.constEnd() && theirs != there.constEnd() && *mine == *theirs)
                was.insert(field, *theirs);
        }
    }
    base.payload = JSONValue(was);
    return base;
}

std::optional<QDateTime>
AccountSyncConflictResolver::collectionDeletedHereLater(const AccountSyncEntity &entity) const
{
    CollectionStore *store = m_engine.m_stores.collections;
    if (!store || entity.kind != QLatin1String("collection") || entity.deletedAt)
        return std::nullopt;
    const QList<BookCollection> &held = store->collections();
    if (std::any_of(held.cbegin(), held.cend(),
                    [&entity](const BookCollection &c) { return c.id == entity.id; }))
        return std::nullopt;
    const std::optional<QDateTime> deleted = store->tombstoneDate(entity.id);
    if (!deleted)
        return std::nullopt;
    // The latest change the version holds (without any time, none later).
    const JSONValue::Object payload = objectOf(entity.payload);
    std::optional<QDateTime> latest = storeTimestamp(payload);
    const auto later = [&latest](const std::optional<QDateTime> &at) {
        if (isLater(at, latest))
            latest = at;
    };
    later(storeDate(payload.value(nameTimeKey)));
    if (const std::optional<QMap<QString, QDateTime>> times = memberTimes(payload)) {
        for (const QDateTime &at : *times)
            later(at);
    }
    if (!isLater(*deleted, latest))
        return std::nullopt;
    return deleted;
}

std::optional<QDateTime>
AccountSyncConflictResolver::bookmarkDeletedHereLater(const AccountSyncEntity &entity) const
{
    if (entity.kind != QLatin1String("bookmark") || entity.deletedAt || !entity.bookId)
        return std::nullopt;
    const JSONValue::Object payload = objectOf(entity.payload);
    const JSONValue position = payload.value(QStringLiteral("position"));
    if (!position.isString())
        return std::nullopt;
    const QString at = position.toString();
    // The kept removal first: a lookup, where the book's bookmarks are parsed.
    const std::optional<QDateTime> deleted = Bookmarks::removalTime(*entity.bookId, at);
    // The bookmark's own time, as its store wrote it (without one, older).
    if (!deleted || !isLater(*deleted, storeTimestamp(payload)))
        return std::nullopt;
    const QList<BookmarkEntry> held = Bookmarks::load(*entity.bookId);
    if (std::any_of(held.cbegin(), held.cend(),
                    [&at](const BookmarkEntry &b) { return b.position == at; }))
        return std::nullopt;
    return deleted;
}

std::optional<QDateTime>
AccountSyncConflictResolver::deletedHereLater(const AccountSyncEntity &entity) const
{
    if (const std::optional<QDateTime> collection = collectionDeletedHereLater(entity))
        return collection;
    return bookmarkDeletedHereLater(entity);
}

void AccountSyncConflictResolver::queueDeletionAgain(const AccountSyncEntity &entity,
                                                     const QDateTime &deletedAt)
{
    m_engine.m_state.recordMutation(entity.kind, entity.id, QStringLiteral("delete"),
                                    entity.bookId);
    if (!m_engine.m_state.pending.isEmpty() && m_engine.m_state.pending.last().hasKey(entity.key()))
        m_engine.m_state.pending.last().deletedAt = formatSyncDate(deletedAt);
    ++m_engine.m_stateRevision;
}

std::optional<AccountSyncEntity>
AccountSyncConflictResolver::takeInQueuedChange(const AccountSyncEntity &cloud)
{
    const QString key = cloud.key();
    const std::optional<AccountSyncMutation> last = m_engine.m_state.newestPending(key);
    if (!last)
        return std::nullopt;
    const std::optional<AccountSyncEntity> base = mergeBase(key, cloud);
    const bool localWins
        = isLater(payloadTimestamp(last->payload), payloadTimestamp(cloud.payload));
    const std::optional<JSONValue> merged
        = mergedPayload(cloud.kind, base, *last, cloud, localWins, localChanges(key));
    if (!merged)
        return std::nullopt;
    // The queued change is based on the version the journal is about to
    // replace: it goes again as the merge, against the cloud's revision. What
    // it held that the merge lost (a field both changed) stays recoverable.
    for (const AccountSyncMutation &m : std::as_const(m_engine.m_state.pending)) {
        if (m.key() == key)
            m_engine.m_state.reviewedConflictCopies.append(m);
    }
    m_engine.m_state.pending.removeIf(
        [&key](const AccountSyncMutation &m) { return m.key() == key; });
    ++m_engine.m_stateRevision;
    AccountSyncEntity shown = cloud;
    shown.payload = *merged;
    if (*merged != cloud.payload) {
        AccountSyncMutation change = *last;
        change.payload = merged;
        requeue(change, cloud);
    }
    return shown;
}

std::optional<QDateTime>
AccountSyncConflictResolver::payloadTimestamp(const std::optional<JSONValue> &payload)
{
    if (!payload || !payload->isObject())
        return std::nullopt;
    const JSONValue::Object object = payload->toObject();
    for (const QString &field : { QStringLiteral("updatedAt"), QStringLiteral("createdAt") }) {
        const JSONValue value = object.value(field);
        std::optional<QDateTime> at;
        if (value.isString())
            at = parseSyncDate(value.toString());
        else if (value.isNumber())
            at = numberDate(value.toNumber());
        if (at)
            return at;
    }
    return std::nullopt;
}

AccountSyncConflictResolver::AutoDecision AccountSyncConflictResolver::decideAutomatically(
    const AccountSyncEntity &recorded, const AccountSyncEntity &cloud,
    const std::optional<AccountSyncMutation> &last) const
{
    const QString &kind = recorded.kind;
    if (kind == QLatin1String("progress")) {
        const QString book = recorded.bookId ? *recorded.bookId : recorded.id;
        if (book.isEmpty() || !isValidSyncId(book))
            return AutoDecision::Skip;
        const std::optional<QDateTime> cloudTime
            = stringDate(objectOf(cloud.payload), QStringLiteral("updatedAt"));
        std::optional<QDateTime> localTime;
        if (last && last->payload && last->payload->isObject())
            localTime = stringDate(last->payload->toObject(), QStringLiteral("updatedAt"));
        if (!localTime) {
            const QDateTime stored = m_engine.m_storage.defaults().date(
                m_engine.pull().progressKey(book, QStringLiteral("updatedAt")));
            if (stored.isValid())
                localTime = stored;
        }
        return isLater(localTime, cloudTime) ? AutoDecision::KeepLocal
                                             : AutoDecision::WriteCloudProgress;
    }
    const bool inBook = kind == QLatin1String("thread") || kind == QLatin1String("message")
        || kind == QLatin1String("bookmark");
    if (inBook || kind == QLatin1String("collection")) {
        // Collections belong to no book; the others need theirs.
        if (inBook && !recorded.bookId && !cloud.bookId)
            return AutoDecision::Skip;
        std::optional<QDateTime> cloudTime = payloadTimestamp(JSONValue(objectOf(cloud.payload)));
        std::optional<QDateTime> localTime = last && last->payload
            ? payloadTimestamp(JSONValue(objectOf(last->payload)))
            : std::nullopt;
        // A deletion is weighed by when the person made it, if known, against
        // the time the stores wrote (seconds since 2001 when a number).
        if (last && last->action == QLatin1String("delete") && last->deletedAt) {
            localTime = parseSyncDate(*last->deletedAt);
            cloudTime = storeTimestamp(objectOf(cloud.payload));
        }
        const bool messageDeletion = kind == QLatin1String("message") && last
            && last->kind == QLatin1String("message") && last->action == QLatin1String("delete")
            && !cloud.deletedAt;
        return isLater(localTime, cloudTime) || messageDeletion ? AutoDecision::KeepLocal
                                                                : AutoDecision::TakeCloud;
    }
    if (kind == QLatin1String("book")) {
        const QString action = last ? last->action : QString();
        // Deleted in the cloud while this device changed the book or what is
        // inside it: the deletion wins over the changes it meets (the book
        // goes to Recently Deleted here too, a title or author changed here
        // stays among the reviewed copies), and what changed inside the book
        // goes on to the account, so a restore brings it back.
        if (action == QLatin1String("delete") || action == QLatin1String("purge")
            || action == QLatin1String("restore")) {
            if (cloud.deletedAt && action != QLatin1String("restore"))
                return AutoDecision::Drop; // the cloud already deleted it
            return AutoDecision::KeepLocal;
        }
        return AutoDecision::TakeCloud;
    }
    return AutoDecision::Skip;
}

QCoro::Task<Expected<bool>> AccountSyncConflictResolver::resolveConflictsAutomatically()
{
    if (m_engine.m_state.conflicts.isEmpty())
        co_return false;
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const std::optional<QString> account = m_engine.m_loadedAccount;
    const QMap<QString, AccountSyncEntity> snapshot = m_engine.m_state.conflicts;
    bool resolved = false;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const QString key = it.key();
        if (!m_engine.m_state.conflicts.contains(key))
            continue;
        const AccountSyncEntity cloud = cloudVersion(key);
        const QList<AccountSyncMutation> local = localChanges(key);
        const std::optional<AccountSyncMutation> last
            = local.isEmpty() ? std::nullopt : std::optional(local.last());
        AutoDecision decision = decideAutomatically(it.value(), cloud, last);
        if (decision == AutoDecision::Skip)
            continue;
        // Two devices changing one collection's members: both keep what they
        // added, against the version this device last had of it.
        std::optional<JSONValue> merged;
        const std::optional<AccountSyncEntity> base = mergeBase(key, cloud);
        if (last && (decision == AutoDecision::KeepLocal || decision == AutoDecision::TakeCloud)) {
            merged = mergedPayload(it.value().kind, base, *last, cloud,
                                   decision == AutoDecision::KeepLocal, local);
            if (merged && *merged == cloud.payload) {
                merged.reset();
                decision = AutoDecision::TakeCloud;
            }
        }
        m_engine.m_state.entities.insert(key, cloud);
        ++m_engine.m_stateRevision;
        m_engine.m_state.reviewedConflictCopies.append(local);
        ++m_engine.m_stateRevision;
        m_engine.m_state.pending.removeIf(
            [&key](const AccountSyncMutation &m) { return m.key() == key; });
        ++m_engine.m_stateRevision;
        // What this device shows: the merge, else the cloud's version when it won.
        std::optional<AccountSyncEntity> shown;
        if (merged) {
            AccountSyncMutation change = *last;
            change.payload = merged;
            requeue(change, cloud);
            shown = cloud;
            shown->payload = *merged;
        } else if (decision == AutoDecision::KeepLocal && last) {
            // A book renamed here and then deleted: the rename goes first
            // (merged with the cloud's record), so a restore brings it back.
            if (last->kind == QLatin1String("book") && last->action == QLatin1String("delete")
                && !cloud.deletedAt) {
                for (qsizetype i = local.size() - 1; i >= 0; --i) {
                    if (local.at(i).action != QLatin1String("upsert") || !local.at(i).payload)
                        continue;
                    const std::optional<JSONValue> renamed
                        = mergedBookPayload(base, *local.at(i).payload, cloud.payload);
                    if (renamed && *renamed != cloud.payload) {
                        AccountSyncMutation change = local.at(i);
                        change.payload = renamed;
                        requeue(change, cloud);
                    }
                    break;
                }
            }
            requeue(*last, cloud);
        } else if (decision == AutoDecision::TakeCloud) {
            shown = cloud;
        }
        if (shown) {
            const Expected<void> applied = co_await applyCloudVersion(*shown);
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            if (!applied)
                co_return applied.error();
            if (account) {
                if (const Expected<void> current = m_engine.ensureAccountCurrent(*account);
                    !current)
                    co_return current.error();
            }
        } else if (decision == AutoDecision::WriteCloudProgress) {
            const JSONValue::Object payload = objectOf(cloud.payload);
            if (payload.value(QStringLiteral("unitUid")).isString()) {
                const QString book = it.value().bookId ? *it.value().bookId : it.value().id;
                m_engine.pull().writeProgress(book, payload,
                                              stringDate(payload, QStringLiteral("updatedAt")));
            }
        }
        m_engine.m_state.conflicts.remove(key);
        ++m_engine.m_stateRevision;
        resolved = true;
        qCInfo(lcSyncAuto, "sync.conflicts resolved automatically kind=%s decision=%d",
               qUtf8Printable(it.value().kind), int(decision));
    }
    if (resolved) {
        m_engine.journalKeeper().saveState();
        publishConflictCount();
        Q_EMIT m_engine.entitiesChanged();
    }
    co_return resolved;
}

} // namespace folivo
