// The endpoint calls of APIClient: each forms its address and body, runs the
// core request and decodes the reply.
#include "service/APIClient.h"

#include "platform/Json.h"
#include "service/BookContentResponse.h"
#include "service/LibraryResponse.h"

#include <QJsonDocument>

namespace folivo {

using namespace std::chrono_literals;

namespace {

// Folds a JSON failure into the client's error type, keeping the JSON error's kind as the code and
// its text as the message. Callers can then return request and decoding failures the same way.
template <typename Record> APIResult<Record> decodeRecord(const QByteArray &bytes)
{
    JsonResult<Record> decoded = Json::fromBytes<Record>(bytes);
    if (!decoded)
        return APIError::decodingError(Error(
            QStringLiteral("folivo.json"), int(decoded.error().kind), decoded.error().toString()));
    return std::move(decoded).value();
}

// Reduces a reply to success or failure, for calls whose reply body does not matter. The body is
// not looked at, so an unexpected one cannot make the call fail.
APIStatus dropped(const APIResult<ServiceResponse> &result)
{
    if (!result)
        return result.error();
    return APIDone {};
}

// {"enabled": bool}, required and strictly a boolean.
struct EnabledResponse
{
    bool enabled = false;
    static JsonResult<EnabledResponse> fromJson(const QJsonObject &obj)
    {
        JsonReader r(obj);
        EnabledResponse e;
        e.enabled = r.required<bool>("enabled");
        return r.result(std::move(e));
    }
    QJsonObject toJson() const { return { { QStringLiteral("enabled"), enabled } }; }
};

// The reply {"bookIds": [...]}, with the list required.
struct DigestActiveResponse
{
    QStringList bookIds;
    static JsonResult<DigestActiveResponse> fromJson(const QJsonObject &obj)
    {
        JsonReader r(obj);
        DigestActiveResponse d;
        d.bookIds = r.required<QStringList>("bookIds");
        return r.result(std::move(d));
    }
    QJsonObject toJson() const
    {
        return { { QStringLiteral("bookIds"), QJsonArray::fromStringList(bookIds) } };
    }
};

} // namespace

// Can fail at two points, the request and the decoding; each error is returned as it is. On
// success only the list of books is handed on, without the response around it.
QCoro::Task<APIResult<QList<LibraryBook>>> APIClient::fetchLibrary()
{
    const auto result = co_await send(m_transport->endpoint(QStringLiteral("api/library")), "GET");
    if (!result)
        co_return result.error();
    auto decoded = decodeRecord<LibraryResponse>(result->body);
    if (!decoded)
        co_return decoded.error();
    co_return decoded.value().books;
}

// The coroutine takes the id by value because it may outlive the caller's string while it is
// suspended. The id is given to endpoint() apart from the fixed path, to form a path segment of
// its own.
QCoro::Task<APIResult<BookContentResponse>> APIClient::fetchBook(QString id)
{
    const auto result
        = co_await send(m_transport->endpoint(QStringLiteral("api/books"), id), "GET");
    if (!result)
        co_return result.error();
    co_return decodeRecord<BookContentResponse>(result->body);
}

// Reads or writes one switch. Without a value it sends no body; with one it sends {"enabled":
// value}. Both ways the result is the flag in the service's reply, so a setter built on this
// reports what the service answered and not what was asked for.
QCoro::Task<APIResult<bool>>
APIClient::fetchEnabled(QString path, QByteArray method, std::optional<bool> value,
                        std::optional<std::chrono::milliseconds> timeout)
{
    std::optional<QByteArray> body;
    // Tests whether a value is present, not whether it is true: a value of false still sends
    // {"enabled":false}.
    if (value)
        body = Json::qtCompact(QJsonObject { { QStringLiteral("enabled"), *value } });
    const auto result
        = co_await send(m_transport->endpoint(path), method, body, std::nullopt, timeout);
    if (!result)
        co_return result.error();
    auto decoded = decodeRecord<EnabledResponse>(result->body);
    if (!decoded)
        co_return decoded.error();
    co_return decoded.value().enabled;
}

QCoro::Task<APIResult<bool>>
APIClient::fetchMemoryEnabled(std::optional<std::chrono::milliseconds> timeout)
{
    // The only caller of fetchEnabled() here that passes a timeout on; the settings calls pass
    // none.
    co_return co_await fetchEnabled(QStringLiteral("api/memory/enabled"), "GET", std::nullopt,
                                    timeout);
}

// Does not go through fetchEnabled(), which needs an "enabled" flag in the reply. Here a success
// status is enough, whatever the body holds.
QCoro::Task<APIStatus> APIClient::setMemoryEnabled(bool enabled)
{
    const QByteArray body = Json::qtCompact(QJsonObject { { QStringLiteral("enabled"), enabled } });
    co_return dropped(
        co_await send(m_transport->endpoint(QStringLiteral("api/memory/enabled")), "PUT", body));
}

// Sends a POST with no body; the path alone names the action.
QCoro::Task<APIStatus> APIClient::clearAllUserMemory()
{
    co_return dropped(
        co_await send(m_transport->endpoint(QStringLiteral("api/memory/clear-all")), "POST"));
}

// The book is named by the last path segment, so the request needs no body.
QCoro::Task<APIStatus> APIClient::deleteBookMemory(QString bookId)
{
    co_return dropped(
        co_await send(m_transport->endpoint(QStringLiteral("api/memory/book"), bookId), "DELETE"));
}

// The events travel in one request, so the status stands for the batch and does not tell which
// event failed.
QCoro::Task<APIStatus> APIClient::uploadEvents(QJsonArray events)
{
    const QByteArray body = Json::qtCompact(QJsonObject { { QStringLiteral("events"), events } });
    co_return dropped(
        co_await send(m_transport->endpoint(QStringLiteral("api/telemetry/event")), "POST", body));
}

QCoro::Task<APIStatus> APIClient::uploadAnonymousEvents(QString deviceId, QJsonArray events)
{
    const QByteArray body = Json::qtCompact(QJsonObject { { QStringLiteral("deviceId"), deviceId },
                                                          { QStringLiteral("events"), events } });
    // Through the common request path: a cached session token goes along, for the session
    // events ("signout_done") that the service ties to the signed-in account.
    co_return dropped(
        co_await send(m_transport->endpoint(QStringLiteral("api/telemetry/anon")), "POST", body));
}

// The payload is the whole body, without a wrapping key as the event uploads have.
QCoro::Task<APIStatus> APIClient::uploadCrashReport(QJsonObject payload)
{
    co_return dropped(co_await send(m_transport->endpoint(QStringLiteral("api/telemetry/crash")),
                                    "POST", Json::qtCompact(payload)));
}

QCoro::Task<APIResult<bool>> APIClient::fetchAutoTongduEnabled()
{
    co_return co_await fetchEnabled(QStringLiteral("api/settings/auto-tongdu"), "GET", std::nullopt,
                                    std::nullopt);
}

// The plain bool fills the optional value of fetchEnabled(), which makes this a write. Callers
// should take the returned flag as the state, since it comes from the reply.
QCoro::Task<APIResult<bool>> APIClient::setAutoTongduEnabled(bool enabled)
{
    co_return co_await fetchEnabled(QStringLiteral("api/settings/auto-tongdu"), "PUT", enabled,
                                    std::nullopt);
}

QCoro::Task<APIResult<bool>> APIClient::fetchExtendAnswersEnabled()
{
    co_return co_await fetchEnabled(QStringLiteral("api/settings/extend-answers"), "GET",
                                    std::nullopt, std::nullopt);
}

// Same path as the read above; the method and the presence of a value make the difference.
QCoro::Task<APIResult<bool>> APIClient::setExtendAnswersEnabled(bool enabled)
{
    co_return co_await fetchEnabled(QStringLiteral("api/settings/extend-answers"), "PUT", enabled,
                                    std::nullopt);
}

// Returns a set, so the order of the reply is lost and repeated ids collapse: "a", "b", "a" gives
// two entries.
QCoro::Task<APIResult<QSet<QString>>> APIClient::fetchActiveDigestBookIDs()
{
    const auto result
        = co_await send(m_transport->endpoint(QStringLiteral("api/cloud/digest/active")), "GET");
    if (!result)
        co_return result.error();
    auto decoded = decodeRecord<DigestActiveResponse>(result->body);
    if (!decoded)
        co_return decoded.error();
    // Refers into decoded, which stays alive until the set has been built from it.
    const QStringList &ids = decoded.value().bookIds;
    co_return QSet<QString>(ids.begin(), ids.end());
}

QCoro::Task<APIResult<DeviceListResponse>>
APIClient::fetchSignedInDevices(std::optional<QString> token)
{
    // The empty third argument is the body; it has to be spelled out to reach the token and the
    // deadline. With no token given, the optional is passed on empty and send() keeps the default
    // choice.
    const auto result = co_await send(m_transport->endpoint(QStringLiteral("api/devices")), "GET",
                                      std::nullopt, token, 4000ms);
    if (!result)
        co_return result.error();
    co_return decodeRecord<DeviceListResponse>(result->body);
}

QCoro::Task<APIStatus> APIClient::removeSignedInDevice(QString id, std::optional<QString> token)
{
    // Encoded whole it stays one segment, but "." and ".." would still be
    // resolved as steps of the path, and "" would name the list itself.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        co_return APIError::invalidURL();
    // Reached only with an id that names one entry. The reply body is dropped, so a caller that
    // needs the new list must fetch it.
    co_return dropped(co_await send(m_transport->endpoint(QStringLiteral("api/devices"), id),
                                    "DELETE", std::nullopt, token));
}

} // namespace folivo
