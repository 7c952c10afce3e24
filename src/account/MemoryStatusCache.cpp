/*
 * Ties a remembered on/off setting to the token held when it was recorded and compares tokens at
 * each lookup, so a changed token hides the setting without a call to clear().
 */
#include "account/MemoryStatusCache.h"

#include "account/AuthTokenStore.h"

namespace folivo {

void MemoryStatusCache::write(bool enabled)
{
    m_token = m_tokens.token();
    m_enabled = m_token && enabled;
}

std::optional<bool> MemoryStatusCache::current() const
{
    const std::optional<QString> now = m_tokens.token();
    if (!m_token || !now || *m_token != *now)
        return std::nullopt;
    return m_enabled;
}

void MemoryStatusCache::clear()
{
    m_token.reset();
    m_enabled = false;
}

} // namespace folivo
