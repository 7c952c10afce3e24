/*
 * Runs the section's load and save against the store and turns their outcome into two busy flags
 * and an error text. reload() and setSwitch() raise a flag, emit changed and start a coroutine,
 * which afterwards lowers the flag, sets or clears the error and emits changed again. Changes of
 * the store and of the consent setting are passed on through the same signal, so a view needs only
 * that signal and the getters.
 */
#include "cloud/processing/AutoTongduSettingsSectionModel.h"

#include "cloud/processing/AutoTongduSettingsStore.h"
#include "cloud/processing/CloudProcessingPrefs.h"
#include "platform/Defaults.h"

#include <QCoroTask>

namespace folivo {

// The section's requests: each holds the section only through its liveness
// flag, so a section closed meanwhile takes no answer.
struct AutoTongduSectionTasks
{
    // The flag is passed by value, so the coroutine shares its ownership and can still read it
    // after the section is destroyed.
    static QCoro::Task<void> reload(AutoTongduSettingsSectionModel *section,
                                    std::shared_ptr<bool> alive)
    {
        AutoTongduSettingsStore &store = section->m_store;
        const Expected<void> result = co_await store.loadSnapshot();
        // The section pointer may dangle after the wait, so nothing of it is touched before this
        // check.
        if (!*alive)
            co_return;
        section->m_error
            = result ? std::nullopt : std::optional<QString>(result.error().localizedDescription);
        section->m_refreshing = false;
        Q_EMIT section->changed();
    }

    static QCoro::Task<void> save(AutoTongduSettingsSectionModel *section,
                                  std::shared_ptr<bool> alive, bool on)
    {
        AutoTongduSettingsStore &store = section->m_store;
        const Expected<void> result = co_await store.saveEnabled(on);
        if (!*alive)
            co_return;
        section->m_error
            = result ? std::nullopt : std::optional<QString>(result.error().localizedDescription);
        section->m_updating = false;
        Q_EMIT section->changed();
    }
};

AutoTongduSettingsSectionModel::AutoTongduSettingsSectionModel(AutoTongduSettingsStore &store,
                                                               Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_defaults(defaults)
{
    connect(&store, &AutoTongduSettingsStore::changed, this,
            &AutoTongduSettingsSectionModel::changed);
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == CloudProcessingPrefs::consentKey)
            Q_EMIT changed();
    });
}

AutoTongduSettingsSectionModel::~AutoTongduSettingsSectionModel() { *m_alive = false; }

bool AutoTongduSettingsSectionModel::switchOn() const { return m_store.enabled(); }

bool AutoTongduSettingsSectionModel::rowBusy() const
{
    // A reload makes the row busy only until the store has loaded once; later reloads leave the
    // switch usable. A save makes it busy each time.
    return m_updating || (m_refreshing && !m_store.hasLoaded());
}

bool AutoTongduSettingsSectionModel::showsConsentHint() const
{
    return !CloudProcessingPrefs::isAIDataSharingConsented(m_defaults);
}

bool AutoTongduSettingsSectionModel::showsTryAgain() const
{
    // A failed save after a successful load shows its error without the button, since there is
    // nothing left to load.
    return m_error.has_value() && !m_store.hasLoaded();
}

void AutoTongduSettingsSectionModel::shown() { reload(); }

void AutoTongduSettingsSectionModel::reload()
{
    m_refreshing = true;
    Q_EMIT changed();
    (void)AutoTongduSectionTasks::reload(this, m_alive);
}

void AutoTongduSettingsSectionModel::setSwitch(bool on)
{
    if (m_updating || on == m_store.enabled()) {
        // The switch goes back to what the store holds.
        Q_EMIT changed();
        return;
    }
    // Raised before the coroutine starts, because a QCoro task runs at once. Without an account
    // the store answers without waiting, and a flag raised afterwards would never be lowered.
    m_updating = true;
    Q_EMIT changed();
    (void)AutoTongduSectionTasks::save(this, m_alive, on);
}

} // namespace folivo
