#pragma once

#include "platform/JsonFwd.h"

#include <QString>

namespace folivo {

// A cover image embedded in a book's content.
struct BookCover
{
    QString base64; // the image bytes, Base64 (RFC 4648)
    QString mime; // e.g. "image/jpeg"

    static JsonResult<BookCover> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
