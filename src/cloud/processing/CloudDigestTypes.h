#pragma once

#include "discuss/engine/DiscussError.h" // CloudServiceUnavailableError

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <variant>

namespace folivo {

struct ServiceResponse;

// Why a step of the cloud processing ("digest") client failed. Carries no
// text of its own: the cloud import coordinator turns it into a failure code
// and the user's message.
struct CloudDigestError
{
    enum class Case {
        processingFailed, // code: "http_<status>" of a refused job withdrawal
        terminalFailure, // code: the job's failure code, "unknown" or "digest_synced"
        notSignedIn,
        fileTooLarge,
        hashMismatch,
        storageFull,
        dailyLimitReached,
        jobInFlight,
        queueFull,
        network,
    };

    Case kind = Case::network;
    QString code; // only for processingFailed and terminalFailure

    static CloudDigestError of(Case kind) { return CloudDigestError { kind, {} }; }
    static CloudDigestError network() { return of(Case::network); }
    static CloudDigestError processingFailed(QString code)
    {
        return CloudDigestError { Case::processingFailed, std::move(code) };
    }
    static CloudDigestError terminalFailure(QString code)
    {
        return CloudDigestError { Case::terminalFailure, std::move(code) };
    }

    bool operator==(const CloudDigestError &other) const
    {
        return kind == other.kind && code == other.code;
    }
    QString toString() const;
};

// How a step or a run ended when it did not succeed: one of the client's own
// errors, the service staying unavailable, or a cancellation (of the client,
// or of the caller's token).
class CloudDigestFailure
{
public:
    CloudDigestFailure(CloudDigestError error) // NOLINT: a failure is made from an error
        : m_value(std::move(error))
    {
    }
    CloudDigestFailure(CloudDigestError::Case kind) // NOLINT
        : m_value(CloudDigestError::of(kind))
    {
    }
    CloudDigestFailure(CloudServiceUnavailableError error) // NOLINT
        : m_value(error)
    {
    }
    static CloudDigestFailure cancelled() { return CloudDigestFailure(Cancelled {}); }

    bool isCancelled() const { return std::holds_alternative<Cancelled>(m_value); }
    bool isUnavailable() const
    {
        return std::holds_alternative<CloudServiceUnavailableError>(m_value);
    }
    bool isDigestError() const { return std::holds_alternative<CloudDigestError>(m_value); }
    bool is(CloudDigestError::Case kind) const
    {
        return isDigestError() && std::get<CloudDigestError>(m_value).kind == kind;
    }
    // The client's error; `network` for the other two kinds.
    CloudDigestError error() const
    {
        return isDigestError() ? std::get<CloudDigestError>(m_value) : CloudDigestError::network();
    }
    bool retrySafe() const
    {
        return isUnavailable() && std::get<CloudServiceUnavailableError>(m_value).retrySafe;
    }
    bool operator==(const CloudDigestFailure &other) const;
    QString toString() const;

private:
    struct Cancelled
    {
    };
    explicit CloudDigestFailure(Cancelled c)
        : m_value(c)
    {
    }
    std::variant<CloudDigestError, CloudServiceUnavailableError, Cancelled> m_value;
};

// A value or the failure of a step.
template <typename T> class CloudResult
{
public:
    CloudResult(T value) // NOLINT
        : m_value(std::move(value))
    {
    }
    CloudResult(CloudDigestFailure failure) // NOLINT
        : m_failure(std::move(failure))
    {
    }
    CloudResult(CloudDigestError error) // NOLINT
        : m_failure(CloudDigestFailure(std::move(error)))
    {
    }
    CloudResult(CloudDigestError::Case kind) // NOLINT
        : m_failure(CloudDigestFailure(kind))
    {
    }

    explicit operator bool() const { return m_value.has_value(); }
    bool hasValue() const { return m_value.has_value(); }
    T &value() { return *m_value; }
    const T &value() const { return *m_value; }
    T &operator*() { return *m_value; }
    const T &operator*() const { return *m_value; }
    T *operator->() { return &*m_value; }
    const T *operator->() const { return &*m_value; }
    const CloudDigestFailure &failure() const { return *m_failure; }

private:
    std::optional<T> m_value;
    std::optional<CloudDigestFailure> m_failure;
};

struct CloudDone
{
};
using CloudStatus = CloudResult<CloudDone>;

// What a run reports to its caller as it goes.
struct CloudDigestProgress
{
    enum class Case { uploading, processing, downloading, downloadedBytes, reconnecting };

    Case kind = Case::reconnecting;
    double fraction = 0; // uploading, processing (overall progress), downloading
    QString stage; // processing
    qint64 received = 0; // downloadedBytes
    std::optional<qint64> total; // downloadedBytes

