#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

class AutoTongduSettingsStore;
class Defaults;

// What the settings' automatic-processing section shows and does, without
// widgets: the switch always shows the store's value (the store moves it at
// once and corrects it when the service answers); the section keeps only
// whether its own save or reload runs and the text of the last failure.
// A second flip while a save from here runs is ignored; reloads are not
// guarded and share one busy flag, which the first to end clears. Main
// thread.
class AutoTongduSettingsSectionModel : public QObject
{
    Q_OBJECT
public:
    AutoTongduSettingsSectionModel(AutoTongduSettingsStore &store, Defaults &defaults,
                                   QObject *parent = nullptr);
    ~AutoTongduSettingsSectionModel() override;

    bool switchOn() const;
    // The row shows its progress indicator instead of the switch.
    bool rowBusy() const;
    bool isUpdating() const { return m_updating; }
    bool isRefreshing() const { return m_refreshing; }
    // "Turn on AI Data Sharing in Privacy first." shows below the section.
    bool showsConsentHint() const;
    const std::optional<QString> &errorMessage() const { return m_error; }
    // "Try Again" shows beside the error while the switch was never confirmed.
    bool showsTryAgain() const;

    // The section came into view: loads the account's switch.
    void shown();
    // "Try Again".
    void reload();
    // The user set the switch to `on`.
    void setSwitch(bool on);

Q_SIGNALS:
    void changed();

private:
    friend struct AutoTongduSectionTasks;

    AutoTongduSettingsStore &m_store;
    Defaults &m_defaults;
    bool m_updating = false;
    bool m_refreshing = false;
    std::optional<QString> m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
