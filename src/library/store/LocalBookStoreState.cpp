/*
 * Keeps the state that the store's functions share: the collaborators handed in at construction,
 * the content queue and index writer, and caches guarded by separate locks. One StoreState is
 * installed in an atomic pointer, and the store's functions reach it through that pointer, so
 * installation must come before any use. Library change posts clear readiness entries through an
 * observer that lives as long as the state. Destruction waits for pending work before the pointer
 * goes back to the state installed earlier.
 */
#include "library/store/LocalBookStoreState.h"

#include "platform/NotificationCenter.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace folivo {

namespace LocalBookStore {

namespace {
std::atomic<StoreState *> installed { nullptr };
}

StoreState::StoreState(const Collaborators &collaborators)
    : m_defaults(collaborators.defaults)
    , m_notifications(collaborators.notifications)
    , m_storage(collaborators.storage)
    , m_clock(collaborators.clock)
    , m_languageDetector(collaborators.languageDetector)
{
    // A post with a book id names that book; any other post may concern every
    // book, so every readiness entry goes.
    m_libraryObserver
        = m_notifications.addObserver(libraryDidChange, nullptr, [this](const Notification &note) {
              QMutexLocker lock(&readinessLock);
              if (note.object.typeId() == QMetaType::QString)
                  readiness.remove(note.object.toString());
              else
                  readiness.clear();
          });
}

// The order matters. The observer captures this, so it goes early; the empty job then waits for
// the jobs queued before it, and the writer is drained. The pointer is put back last because jobs
// still running look up the installed state. The exchange does nothing if another state has been
// installed since.
StoreState::~StoreState()
{
    m_workGate->close();
    m_notifications.removeObserver(m_libraryObserver);
    m_contentRewriteQueue.sync([] {});
    m_indexWriter.drain();
    StoreState *self = this;
    installed.compare_exchange_strong(self, m_installedBefore);
}

void StoreState::install(StoreState *state)
{
    StoreState *before = installed.exchange(state);
    // Installing the same state twice must not record it as its own predecessor, or its destructor
    // would put back a pointer to itself.
    if (state && before != state)
        state->m_installedBefore = before;
}

StoreState &StoreState::current()
{
    StoreState *state = installed.load();
    if (!state) {
        std::fputs("folivo: the library store was used before its state was installed\n", stderr);
        std::abort();
    }
    return *state;
}

const LanguageDetector &StoreState::languageDetector() const
{
    return m_languageDetector ? *m_languageDetector : m_cld2;
}

// The caches are emptied one lock at a time, so another thread may see some cleared and others not
// yet. The last two locks are held together, readability before cover; code that needs both must
// take them in that order to avoid a deadlock.
void StoreState::clearCaches()
{
    {
        QMutexLocker lock(&foldersLock);
        createdFolders.clear();
    }
    {
        QMutexLocker lock(&formatLock);
        formatCache.clear();
    }
    {
        QMutexLocker lock(&modelLock);
        modelCache.clear();
    }
    {
        QMutexLocker lock(&headerLock);
        headerCache.clear();
    }
    {
        QMutexLocker lock(&metaLock);
        metaCache.clear();
    }
    {
        QMutexLocker lock(&backfillLock);
        backfillChecked.clear();
    }
    {
        QMutexLocker lock(&listingLock);
        listingCache.clear();
    }
    QMutexLocker readability(&readabilityLock);
    QMutexLocker cover(&coverLock);
    readabilityCache.clear();
    coverCache.clear();
}

// An empty file gives an empty array, while nullopt means there was no path or the file could not
// be opened.
std::optional<QByteArray> readWholeFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace LocalBookStore

} // namespace folivo
