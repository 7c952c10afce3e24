/*
 * Guards the token with one mutex. Readers get a copy, and reader() calls token() each time, so it
 * sees later changes.
 */
#include "account/AuthTokenStore.h"

#include <QMutexLocker>

namespace folivo {

std::optional<QString> AuthTokenStore::token() const
{
    QMutexLocker lock(&m_mutex);
    return m_token;
}

void AuthTokenStore::setToken(std::optional<QString> token)
{
    QMutexLocker lock(&m_mutex);
    m_token = std::move(token);
}

std::function<std::optional<QString>()> AuthTokenStore::reader() const
{
    return [this] { return token(); };
}

} // namespace folivo
