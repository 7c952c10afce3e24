#pragma once

#include "platform/JsonFwd.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The bodies of the discussion service's short requests: feedback, thread
// titles, starter questions, and the results of the tools the service asked
// for during an answer.

struct MessageFeedbackRequest
{
    QString turnId;
    QString bookId;
    QString rating; // "up" or "down"
    std::optional<QStringList> reasons;
    std::optional<QString> comment;
    std::optional<QString> answerSnapshot;

    static JsonResult<MessageFeedbackRequest> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const MessageFeedbackRequest &, const MessageFeedbackRequest &)
        = default;
};

struct TitleRequest
{
    QString question;
    std::optional<QString> answer;
    std::optional<QString> bookTitle;
    std::optional<QString> chapterTitle;

    static JsonResult<TitleRequest> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

struct TitleResponse
{
    QString title;

    static JsonResult<TitleResponse> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

struct StartersRequest
{
    std::optional<QString> bookTitle;
    std::optional<QString> chapterTitle;
    QString excerpt; // at most 4000 characters
    QString uiLanguage;

    static JsonResult<StartersRequest> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

struct StartersResponse
{
    QStringList questions;

    static JsonResult<StartersResponse> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

// The answer to one query of a multi-query tool call.
struct DiscussToolQueryResult
{
    QString query;
    QString result;
    qint64 hits = 0;

    static JsonResult<DiscussToolQueryResult> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussToolQueryResult &, const DiscussToolQueryResult &)
        = default;
};

struct ToolResultDTO
{
    QString callId;
    QString result;
    std::optional<QList<DiscussToolQueryResult>> perQuery;
    std::optional<bool> timedOut;

    static JsonResult<ToolResultDTO> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

struct DiscussImageResultDTO
{
    QString callId;
    QString imageBase64;
    QString mimeType; // "image/jpeg" for page images

    static JsonResult<DiscussImageResultDTO> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
