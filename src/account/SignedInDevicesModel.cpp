/*
 * Loads the account's device list, signs other devices out and words how long ago a device was
 * active. start() shows what the cache holds for the present token, then refresh() asks the
 * service; an accepted reply goes to the model, the cache and the callback. Both coroutines
 * suspend at their requests, so on resuming they compare the token, and refresh() its two counters
 * as well, with what they noted before. Changes are announced through changed(), after which a
 * view reads the getters again.
 */
#include "account/SignedInDevicesModel.h"

#include "account/SessionStore.h"
#include "platform/Clock.h"
#include "service/APIClient.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace folivo {

std::optional<DeviceListResponse>
DeviceListCache::lookup(const std::optional<QString> &currentToken) const
{
    if (!currentToken || !token || *token != *currentToken)
        return std::nullopt;
    return response;
}

void DeviceListCache::store(const QString &currentToken, const DeviceListResponse &reply)
{
    token = currentToken;
    response = reply;
}

SignedInDevicesModel::SignedInDevicesModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    Q_ASSERT(m_services.session && m_services.api && m_services.cache && m_services.clock);
    // The load follows the user: another account, or none, starts it again.
    connect(m_services.session, &SessionStore::userIdChanged, this, &SignedInDevicesModel::start);
}

// A suspended refresh() or remove() holds its own share of this flag, so it can tell that the
// model is gone before it touches a member.
SignedInDevicesModel::~SignedInDevicesModel() { *m_alive = false; }

void SignedInDevicesModel::start()
{
    ++m_loadEpoch;
    m_list = m_services.cache->lookup(m_services.session->token());
    Q_EMIT changed();
    refresh();
}

QCoro::Task<void> SignedInDevicesModel::refresh()
{
    const std::optional<QString> token = m_services.session->token();
    if (!m_services.session->isSignedIn() || !token)
        co_return;
    const int generation = ++m_refreshGeneration;
    const int epoch = m_loadEpoch;
    m_loading = true;
    m_errorMessage.reset();
    Q_EMIT changed();

    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<DeviceListResponse> reply = co_await m_services.api->fetchSignedInDevices();
    if (!*alive)
        co_return;
    const std::optional<QString> now = m_services.session->token();
    // The epoch matters when start() runs with a token but no signed-in user: its refresh()
    // returns before raising the generation, so an older request would still look like the latest
    // one.
    const bool current
        = epoch == m_loadEpoch && now && *now == *token && generation == m_refreshGeneration;
    if (current) {
        if (reply) {
            m_list = *reply;
            m_services.cache->store(*now, *reply);
            if (onListChanged)
                onListChanged(*reply);
        } else if (!m_list) {
            // A failure is reported only when there is no list to show; otherwise the old list
            // stays up without a message.
            m_errorMessage = reply.error().errorDescription();
        }
    }
    // An overtaken request leaves the flag to the newer one, which may still be waiting.
    if (generation == m_refreshGeneration)
        m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<void> SignedInDevicesModel::remove(SignedInDevice device)
{
    const std::optional<QString> token = m_services.session->token();
    // The current device, and a second removal while one is running, are turned away without a
    // message.
    if (device.isCurrent || m_removing || !token)
        co_return;
    m_removing = true;
    m_errorMessage.reset();
    Q_EMIT changed();
    const std::shared_ptr<bool> alive = m_alive;
    const APIStatus removed = co_await m_services.api->removeSignedInDevice(device.id);
    if (!*alive)
        co_return;
    const std::optional<QString> now = m_services.session->token();
    const bool sameSession = now && *now == *token;
    if (removed) {
        if (sameSession) {
            // m_removing stays set during the reload, so isBusy() holds throughout. The alive flag
            // is tested again afterwards because the model can be destroyed during this second
            // wait.
            co_await refresh();
            if (!*alive)
                co_return;
        }
    } else if (sameSession) {
        m_errorMessage = removed.error().errorDescription();
    }
    m_removing = false;
    Q_EMIT changed();
}

std::optional<QDateTime> SignedInDevicesModel::parseLastSeen(const QString &text)
{
    // An internet date and time: a full date, "T", a time with or without a
    // fraction, and "Z" or an offset.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    // Tested first because Qt's ISO parsing also takes other forms, such as a bare date.
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The shape lets a month 13 through; the parser does not.
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

QString SignedInDevicesModel::lastActiveText(const QString &lastSeenAt, const QDateTime &now)
{
    const std::optional<QDateTime> seen = parseLastSeen(lastSeenAt);
    if (!seen)
        return {};
    // Positive for the past. The branches go from the shortest span up, each relying on the tests
    // before it, and units are cut rather than rounded: 7199 s is 1 hour, 29 days are 4 weeks, 364
    // days are 12 months. "yesterday" means 24 to 48 hours ago, whatever the calendar day.
    const qint64 seconds = seen->secsTo(now);
    QString relative;
    if (seconds < 60 && seconds > -60) {
        relative = tr("now");
    } else if (seconds < 0) {
        relative = tr("in the future");
    } else if (seconds < 3600) {
        relative = tr("%n min. ago", "", int(seconds / 60));
    } else if (seconds < 86400) {
        relative = tr("%n hr. ago", "", int(seconds / 3600));
    } else if (seconds < 2 * 86400) {
        relative = tr("yesterday");
    } else if (seconds < 7 * 86400) {
        relative = tr("%n days ago", "", int(seconds / 86400));
    } else if (seconds < 30 * 86400) {
        relative = tr("%n wk. ago", "", int(seconds / (7 * 86400)));
    } else if (seconds < 365 * 86400) {
        relative = tr("%n mo. ago", "", int(seconds / (30 * 86400)));
    } else {
        relative = tr("%n yr. ago", "", int(seconds / (365 * 86400)));
    }
    return tr("Last active %1").arg(relative);
}

QString SignedInDevicesModel::lastActiveText(const SignedInDevice &device) const
{
    return lastActiveText(device.lastSeenAt, m_services.clock->now());
}

QString SignedInDevicesModel::caption(const SignedInDevice &device) const
{
    if (device.isCurrent)
        return tr("This device");
    return lastActiveText(device);
}

} // namespace folivo
