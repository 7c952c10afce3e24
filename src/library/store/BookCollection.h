#pragma once

#include "platform/JsonFwd.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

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
    // When the name was given; invalid for a collection written before the
    // time was kept.
    QDateTime nameUpdatedAt;
    // Per book id, when it was last put in or taken out: a member is in
    // bookIds, an id here that is not was taken out then (kept for a
    // while, so two devices' changes merge book by book). None for a
    // collection whose member changes were never timed.
    std::optional<QMap<QString, QDateTime>> bookIdsUpdatedAt;

    bool operator==(const BookCollection &) const = default;

    // Records the person putting `bookId` in (or taking it out) at `at`,
    // and forgets the other take-outs older than `forgetBefore` (a
    // deletion's, timed as of an old membership, is kept as it is made).
    void timeMemberChange(const QString &bookId, const QDateTime &at,
                          const QDateTime &forgetBefore);
    // When the book's deletion takes it out: just after its membership's
    // own time, so the take-out ends that membership (against a copy of it
    // elsewhere) and outweighs no change a person made since; invalid when
    // the membership was never timed.
    QDateTime deletionTakeOutAt(const QString &bookId) const;

    // "id", "name", "bookIds" and "createdAt" are required; dates are seconds
    // since 2001-01-01 UTC. "updatedAt", "nameUpdatedAt" and
    // "bookIdsUpdatedAt" (an object of book id to date) are left out when
    // absent.
    static JsonResult<BookCollection> fromJson(const QJsonObject &obj);
    QJsonObject toJson() const;
};

} // namespace folivo
