/*
 * Passes requests for other screens on to the controller's optional service callbacks and its
 * signals; the `offers` queries only test whether the callback in question is set.
 */
#include "library/window/LibraryScreenLinks.h"

#include "library/window/LibraryController.h"

namespace folivo {

LibraryScreenLinks::LibraryScreenLinks(LibraryController &controller)
    : m_controller(controller)
{
}

// The signal goes out even when no callback is set, and after the callback has returned when one
// is.
void LibraryScreenLinks::openSettings()
{
    if (m_controller.m_services.openSettings)
        m_controller.m_services.openSettings();
    Q_EMIT m_controller.settingsRequested();
}

void LibraryScreenLinks::checkForUpdates()
{
    if (m_controller.m_services.checkForUpdates)
        m_controller.m_services.checkForUpdates();
}

void LibraryScreenLinks::showRecentlyDeleted() { Q_EMIT m_controller.recentlyDeletedRequested(); }

bool LibraryScreenLinks::offersSettings() const
{
    return bool(m_controller.m_services.openSettings);
}

bool LibraryScreenLinks::offersSignIn() const { return bool(m_controller.m_services.signIn); }

bool LibraryScreenLinks::offersUpdateCheck() const
{
    return bool(m_controller.m_services.checkForUpdates);
}

} // namespace folivo