    static CloudDigestProgress uploading(double f) { return { Case::uploading, f, {}, 0, {} }; }
    static CloudDigestProgress processing(QString stage, double f)
    {
        return { Case::processing, f, std::move(stage), 0, {} };
    }
    static CloudDigestProgress downloading(double f) { return { Case::downloading, f, {}, 0, {} }; }
    static CloudDigestProgress downloadedBytes(qint64 received, std::optional<qint64> total)
    {
        return { Case::downloadedBytes, 0, {}, received, total };
    }
    static CloudDigestProgress reconnecting() { return { Case::reconnecting, 0, {}, 0, {} }; }

    bool operator==(const CloudDigestProgress &other) const;
    QString toString() const;
};

// Wire records of the service's upload and processing interface (JSON keys
// are the field names).
struct ServerErrorResponse
{
    std::optional<QString> error;
    std::optional<QString> code;
    // None when the body is not a JSON object or a present key is no string.
    static std::optional<ServerErrorResponse> decode(const QByteArray &body);
};

struct CreateUploadRequest
{
    QString fileName;
    qint64 byteSize = 0;
    QString sha256;
    QString contentType;
    QJsonObject toJson() const;
};

struct CreateUploadResponse
{
    QString id;
    qint64 partSize = 0;
    qint64 partCount = 0;
    static std::optional<CreateUploadResponse> decode(const QByteArray &body);
};

struct UploadedPartItem
{
    qint64 partNumber = 0;
    QString etag;
    qint64 size = 0;
};

struct UploadStatusResponse
{
    QString id;
    QString status;
    qint64 partSize = 0;
    qint64 partCount = 0;
    std::optional<QList<UploadedPartItem>> uploadedParts;
    static std::optional<UploadStatusResponse> decode(const QByteArray &body);
};

struct PresignedPartItem
{
    qint64 partNumber = 0;
    QString url;
};

struct CompletePartItem
{
    qint64 partNumber = 0;
    QString etag;
    bool operator==(const CompletePartItem &) const = default;
};

struct CreateDigestResponse
{
    QString jobId;
    std::optional<QString> duplicateOf;
    static std::optional<CreateDigestResponse> decode(const QByteArray &body);
};

struct JobStatusResponse
{
    QString id;
    QString stage;
    std::optional<double> progress;
    std::optional<double> overallProgress;
    std::optional<qint64> attempts;
    std::optional<QString> failureCode;
    std::optional<QString> digestKey;
    std::optional<qint64> jobsAhead;
    // Refuses a body without "id" or "stage" or with a field of the wrong
    // type, and numbers that are not finite.
    static std::optional<JobStatusResponse> decode(const QByteArray &body);
};

// One part to send: where it goes and which bytes of the file it holds.
struct PartUploadSpec
{
    qint64 partNumber = 0;
    QUrl url;
    quint64 offset = 0;
    qint64 size = 0;
};

// The pure rules of the client, kept apart so they can be checked on their own.
namespace CloudDigestRules {

inline constexpr qint64 maxFileBytes = 134'217'728; // 128 MiB
inline constexpr int maxServiceIdLength = 128;

// Ids that the service hands out become file names and path segments: only
// letters, digits, "-" and "_", at most 128 of them.
bool isSafeServiceId(const QString &id);

// The content type of an upload by its file name's extension.
QString contentType(const QString &fileName);
// Whether an extension (lowercase) names a format the upload knows.
bool isKnownUploadExtension(const QString &extension);

// Judges the reply to the creation of an upload or a job (statuses 401, 400,
// 413, 429 and the service's codes); none for a 2xx, whose body the caller
// decodes.
std::optional<CloudDigestError> judgeCreateRefusal(const ServiceResponse &response);

// Whether a creation answer's part size and count fit a file of `byteSize`
// bytes: count at least 1 and size × (count − 1) < bytes ≤ size × count,
// without overflow.
bool partLayoutFits(qint64 partSize, qint64 partCount, qint64 byteSize);

// An ETag header's value with double quotes and white space stripped from
// both ends.
QString trimmedETag(const QByteArray &value);

// The total length after the last "/" of a Content-Range value, when it is a
// decimal number.
std::optional<qint64> contentRangeTotal(const std::optional<QByteArray> &value);

// The attempts a full service queue is given.
qint64 queueAttemptBudget(double retryInterval, double maxWait);

// The wait before poll number `pollCount` (from 0): 1, 2.5, 7.5, then 30 times
// the interval, never more than 30 s.
double pollDelaySeconds(double pollInterval, int pollCount);

// The answer to a job withdrawal: (stage, cancelled), or the failure.
struct CancelJobResult
{
    std::optional<QString> stage;
    bool cancelled = false;
    bool operator==(const CancelJobResult &) const = default;
};
std::variant<CancelJobResult, CloudDigestError> judgeCancelJob(int status, const QByteArray &body);

} // namespace CloudDigestRules

} // namespace folivo
