#include "settings/SettingsPageFactories.h"

#include <QWidget>

// Pages still to come: each function goes from here when its page is built.
namespace folivo {

QWidget *createStoragePage(const SettingsEnvironment &, QWidget *parent)
{
    return new QWidget(parent);
}

QWidget *createCloudSpacePage(const SettingsEnvironment &, QWidget *parent)
{
    return new QWidget(parent);
}

QWidget *createPrivacyPage(const SettingsEnvironment &, QWidget *parent)
{
    return new QWidget(parent);
}

QWidget *createMemoryPage(const SettingsEnvironment &, QWidget *parent)
{
    return new QWidget(parent);
}

QWidget *createAppearancePage(const SettingsEnvironment &, QWidget *parent)
{
    return new QWidget(parent);
}

} // namespace folivo
