/*
 * Converts a progress record to and from JSON; only lastUnitUid is optional, pct is not limited to
 * 0..1 here, and updatedAt stays text without being parsed.
 */
#include "service/BookProgress.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<BookProgress> BookProgress::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookProgress p;
    p.pct = r.required<double>("pct");
    p.lastUnitUid = r.optional<QString>("lastUnitUid");
    p.updatedAt = r.required<QString>("updatedAt");
    return r.result(std::move(p));
}

QJsonObject BookProgress::toJson() const
{
    JsonWriter w;
    w.write("pct", pct);
    w.write("lastUnitUid", lastUnitUid);
    w.write("updatedAt", updatedAt);
    return w.object();
}

} // namespace folivo
