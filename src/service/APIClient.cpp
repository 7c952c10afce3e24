#include "service/APIClient.h"

#include "account/AuthTokenStore.h"
#include "app/AppConfig.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "service/DeviceIdentity.h"
#include "service/GatewayFailure.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporting.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroNetworkReply>

#include <memory>

namespace folivo {

using namespace std::chrono_literals;

namespace {

// Waits on `clock` and aborts `reply` when the whole deadline passes first.
QCoro::Task<void> watchDeadline(Clock *clock, std::chrono::milliseconds deadline,
                                CancellationToken stop, QPointer<QNetworkReply> reply,
                                std::shared_ptr<bool> fired)
{
    const bool passed = co_await clock->sleepFor(deadline, stop);
    if (passed && reply && reply->isRunning()) {
        *fired = true;
        reply->abort();
    }
}

} // namespace

struct APIClient::Attempt
{
    bool transportFailed = false;
    Error transportError;
    QNetworkReply::NetworkError networkCode = QNetworkReply::NoError;
    bool isHttp = false;
    Response response;
};

QByteArray APIClient::Response::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

const QList<std::chrono::seconds> &APIClient::retryDelays()
{
    static const QList<std::chrono::seconds> delays { 2s, 4s, 6s, 8s, 10s };
    return delays;
}

APIClient::APIClient(const QString &baseURLString, QNetworkAccessManager *network,
                     NotificationCenter *center, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_baseURL(AppConfig::parseBaseURL(baseURLString))
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_center(center ? center : &NotificationCenter::shared())
    , m_clock(clock ? clock : &Clock::system())
{
    if (!m_baseURL.isValid())
        m_baseURL = AppConfig::baseURL();
}

APIClient::APIClient(QObject *parent)
    : APIClient(AppConfig::baseURLString(), nullptr, nullptr, nullptr, parent)
{
}

APIClient::~APIClient() = default;

QUrl APIClient::endpoint(const QString &path) const
{
    return AppConfig::appendingPath(m_baseURL, path);
}

QUrl APIClient::endpoint(const QString &path, const QString &id) const
{
    QUrl url = endpoint(path);
    QString encoded = url.path(QUrl::FullyEncoded);
    if (!encoded.endsWith(QLatin1Char('/')))
        encoded += QLatin1Char('/');
    encoded += QString::fromLatin1(QUrl::toPercentEncoding(id));
    url.setPath(encoded, QUrl::StrictMode);
    return url;
}

QCoro::Task<APIResult<APIClient::Response>>
APIClient::send(QUrl url, QByteArray method, std::optional<QByteArray> body,
                std::optional<QString> token, std::optional<std::chrono::milliseconds> timeout,
                CancellationToken cancel)
{
    const TokenChoice choice = token ? TokenChoice::Explicit : TokenChoice::Shared;
    co_return co_await sendWith(std::move(url), std::move(method), std::move(body), choice,
                                token.value_or(QString()), timeout, std::move(cancel));
}

QCoro::Task<APIClient::Attempt>
APIClient::sendOnce(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
                    std::optional<std::chrono::milliseconds> deadline, CancellationToken cancel)
{
    Attempt attempt;
    if (cancel.isCancelled()) {
        attempt.transportFailed = true;
        attempt.networkCode = QNetworkReply::OperationCanceledError;
        attempt.transportError
            = Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::OperationCanceledError),
                    QStringLiteral("Operation canceled"));
        co_return attempt;
    }

    QNetworkReply *reply = nullptr;
    if (method == "GET" && !body)
        reply = m_network->get(request);
    else if (method == "HEAD" && !body)
        reply = m_network->head(request);
    else if (body)
        reply = m_network->sendCustomRequest(request, method, *body);
    else
        reply = m_network->sendCustomRequest(request, method);

