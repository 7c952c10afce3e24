/*
 * Converts the account's storage figures between JSON objects and structs, in both directions.
 * Each decoder reads its keys through one JsonReader and leaves the verdict to result() at the
 * end, so callers get a struct or an error. The key names in a type's two methods must stay in
 * step, or a written object no longer reads back.
 */
#include "sync/engine/CloudSpaceStatus.h"

#include "platform/Json.h"

namespace folivo {

JsonResult<CloudSpaceStatus::Breakdown>
CloudSpaceStatus::Breakdown::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Breakdown b;
    b.books = r.required<qint64>("books");
    b.digest = r.required<qint64>("digest");
    b.chat = r.required<qint64>("chat");
    b.temp = r.required<qint64>("temp");
    return r.result(std::move(b));
}

QJsonObject CloudSpaceStatus::Breakdown::toJson() const
{
    JsonWriter w;
    w.write("books", books).write("digest", digest).write("chat", chat).write("temp", temp);
    return w.object();
}

JsonResult<CloudSpaceStatus::Book> CloudSpaceStatus::Book::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Book b;
    b.bookId = r.required<QString>("bookId");
    b.title = r.required<QString>("title");
    b.bytes = r.required<qint64>("bytes");
    // Kept optional so that a key the reply left out stays distinct from a reported 0 or false.
    b.chatBytes = r.optional<qint64>("chatBytes");
    b.inTrash = r.optional<bool>("inTrash");
    return r.result(std::move(b));
}

QJsonObject CloudSpaceStatus::Book::toJson() const
{
    JsonWriter w;
    w.write("bookId", bookId).write("title", title).write("bytes", bytes);
    w.write("chatBytes", chatBytes).write("inTrash", inTrash);
    return w.object();
}

JsonResult<CloudSpaceStatus> CloudSpaceStatus::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    CloudSpaceStatus s;
    // The figures are taken as sent: nothing here compares usedBytes with quotaBytes or with the
    // sum of the breakdown.
    s.quotaBytes = r.required<qint64>("quotaBytes");
    s.usedBytes = r.required<qint64>("usedBytes");
    s.breakdown = r.optional<Breakdown>("breakdown");
    s.books = r.optional<QList<Book>>("books");
    return r.result(std::move(s));
}

QJsonObject CloudSpaceStatus::toJson() const
{
    JsonWriter w;
    w.write("quotaBytes", quotaBytes).write("usedBytes", usedBytes);
    w.write("breakdown", breakdown).write("books", books);
    return w.object();
}

} // namespace folivo
