#pragma once

#include "settings/SettingsEnvironment.h"

#include <QWidget>

namespace folivo {

class AutoTongduSettingsSection;
class AutoTongduSettingsSectionModel;
class SettingsLinkRow;

// The Digest page: the account's automatic processing switch, which reads
// the AI data sharing consent from the defaults as it changes.
class SettingsDigestPage : public QWidget
{
    Q_OBJECT
public:
    SettingsDigestPage(const SettingsEnvironment &environment, QWidget *parent = nullptr);

    AutoTongduSettingsSectionModel &model() const { return *m_model; }
    AutoTongduSettingsSection *section() const { return m_section; }

private:
    AutoTongduSettingsSectionModel *m_model;
    AutoTongduSettingsSection *m_section;
};

// The About page as far as this build goes: the application's name and
// version, and the legal web pages.
class SettingsAboutPage : public QWidget
{
    Q_OBJECT
public:
    SettingsAboutPage(const SettingsEnvironment &environment, QWidget *parent = nullptr);

    // "Version " and the application's version.
    static QString versionText();
    SettingsLinkRow *termsRow() const { return m_terms; }
    SettingsLinkRow *privacyRow() const { return m_privacy; }

private:
    SettingsLinkRow *m_terms;
    SettingsLinkRow *m_privacy;
};

// The Notifications page: this application posts no desktop notifications
// yet, and says so rather than offering switches that would do nothing.
class SettingsNotificationsPage : public QWidget
{
    Q_OBJECT
public:
    SettingsNotificationsPage(const SettingsEnvironment &environment, QWidget *parent = nullptr);
};

} // namespace folivo
