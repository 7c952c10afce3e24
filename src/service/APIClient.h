#pragma once

#include "platform/CancellationToken.h"
#include "service/APIError.h"
#include "service/SignedInDevice.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace folivo {

class Clock;
class NotificationCenter;
struct BookContentResponse;
struct LibraryBook;

// The client of the Folivo service's REST interface. Every call goes through
// send(): the address, the device headers (paths under "/api/"), the JSON
// headers, the bearer token, a time-out, retries of passing gateway failures
// (2, 4, 6, 8 and 10 s, on the client's clock), a crash-report breadcrumb,
// and the mapping of error replies to APIError and to the application-wide
// notifications of an expired session and a required account.
//
// Lives on the thread of its network manager (the main thread) and is used
// from there; calls overlap while they wait. Owners make their own instance.
class APIClient : public QObject
{
    Q_OBJECT

public:
    // How the bearer token of a request is chosen.
    enum class TokenChoice {
        Shared, // the session's cached token (AuthTokenStore), when there is one
        Explicit, // the token given by the caller
        None, // no "Authorization" at all (anonymous calls)
    };

    struct Response
    {
        int statusCode = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // The first header of that name, compared without regard to case.
        QByteArray header(const QByteArray &name) const;
    };

    static constexpr std::chrono::milliseconds defaultTimeout { 60'000 };
    static const QList<std::chrono::seconds> &retryDelays(); // 2, 4, 6, 8, 10

    // `baseURLString` that does not parse as a service address gives the
    // configured one (AppConfig::baseURL). Null collaborators mean: a network
    // manager of its own, the process's notification centre, the system clock.
    explicit APIClient(const QString &baseURLString, QNetworkAccessManager *network = nullptr,
                       NotificationCenter *center = nullptr, Clock *clock = nullptr,
                       QObject *parent = nullptr);
    // The configured service address and default collaborators.
    explicit APIClient(QObject *parent = nullptr);
    ~APIClient() override;

    QUrl baseURL() const { return m_baseURL; }
    // The base address with `path` appended ("api/library").
    QUrl endpoint(const QString &path) const;
    // The same, then `id` as one more path segment, percent-encoded whole (a
    // "/" or "?" in an id stays inside its segment).
    QUrl endpoint(const QString &path, const QString &id) const;

    // The core request. `token` is the explicit bearer token of the caller
    // (TokenChoice::Explicit when given, Shared otherwise); `timeout` is a total
    // deadline for each send (60 s of silence when none). `cancel` stops the
    // request in flight or its retry wait.
    QCoro::Task<APIResult<Response>>
    send(QUrl url, QByteArray method, std::optional<QByteArray> body = std::nullopt,
         std::optional<QString> token = std::nullopt,
         std::optional<std::chrono::milliseconds> timeout = std::nullopt,
         CancellationToken cancel = CancellationToken());
    // The same with the token choice spelled out.
    QCoro::Task<APIResult<Response>> sendWith(QUrl url, QByteArray method,
                                              std::optional<QByteArray> body,
                                              TokenChoice tokenChoice, QString explicitToken,
                                              std::optional<std::chrono::milliseconds> timeout,
                                              CancellationToken cancel);

    // Library, book, memory, telemetry.
    QCoro::Task<APIResult<QList<LibraryBook>>> fetchLibrary();
    QCoro::Task<APIResult<BookContentResponse>> fetchBook(QString id);
    QCoro::Task<APIResult<bool>> fetchMemoryEnabled(std::optional<std::chrono::milliseconds> timeout
                                                    = std::nullopt);
    QCoro::Task<APIStatus> setMemoryEnabled(bool enabled);
    QCoro::Task<APIStatus> clearAllUserMemory();
    QCoro::Task<APIStatus> deleteBookMemory(QString bookId);
    // Usage events of a signed-in session: {"events": [...]}.
    QCoro::Task<APIStatus> uploadEvents(QJsonArray events);
    // Events of a device without a session: {"deviceId": ..., "events": [...]},
    // sent without a bearer token even when one is cached.
    QCoro::Task<APIStatus> uploadAnonymousEvents(QString deviceId, QJsonArray events);
    QCoro::Task<APIStatus> uploadCrashReport(QJsonObject payload);

    // Settings, active digests, signed-in devices.
    QCoro::Task<APIResult<bool>> fetchAutoTongduEnabled();
    QCoro::Task<APIResult<bool>> setAutoTongduEnabled(bool enabled);
    QCoro::Task<APIResult<bool>> fetchExtendAnswersEnabled();
    QCoro::Task<APIResult<bool>> setExtendAnswersEnabled(bool enabled);
    QCoro::Task<APIResult<QSet<QString>>> fetchActiveDigestBookIDs();
    // A total limit of 4 seconds.
    QCoro::Task<APIResult<DeviceListResponse>> fetchSignedInDevices(std::optional<QString> token
                                                                    = std::nullopt);
    QCoro::Task<APIStatus> removeSignedInDevice(QString id,
                                                std::optional<QString> token = std::nullopt);

private:
    struct Attempt;
    QCoro::Task<Attempt> sendOnce(QNetworkRequest request, QByteArray method,
                                  std::optional<QByteArray> body,
                                  std::optional<std::chrono::milliseconds> deadline,
                                  CancellationToken cancel);
    QCoro::Task<APIResult<bool>> fetchEnabled(QString path, QByteArray method,
                                              std::optional<bool> value,
                                              std::optional<std::chrono::milliseconds> timeout);

    QUrl m_baseURL;
    QNetworkAccessManager *m_network;
    NotificationCenter *m_center;
    Clock *m_clock;
};

} // namespace folivo
