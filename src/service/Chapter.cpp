/*
 * Converts a chapter record to and from JSON. Only vol and pageStart are optional. One object is
 * seen at a time, so neither a unique id nor a matching bookId is checked here.
 */
#include "service/Chapter.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<Chapter> Chapter::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Chapter c;
    c.id = r.required<QString>("id");
    c.bookId = r.required<QString>("bookId");
    c.vol = r.optional<QString>("vol");
    c.title = r.required<QString>("title");
    c.order = r.required<qint64>("order");
    c.pageStart = r.optional<qint64>("pageStart");
    return r.result(std::move(c));
}

QJsonObject Chapter::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("bookId", bookId);
    w.write("vol", vol);
    w.write("title", title);
    w.write("order", order);
    w.write("pageStart", pageStart);
    return w.object();
}

} // namespace folivo
