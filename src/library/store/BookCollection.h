#pragma once

#include "platform/JsonFwd.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace folivo {

// A named, user-made group of books, by id. Its identity is `id`.
struct BookCollection
{
    QString id; // an upper-case UUID text for collections made here
    QString name;
    QStringList bookIds; // in the order they were added, no id twice
    QDateTime createdAt;
    // When the name or members last changed; a stored collection without it
    // reads back with createdAt.
    QDateTime updatedAt;

    bool operator==(const BookCollection &) const = default;

    // "id", "name", "bookIds" and "createdAt" are required; dates are seconds
    // since 2001-01-01 UTC. "updatedAt" is left out when invalid.
    static JsonResult<BookCollection> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
