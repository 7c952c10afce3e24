#pragma once

#include "settings/SettingsEnvironment.h"

#include <QWidget>

namespace folivo {

class SettingsPrivacyPageModel;
class SettingsToggleRow;

// The Privacy page: the AI data sharing consent, with an alert when the
// service refused a change, and the usage and crash reporting switch.
class SettingsPrivacyPage : public QWidget
{
    Q_OBJECT
public:
    SettingsPrivacyPage(const SettingsEnvironment &environment, QWidget *parent = nullptr);

    SettingsPrivacyPageModel &model() const { return *m_model; }
    SettingsToggleRow *aiRow() const { return m_ai; }
    SettingsToggleRow *helpImproveRow() const { return m_helpImprove; }

private:
    void refresh();
    void presentFailure();

    SettingsEnvironment m_environment;
    SettingsPrivacyPageModel *m_model;
    SettingsToggleRow *m_ai;
    SettingsToggleRow *m_helpImprove;
    bool m_failureShown = false;
};

} // namespace folivo
