/*
 * Counts the passes out under one mutex, so that closing can sleep until the last is given back.
 */
#include "platform/WorkGate.h"

namespace folivo {

WorkGate::Pass::~Pass()
{
    if (m_gate)
        m_gate->leave();
}

std::optional<WorkGate::Pass> WorkGate::enter()
{
    const QMutexLocker lock(&m_lock);
    if (m_closed)
        return std::nullopt;
    ++m_held;
    return Pass(this);
}

void WorkGate::close()
{
    QMutexLocker lock(&m_lock);
    m_closed = true;
    // Waiting releases the lock, so leave() can take it; the count is checked again after each
    // wake.
    while (m_held > 0)
        m_allLeft.wait(&m_lock);
}

bool WorkGate::isClosed() const
{
    const QMutexLocker lock(&m_lock);
    return m_closed;
}

void WorkGate::leave()
{
    const QMutexLocker lock(&m_lock);
    if (--m_held == 0)
        m_allLeft.wakeAll();
}

} // namespace folivo
