#pragma once

#include "platform/Error.h"
#include "platform/Expected.h"
#include "sync/journal/AccountSyncEntity.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace folivo {

// What Recently Deleted asks of the account's sync: the journal's book
// entities, the restores and purges it queues, and the text of a failed
// one. The sync engine implements it; the trash and its window know only
// this, so the trash sits below the engine. Main thread.
class RecentlyDeletedSync
{
public:
    virtual ~RecentlyDeletedSync() = default;

    // A user is signed in and allows sync.
    virtual bool isSyncEnabled() const = 0;
    // The journal holds "book:<id>", live or deleted.
    virtual bool hasCloudEntity(const QString &bookId) const = 0;
    // The journal holds "book:<id>" without a deletion date.
    virtual bool isLiveInCloud(const QString &bookId) const = 0;
    // A recorded mutation of the book waits for the next publish.
    virtual bool hasPendingBookMutation(const QString &bookId) const = 0;
    // The book's newest queued mutation is a restore not yet taken by the
    // account.
    virtual bool hasQueuedRestore(const QString &bookId) const = 0;
    // Takes the book's queued deletion out of the queue, as if never made,
    // and records what the book holds here again; false while the deletion
    // is on its way to the account (it stays queued until answered).
    virtual bool withdrawQueuedDeletion(const QString &bookId) = 0;
    // The books in the account's cloud trash whose purge date lies after
    // `now`.
    virtual QList<AccountSyncEntity> cloudTrashedBooks(const QDateTime &now) const = 0;
    // Applies over the book's stored bookmarks and reading position what the
    // journal holds of them newer than a restore's put-back: bookmarks the
    // account removed and a later position. Keys with a change queued here
    // keep this device's.
    virtual void applyAccountRecordsOfBook(const QString &bookId) = 0;
    // Brings a book back from the cloud trash.
    virtual QCoro::Task<Expected<void>> restoreBook(const QString &bookId) = 0;
    // Deletes the books for good in the account.
    virtual QCoro::Task<Expected<void>> purgeBook(const QStringList &bookIds) = 0;
    // Starts a sync run unless one is running; with `rerunIfBusy`, a running
    // one is followed by one more.
    virtual void requestAutomaticSync(bool rerunIfBusy) = 0;
    // The one-line user text for a failure of cloud work.
    virtual QString failureText(const Error &error) const = 0;
    // Calls `changed` (in `context`'s thread, until `context` goes) whenever
    // the journal's entities change.
    virtual QMetaObject::Connection onEntitiesChanged(const QObject *context,
                                                      std::function<void()> changed)
        = 0;
};

} // namespace folivo
