#pragma once

#include "platform/JsonFwd.h"
#include "service/Book.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// One earlier message of a thread, sent as history with a question.
struct DiscussTurn
{
    QString role; // "user" or "assistant"
    QString content;

    static JsonResult<DiscussTurn> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussTurn &, const DiscussTurn &) = default;
};

// A passage selected in a reader.
struct DiscussSelection
{
    QStringList uids;
    QString text;

    static JsonResult<DiscussSelection> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussSelection &, const DiscussSelection &) = default;
};

// Where in the book a question stands.
struct DiscussAnchor
{
    QStringList pageUids; // always written, even when empty
    std::optional<qint64> pdfPage;
    std::optional<QList<qint64>> pdfPages;
    std::optional<DiscussSelection> selection;
    std::optional<bool> attachedPages;

    static JsonResult<DiscussAnchor> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussAnchor &, const DiscussAnchor &) = default;
};

// The body posted to "api/discuss".
struct DiscussRequest
{
    QString bookId;
    BookSource source = BookSource::User;
    DiscussAnchor anchor;
    QString question;
    std::optional<QString> responseLanguage;
    std::optional<QString> sessionId;
    std::optional<QList<DiscussTurn>> history; // absent for a thread without earlier turns
    std::optional<QString> loadedChapterText;
    std::optional<bool> supportsToolRoundtrip;
    std::optional<bool> supportsMultiQuery;
    std::optional<QString> bookTitle;
    std::optional<bool> extend;
    std::optional<bool> web;

    static JsonResult<DiscussRequest> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const DiscussRequest &, const DiscussRequest &) = default;
};

} // namespace folivo
