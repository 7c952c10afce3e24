/*
 * Models the registration, sealing and cancelling of digest batches. Requests pass through one
 * wrapper that checks the bearer token, then hands out a queued fault, and only then runs the
 * endpoint's own code on the shared state. Live batches sit in a map; a cancelled one leaves the
 * map but its id is kept, so knows() still reports it. The endpoint code uses a plain pointer to
 * the state, which the wrapper around it keeps alive.
 */
#include "CloudBatchRoutes.h"

#include "ServiceDouble.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace folivo {

namespace {

ServiceReply code(int status, const QString &value)
{
    return ServiceReply::json(status, QJsonObject { { "code", value } });
}

std::optional<ServiceReply> takeFault(CloudBatchServiceState &state, const QString &endpoint)
{
    // operator[] creates an empty list for an endpoint without faults, which then counts as no
    // fault.
    QList<ServiceReply> &list = state.faults[endpoint];
    if (list.isEmpty())
        return std::nullopt;
    return list.takeFirst();
}

bool isBatchId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

// A JSON integer, or -1.
qint64 integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    // Examples: 3.0 gives 3, while 2.5 and -4 give -1. The upper bound keeps the conversion from
    // double exact and leaves room to add two results without overflow.
    const double number = value.toDouble();
    return number == std::trunc(number) && number >= 0 && number < 1e15 ? qint64(number) : -1;
}

} // namespace

void CloudBatchServiceState::addFault(const QString &endpoint, const ServiceReply &reply, int times)
{
    // The copies go to the end of the endpoint's list, behind faults queued earlier. A count of
    // zero or less adds nothing.
    for (int i = 0; i < times; ++i)
        faults[endpoint].append(reply);
}

namespace CloudBatchRoutes {

std::shared_ptr<CloudBatchServiceState> install(ServiceDouble &service)
{
    auto state = std::make_shared<CloudBatchServiceState>();
    const auto guarded = [state](const QString &endpoint, ServiceDouble::Responder responder) {
        return [state, endpoint, responder](const ServiceRequest &r) {
            // The token is checked before the fault is taken, so a request without a token does
            // not use up a fault meant for a later one.
            if (r.bearerToken().isEmpty())
                return code(401, QStringLiteral("unauthorized"));
            if (std::optional<ServiceReply> fault = takeFault(*state, endpoint))
                return *fault;
            return responder(r);
        };
    };
    CloudBatchServiceState *s = state.get();

    service.on(
        "POST", QStringLiteral("/api/cloud/batches"),
        guarded(QStringLiteral("register"), [s](const ServiceRequest &r) {
            const QJsonObject body = r.json().object();
            const QString id = body.value("batchId").toString();
            const qint64 expected = integer(body.value("expectedCount"));
            // A count that is missing or not a whole number arrives here as -1 and fails the lower
            // bound. Validation comes before the duplicate check, so a known id with a count of 51
            // answers 400, not 409.
            if (!body.value("batchId").isString() || !isBatchId(id) || expected < 1
                || expected > 50)
                return code(400, QStringLiteral("invalid_batch"));
            if (s->knows(id))
                return code(409, QStringLiteral("batch_exists"));
            s->batches.insert(id, CloudBatchServiceState::Batch { id, expected, false, 0, 0 });
            return ServiceReply::json(
                201, QJsonObject { { "batchId", id }, { "expectedCount", double(expected) } });
        }));

    service.on(
        "POST", QStringLiteral("/api/cloud/batches/{id}/seal"),
        guarded(QStringLiteral("seal"), [s](const ServiceRequest &r) {
            const QString id = r.capture(QStringLiteral("id"));
            // Must precede the operator[] below, which would otherwise create a batch for an
            // unknown id.
            if (!s->batches.contains(id))
                return code(404, QStringLiteral("batch_not_found"));
            CloudBatchServiceState::Batch &batch = s->batches[id];
            const QJsonObject body = r.json().object();
            const qint64 failed = integer(body.value("submissionFailedCount"));
            const qint64 cancelled = integer(body.value("cancelledCount"));
            // With 10 files expected, 3 failed and 7 cancelled pass, while 3 and 8 make 11 and are
            // refused.
            if (failed < 0 || cancelled < 0 || failed + cancelled > batch.expectedCount)
                return code(400, QStringLiteral("invalid_counts"));
            // Different counts are refused before anything is written, so the first seal stands. A
            // repeat with equal counts passes and stores the same values again.
            if (batch.sealed
                && (batch.submissionFailedCount != failed || batch.cancelledCount != cancelled))
                return code(409, QStringLiteral("batch_sealed"));
            batch.sealed = true;
            batch.submissionFailedCount = failed;
            batch.cancelledCount = cancelled;
            return ServiceReply::json(QJsonObject { { "batchId", id }, { "sealed", true } });
        }));

    service.on("DELETE", QStringLiteral("/api/cloud/batches/{id}"),
               guarded(QStringLiteral("cancel"), [s](const ServiceRequest &r) {
                   const QString id = r.capture(QStringLiteral("id"));
                   if (!s->batches.contains(id))
                       return code(404, QStringLiteral("batch_not_found"));
                   s->batches.remove(id);
                   // Keeping the id is what makes a later registration of it answer 409 although
                   // the batch is gone from the map.
                   s->cancelled.insert(id);
                   return ServiceReply::noContent();
               }));
    return state;
}

} // namespace CloudBatchRoutes

} // namespace folivo
