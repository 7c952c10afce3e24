#pragma once

#include "platform/JsonFwd.h"

#include <QString>

#include <optional>

namespace folivo {

// A book's manifest: a bundle folder's "manifest.json" and the library's copy
// "<id>.manifest.json". Every top-level field is optional; a nested record,
// when present, carries all of its keys. Dates are ISO 8601 texts, carried as
// text and never parsed here.
struct BundleManifest
{
    struct OcrInfo
    {
        bool done = false;
        QString engine; // "vision" or "cloud"
        QString updatedAt;

        static JsonResult<OcrInfo> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    struct VectorInfo
    {
        QString modelId;
        qint64 dim = 0;
        qint64 chunkerVersion = 0;
        QString updatedAt;

        static JsonResult<VectorInfo> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    struct ProcessingInfo
    {
        QString deviceId;
        QString startedAt;

        static JsonResult<ProcessingInfo> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    // The only layout version written and accepted by bundle readers.
    static constexpr qint64 CurrentFormatVersion = 2;

    std::optional<qint64> formatVersion;
    std::optional<QString> bookId;
    std::optional<OcrInfo> ocr;
    std::optional<VectorInfo> vectors;
    std::optional<ProcessingInfo> processing;
    std::optional<bool> failed;
    std::optional<QString> title;
    std::optional<QString> format;
    std::optional<QString> author;
    std::optional<QString> fileName;
    std::optional<QString> bodyFileName;

    // The keys a manifest owns: a merge write removes each of them from the
    // old file when the new manifest leaves it out. "formatVersion" and
    // "bookId" are not among them and survive a merge.
    static const QStringList &ownedKeys();

    static JsonResult<BundleManifest> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
