/*
 * Turns the metadata of an answer, and the web sources listed in it, into JSON objects and back.
 * Streamed records go through the strict reader, where one bad value costs the whole record;
 * stored turns go through the lenient one, which gives up single optional values instead. Both
 * accept what toJson writes, so a new field has to be added to all three functions under the same
 * key.
 */
#include "discuss/engine/DiscussMeta.h"
#include "platform/Json.h"

namespace folivo {

// Both keys are optional, so an empty object gives a source with neither title nor address instead
// of an error.
JsonResult<WebSource> WebSource::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    WebSource s;
    s.title = r.optional<QString>("title");
    s.uri = r.optional<QString>("uri");
    return r.result(std::move(s));
}

QJsonObject WebSource::toJson() const
{
    JsonWriter w;
    w.write("title", title);
    w.write("uri", uri);
    return w.object();
}

JsonResult<DiscussMeta> DiscussMeta::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussMeta m;
    m.sourceTag = r.required<QString>("sourceTag");
    m.expandable = r.optional<QString>("expandable");
    m.turnId = r.optional<QString>("turnId");
    m.webSources = r.optional<QList<WebSource>>("webSources");
    m.hitCount = r.optional<qint64>("hitCount");
    m.resolvedScope = r.optional<DiscussScope>("resolvedScope");
    m.webSearchAttempted = r.optional<bool>("webSearchAttempted");
    return r.result(std::move(m));
}

JsonResult<DiscussMeta> DiscussMeta::fromStoredJson(const QJsonObject &obj, QStringList *dropped)
{
    JsonReader r(obj);
    DiscussMeta m;
    m.sourceTag = r.required<QString>("sourceTag");
    // Without a source tag the record fails here, before the lenient reads, so a failed record
    // adds nothing to `dropped`.
    if (!r.ok())
        return *r.error();
    m.expandable = readLenient<QString>(obj, "expandable", dropped);
    m.turnId = readLenient<QString>(obj, "turnId", dropped);
    m.webSources = readLenient<QList<WebSource>>(obj, "webSources", dropped);
    m.hitCount = readLenient<qint64>(obj, "hitCount", dropped);
    m.resolvedScope = readLenient<DiscussScope>(obj, "resolvedScope", dropped);
    m.webSearchAttempted = readLenient<bool>(obj, "webSearchAttempted", dropped);
    return m;
}

QJsonObject DiscussMeta::toJson() const
{
    JsonWriter w;
    w.write("sourceTag", sourceTag);
    w.write("expandable", expandable);
    w.write("turnId", turnId);
    w.write("webSources", webSources);
    w.write("hitCount", hitCount);
    w.write("resolvedScope", resolvedScope);
    w.write("webSearchAttempted", webSearchAttempted);
    return w.object();
}

} // namespace folivo
