#include "account/AuthTokenStore.h"

#include "account/Keychain.h"

#include <QMutex>
#include <QMutexLocker>

namespace folivo {

namespace AuthTokenStore {

namespace {
struct Held
{
    QMutex mutex;
    std::optional<QString> token;
};

Held &held()
{
    static Held instance;
    return instance;
}
} // namespace

std::optional<QString> token()
{
    Held &h = held();
    QMutexLocker lock(&h.mutex);
    return h.token;
}

void setToken(std::optional<QString> token)
{
    Held &h = held();
    QMutexLocker lock(&h.mutex);
    h.token = std::move(token);
}

void clearAll() { Keychain::shared().clearAll(); }

} // namespace AuthTokenStore

} // namespace folivo