    QPointer<QNetworkReply> guard(reply);
    const quint64 cancelId = cancel.onCancel([guard] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });
    CancellationToken stopWatch;
    auto fired = std::make_shared<bool>(false);
    if (deadline)
        watchDeadline(m_clock, *deadline, stopWatch, guard, fired);

    co_await reply;
    stopWatch.cancel();
    cancel.removeCallback(cancelId);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        attempt.isHttp = true;
        attempt.response.statusCode = status.toInt();
        attempt.response.body = reply->readAll();
        attempt.response.headers = reply->rawHeaderPairs();
    } else if (reply->error() != QNetworkReply::NoError) {
        attempt.transportFailed = true;
        attempt.networkCode = *fired ? QNetworkReply::TimeoutError : reply->error();
        attempt.transportError
            = Error(QStringLiteral("QNetworkReply"), int(attempt.networkCode),
                    *fired ? QStringLiteral("The request timed out.") : reply->errorString());
    }
    reply->deleteLater();
    co_return attempt;
}

QCoro::Task<APIResult<APIClient::Response>>
APIClient::sendWith(QUrl url, QByteArray method, std::optional<QByteArray> body,
                    TokenChoice tokenChoice, QString explicitToken,
                    std::optional<std::chrono::milliseconds> timeout, CancellationToken cancel)
{
    if (!url.isValid() || url.isRelative())
        co_return APIError::invalidURL();

    QNetworkRequest request(url);
    if (url.path(QUrl::FullyEncoded).startsWith(QLatin1String("/api/")))
        DeviceIdentity::addHeaders(request);
    if (!timeout)
        request.setTransferTimeout(int(defaultTimeout.count()));
    request.setRawHeader("Accept", "application/json");
    if (body)
        request.setRawHeader("Content-Type", "application/json");

    std::optional<QString> sentToken;
    if (tokenChoice == TokenChoice::Explicit)
        sentToken = explicitToken;
    else if (tokenChoice == TokenChoice::Shared)
        sentToken = AuthTokenStore::token();
    if (sentToken)
        request.setRawHeader("Authorization", "Bearer " + sentToken->toUtf8());

    const QDateTime start = m_clock->now();
    const auto elapsedMs = [this, &start] { return double(start.msecsTo(m_clock->now())); };
    const QString route = Analytics::routeTemplate(url);
    const QList<std::chrono::seconds> &delays = retryDelays();
    int retries = 0;

    for (;;) {
        Attempt attempt = co_await sendOnce(request, method, body, timeout, cancel);

        if (attempt.transportFailed || !attempt.isHttp) {
            if (attempt.transportFailed) {
                if (attempt.networkCode == QNetworkReply::ConnectionRefusedError
                    && retries < delays.size()) {
                    if (co_await m_clock->sleepFor(delays.at(retries), cancel)) {
                        ++retries;
                        continue;
                    }
                }
                CrashReporting::httpBreadcrumb(0, QString::fromLatin1(method), route, elapsedMs());
                co_return APIError::networkError(attempt.transportError);
            }
            co_return APIError::networkError(
                Error(QStringLiteral("APIClient"), -1,
                      QCoreApplication::translate("APIClient", "Invalid server response")));
        }

        const Response &response = attempt.response;
        if (isRetryableGatewayFailure(response.statusCode, method, response.body)
            && retries < delays.size()) {
            if (co_await m_clock->sleepFor(delays.at(retries), cancel)) {
                ++retries;
                continue;
            }
        }

        CrashReporting::httpBreadcrumb(response.statusCode, QString::fromLatin1(method), route,
                                       elapsedMs());
        if (response.statusCode >= 200 && response.statusCode <= 299)
            co_return response;

        std::optional<QJsonObject> errorBody;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        if (parseError.error == QJsonParseError::NoError && document.isObject())
            errorBody = document.object();

        if (response.statusCode == 401 && tokenChoice != TokenChoice::Explicit) {
            QVariantMap info;
            info.insert(QStringLiteral("route"), route);
            info.insert(QStringLiteral("request_id"),
                        QString::fromUtf8(response.header("X-Request-ID")));
            m_center->post(AuthTokenStore::unauthorizedNotification,
                           sentToken ? QVariant(*sentToken) : QVariant(), info);
        } else if (response.statusCode == 403 && errorBody) {
            const QLatin1String marker("account_required");
            const QJsonValue error = errorBody->value(QLatin1String("error"));
            const QJsonValue code = errorBody->value(QLatin1String("code"));
            if ((error.isString() && error.toString() == marker)
                || (code.isString() && code.toString() == marker))
                m_center->post(AuthTokenStore::accountRequiredNotification);
        }
        co_return APIError::httpError(response.statusCode, APIError::userMessage(errorBody));
    }
}

} // namespace folivo
