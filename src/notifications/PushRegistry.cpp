#include "notifications/PushRegistry.h"

namespace folivo {

void PushRegistry::addHandler(Handler handler) { m_handlers.append(std::move(handler)); }

void PushRegistry::receive(const QVariantMap &userInfo)
{
    // A handler may add handlers: run those present at arrival.
    const QList<Handler> handlers = m_handlers;
    for (const Handler &handler : handlers)
        handler(userInfo);
}

} // namespace folivo
