#pragma once

#include "platform/Expected.h"
#include "service/LibraryBook.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>

namespace folivo {

class AccountSyncJournal;
class AccountSyncStorage;
class BookTrashStore;
class Clock;
class CollectionStore;
class NotificationCenter;

// The book transfer queue's lease while legacy books move into account
// storage: begin() returns once the running transfers have stopped; end()
// resumes them unless another lease began meanwhile.
class BookTransferLease
{
public:
    virtual ~BookTransferLease() = default;
    virtual QCoro::Task<void> beginMigrationLease(QUuid lease) = 0;
    virtual void endMigrationLease(QUuid lease) = 0;
};

// What turning sync on reaches of the pre-account library and of account
// storage, replaceable as a whole (tests put their own operations in).
struct AccountSyncMigrationEnvironment
{
    std::function<bool()> usesAccountStorage;
    std::function<bool(const QString &userId)> canClaimLegacy;
    std::function<bool(const QString &userId)> claimLegacy;
    std::function<QCoro::Task<QList<LibraryBook>>()> legacyBooks;
    std::function<QCoro::Task<Expected<void>>(QString userId, QSet<QString> bookIds)> activate;
    std::function<Expected<void>(const LibraryBook &book)> saveMetadata;
    std::function<QCoro::Task<void>(QUuid lease)> suspendBooks;
    std::function<QCoro::Task<void>(QUuid lease)> finishBooks;
    std::function<void()> didEnable;

    struct Services
    {
        const AccountSyncStorage *storage = nullptr;
        const AccountSyncJournal *journal = nullptr; // its newest unsaved state counts
        Clock *clock = nullptr; // required
        NotificationCenter *notifications = nullptr;
        BookTrashStore *trash = nullptr;
        CollectionStore *collections = nullptr;
        BookTransferLease *transfers = nullptr; // nullptr: no transfer runs
    };
    // The application's operations over these services.
    static AccountSyncMigrationEnvironment standard(const Services &services);
};

// Activates the user's account storage: the device-wide data the account
// owns is copied in on the thread pool (awaited: the caller's thread never
// waits on the files), then the library's readability and cover caches are
// emptied and, on the device's first activation, "folivo.library.didChange"
// is posted.
QCoro::Task<Expected<void>>
activateAccountStorage(AccountSyncMigrationEnvironment::Services services, QString userId,
                       QSet<QString> bookIds);

// A minimal content file for a library row that has none in the (now
// account-scoped) library.
Expected<void> saveLegacyMetadata(const LibraryBook &book);

} // namespace folivo
