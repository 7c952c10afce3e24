#pragma once

#include "platform/JsonFwd.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace folivo {

namespace BookBundleManager {

// A bundle's "progress.json": where the reader last was in the book, as the
// reader keeps it under "folivo.progress.<id>.unitUid", ".pct" and
// ".updatedAt". `updatedAt` is a JSON number of seconds since
// 2001-01-01T00:00:00Z; a text there makes the whole record undecodable.
struct BackupProgress
{
    QString unitUid;
    double pct = 0;
    std::optional<QDateTime> updatedAt;

    static JsonResult<BackupProgress> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace BookBundleManager

} // namespace folivo
