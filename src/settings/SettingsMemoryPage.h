#pragma once

#include "settings/SettingsEnvironment.h"

#include <QWidget>

namespace folivo {

class SettingsMemoryPageModel;
class SettingsRowButton;
class ThemedText;
class SettingsToggleRow;

// The AI page: Extended answers by default, "Remember My Reading" and the
// clearing of all cloud memory (after a confirmation), with the last
// failure as one line under the page. Starts its reads when built.
class SettingsMemoryPage : public QWidget
{
    Q_OBJECT
public:
    SettingsMemoryPage(const SettingsEnvironment &environment, QWidget *parent = nullptr);

    SettingsMemoryPageModel &model() const { return *m_model; }
    SettingsToggleRow *extendRow() const { return m_extend; }
    SettingsToggleRow *memoryRow() const { return m_memory; }
    SettingsRowButton *clearRow() const { return m_clear; }
    ThemedText *errorLine() const { return m_error; }

    // The clearing's confirmation, raised through the dialog centre.
    void confirmClearing();

private:
    void refresh();

    SettingsEnvironment m_environment;
    SettingsMemoryPageModel *m_model;
    SettingsToggleRow *m_extend;
    SettingsToggleRow *m_memory;
    SettingsRowButton *m_clear;
    ThemedText *m_error;
};

} // namespace folivo
