/*
 * Converts a book manifest and its three nested records to and from JSON by means of field tables.
 * Each table pairs a JSON key with the member that holds its value, and the same table drives both
 * reading and writing, so the two directions cannot drift apart. The list of owned keys is
 * separate from the tables and has to be kept in step with them by hand.
 */
#include "library/store/BundleManifest.h"
#include "platform/JsonFields.h"

namespace folivo {

namespace {

using ManifestOcr = BundleManifest::OcrInfo;
using ManifestVectors = BundleManifest::VectorInfo;
using ManifestProcessing = BundleManifest::ProcessingInfo;

// A member added to the struct is neither read nor written until it has an entry here.
constexpr auto manifestOcrFields
    = std::tuple { jsonField("done", &ManifestOcr::done), jsonField("engine", &ManifestOcr::engine),
                   jsonField("updatedAt", &ManifestOcr::updatedAt) };

constexpr auto manifestVectorFields
    = std::tuple { jsonField("modelId", &ManifestVectors::modelId),
                   jsonField("dim", &ManifestVectors::dim),
                   jsonField("chunkerVersion", &ManifestVectors::chunkerVersion),
                   jsonField("updatedAt", &ManifestVectors::updatedAt) };

constexpr auto manifestProcessingFields
    = std::tuple { jsonField("deviceId", &ManifestProcessing::deviceId),
                   jsonField("startedAt", &ManifestProcessing::startedAt) };

// Changing a key string here changes the file format in both directions: files written with the
// old key would no longer fill the member, which then stays unset since these members are
// optional.
constexpr auto manifestFields = std::tuple {
    jsonField("formatVersion", &BundleManifest::formatVersion),
    jsonField("bookId", &BundleManifest::bookId),
    jsonField("ocr", &BundleManifest::ocr),
    jsonField("vectors", &BundleManifest::vectors),
    jsonField("processing", &BundleManifest::processing),
    jsonField("failed", &BundleManifest::failed),
    jsonField("title", &BundleManifest::title),
    jsonField("format", &BundleManifest::format),
    jsonField("author", &BundleManifest::author),
    jsonField("fileName", &BundleManifest::fileName),
    jsonField("bodyFileName", &BundleManifest::bodyFileName),
};

} // namespace

JsonResult<BundleManifest::OcrInfo> BundleManifest::OcrInfo::fromJson(const QJsonObject &obj)
{
    return JsonFields::read<OcrInfo>(obj, manifestOcrFields);
}

QJsonObject BundleManifest::OcrInfo::toJson() const
{
    return JsonFields::write(*this, manifestOcrFields);
}

JsonResult<BundleManifest::VectorInfo> BundleManifest::VectorInfo::fromJson(const QJsonObject &obj)
{
    return JsonFields::read<VectorInfo>(obj, manifestVectorFields);
}

QJsonObject BundleManifest::VectorInfo::toJson() const
{
    return JsonFields::write(*this, manifestVectorFields);
}

JsonResult<BundleManifest::ProcessingInfo>
BundleManifest::ProcessingInfo::fromJson(const QJsonObject &obj)
{
    return JsonFields::read<ProcessingInfo>(obj, manifestProcessingFields);
}

QJsonObject BundleManifest::ProcessingInfo::toJson() const
{
    return JsonFields::write(*this, manifestProcessingFields);
}

// Names nine of the eleven top-level keys. If the old file holds "ocr" and "title" and the new
// manifest only "title", a merge drops "ocr". A key added to manifestFields but not here would
// keep its old value through a merge that leaves it out.
const QStringList &BundleManifest::ownedKeys()
{
    // Built once on the first call, so the returned reference stays valid for later use.
    static const QStringList keys = {
        QStringLiteral("ocr"),    QStringLiteral("vectors"),  QStringLiteral("processing"),
        QStringLiteral("failed"), QStringLiteral("title"),    QStringLiteral("format"),
        QStringLiteral("author"), QStringLiteral("fileName"), QStringLiteral("bodyFileName"),
    };
    return keys;
}

JsonResult<BundleManifest> BundleManifest::fromJson(const QJsonObject &obj)
{
    return JsonFields::read<BundleManifest>(obj, manifestFields);
}

QJsonObject BundleManifest::toJson() const { return JsonFields::write(*this, manifestFields); }

} // namespace folivo
