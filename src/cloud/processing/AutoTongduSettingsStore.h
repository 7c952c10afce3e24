#pragma once

#include "platform/Expected.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class APIClient;
class Defaults;

// The service operations the automatic-processing switch needs.
class AutoTongduSettingsAPI
{
public:
    virtual ~AutoTongduSettingsAPI() = default;
    // GET "api/settings/auto-tongdu": {"enabled": Bool}.
    virtual QCoro::Task<Expected<bool>> fetchEnabled() = 0;
    // PUT "api/settings/auto-tongdu" {"enabled": Bool}: the value the
    // service now holds.
    virtual QCoro::Task<Expected<bool>> setEnabled(bool enabled) = 0;
};

// The switch through the API client.
class AutoTongduServiceAPI : public AutoTongduSettingsAPI
{
public:
    explicit AutoTongduServiceAPI(APIClient &client)
        : m_client(client)
    {
    }
    QCoro::Task<Expected<bool>> fetchEnabled() override;
    QCoro::Task<Expected<bool>> setEnabled(bool enabled) override;

private:
    APIClient &m_client;
};

// The account's switch of automatic full-book processing ("digest
// automatically on future imports"), which lives on the service. The store
// remembers per account what it learned and publishes the active account's
// value. The last value the service gave an account is also kept on the
// device and stands until a load succeeds, so a switch turned off is not
// read as on after an offline start; true only when nothing was ever known. The published values
// follow a new account only at the next load or save. A reply is applied only while no later save
// was started for its account, so a slow load never undoes the user's choice. Main thread.
class AutoTongduSettingsStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY changed)
public:
    using AccountProvider = std::function<std::optional<QString>()>;

    struct Snapshot
    {
        bool enabled = true;
        bool loaded = false;
        qint64 writeSeq = 0;
    };

    // Without `defaults` nothing is kept beyond the process.
    AutoTongduSettingsStore(AutoTongduSettingsAPI &api, AccountProvider accountProvider,
                            Defaults *defaults = nullptr, QObject *parent = nullptr);
    ~AutoTongduSettingsStore() override;

    bool enabled() const { return m_enabled; }
    bool hasLoaded() const { return m_hasLoaded; }

    // Fetches the active account's switch; without an account, nothing is
    // sent and nothing fails.
    QCoro::Task<Expected<void>> loadSnapshot();
    // Moves the switch at once, then stores it on the service; a failure
    // puts the previous value back (unless a later save was started).
    QCoro::Task<Expected<void>> saveEnabled(bool enabled);

Q_SIGNALS:
    void changed();

private:
    void followAccount();
    void publish(const Snapshot &snapshot);
    Snapshot snapshotOf(const QString &account) const;
    // Keeps what the service said for the account on the device.
    void remember(const QString &account, bool enabled);

    AutoTongduSettingsAPI &m_api;
    AccountProvider m_accountProvider;
    Defaults *m_defaults = nullptr;
    QHash<QString, Snapshot> m_snapshots;
    std::optional<QString> m_activeAccount;
    bool m_enabled = true;
    bool m_hasLoaded = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
