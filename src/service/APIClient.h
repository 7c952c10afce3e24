#pragma once

#include "service/APIError.h"
#include "service/ReadingProgressDTO.h"
#include "service/ServiceTransport.h"
#include "service/SignedInDevice.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace folivo {

class CancellationToken;
struct BookContentResponse;
struct LibraryBook;

// The client of the Folivo service's REST interface. Every call goes through
// send(), which sends over the service transport with the API client's rules:
// retries of refused connections and passing gateway failures, a crash-report
// breadcrumb, the application-wide notifications of an expired session and a
// required account, and error statuses as APIError.
//
// Lives on the thread of its transport (the main thread); calls overlap.
class APIClient : public QObject
{
    Q_OBJECT

public:
    explicit APIClient(ServiceTransport &transport, QObject *parent = nullptr);
    ~APIClient() override;

    ServiceTransport &transport() const { return *m_transport; }

    // The core request. `token` is the caller's explicit bearer token (the
    // session's when none); `timeout` is a total deadline for each send, on
    // the transport's clock (60 s of silence when none). `cancel` stops the
    // request in flight or its retry wait. A status outside 200..299 is an
    // `httpError`.
    QCoro::Task<APIResult<ServiceResponse>>
    send(QUrl url, QByteArray method, std::optional<QByteArray> body = std::nullopt,
         std::optional<QString> token = std::nullopt,
         std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<APIResult<ServiceResponse>>
    send(QUrl url, QByteArray method, std::optional<QByteArray> body, std::optional<QString> token,
         std::optional<std::chrono::milliseconds> timeout, CancellationToken cancel);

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
    // Events sent one by one under the device id: {"deviceId": ..., "events": [...]},
    // with the cached bearer token when there is one, like every other request.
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

    // A book's reading position at the service ("api/progress/<book id>"),
    // each one attempt with no retry and no breadcrumb. The service answers
    // JSON null for a book without one (none here). A reply that is neither
    // null nor a position with a pct from 0 to 100, or larger than
    // maxProgressReplyBytes, is a decodingError; a book id that is not one
    // plain path component is an invalidURL, never sent.
    static constexpr qsizetype maxProgressReplyBytes = 64 * 1024;
    QCoro::Task<APIResult<std::optional<ReadingProgressDTO>>> fetchReadingProgress(QString bookId);
    QCoro::Task<APIStatus> updateReadingProgress(QString bookId, double pct,
                                                 std::optional<QString> lastUnitUid);

private:
    // The request of send() with the API client's rules.
    ServiceCall call(QUrl url, QByteArray method, std::optional<QByteArray> body) const;
    QCoro::Task<APIResult<ServiceResponse>> sendCall(ServiceCall call, CancellationToken cancel);
    QCoro::Task<APIResult<bool>> fetchEnabled(QString path, QByteArray method,
                                              std::optional<bool> value,
                                              std::optional<std::chrono::milliseconds> timeout);

    // The progress calls' own request and reply check.
    std::optional<ServiceCall> progressCall(const QString &bookId, QByteArray method,
                                            std::optional<QByteArray> body) const;
    QCoro::Task<APIResult<ServiceResponse>> performProgressRequest(ServiceCall call);

    ServiceTransport *m_transport;
};

} // namespace folivo
