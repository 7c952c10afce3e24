#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The status pass, the retention plan, the pause and the state the views show beyond the status
// line. A part of the sync engine (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncServiceStatus
{
public:
    explicit AccountSyncServiceStatus(AccountSyncCoordinator &engine);
    // Ends the work running on this device for a pause.
    void cancelRunningWork();

    void setSyncing(bool syncing);
    void setQuota(qint64 quotaBytes, qint64 usedBytes);
    // The account's over-quota plan as the service last reported it.
    const std::optional<AccountSyncRetentionPlan> &retentionPlan() const { return m_retentionPlan; }
    void setRetentionPlan(const std::optional<AccountSyncRetentionPlan> &plan);
    // Book id to the text of the problem that keeps the book out of the account.
    const QMap<QString, QString> &migrationProblems() const { return m_engine.m_migrationProblems; }
    void setMigrationProblem(const QString &bookId, const QString &text);
    void clearMigrationProblem(const QString &bookId);
    void clearMigrationProblems();
    // When the service's status was last accepted.
    std::optional<QDateTime> lastStatusAt() const { return m_engine.m_lastStatusAt; }
    // The text a book's problem holds when its upload was refused for lack
    // of space in the account.
    static QString storageFullText();
    // Where every failed book upload is reported (the root's one notice).
    void setStorageFullNotice(CloudStorageFullNotice *notice)
    {
        m_engine.m_storageFullNotice = notice;
    }

    // --- Status, consent, retention plan and pause

    // The status pass: asks the service, publishes its availability, the
    // account's quota and use, whether sync is on and (during a grace
    // period) the retention plan; turns sync on where the user allows it and
    // it is not on yet, or repeats this device's pause to the service. Never
    // fails: failures end in statusText(), shown only to the user who began it.
    QCoro::Task<void> refreshStatus();
    // Sends the books to keep while the account is over its storage and
    // publishes the plan the service answers. Without a published plan it
    // sends nothing.
    QCoro::Task<Expected<void>> saveRetentionKeepList(QStringList bookIds);
    // Stops sync work on this device, remembers the pause and tells the
    // service; the pause holds here even when the service is not told.
    QCoro::Task<Expected<void>> pauseSync();
    // The turn-on a status pass runs; while one runs no other pass starts one.
    std::optional<QUuid> activationID() const { return m_engine.m_statusActivation; }
    void clearActivationID(const QUuid &activation);
    // A retention plan this device takes in: every id a sync id, at most
    // maxRetentionPlanIds of them (larger plans are refused whole).
    static constexpr int maxRetentionPlanIds = 20000;
    static bool isAcceptableRetentionPlan(const AccountSyncRetentionPlan &plan);

private:
    // --- Status, consent, retention plan and pause
    std::optional<AccountSyncRetentionPlan> m_retentionPlan;

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
