/*
 * Converts the account's sync records to and from JSON objects and checks the ids they carry. On
 * the way in, a JsonReader takes the fields one by one into a local record, and its result is
 * either that record or an error. On the way out, a JsonWriter uses the same key names, so a key
 * changed on one side must change on the other. Reading does not check ids: a caller runs
 * hasValidSyncIds on what it has read before an id becomes a key or a folder name. The last
 * function settles one conflict between a queued local change and a remote entity.
 */
#include "sync/journal/AccountSyncEntity.h"

#include "platform/Json.h"

namespace folivo {

// Distinct pairs give distinct keys only while the parts hold no colon: "a:b" with "c" and "a"
// with "b:c" both give "a:b:c". isValidSyncId refuses the colon, so checked kinds and ids cannot
// collide this way.
QString accountSyncEntityKey(const QString &kind, const QString &id)
{
    return kind + QLatin1Char(':') + id;
}

QString AccountSyncEntity::key() const { return accountSyncEntityKey(kind, id); }

// The payload is tested with contains() because a missing key is an error while an explicit null
// is kept. It is looked at only while the reader is still ok, so a failure in kind, id or revision
// is not followed by one about the payload. A value that JSONValue cannot convert becomes a
// default JSONValue instead of failing the entity.
JsonResult<AccountSyncEntity> AccountSyncEntity::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    AccountSyncEntity e;
    e.kind = r.required<QString>("kind");
    e.id = r.required<QString>("id");
    e.bookId = r.optional<QString>("bookId");
    e.revision = r.required<qint64>("revision");
    // Required, but a JSON null is a payload of its own.
    if (r.ok() && !obj.contains(QLatin1String("payload")))
        r.fail("payload", QStringLiteral("missing"), JsonError::Kind::Missing);
    else if (r.ok())
        e.payload = JSONValue::fromJson(obj.value(QLatin1String("payload"))).valueOr({});
    e.deletedAt = r.optional<QString>("deletedAt");
    e.purgeAfter = r.optional<QString>("purgeAfter");
    return r.result(std::move(e));
}

QJsonObject AccountSyncEntity::toJson() const
{
    JsonWriter w;
    w.write("kind", kind).write("id", id).write("bookId", bookId).write("revision", revision);
    w.write("payload", payload);
    w.write("deletedAt", deletedAt).write("purgeAfter", purgeAfter);
    return w.object();
}

JsonResult<AccountSyncMutation> AccountSyncMutation::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    AccountSyncMutation m;
    m.operationId = r.required<QString>("operationId");
    m.kind = r.required<QString>("kind");
    m.id = r.required<QString>("id");
    m.bookId = r.optional<QString>("bookId");
    m.baseRevision = r.required<qint64>("baseRevision");
    // Taken as it stands: an action outside the four known words is not refused here.
    m.action = r.required<QString>("action");
    // Unlike an entity's payload this may be missing, and nothing here ties it to the action, so
    // an "upsert" without a payload also reads successfully.
    m.payload = r.optional<JSONValue>("payload");
    m.deletedAt = r.optional<QString>("deletedAt");
    return r.result(std::move(m));
}

QJsonObject AccountSyncMutation::toJson() const
{
    JsonWriter w;
    w.write("operationId", operationId).write("kind", kind).write("id", id);
    w.write("bookId", bookId).write("baseRevision", baseRevision).write("action", action);
    // deletedAt goes into this object so that it survives a round trip through the journal; the
    // object as a whole is therefore the journal's form, not the one for the service.
    w.write("payload", payload).write("deletedAt", deletedAt);
    return w.object();
}

// Its four fields are all required, so a file without vector data leaves out the whole vectorInfo
// object, not single fields of it.
JsonResult<AccountSyncVectorInfo> AccountSyncVectorInfo::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    AccountSyncVectorInfo v;
    v.modelId = r.required<QString>("modelId");
    v.dim = r.required<qint64>("dim");
    v.chunkerVersion = r.required<qint64>("chunkerVersion");
    v.chunkCount = r.required<qint64>("chunkCount");
    return r.result(std::move(v));
}

QJsonObject AccountSyncVectorInfo::toJson() const
{
    JsonWriter w;
    w.write("modelId", modelId).write("dim", dim).write("chunkerVersion", chunkerVersion);
    w.write("chunkCount", chunkCount);
    return w.object();
}

JsonResult<AccountSyncFile> AccountSyncFile::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    AccountSyncFile f;
    f.id = r.required<QString>("id");
    f.bookId = r.required<QString>("bookId");
    f.component = r.required<QString>("component");
    // Kept as text, like status and createdAt below; the digest's length and letter case are not
    // verified here.
    f.sha256 = r.required<QString>("sha256");
    f.byteSize = r.required<qint64>("byteSize");
    f.fileName = r.required<QString>("fileName");
    f.contentType = r.required<QString>("contentType");
    f.revision = r.required<qint64>("revision");
    f.status = r.required<QString>("status");
    f.vectorInfo = r.optional<AccountSyncVectorInfo>("vectorInfo");
    f.createdAt = r.required<QString>("createdAt");
    return r.result(std::move(f));
}

