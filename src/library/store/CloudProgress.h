#pragma once

#include "platform/JsonFwd.h"
#include "service/ReadingProgressDTO.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace folivo {

// One device's reading position in a book as it reports it to the account:
// where the reader is, when, and on which device. JSON keys are the field
// names; unknown keys are ignored. `deviceId` is left out when absent.
struct CloudProgress
{
    // A position on its own: `pct` required, `lastUnitUid` optional.
    using Position = ReadingProgressDTO;

    Position position;
    QDateTime updatedAt;
    QString deviceName;
    std::optional<QString> deviceId;

    static JsonResult<CloudProgress> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
