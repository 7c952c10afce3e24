#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The queue of local changes going to the account in batches. A part of the sync engine
// (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncPublishing
{
public:
    explicit AccountSyncPublishing(AccountSyncCoordinator &engine);
    QCoro::Task<Expected<void>> publishRunMutations(QString userId, QString token);

    // --- Publishing: the queue goes to the account in batches (at most 100
    // operations and 750000 bytes), each confirmed on disk before it is
    // sent; accepted operations leave the queue, refused ones with the
    // service's entity become conflicts, refused ones without are dropped.
    QCoro::Task<Expected<void>> publishPendingMutations(AccountSyncClient &client, QString token,
                                                        QString deviceId);
    void setOversizedRecordCount(int count);

private:
    void foldResult(const MutationResult &result, const QList<AccountSyncMutation> &sent,
                    AccountSyncState::AcknowledgementIndex &index);

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
