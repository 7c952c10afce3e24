/*
 * Puts the stored switches and the desktop's availability behind one object with a single changed
 * signal. Getters read the store at each call, so there is no cached copy to keep in step. The
 * master switch is written through the manager, which has further work to do on a change, while
 * the other switches go straight to the store.
 */
#include "notifications/NotificationSettingsModel.h"

#include "notifications/BookNotificationCoordinator.h"
#include "notifications/PushNotificationManager.h"
#include "notifications/PushNotificationPrefs.h"
#include "platform/Defaults.h"

namespace folivo {

NotificationSettingsModel::NotificationSettingsModel(Defaults &defaults,
                                                     PushNotificationManager &manager,
                                                     BookNotificationCoordinator &coordinator,
                                                     QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_manager(manager)
    , m_coordinator(coordinator)
{
    // The store reports every key, so others are filtered out. The "asked" key needs no place
    // here: the manager watches it and reports it through authorizationStatusChanged.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == PushNotificationPrefs::enabled.name
            || key == PushNotificationPrefs::completed.name
            || key == PushNotificationPrefs::failed.name
            || key == PushNotificationPrefs::sound.name)
            Q_EMIT changed();
    });
    connect(&m_manager, &PushNotificationManager::authorizationStatusChanged, this,
            &NotificationSettingsModel::changed);
}

bool NotificationSettingsModel::enabled() const
{
    return m_defaults.get(PushNotificationPrefs::enabled);
}

bool NotificationSettingsModel::completed() const
{
    return m_defaults.get(PushNotificationPrefs::completed);
}

bool NotificationSettingsModel::failed() const
{
    return m_defaults.get(PushNotificationPrefs::failed);
}

bool NotificationSettingsModel::sound() const
{
    return m_defaults.get(PushNotificationPrefs::sound);
}

void NotificationSettingsModel::setEnabled(bool on)
{
    // Passing on an unchanged value would not be harmless: the manager would run its removal again
    // and, for true, set the "asked" flag.
    if (on != enabled())
        m_manager.setEnabled(on);
}

void NotificationSettingsModel::setCompleted(bool on)
{
    if (on == completed())
        return;
    // Stored before the coordinator is called, so that a preference read during the removal is
    // already the new one.
    m_defaults.set(PushNotificationPrefs::completed, on);
    m_coordinator.removeDisallowedNotifications();
}

void NotificationSettingsModel::setFailed(bool on)
{
    if (on == failed())
        return;
    m_defaults.set(PushNotificationPrefs::failed, on);
    m_coordinator.removeDisallowedNotifications();
}

void NotificationSettingsModel::setSound(bool on)
{
    // Read when a notification is posted.
    m_defaults.set(PushNotificationPrefs::sound, on);
}

bool NotificationSettingsModel::isAvailable() const { return m_manager.isAvailable(); }

QString NotificationSettingsModel::permissionText() const
{
    // Follows availability alone. With a server running and "asked" still false this reads
    // "Allowed", although the manager's status is notDetermined.
    return isAvailable() ? tr("Allowed") : tr("Unavailable");
}

QString NotificationSettingsModel::permissionNote() const
{
    return isAvailable()
        ? tr("How notifications appear, their sound and Do Not Disturb are set in your "
             "desktop's own notification settings.")
        : tr("No notification service is running on this desktop, so Folivo can't show "
             "notifications.");
}

// Returns no answer; a change in availability comes back through the manager's signal and then
// changed().
void NotificationSettingsModel::refreshPermission() { m_manager.publishAuthorizationStatus(); }

} // namespace folivo
