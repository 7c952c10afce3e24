#pragma once

#include "library/store/JSONValue.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace folivo {

// One record of the account's sync journal, keyed in the journal by its kind,
// a colon and its id ("book:<id>").
struct AccountSyncEntity
{
    QString kind;
    QString id;
    std::optional<QString> bookId;
    qint64 revision = 0;
    JSONValue payload;
    // ISO 8601; absent while the entity is live in the account.
    std::optional<QString> deletedAt;
    // ISO 8601: until when the account keeps a deleted entity in its trash.
    std::optional<QString> purgeAfter;
};

// The date of an ISO 8601 date-time text, with or without fractional seconds,
// with "Z" or a numeric offset; nullopt when no form applies.
std::optional<QDateTime> parseSyncDate(const QString &text);

} // namespace folivo
