/*
 * Turns chunks and their text ranges into JSON and back, and corrects chunks whose stored page is
 * one too low. Each toJson writes the same keys that its fromJson reads, so a renamed key has to
 * change in both. The list functions work on raw bytes through the Json helpers, while
 * repairPDFPages works on chunks already in memory.
 */
#include "library/store/BookChunk.h"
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

// Works on a copy and changes nothing but the page. With a unit uid of "b-p0007", page 6 and a
// document that has page 7, the chunk moves to page 7. Run again, 7 - 1 no longer equals the page,
// so a second pass changes nothing.
QList<BookChunk> BookChunk::repairPDFPages(const QList<BookChunk> &chunks,
                                           const QSet<qint64> &documentPages)
{
    QList<BookChunk> out = chunks;
    for (BookChunk &c : out) {
        if (!c.unitUid || c.unitUid->isEmpty())
            continue;
        const QStringList parts = c.unitUid->split(QLatin1Char('-'), Qt::SkipEmptyParts);
        if (parts.isEmpty() || !parts.last().startsWith(QLatin1Char('p')))
            continue;
        const QString digits = parts.last().mid(1);
        // A plain decimal integer, optionally signed; no spaces or other forms.
        bool ok = !digits.isEmpty();
        // Checked by hand because toLongLong would also accept white space around the number.
        for (qsizetype i = 0; ok && i < digits.size(); ++i) {
            const QChar ch = digits.at(i);
            ok = (ch >= u'0' && ch <= u'9')
                || (i == 0 && digits.size() > 1 && (ch == u'+' || ch == u'-'));
        }
        if (!ok)
            continue;
        // Fails when the digits overflow 64 bits; such a chunk keeps its page.
        const qint64 n = digits.toLongLong(&ok);
        if (!ok)
            continue;
        if (documentPages.contains(n) && n - 1 == c.page)
            c.page = n;
    }
    return out;
}

} // namespace folivo
