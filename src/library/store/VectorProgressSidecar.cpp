/*
 * Converts the progress record of a book's vector index to and from JSON and maps a numeric
 * chunker version to its text tag; both directions use the same four keys, so a renamed key has to
 * change in both.
 */
#include "library/store/VectorProgressSidecar.h"
#include "platform/Json.h"

namespace folivo {

namespace LocalBookStore {

QString chunkerVersionString(qint64 numericVersion)
{
    return QString::fromUtf16(numericVersion < 2 ? LegacyChunkerVersion : CurrentChunkerVersion);
}

JsonResult<VectorProgressSidecar> VectorProgressSidecar::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    VectorProgressSidecar s;
    s.completedChunks = r.required<qint64>("completedChunks");
    s.totalChunks = r.required<qint64>("totalChunks");
    s.chunkerVersion = r.required<QString>("chunkerVersion");
    // Left empty when absent, so isComplete falls back on the counts; an explicit false wins even
    // at 10 of 10 chunks.
    s.completed = r.optional<bool>("completed");
    return r.result(std::move(s));
}

QJsonObject VectorProgressSidecar::toJson() const
{
    JsonWriter w;
    w.write("completedChunks", completedChunks);
    w.write("totalChunks", totalChunks);
    w.write("chunkerVersion", chunkerVersion);
    w.write("completed", completed);
    return w.object();
}

} // namespace LocalBookStore

} // namespace folivo
