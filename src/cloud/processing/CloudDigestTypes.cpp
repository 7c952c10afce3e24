/*
 * Turns replies of the processing service into typed records and judges them by rules that do no
 * I/O and keep no changing state. A decoder first gets the body's root object from objectOf, then
 * reads fields through strict type readers; one bad field refuses the whole record, so a caller
 * gets a full record or none. The functions in CloudDigestRules work on status codes, headers and
 * numbers instead, and the two that judge replies map them to a CloudDigestError or a result. The
 * comparison and text methods of the error, failure and progress types look at the kind first,
 * because it decides which other fields mean anything.
 */
#include "cloud/processing/CloudDigestTypes.h"

#include "service/ServiceTransport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace folivo {

namespace {

// Gives the root object of a JSON body. An empty or malformed body and a root that is an array all
// give none, while "{}" gives an empty object, so the decoders must still check for their required
// keys.
std::optional<QJsonObject> objectOf(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A JSON integer: a finite number without a fraction that fits 53 bits.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    // There is no conversion from text: the string "3" is refused, not read as 3.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range test has to come before the cast, since converting a double that qint64 cannot
    // hold is undefined behaviour. The bound lies just below 2^53, up to which a double holds each
    // integer exactly. So 12.0 gives 12, while 12.5 and 1e16 give none. Negative integers pass, so
    // a caller that needs a positive number must check that itself.
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// Reads an optional field: absent (or null) gives none, a present value of
// the wrong type refuses the record.
template <typename T, typename Read>
bool readOptional(const QJsonObject &object, const QString &key, std::optional<T> &out, Read read)
{
    // QJsonObject::value gives Undefined for a missing key, which is how absence is told apart
    // from a value of the wrong type. In both the absent and the refused case `out` keeps what it
    // held; only the return value tells them apart.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    std::optional<T> read_ = read(value);
    if (!read_)
        return false;
    out = std::move(read_);
    return true;
}

// The type test is needed because toString() on a value that is not a string gives a null string,
// which would look like an empty field. A present empty string is accepted.
std::optional<QString> stringOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Checks finiteness but not range: negative values and fractions above 1 pass through unchanged.
std::optional<double> finiteOf(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// Text names for toString(). The switch has no default label, so compilers that check enum
// switches can point out a new case that is not listed; the return after it covers a value outside
// the enum.
const char *caseName(CloudDigestError::Case kind)
{
    switch (kind) {
    case CloudDigestError::Case::processingFailed:
        return "processingFailed";
    case CloudDigestError::Case::terminalFailure:
        return "terminalFailure";
    case CloudDigestError::Case::notSignedIn:
        return "notSignedIn";
    case CloudDigestError::Case::fileTooLarge:
        return "fileTooLarge";
    case CloudDigestError::Case::hashMismatch:
        return "hashMismatch";
    case CloudDigestError::Case::storageFull:
        return "storageFull";
    case CloudDigestError::Case::dailyLimitReached:
        return "dailyLimitReached";
    case CloudDigestError::Case::jobInFlight:
        return "jobInFlight";
    case CloudDigestError::Case::queueFull:
        return "queueFull";
    case CloudDigestError::Case::network:
        return "network";
    }
    return "network";
}

} // namespace

QString CloudDigestError::toString() const
{
    const QString name = QString::fromLatin1(caseName(kind));
    // These two kinds are the ones that carry a code, giving for example "processingFailed(code:
    // http_500)"; the others print as the bare name.
    if (kind == Case::processingFailed || kind == Case::terminalFailure)
        return name + QStringLiteral("(code: ") + code + QLatin1Char(')');
    return name;
}

bool CloudDigestFailure::operator==(const CloudDigestFailure &other) const
{
    // The alternatives must match before anything else is compared, because error() answers
    // `network` for an unavailable or cancelled failure too. Without this test a cancellation
    // could equal a real network error.
    if (m_value.index() != other.m_value.index())
        return false;
    if (isDigestError())
        return error() == other.error();
    // Two unavailable failures are equal when their retrySafe flags are; nothing else in the
    // service error is compared. Two cancellations hold no data and are equal.
    if (isUnavailable())
        return retrySafe() == other.retrySafe();
    return true;
}

QString CloudDigestFailure::toString() const
{
    // The other two kinds must be handled before error() is reached, since it would report them as
    // "network".
    if (isCancelled())
        return QStringLiteral("cancelled");
    if (isUnavailable())
        return QStringLiteral("CloudServiceUnavailableError(retrySafe: %1)")
            .arg(retrySafe() ? QStringLiteral("true") : QStringLiteral("false"));
    return error().toString();
}

// Compares just the fields that belong to the kind, so leftovers in the others don't matter: two
// `uploading` values with the same fraction are equal even if `received` differs. Fractions are
// compared exactly, without tolerance.
bool CloudDigestProgress::operator==(const CloudDigestProgress &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Case::uploading:
    case Case::downloading:
        return fraction == other.fraction;
    case Case::processing:
        return stage == other.stage && fraction == other.fraction;
    case Case::downloadedBytes:
        return received == other.received && total == other.total;
    case Case::reconnecting:
        return true;
    }
    return false;
}

QString CloudDigestProgress::toString() const
{
    switch (kind) {
    case Case::uploading:
        return QStringLiteral("uploading(%1)").arg(fraction);
    case Case::processing:
        return QStringLiteral("processing(%1, %2)").arg(stage).arg(fraction);
    case Case::downloading:
        return QStringLiteral("downloading(%1)").arg(fraction);
    case Case::downloadedBytes:
        // An unknown total is printed as a word, so 512 bytes of an unknown length read
        // "downloadedBytes(512, none)" and can't be mistaken for a total of 0.
        return QStringLiteral("downloadedBytes(%1, %2)")
            .arg(received)
            .arg(total ? QString::number(*total) : QStringLiteral("none"));
    case Case::reconnecting:
        return QStringLiteral("reconnecting");
    }
    return {};
}

// Both fields are optional, so "{}" decodes to a record with neither. A caller must test `code` as
// well as the result. An `error` of the wrong type refuses the record even when `code` is a good
// string.
std::optional<ServerErrorResponse> ServerErrorResponse::decode(const QByteArray &body)
{
    const std::optional<QJsonObject> object = objectOf(body);
    if (!object)
        return std::nullopt;
    ServerErrorResponse response;
    if (!readOptional(*object, QStringLiteral("error"), response.error, stringOf)
        || !readOptional(*object, QStringLiteral("code"), response.code, stringOf))
        return std::nullopt;
    return response;
}

QJsonObject CreateUploadRequest::toJson() const
{
    return QJsonObject { { QStringLiteral("fileName"), fileName },
                         { QStringLiteral("byteSize"), double(byteSize) },
                         { QStringLiteral("sha256"), sha256 },
                         { QStringLiteral("contentType"), contentType } };
}

// All three fields are required, but their ranges are not checked: a part size of 0 or a negative
// count decodes. partLayoutFits is the rule that refuses such numbers.
std::optional<CreateUploadResponse> CreateUploadResponse::decode(const QByteArray &body)
{
    const std::optional<QJsonObject> object = objectOf(body);
    if (!object)
        return std::nullopt;
    const std::optional<QString> id = stringOf(object->value(QLatin1String("id")));
    const std::optional<qint64> size = integerOf(object->value(QLatin1String("partSize")));
    const std::optional<qint64> count = integerOf(object->value(QLatin1String("partCount")));
    if (!id || !size || !count)
        return std::nullopt;
    return CreateUploadResponse { *id, *size, *count };
}

std::optional<UploadStatusResponse> UploadStatusResponse::decode(const QByteArray &body)
{
    const std::optional<QJsonObject> object = objectOf(body);
    if (!object)
        return std::nullopt;
    UploadStatusResponse response;
    const std::optional<QString> id = stringOf(object->value(QLatin1String("id")));
    const std::optional<QString> status = stringOf(object->value(QLatin1String("status")));
    const std::optional<qint64> size = integerOf(object->value(QLatin1String("partSize")));
    const std::optional<qint64> count = integerOf(object->value(QLatin1String("partCount")));
    if (!id || !status || !size || !count)
        return std::nullopt;
    response.id = *id;
    response.status = *status;
    response.partSize = *size;
    response.partCount = *count;
    const QJsonValue parts = object->value(QLatin1String("uploadedParts"));
    // Absent or null parts leave `uploadedParts` empty as an optional, which differs from "[]":
    // that gives a present list with no items.
    if (parts.isUndefined() || parts.isNull())
        return response;
    if (!parts.isArray())
        return std::nullopt;
    QList<UploadedPartItem> items;
    for (const QJsonValue &value : parts.toArray()) {
        // For an item that is not an object, toObject() gives an empty one, so the reads below
        // find nothing and the item fails the check. One bad item refuses the whole status, not
        // just that part, so no caller sees a shortened list.
        const QJsonObject part = value.toObject();
        const std::optional<qint64> number = integerOf(part.value(QLatin1String("partNumber")));
        const std::optional<QString> etag = stringOf(part.value(QLatin1String("etag")));
        const std::optional<qint64> partSize = integerOf(part.value(QLatin1String("size")));
        if (!value.isObject() || !number || !etag || !partSize)
            return std::nullopt;
        items.append(UploadedPartItem { *number, *etag, *partSize });
    }
    response.uploadedParts = std::move(items);
    return response;
}

// `jobId` must be present, while `duplicateOf` may be missing or null. If it is there but not a
// string, the reply is refused although the job id was readable.
std::optional<CreateDigestResponse> CreateDigestResponse::decode(const QByteArray &body)
{
    const std::optional<QJsonObject> object = objectOf(body);
    if (!object)
        return std::nullopt;
    const std::optional<QString> jobId = stringOf(object->value(QLatin1String("jobId")));
    if (!jobId)
        return std::nullopt;
    CreateDigestResponse response { *jobId, std::nullopt };
    if (!readOptional(*object, QStringLiteral("duplicateOf"), response.duplicateOf, stringOf))
        return std::nullopt;
    return response;
}

std::optional<JobStatusResponse> JobStatusResponse::decode(const QByteArray &body)
{
    const std::optional<QJsonObject> object = objectOf(body);
    if (!object)
        return std::nullopt;
    JobStatusResponse status;
    const std::optional<QString> id = stringOf(object->value(QLatin1String("id")));
    const std::optional<QString> stage = stringOf(object->value(QLatin1String("stage")));
    if (!id || !stage)
        return std::nullopt;
    status.id = *id;
    status.stage = *stage;
    // A progress that is not a finite number refuses the record, so NaN or
    // an overflowing literal never reaches the stall comparison or the
    // caller's fraction.
    if (!readOptional(*object, QStringLiteral("progress"), status.progress, finiteOf)
        || !readOptional(*object, QStringLiteral("overallProgress"), status.overallProgress,
                         finiteOf)
        || !readOptional(*object, QStringLiteral("attempts"), status.attempts, integerOf)
        || !readOptional(*object, QStringLiteral("failureCode"), status.failureCode, stringOf)
        || !readOptional(*object, QStringLiteral("digestKey"), status.digestKey, stringOf)
        || !readOptional(*object, QStringLiteral("jobsAhead"), status.jobsAhead, integerOf))
        return std::nullopt;
    return status;
}

namespace CloudDigestRules {

// Compares UTF-16 units with ASCII ranges instead of asking QChar whether it is a letter, which
// would let in letters of other scripts. Dots and slashes fail too, so "../x" can't be used as a
// path segment. An empty id is refused.
bool isSafeServiceId(const QString &id)
{
    if (id.isEmpty() || id.size() > maxServiceIdLength)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
            || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

// Uses the text after the last dot, lowercased: "Notes.v2.PDF" gives application/pdf. A name
// without a dot gets the generic type, as do "mobi", "azw" and "azw3", although
// isKnownUploadExtension accepts those.
QString contentType(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (extension == QLatin1String("epub"))
        return QStringLiteral("application/epub+zip");
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    if (extension == QLatin1String("txt"))
        return QStringLiteral("text/plain");
    if (extension == QLatin1String("md"))
        return QStringLiteral("text/markdown");
    if (extension == QLatin1String("docx"))
        return QStringLiteral(
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    return QStringLiteral("application/octet-stream");
}

// The match is case sensitive and expects no dot: "pdf" is known, "PDF" and ".pdf" are not. The
// list is built once, on the first call.
bool isKnownUploadExtension(const QString &extension)
{
    static const QStringList known { QStringLiteral("pdf"),  QStringLiteral("epub"),
                                     QStringLiteral("mobi"), QStringLiteral("azw3"),
                                     QStringLiteral("azw"),  QStringLiteral("docx"),
                                     QStringLiteral("txt"),  QStringLiteral("md") };
    return known.contains(extension);
}

std::optional<CloudDigestError> judgeCreateRefusal(const ServiceResponse &response)
{
    using Case = CloudDigestError::Case;
    const int status = response.statusCode;
    if (status == 401)
        return CloudDigestError::of(Case::notSignedIn);
    if (status == 400 || status == 413 || status == 429) {
        const std::optional<ServerErrorResponse> refusal
            = ServerErrorResponse::decode(response.body);
        if (refusal && refusal->code) {
            const QString &code = *refusal->code;
            // The quota code is tested before the size rule, because that rule takes any remaining
            // 413. A 413 with "sync_quota_exceeded" is therefore storageFull, and a 413 with an
            // unfamiliar code is fileTooLarge. A 400 or 429 with an unfamiliar code matches
            // nothing here and ends as `network`.
            if (code == QLatin1String("sync_quota_exceeded"))
                return CloudDigestError::of(Case::storageFull);
            if (code == QLatin1String("file_too_large") || status == 413)
                return CloudDigestError::of(Case::fileTooLarge);
            if (code == QLatin1String("cloud_daily_limit"))
                return CloudDigestError::of(Case::dailyLimitReached);
            if (code == QLatin1String("cloud_job_in_flight"))
                return CloudDigestError::of(Case::jobInFlight);
            if (code == QLatin1String("cloud_queue_full"))
                return CloudDigestError::of(Case::queueFull);
        } else if (status == 413) {
            return CloudDigestError::of(Case::fileTooLarge);
        }
    }
    if (status >= 200 && status <= 299)
        return std::nullopt;
    return CloudDigestError::network();
}

// Checks that the part count is exactly the one the size calls for. The first test also keeps the
// division below from having a zero divisor. For 10 bytes in parts of 4, 10 / 4 is 2 with a
// remainder, so 3 parts are needed; 2 would lose bytes and 4 would leave an empty part.
bool partLayoutFits(qint64 partSize, qint64 partCount, qint64 byteSize)
{
    if (partCount < 1 || partSize < 1 || byteSize < 0)
        return false;
    // An empty file is one empty part.
    if (byteSize == 0)
        return partCount == 1;
    // size × (count − 1) < bytes ≤ size × count, compared by division so
    // that no product can overflow.
    const qint64 needed = byteSize / partSize + (byteSize % partSize != 0 ? 1 : 0); // ceil, ≥ 1
    return partCount == needed;
}

// Moves two indexes inward and copies once. The `begin < end` tests keep a value made up of quotes
// and blanks from running past its ends; it gives an empty string. Quotes and blanks inside the
// value stay.
QString trimmedETag(const QByteArray &value)
{
    const auto strip
        = [](char c) { return c == '"' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && strip(value.at(begin)))
        ++begin;
    while (end > begin && strip(value.at(end - 1)))
        --end;
    return QString::fromUtf8(value.mid(begin, end - begin));
}

std::optional<qint64> contentRangeTotal(const std::optional<QByteArray> &value)
{
    if (!value)
        return std::nullopt;
    const qsizetype slash = value->lastIndexOf('/');
    if (slash < 0)
        return std::nullopt;
    const QByteArray text = value->mid(slash + 1);
    if (text.isEmpty())
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    bool ok = false;
    const qint64 total = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return total;
}

qint64 queueAttemptBudget(double retryInterval, double maxWait)
{
    // Rounds up so that the attempts cover the whole wait: 12 s at 5 s intervals is 2.4, so 3
    // attempts. The floor of 0.001 prevents division by zero or by a negative interval. The result
    // stays between 1 and the qint32 maximum, and the checks come before the cast because a NaN or
    // huge double can't be converted.
    const double quotient = std::ceil(maxWait / std::max(0.001, retryInterval));
    if (!std::isfinite(quotient) || quotient < 1)
        return 1;
    if (quotient > double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    return qint64(quotient);
}

double pollDelaySeconds(double pollInterval, int pollCount)
{
    static constexpr double factors[] = { 1.0, 2.5, 7.5 };
    // The index stops at the last factor, and later polls multiply it by 4: 7.5 × 4 = 30. With a 2
    // s interval the waits are 2, 5, 15 and then 60 cut to 30 s.
    double delay = pollInterval * factors[std::min(pollCount, 2)];
    if (pollCount > 2)
        delay *= 4;
    return std::min(delay, 30.0);
}

std::variant<CancelJobResult, CloudDigestError> judgeCancelJob(int status, const QByteArray &body)
{
    // A job the service doesn't know counts as withdrawn, so this must come before the general
    // test for refused statuses.
    if (status == 404)
        return CancelJobResult { QStringLiteral("not_found"), true };
    if (status < 200 || status > 299)
        return CloudDigestError::processingFailed(QStringLiteral("http_")
                                                  + QString::number(status));
    const std::optional<QJsonObject> object = objectOf(body);
    if (object && object->value(QLatin1String("stage")).isString()) {
        const QString stage = object->value(QLatin1String("stage")).toString();
        const QJsonValue cancelled = object->value(QLatin1String("cancelled"));
        // An explicit boolean wins. Without one the stage decides: "failed" counts as cancelled,
        // and another stage, such as "done", does not.
        return CancelJobResult { stage,
                                 cancelled.isBool() ? cancelled.toBool()
                                                    : stage == QLatin1String("failed") };
    }
    // A success status whose body has no readable stage is still taken as a completed withdrawal.
    return CancelJobResult { QStringLiteral("cancelled"), true };
}

} // namespace CloudDigestRules

} // namespace folivo
