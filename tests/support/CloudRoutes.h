#pragma once

#include "ServiceReply.h"
#include "ServiceRequest.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class ServiceDouble;

// The service's cloud processing ("digest") endpoints, modelled in memory on
// the service double: uploads in parts, the adoption of a copy the account
// already stores, processing jobs and their result packages.
//
// Rules of this model (what the client relies on beyond the wire records):
// - Every endpoint needs a bearer token; without one it answers 401
//   {"code": "unauthorized"}. The part addresses are presigned: they need no
//   token (one sent is ignored) and answer 403 when the signature is wrong.
// - An upload is cut into parts of `partSize` bytes (the last one shorter),
//   at least one part even for an empty file. Creating an upload for the
//   SHA-256 and size of one not yet completed answers that upload again, with
//   the parts it holds (so a later run resumes it). The service keeps each part's
//   bytes under an ETag (the quoted MD5 of the bytes); a part sent again
//   replaces the earlier one. The status lists the parts held, ascending,
//   each with its ETag as the completion names it (without the quotes).
// - Part addresses are "/presigned/<uploadId>/<partNumber>?signature=..."
//   on the double itself, handed out only for numbers 1..partCount (others
//   are left out of the answer), at most 20 per request (more: 400).
// - Completion needs every part 1..partCount listed once with the ETag the
//   service holds, else 400 {"code": "invalid_parts"}; the joined bytes must
//   have the declared SHA-256 and size, else 409 {"code": "hash_mismatch"}.
// - A job is made from a completed (or adopted) upload only, else 409
//   {"code": "upload_incomplete"}. Its id is "job-<n>". Each status request
//   answers the next entry of the job's script (`script`, set per job or by
//   default), the last entry again once the script is spent. The result
//   ("/content") is served, with ranges (206, 416), once the job has reached
//   "completed" or "duplicate"; before that 404 {"code": "not_ready"}.
// - The account's stored copies (`accountOriginals`, by SHA-256 and size) are
//   adopted as completed uploads; `notReadyAnswers` 404
//   "account_original_not_ready" come first. A copy the account lacks gets
//   404 {"code": "account_original_not_found"}.
// - DELETE of an upload or a job removes it (a job answers {"stage":
//   "failed", "cancelled": true}); one the service does not know gets 404.
// - Faults: `faults[endpoint]` holds replies handed out one per request,
//   before the model answers, for the endpoints "adopt", "createUpload",
//   "uploadStatus", "parts", "put", "complete", "digest", "status",
//   "content", "deleteUpload" and "deleteJob". A fault is a function of the
//   request and the job's result (empty for the other endpoints), so a fault
//   can be the right reply changed (cut, stalled, a wrong Content-Range).
struct CloudServiceState
{
    using Fault = std::function<ServiceReply(const ServiceRequest &, const QByteArray &result)>;

    struct Upload
    {
        QString id;
        QString fileName;
        qint64 byteSize = 0;
        QString sha256;
        QString contentType;
        qint64 partSize = 0;
        qint64 partCount = 0;
        QMap<qint64, QByteArray> parts; // part number → bytes
        bool completed = false;
        bool adopted = false;
    };
    struct Job
    {
        QString id;
        QString uploadId;
        QJsonObject request; // the body of the creation
        QList<QJsonObject> script;
        int polls = 0;
        QByteArray result;
        QString stage; // the stage last answered
    };

    qint64 partSize = 8 * 1024 * 1024;
    // The status script and result of new jobs.
    QList<QJsonObject> script = { QJsonObject { { "stage", "queued" }, { "jobsAhead", 1 } },
                                  QJsonObject { { "stage", "processing" }, { "progress", 0.5 },
                                                { "overallProgress", 0.5 } },
                                  QJsonObject { { "stage", "completed" },
                                                { "overallProgress", 1.0 } } };
    QByteArray result = package({ { QStringLiteral("book.json"), QByteArray("{}") } });

    QMap<QString, Upload> uploads;
    QMap<QString, Job> jobs;
    QList<QString> jobOrder; // ids in creation order
    // SHA-256 (hex) → byte size of the copies the account stores.
    QHash<QString, qint64> accountOriginals;
    int notReadyAnswers = 0;
    QHash<QString, QList<Fault>> faults;
    int nextUpload = 1;
    int nextJob = 1;
    // The replies of the part address requests change nothing else, so the
    // double can hand out a fixed signature.
    QString signature = QStringLiteral("s1");

    // A fault that is always the same reply.
    void addFault(const QString &endpoint, const ServiceReply &reply, int times = 1);
    void addFault(const QString &endpoint, Fault fault, int times = 1);
    // The reply to a result request (ranges honoured) for `data`.
    static ServiceReply resultReply(const ServiceRequest &request, const QByteArray &data);
    // A version 2 package of these entries (path → bytes).
    static QByteArray package(const QList<QPair<QString, QByteArray>> &entries);
    // The upload and the job a test made most recently.
    Upload *lastUpload();
    Job *lastJob();
};

namespace CloudRoutes {

std::shared_ptr<CloudServiceState> install(ServiceDouble &service);

} // namespace CloudRoutes

} // namespace folivo
