/*
 * Keeps the times of membership changes beside a collection's book list and carries the whole
 * collection through JSON. The times map and bookIds are read together: an id with a time but no
 * place in bookIds is a take-out, and timeMemberChange drops such entries once they are old. It
 * leaves bookIds alone, so its caller has to change the list itself.
 */
#include "library/store/BookCollection.h"
#include "platform/Json.h"

namespace folivo {

void BookCollection::timeMemberChange(const QString &bookId, const QDateTime &at,
                                      const QDateTime &forgetBefore)
{
    if (!bookIdsUpdatedAt)
        bookIdsUpdatedAt.emplace();
    QMap<QString, QDateTime> &times = *bookIdsUpdatedAt;
    times.insert(bookId, at);
    for (auto it = times.begin(); it != times.end();) {
        // Members keep their times at any age, and a take-out timed exactly at forgetBefore stays,
        // as the comparison is strict.
        if (it.key() != bookId && !bookIds.contains(it.key()) && it.value() < forgetBefore)
            it = times.erase(it);
        else
            ++it;
    }
}

QDateTime BookCollection::deletionTakeOutAt(const QString &bookId) const
{
    // value() gives an invalid time for an id the map lacks, so an untimed book and an absent map
    // end alike.
    const QDateTime putIn = bookIdsUpdatedAt ? bookIdsUpdatedAt->value(bookId) : QDateTime();
    return putIn.isValid() ? putIn.addMSecs(1) : QDateTime();
}

JsonResult<BookCollection> BookCollection::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookCollection c;
    c.id = r.required<QString>("id");
    c.name = r.required<QString>("name");
    c.bookIds = r.required<QStringList>("bookIds");
    c.createdAt = r.required<QDateTime>("createdAt");
    // Needs createdAt to be read first, as it is the fallback.
    c.updatedAt = r.optional<QDateTime>("updatedAt").value_or(c.createdAt);
    // Times another device may write in a form of its own: one that does
    // not read is as if it were not there (the collection still reads).
    c.nameUpdatedAt = readLenient<QDateTime>(obj, "nameUpdatedAt", nullptr).value_or(QDateTime());
    c.bookIdsUpdatedAt = readLenient<QMap<QString, QDateTime>>(obj, "bookIdsUpdatedAt", nullptr);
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
    if (nameUpdatedAt.isValid())
        w.write("nameUpdatedAt", nameUpdatedAt);
    if (bookIdsUpdatedAt)
        w.write("bookIdsUpdatedAt", *bookIdsUpdatedAt);
    return w.object();
}

} // namespace folivo
