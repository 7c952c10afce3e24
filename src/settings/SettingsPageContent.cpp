/*
 * Picks the factory function for a settings page and returns the widget it builds, passing the
 * environment and parent through unchanged.
 */
#include "settings/SettingsPageContent.h"

#include "settings/SettingsPageFactories.h"

#include <QWidget>

namespace folivo::SettingsPageContent {

QWidget *create(SettingsPage page, const SettingsEnvironment &environment, QWidget *parent)
{
    switch (page) {
    case SettingsPage::account:
        return createAccountPage(environment, parent);
    case SettingsPage::appearance:
        return createAppearancePage(environment, parent);
    case SettingsPage::storage:
        return createStoragePage(environment, parent);
    case SettingsPage::memory:
        return createMemoryPage(environment, parent);
    case SettingsPage::about:
        return createAboutPage(environment, parent);
    case SettingsPage::privacy:
        return createPrivacyPage(environment, parent);
    case SettingsPage::notifications:
        return createNotificationsPage(environment, parent);
    case SettingsPage::digest:
        return createDigestPage(environment, parent);
    case SettingsPage::cloudSpace:
        return createCloudSpacePage(environment, parent);
    }
    // Every named page returns above, so this serves only a value cast from an integer outside the
    // enumeration. The caller still gets a widget, an empty one, rather than null.
    return new QWidget(parent);
}

} // namespace folivo::SettingsPageContent
