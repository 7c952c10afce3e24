#pragma once

#include "platform/JsonFwd.h"
#include "service/LibraryBook.h"

#include <QList>

namespace folivo {

// A list of library entries as one JSON document.
struct LibraryResponse
{
    QList<LibraryBook> books;

    static JsonResult<LibraryResponse> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
