#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// One digest batch of an account: the files the user sent for processing
// together, each file's progress, the batch's standing at the service and
// whether its end was handled and its summary delivered. Kept in the
// account's batch ledger (CloudBatchLedgerStore) and changed only by the
// batch coordinator.
struct CloudBatchRecord
{
    enum class MemberState { pending, ready, failed, cancelled };

    struct Member
    {
        QString key; // the path of the submitted file, as cloud import knows it
        QString filename;
        std::optional<QString> bookId;
        std::optional<QString> jobId;
        MemberState state = MemberState::pending;
        // Taken out of the batch: no longer counts towards its completion or
        // summary.
        bool excluded = false;

        bool operator==(const Member &) const = default;
    };

    QString batchId;
    QString accountID; // the signed-in user id, not hashed
    QDateTime createdAt;
    qint64 expectedCount = 0;
    QList<Member> members; // in submission order
    bool registered = false;
    bool sealed = false; // also set together with remoteCancelled
    bool remoteCancelled = false;
    std::optional<QDateTime> consumedAt;
    std::optional<QDateTime> deliveredAt;
    qint64 deliveredReady = 0;
    qint64 deliveredFailed = 0;

    // Seconds after creation when an unconsumed batch gives up its pending
    // members (2 days).
    static constexpr qint64 overdueSeconds = 172'800;

    CloudBatchRecord() = default;
    // A new batch: expectedCount is the number of members, nothing is
    // registered, sealed, consumed or delivered yet.
    CloudBatchRecord(QString batchId, QString accountID, QDateTime createdAt,
                     QList<Member> members);

    // At least one member, and no member that is not excluded is pending.
    bool isSettled() const;
    qint64 readyCount() const; // not excluded and ready
    qint64 failedCount() const; // not excluded and failed
    // Members without a job id that failed / were cancelled (excluded ones too).
    qint64 submissionFailedCount() const;
    qint64 cancelledCount() const;
    // Every member without a job id is failed or cancelled (true when empty).
    bool unsubmittedMembersClosed() const;
    // At least one member, and every member is cancelled.
    bool allCancelled() const;
    // Not consumed and more than two days old at `now`.
    bool isOverdue(const QDateTime &now) const;

    bool operator==(const CloudBatchRecord &) const = default;

    static QString stateName(MemberState state);
    static std::optional<MemberState> stateFromName(const QString &name);
};

} // namespace folivo
