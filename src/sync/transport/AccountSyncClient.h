#pragma once

#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/JsonFwd.h"
#include "service/ServiceTransport.h"
#include "sync/journal/AccountSyncEntity.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace folivo {

class AccountSyncRequestLimiter;
class Analytics;

// A file's lower-case hexadecimal SHA-256 and its size.
struct FileDigest
{
    QString sha256;
    qint64 size = 0;
};

// A reply of the sync interface that the request could not use: a 429 (with
// when to try again) from send(), any other status outside 2xx from the
// reply check (with the service's request id).
struct AccountSyncHTTPError
{
    int status = 0;
    QString body; // empty when not UTF-8
    std::optional<QDateTime> retryAfter;
    std::optional<QString> requestID;
};

// Why a sync request gave no usable reply: an HTTP error, or a transport
// failure (`error`; a cancel is ServiceTransport's cancelled network error).
struct AccountSyncFailure
{
    // The failures of the file transfers that callers tell apart.
    enum class Kind {
        Other,
        CorruptData, // a record or id of the service fails a check (nothing is trusted)
        BadServerResponse, // a storage or content answer that cannot be used
        TimedOut, // the service did not finish verifying an upload
        ServiceUnavailable, // a 503 of storage or content; always safe to retry
        HashMismatch, // the downloaded bytes are not the record's
    };

    std::optional<AccountSyncHTTPError> http;
    Error error;
    bool cancelled = false;
    Kind kind = Kind::Other;

    static AccountSyncFailure fromHttp(AccountSyncHTTPError http);
    static AccountSyncFailure cancel();
    static AccountSyncFailure of(Kind kind);
    static AccountSyncFailure fromError(Error error);
};

// A result of the sync client: a value or the failure.
template <typename T> class [[nodiscard]] AccountSyncResult
{
public:
    AccountSyncResult(T value)
        : m_data(std::in_place_index<0>, std::move(value))
    {
    }
    AccountSyncResult(AccountSyncFailure failure)
        : m_data(std::in_place_index<1>, std::move(failure))
    {
    }
    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const T *operator->() const { return &value(); }
    const AccountSyncFailure &failure() const { return std::get<1>(m_data); }

private:
    std::variant<T, AccountSyncFailure> m_data;
};

