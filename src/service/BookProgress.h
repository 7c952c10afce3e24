#pragma once

#include "platform/JsonFwd.h"

#include <QString>

#include <optional>

namespace folivo {

// The reader's progress in one book, as the library listing attaches it to an entry.
struct BookProgress
{
    double pct = 0; // fraction of the book, 0 to 1; a finished book has 1
    std::optional<QString> lastUnitUid; // empty text: finished without a stored position
    QString updatedAt; // ISO 8601 date-time text without fraction, or empty when unknown

    static JsonResult<BookProgress> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;

    // Every field equal; pct as a double (a NaN never compares equal).
    friend bool operator==(const BookProgress &, const BookProgress &) = default;
};

} // namespace folivo
