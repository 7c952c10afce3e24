/*
 * Plays the desktop's notification daemon for tests. start() exports the object and claims the
 * name; Notify and CloseNotification then arrive over the bus and emit recorded() for tests to
 * wait on. The notified and closeCalls lists only grow here, while m_shown follows what is on
 * screen. click() and dismiss() act as the user, changing m_shown and signalling the result.
 */
#include "TestNotificationServer.h"

#include <QUuid>

namespace folivo {

static const QString kTestNotificationService = QStringLiteral("org.freedesktop.Notifications");
static const QString kTestNotificationPath = QStringLiteral("/org/freedesktop/Notifications");

static QString testServerConnectionName()
{
    // Qt keeps connections by name, and connectToBus with a name in use returns that same
    // connection, so each server needs its own.
    return QStringLiteral("folivo-test-notifications-")
        + QUuid::createUuid().toString(QUuid::Id128);
}

TestNotificationServer::TestNotificationServer(const QString &busAddress, QObject *parent)
    : QObject(parent)
    , m_bus(busAddress.isEmpty()
                ? QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                testServerConnectionName())
                : QDBusConnection::connectToBus(busAddress, testServerConnectionName()))
{
}

TestNotificationServer::~TestNotificationServer()
{
    stop();
    // The name is copied before m_bus is replaced, and m_bus drops its reference first, because Qt
    // closes the connection only once no QDBusConnection holds it.
    const QString name = m_bus.name();
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

bool TestNotificationServer::start()
{
    if (m_running)
        return true;
    if (!m_bus.isConnected()
        || !m_bus.registerObject(kTestNotificationPath, this,
                                 QDBusConnection::ExportScriptableSlots
                                     | QDBusConnection::ExportScriptableSignals))
        return false;
    // Claimed after the export, so a caller that sees the name finds the object; on failure the
    // export is undone and start() can be tried again.
    if (!m_bus.registerService(kTestNotificationService)) {
        m_bus.unregisterObject(kTestNotificationPath);
        return false;
    }
    m_running = true;
    return true;
}

void TestNotificationServer::stop()
{
    if (!m_running)
        return;
    m_bus.unregisterService(kTestNotificationService);
    m_bus.unregisterObject(kTestNotificationPath);
    m_shown.clear();
    m_running = false;
}

QList<TestNotificationServer::Notification> TestNotificationServer::shown() const
{
    return m_shown;
}

std::optional<TestNotificationServer::Notification>
TestNotificationServer::shownWithSummary(const QString &summary) const
{
    for (const Notification &notification : m_shown) {
        if (notification.summary == summary)
            return notification;
    }
    return std::nullopt;
}

uint TestNotificationServer::Notify(const QString &appName, uint replacesId, const QString &icon,
                                    const QString &summary, const QString &body,
                                    const QStringList &actions, const QVariantMap &hints,
                                    int expireTimeout)
{
    Notification notification { 0,    appName, replacesId, icon,         summary,
                                body, actions, hints,      expireTimeout };
    // A replaced notification keeps its id, as the desktop notification protocol has it.
    const auto replaced = std::find_if(m_shown.begin(), m_shown.end(), [replacesId](const auto &n) {
        return replacesId != 0 && n.id == replacesId;
    });
    // With ids 1 and 2 shown, replacing 1 yields 1 again and leaves the counter at 3; replacing 9,
    // which is not shown, yields 3.
    notification.id = replaced != m_shown.end() ? replacesId : m_nextId++;
    notified.append(notification);
    // A silent call is in notified with its id but never reaches m_shown; the 0 is not sent, as
    // the reply is marked delayed.
    if (silent) {
        setDelayedReply(true); // never answered
        Q_EMIT recorded();
        return 0;
    }
    if (replaced != m_shown.end())
        *replaced = notification;
    else
        m_shown.append(notification);
    Q_EMIT recorded();
    return notification.id;
}

void TestNotificationServer::CloseNotification(uint id)
{
    closeCalls.append(id);
    const qsizetype removed = m_shown.removeIf(
        [id](const Notification &notification) { return notification.id == id; });
    // Reason 3 means closed by a CloseNotification call, 2 dismissed by the user; an id not shown
    // gets no signal.
    if (removed > 0)
        Q_EMIT NotificationClosed(id, 3);
    Q_EMIT recorded();
}

QStringList TestNotificationServer::GetCapabilities() { return capabilities; }

QString TestNotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                     QString &specVersion)
{
    vendor = QStringLiteral("Folivo tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("folivo-test-notifications");
}

void TestNotificationServer::click(uint id)
{
    // Sent before the closing signal, so a client hears of the action while the notification is
    // still open.
    Q_EMIT ActionInvoked(id, QStringLiteral("default"));
    if (m_shown.removeIf([id](const Notification &notification) { return notification.id == id; }))
        Q_EMIT NotificationClosed(id, 2);
}

void TestNotificationServer::dismiss(uint id)
{
    if (m_shown.removeIf([id](const Notification &notification) { return notification.id == id; }))
        Q_EMIT NotificationClosed(id, 2);
}

} // namespace folivo
