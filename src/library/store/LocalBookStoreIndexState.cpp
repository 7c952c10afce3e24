/*
 * Library-change notifications are turned here into calls that drop readiness entries from the
 * shared in-memory state, and requests to drop a book's sessions are passed to the retriever's
 * manager.
 */
#include "library/store/LocalBookStoreIndexState.h"

#include "platform/NotificationCenter.h"
#include "retrieval/RetrieverSessionManager.h"

namespace folivo {

namespace LocalBookStore {

IndexState &IndexState::instance()
{
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static IndexState *const state = new IndexState;
    return *state;
}

void IndexState::observeLibraryChanges()
{
    // The atomic exchange lets one caller through, even when several threads arrive together.
    if (m_observing.exchange(true))
        return;
    NotificationCenter::shared().addObserver(libraryDidChange, nullptr,
                                             [](const Notification &note) {
                                                 if (note.object.typeId() == QMetaType::QString)
                                                     invalidateReadiness(note.object.toString());
                                                 else
                                                     invalidateReadiness();
                                             });
}

void dropRetrieverSessions(const QString &bookId)
{
    RetrieverSessionManager::shared().clearSession(bookId);
}

} // namespace LocalBookStore

} // namespace folivo
