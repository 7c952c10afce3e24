/*
 * Converts chunks and their text ranges to and from JSON, singly as objects and in lists as bytes.
 * Each fromJson() mirrors its toJson() key by key, so a renamed or added field has to change in
 * both.
 */
#include "retrieval/BookChunk.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<StringRange> StringRange::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    StringRange s;
    s.location = r.required<qint64>("location");
    s.length = r.required<qint64>("length");
    return r.result(s);
}

QJsonObject StringRange::toJson() const
{
    JsonWriter w;
    w.write("location", location);
    w.write("length", length);
    return w.object();
}

JsonResult<BookChunk> BookChunk::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookChunk c;
    c.uid = r.required<QString>("uid");
    c.page = r.required<qint64>("page");
    c.text = r.required<QString>("text");
    // These three are optional because the chunker fills them by mode: page chunks carry
    // charRange, unit chunks carry chapterId and unitUid.
    c.charRange = r.optional<StringRange>("charRange");
    c.chapterId = r.optional<QString>("chapterId");
    c.unitUid = r.optional<QString>("unitUid");
    return r.result(std::move(c));
}

QJsonObject BookChunk::toJson() const
{
    JsonWriter w;
    w.write("uid", uid);
    w.write("page", page);
    w.write("text", text);
    w.write("charRange", charRange);
    w.write("chapterId", chapterId);
    w.write("unitUid", unitUid);
    return w.object();
}

JsonResult<QList<BookChunk>> BookChunk::listFromJson(const QByteArray &bytes)
{
    return Json::fromBytes<QList<BookChunk>>(bytes);
}

QByteArray BookChunk::listToJson(const QList<BookChunk> &chunks)
{
    return Json::toBytes(chunks, QJsonDocument::Compact);
}

} // namespace folivo
