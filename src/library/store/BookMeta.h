#pragma once

#include "platform/JsonFwd.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace folivo {

namespace LocalBookStore {

// The metadata side file "<id>.meta.json": what listing and readiness checks
// need of a book without decoding its content file. Derived from the content
// (LocalBookStore::buildMeta); a file lacking `id`, `title`, `author` or
// `isScanned`, or with a wrong type anywhere, does not decode.
struct BookMeta
{
    // Written into every file; an older or missing version is rebuilt.
    static constexpr qint64 CurrentVersion = 1;

    QString id;
    QString title;
    QString author;
    std::optional<QString> format;
    std::optional<QString> tone;
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;
    std::optional<QDateTime> importedAt;
    bool isScanned = false;
    std::optional<QString> modelId;
    std::optional<qint64> pageCount; // absent when the content has no page list
    std::optional<QString> detectedLang;
    std::optional<qint64> metadataVersion;

    static JsonResult<BookMeta> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace LocalBookStore

} // namespace folivo
