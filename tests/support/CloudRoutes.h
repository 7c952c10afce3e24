#pragma once

#include "ServiceReply.h"
#include "ServiceRequest.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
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
// - Every endpoint needs a bearer token; without one, or with one the
//   double's accounts issued and revoked since (a device signed out), it
//   answers 401 {"code": "unauthorized"}. The part addresses are presigned: they need no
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
//   "reimport" and "embed" take faults the same way.
//
// Processing, with `processUploads` on (the default routes turn it on):
// - A job made from an uploaded file is processed for real: the worker
//   (DigestWorker) imports the file with the application's importers (format
//   by the upload's file name, else by its first bytes), cuts the book with
//   the retrieval chunker and embeds every chunk with DigestVectors for the
//   model of the creation's "embeddingProfile" ("<kind>:<model>:<dim>";
//   absent: "local:cloud-multilingual-e5-small:384"; another form: 400
//   "invalid_request"). The job's result is then that book as a version 2
//   package (content, body, cover, chunks, vectors, manifest) under the book
//   id "user-" + the first 16 digits of the file's SHA-256. An adopted upload
//   (its bytes are not at the double) gets `result` instead.
// - While the worker runs, a status request that the script would answer with
//   "completed" or "duplicate" is answered "processing" instead, with a
//   progress that rises at every answer (the job is alive: no client takes it
//   for stalled), and the script does not move on. `waitForProcessing` turns
//   the event loop until every worker has ended.
// - A file the importers refuse fails its job: from then on every status
//   answers {"stage": "failed", "failureCode": code} with "drm_protected" (a
//   DRM-protected Kindle book), "unsupported_format" (a print replica, or no
//   format the importers know), "needs_ocr" (a PDF of scanned pages) or
//   "parse_failed" (anything else they cannot read, or a book without text);
//   a worker that crashes or cannot start gives "unknown".
// - Once the whole result has gone out (a 200, or a 206 that reaches its last
//   byte, written to the end), it is synced into the account: the job still
//   answers "completed", but its content answers 410 {"code":
//   "digest_synced"}. A transfer cut short can be resumed.
// - A job belongs to the account of its bearer token (the bare token when the
//   double's accounts do not know it). The book of a processed job is kept for
//   that account (`processedBooks`): POST "/api/cloud/books/{id}/reimport" (no
//   body) answers 200 {"requiresNewImport": false} for it, 200
//   {"requiresNewImport": true} for a book whose processed copy the account
//   has lost (`expiredBooks`, set by tests), and 404 {"code": "not_found"} for
//   a book the account never had processed (which the client reads as "no new
//   import required": a true answer would make it discard a library book).
//   Before those, a book whose sync record the account holds deleted is taken
//   back (`reimportSyncRecord`, set by the default routes: a record in the
//   cloud trash loses its deletion at a new revision, a purged one is left
//   for the client's restore) and answered 200 {"requiresNewImport":
//   false}.
// - Job faults, by a wildcard on the upload's file name (`addJobFault`, any
//   letter case, the first match wins) or set on a job (`Job::fault`): Fail answers "queued",
//   "processing", then {"stage": "failed", "failureCode": code}, whatever the
//   worker finds; Stall answers "queued" and then "processing" at progress 0.3
//   for ever; Twice completes as usual but keeps handing out the whole result
//   after the first time, so the completion reaches the client twice; Hold
//   processes the file for real but answers "processing" (its progress
//   rising) for `seconds` after the job was made, or until the fault is
//   taken off the job (a slow job; the job outlives any client).
// - A job belongs to the device that made it too (the creation's
//   "X-Device-Id"). The account's books being processed, from whichever
//   device (GET "/api/cloud/digest/active", through `activeBookIds`), are
//   those of its jobs not yet ended: no status has answered "completed",
//   "duplicate" or "failed", and the worker (unless a Hold still holds the
//   job) has neither finished nor refused the file. A job another device
//   made (`addJobOfDevice`) goes on at the service whoever asks; a test ends
//   it while this device is away (`endJob`: completed with its result, or
//   failed with a code), and a status asked afterwards answers that end.
// - Kept across a restart (`toJson`, `restore`; the standalone program's
//   "--state"): the jobs with their results (each in a file of its own in a
//   folder beside the state) and the next upload and job numbers, so a job id
//   is never handed out twice and a job remembered by a device is answered
//   after the restart. A job whose worker was still running ends failed with
//   "unknown", as a crashed worker's; uploads are not kept (a file not yet
//   digested is sent again).
// - POST "/api/cloud/embed-query" {"query", "profile"} answers {"vector",
//   "profile", "dim"}: DigestVectors of the trimmed query for the profile's
//   dimension, so a question shares its vector's slots with the chunks that
//   hold its words. A blank query or a profile not of that form: 400.
class DigestWorker;

