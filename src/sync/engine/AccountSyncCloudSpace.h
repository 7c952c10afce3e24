#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The account's cloud space (the settings' Cloud Storage page). A part of the sync engine
// (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncCloudSpace
{
public:
    explicit AccountSyncCloudSpace(AccountSyncCoordinator &engine);
    virtual ~AccountSyncCloudSpace() = default;

    // --- The account's cloud space (the settings' Cloud Storage page).

    // Asks the service how the account's storage is used. A reply that
    // comes back for the account still signed in updates quotaBytes() and
    // usedBytes(); one that arrives after a sign-out or an account switch is
    // dropped with the cancellation error. Nothing is retried here.
    virtual QCoro::Task<Expected<CloudSpaceStatus>> fetchCloudSpaceStatus();
    // Drops the account's copy of the book (it stays on this device), then
    // pulls the account's changes so the book's new record arrives here; a
    // failure of that pull does not fail the expiry.
    virtual QCoro::Task<Expected<void>> expireCloudCopy(QString bookId);
    // "books/<id>/expire-cloud", the id one percent-encoded path segment.
    static QString expireCloudCopyPath(const QString &bookId);

private:
    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
