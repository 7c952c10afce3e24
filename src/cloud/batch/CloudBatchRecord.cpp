/*
 * Derives a batch's standing from its member list afresh on each call and stores none of the
 * answers. Two filters are at work: the ready and failed counts skip excluded members, while the
 * counts of unsubmitted members look for a missing job id and ignore exclusion. State names
 * convert both ways through one switch, so the two directions cannot drift apart.
 */
#include "cloud/batch/CloudBatchRecord.h"

#include <algorithm>

namespace folivo {

// Members are initialised in declaration order, expectedCount before members, so the size is taken
// while the parameter still holds its list.
CloudBatchRecord::CloudBatchRecord(QString batchId, QString accountID, QDateTime createdAt,
                                   QList<Member> members)
    : batchId(std::move(batchId))
    , accountID(std::move(accountID))
    , createdAt(std::move(createdAt))
    , expectedCount(members.size())
    , members(std::move(members))
{
}

bool CloudBatchRecord::isSettled() const
{
    return !members.isEmpty()
        && std::none_of(members.cbegin(), members.cend(), [](const Member &m) {
               // Excluded members may still be pending: a batch with every member excluded is
               // settled, with both counts 0.
               return !m.excluded && m.state == MemberState::pending;
           });
}

namespace {

qint64 countCounted(const QList<CloudBatchRecord::Member> &members,
                    CloudBatchRecord::MemberState state)
{
    return std::count_if(members.cbegin(), members.cend(),
                         [state](const auto &m) { return !m.excluded && m.state == state; });
}

qint64 countUnsubmitted(const QList<CloudBatchRecord::Member> &members,
                        CloudBatchRecord::MemberState state)
{
    return std::count_if(members.cbegin(), members.cend(),
                         [state](const auto &m) { return !m.jobId && m.state == state; });
}

} // namespace

qint64 CloudBatchRecord::readyCount() const { return countCounted(members, MemberState::ready); }

qint64 CloudBatchRecord::failedCount() const { return countCounted(members, MemberState::failed); }

qint64 CloudBatchRecord::submissionFailedCount() const
{
    return countUnsubmitted(members, MemberState::failed);
}

qint64 CloudBatchRecord::cancelledCount() const
{
    return countUnsubmitted(members, MemberState::cancelled);
}

bool CloudBatchRecord::unsubmittedMembersClosed() const
{
    return std::all_of(members.cbegin(), members.cend(), [](const Member &m) {
        return m.jobId || m.state == MemberState::failed || m.state == MemberState::cancelled;
    });
}

bool CloudBatchRecord::allCancelled() const
{
    return !members.isEmpty() && std::all_of(members.cbegin(), members.cend(), [](const Member &m) {
        return m.state == MemberState::cancelled;
    });
}

bool CloudBatchRecord::isOverdue(const QDateTime &now) const
{
    // Compared in milliseconds and strictly: at exactly 172,800,000 ms the batch is not yet
    // overdue, one millisecond later it is.
    return !consumedAt && createdAt.msecsTo(now) > overdueSeconds * 1000;
}

QString CloudBatchRecord::stateName(MemberState state)
{
    switch (state) {
    case MemberState::pending:
        return QStringLiteral("pending");
    case MemberState::ready:
        return QStringLiteral("ready");
    case MemberState::failed:
        return QStringLiteral("failed");
    case MemberState::cancelled:
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("pending");
}

std::optional<CloudBatchRecord::MemberState> CloudBatchRecord::stateFromName(const QString &name)
{
    for (MemberState state : { MemberState::pending, MemberState::ready, MemberState::failed,
                               MemberState::cancelled }) {
        // The match is exact and case-sensitive, so "Ready" gives no state.
        if (stateName(state) == name)
            return state;
    }
    return std::nullopt;
}

} // namespace folivo
