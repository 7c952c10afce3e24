#pragma once

#include "library/store/LocalBookStore.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

namespace folivo {

namespace LocalBookStore {

// What the index side of the store keeps in memory: the processing-readiness
// memo (its own lock, held only around one map access, never while files are
// read) and the indexing-progress map. Private to the store's own files.
class IndexState
{
public:
    static IndexState &instance();

    struct Readiness
    {
        QDateTime at;
        ProcessingReadiness value;
    };
    QMutex readinessLock;
    QHash<QString, Readiness> readiness;
    // How many times readiness was computed from the files (for tests).
    std::atomic<int> readinessComputations { 0 };

    // Tests: called by the loader after it read the files and before it
    // takes the sidecar's generation again.
    std::function<void()> afterIndexRead;

    QMutex progressLock;
    QHash<QString, double> indexingProgress;

    // Registers, once per process, the library-change observer that drops
    // readiness entries: the named book's for a post with a book id, all of
    // them otherwise.
    void observeLibraryChanges();

private:
    IndexState() = default;
    std::atomic<bool> m_observing { false };
};

// Has the retriever drop its cached sessions of the book, so the next
// question loads the index files again.
void dropRetrieverSessions(const QString &bookId);

} // namespace LocalBookStore

} // namespace folivo
