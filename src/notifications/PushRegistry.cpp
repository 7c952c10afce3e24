#include "notifications/PushRegistry.h"

#include <algorithm>

namespace folivo {

quint64 PushRegistry::addHandler(Handler handler)
{
    const quint64 id = m_nextId++;
    m_handlers.append({ id, std::move(handler) });
    return id;
}

void PushRegistry::removeHandler(quint64 id)
{
    m_handlers.removeIf([id](const auto &entry) { return entry.first == id; });
}

void PushRegistry::receive(const QVariantMap &userInfo)
{
    // A handler may add or remove handlers: run those present at arrival.
    const QList<std::pair<quint64, Handler>> handlers = m_handlers;
    for (const auto &[id, handler] : handlers) {
        const bool stillThere
            = std::any_of(m_handlers.cbegin(), m_handlers.cend(),
                          [id = id](const auto &entry) { return entry.first == id; });
        if (stillThere)
            handler(userInfo);
    }
}

} // namespace folivo
