#pragma once

#include "settings/SettingsEnvironment.h"

#include <QWidget>

namespace folivo {

class AutoTongduSettingsSection;
class AutoTongduSettingsSectionModel;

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

} // namespace folivo
