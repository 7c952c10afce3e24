#pragma once

#include <QString>

#include <optional>

namespace folivo {

class AuthTokenStore;

// The service's memory setting as last read or set, with the bearer token
// it was read with, so a page opened again shows it at once. A value read
// under another token (another account, or none after sign-out) is never
// given out. In memory only; main thread.
class MemoryStatusCache
{
public:
    explicit MemoryStatusCache(const AuthTokenStore &tokens)
        : m_tokens(tokens)
    {
    }

    // Records `enabled` under the current bearer token (false when there is
    // no token).
    void write(bool enabled);
    // The cached value while the current token is the one it was read with.
    std::optional<bool> current() const;
    void clear();

private:
    const AuthTokenStore &m_tokens;
    std::optional<QString> m_token;
    bool m_enabled = false;
};

} // namespace folivo
