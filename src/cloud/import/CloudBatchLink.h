/*
 * Adapts the batch coordinator to the interface through which cloud import works with batches, so
 * that import code can depend on that interface alone. Every override passes its call on to the
 * one coordinator given at construction.
 */
#pragma once

#include "cloud/import/CloudImportCoordinator.h"

namespace folivo {

class CloudBatchCoordinator;

// Cloud import's view of the batch coordinator.
class CloudBatchLink : public CloudImportBatches
{
public:
    explicit CloudBatchLink(CloudBatchCoordinator &batches)
        : m_batches(batches)
    {
    }

    bool createBatch(const QString &batchId, const QList<Entry> &entries) override;
    QCoro::Task<CloudStatus> ensureRegistered(QString batchId, CancellationToken cancel) override;
    void recordJobCreated(const QString &key, const QString &jobId,
                          const QString &batchId) override;
    void updateMember(const QString &key, Outcome outcome,
                      const std::optional<QString> &bookId) override;
    void setMemberBookId(const QString &key, const QString &bookId) override;
    bool belongsToBatch(const QString &key) const override;
    QList<Submission> pendingSubmissions() const override;
    void excludeBook(const QString &bookId) override;

private:
    // Not owned; the coordinator must outlive this link.
    CloudBatchCoordinator &m_batches;
};

} // namespace folivo
