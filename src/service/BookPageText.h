#pragma once

#include "platform/JsonFwd.h"

#include <QString>

namespace folivo {

// The text of one page of a book shown as pages.
struct BookPageText
{
    qint64 page = 0; // counted from 1
    QString text; // empty for a page without text

    static JsonResult<BookPageText> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
