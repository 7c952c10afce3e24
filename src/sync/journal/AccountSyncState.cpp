/*
 * Converts the journal state to and from JSON, carries changes from one save to the next and turns
 * local edits into queued mutations. For a save, take reduces the state to the touched records and
 * applyTo lays them over a copy that stands at the save before. Local edits go through
 * recordMutation, which drops those that add nothing or would revive something deleted and appends
 * the rest to pending. That list runs from oldest to newest, so searches for the latest change
 * start at its end.
 */
#include "sync/journal/AccountSyncState.h"

#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace folivo {

namespace {

// A QSet has no fixed order; sorting makes equal sets give equal JSON and a repeatable order of
// queued deletions.
QList<QString> sortedList(const QSet<QString> &set)
{
    QList<QString> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

// A missing key or null is the empty value; anything else must decode.
template <typename T> T optionalOrEmpty(JsonReader &r, const char *key)
{
    return r.optional<T>(key).value_or(T {});
}

} // namespace

QString newSyncOperationId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Only "pending" is required; the other keys may be missing and then take their empty value. A
// field added here also belongs in toJson, in take and applyTo, and in the change log's
// applyChanges, or it is lost on one of those ways.
JsonResult<AccountSyncState> AccountSyncState::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    AccountSyncState s;
    // A journal without a version is read as version 1.
    s.schemaVersion = r.optional<qint64>("schemaVersion").value_or(1);
    if (r.ok() && s.schemaVersion != 1) {
        JsonError e = JsonError::invalid(QStringLiteral("Unsupported sync journal version"));
        return e.underKey(u"schemaVersion");
    }
    // Null is reported apart from the general read below, with its own error kind.
    if (r.ok() && obj.value(QLatin1String("pending")).isNull())
        r.fail("pending", QStringLiteral("null where a list is required"), JsonError::Kind::Null);
    s.pending = r.required<QList<AccountSyncMutation>>("pending");
    s.cursor = r.optional<QString>("cursor");
    s.migrationCompleted = r.optional<bool>("migrationCompleted").value_or(false);
    s.entities = optionalOrEmpty<QMap<QString, AccountSyncEntity>>(r, "entities");
    s.files = optionalOrEmpty<QMap<QString, AccountSyncFile>>(r, "files");
    s.uploads = optionalOrEmpty<QMap<QString, QString>>(r, "uploads");
    s.installedFiles = optionalOrEmpty<QMap<QString, QMap<QString, QString>>>(r, "installedFiles");
    // Sets are stored as lists, so a repeated entry collapses here.
    const QList<QString> migrated = optionalOrEmpty<QList<QString>>(r, "migratedBooks");
    s.migratedBooks = QSet<QString>(migrated.begin(), migrated.end());
    const QList<QString> legacy = optionalOrEmpty<QList<QString>>(r, "legacyBooks");
    s.legacyBooks = QSet<QString>(legacy.begin(), legacy.end());
    s.dirtyBooks = optionalOrEmpty<QMap<QString, qint64>>(r, "dirtyBooks");
    s.publishRetryAfter = optionalOrEmpty<QMap<QString, QDateTime>>(r, "publishRetryAfter");
    s.conflicts = optionalOrEmpty<QMap<QString, AccountSyncEntity>>(r, "conflicts");
    s.reviewedConflictCopies
        = optionalOrEmpty<QList<AccountSyncMutation>>(r, "reviewedConflictCopies");
    return r.result(std::move(s));
}

QJsonObject AccountSyncState::toJson() const
{
    JsonWriter w;
    w.write("schemaVersion", schemaVersion).write("cursor", cursor);
    w.write("migrationCompleted", migrationCompleted).write("entities", entities.map());
    w.write("files", files.map()).write("pending", pending).write("uploads", uploads.map());
    w.write("installedFiles", installedFiles.map());
    w.write("migratedBooks", sortedList(migratedBooks));
    w.write("legacyBooks", sortedList(legacyBooks)).write("dirtyBooks", dirtyBooks.map());
    w.write("conflicts", conflicts.map()).write("reviewedConflictCopies", reviewedConflictCopies);
    w.write("publishRetryAfter", publishRetryAfter.map());
    return w.object();
}

JsonResult<AccountSyncState> AccountSyncState::fromBytes(const QByteArray &bytes)
{
    return Json::fromBytes<AccountSyncState>(bytes);
}

