/*
 * Maps a reading position to and from a JSON object in which "pct" is required and "lastUnitUid"
 * may be absent, as in {"pct": 0.5}.
 */
#include "service/ReadingProgressDTO.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<ReadingProgressDTO> ReadingProgressDTO::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    ReadingProgressDTO p;
    p.pct = r.required<double>("pct");
    p.lastUnitUid = r.optional<QString>("lastUnitUid");
    return r.result(std::move(p));
}

QJsonObject ReadingProgressDTO::toJson() const
{
    JsonWriter w;
    w.write("pct", pct);
    w.write("lastUnitUid", lastUnitUid);
    return w.object();
}

} // namespace folivo
