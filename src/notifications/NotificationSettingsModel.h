#pragma once

#include <QObject>
#include <QString>

namespace folivo {

class BookNotificationCoordinator;
class Defaults;
class PushNotificationManager;

// What the Notifications page shows and does: the master switch, the
// completion, failure and sound switches (stored preferences, so a change
// made elsewhere shows at once) and whether the desktop can show
// notifications. A switch takes effect locally at once; turning one off
// removes the notifications it no longer allows. Main thread.
class NotificationSettingsModel : public QObject
{
    Q_OBJECT
public:
    NotificationSettingsModel(Defaults &defaults, PushNotificationManager &manager,
                              BookNotificationCoordinator &coordinator, QObject *parent = nullptr);

    bool enabled() const;
    bool completed() const;
    bool failed() const;
    bool sound() const;
    // The Content card and the Sound switch follow the master switch.
    bool detailsEnabled() const { return enabled(); }

    void setEnabled(bool on);
    void setCompleted(bool on);
    void setFailed(bool on);
    void setSound(bool on);

    // A notification server answers on the session bus.
    bool isAvailable() const;
    // "Allowed" or "Unavailable".
    QString permissionText() const;
    // Where the user changes how the desktop shows them, or why none show.
    QString permissionNote() const;
    // Asks the desktop again (the page shows, the application comes back).
    void refreshPermission();

Q_SIGNALS:
    void changed();

private:
    Defaults &m_defaults;
    PushNotificationManager &m_manager;
    BookNotificationCoordinator &m_coordinator;
};

} // namespace folivo
