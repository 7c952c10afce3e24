#pragma once

#include "cloud/batch/CloudBatchRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace folivo {

class Defaults;

// The persisted batch ledger of each account: a JSON array of batch records
// stored as data under "folivo.cloudBatch.ledger.<user id>" (the raw user
// id, not scoped further). Stateless: every reader decodes the stored list
// afresh.
//
// What is read back is outside input: a value that is not a list of
// well-formed records reads as an empty ledger, and a record whose batch id,
// or a member whose key, job id or book id, is not a valid id is dropped
// (ids become request paths and file names later).
namespace CloudBatchLedgerStore {

inline constexpr qint64 retentionSeconds = 1'209'600; // 14 days

QString key(const QString &accountID);

// The account's records whose accountID is that account, in stored order.
QList<CloudBatchRecord> load(const QString &accountID, const Defaults &defaults);
// Keeps the records younger than 14 days, counted from consumedAt, else
// from createdAt.
QList<CloudBatchRecord> prune(const QList<CloudBatchRecord> &records, const QDateTime &now);
// An empty list removes the account's key.
void save(const QList<CloudBatchRecord> &records, const QString &accountID, Defaults &defaults);

// The stored form, exposed for tests of the format.
QByteArray encode(const QList<CloudBatchRecord> &records);
// None when the data is not a list of well-formed records.
std::optional<QList<CloudBatchRecord>> decode(const QByteArray &data);
// Seconds since 2001-01-01T00:00:00Z, with fraction.
double referenceSeconds(const QDateTime &date);
QDateTime dateFromReferenceSeconds(double seconds);

// Batch ids, book ids and job ids that may be kept: letters, digits, "-" and
// "_", 1 to 128 of them. Member keys: absolute, clean file paths without
// control characters.
bool isValidId(const QString &id);
bool isValidKey(const QString &key);

} // namespace CloudBatchLedgerStore

} // namespace folivo
