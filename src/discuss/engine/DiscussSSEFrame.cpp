/*
 * Reads and writes the JSON payload of one event of the answer stream. A frame hands its metadata,
 * tool request and progress notice to the readers of those types, so their required keys decide
 * whether the frame as a whole can be read.
 */
#include "discuss/engine/DiscussSSEFrame.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<DiscussToolRequest> DiscussToolRequest::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussToolRequest t;
    t.callId = r.required<QString>("callId");
    t.name = r.required<QString>("name");
    t.query = r.optional<QString>("query");
    t.queries = r.optional<QList<QString>>("queries");
    return r.result(std::move(t));
}

QJsonObject DiscussToolRequest::toJson() const
{
    JsonWriter w;
    w.write("callId", callId);
    w.write("name", name);
    w.write("query", query);
    // The optional has to be tested before it is dereferenced for the list. Absent queries leave
    // the key out, while a present but empty list is still written.
    if (queries)
        w.write("queries", QList<QString>(*queries));
    return w.object();
}

JsonResult<DiscussProgress> DiscussProgress::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussProgress p;
    p.kind = r.required<QString>("kind");
    p.detail = r.optional<QString>("detail");
    return r.result(std::move(p));
}

QJsonObject DiscussProgress::toJson() const
{
    JsonWriter w;
    w.write("kind", kind);
    w.write("detail", detail);
    return w.object();
}

JsonResult<DiscussSSEFrame> DiscussSSEFrame::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DiscussSSEFrame f;
    // No key is required and none excludes another: an empty object gives a frame with nothing
    // set, and one frame may carry several fields.
    f.token = r.optional<QString>("token");
    f.error = r.optional<QString>("error");
    f.meta = r.optional<DiscussMeta>("meta");
    f.toolRequest = r.optional<DiscussToolRequest>("toolRequest");
    f.progress = r.optional<DiscussProgress>("progress");
    return r.result(std::move(f));
}

QJsonObject DiscussSSEFrame::toJson() const
{
    JsonWriter w;
    w.write("token", token);
    w.write("error", error);
    w.write("meta", meta);
    w.write("toolRequest", toolRequest);
    w.write("progress", progress);
    return w.object();
}

} // namespace folivo
