/*
 * Forwards cloud import's batch calls to the batch coordinator, translating between the import
 * side's entry, outcome and submission types and the coordinator's own. It keeps no batch state,
 * so what is read back through it is whatever the coordinator holds at that moment.
 */
#include "cloud/import/CloudBatchLink.h"

#include "cloud/batch/CloudBatchCoordinator.h"

namespace folivo {

bool CloudBatchLink::createBatch(const QString &batchId, const QList<Entry> &entries)
{
    QList<CloudBatchCoordinator::Entry> batchEntries;
    for (const Entry &entry : entries)
        batchEntries.append({ entry.key, entry.filename, entry.bookId });
    return m_batches.createBatch(batchId, batchEntries);
}

QCoro::Task<CloudStatus> CloudBatchLink::ensureRegistered(QString batchId, CancellationToken cancel)
{
    // Not a coroutine itself: the caller awaits the coordinator's task directly.
    return m_batches.ensureRegistered(std::move(batchId), std::move(cancel));
}

void CloudBatchLink::recordJobCreated(const QString &key, const QString &jobId,
                                      const QString &batchId)
{
    m_batches.recordJobCreated(key, jobId, batchId);
}

void CloudBatchLink::updateMember(const QString &key, Outcome outcome,
                                  const std::optional<QString> &bookId)
{
    using State = CloudBatchCoordinator::MemberState;
    // Whatever is neither ready nor failed becomes cancelled, so an outcome added later would land
    // there too unless it gets its own branch.
    const State state = outcome == Outcome::ready ? State::ready
        : outcome == Outcome::failed              ? State::failed
                                                  : State::cancelled;
    m_batches.updateMember(key, state, bookId);
}

void CloudBatchLink::setMemberBookId(const QString &key, const QString &bookId)
{
    // The coordinator's setter needs the batch id as well, which is looked up through the member's
    // key; a key without a record changes nothing.
    if (const std::optional<CloudBatchRecord> record = m_batches.recordForMember(key))
        m_batches.setMemberBookId(record->batchId, key, bookId);
}

bool CloudBatchLink::belongsToBatch(const QString &key) const
{
    return m_batches.belongsToBatch(key);
}

QList<CloudBatchLink::Submission> CloudBatchLink::pendingSubmissions() const
{
    QList<Submission> submissions;
    for (const auto &[batchId, member] : m_batches.pendingSubmissions())
        submissions.append({ batchId, Entry { member.key, member.filename, member.bookId } });
    return submissions;
}

void CloudBatchLink::excludeBook(const QString &bookId) { m_batches.excludeBook(bookId); }

} // namespace folivo
