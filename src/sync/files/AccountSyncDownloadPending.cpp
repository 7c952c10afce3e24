#include "library/store/BookSyncError.h"
#include "sync/engine/AccountSyncCoordinator.h"

// The download of a book's files is still to come: this file goes when it is
// built. Until then the book waits for its source.
namespace folivo {

QCoro::Task<Expected<void>> AccountSyncCoordinator::downloadBookFiles(QString)
{
    co_return makeBookSyncError(BookSyncError::WaitingForSource);
}

} // namespace folivo
