#pragma once

#include "ServiceReply.h"
#include "ServiceRequest.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

class ServiceDouble;

// The service's digest batches, modelled in memory on the service double:
// registration of a batch (how many files to expect), its seal (how many
// will never arrive as jobs) and its cancellation.
//
// Rules of this model:
// - Every endpoint needs a bearer token; without one it answers 401
//   {"code": "unauthorized"}.
// - POST /api/cloud/batches {"batchId", "expectedCount"}: the id must be 1 to
//   128 letters, digits, "-" or "_" and the count an integer from 1 to 50,
//   else 400 {"code": "invalid_batch"}. A batch id registered before (also
//   one cancelled since) answers 409 {"code": "batch_exists"}: ids are never
//   reused. Success: 201 {"batchId", "expectedCount"}.
// - POST /api/cloud/batches/<id>/seal {"submissionFailedCount",
//   "cancelledCount"}: a batch not registered or cancelled answers 404
//   {"code": "batch_not_found"}; counts that are not integers from 0 whose
//   sum is at most the expected count answer 400 {"code": "invalid_counts"}.
//   Sealing again with the same counts answers 200 again (a client retrying
//   after a lost reply); with other counts 409 {"code": "batch_sealed"}.
// - DELETE /api/cloud/batches/<id>: 204 and the batch is gone; a batch not
//   registered or already gone answers 404 {"code": "batch_not_found"}.
// - Faults: `faults[endpoint]` holds replies handed out one per request,
//   before the model answers (the model then changes nothing), for the
//   endpoints "register", "seal" and "cancel".
struct CloudBatchServiceState
{
    struct Batch
    {
        QString id;
        qint64 expectedCount = 0;
        bool sealed = false;
        qint64 submissionFailedCount = 0;
        qint64 cancelledCount = 0;
    };

    QMap<QString, Batch> batches; // live ones
    QSet<QString> cancelled; // ids deleted by the client
    QHash<QString, QList<ServiceReply>> faults;

    void addFault(const QString &endpoint, const ServiceReply &reply, int times = 1);
    bool knows(const QString &id) const { return batches.contains(id) || cancelled.contains(id); }
};

namespace CloudBatchRoutes {

std::shared_ptr<CloudBatchServiceState> install(ServiceDouble &service);

} // namespace CloudBatchRoutes

} // namespace folivo
