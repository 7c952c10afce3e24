#pragma once

#include "platform/JsonFwd.h"
#include "sync/journal/AccountSyncEntity.h"

#include <QJsonObject>
#include <QList>

namespace folivo {

// The service's list of a book's stored files (GET "books/<id>/files").
// File and book ids name files and folders on this device, so a list with
// any id that fails isValidSyncId does not decode: nothing of it is used.
struct FileList
{
    QList<AccountSyncFile> files;

    static JsonResult<FileList> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
