#pragma once

#include "import/ImportLibrary.h"

#include <QSemaphore>

namespace folivo {

// The library's answers, except that reading a file waits until the test
// lets every read go on (release()): a file stays in flight for as long as
// the test needs, whatever the machine's load (no time limit: a busy
// machine can outlast any). A test lets go on every way out (a scope guard
// declared after the import's coordinator, so it runs first).
class HeldImportLibrary : public ImportLibrary
{
public:
    void release() { m_gate.release(); }

    Expected<QString> fileIdentity(const QString &filePath) const override
    {
        m_gate.acquire();
        m_gate.release();
        return ImportLibrary::fileIdentity(filePath);
    }

private:
    mutable QSemaphore m_gate;
};

} // namespace folivo
