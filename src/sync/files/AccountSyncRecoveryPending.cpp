#include "library/store/BookSyncError.h"
#include "sync/engine/AccountSyncCoordinator.h"

// The recovery of processed results is still to come: this file goes when it
// is built. Until then the book waits for its source.
namespace folivo {

QCoro::Task<Expected<void>> AccountSyncCoordinator::fetchRestoredFiles(QString, QString, QString,
                                                                       qint64)
{
    co_return makeBookSyncError(BookSyncError::WaitingForSource);
}

} // namespace folivo
