/*
 * Stores one source per key, a later registration replacing the earlier, and asks it for screens
 * on demand.
 */
#include "discuss/engine/ReflowScreenRegistry.h"

namespace folivo {

void ReflowScreenRegistry::registerSource(const QString &key, Source source)
{
    m_sources.insert(key, std::move(source));
}

void ReflowScreenRegistry::unregisterSource(const QString &key) { m_sources.remove(key); }

bool ReflowScreenRegistry::lookup(const QString &key) const
{
    const auto it = m_sources.constFind(key);
    // The middle test matters: calling an empty std::function throws.
    return it != m_sources.constEnd() && it->isPaged && it->isPaged();
}

QCoro::Task<std::optional<ReflowScreensSnapshot>>
ReflowScreenRegistry::snapshotOnMainActor(QString key)
{
    if (!lookup(key))
        co_return std::nullopt;
    // A copy: the reader may unregister while its snapshot is awaited.
    const Source source = m_sources.value(key);
    if (!source.snapshot)
        co_return std::nullopt;
    // The source is asked for six screens; an empty result of its own is passed on unchanged.
    co_return co_await source.snapshot(snapshotScreenCount);
}

} // namespace folivo
