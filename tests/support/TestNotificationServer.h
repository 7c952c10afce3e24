#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace folivo {

// A desktop notification server for tests: registers as
// org.freedesktop.Notifications on the session bus (the test's private one,
// under dbus-run-session) over a connection of its own, so the application's
// calls travel the bus for real. It records Notify and CloseNotification,
// can stay silent (Notify never answers) and emits ActionInvoked and
// NotificationClosed as a desktop does when the user clicks or dismisses.
class TestNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification
    {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = -1;
    };

    // On the bus at `busAddress` (a PrivateBus's); empty: the session bus.
    explicit TestNotificationServer(const QString &busAddress = QString(),
                                    QObject *parent = nullptr);
    ~TestNotificationServer() override;

    // Takes the service name; false when another owner holds it.
    bool start();
    // Gives the name up (the server "goes away"); shown notifications go.
    void stop();
    bool isRunning() const { return m_running; }

    // Every Notify, in order.
    QList<Notification> notified;
    // Every CloseNotification's id, in order.
    QList<uint> closeCalls;
    // Notify calls are taken but never answered.
    bool silent = false;
    QStringList capabilities { QStringLiteral("actions"), QStringLiteral("body"),
                               QStringLiteral("body-markup"), QStringLiteral("sound") };

    // The notifications on screen, oldest first.
    QList<Notification> shown() const;
    std::optional<Notification> shownWithSummary(const QString &summary) const;
    // The user clicks the notification (its "default" action); the server
    // then closes it, as desktops do.
    void click(uint id);
    // The user dismisses it.
    void dismiss(uint id);

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &icon,
                             const QString &summary, const QString &body,
                             const QStringList &actions, const QVariantMap &hints,
                             int expireTimeout);
    Q_SCRIPTABLE void CloseNotification(uint id);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE QString GetServerInformation(QString &vendor, QString &version,
                                              QString &specVersion);

Q_SIGNALS:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString &actionKey);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);
    // Something was recorded (for waits in tests).
    void recorded();

private:
    QDBusConnection m_bus;
    QList<Notification> m_shown;
    uint m_nextId = 1;
    bool m_running = false;
};

} // namespace folivo
