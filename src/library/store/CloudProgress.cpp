/*
 * Converts one progress record between its struct and a JSON object; fromJson() and toJson() use
 * the same four keys, so a key changed in one has to change in the other or written records stop
 * reading back.
 */
#include "library/store/CloudProgress.h"

#include "platform/Json.h"

namespace folivo {

JsonResult<CloudProgress> CloudProgress::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    CloudProgress progress;
    progress.position = r.required<ReadingProgressDTO>("position");
    progress.updatedAt = r.required<QDateTime>("updatedAt");
    progress.deviceName = r.required<QString>("deviceName");
    progress.deviceId = r.optional<QString>("deviceId");
    return r.result(std::move(progress));
}

QJsonObject CloudProgress::toJson() const
{
    return JsonWriter()
        .write("position", position)
        .write("updatedAt", updatedAt)
        .write("deviceName", deviceName)
        .write("deviceId", deviceId)
        .object();
}

} // namespace folivo
