#pragma once

#include <QSemaphore>
#include <QThreadPool>

namespace folivo {

// Keeps every thread of the global pool busy until release(): work started
// meanwhile waits in the pool's queue, so a test can end what the work
// belongs to before the work runs. Each thread gives up after 20 s, so a
// test that forgets to let go still ends; the destructor lets go.
class HeldPool
{
public:
    HeldPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_running.release();
                m_gate.tryAcquire(1, 20000);
            });
        }
        m_holding = m_running.tryAcquire(m_threads, 20000);
    }
    ~HeldPool() { release(); }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

    // Whether every thread was taken (queued work cannot run yet).
    bool isHolding() const { return m_holding; }

    // Lets the threads go and waits for the pool to finish what was queued.
    bool release()
    {
        if (m_released)
            return true;
        m_released = true;
        m_gate.release(m_threads);
        return QThreadPool::globalInstance()->waitForDone(20000);
    }

private:
    const int m_threads;
    QSemaphore m_running;
    QSemaphore m_gate;
    bool m_holding = false;
    bool m_released = false;
};

} // namespace folivo
