#pragma once

#include "import/ImportLibrary.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace folivo {

// The library's answers, except that reading a file waits until the test
// lets every read go on (release()): a file stays in flight for as long as
// the test needs. A held read gives its pool thread back while it waits: on
// two cores the pool has two threads, and two held files would otherwise
// starve the covers and the library's loading the test waits for. A read
// gives up after 20 s, so a test that forgets to let go still ends; a test
// lets go on every way out (a scope guard declared after the coordinator).
class HeldImportLibrary : public ImportLibrary
{
public:
    void release() { m_gate.release(); }

    Expected<QString> fileIdentity(const QString &filePath) const override
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        const bool pooled = pool->contains(QThread::currentThread());
        if (pooled)
            pool->releaseThread();
        if (m_gate.tryAcquire(1, 20000))
            m_gate.release();
        if (pooled)
            pool->reserveThread();
        return ImportLibrary::fileIdentity(filePath);
    }

private:
    mutable QSemaphore m_gate;
};

} // namespace folivo
