#pragma once

#include "platform/JsonFwd.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// How the account's cloud storage is used, as the service's sync status
// reports it: the quota and the bytes in use, split by kind and by book.
// Decoded strictly (a missing required key or a value of the wrong type
// fails the whole reply); the status's other keys are the engine's own and
// are ignored here.
struct CloudSpaceStatus
{
    struct Breakdown
    {
        qint64 books = 0;
        qint64 digest = 0;
        qint64 chat = 0;
        qint64 temp = 0;
        static JsonResult<Breakdown> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
        bool operator==(const Breakdown &) const = default;
    };
    struct Book
    {
        QString bookId;
        QString title;
        qint64 bytes = 0; // the book's whole footprint, its chats included
        std::optional<qint64> chatBytes;
        std::optional<bool> inTrash;
        static JsonResult<Book> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
        bool operator==(const Book &) const = default;
    };

    qint64 quotaBytes = 0;
    qint64 usedBytes = 0;
    std::optional<Breakdown> breakdown;
    std::optional<QList<Book>> books;

    static JsonResult<CloudSpaceStatus> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
    bool operator==(const CloudSpaceStatus &) const = default;
};

} // namespace folivo
