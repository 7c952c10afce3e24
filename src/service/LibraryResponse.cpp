/*
 * Wraps the list of library entries in an object under "books", a key that decoding requires,
 * leaving each entry's fields to LibraryBook.
 */
#include "service/LibraryResponse.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<LibraryResponse> LibraryResponse::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    LibraryResponse l;
    l.books = r.required<QList<LibraryBook>>("books");
    return r.result(std::move(l));
}

QJsonObject LibraryResponse::toJson() const
{
    JsonWriter w;
    w.write("books", books);
    return w.object();
}

} // namespace folivo
