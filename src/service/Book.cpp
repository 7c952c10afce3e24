/*
 * Converts a Book and its two enums to and from JSON. The enum functions work in pairs, which the
 * JsonCodec specialisations in the header pass to the JSON code. fromJson() and toJson() must use
 * the same key names, so a new field has to be added to both or it is lost on a round trip.
 */
#include "service/Book.h"
#include "platform/Json.h"

namespace folivo {

// User leaves the switch and shares the final return, so a value outside the enum is also written
// as "user".
QString bookSourceToString(BookSource source)
{
    switch (source) {
    case BookSource::Builtin:
        return QStringLiteral("builtin");
    case BookSource::User:
        break;
    }
    return QStringLiteral("user");
}

// Matching is exact and case-sensitive: "Builtin" gives no value rather than a default.
std::optional<BookSource> bookSourceFromString(QStringView text)
{
    if (text == u"builtin")
        return BookSource::Builtin;
    if (text == u"user")
        return BookSource::User;
    return std::nullopt;
}

// Reflow shares the final return with values outside the enum.
QString renderModeToString(RenderMode mode)
{
    switch (mode) {
    case RenderMode::Reflow:
        break;
    case RenderMode::Pdf:
        return QStringLiteral("pdf");
    }
    return QStringLiteral("reflow");
}

std::optional<RenderMode> renderModeFromString(QStringView text)
{
    if (text == u"reflow")
        return RenderMode::Reflow;
    if (text == u"pdf")
        return RenderMode::Pdf;
    return std::nullopt;
}

// The identity, source, title, author and format are required. The other fields go into
// std::optional members, which keeps "not stated" apart from values such as false or 0.
JsonResult<Book> Book::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Book b;
    b.id = r.required<QString>("id");
    b.source = r.required<BookSource>("source");
    b.title = r.required<QString>("title");
    b.author = r.required<QString>("author");
    b.format = r.required<QString>("format");
    b.renderMode = r.optional<RenderMode>("renderMode");
    b.tone = r.optional<QString>("tone");
    b.fileName = r.optional<QString>("fileName");
    b.fileSize = r.optional<qint64>("fileSize");
    b.importedAt = r.optional<QDateTime>("importedAt");
    b.isScanned = r.optional<bool>("isScanned");
    b.modelId = r.optional<QString>("modelId");
    b.detectedLang = r.optional<QString>("detectedLang");
    return r.result(std::move(b));
}

QJsonObject Book::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("source", source);
    w.write("title", title);
    w.write("author", author);
    w.write("format", format);
    w.write("renderMode", renderMode);
    w.write("tone", tone);
    w.write("fileName", fileName);
    w.write("fileSize", fileSize);
    w.write("importedAt", importedAt);
    w.write("isScanned", isScanned);
    w.write("modelId", modelId);
    w.write("detectedLang", detectedLang);
    return w.object();
}

} // namespace folivo
