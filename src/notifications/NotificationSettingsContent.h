#pragma once

#include "settings/SettingsEnvironment.h"

#include <QWidget>

namespace folivo {

class NotificationSettingsModel;
class SettingsCard;
class SettingsNoteRow;
class SettingsToggleRow;
class SettingsValue;

// The Notifications page: "Allow Notifications", the Content switches
// (greyed while notifications are off, keeping their values), Sound, and
// whether the desktop can show notifications, with a note on where the
// desktop's own notification settings are (Linux has no standard address to
// open them at).
class NotificationSettingsContent : public QWidget
{
    Q_OBJECT
public:
    NotificationSettingsContent(const SettingsEnvironment &environment, QWidget *parent = nullptr);

    NotificationSettingsModel &model() const { return *m_model; }
    SettingsToggleRow *enabledRow() const { return m_enabled; }
    SettingsToggleRow *completedRow() const { return m_completed; }
    SettingsToggleRow *failedRow() const { return m_failed; }
    SettingsToggleRow *soundRow() const { return m_sound; }
    SettingsCard *contentCard() const { return m_contentCard; }
    SettingsValue *permissionValue() const { return m_permission; }
    SettingsNoteRow *permissionNote() const { return m_note; }

private:
    void refresh();

    NotificationSettingsModel *m_model;
    SettingsToggleRow *m_enabled;
    SettingsToggleRow *m_completed;
    SettingsToggleRow *m_failed;
    SettingsToggleRow *m_sound;
    SettingsCard *m_contentCard;
    SettingsValue *m_permission;
    SettingsNoteRow *m_note;
};

} // namespace folivo
