#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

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

// The finished or failed processing of one book outside any batch.
struct CloudDigestResult
{
    QString bookId;
    QString jobId;
    QDateTime jobCreatedAt;
    bool succeeded = false;
    std::optional<QString> filename;
    std::optional<QString> failureCode;

    bool operator==(const CloudDigestResult &) const = default;
};

// The receiver of batch summaries and of the results of books processed on
// their own (the notifications side).
class CloudBatchNotifying
{
public:
    virtual ~CloudBatchNotifying() = default;
    // Tells of a book's finished or failed processing; books of a batch are
    // told by the batch summary instead.
    virtual void handleDigestResult(const CloudDigestResult &result) = 0;
    // Offers the summary of a finished batch; true when a notification was
    // posted. Offered at most once per batch.
    virtual bool deliverBatchSummary(const CloudBatchSummary &summary) = 0;
    // The counts of a delivered summary changed: bring its notification up
    // to date, or remove it when both counts are 0.
    virtual void refreshBatchSummary(const CloudBatchSummary &summary) = 0;
};

// Keeps what it is handed and answers deliveries with `accepts`: for tests
// of the cloud side that read what it would have been told.
class RecordingCloudBatchNotifier : public CloudBatchNotifying
{
public:
    void handleDigestResult(const CloudDigestResult &result) override { results.append(result); }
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
    QList<CloudDigestResult> results;
};

} // namespace folivo
