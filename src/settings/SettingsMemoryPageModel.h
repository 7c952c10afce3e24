#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace folivo {

class APIClient;
class Defaults;
class Keychain;
class MemoryStatusCache;

// What the AI page (answers and memory) shows and does. Extended answers by
// default is the device's "defaultExtendAnswer", kept in step with the
// account's copy on the service while signed in: opening the page copies
// the service's value over it, a change is written here first and then
// sent, the service's answer becoming the value and a failure restoring the
// previous one. "Remember My Reading" lives on the service only; its last
// known value, under the token it was read with, opens the page at once.
// Clearing all memory leaves the memory switch alone. Every failure but the
// silent Extended answers read becomes one line under the page; a later
// success clears it. Main thread.
class SettingsMemoryPageModel : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        APIClient &api;
        Defaults &defaults;
        Keychain &keychain;
        MemoryStatusCache &memoryCache;
    };

    explicit SettingsMemoryPageModel(Services services, QObject *parent = nullptr);
    ~SettingsMemoryPageModel() override;

    // "defaultExtendAnswer": on while absent or not a Boolean.
    bool defaultExtend() const;
    bool isUpdatingExtend() const { return m_updatingExtend; }
    // The service's memory setting; none until read.
    std::optional<bool> memoryEnabled() const { return m_enabled; }
    bool isUpdatingMemory() const { return m_updatingMemory; }
    // The memory row waits for a value or a change.
    bool memoryRowLoading() const { return !m_enabled || m_updatingMemory; }
    bool isClearing() const { return m_clearing; }
    std::optional<QString> errorMessage() const { return m_error; }

    // The stored session says signed in ("1") for a stored user id.
    bool isSignedIn() const;

    // Run when the page is shown.
    QCoro::Task<void> load();
    // Each ignores a second change while its first runs; changes and the
    // clearing run to their end even when the page goes first.
    QCoro::Task<void> setDefaultExtend(bool on);
    QCoro::Task<void> setMemoryEnabled(bool on);
    QCoro::Task<void> clearAllMemory();

Q_SIGNALS:
    void changed();

private:
    void writeExtend(bool on);
    void setError(std::optional<QString> error);

    Services m_services;
    bool m_updatingExtend = false;
    std::optional<bool> m_enabled;
    bool m_updatingMemory = false;
    bool m_clearing = false;
    std::optional<QString> m_error;
};

} // namespace folivo