QJsonObject AccountSyncFile::toJson() const
{
    JsonWriter w;
    w.write("id", id).write("bookId", bookId).write("component", component);
    w.write("sha256", sha256).write("byteSize", byteSize).write("fileName", fileName);
    w.write("contentType", contentType).write("revision", revision).write("status", status);
    w.write("vectorInfo", vectorInfo).write("createdAt", createdAt);
    return w.object();
}

JsonResult<AccountSyncSnapshot> AccountSyncSnapshot::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    AccountSyncSnapshot s;
    s.cursor = r.required<QString>("cursor");
    // Stays empty when the key is missing, so callers can tell "not stated" from an explicit
    // false.
    s.hasMore = r.optional<bool>("hasMore");
    s.entities = r.required<QList<AccountSyncEntity>>("entities");
    s.files = r.required<QList<AccountSyncFile>>("files");
    return r.result(std::move(s));
}

QJsonObject AccountSyncSnapshot::toJson() const
{
    JsonWriter w;
    w.write("cursor", cursor).write("hasMore", hasMore).write("entities", entities);
    w.write("files", files);
    return w.object();
}

JsonResult<AccountSyncStatus> AccountSyncStatus::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    AccountSyncStatus s;
    s.available = r.required<bool>("available");
    s.enabled = r.required<bool>("enabled");
    s.mode = r.required<QString>("mode");
    // The byte counts are read independently of each other: a quota of 100 with 80 used and 30
    // reserved is accepted.
    s.quotaBytes = r.required<qint64>("quotaBytes");
    s.usedBytes = r.required<qint64>("usedBytes");
    s.reservedBytes = r.required<qint64>("reservedBytes");
    s.graceUntil = r.optional<QString>("graceUntil");
    return r.result(std::move(s));
}

QJsonObject AccountSyncStatus::toJson() const
{
    JsonWriter w;
    w.write("available", available).write("enabled", enabled).write("mode", mode);
    w.write("quotaBytes", quotaBytes).write("usedBytes", usedBytes);
    w.write("reservedBytes", reservedBytes).write("graceUntil", graceUntil);
    return w.object();
}

JsonResult<AccountSyncRetentionPlan> AccountSyncRetentionPlan::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    AccountSyncRetentionPlan p;
    p.graceUntil = r.optional<QString>("graceUntil");
    // Both lists must be present, but they are not compared, so an id named in both is not noticed
    // here.
    p.keepBookIds = r.required<QList<QString>>("keepBookIds");
    p.purgeBookIds = r.required<QList<QString>>("purgeBookIds");
    p.revision = r.required<qint64>("revision");
    return r.result(std::move(p));
}

QJsonObject AccountSyncRetentionPlan::toJson() const
{
    JsonWriter w;
    w.write("graceUntil", graceUntil).write("keepBookIds", QList<QString>(keepBookIds));
    w.write("purgeBookIds", QList<QString>(purgeBookIds)).write("revision", revision);
    return w.object();
}

// The length is counted in UTF-16 units, which equals characters here because only ASCII passes.
// An id of 200 letters is accepted and one of 201 is not.
bool isValidSyncId(const QString &id)
{
    if (id.isEmpty() || id.size() > 200)
        return false;
    // The ranges are spelled out because QChar's own letter and digit tests also accept non-ASCII
    // characters. Slashes, dots and colons fail, so "../x" cannot become a path and a key keeps a
    // single colon.
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
              || u == u'_' || u == u'-'))
            return false;
    }
    return true;
}

// The kind is held to the id rules because it is the first half of the key. A missing book id is
// fine, but one that is present and empty fails.
bool hasValidSyncIds(const AccountSyncEntity &entity)
{
    return isValidSyncId(entity.kind) && isValidSyncId(entity.id)
        && (!entity.bookId || isValidSyncId(*entity.bookId));
}

// Covers the two ids only; a true result says nothing about fileName or component.
bool hasValidSyncIds(const AccountSyncFile &file)
{
    return isValidSyncId(file.id) && isValidSyncId(file.bookId);
}

// The ids are not compared, so the caller must pass the change that is pending for this very
// entity. A pending "purge" gives false, as does an entity the account already marks as deleted.
bool isPendingMessageDeletion(const std::optional<AccountSyncMutation> &pending,
                              const AccountSyncEntity &entity)
{
    return pending && pending->kind == QLatin1String("message")
        && pending->action == QLatin1String("delete") && !entity.deletedAt;
}

} // namespace folivo
