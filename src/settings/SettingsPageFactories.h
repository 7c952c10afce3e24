#pragma once

class QWidget;

namespace folivo {

struct SettingsEnvironment;

// The pages the page switch builds, one function each. Each returns a new
// widget, a child of `parent`, which draws the page's content without
// scrolling, padding or background of its own (the panel supplies them).
QWidget *createAccountPage(const SettingsEnvironment &environment, QWidget *parent);
QWidget *createMemoryPage(const SettingsEnvironment &environment, QWidget *parent);
QWidget *createDigestPage(const SettingsEnvironment &environment, QWidget *parent);
QWidget *createNotificationsPage(const SettingsEnvironment &environment, QWidget *parent);
QWidget *createAppearancePage(const SettingsEnvironment &environment, QWidget *parent);
QWidget *createStoragePage(const SettingsEnvironment &environment, QWidget *parent);
QWidget *createPrivacyPage(const SettingsEnvironment &environment, QWidget *parent);
QWidget *createAboutPage(const SettingsEnvironment &environment, QWidget *parent);
QWidget *createCloudSpacePage(const SettingsEnvironment &environment, QWidget *parent);

} // namespace folivo
