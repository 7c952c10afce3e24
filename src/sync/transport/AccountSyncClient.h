#pragma once

#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/JsonFwd.h"
#include "service/ServiceTransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace folivo {

class AccountSyncRequestLimiter;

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
    std::optional<AccountSyncHTTPError> http;
    Error error;
    bool cancelled = false;

    static AccountSyncFailure fromHttp(AccountSyncHTTPError http);
    static AccountSyncFailure cancel();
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

    struct Request
    {
        QString endpoint; // below "api/sync/v1/", may carry a query
        QByteArray method = "GET";
        QString token; // the account's bearer token
        std::optional<QByteArray> body; // JSON
    };

    AccountSyncClient(ServiceTransport &transport, AccountSyncRequestLimiter &limiter);

    // The address of an endpoint; invalid when it is no relative reference.
    QUrl address(const QString &endpoint) const;
    // Spaces, sends and retries the request. Every HTTP reply but a 429 is
    // returned, whatever its status.
    QCoro::Task<AccountSyncResult<ServiceResponse>> send(Request request,
                                                         CancellationToken cancel = CancellationToken());
    // A 2xx reply is taken; any other status is the HTTP error with the
    // service's request id.
    static std::optional<AccountSyncHTTPError> check(const ServiceResponse &response);

    // A JSON request of the sync interface and its reply decoded as T (a
    // record with fromJson): send(), the reply check, then the decode, whose
    // failure is an error of its own ("folivo.sync.decode").
    QCoro::Task<AccountSyncResult<QJsonObject>> requestObject(QString endpoint, QByteArray method,
                                                              std::optional<QJsonObject> body,
                                                              QString token,
                                                              CancellationToken cancel = CancellationToken());
    template <typename T>
    QCoro::Task<AccountSyncResult<T>> request(QString endpoint, QByteArray method,
                                              std::optional<QJsonObject> body, QString token,
                                              CancellationToken cancel = CancellationToken())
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

private:
    ServiceTransport &m_transport;
    AccountSyncRequestLimiter &m_limiter;
};

// The lower-case hexadecimal SHA-256 of a file and its size, read a mebibyte
// at a time; an error when it cannot be opened or read.
struct FileDigest
{
    QString sha256;
    qint64 size = 0;
};
Expected<FileDigest> sha256HexOfFile(const QString &path);

} // namespace folivo