struct CloudServiceState
{
    using Fault = std::function<ServiceReply(const ServiceRequest &, const QByteArray &result)>;

    struct JobFault
    {
        enum class Kind { Fail, Stall, Twice, Hold };
        Kind kind = Kind::Fail;
        QString code; // Fail's failure code
        int seconds = -1; // Hold's time from the job's creation; below 0: until lifted
        static JobFault fail(const QString &code) { return { Kind::Fail, code }; }
        static JobFault stall() { return { Kind::Stall, {} }; }
        static JobFault twice() { return { Kind::Twice, {} }; }
        static JobFault hold(int seconds = -1) { return { Kind::Hold, {}, seconds }; }
    };
    enum class Processing { None, Running, Done, Refused };
    // An embedding profile taken apart: "local:cloud-multilingual-e5-small:384".
    struct Profile
    {
        QString name;
        QString modelId;
        int dimension = 0;
    };
    static inline const QString defaultProfile
        = QStringLiteral("local:cloud-multilingual-e5-small:384");
    static std::optional<Profile> parseProfile(const QString &profile);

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
        QString fileName; // the upload's
        QString account; // whose bearer token made the job
        std::optional<JobFault> fault;
        Processing processing = Processing::None;
        QString bookId; // of the processed book
        QString failureCode; // why the worker refused the file
        int waitingAnswers = 0; // "processing" answers while the worker runs
        int deliveries = 0; // whole results handed out
        qint64 createdMs = 0; // wall-clock time of the creation (Hold's start)
        QString deviceId; // the device that made the job
        // Not ended yet (see the rules above), at `nowMs` on the wall clock.
        bool isActive(qint64 nowMs) const;
    };

    qint64 partSize = 8 * 1024 * 1024;
    // The status script and result of new jobs.
    QList<QJsonObject> script = {
        QJsonObject { { "stage", "queued" }, { "jobsAhead", 1 } },
        QJsonObject { { "stage", "processing" }, { "progress", 0.5 }, { "overallProgress", 0.5 } },
        QJsonObject { { "stage", "completed" }, { "overallProgress", 1.0 } }
    };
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

    // Real processing of uploaded files (see the rules above).
    bool processUploads = false;
    // Job faults by wildcard on the file name ("*.pdf", "lantern-drm.mobi").
    QList<QPair<QString, JobFault>> jobFaults;
    // Account → the books the service holds processed for it, and those whose
    // processed copy it no longer has.
    QHash<QString, QSet<QString>> processedBooks;
    QHash<QString, QSet<QString>> expiredBooks;
    std::shared_ptr<DigestWorker> worker; // made at the first processing
    // Takes the account's deleted sync record of the book back; false when
    // there is none (the default routes give it the sync service's).
    std::function<bool(const QString &account, const QString &bookId)> reimportSyncRecord;
    // Told of each job whose processing ended (the standalone program logs it).
    std::function<void(const Job &)> onProcessed;
    // Told after every change of what `toJson` keeps (the program saves it).
    std::function<void()> onChanged;

    // The books of the account's jobs not yet ended, from any device.
    QStringList activeBookIds(const QString &account) const;
    // A job of the account made by another device for the book: it is
    // processing until `endJob`. Returns its id.
    QString addJobOfDevice(const QString &account, const QString &deviceId, const QString &bookId,
                           double progress = 0.77);
    // Ends the job: completed with `result`, or failed with `failureCode`
    // when one is given.
    void endJob(const QString &jobId, const QByteArray &result,
                const std::optional<QString> &failureCode = std::nullopt);
    // The kept state; the results go to files in `resultsDir`.
    QJsonObject toJson(const QString &resultsDir) const;
    void restore(const QJsonObject &json, const QString &resultsDir);

    void addJobFault(const QString &fileNamePattern, const JobFault &fault);
    std::optional<JobFault> jobFaultFor(const QString &fileName) const;
    // Turns the event loop until no file is being processed (true) or the
    // time is up.
    bool waitForProcessing(int timeoutMs = 60000) const;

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
