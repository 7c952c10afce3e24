#pragma once

#include "discuss/engine/DiscussMeta.h"
#include "platform/JsonFwd.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The service asks the application to run a tool during an answer.
struct DiscussToolRequest
{
    QString callId;
    QString name; // "search_library", "search_book", "read_chapter", "get_toc", "look_at_page"
    std::optional<QString> query;
    std::optional<QStringList> queries;

    static JsonResult<DiscussToolRequest> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussToolRequest &, const DiscussToolRequest &) = default;
};

// A progress notice of the service while it works on an answer.
struct DiscussProgress
{
    QString kind;
    std::optional<QString> detail;

    static JsonResult<DiscussProgress> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussProgress &, const DiscussProgress &) = default;
};

// The JSON payload of one "data:" line of the answer stream. Every field is
// optional; a nested record that fails fails the whole frame.
struct DiscussSSEFrame
{
    std::optional<QString> token;
    std::optional<QString> error;
    std::optional<DiscussMeta> meta;
    std::optional<DiscussToolRequest> toolRequest;
    std::optional<DiscussProgress> progress;

    static JsonResult<DiscussSSEFrame> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussSSEFrame &, const DiscussSSEFrame &) = default;
};

} // namespace folivo
