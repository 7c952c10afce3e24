/*
 * Posts, replaces and withdraws desktop notifications over D-Bus and turns the server's signals
 * back into the caller's identifiers. Two hashes carry the state: one entry per identifier, and a
 * reverse map from server id to identifier that the signal slots look up. The reverse map gains an
 * id once a reply to a post has been accepted. Because replies arrive later through coroutines,
 * each post carries a number, and the entry remembers the latest one, so a reply can tell whether
 * it still counts. A change of the service's owner empties the registry except for posts still
 * awaiting their reply.
 */
#include "platform/SystemNotifications.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace folivo {

// The interface has the same name as the service. The inline static in the header is defined
// earlier in this translation unit, so it is initialized before this copy is taken.
static const QString kNotificationsInterface = SystemNotifications::serviceName;

namespace {

// The text without tag-like runs ("<b>", "</i>") and entity references
// ("&amp;", "&#60;"); a lone "<" or "&" stays.
QString withoutMarkup(const QString &text)
{
    // The first branch needs a closing ">", so "a < b" is kept while "<b>Done</b>" becomes "Done".
    // The second needs the ";": "Tom &amp; Ann" loses the entity, and simplified() then closes the
    // double space to give "Tom Ann".
    static const QRegularExpression markup(
        QStringLiteral("<[^<>]*>|&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);"));
    QString plain = text;
    plain.remove(markup);
    return plain.simplified();
}

} // namespace

SystemNotifications::SystemNotifications(QDBusConnection bus, QObject *parent)
    : SystemNotifications(std::move(bus), Options(), parent)
{
}

// The watcher is built from m_bus, so m_bus has to stay declared before m_watcher in the class.
SystemNotifications::SystemNotifications(QDBusConnection bus, Options options, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_options(std::move(options))
    , m_watcher(new QDBusServiceWatcher(serviceName, m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this))
{
    // Signals are taken only from the owner of the service name, and only
    // for ids this registry handed out (checked in the slots).
    m_bus.connect(serviceName, objectPath, kNotificationsInterface, QStringLiteral("ActionInvoked"),
                  this, SLOT(onActionInvoked(uint, QString)));
    // SLOT() is matched as text at run time, so a change to a slot's name or parameter types has
    // to be made here too; the compiler does not notice a mismatch.
    m_bus.connect(serviceName, objectPath, kNotificationsInterface,
                  QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // A server that goes takes its notifications along; a new one
                // starts empty and is asked what it can do.
                serverGone();
                // An empty new owner means the name is now free and there is nobody to ask. A
                // direct hand-over from one server to another also passes through serverGone()
                // first.
                if (!newOwner.isEmpty()) {
                    // The task starts running at once and goes on after its handle is dropped; the
                    // result reaches listeners through setAvailable().
                    auto refresh = refreshAvailability();
                    Q_UNUSED(refresh);
                }
            });
}

SystemNotifications::~SystemNotifications() = default;

// Stores the value before emitting, so a slot that calls isAvailable() sees the new state, and
// emits only on a real change.
void SystemNotifications::setAvailable(bool available)
{
    if (m_available == available)
        return;
    m_available = available;
    Q_EMIT availabilityChanged(available);
}

QCoro::Task<bool> SystemNotifications::refreshAvailability()
{
    // The object may be destroyed while the coroutine is suspended. The QPointer turns null then,
    // and no member may be touched after the co_await until it has been checked.
    QPointer<SystemNotifications> self(this);
    const QDBusMessage message = QDBusMessage::createMethodCall(
        serviceName, objectPath, kNotificationsInterface, QStringLiteral("GetCapabilities"));
    const QDBusPendingCall call
        = m_bus.asyncCall(message, static_cast<int>(m_options.timeout.count()));
    const QDBusMessage reply = co_await call;
    if (!self)
        co_return false;
    // An error reply and a timeout both count as unavailable. The markup flag is left as it was in
    // that case, since only a real answer says anything about it.
    const bool answered = reply.type() == QDBusMessage::ReplyMessage;
    if (answered)
        m_bodyMarkup
            = reply.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    // Comes after the markup flag is set, so a slot that posts as soon as the server appears
    // already formats the body for it.
    setAvailable(answered);
    co_return answered;
}

