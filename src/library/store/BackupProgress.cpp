/*
 * Converts a saved reading position to and from JSON: a record decodes only with its unit and
 * percentage present, while the date may be missing and then stays empty.
 */
#include "library/store/BackupProgress.h"

#include "platform/Json.h"

namespace folivo {

namespace BookBundleManager {

JsonResult<BackupProgress> BackupProgress::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BackupProgress progress;
    progress.unitUid = r.required<QString>("unitUid");
    progress.pct = r.required<double>("pct");
    progress.updatedAt = r.optional<QDateTime>("updatedAt");
    return r.result(std::move(progress));
}

QJsonObject BackupProgress::toJson() const
{
    return JsonWriter()
        .write("unitUid", unitUid)
        .write("pct", pct)
        .write("updatedAt", updatedAt)
        .object();
}

} // namespace BookBundleManager

} // namespace folivo
