#pragma once

#include "platform/JsonFwd.h"

#include <QString>

#include <optional>

namespace folivo {

namespace LocalBookStore {

// The chunker version tags of a retrieval index.
inline constexpr char16_t CurrentChunkerVersion[] = u"2.0+bge-fp16";
inline constexpr char16_t LegacyChunkerVersion[] = u"1.x-legacy";

// The tag for a numeric chunker version: legacy below 2, current otherwise.
QString chunkerVersionString(qint64 numericVersion);

// "vectors/<id>_<model>.progress.json": how far a book's vector index got.
struct VectorProgressSidecar
{
    qint64 completedChunks = 0;
    qint64 totalChunks = 0;
    QString chunkerVersion;
    // The writer's own statement of completeness; when absent, completeness is
    // completedChunks == totalChunks.
    std::optional<bool> completed;

    bool isComplete() const { return completed ? *completed : completedChunks == totalChunks; }

    static JsonResult<VectorProgressSidecar> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace LocalBookStore

} // namespace folivo
