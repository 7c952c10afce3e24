#pragma once

#include <QVariantMap>

#include <functional>

namespace folivo {

class CloudBatchCoordinator;

// Routes the service's processing pushes to cloud processing: "digest_completed"
// and "digest_failed" resume cloud import's pending jobs; a push naming a
// batch of the signed-in account's ledger ("digest_batch_completed" with its
// "batchId") resumes them too and then evaluates that batch. The push never
// completes a batch by itself. The root adds the handler to the push
// registry; it does nothing once `batches` is gone.
std::function<void(const QVariantMap &userInfo)>
batchPushHandler(CloudBatchCoordinator &batches, std::function<void()> resumePendingJobs);

} // namespace folivo
