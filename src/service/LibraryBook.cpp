/*
 * Maps a library entry to and from a flat JSON object. Both methods must use the same key for a
 * field, or it is lost on a round trip. heldFormat and heldFileSize appear in neither, so a
 * decoded entry has them unset.
 */
#include "service/LibraryBook.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<LibraryBook> LibraryBook::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    LibraryBook b;
    b.id = r.required<QString>("id");
    b.title = r.required<QString>("title");
    b.author = r.required<QString>("author");
    b.source = r.required<BookSource>("source");
    b.tone = r.optional<QString>("tone");
    b.coverMeta = r.optional<JSONValue>("coverMeta");
    b.progress = r.optional<BookProgress>("progress");
    b.format = r.optional<QString>("format");
    b.fileName = r.optional<QString>("fileName");
    b.fileSize = r.optional<qint64>("fileSize");
    b.importedAt = r.optional<QDateTime>("importedAt");
    // No read above is checked on its own, so this is where a missing id, title, author or source
    // can become an error.
    return r.result(std::move(b));
}

QJsonObject LibraryBook::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("title", title);
    w.write("author", author);
    w.write("source", source);
    w.write("tone", tone);
    w.write("coverMeta", coverMeta);
    w.write("progress", progress);
    w.write("format", format);
    w.write("fileName", fileName);
    w.write("fileSize", fileSize);
    w.write("importedAt", importedAt);
    return w.object();
}

} // namespace folivo