// The client of the account's sync interface ("api/sync/v1"), on the root's
// one transport: every request waits for its turn at the limiter, refused
// connections and passing gateway failures are retried by the transport on
// its clock, and a 429 becomes an error with the time to try again.
class AccountSyncClient
{
public:
    static constexpr std::chrono::milliseconds requestTimeout { 60'000 };
    // The default back-off of "sync_upload_rate_limited" without a usable
    // "retryAfterSeconds": six hours.
    static constexpr double uploadRateLimitDefaultSeconds = 21600;
    // The longest upload back-off taken from "retryAfterSeconds": a day. A
    // service's longer ask only costs one more refused request a day later,
    // while a mistaken 1e12 would stop this device's uploads for good.
    static constexpr double uploadRateLimitMaxSeconds = 86400;

    struct Request
    {
        QString endpoint; // below "api/sync/v1/", may carry a query
        QByteArray method = "GET";
        QString token; // the account's bearer token
        std::optional<QByteArray> body; // JSON
        QList<QPair<QByteArray, QByteArray>> headers; // further headers ("Range")
        // The largest body taken; a longer one fails as soon as it passes.
        qint64 maxBodyBytes = ServiceCall::defaultMaxBodyBytes;
    };

    AccountSyncClient(ServiceTransport &transport, AccountSyncRequestLimiter &limiter);

    // The address of an endpoint; invalid when it is no relative reference.
    QUrl address(const QString &endpoint) const;
    // Spaces, sends and retries the request. Every HTTP reply but a 429 is
    // returned, whatever its status.
    QCoro::Task<AccountSyncResult<ServiceResponse>> send(Request request, CancellationToken cancel);
    // A 2xx reply is taken; any other status is the HTTP error with the
    // service's request id.
    static std::optional<AccountSyncHTTPError> check(const ServiceResponse &response);

    // A JSON request of the sync interface and its reply decoded as T (a
    // record with fromJson): send(), the reply check, then the decode, whose
    // failure is an error of its own ("folivo.sync.decode").
    QCoro::Task<AccountSyncResult<QJsonObject>> requestObject(QString endpoint, QByteArray method,
                                                              std::optional<QJsonObject> body,
                                                              QString token,
                                                              CancellationToken cancel);
    template <typename T>
    QCoro::Task<AccountSyncResult<T>> request(QString endpoint, QByteArray method,
                                              std::optional<QJsonObject> body, QString token,
                                              CancellationToken cancel)
    {
        AccountSyncResult<QJsonObject> object = co_await requestObject(
            std::move(endpoint), std::move(method), std::move(body), std::move(token), cancel);
        if (!object)
            co_return object.failure();
        JsonResult<T> decoded = T::fromJson(object.value());
        if (!decoded)
            co_return decodeFailure(decoded.error().toString());
        co_return std::move(decoded).value();
    }
    static AccountSyncFailure decodeFailure(const QString &reason);

    ServiceTransport &transport() const { return m_transport; }
    // Until when the service's last 429 holds every sync request back
    // (invalid when it never asked).
    QDateTime rateLimitedUntil() const;
    // Where the failed answers of requests, part uploads and downloads are
    // reported (source "sync"); none: nowhere.
    void setAnalytics(Analytics *analytics) { m_analytics = analytics; }

    // Book files. Uploads are cut in parts of 8 MiB, each PUT straight to the
    // storage address the service presigned (no limiter, no token); downloads
    // come from a storage ticket or, in ranges, from the service itself.
    static constexpr qint64 partSize = 8'388'608;
    static constexpr int partNumbersPerRequest = 20;
    static constexpr int verificationPolls = 120;
    static constexpr std::chrono::milliseconds partTimeout { 60'000 };
    static constexpr std::chrono::milliseconds directTimeout { 120'000 };
    static constexpr qint64 maxDownloadBytes = 500'000'000;
    static constexpr qint64 directBlockBytes = 65'536;

    struct Part
    {
        qint64 partNumber = 0;
        std::optional<QString> url;
        std::optional<QString> etag;
        std::optional<qint64> size;

        static JsonResult<Part> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
        friend bool operator==(const Part &, const Part &) = default;
    };

    // The service's record of an upload: every answer of the upload endpoints.
    struct Upload
    {
        std::optional<QString> id;
        std::optional<QString> status;
        std::optional<qint64> partSize; // proposed; parts are always cut at 8 MiB
        std::optional<QList<Part>> parts;
        std::optional<AccountSyncFile> file;
        std::optional<AccountSyncFile> existingFile;

        static JsonResult<Upload> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    // A download ticket: where the stored file can be fetched without the service.
    struct DirectDownloadInfo
    {
        QString url;
        QString sha256;
        qint64 byteSize = 0;

        static JsonResult<DirectDownloadInfo> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    // Told the upload's id before its first part is sent, so that a later call
    // can resume it; a failure (none: go on) ends the upload.
    using UploadStarted
        = std::function<QCoro::Task<std::optional<AccountSyncFailure>>(QString uploadId)>;
    // The bytes the partial file in use holds.
    using Progress = std::function<void(qint64)>;
    // A download's success: the destination holds the file. (Not
    // std::monostate, which QCoro's task result cannot tell from "no value".)
    struct Downloaded
    {
    };

    // Puts one file of a book into the account's storage and returns the
    // service's verified record of it. The digest is taken on the thread pool
    // (unless the caller hashed the file just before: `knownDigest`) and each
    // part is read there just before its PUT.
    QCoro::Task<AccountSyncResult<AccountSyncFile>>
    uploadFile(QString filePath, QString fileName, QString bookId, QString component,
               std::optional<AccountSyncVectorInfo> vectorInfo,
               std::optional<QString> resumeUploadId, QString token, bool atomicPublication,
               UploadStarted onUploadStarted, CancellationToken cancel,
               std::optional<FileDigest> knownDigest);
    // A fresh presigned address of one part.
    QCoro::Task<AccountSyncResult<QUrl>> requestPartURLs(QString uploadId, qint64 partNumber,
                                                         QString token, CancellationToken cancel);
    // Sends one part (three attempts, 1 s and 2 s apart on the clock, each retry
    // to a fresh address) and returns the storage's entity tag.
    QCoro::Task<AccountSyncResult<QString>> uploadPart(QString filePath, qint64 partNumber,
                                                       QUrl url, qint64 partSize, qint64 fileSize,
                                                       QString uploadId, QString token,
                                                       CancellationToken cancel);
    // Brings the stored file to `destination`, which afterwards holds exactly
    // the record's digest and size; an interrupted call leaves partial files
    // beside it ("<destination>.direct-partial", "<destination>.partial") that
    // the next call resumes. Bytes are written as they arrive.
    QCoro::Task<AccountSyncResult<Downloaded>> downloadFile(AccountSyncFile file,
                                                            QString destination, QString token,
                                                            Progress progress,
                                                            CancellationToken cancel);

    // An upload id or stored file id the client will use: a valid sync id.
    static bool isAcceptableId(const QString &id) { return isValidSyncId(id); }
    // A presigned part address: https, or any scheme on 127.0.0.1.
    static std::optional<QUrl> checkedPartAddress(const QString &text);

private:
    QCoro::Task<AccountSyncResult<Downloaded>> downloadDirect(QUrl url, AccountSyncFile file,
                                                              QString destination,
                                                              Progress progress,
                                                              CancellationToken cancel);
    QCoro::Task<AccountSyncResult<Downloaded>> downloadContent(AccountSyncFile file,
                                                               QString destination, QString token,
                                                               Progress progress,
                                                               CancellationToken cancel);
    QCoro::Task<AccountSyncResult<Downloaded>>
    verifyAndInstall(QString partial, AccountSyncFile file, QString destination, Progress progress);

    ServiceTransport &m_transport;
    AccountSyncRequestLimiter &m_limiter;
    Analytics *m_analytics = nullptr;
    void reportFailure(const ServiceResponse &response, const QUrl &url,
                       const QByteArray &method) const;
};

// The lower-case hexadecimal SHA-256 of a file and its size, read a mebibyte
// at a time; an error when it cannot be opened or read.
Expected<FileDigest> sha256HexOfFile(const QString &path);
// The same on the thread pool, awaited.
QCoro::Task<Expected<FileDigest>> sha256HexOfFileOffThread(QString path);

} // namespace folivo
