#pragma once

#include "platform/Expected.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

namespace folivo {

namespace LocalBookStore {

// The few answers the store needs from parts above it, as interfaces the
// store owns. The composition root installs an implementation of each on the
// store's state (StoreState::setDeletedBooks, setCloudCopies); the parts
// themselves do not know these interfaces. Until one is installed the store
// answers as a device without that part: nothing deleted, no cloud copies,
// no Recently Deleted.

// Books the listing and readability leave out: those waiting in Recently
// Deleted and those the device's tombstones say are deleted. Any thread.
class DeletedBooks
{
public:
    virtual ~DeletedBooks() = default;
    // Books in Recently Deleted that are not on their way back.
    virtual QSet<QString> recentlyDeletedIds() const = 0;
    // Books whose latest tombstone says deleted.
    virtual QSet<QString> tombstonedIds() const = 0;
    virtual bool isTombstoned(const QString &bookId) const = 0;
    // Moves the book's files and data into Recently Deleted (main thread).
    virtual QCoro::Task<Expected<void>> moveToRecentlyDeleted(const QString &bookId) = 0;
    // Publishes the text of a failed move for the views.
    virtual void reportDeletionError(const QString &text) = 0;
};

// The account's copies of books. Main thread.
class CloudCopies
{
public:
    virtual ~CloudCopies() = default;
    // The account holds a complete, checked copy of the book.
    virtual bool hasCompleteCloudCopy(const QString &bookId) const = 0;
    // Checks the account's copy; fails when it is not complete.
    virtual QCoro::Task<Expected<void>> verifyCloudCopy(const QString &bookId) = 0;
};

} // namespace LocalBookStore

} // namespace folivo
