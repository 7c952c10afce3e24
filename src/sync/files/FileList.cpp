/*
 * Decodes the service's file listing as a whole or not at all, and writes it back under the same
 * "files" member.
 */
#include "sync/files/FileList.h"

#include "platform/Json.h"

namespace folivo {

JsonResult<FileList> FileList::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    FileList list;
    list.files = r.required<QList<AccountSyncFile>>("files");
    // Testing r.ok() first skips the loop when "files" itself did not decode.
    for (qsizetype i = 0; r.ok() && i < list.files.size(); ++i) {
        if (!hasValidSyncIds(list.files.at(i)))
            r.fail("files", QStringLiteral("file %1 has an id that cannot be used").arg(i));
    }
    return r.result(std::move(list));
}

QJsonObject FileList::toJson() const
{
    JsonWriter w;
    w.write("files", files);
    return w.object();
}

} // namespace folivo
