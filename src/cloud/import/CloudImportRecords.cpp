/*
 * Turns remembered cloud jobs into JSON and back and decides which of them may be used. Reading
 * checks in two stages: fromJson tests that fields are present and of the right type, and isUsable
 * tests their values. The list functions do not call isUsable, so whoever loads a list has to
 * filter it, as the coordinator's loadPendingJobs does.
 */
#include "cloud/import/CloudImportRecords.h"

#include "cloud/processing/CloudDigestTypes.h"
#include "library/store/LocalBookStore.h"

#include <QDir>
#include <QJsonDocument>

#include <cmath>

namespace folivo {

namespace {

// Zero point of the stored times. Both conversions have to use the same one, and moving it would
// shift each date already saved.
const QDateTime referenceDate = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

void insertOptional(QJsonObject &object, const char *key, const std::optional<QString> &value)
{
    if (value)
        object.insert(QLatin1String(key), *value);
}

} // namespace

// Half past the first minute of 2001 UTC plus 500 ms is 90500 ms away and gives 90.5. Earlier
// dates give negative numbers.
double referenceSeconds(const QDateTime &date)
{
    return double(referenceDate.msecsTo(date)) / 1000.0;
}

// Rounds to the nearest millisecond, because the product may land just below a whole number:
// 1004.9999999 becomes 1005 ms, where cutting off would give 1004.
QDateTime fromReferenceSeconds(double seconds)
{
    return referenceDate.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

QJsonObject CloudPendingJob::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("jobId"), jobId);
    object.insert(QStringLiteral("key"), key);
    object.insert(QStringLiteral("filename"), filename);
    insertOptional(object, "existingBookId", existingBookId);
    insertOptional(object, "previewBookId", previewBookId);
    insertOptional(object, "canonicalBookId", canonicalBookId);
    object.insert(QStringLiteral("accountID"), accountID);
    object.insert(QStringLiteral("createdAt"), referenceSeconds(createdAt));
    insertOptional(object, "batchId", batchId);
    return object;
}

// Reads all fields before it gives up, with one flag collecting the errors. The half-filled record
// is discarded if any field was wrong.
std::optional<CloudPendingJob> CloudPendingJob::fromJson(const QJsonObject &object)
{
    bool ok = true;
    const auto text = [&](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            ok = false;
        return value.toString();
    };
    const auto optionalText = [&](const char *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            ok = false;
        return value.toString();
    };
    CloudPendingJob record;
    record.jobId = text("jobId");
    record.key = text("key");
    record.filename = text("filename");
    record.accountID = text("accountID");
    const QJsonValue created = object.value(QLatin1String("createdAt"));
    if (!created.isDouble() || !std::isfinite(created.toDouble()))
        ok = false;
    record.createdAt = fromReferenceSeconds(created.toDouble());
    record.existingBookId = optionalText("existingBookId");
    record.previewBookId = optionalText("previewBookId");
    record.canonicalBookId = optionalText("canonicalBookId");
    record.batchId = optionalText("batchId");
    if (!ok)
        return std::nullopt;
    return record;
}

// The key has to be an absolute path in its cleaned form, because keys are compared as plain text.
// "/books/a.pdf" passes; "/books/../a.pdf" cleans to "/a.pdf", differs and is refused. Optional
// ids may be absent, but have to be valid when present.
bool CloudPendingJob::isUsable() const
{
    const auto bookOk = [](const std::optional<QString> &id) {
        return !id || LocalBookStore::isValidBookId(*id);
    };
    const bool keyOk = !key.isEmpty() && QDir::isAbsolutePath(key) && QDir::cleanPath(key) == key
        && !key.contains(QChar(0));
    return CloudDigestRules::isSafeServiceId(jobId) && keyOk && !accountID.isEmpty()
        && bookOk(existingBookId) && bookOk(previewBookId) && bookOk(canonicalBookId)
        && (!batchId || CloudDigestRules::isSafeServiceId(*batchId));
}

// All or nothing: a single bad element gives no list. An empty array is a valid, empty list, while
// text that is not JSON gives no value.
std::optional<QList<CloudPendingJob>> CloudPendingJob::listFromJson(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isArray())
        return std::nullopt;
    QList<CloudPendingJob> records;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        std::optional<CloudPendingJob> record = fromJson(value.toObject());
        if (!record)
            return std::nullopt;
        records.append(*record);
    }
    return records;
}

QByteArray CloudPendingJob::listToJson(const QList<CloudPendingJob> &records)
{
    QJsonArray array;
    for (const CloudPendingJob &record : records)
        array.append(record.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace folivo