// The compact form has no line breaks or padding and, with the sets sorted, does not depend on
// hash order.
QByteArray AccountSyncState::toBytes() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// Gives either just the records touched since the save numbered base or, when those notes cannot
// be relied on, the whole state. The state is not const because its notes are taken from it.
AccountSyncStateChanges AccountSyncStateChanges::take(AccountSyncState &state, quint64 base)
{
    bool replaced = false;
    // Every part is asked, even after one has reported that it was replaced whole, so the notes of
    // all parts are taken in the same step.
    const auto touched = [&replaced](auto &part) {
        bool whole = false;
        QSet<QString> keys = part.takeTouched(&whole);
        replaced = replaced || whole;
        return keys;
    };
    const QSet<QString> entities = touched(state.entities);
    const QSet<QString> conflicts = touched(state.conflicts);
    const QSet<QString> files = touched(state.files);
    const QSet<QString> uploads = touched(state.uploads);
    const QSet<QString> installedFiles = touched(state.installedFiles);
    const QSet<QString> migratedBooks = touched(state.migratedBooks);
    const QSet<QString> legacyBooks = touched(state.legacyBooks);
    const QSet<QString> dirtyBooks = touched(state.dirtyBooks);
    const QSet<QString> publishRetryAfter = touched(state.publishRetryAfter);
    AccountSyncStateChanges c;
    // The touched keys mean something only against the save they follow. A state continuing save 4
    // while base is 6 is copied whole, as is one with base 0 or with a part replaced outright.
    if (replaced || base == 0 || state.lineage.save != base) {
        c.state = state;
        return c;
    }
    c.whole = false;
    // The single values and the two lists are copied in full each time; only the maps and sets are
    // narrowed to their touched keys.
    c.state.schemaVersion = state.schemaVersion;
    c.state.cursor = state.cursor;
    c.state.migrationCompleted = state.migrationCompleted;
    c.state.pending = state.pending;
    c.state.reviewedConflictCopies = state.reviewedConflictCopies;
    c.entities = AccountSyncMapChanges<AccountSyncEntity>::of(state.entities, entities);
    c.conflicts = AccountSyncMapChanges<AccountSyncEntity>::of(state.conflicts, conflicts);
    c.files = AccountSyncMapChanges<AccountSyncFile>::of(state.files, files);
    c.uploads = AccountSyncMapChanges<QString>::of(state.uploads, uploads);
    c.installedFiles
        = AccountSyncMapChanges<QMap<QString, QString>>::of(state.installedFiles, installedFiles);
    c.migratedBooks = AccountSyncSetChanges::of(state.migratedBooks, migratedBooks);
    c.legacyBooks = AccountSyncSetChanges::of(state.legacyBooks, legacyBooks);
    c.dirtyBooks = AccountSyncMapChanges<qint64>::of(state.dirtyBooks, dirtyBooks);
    c.publishRetryAfter
        = AccountSyncMapChanges<QDateTime>::of(state.publishRetryAfter, publishRetryAfter);
    return c;
}

// Unless the changes are whole, the copy must stand exactly at the save they were taken against:
// keys they do not name keep the copy's value, so an older copy would end up as a mixture.
void AccountSyncStateChanges::applyTo(AccountSyncState &copy) const
{
    if (whole) {
        copy = state;
        return;
    }
    copy.schemaVersion = state.schemaVersion;
    copy.cursor = state.cursor;
    copy.migrationCompleted = state.migrationCompleted;
    copy.pending = state.pending;
    copy.reviewedConflictCopies = state.reviewedConflictCopies;
    entities.applyTo(copy.entities.untracked());
    conflicts.applyTo(copy.conflicts.untracked());
    files.applyTo(copy.files.untracked());
    uploads.applyTo(copy.uploads.untracked());
    installedFiles.applyTo(copy.installedFiles.untracked());
    migratedBooks.applyTo(copy.migratedBooks.untracked());
    legacyBooks.applyTo(copy.legacyBooks.untracked());
    dirtyBooks.applyTo(copy.dirtyBooks.untracked());
    publishRetryAfter.applyTo(copy.publishRetryAfter.untracked());
}

QJsonObject AccountSyncState::Batch::toJson() const
{
    // The time of a deletion is the journal's, not the service's.
    QJsonArray wire;
    for (const AccountSyncMutation &m : operations) {
        // The object is a fresh one, so removing the key leaves the queued mutation with its
        // deletion time.
        QJsonObject op = m.toJson();
        op.remove(QLatin1String("deletedAt"));
        wire.append(op);
    }
    JsonWriter w;
    w.write("deviceId", deviceId).write("operations", wire);
    return w.object();
}

// Counts bytes of compact JSON, not characters. A QJsonDocument holds only an object or an array
// at its top, hence the detour for scalars: true is encoded as [true], 6 bytes, and counts as 4.
qsizetype AccountSyncState::encodedSize(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).size();
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).size();
    // A scalar: measured inside an array, less its brackets.
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).size() - 2;
}

