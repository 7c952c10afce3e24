#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The account's processed results caught up here in each run. A part of the sync engine
// (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncDigestCatchUp
{
public:
    explicit AccountSyncDigestCatchUp(AccountSyncCoordinator &engine);

    // Whether the account's record of the book says its processed results
    // are ready; none when the journal holds no live record of the book.
    std::optional<bool> isDigestReady(const QString &bookId) const;
    // The run's catch-up of the account's processed results: live books
    // readable here whose account vectors are not installed adopt a matching
    // local index or are downloaded one at a time (none while the user's own
    // transfers run; a failed download ends only that book's turn, which
    // waits digestRecoverySpacing at the same revision); books whose digest
    // is late are published again or recovered from the service.
    QCoro::Task<Expected<void>> catchUpBookDigests(QString userId, QString token);
    // Records the entity's vectors and chunks files as installed here when
    // the book's local index is current and has the model, dimension and
    // chunk count of its "vectorInfo"; false on any mismatch, never fails.
    QCoro::Task<bool> adoptLocalVectorIndex(QString bookId, AccountSyncEntity entity);
    static constexpr std::chrono::seconds digestLateAfter { 120 };
    static constexpr std::chrono::seconds digestRecoverySpacing { 600 };
    const QHash<QString, AccountSyncCoordinator::RevisionMark> &digestRecoveryAttempts() const
    {
        return m_engine.m_digestRecoveryAttempts;
    }

private:
    // The marks of the last walks that found nothing to do: the digests'
    // catch-up, the cloud's deletions and the hidden live books.
    std::optional<AccountSyncCoordinator::BookWalkMark> m_digestWalkMark;

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
