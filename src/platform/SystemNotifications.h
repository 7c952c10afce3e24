#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>

class QDBusServiceWatcher;

namespace folivo {

// One desktop notification to show.
struct NotificationRequest
{
    // Our identifier; a newer request with the same identifier replaces the
    // shown one.
    QString identifier;
    // Plain text, both of them.
    QString title;
    QString body;
    bool sound = true;
    // The freedesktop category ("transfer.complete", "transfer.error").
    QString category;
    // Handed back with a click.
    QVariantMap userInfo;
};

// A notification this process posted and the desktop still shows.
struct DeliveredNotification
{
    QString identifier;
    QVariantMap userInfo;
};

// The desktop's notifications: org.freedesktop.Notifications on the session
// bus. The server hands out numeric ids and keeps no list we could ask for,
// so this keeps its own registry from our identifiers to the server's ids and
// the user info; withdrawal, the preference sweep and click routing read it.
// Every call to the server is asynchronous and bounded by `timeout`: a server
// that answers slowly or not at all never holds the GUI thread. Main thread.
class SystemNotifications : public QObject
{
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    struct Options
    {
        QString appName = QStringLiteral("Folivo");
        // The installed desktop entry (without ".desktop"); also the icon.
        QString desktopEntry = QStringLiteral("folivo");
        std::chrono::milliseconds timeout { 3000 };
    };

    enum class AddResult {
        posted,
        // The server answered with an error, or there is none.
        refused,
        // No answer within the bound: it may still show.
        noAnswer,
    };

    explicit SystemNotifications(QDBusConnection bus, QObject *parent = nullptr);
    SystemNotifications(QDBusConnection bus, Options options, QObject *parent = nullptr);
    ~SystemNotifications() override;

    // Whether a notification server answered GetCapabilities last time it was
    // asked (false until then).
    bool isAvailable() const { return m_available; }
    // Asks the server for its capabilities; the answer is the new
    // availability.
    QCoro::Task<bool> refreshAvailability();

    // Shows the notification (replacing one with the same identifier).
    QCoro::Task<AddResult> add(NotificationRequest request);
    // Closes the notifications with these identifiers (also one whose post
    // is still on its way) and forgets them.
    void remove(const QStringList &identifiers);
    // What the desktop still shows of ours, oldest first.
    QList<DeliveredNotification> delivered() const;

Q_SIGNALS:
    void availabilityChanged(bool available);
    // The user clicked one of our notifications.
    void activated(const QString &identifier, const QVariantMap &userInfo);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Entry
    {
        uint serverId = 0;
        QVariantMap userInfo;
        quint64 order = 0;
        // A post on its way; `closeOnArrival` when it was removed meanwhile.
        quint64 pendingPost = 0;
        bool closeOnArrival = false;
    };

    void setAvailable(bool available);
    void serverGone();
    void close(uint serverId);
    QString forgetServerId(uint serverId);

    QDBusConnection m_bus;
    Options m_options;
    QDBusServiceWatcher *m_watcher;
    bool m_available = false;
    bool m_bodyMarkup = false;
    QHash<QString, Entry> m_entries;
    QHash<uint, QString> m_byServerId;
    quint64 m_nextOrder = 1;
};

} // namespace folivo
