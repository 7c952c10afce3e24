/*
 * Maps a tombstone entry to and from a JSON object under the same four keys; on reading only the
 * book id is required, and absent dates or action are left for TombstoneManager to fill in.
 */
#include "sync/journal/TombstoneEntry.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<TombstoneEntry> TombstoneEntry::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    TombstoneEntry e;
    e.bookId = r.required<QString>("bookId");
    e.action = r.optional<QString>("action");
    e.at = r.optional<QString>("at");
    e.deletedAt = r.optional<QString>("deletedAt");
    return r.result(std::move(e));
}

QJsonObject TombstoneEntry::toJson() const
{
    JsonWriter w;
    w.write("bookId", bookId);
    w.write("action", action);
    w.write("at", at);
    w.write("deletedAt", deletedAt);
    return w.object();
}

} // namespace folivo
