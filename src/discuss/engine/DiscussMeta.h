#pragma once

#include "discuss/engine/DiscussScope.h"
#include "platform/JsonFwd.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// A web page an answer drew on.
struct WebSource
{
    std::optional<QString> title;
    std::optional<QString> uri;

    static JsonResult<WebSource> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const WebSource &, const WebSource &) = default;
};

// What the service reports about one answer; streamed, and kept with the
// answer turn in the same form.
struct DiscussMeta
{
    QString sourceTag;
    std::optional<QString> expandable; // "chapter": the answer kept to the current chapter
    std::optional<QString> turnId;
    std::optional<QList<WebSource>> webSources;
    std::optional<qint64> hitCount;
    std::optional<DiscussScope> resolvedScope;
    std::optional<bool> webSearchAttempted;

    // Strict: an unknown `resolvedScope` fails the record (and the stream
    // frame that carries it).
    static JsonResult<DiscussMeta> fromJson(const QJsonObject &obj);
    // For stored turns: a `resolvedScope` this build does not know, or an
    // optional value of the wrong type, is dropped (its key appended to
    // `dropped`) instead of failing the record; `sourceTag` stays required.
    static JsonResult<DiscussMeta> fromStoredJson(const QJsonObject &obj, QStringList *dropped);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussMeta &, const DiscussMeta &) = default;
};

} // namespace folivo