// Registers the post before sending it, then reconciles the entry with the reply. The request is
// taken by value, so it lives in the coroutine frame across the suspension.
QCoro::Task<SystemNotifications::AddResult> SystemNotifications::add(NotificationRequest request)
{
    QPointer<SystemNotifications> self(this);
    const QString identifier = request.identifier;
    // Numbers start at 1, which leaves 0 in pendingPost free to mean that no post is on its way.
    const quint64 post = m_nextOrder++;
    // Creates the entry for a new identifier, with server id 0, which asks the server for a new
    // notification instead of a replacement. The reference must not be used after the co_await, as
    // the hash may have changed by then.
    Entry &entry = m_entries[identifier];
    const uint replaces = entry.serverId;
    entry.pendingPost = post;
    // A new post overrides an earlier remove() whose closing was still waiting for a reply.
    entry.closeOnArrival = false;
    entry.userInfo = request.userInfo;
    entry.order = post;

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), m_options.desktopEntry);
    if (!request.category.isEmpty())
        hints.insert(QStringLiteral("category"), request.category);
    if (!request.sound)
        hints.insert(QStringLiteral("suppress-sound"), true);
    // A server that reads markup in the body would read a title's "<b>" as
    // markup; the text is escaped for it, so it always shows as written.
    const QString body = m_bodyMarkup ? request.body.toHtmlEscaped() : request.body;
    // The summary is plain text, yet such servers may read markup there too,
    // where an escape would show as written on those that don't: what looks
    // like a tag or an entity is left out of it instead.
    const QString summary = m_bodyMarkup ? withoutMarkup(request.title) : request.title;
    QDBusMessage message = QDBusMessage::createMethodCall(
        serviceName, objectPath, kNotificationsInterface, QStringLiteral("Notify"));
    // The order and the exact integer types form the signature of Notify. Actions are pairs of key
    // and label, "default" being the key for a click on the notification itself; -1 leaves the
    // display time to the server.
    message << m_options.appName << replaces << m_options.desktopEntry << summary << body
            << QStringList { QStringLiteral("default"), tr("Open") } << hints << qint32(-1);
    const QDBusPendingCall call
        = m_bus.asyncCall(message, static_cast<int>(m_options.timeout.count()));
    const QDBusMessage reply = co_await call;
    if (!self)
        co_return AddResult::noAnswer;

    // Looked up afresh, because the entry may have been erased or taken over by a later post
    // during the wait.
    auto it = m_entries.find(identifier);
    const bool current = it != m_entries.end() && it->pendingPost == post;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (current) {
            // Without a server id nothing of this identifier is on record as shown, so the entry
            // goes. Otherwise the earlier notification stays registered and only the pending mark
            // is cleared.
            if (it->serverId == 0)
                m_entries.erase(it);
            else
                it->pendingPost = 0;
        }
        // Silence is kept apart from refusal, since a server that did not answer in time may still
        // have shown the notification.
        const QString error = reply.errorName();
        if (error == QStringLiteral("org.freedesktop.DBus.Error.NoReply")
            || error == QStringLiteral("org.freedesktop.DBus.Error.Timeout"))
            co_return AddResult::noAnswer;
        if (error == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"))
            setAvailable(false);
        co_return AddResult::refused;
    }
    // An accepted post proves that a server is there, even if the last capabilities request
    // failed.
    setAvailable(true);
    const uint serverId = reply.arguments().value(0).toUInt();
    if (!current || it->closeOnArrival) {
        // Withdrawn, or replaced by a later post, while on its way.
        if (current)
            m_entries.erase(it);
        close(serverId);
        co_return AddResult::posted;
    }
    // The server may answer with another id than the one to be replaced. With 7 stored and 9
    // returned, 7 leaves the reverse map and is closed before 9 is recorded.
    if (it->serverId != 0 && it->serverId != serverId) {
        m_byServerId.remove(it->serverId);
        close(it->serverId);
    }
    it->serverId = serverId;
    it->pendingPost = 0;
    m_byServerId.insert(serverId, identifier);
    co_return AddResult::posted;
}

void SystemNotifications::remove(const QStringList &identifiers)
{
    for (const QString &identifier : identifiers) {
        auto it = m_entries.find(identifier);
        if (it == m_entries.end())
            continue;
        if (it->serverId != 0) {
            // Dropped before the close request, so the NotificationClosed signal that follows
            // finds no mapping and is ignored.
            m_byServerId.remove(it->serverId);
            close(it->serverId);
            it->serverId = 0;
        }
        // The id of a post on its way is not known yet, so the entry stays as a marker and add()
        // closes the notification when the reply brings the id.
        if (it->pendingPost != 0)
            it->closeOnArrival = true;
        else
            m_entries.erase(it);
    }
}

QList<DeliveredNotification> SystemNotifications::delivered() const
{
    QList<std::pair<quint64, DeliveredNotification>> shown;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        // Entries marked for closing are left out; one whose first post still awaits its reply is
        // listed.
        if (!it->closeOnArrival)
            shown.append({ it->order, DeliveredNotification { it.key(), it->userInfo } });
    }
    // The hash has no order of its own. A replacement takes a new number: A, B, then A again gives
    // 3 for A and 2 for B, so B comes first.
    std::sort(shown.begin(), shown.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<DeliveredNotification> result;
    result.reserve(shown.size());
    for (const auto &[order, notification] : shown)
        result.append(notification);
    return result;
}

// Only sends the request and leaves both hashes alone; callers update those themselves.
void SystemNotifications::close(uint serverId)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        serviceName, objectPath, kNotificationsInterface, QStringLiteral("CloseNotification"));
    message << serverId;
    // Nobody waits for the answer; the call is still bounded.
    m_bus.asyncCall(message, static_cast<int>(m_options.timeout.count()));
}

QString SystemNotifications::forgetServerId(uint serverId)
{
    const QString identifier = m_byServerId.take(serverId);
    if (identifier.isEmpty())
        return identifier;
    auto it = m_entries.find(identifier);
    // The entry may already have moved on to another server id, which a late signal for the old
    // one must not clear. With a post pending, the entry stays for add() to finish.
    if (it != m_entries.end() && it->serverId == serverId) {
        it->serverId = 0;
        if (it->pendingPost == 0)
            m_entries.erase(it);
    }
    return identifier;
}

void SystemNotifications::onActionInvoked(uint id, const QString &action)
{
    Q_UNUSED(action);
    const auto it = m_byServerId.constFind(id);
    if (it == m_byServerId.cend())
        return; // not ours
    // Identifier and user info are copied out before the signal, so a slot may call remove() on
    // this very notification.
    const QString identifier = *it;
    const QVariantMap userInfo = m_entries.value(identifier).userInfo;
    Q_EMIT activated(identifier, userInfo);
}

void SystemNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    forgetServerId(id);
}

void SystemNotifications::serverGone()
{
    m_byServerId.clear();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Posts on their way keep their entry, because add() still resumes with a reply or an
        // error and settles it. Their old server id means nothing to a new server.
        if (it->pendingPost == 0) {
            it = m_entries.erase(it);
        } else {
            it->serverId = 0;
            ++it;
        }
    }
    setAvailable(false);
}

} // namespace folivo
