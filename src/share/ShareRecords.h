#pragma once

#include "platform/JsonFwd.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace folivo {

// One question with its answer, as the public page of a share shows them.
struct ShareTurnDTO
{
    std::optional<QString> turnId;
    std::optional<QList<qint64>> pdfPages;
    QString question;
    QString answer;
    QString createdAt; // ISO 8601 in UTC with milliseconds and "Z"

    static JsonResult<ShareTurnDTO> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const ShareTurnDTO &, const ShareTurnDTO &) = default;
};

// The body of the create request (which also brings an existing share up to date).
struct CreateShareRequest
{
    QString threadId;
    QString bookTitle;
    std::optional<QString> bookAuthor;
    QString title;
    QString locale; // "zh" or "en"
    QList<ShareTurnDTO> turns;

    static JsonResult<CreateShareRequest> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const CreateShareRequest &, const CreateShareRequest &) = default;
};

// A share as the service reports it. Its time stamps stay strings.
struct ShareItem
{
    QString id;
    QString url;
    QString threadId;
    QString title;
    QString bookTitle;
    std::optional<qint64> turnCount;
    QString createdAt;
    QString updatedAt;

    static JsonResult<ShareItem> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    friend bool operator==(const ShareItem &, const ShareItem &) = default;

    // Whether `url` is a public page of the service at `serviceBase`: https,
    // the service's host (and its port when the service itself is on https),
    // no user name or password. A link that is not one is never shown,
    // copied or opened: the reply carrying it is refused.
    static bool isServiceLink(const QString &url, const QUrl &serviceBase);
};

} // namespace folivo
