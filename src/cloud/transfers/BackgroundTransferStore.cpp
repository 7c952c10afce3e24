/*
 * Keeps transfer state in the key-value defaults, one entry per key built from a fixed prefix and
 * an id. Task and session records travel as compact JSON bytes: toJson on the way in, then
 * bgtObjectOf and fromJson on the way out, where a failure at either stage gives an empty
 * optional. Completed parts are one variant map per upload, while job ids, sha texts and resume
 * data are plain values whose stored type is checked on reading. The methods that touch the
 * defaults share m_lock, which is not recursive, so a method holding it must not call another that
 * takes it.
 */
#include "cloud/transfers/BackgroundTransferStore.h"

#include "platform/Defaults.h"
#include "platform/Json.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace folivo {

namespace {

using BgtStoreTransferType = BackgroundTaskMetadata::TransferType;
using BgtStoreSessionType = UploadSessionRecord::SessionType;

const QList<QPair<BgtStoreTransferType, QString>> &bgtTransferTypeNames()
{
    // Serves both directions, writing and reading. An enumerator without a row here would be
    // written with no "type" member, and fromJson would then refuse the record.
    static const QList<QPair<BgtStoreTransferType, QString>> names {
        { BgtStoreTransferType::accountSyncUploadPart, QStringLiteral("accountSyncUploadPart") },
        { BgtStoreTransferType::cloudDigestUploadPart, QStringLiteral("cloudDigestUploadPart") },
        { BgtStoreTransferType::accountSyncDownload, QStringLiteral("accountSyncDownload") },
        { BgtStoreTransferType::cloudDigestDownload, QStringLiteral("cloudDigestDownload") },
    };
    return names;
}

// An integer stored as a JSON number: whole and exactly representable.
std::optional<qint64> bgtIntegerOf(const QJsonValue &value)
{
    // Text is not converted, so "3" in quotes is refused while a bare 3 passes.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Above 2^53 a double can no longer hold every integer: 9007199254740993 has no double of its
    // own. The range is tested before the cast because converting a double that does not fit
    // qint64 is undefined. 3.5 fails since trunc gives 3, and -3 passes.
    if (!std::isfinite(number) || std::trunc(number) != number
        || std::fabs(number) > 9.007199254740992e15)
        return std::nullopt;
    return qint64(number);
}

// Optional members: absent is fine, present must be of the kind.
bool bgtOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &into)
{
    const QJsonValue value = object.value(key);
    // JSON null counts as absent. `into` is left untouched, so it stays empty in the freshly built
    // record the callers pass.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

bool bgtOptionalInteger(const QJsonObject &object, const QString &key, std::optional<qint64> &into)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    // A value of the wrong kind leaves `into` empty, as absence does; only the false result tells
    // the two apart.
    into = bgtIntegerOf(value);
    return into.has_value();
}

