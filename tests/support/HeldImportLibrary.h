#pragma once

#include "import/ImportLibrary.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace folivo {

// Where work on the pool waits until the test lets every waiter go on
// (release()). A waiter gives its pool thread back while it waits: on two
// cores the pool has two threads, and two held files would otherwise starve
// the covers and the library's loading the test waits for. A wait gives up
// after 20 s, so a test that forgets to let go still ends; a test lets go on
// every way out (a scope guard declared after the coordinator).
class HeldGate
{
public:
    void release() { m_gate.release(); }

    void wait() const
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        const bool pooled = pool->contains(QThread::currentThread());
        if (pooled)
            pool->releaseThread();
        if (m_gate.tryAcquire(1, 20000))
            m_gate.release();
        if (pooled)
            pool->reserveThread();
    }

private:
    mutable QSemaphore m_gate;
};

// The library's answers, except that reading a file waits at a HeldGate: a
// file stays in flight for as long as the test needs.
class HeldImportLibrary : public ImportLibrary
{
public:
    void release() { m_gate.release(); }

    Expected<QString> fileIdentity(const QString &filePath) const override
    {
        m_gate.wait();
        return ImportLibrary::fileIdentity(filePath);
    }

private:
    HeldGate m_gate;
};

} // namespace folivo
