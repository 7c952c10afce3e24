#pragma once

#include <QList>
#include <QString>

namespace folivo {

// What the user is told about a finished digest batch.
struct CloudBatchSummary
{
    QString batchId;
    QString accountID;
    qint64 readyCount = 0;
    qint64 failedCount = 0;

    bool operator==(const CloudBatchSummary &) const = default;
};

// The receiver of batch summaries (the notifications side).
class CloudBatchNotifying
{
public:
    virtual ~CloudBatchNotifying() = default;
    // Offers the summary of a finished batch; true when a notification was
    // posted. Offered at most once per batch.
    virtual bool deliverBatchSummary(const CloudBatchSummary &summary) = 0;
    // The counts of a delivered summary changed: bring its notification up
    // to date, or remove it when both counts are 0.
    virtual void refreshBatchSummary(const CloudBatchSummary &summary) = 0;
};

// Keeps what it is handed and answers deliveries with `accepts`. Stands in
// until local notifications exist on this platform; tests read it.
class RecordingCloudBatchNotifier : public CloudBatchNotifying
{
public:
    bool deliverBatchSummary(const CloudBatchSummary &summary) override
    {
        delivered.append(summary);
        return accepts;
    }
    void refreshBatchSummary(const CloudBatchSummary &summary) override
    {
        refreshed.append(summary);
    }

    bool accepts = true;
    QList<CloudBatchSummary> delivered;
    QList<CloudBatchSummary> refreshed;
};

} // namespace folivo
