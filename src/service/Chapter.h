#pragma once

#include "platform/JsonFwd.h"

#include <QString>

#include <optional>

namespace folivo {

// One chapter of a book, identified by `id` (unique within the book).
struct Chapter
{
    QString id;
    QString bookId;
    std::optional<QString> vol; // volume label above the chapter
    QString title;
    qint64 order = 0; // position in reading order
    std::optional<qint64> pageStart; // 1-based first page, for books shown as pages

    static JsonResult<Chapter> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
