#pragma once

#include "platform/JsonFwd.h"

#include <QString>

#include <optional>

namespace folivo {

// One event of a book's deletion history in the local tombstone file.
struct TombstoneEntry
{
    QString bookId;
    std::optional<QString> action; // "deleted" or "revived"; absent counts as "deleted"
    std::optional<QString> at; // a tombstone date (TombstoneManager::formatDate)
    std::optional<QString> deletedAt; // the same date as `at`

    static JsonResult<TombstoneEntry> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;

    friend bool operator==(const TombstoneEntry &, const TombstoneEntry &) = default;
};

} // namespace folivo
