#pragma once

#include "platform/JsonFwd.h"

#include <QString>

#include <optional>

namespace folivo {

// The reading position the service exchanges.
struct ReadingProgressDTO
{
    double pct = 0; // fraction of the book, 0 to 1
    std::optional<QString> lastUnitUid;

    static JsonResult<ReadingProgressDTO> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
