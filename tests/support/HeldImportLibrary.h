#pragma once

#include "import/ImportLibrary.h"

#include <QSemaphore>

namespace folivo {

// The library's answers, except that reading a file waits until the test
// lets every read go on (release()): a file stays in flight for as long as
// the test needs. A read gives up waiting after 20 s, so a test whose read
// is ever made where the test itself waits still ends; a test lets go on
// every way out (a scope guard declared after the import's coordinator).
class HeldImportLibrary : public ImportLibrary
{
public:
    void release() { m_gate.release(); }

    Expected<QString> fileIdentity(const QString &filePath) const override
    {
        if (m_gate.tryAcquire(1, 20000))
            m_gate.release();
        return ImportLibrary::fileIdentity(filePath);
    }

private:
    mutable QSemaphore m_gate;
};

} // namespace folivo
