/*
 * Turns an endpoint and a token into one spaced, retried HTTP exchange and sorts the outcome into
 * a usable reply or a failure. A JSON request runs through requestObject(), which calls send(),
 * then check(), then parses the object. send() settles cancellation, transport errors and 429
 * replies itself, so check() sees the other statuses. The limiter is shared state: a general 429
 * is recorded there and affects later calls, while an upload limit travels just in the returned
 * failure. The hashing functions at the end are independent of the client and give downloads their
 * digest and size check.
 */
#include "sync/transport/AccountSyncClient.h"

#include "platform/Clock.h"
#include "platform/Sha256.h"
#include "sync/transport/AccountSyncRequestLimiter.h"
#include "telemetry/Analytics.h"

#include "platform/UrlError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QtConcurrent>

#include <QCoroFuture>

#include <cmath>

namespace folivo {

namespace {

QString utf8OrEmpty(const QByteArray &bytes)
{
    // Converting to QString is what runs the decoder, so the result needs this explicit type: with
    // auto, hasError() would be asked before any byte was decoded. One bad sequence drops the
    // whole text rather than leaving replacement characters in it.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

AccountSyncFailure AccountSyncFailure::fromHttp(AccountSyncHTTPError http)
{
    AccountSyncFailure failure;
    // Reads http before the next line moves it away; swapping the two would leave the error with
    // an emptied body.
    failure.error = Error(QStringLiteral("folivo.sync.http"), http.status, http.body);
    failure.http = std::move(http);
    return failure;
}

AccountSyncFailure AccountSyncFailure::cancel()
{
    // Sets both the flag and an error: isUserCancel() in the download code accepts the flag alone,
    // while code that looks just at the error still finds a cancelled network operation.
    AccountSyncFailure failure;
    failure.error
        = Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::OperationCanceledError),
                QStringLiteral("Operation canceled"));
    failure.cancelled = true;
    return failure;
}

AccountSyncFailure AccountSyncFailure::of(Kind kind)
{
    AccountSyncFailure failure;
    failure.kind = kind;
    // Callers branch on kind; http stays empty even for ServiceUnavailable, whose 503 appears just
    // as the error's code. Other keeps the default-constructed error.
    switch (kind) {
    case Kind::CorruptData:
        failure.error = Error(QStringLiteral("folivo.sync.corrupt"), 259,
                              QStringLiteral("The data is corrupt"));
        break;
    case Kind::BadServerResponse:
        failure.error = UrlError::make(UrlError::badServerResponse);
        break;
    case Kind::TimedOut:
        failure.error = UrlError::make(UrlError::timedOut);
        break;
    case Kind::ServiceUnavailable:
        failure.error = Error(QStringLiteral("folivo.sync.unavailable"), 503,
                              QStringLiteral("The service is unavailable"));
        break;
    case Kind::HashMismatch:
        failure.error = Error(QStringLiteral("folivo.sync.digest"), 1,
                              QStringLiteral("The file does not match its digest"));
        break;
    case Kind::Other:
        break;
    }
    return failure;
}

AccountSyncFailure AccountSyncFailure::fromError(Error error)
{
    AccountSyncFailure failure;
    failure.error = std::move(error);
    return failure;
}

AccountSyncClient::AccountSyncClient(ServiceTransport &transport,
                                     AccountSyncRequestLimiter &limiter)
    : m_transport(transport)
    , m_limiter(limiter)
{
}

QUrl AccountSyncClient::address(const QString &endpoint) const
{
    const QUrl relative(QStringLiteral("api/sync/v1/") + endpoint, QUrl::StrictMode);
    // An absolute endpoint would replace the service's host when resolved, and the token would go
    // with it. The invalid URL returned here makes send() fail before it takes a turn at the
    // limiter.
    if (!relative.isValid() || !relative.isRelative())
        return QUrl();
    QUrl base = m_transport.baseURL();
    // Resolving a relative URL replaces whatever follows the last slash. A base path of "/app"
    // would lose "app" and give "/api/sync/v1/files"; with the slash added it gives
    // "/app/api/sync/v1/files".
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    return base.resolved(relative);
}

QCoro::Task<AccountSyncResult<ServiceResponse>> AccountSyncClient::send(Request request,
                                                                        CancellationToken cancel)
{
    const QUrl url = address(request.endpoint);
    if (!url.isValid())
        co_return AccountSyncFailure {
            std::nullopt,
            Error(QStringLiteral("folivo.sync"), 1, QStringLiteral("Invalid sync address")), false
        };
    // The turn is taken once per call, ahead of the transport's own retries. A refused turn is
    // reported as a cancel.
    if (!co_await m_limiter.waitForTurn(cancel))
        co_return AccountSyncFailure::cancel();

    ServiceCall call;
    call.url = url;
    call.method = request.method;
    call.body = request.body;
    call.headers = request.headers;
    // downloadContent() narrows this to its range plus 64 KiB: for a full 8 MiB part, 8388608 +
    // 65536 = 8454144 bytes.
    call.maxBodyBytes = request.maxBodyBytes;
    call.accept = QByteArray();
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = request.token;
    // On the transport's clock, as every other wait of sync: a service that
    // takes the request and never answers is given up on after the same
    // minute however time is kept. The replies here are small JSON bodies,
    // so the limit holds for the whole exchange.
    call.deadline = requestTimeout;
    call.retries = true;
    // Nobody waits on a sync request: a service restarting behind a refused
    // connection gets the whole schedule before the run fails.
    call.refusedRetryLimit = int(ServiceTransport::retryDelays().size());
    call.notices = ServiceCall::Notices::Inspector;
    APIResult<ServiceResponse> sent = co_await m_transport.send(std::move(call), cancel);
    if (!sent.ok()) {
        // The token is asked first, so whatever error the transport gives after a cancel, the
        // caller sees a cancel.
        if (cancel.isCancelled())
            co_return AccountSyncFailure::cancel();
        co_return AccountSyncFailure { std::nullopt, sent.error().underlying(), false };
    }
    ServiceResponse response = std::move(sent).value();
    // Comes before the 429 branch so that rate-limited replies are reported too.
    reportFailure(response, url, request.method);
    if (response.statusCode != 429)
        co_return response;

    AccountSyncHTTPError http;
    http.status = 429;
    http.body = utf8OrEmpty(response.body);
    const std::optional<QJsonObject> object = response.jsonObject();
    // A body that is no JSON object, or that carries another code, falls to the general back-off
    // below.
    if (object
        && object->value(QLatin1String("code")).toString()
            == QLatin1String("sync_upload_rate_limited")) {
        // Holds back uploads only: the limiter is not told.
        const QJsonValue given = object->value(QLatin1String("retryAfterSeconds"));
        // A missing value or a string such as "30" is not a JSON number and gives the default of
        // 21600 seconds.
        double seconds = given.isDouble() ? given.toDouble() : uploadRateLimitDefaultSeconds;
        if (!std::isfinite(seconds))
            seconds = uploadRateLimitDefaultSeconds;
        // The finite check must come first, because clamp passes NaN through and converting that
        // to qint64 is undefined. An ask of 1e12 becomes 86400 seconds, so 86400000 ms are added.
        // A negative ask stays negative within its bound and gives a time already past.
        seconds = std::clamp(seconds, -double(AccountSyncRequestLimiter::maxBackoffSeconds),
                             uploadRateLimitMaxSeconds);
        http.retryAfter = m_transport.clock().now().addMSecs(qint64(seconds * 1000.0));
    } else {
        // The limiter both remembers the back-off, which rateLimitedUntil() reads, and supplies
        // the time put into the failure.
        http.retryAfter = m_limiter.recordBackoff(response.header("Retry-After"));
    }
    co_return AccountSyncFailure::fromHttp(std::move(http));
}

QDateTime AccountSyncClient::rateLimitedUntil() const { return m_limiter.blockedUntil(); }

void AccountSyncClient::reportFailure(const ServiceResponse &response, const QUrl &url,
                                      const QByteArray &method) const
{
    if (!m_analytics || response.statusCode < 400)
        return;
    // The header lookup borrows response by reference, so it must not be kept beyond that reply's
    // lifetime.
    m_analytics->reportRequestFailure(
        response.statusCode, url, method,
        [&response](const QByteArray &name) { return response.header(name); }, response.body,
        QStringLiteral("sync"));
}

std::optional<AccountSyncHTTPError> AccountSyncClient::check(const ServiceResponse &response)
{
    if (response.isSuccess())
        return std::nullopt;
    AccountSyncHTTPError http;
    http.status = response.statusCode;
    http.body = utf8OrEmpty(response.body);
    const QByteArray id = response.header("X-Request-Id");
    // Tests for null, not empty: a header value that is empty but not null still sets requestID.
    if (!id.isNull())
        http.requestID = QString::fromUtf8(id);
    return http;
}

QCoro::Task<AccountSyncResult<QJsonObject>>
AccountSyncClient::requestObject(QString endpoint, QByteArray method,
                                 std::optional<QJsonObject> body, QString token,
                                 CancellationToken cancel)
{
    Request request;
    request.endpoint = std::move(endpoint);
    request.method = std::move(method);
    request.token = std::move(token);
    // Without a body the field stays unset, whereas an empty object is sent as "{}".
    if (body)
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    AccountSyncResult<ServiceResponse> sent = co_await send(std::move(request), cancel);
    if (!sent)
        co_return sent.failure();
    // A 429 has already left as a failure above, with its retry time; check() would not fill that
    // in.
    if (std::optional<AccountSyncHTTPError> http = check(sent.value()))
        co_return AccountSyncFailure::fromHttp(std::move(*http));
    const std::optional<QJsonObject> object = sent.value().jsonObject();
    if (!object)
        co_return decodeFailure(QStringLiteral("the reply is not a JSON object"));
    co_return *object;
}

AccountSyncFailure AccountSyncClient::decodeFailure(const QString &reason)
{
    // http stays empty, which tells an unreadable reply from a refused one. request<T>() uses the
    // same failure when T::fromJson() rejects the object.
    AccountSyncFailure failure;
    failure.error = Error(QStringLiteral("folivo.sync.decode"), 1, reason);
    return failure;
}

Expected<FileDigest> sha256HexOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("folivo.sync.file"), 1, file.errorString());
    Sha256::Hasher hash;
    FileDigest digest;
    // The buffer starts uninitialized and is reused, so each pass may hash just the bytes that
    // read() reported.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            return Error(QStringLiteral("folivo.sync.file"), 2, file.errorString());
        // Zero means the end of the file. An empty file stops here on the first pass and yields
        // size 0 with the digest of no input.
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
        // Counting what was hashed, rather than asking the file system, makes size and digest
        // describe the same bytes; verifyAndInstall() compares both.
        digest.size += read;
    }
    digest.sha256 = QString::fromLatin1(hash.result().toHex());
    return digest;
}

QCoro::Task<Expected<FileDigest>> sha256HexOfFileOffThread(QString path)
{
    // The job owns its path, so the worker thread does not depend on the coroutine's parameter.
    auto job = [path = std::move(path)] { return sha256HexOfFile(path); };
    co_return co_await QtConcurrent::run(std::move(job));
}

} // namespace folivo