bool bgtRequiredText(const QJsonObject &object, const QString &key, QString &into)
{
    // A missing key yields an undefined value, which is not a string, so one test covers both
    // absence and wrong kind. An empty string is accepted.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

// Absence is written by leaving the key out, which bgtOptionalText and bgtOptionalInteger read
// back as an empty optional.
void bgtPutOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

void bgtPutOptional(QJsonObject &object, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(key, double(*value));
}

std::optional<QJsonObject> bgtObjectOf(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON is not enough: a document whose root is an array is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

QJsonObject BackgroundTaskMetadata::toJson() const
{
    QJsonObject object;
    for (const auto &[value, name] : bgtTransferTypeNames())
        if (value == type)
            object.insert(QStringLiteral("type"), name);
    object.insert(QStringLiteral("uploadOrFileId"), uploadOrFileId);
    bgtPutOptional(object, QStringLiteral("partNumber"), partNumber);
    bgtPutOptional(object, QStringLiteral("tempPartPath"), tempPartPath);
    bgtPutOptional(object, QStringLiteral("targetPath"), targetPath);
    bgtPutOptional(object, QStringLiteral("expectedSha256"), expectedSha256);
    bgtPutOptional(object, QStringLiteral("expectedByteSize"), expectedByteSize);
    return object;
}

std::optional<BackgroundTaskMetadata> BackgroundTaskMetadata::fromJson(const QJsonObject &object)
{
    BackgroundTaskMetadata metadata;
    const QJsonValue typeValue = object.value(QStringLiteral("type"));
    // `type` already holds its default, accountSyncUploadPart, so this flag is what separates a
    // real match from an unknown name.
    bool known = false;
    for (const auto &[value, name] : bgtTransferTypeNames()) {
        if (typeValue.isString() && typeValue.toString() == name) {
            metadata.type = value;
            known = true;
        }
    }
    // The chain stops at the first failing field, and the half-filled metadata is dropped with it.
    // Members with other names are ignored.
    if (!known
        || !bgtRequiredText(object, QStringLiteral("uploadOrFileId"), metadata.uploadOrFileId)
        || !bgtOptionalInteger(object, QStringLiteral("partNumber"), metadata.partNumber)
        || !bgtOptionalText(object, QStringLiteral("tempPartPath"), metadata.tempPartPath)
        || !bgtOptionalText(object, QStringLiteral("targetPath"), metadata.targetPath)
        || !bgtOptionalText(object, QStringLiteral("expectedSha256"), metadata.expectedSha256)
        || !bgtOptionalInteger(object, QStringLiteral("expectedByteSize"),
                               metadata.expectedByteSize))
        return std::nullopt;
    return metadata;
}

QJsonObject UploadSessionRecord::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("uploadId"), uploadId);
    // Whatever is not cloudDigest is written as accountSync, which is exact while the enum has two
    // values; a third needs its own branch here and in fromJson.
    object.insert(QStringLiteral("type"),
                  type == BgtStoreSessionType::cloudDigest ? QStringLiteral("cloudDigest")
                                                           : QStringLiteral("accountSync"));
    object.insert(QStringLiteral("totalParts"), double(totalParts));
    object.insert(QStringLiteral("fileURLPath"), fileURLPath);
    object.insert(QStringLiteral("filename"), filename);
    bgtPutOptional(object, QStringLiteral("bookId"), bookId);
    bgtPutOptional(object, QStringLiteral("previewBookId"), previewBookId);
    object.insert(QStringLiteral("accountID"), accountID);
    object.insert(QStringLiteral("baseURLString"), baseURLString);
    object.insert(QStringLiteral("createdAt"), Json::toReferenceSeconds(createdAt));
    bgtPutOptional(object, QStringLiteral("batchId"), batchId);
    return object;
}

std::optional<UploadSessionRecord> UploadSessionRecord::fromJson(const QJsonObject &object)
{
    UploadSessionRecord record;
    // A missing or non-text type becomes a null string here, matches neither name and ends in the
    // refusal below.
    const QString typeName = object.value(QStringLiteral("type")).toString();
    if (typeName == QLatin1String("cloudDigest"))
        record.type = BgtStoreSessionType::cloudDigest;
    else if (typeName == QLatin1String("accountSync"))
        record.type = BgtStoreSessionType::accountSync;
    else
        return std::nullopt;
    const std::optional<qint64> total = bgtIntegerOf(object.value(QStringLiteral("totalParts")));
    const QJsonValue created = object.value(QStringLiteral("createdAt"));
    if (!total || !created.isDouble()
        || !bgtRequiredText(object, QStringLiteral("uploadId"), record.uploadId)
        || !bgtRequiredText(object, QStringLiteral("fileURLPath"), record.fileURLPath)
        || !bgtRequiredText(object, QStringLiteral("filename"), record.filename)
        || !bgtRequiredText(object, QStringLiteral("accountID"), record.accountID)
        || !bgtRequiredText(object, QStringLiteral("baseURLString"), record.baseURLString)
        || !bgtOptionalText(object, QStringLiteral("bookId"), record.bookId)
        || !bgtOptionalText(object, QStringLiteral("previewBookId"), record.previewBookId)
        || !bgtOptionalText(object, QStringLiteral("batchId"), record.batchId))
        return std::nullopt;
    // Dereferencing is valid only here, after the chain above has ruled out an empty total.
    record.totalParts = *total;
    record.createdAt = Json::fromReferenceSeconds(created.toDouble());
    if (!record.createdAt.isValid())
        return std::nullopt;
    return record;
}

// Only a reference is held, so the defaults must outlive the store.
BackgroundTransferStore::BackgroundTransferStore(Defaults &defaults)
    : m_defaults(defaults)
{
}

