#pragma once

#include <QtGlobal>

#include <functional>

namespace folivo {

class CloudBatchCoordinator;
class PushRegistry;

// Routes the service's processing pushes to cloud processing: "digest_completed"
// and "digest_failed" resume cloud import's pending jobs; a push naming a
// batch of the signed-in account's ledger ("digest_batch_completed" with its
// "batchId") resumes them too and then evaluates that batch. The push never
// completes a batch by itself. Returns the handler's id in `registry`; the
// handler does nothing once `batches` is gone.
quint64 routeBatchPushes(PushRegistry &registry, CloudBatchCoordinator &batches,
                         std::function<void()> resumePendingJobs);

} // namespace folivo
