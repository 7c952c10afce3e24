/*
 * Converts a book's metadata record to and from its JSON object. Both directions spell out the
 * same keys by hand, so a key that is added or renamed has to change in both methods, or a written
 * value is not read back. Reading fills the whole record first and decides at the end whether it
 * is returned or an error.
 */
#include "library/store/BookMeta.h"
#include "platform/Json.h"

namespace folivo {

namespace LocalBookStore {

JsonResult<BookMeta> BookMeta::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BookMeta m;
    m.id = r.required<QString>("id");
    m.title = r.required<QString>("title");
    m.author = r.required<QString>("author");
    m.format = r.optional<QString>("format");
    m.tone = r.optional<QString>("tone");
    m.fileName = r.optional<QString>("fileName");
    m.fileSize = r.optional<qint64>("fileSize");
    m.importedAt = r.optional<QDateTime>("importedAt");
    m.isScanned = r.required<bool>("isScanned");
    m.modelId = r.optional<QString>("modelId");
    m.pageCount = r.optional<qint64>("pageCount");
    m.detectedLang = r.optional<QString>("detectedLang");
    // Optional, so that a file without a version still decodes and can be recognised as one to
    // rebuild.
    m.metadataVersion = r.optional<qint64>("metadataVersion");
    return r.result(std::move(m));
}

QJsonObject BookMeta::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("title", title);
    w.write("author", author);
    w.write("format", format);
    w.write("tone", tone);
    w.write("fileName", fileName);
    w.write("fileSize", fileSize);
    w.write("importedAt", importedAt);
    w.write("isScanned", isScanned);
    w.write("modelId", modelId);
    w.write("pageCount", pageCount);
    w.write("detectedLang", detectedLang);
    w.write("metadataVersion", metadataVersion);
    return w.object();
}

} // namespace LocalBookStore

} // namespace folivo
