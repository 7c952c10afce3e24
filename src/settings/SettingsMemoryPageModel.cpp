/*
 * Holds the state behind the AI page and talks to the service through coroutines. Each change sets
 * its busy flag, emits changed, awaits the reply, then stores the outcome, drops the flag and
 * emits changed again. The model may be destroyed during a wait, so a guarded pointer is checked
 * before members are touched afterwards. What must be settled regardless, the stored default and
 * the memory cache, is reached through pointers taken before the wait.
 */
#include "settings/SettingsMemoryPageModel.h"

#include "account/Keychain.h"
#include "account/MemoryStatusCache.h"
#include "discuss/engine/DiscussKeys.h"
#include "discuss/engine/DiscussViewModel.h"
#include "platform/Defaults.h"
#include "service/APIClient.h"

#include <QPointer>

namespace folivo {

// The memory value starts from the cache, so it may already be known before load has run.
SettingsMemoryPageModel::SettingsMemoryPageModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_enabled(services.memoryCache.current())
{
    // A change made elsewhere (the session's copy, a sign-out) shows at once.
    connect(&services.defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == DiscussKeys::defaultExtendAnswer.name)
            Q_EMIT changed();
    });
}

SettingsMemoryPageModel::~SettingsMemoryPageModel() = default;

bool SettingsMemoryPageModel::defaultExtend() const
{
    return DiscussViewModel::readDefaultExtendAnswer(m_services.defaults);
}

// Reads the keychain anew on each call, so a sign-out is noticed without a signal. A missing item
// compares unequal to "1" and counts as signed out.
bool SettingsMemoryPageModel::isSignedIn() const
{
    Keychain &keychain = m_services.keychain;
    return keychain.readString(Keychain::signedInKey) == QStringLiteral("1")
        && keychain.readString(Keychain::userIdKey).has_value();
}

void SettingsMemoryPageModel::writeExtend(bool on)
{
    m_services.defaults.set(DiscussKeys::defaultExtendAnswer, on);
}

void SettingsMemoryPageModel::setError(std::optional<QString> error) { m_error = std::move(error); }

// The two reads run one after the other. A failed Extended answers read is passed over, while the
// memory read decides the error line and ends with changed either way.
QCoro::Task<void> SettingsMemoryPageModel::load()
{
    QPointer<SettingsMemoryPageModel> self(this);
    APIClient *api = &m_services.api;
    if (isSignedIn() && !m_updatingExtend) {
        const APIResult<bool> extend = co_await api->fetchExtendAnswersEnabled();
        if (!self)
            co_return;
        // A change started meanwhile wins over what was read before it.
        if (extend && !m_updatingExtend)
            writeExtend(*extend);
    }
    const APIResult<bool> memory = co_await api->fetchMemoryEnabled();
    if (!self)
        co_return;
    if (memory) {
        m_enabled = *memory;
        // Only a successful read reaches the cache; a failure leaves both it and the current value
        // as they were.
        m_services.memoryCache.write(*memory);
        setError(std::nullopt);
    } else {
        setError(memory.error().errorDescription());
    }
    Q_EMIT changed();
}

// Writes first and asks afterwards. Turning the default from on to off stores false at once; a
// reply of false keeps it, a reply of true stores true, and a failure brings back the old true.
// Signed out, the local write is the whole change.
QCoro::Task<void> SettingsMemoryPageModel::setDefaultExtend(bool on)
{
    if (m_updatingExtend)
        co_return;
    // Must be read before the write below, or a failure would restore the new value.
    const bool old = defaultExtend();
    writeExtend(on);
    if (!isSignedIn()) {
        Q_EMIT changed();
        co_return;
    }
    m_updatingExtend = true;
    Q_EMIT changed();
    QPointer<SettingsMemoryPageModel> self(this);
    // Taken now because m_services belongs to the model and may be gone after the wait.
    Defaults *defaults = &m_services.defaults;
    const APIResult<bool> reply = co_await m_services.api.setExtendAnswersEnabled(on);
    // The stored value is the device's, so it is settled even when the page
    // went meanwhile.
    defaults->set(DiscussKeys::defaultExtendAnswer, reply ? *reply : old);
    if (!self)
        co_return;
    setError(reply ? std::nullopt : std::optional(reply.error().errorDescription()));
    m_updatingExtend = false;
    Q_EMIT changed();
}

QCoro::Task<void> SettingsMemoryPageModel::setMemoryEnabled(bool on)
{
    if (m_updatingMemory)
        co_return;
    // Kept as an optional, so a failure can also return the value to unknown.
    const std::optional<bool> old = m_enabled;
    m_enabled = on;
    m_updatingMemory = true;
    Q_EMIT changed();
    QPointer<SettingsMemoryPageModel> self(this);
    MemoryStatusCache *cache = &m_services.memoryCache;
    const APIStatus reply = co_await m_services.api.setMemoryEnabled(on);
    // The cache outlives the page: it learns the new value even without it.
    if (reply)
        cache->write(on);
    if (!self)
        co_return;
    if (reply) {
        setError(std::nullopt);
    } else {
        m_enabled = old;
        setError(reply.error().errorDescription());
    }
    m_updatingMemory = false;
    Q_EMIT changed();
}

QCoro::Task<void> SettingsMemoryPageModel::clearAllMemory()
{
    if (m_clearing)
        co_return;
    m_clearing = true;
    Q_EMIT changed();
    QPointer<SettingsMemoryPageModel> self(this);
    const APIStatus reply = co_await m_services.api.clearAllUserMemory();
    if (!self)
        co_return;
    // The error and the flag are both set before the signal, so one refresh shows the final state.
    setError(reply ? std::nullopt : std::optional(reply.error().errorDescription()));
    m_clearing = false;
    Q_EMIT changed();
}

} // namespace folivo
