/*
 * Turns an account's batch records into compact JSON in Defaults and back. Loading runs the stored
 * bytes through one Reader and hands back the records that name the account; saving writes the
 * given list whole under the same key. No ledger is kept in memory between calls, so a change is a
 * load, an edit of the returned copies, a prune and a save. Damage has two grades: a field of the
 * wrong form discards the entire ledger, while a well-formed but unacceptable key or id costs just
 * its own member or record.
 */
#include "cloud/batch/CloudBatchLedgerStore.h"

#include "cloud/processing/CloudDigestTypes.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace folivo::CloudBatchLedgerStore {

namespace {

// Zero point of the stored dates. Changing it would shift the dates in ledgers that are already
// saved.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

constexpr qsizetype maxKeyLength = 4096;

// Reads the stored form. A field that is missing or of the wrong kind marks
// the whole ledger unreadable (`malformed`); the readers then hand back
// empty values, which are never kept.
struct Reader
{
    // Sticky: once set it is never cleared, so one Reader serves one decoding pass, and a single
    // check after a group of reads covers them all.
    bool malformed = false;

    // `is` picks the QJsonValue test for the expected kind. A missing name yields an undefined
    // value, which fails each of the tests passed here, so absence and a wrong kind are caught by
    // the same check.
    QJsonValue field(const QJsonObject &object, const QString &name, bool (QJsonValue::*is)() const)
    {
        const QJsonValue value = object.value(name);
        if (!(value.*is)())
            malformed = true;
        return value;
    }
    QString string(const QJsonObject &object, const QString &name)
    {
        return field(object, name, &QJsonValue::isString).toString();
    }
    // Missing and null both mean none; any other value must be a string or the ledger is
    // malformed.
    std::optional<QString> optionalString(const QJsonObject &object, const QString &name)
    {
        const QJsonValue value = object.value(name);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return string(object, name);
    }
    double number(const QJsonObject &object, const QString &name)
    {
        const double number = field(object, name, &QJsonValue::isDouble).toDouble();
        if (!std::isfinite(number))
            malformed = true;
        return number;
    }
    qint64 count(const QJsonObject &object, const QString &name)
    {
        const double value = number(object, name);
        // Below 9.0e15 a double still holds whole numbers exactly and the cast to qint64 cannot
        // overflow. 2.5 is refused, while -3 passes, as the sign is not checked.
        if (value != std::trunc(value) || std::fabs(value) > 9.0e15) {
            malformed = true;
            return 0;
        }
        return qint64(value);
    }
    bool flag(const QJsonObject &object, const QString &name)
    {
        return field(object, name, &QJsonValue::isBool).toBool();
    }
    QDateTime date(const QJsonObject &object, const QString &name)
    {
        const double seconds = number(object, name);
        // Also gives a null date when an earlier field was bad; that is harmless because the
        // record is then dropped anyway.
        return malformed ? QDateTime() : dateFromReferenceSeconds(seconds);
    }
    std::optional<QDateTime> optionalDate(const QJsonObject &object, const QString &name)
    {
        const QJsonValue value = object.value(name);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return date(object, name);
    }
    QJsonObject object(const QJsonValue &value)
    {
        if (!value.isObject())
            malformed = true;
        return value.toObject();
    }

    // A member whose key or ids could steer a path or a request is left out.
    std::optional<CloudBatchRecord::Member> member(const QJsonObject &object)
    {
        CloudBatchRecord::Member member;
        member.key = string(object, QStringLiteral("key"));
        member.filename = string(object, QStringLiteral("filename"));
        member.bookId = optionalString(object, QStringLiteral("bookId"));
        member.jobId = optionalString(object, QStringLiteral("jobId"));
        const auto state = CloudBatchRecord::stateFromName(string(object, QStringLiteral("state")));
        if (!state)
            malformed = true;
        // The fallback merely fills the field: an unknown state has already set `malformed`, so
        // this member is not returned.
        member.state = state.value_or(CloudBatchRecord::MemberState::pending);
        member.excluded = flag(object, QStringLiteral("excluded"));
        // Two outcomes share this return. With `malformed` set the whole ledger fails later; with
        // just a bad key or id the flag stays clear and the record goes on without this member,
        // its expectedCount unchanged.
        if (malformed || !isValidKey(member.key) || (member.bookId && !isValidId(*member.bookId))
            || (member.jobId && !isValidId(*member.jobId)))
            return std::nullopt;
        return member;
    }

