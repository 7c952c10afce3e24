#include "library/store/BundleManifest.h"
#include "platform/Json.h"

namespace folivo {

JsonResult<BundleManifest::OcrInfo> BundleManifest::OcrInfo::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    OcrInfo o;
    o.done = r.required<bool>("done");
    o.engine = r.required<QString>("engine");
    o.updatedAt = r.required<QString>("updatedAt");
    return r.result(std::move(o));
}

QJsonObject BundleManifest::OcrInfo::toJson() const
{
    JsonWriter w;
    w.write("done", done);
    w.write("engine", engine);
    w.write("updatedAt", updatedAt);
    return w.object();
}

JsonResult<BundleManifest::VectorInfo> BundleManifest::VectorInfo::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    VectorInfo v;
    v.modelId = r.required<QString>("modelId");
    v.dim = r.required<qint64>("dim");
    v.chunkerVersion = r.required<qint64>("chunkerVersion");
    v.updatedAt = r.required<QString>("updatedAt");
    return r.result(std::move(v));
}

QJsonObject BundleManifest::VectorInfo::toJson() const
{
    JsonWriter w;
    w.write("modelId", modelId);
    w.write("dim", dim);
    w.write("chunkerVersion", chunkerVersion);
    w.write("updatedAt", updatedAt);
    return w.object();
}

JsonResult<BundleManifest::ProcessingInfo>
BundleManifest::ProcessingInfo::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    ProcessingInfo p;
    p.deviceId = r.required<QString>("deviceId");
    p.startedAt = r.required<QString>("startedAt");
    return r.result(std::move(p));
}

QJsonObject BundleManifest::ProcessingInfo::toJson() const
{
    JsonWriter w;
    w.write("deviceId", deviceId);
    w.write("startedAt", startedAt);
    return w.object();
}

const QStringList &BundleManifest::ownedKeys()
{
    static const QStringList keys = {
        QStringLiteral("ocr"),    QStringLiteral("vectors"),  QStringLiteral("processing"),
        QStringLiteral("failed"), QStringLiteral("title"),    QStringLiteral("format"),
        QStringLiteral("author"), QStringLiteral("fileName"), QStringLiteral("bodyFileName"),
    };
    return keys;
}

JsonResult<BundleManifest> BundleManifest::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    BundleManifest m;
    m.formatVersion = r.optional<qint64>("formatVersion");
    m.bookId = r.optional<QString>("bookId");
    m.ocr = r.optional<OcrInfo>("ocr");
    m.vectors = r.optional<VectorInfo>("vectors");
    m.processing = r.optional<ProcessingInfo>("processing");
    m.failed = r.optional<bool>("failed");
    m.title = r.optional<QString>("title");
    m.format = r.optional<QString>("format");
    m.author = r.optional<QString>("author");
    m.fileName = r.optional<QString>("fileName");
    m.bodyFileName = r.optional<QString>("bodyFileName");
    return r.result(std::move(m));
}

QJsonObject BundleManifest::toJson() const
{
    JsonWriter w;
    w.write("formatVersion", formatVersion);
    w.write("bookId", bookId);
    w.write("ocr", ocr);
    w.write("vectors", vectors);
    w.write("processing", processing);
    w.write("failed", failed);
    w.write("title", title);
    w.write("format", format);
    w.write("author", author);
    w.write("fileName", fileName);
    w.write("bodyFileName", bodyFileName);
    return w.object();
}

} // namespace folivo
