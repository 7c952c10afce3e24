#include "library/store/BookCollection.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<BookCollection> BookCollection::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookCollection c;
    c.id = r.required<QString>("id");
    c.name = r.required<QString>("name");
    c.bookIds = r.required<QStringList>("bookIds");
    c.createdAt = r.required<QDateTime>("createdAt");
    c.updatedAt = r.optional<QDateTime>("updatedAt").value_or(c.createdAt);
    return r.result(std::move(c));
}

QJsonObject BookCollection::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("name", name);
    w.write("bookIds", bookIds);
    w.write("createdAt", createdAt);
    if (updatedAt.isValid())
        w.write("updatedAt", updatedAt);
    return w.object();
}

} // namespace folivo
