#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace folivo {

// Dates inside sync payloads and the service's date strings.

// The date of an ISO 8601 date-time text, with or without fractional seconds,
// with "Z" or a numeric offset; nullopt when no form applies.
std::optional<QDateTime> parseSyncDate(const QString &text);

// "2026-03-04T05:06:07Z", or with a fraction "2026-03-04T05:06:07.250000000Z":
// a fraction is always written with nine digits.
QString formatSyncDate(const QDateTime &date);
// The same for an instant given as seconds since 1970-01-01T00:00:00 UTC, for
// instants finer than a millisecond. A fraction that rounds to a whole second
// at nine digits is carried into the seconds.
QString formatSyncDate(qint64 wholeSeconds, double fraction);

} // namespace folivo