    std::optional<CloudBatchRecord> record(const QJsonObject &object)
    {
        CloudBatchRecord record;
        record.batchId = string(object, QStringLiteral("batchId"));
        record.accountID = string(object, QStringLiteral("accountID"));
        record.createdAt = date(object, QStringLiteral("createdAt"));
        record.expectedCount = count(object, QStringLiteral("expectedCount"));
        const QJsonArray members
            = field(object, QStringLiteral("members"), &QJsonValue::isArray).toArray();
        for (const QJsonValue &value : members) {
            // `this->` is needed because the parameter `object` hides the method of that name.
            if (std::optional<CloudBatchRecord::Member> decoded = member(this->object(value)))
                record.members.append(std::move(*decoded));
        }
        record.registered = flag(object, QStringLiteral("registered"));
        record.sealed = flag(object, QStringLiteral("sealed"));
        record.remoteCancelled = flag(object, QStringLiteral("remoteCancelled"));
        record.consumedAt = optionalDate(object, QStringLiteral("consumedAt"));
        record.deliveredAt = optionalDate(object, QStringLiteral("deliveredAt"));
        record.deliveredReady = count(object, QStringLiteral("deliveredReady"));
        record.deliveredFailed = count(object, QStringLiteral("deliveredFailed"));
        if (malformed || !isValidId(record.batchId))
            return std::nullopt;
        return record;
    }
};

QJsonObject encodeMember(const CloudBatchRecord::Member &member)
{
    QJsonObject object {
        { QStringLiteral("key"), member.key },
        { QStringLiteral("filename"), member.filename },
        { QStringLiteral("state"), CloudBatchRecord::stateName(member.state) },
        { QStringLiteral("excluded"), member.excluded },
    };
    if (member.bookId)
        object.insert(QStringLiteral("bookId"), *member.bookId);
    if (member.jobId)
        object.insert(QStringLiteral("jobId"), *member.jobId);
    return object;
}

// The names and kinds must match what Reader::record expects. A new field read as required would
// make ledgers saved before it unreadable, so read it as optional. Unset optionals are left out,
// which the reader takes as none.
QJsonObject encodeRecord(const CloudBatchRecord &record)
{
    QJsonArray members;
    for (const CloudBatchRecord::Member &member : record.members)
        members.append(encodeMember(member));
    QJsonObject object {
        { QStringLiteral("batchId"), record.batchId },
        { QStringLiteral("accountID"), record.accountID },
        { QStringLiteral("createdAt"), referenceSeconds(record.createdAt) },
        { QStringLiteral("expectedCount"), double(record.expectedCount) },
        { QStringLiteral("members"), members },
        { QStringLiteral("registered"), record.registered },
        { QStringLiteral("sealed"), record.sealed },
        { QStringLiteral("remoteCancelled"), record.remoteCancelled },
        { QStringLiteral("deliveredReady"), double(record.deliveredReady) },
        { QStringLiteral("deliveredFailed"), double(record.deliveredFailed) },
    };
    if (record.consumedAt)
        object.insert(QStringLiteral("consumedAt"), referenceSeconds(*record.consumedAt));
    if (record.deliveredAt)
        object.insert(QStringLiteral("deliveredAt"), referenceSeconds(*record.deliveredAt));
    return object;
}

} // namespace

QString key(const QString &accountID)
{
    return QStringLiteral("folivo.cloudBatch.ledger.") + accountID;
}

// Milliseconds survive as the fraction: 2001-01-02 00:00:01.500 UTC is 86401500 ms after the
// reference date and is stored as 86401.5.
double referenceSeconds(const QDateTime &date)
{
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // Rounds instead of truncating, since the product can land just under a whole number and a
    // plain cast would then lose a millisecond on each load and save.
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

bool isValidId(const QString &id) { return CloudDigestRules::isSafeServiceId(id); }

bool isValidKey(const QString &key)
{
    // Requiring the path to equal its cleaned form gives a file one spelling: "/books/a.epub"
    // passes, while "/books/../a.epub" and "/books/" do not.
    if (key.isEmpty() || key.size() > maxKeyLength || !QDir::isAbsolutePath(key)
        || QDir::cleanPath(key) != key)
        return false;
    return std::none_of(key.cbegin(), key.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

QByteArray encode(const QList<CloudBatchRecord> &records)
{
    QJsonArray array;
    for (const CloudBatchRecord &record : records)
        array.append(encodeRecord(record));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// None means unreadable, which differs from the empty list that "[]" gives.
std::optional<QList<CloudBatchRecord>> decode(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<CloudBatchRecord> records;
    Reader reader;
    for (const QJsonValue &value : document.array()) {
        if (std::optional<CloudBatchRecord> record = reader.record(reader.object(value)))
            records.append(std::move(*record));
        // Checked after each record, because a record refused just for its batch id leaves the
        // flag clear and the remaining ones are still read.
        if (reader.malformed)
            return std::nullopt;
    }
    return records;
}

QList<CloudBatchRecord> load(const QString &accountID, const Defaults &defaults)
{
    const QByteArray data = defaults.data(key(accountID));
    if (data.isEmpty())
        return {};
    const std::optional<QList<CloudBatchRecord>> decoded = decode(data);
    if (!decoded)
        return {};
    QList<CloudBatchRecord> records;
    for (const CloudBatchRecord &record : *decoded) {
        // The key already separates accounts; this also drops a record whose own accountID
        // disagrees with the key it was found under.
        if (record.accountID == accountID)
            records.append(record);
    }
    return records;
}

// Age counts from consumption once that is set, so consuming a batch starts its retention anew. A
// record exactly retentionSeconds old is dropped; one dated after `now` has a negative age and
// stays.
QList<CloudBatchRecord> prune(const QList<CloudBatchRecord> &records, const QDateTime &now)
{
    QList<CloudBatchRecord> kept;
    for (const CloudBatchRecord &record : records) {
        const QDateTime &since = record.consumedAt ? *record.consumedAt : record.createdAt;
        if (since.msecsTo(now) < retentionSeconds * 1000)
            kept.append(record);
    }
    return kept;
}

void save(const QList<CloudBatchRecord> &records, const QString &accountID, Defaults &defaults)
{
    // An empty ledger removes its key, which load reads back as an empty list.
    if (records.isEmpty()) {
        defaults.remove(key(accountID));
        return;
    }
    defaults.setValue(key(accountID), QVariant(encode(records)));
}

} // namespace folivo::CloudBatchLedgerStore