// --- Recording local changes

namespace {

// These kinds hang on a book, and recordMutation lets a deleted one come back while its book is
// live.
bool isBookChildKind(const QString &kind)
{
    return kind == QLatin1String("progress") || kind == QLatin1String("bookmark")
        || kind == QLatin1String("thread") || kind == QLatin1String("message");
}

// Two missing payloads are equal; a missing one differs from any present one, even an empty
// object.
bool samePayload(const std::optional<JSONValue> &a, const std::optional<JSONValue> &b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

// Returns a copy, so it stays valid when the queue changes afterwards.
std::optional<AccountSyncMutation> AccountSyncState::newestPending(const QString &key) const
{
    for (qsizetype i = pending.size() - 1; i >= 0; --i) {
        if (pending.at(i).hasKey(key))
            return pending.at(i);
    }
    return std::nullopt;
}

bool AccountSyncState::hasPending(const QString &key) const
{
    return std::any_of(pending.cbegin(), pending.cend(),
                       [&key](const AccountSyncMutation &m) { return m.hasKey(key); });
}

// Looks at all queued mutations of the key, not just the newest: an upsert followed by a deletion
// still counts as a queued upsert.
bool AccountSyncState::hasPendingAction(const QString &key,
                                        std::initializer_list<const char *> actions) const
{
    for (const AccountSyncMutation &m : pending) {
        if (!m.hasKey(key))
            continue;
        for (const char *action : actions) {
            if (m.action == QLatin1String(action))
                return true;
        }
    }
    return false;
}

// Queues one change unless it repeats the newest queued one, would revive something that must stay
// deleted, or equals what is stored. The guards after the first concern upserts alone; a deletion
// or purge is dropped only as a repeat.
void AccountSyncState::recordMutation(const QString &kind, const QString &id, const QString &action,
                                      const std::optional<QString> &bookId,
                                      const std::optional<JSONValue> &payload)
{
    const QString key = accountSyncEntityKey(kind, id);
    const bool upsert = action == QLatin1String("upsert");
    const std::optional<AccountSyncMutation> newest = newestPending(key);
    // A book with no stored record counts as live here, whereas the check on deleted records
    // further down needs the book to be stored.
    const auto bookIsLive = [this](const QString &book) {
        const QString bookKey = accountSyncEntityKey(QStringLiteral("book"), book);
        const auto stored = entities.constFind(bookKey);
        return (stored == entities.constEnd() || !stored->deletedAt)
            && !hasPendingAction(bookKey, { "delete", "purge" });
    };
    if (newest) {
        // Only the newest is compared, so setting X, then Y, then X again queues three upserts and
        // ends at X.
        if (newest->action == action && samePayload(newest->payload, payload))
            return;
        // A bookmark's id is its book and position, so one set again where it
        // was removed is the same record: its upsert follows the queued
        // deletion, or the account keeps the removal while this device shows
        // the bookmark. Anything else deleted stays so.
        if (upsert
            && (newest->action == QLatin1String("purge")
                || (newest->action == QLatin1String("delete")
                    && !(kind == QLatin1String("bookmark") && bookId && bookIsLive(*bookId)))))
            return;
    }
    const auto entity = entities.constFind(key);
    // This looks at the stored record, where the block above looked at the queue; an upsert has to
    // pass both.
    if (upsert && entity != entities.constEnd() && entity->deletedAt) {
        // A child of a live book may come back; anything else deleted stays so.
        if (!isBookChildKind(kind) || !bookId)
            return;
        const auto book = entities.constFind(accountSyncEntityKey(QStringLiteral("book"), *bookId));
        if (book == entities.constEnd() || book->deletedAt)
            return;
    }
    // The stored payload is compared only with nothing queued. With A stored and B queued, setting
    // A again must be queued too, or B would win. For a record not stored yet, an upsert without a
    // payload says nothing and is dropped.
    if (upsert && !newest) {
        if (entity != entities.constEnd()) {
            if (payload && *payload == entity->payload)
                return;
        } else if (!payload) {
            return;
        }
    }
    AccountSyncMutation m;
    m.operationId = newSyncOperationId();
    m.kind = kind;
    m.id = id;
    m.bookId = bookId;
    // The change is based on the stored revision, or on 0 for a record not stored yet.
    m.baseRevision = entity != entities.constEnd() ? entity->revision : 0;
    m.action = action;
    m.payload = payload;
    pending.append(std::move(m));
}

namespace {

// The newest queued book upsert's payload, else the entity's; nullopt with neither.
std::optional<JSONValue::Object> bookSource(const AccountSyncState &state, const QString &key)
{
    for (qsizetype i = state.pending.size() - 1; i >= 0; --i) {
        const AccountSyncMutation &m = state.pending.at(i);
        if (m.key() != key || m.action != QLatin1String("upsert"))
            continue;
        if (m.payload)
            return m.payload->isObject() ? m.payload->toObject() : JSONValue::Object {};
        // An upsert without a payload ends the search; older ones are not consulted and the stored
        // record decides.
        break;
    }
    const auto entity = state.entities.constFind(key);
    if (entity == state.entities.constEnd())
        return std::nullopt;
    return entity->payload.isObject() ? entity->payload.toObject() : JSONValue::Object {};
}

} // namespace

// Returns false for a book that is unknown, deleted, or queued for deletion or purge. True means
// the book can be edited, even when recordMutation finds nothing new to queue.
bool AccountSyncState::recordBookUpsert(const QString &bookId, const QString &title,
                                        const QString &author)
{
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    const auto entity = entities.constFind(key);
    if (entity == entities.constEnd() || entity->deletedAt)
        return false;
    if (hasPendingAction(key, { "delete", "purge" }))
        return false;
    // The upsert carries the whole payload, so it starts from the newest known one; otherwise the
    // members besides title and author would be lost.
    JSONValue::Object base = bookSource(*this, key).value_or(JSONValue::Object {});
    base.insert(QStringLiteral("title"), title);
    base.insert(QStringLiteral("author"), author);
    recordMutation(QStringLiteral("book"), bookId, QStringLiteral("upsert"), std::nullopt,
                   JSONValue(base));
    return true;
}

// Clears the book's dirty mark and the queued changes of its children, settles a conflict of the
// book and then queues the deletion. Earlier deletions, restores and purges of the book go as
// well, so the new one is never dropped as a repeat.
void AccountSyncState::recordBookDeletion(const QString &bookId)
{
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    dirtyBooks.remove(bookId);
    // A title or author changed before the deletion goes first: a restore
    // brings the book back with it.
    pending.removeIf([&](const AccountSyncMutation &m) {
        // Children carry the book's id in bookId, while recordBookUpsert queues the book's own
        // change without one, so that upsert stays.
        return m.bookId == bookId || (m.key() == key && m.action != QLatin1String("upsert"));
    });
    const auto conflict = conflicts.constFind(key);
    if (conflict != conflicts.constEnd()) {
        // Copied before the erase, which ends the life of the entry it points to.
        const AccountSyncEntity cloud = *conflict;
        conflicts.erase(conflict);
        const auto entity = entities.constFind(key);
        const qint64 stored = entity != entities.constEnd() ? entity->revision : 0;
        // Must happen before recordMutation reads the stored revision. With 4 stored and 6 in
        // conflict, the server's record is taken over and the deletion is based on 6.
        if (cloud.revision > stored)
            entities.insert(key, cloud);
    }
    recordMutation(QStringLiteral("book"), bookId, QStringLiteral("delete"));
}

// Queues deletions only: waiting upserts of the messages are dropped first, then each message gets
// one deletion under the book. A message never stored gets one too, based on revision 0.
void AccountSyncState::recordMessageChanges(const QString &bookId, const QStringList &messageIds)
{
    QSet<QString> ids;
    // Lower case makes ids that differ only in case one message: "AB" and "ab" give a single
    // deletion, for "ab".
    for (const QString &id : messageIds)
        ids.insert(id.toLower());
    if (ids.isEmpty())
        return;
    // Ids are compared in lower case on both sides, so an upsert queued with capitals is found as
    // well.
    pending.removeIf([&](const AccountSyncMutation &m) {
        return m.kind == QLatin1String("message") && m.action == QLatin1String("upsert")
            && ids.contains(m.id.toLower());
    });
    for (const QString &id : sortedList(ids))
        recordMutation(QStringLiteral("message"), id, QStringLiteral("delete"), bookId);
}

// Overlays the current title and author on base and leaves its other members alone. Base comes
// back unchanged when the book has neither a queued payload nor a stored record, and a member the
// source lacks keeps the value from base.
JSONValue::Object AccountSyncState::currentBookPayload(JSONValue::Object base,
                                                       const QString &bookId) const
{
    const std::optional<JSONValue::Object> source
        = bookSource(*this, accountSyncEntityKey(QStringLiteral("book"), bookId));
    if (!source)
        return base;
    for (const auto &name : { QStringLiteral("title"), QStringLiteral("author") }) {
        const auto it = source->constFind(name);
        if (it != source->constEnd())
            base.insert(name, *it);
    }
    return base;
}

} // namespace folivo