std::optional<qint64> BackgroundTransferStore::parseDecimal(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Reached with nothing left for empty text and for a lone "+" or "-".
    if (i >= text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range is one larger.
    qint64 value = 0;
    // "42" runs 0, -4, -42 and is negated at the end; "-42" returns the running value as it is.
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Compares with ASCII digits, so decimal digits of other scripts are refused.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tests before multiplying, because signed overflow is undefined. Division truncates
        // toward zero, which gives the smallest value that can still take the digit. At
        // -922337203685477580 the limit for digit 8 is that same number, so it passes and reaches
        // the minimum; for digit 9 the limit is -922337203685477579 and the text is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // "9223372036854775808" without a minus lands here: the minimum has no positive counterpart in
    // 64 bits, so negating it would overflow.
    if (value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

void BackgroundTransferStore::setTaskMetadata(const BackgroundTaskMetadata &metadata,
                                              qint64 taskIdentifier)
{
    // Encoding needs no shared state, so it is done before the lock is taken. A record already
    // under this identifier is replaced.
    const QByteArray bytes = QJsonDocument(metadata.toJson()).toJson(QJsonDocument::Compact);
    const QMutexLocker locker(&m_lock);
    m_defaults.setValue(taskPrefix + QString::number(taskIdentifier), bytes);
}

// Takes no lock itself: the caller must hold m_lock, as taskMetadata does. Locking here as well
// would deadlock.
std::optional<BackgroundTaskMetadata> BackgroundTransferStore::readTask(const QString &key) const
{
    const std::optional<QJsonObject> object = bgtObjectOf(m_defaults.data(key));
    return object ? BackgroundTaskMetadata::fromJson(*object) : std::nullopt;
}

std::optional<BackgroundTaskMetadata>
BackgroundTransferStore::taskMetadata(qint64 taskIdentifier) const
{
    const QMutexLocker locker(&m_lock);
    return readTask(taskPrefix + QString::number(taskIdentifier));
}

void BackgroundTransferStore::removeTaskMetadata(qint64 taskIdentifier)
{
    const QMutexLocker locker(&m_lock);
    m_defaults.remove(taskPrefix + QString::number(taskIdentifier));
}

// Goes by key names alone and never opens the records, so an identifier can be listed although
// taskMetadata returns nothing for it.
QSet<qint64> BackgroundTransferStore::allTaskIdentifiers() const
{
    const QMutexLocker locker(&m_lock);
    QSet<qint64> identifiers;
    for (const QString &key : m_defaults.allKeys()) {
        if (!key.startsWith(taskPrefix))
            continue;
        // The rest of the key must be a number in full: "folivo.bgtransfer.task.12" gives 12,
        // while a suffix such as "12a" is skipped.
        if (const std::optional<qint64> id = parseDecimal(key.mid(taskPrefix.size())))
            identifiers.insert(*id);
    }
    return identifiers;
}

namespace {

// The parts dictionary, or none when absent or when any value is not text.
std::optional<QVariantMap> bgtPartsDictionary(const Defaults &defaults, const QString &key)
{
    const QVariant stored = defaults.value(key);
    if (stored.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = stored.toMap();
    for (const QVariant &value : map)
        if (value.metaType().id() != QMetaType::QString)
            return std::nullopt;
    return map;
}

} // namespace

void BackgroundTransferStore::recordCompletedPart(const QString &uploadId, qint64 partNumber,
                                                  const QString &etag)
{
    // Held across the read, the change and the write. Otherwise two parts finishing together could
    // both start from the same map, and the later write would lose the other's ETag.
    const QMutexLocker locker(&m_lock);
    const QString key = partsPrefix + uploadId;
    // An absent or unreadable dictionary starts again as an empty one, and the write below
    // replaces what was stored.
    QVariantMap map = bgtPartsDictionary(m_defaults, key).value_or(QVariantMap());
    // Variant maps have text keys, hence the conversion. Recording a part again replaces its ETag.
    map.insert(QString::number(partNumber), etag);
    m_defaults.setValue(key, map);
}

QMap<qint64, QString> BackgroundTransferStore::completedParts(const QString &uploadId) const
{
    const QMutexLocker locker(&m_lock);
    QMap<qint64, QString> parts;
    const std::optional<QVariantMap> map = bgtPartsDictionary(m_defaults, partsPrefix + uploadId);
    if (!map)
        return parts;
    // The stored map sorts its keys as text, "1", "10", "2"; rekeying by number gives callers 1,
    // 2, 10. Keys that are not decimal numbers are skipped.
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        if (const std::optional<qint64> number = parseDecimal(it.key()))
            parts.insert(*number, it.value().toString());
    return parts;
}

// Clears the ETags only; the session record and job id of the same upload have keys of their own
// and stay.
void BackgroundTransferStore::removeCompletedParts(const QString &uploadId)
{
    const QMutexLocker locker(&m_lock);
    m_defaults.remove(partsPrefix + uploadId);
}

// The value comes first and the key second. Both are strings, so swapped arguments would still
// compile.
void BackgroundTransferStore::setJobId(const QString &jobId, const QString &uploadId)
{
    const QMutexLocker locker(&m_lock);
    m_defaults.setValue(jobPrefix + uploadId, jobId);
}

std::optional<QString> BackgroundTransferStore::jobId(const QString &uploadId) const
{
    const QMutexLocker locker(&m_lock);
    const QVariant stored = m_defaults.value(jobPrefix + uploadId);
    // Checks the type because toString would convert a stored number to text and give a null
    // string for a missing entry.
    if (stored.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

void BackgroundTransferStore::setUploadSession(const UploadSessionRecord &record)
{
    const QByteArray bytes = QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact);
    const QMutexLocker locker(&m_lock);
    // The key comes from the record's own uploadId, so saving a changed record under the same id
    // overwrites the earlier one.
    m_defaults.setValue(sessionPrefix + record.uploadId, bytes);
}

std::optional<UploadSessionRecord>
BackgroundTransferStore::uploadSession(const QString &uploadId) const
{
    const QMutexLocker locker(&m_lock);
    const std::optional<QJsonObject> object
        = bgtObjectOf(m_defaults.data(sessionPrefix + uploadId));
    return object ? UploadSessionRecord::fromJson(*object) : std::nullopt;
}

void BackgroundTransferStore::removeUploadSession(const QString &uploadId)
{
    const QMutexLocker locker(&m_lock);
    m_defaults.remove(sessionPrefix + uploadId);
}

QList<UploadSessionRecord> BackgroundTransferStore::allUploadSessions() const
{
    const QMutexLocker locker(&m_lock);
    QList<UploadSessionRecord> records;
    for (const QString &key : m_defaults.allKeys()) {
        if (!key.startsWith(sessionPrefix))
            continue;
        // Decodes directly because uploadSession would try to take m_lock again. An unreadable
        // record is skipped without hiding the others.
        const std::optional<QJsonObject> object = bgtObjectOf(m_defaults.data(key));
        if (!object)
            continue;
        if (std::optional<UploadSessionRecord> record = UploadSessionRecord::fromJson(*object))
            records.append(std::move(*record));
    }
    return records;
}

void BackgroundTransferStore::setResumeData(const QByteArray &data, const QString &fileId)
{
    const QMutexLocker locker(&m_lock);
    m_defaults.setValue(resumePrefix + fileId, data);
}

std::optional<QByteArray> BackgroundTransferStore::resumeData(const QString &fileId) const
{
    const QMutexLocker locker(&m_lock);
    const QVariant stored = m_defaults.value(resumePrefix + fileId);
    // An empty byte array still has this type, so it is returned as a value and not as absent.
    if (stored.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return stored.toByteArray();
}

void BackgroundTransferStore::removeResumeData(const QString &fileId)
{
    const QMutexLocker locker(&m_lock);
    m_defaults.remove(resumePrefix + fileId);
}

std::optional<QString> BackgroundTransferStore::sha(const QString &key) const
{
    const QMutexLocker locker(&m_lock);
    const QVariant stored = m_defaults.value(shaPrefix + key);
    if (stored.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

void BackgroundTransferStore::setSha(const std::optional<QString> &value, const QString &key)
{
    const QMutexLocker locker(&m_lock);
    // Passing no value is how an entry is deleted; sha texts have no separate remove method.
    if (value)
        m_defaults.setValue(shaPrefix + key, *value);
    else
        m_defaults.remove(shaPrefix + key);
}

void BackgroundTransferStore::removeAll()
{
    // One lock spans the whole sweep, so no other call on this store can add an entry halfway
    // through. The shared prefix covers all six kinds of key, and other keys in the defaults are
    // left alone.
    const QMutexLocker locker(&m_lock);
    for (const QString &key : m_defaults.allKeys())
        if (key.startsWith(prefix))
            m_defaults.remove(key);
}

} // namespace folivo
