/*
 * Converts the number and text of a page to and from JSON; both are required, and the number's
 * range is not checked here.
 */
#include "service/BookPageText.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<BookPageText> BookPageText::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookPageText p;
    p.page = r.required<qint64>("page");
    p.text = r.required<QString>("text");
    return r.result(std::move(p));
}

QJsonObject BookPageText::toJson() const
{
    JsonWriter w;
    w.write("page", page);
    w.write("text", text);
    return w.object();
}

} // namespace folivo
