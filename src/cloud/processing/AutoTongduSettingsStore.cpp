/*
 * Keeps the automatic digest switch for each account and brings it in step with the service.
 * m_snapshots holds an account's value, whether it is confirmed and a write number; m_enabled and
 * m_hasLoaded are the published copy for the active account. A load or save first follows the
 * account, then waits for the service, and files the answer under the account it was asked for,
 * publishing it only if that account is still active.
 */
#include "cloud/processing/AutoTongduSettingsStore.h"

#include "platform/Defaults.h"
#include "service/APIClient.h"

namespace folivo {

namespace {
// The account id is appended, so accounts on one device keep separate values.
const QString autoTongduLastKnownPrefix = QStringLiteral("folivo.autoTongdu.lastKnown.");

Error asError(const APIError &error)
{
    return Error(QStringLiteral("folivo.service"), int(error.kind()), error.errorDescription());
}
} // namespace

QCoro::Task<Expected<bool>> AutoTongduServiceAPI::fetchEnabled()
{
    const APIResult<bool> result = co_await m_client.fetchAutoTongduEnabled();
    if (!result)
        co_return asError(result.error());
    co_return *result;
}

QCoro::Task<Expected<bool>> AutoTongduServiceAPI::setEnabled(bool enabled)
{
    const APIResult<bool> result = co_await m_client.setAutoTongduEnabled(enabled);
    if (!result)
        co_return asError(result.error());
    co_return *result;
}

AutoTongduSettingsStore::AutoTongduSettingsStore(AutoTongduSettingsAPI &api,
                                                 AccountProvider accountProvider,
                                                 Defaults *defaults, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_accountProvider(std::move(accountProvider))
    , m_defaults(defaults)
{
    // Publishes the last known value at once, before any request is made.
    followAccount();
}

AutoTongduSettingsStore::~AutoTongduSettingsStore() { *m_alive = false; }

// A snapshot in memory wins over the stored value, which fills in only the switch and does not
// mark it as loaded.
AutoTongduSettingsStore::Snapshot AutoTongduSettingsStore::snapshotOf(const QString &account) const
{
    if (const auto it = m_snapshots.constFind(account); it != m_snapshots.constEnd())
        return *it;
    Snapshot known;
    if (m_defaults) {
        const QVariant stored = m_defaults->value(autoTongduLastKnownPrefix + account);
        // Values of another type are ignored, not converted: toBool() would turn a string such as
        // "abc" into true.
        if (stored.typeId() == QMetaType::Bool)
            known.enabled = stored.toBool();
    }
    return known;
}

void AutoTongduSettingsStore::remember(const QString &account, bool enabled)
{
    if (m_defaults)
        m_defaults->setValue(autoTongduLastKnownPrefix + account, enabled);
}

void AutoTongduSettingsStore::publish(const Snapshot &snapshot)
{
    // Listeners are told only of real changes, so publishing the same state again is silent.
    if (m_enabled == snapshot.enabled && m_hasLoaded == snapshot.loaded)
        return;
    m_enabled = snapshot.enabled;
    m_hasLoaded = snapshot.loaded;
    Q_EMIT changed();
}

void AutoTongduSettingsStore::followAccount()
{
    const std::optional<QString> account = m_accountProvider ? m_accountProvider() : std::nullopt;
    if (account == m_activeAccount)
        return;
    m_activeAccount = account;
    // Signing out publishes a default snapshot, so the previous account's value does not stay
    // visible.
    publish(account ? snapshotOf(*account) : Snapshot());
}

QCoro::Task<Expected<void>> AutoTongduSettingsStore::loadSnapshot()
{
    followAccount();
    // Being signed out counts as success, so the caller has no error to show.
    if (!m_activeAccount)
        co_return Expected<void>();
    const QString account = *m_activeAccount;
    // Noted before the request to detect a save made meanwhile. If it is 3 here and a save raises
    // it to 4, the fetched value is older than the user's choice and is dropped.
    const qint64 sequence = snapshotOf(account).writeSeq;
    const std::shared_ptr<bool> alive = m_alive;
    const Expected<bool> fetched = co_await m_api.fetchEnabled();
    if (!*alive)
        co_return Expected<void>();
    if (!fetched)
        co_return fetched.error();
    Snapshot current = snapshotOf(account);
    if (current.writeSeq == sequence) {
        current.enabled = *fetched;
        current.loaded = true;
        remember(account, *fetched);
    }
    m_snapshots.insert(account, current);
    if (m_activeAccount == account)
        publish(current);
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> AutoTongduSettingsStore::saveEnabled(bool enabled)
{
    followAccount();
    if (!m_activeAccount)
        co_return Expected<void>();
    const QString account = *m_activeAccount;
    // Read before the new value is entered, as it is what a failed save goes back to.
    const bool previous = snapshotOf(account).enabled;
    Snapshot entry = snapshotOf(account);
    const qint64 sequence = ++entry.writeSeq;
    entry.enabled = enabled;
    m_snapshots.insert(account, entry);
    // Shows the new value at once, without waiting for the service.
    if (m_activeAccount == account)
        publish(entry);

    const std::shared_ptr<bool> alive = m_alive;
    const Expected<bool> stored = co_await m_api.setEnabled(enabled);
    if (!*alive)
        co_return Expected<void>();
    Snapshot current = snapshotOf(account);
    // Only the latest save may settle the value. If turning on was write 1 and turning off write
    // 2, the answer to write 1 finds 2 here and changes nothing, though its error is still
    // returned.
    if (current.writeSeq == sequence) {
        if (stored) {
            // The service's answer is taken, not the value that was requested.
            current.enabled = *stored;
            current.loaded = true;
            remember(account, *stored);
        } else {
            current.enabled = previous;
        }
    }
    m_snapshots.insert(account, current);
    if (m_activeAccount == account)
        publish(current);
    if (!stored)
        co_return stored.error();
    co_return Expected<void>();
}

} // namespace folivo
