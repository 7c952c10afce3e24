/*
 * Converts the content document of a book to and from JSON, and can also read its book record
 * alone from the same "book" key.
 */
#include "service/BookContentResponse.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<BookContentResponse> BookContentResponse::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookContentResponse c;
    c.book = r.required<Book>("book");
    c.chapters = r.required<QList<Chapter>>("chapters");
    c.units = r.required<QList<Unit>>("units");
    c.pages = r.optional<QList<BookPageText>>("pages");
    c.cover = r.optional<BookCover>("cover");
    return r.result(std::move(c));
}

QJsonObject BookContentResponse::toJson() const
{
    JsonWriter w;
    w.write("book", book);
    w.write("chapters", chapters);
    w.write("units", units);
    w.write("pages", pages);
    w.write("cover", cover);
    return w.object();
}

// Chapters, units, pages and cover are not requested here, so they are not converted into records,
// and a success says nothing about them.
JsonResult<Book> BookContentResponse::bookFromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Book b = r.required<Book>("book");
    return r.result(std::move(b));
}

} // namespace folivo
