/*
 * Converts a cover record to and from JSON; both fields are required, and the Base64 text is
 * neither decoded nor checked here.
 */
#include "service/BookCover.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<BookCover> BookCover::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookCover c;
    c.base64 = r.required<QString>("base64");
    c.mime = r.required<QString>("mime");
    return r.result(std::move(c));
}

QJsonObject BookCover::toJson() const
{
    JsonWriter w;
    w.write("base64", base64);
    w.write("mime", mime);
    return w.object();
}

} // namespace folivo
