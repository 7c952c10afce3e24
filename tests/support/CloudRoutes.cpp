/*
 * Models cloud uploads, digest jobs and result delivery in memory. A file is uploaded in parts
 * through presigned URLs or adopted from the account, completed, and turned into a job whose
 * status the client polls before fetching the content. A job's answers come from its fault, its
 * script or a DigestWorker that processes the uploaded bytes. Handlers share one
 * CloudServiceState, in which the jobs and their order must be changed together. Queued faults are
 * answered ahead of the model. Jobs can be written to JSON and read back for a later run.
 */
#include "CloudRoutes.h"

#include "DigestVectors.h"
#include "DigestWorker.h"
#include "DoubleAccounts.h"
#include "ServiceDouble.h"
#include "ServiceExchange.h"

#include "library/store/SimplePacker.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>

namespace folivo {

namespace {

// The same text goes under both keys, so a client may read either one.
ServiceReply code(int status, const QString &code)
{
    return ServiceReply::json(status, QJsonObject { { "error", code }, { "code", code } });
}

// The quotes belong to the header form of the tag. JSON bodies carry the bare 32 hex digits, which
// is why the other users strip the first and last character.
QByteArray etagOf(const QByteArray &data)
{
    return '"' + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex() + '"';
}

// A fault waiting for this endpoint, taken off its list.
std::optional<ServiceReply> takeFault(CloudServiceState &state, const QString &endpoint,
                                      const ServiceRequest &request, const QByteArray &result = {})
{
    QList<CloudServiceState::Fault> &list = state.faults[endpoint];
    if (list.isEmpty())
        return std::nullopt;
    // The fault leaves the list before it runs, and the list is not touched afterwards, so a fault
    // may itself queue more faults.
    const CloudServiceState::Fault fault = list.takeFirst();
    return fault(request, result);
}

QJsonObject uploadStatusOf(const CloudServiceState::Upload &upload)
{
    QJsonArray held;
    // Reports the parts received so far, which lets a client that resumes an upload send just the
    // missing ones. The tags are in the bare form that the complete endpoint compares.
    for (auto it = upload.parts.cbegin(); it != upload.parts.cend(); ++it)
        held.append(
            QJsonObject { { "partNumber", double(it.key()) },
                          { "etag", QString::fromLatin1(etagOf(it.value()).mid(1).chopped(1)) },
                          { "size", double(it.value().size()) } });
    return QJsonObject { { "id", upload.id },
                         { "status", upload.completed ? "completed" : "pending" },
                         { "partSize", double(upload.partSize) },
                         { "partCount", double(upload.partCount) },
                         { "uploadedParts", held } };
}

qint64 integer(const QJsonValue &value, qint64 fallback = -1)
{
    // Fractions are cut off, so 2.9 gives 2. Callers rely on the default of -1 to reject missing
    // or non-numeric values with their range checks.
    return value.isDouble() ? qint64(value.toDouble()) : fallback;
}

bool isFinished(const QString &stage)
{
    // "failed" is deliberately not included: it ends a job too, but there is no result to fetch,
    // so callers test for it separately.
    return stage == QLatin1String("completed") || stage == QLatin1String("duplicate");
}

// Who is calling: the double's account of the bearer token, else the token.
QString accountOf(ServiceDouble &service, const ServiceRequest &request)
{
    // An unknown token still identifies its caller by its own text, so jobs started with different
    // unknown tokens stay apart.
    if (const std::optional<QString> user
        = service.accounts().userForToken(request.header("Authorization")))
        return *user;
    return QString::fromUtf8(request.bearerToken());
}

// The next status of a job, by its fault, its processing and its script.
QJsonObject nextStatus(CloudServiceState::Job &job)
{
    using Kind = CloudServiceState::JobFault::Kind;
    const QJsonObject queued { { "stage", "queued" }, { "jobsAhead", 0 } };
    const auto rising = [&job] {
        // Gives 0.5, 0.7, then about 0.77, nearing 0.9. The counter is separate from polls, so
        // waiting does not use up steps of the script.
        const double progress = 0.9 - 0.4 / double(1 + job.waitingAnswers++);
        return QJsonObject { { "stage", "processing" },
                             { "progress", progress },
                             { "overallProgress", progress } };
    };
    if (job.fault && job.fault->kind == Kind::Hold) {
        // A negative duration holds the job for good. With 5 seconds, a job created at 10000 ms is
        // held until 15000 ms and then follows the rest of this function as if it had no fault.
        // The cast comes before the multiplication so that long holds do not overflow an int.
        const bool held = job.fault->seconds < 0
            || QDateTime::currentMSecsSinceEpoch() - job.createdMs
                < qint64(job.fault->seconds) * 1000;
        if (held)
            return rising();
    }
    // Hold must be excluded here as well, because a hold that has run out reaches this line. Twice
    // changes the delivery of the content, not the status. Fail runs through queued, processing
    // and failed; the remaining kind stays at 0.3 after its queued answer.
    if (job.fault && job.fault->kind != Kind::Twice && job.fault->kind != Kind::Hold) {
        const QList<QJsonObject> steps = job.fault->kind == Kind::Fail
            ? QList<QJsonObject> { queued,
                                   { { "stage", "processing" },
                                     { "progress", 0.5 },
                                     { "overallProgress", 0.5 } },
                                   { { "stage", "failed" }, { "failureCode", job.fault->code } } }
            : QList<QJsonObject> {
                  queued,
                  { { "stage", "processing" }, { "progress", 0.3 }, { "overallProgress", 0.3 } }
              };
        // The index stops at the last step, which is then repeated. For Fail, polls 0, 1 and 2
        // pick the three steps, and poll 3 picks "failed" again.
        return steps.at(std::min<qsizetype>(job.polls++, steps.size() - 1));
    }
    // A refusal by the worker ends the job whatever the script says.
    if (job.processing == CloudServiceState::Processing::Refused)
        return { { "stage", "failed" }, { "failureCode", job.failureCode } };
    // An empty script means completed at the first poll. The position is read without advancing
    // it, since the step may still be withheld below.
    const QJsonObject scripted = job.script.isEmpty()
        ? QJsonObject { { "stage", "completed" } }
        : job.script.at(std::min<qsizetype>(job.polls, job.script.size() - 1));
    // The script may not announce the end while the worker is still running. Because polls is not
    // advanced, the withheld step is delivered at the first poll after the worker is done.
    if (job.processing == CloudServiceState::Processing::Running
        && isFinished(scripted.value("stage").toString())) {
        // Still working: a little further each time, never done.
        return rising();
    }
    ++job.polls;
    return scripted;
}

// Whether the reply hands out the result up to its last byte.
bool reachesTheEnd(const ServiceReply &reply)
{
    // A 200 carries the whole result, whereas a 206 has to be judged by its Content-Range; other
    // statuses hand out nothing.
    if (reply.statusCode() == 200)
        return true;
    if (reply.statusCode() != 206)
        return false;
    static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
    const QRegularExpressionMatch m
        = range.match(QString::fromLatin1(reply.header("Content-Range")));
    // The range end is inclusive: "bytes 500-999/1000" reaches the end because 999 + 1 is 1000,
    // while "bytes 0-499/1000" does not. A resumed download therefore counts by its last piece.
    return m.hasMatch() && m.captured(2).toLongLong() + 1 == m.captured(3).toLongLong();
}

} // namespace

std::optional<CloudServiceState::Profile> CloudServiceState::parseProfile(const QString &profile)
{
    // Splits a profile into three fields at the colons. For example, "x:m-1:256" gives the model
    // id "m-1" and the dimension 256, and keeps the full text as the name so that a reply can echo
    // it. With two or four fields ok stays false and the profile is refused.
    const QStringList parts = profile.split(QLatin1Char(':'));
    bool ok = false;
    const int dimension = parts.size() == 3 ? parts.at(2).toInt(&ok) : 0;
    static const QRegularExpression model(QStringLiteral("^[A-Za-z0-9._-]{1,80}$"));
    if (!ok || dimension < 1 || dimension > 4096 || parts.at(0).isEmpty()
        || !model.match(parts.at(1)).hasMatch())
        return std::nullopt;
    return Profile { profile, parts.at(1), dimension };
}

void CloudServiceState::addJobFault(const QString &fileNamePattern, const JobFault &fault)
{
    // Order matters: jobFaultFor takes the first pattern that matches, so narrow patterns must be
    // added before broad ones.
    jobFaults.append({ fileNamePattern, fault });
}

std::optional<CloudServiceState::JobFault>
CloudServiceState::jobFaultFor(const QString &fileName) const
{
    for (const auto &[pattern, fault] : jobFaults) {
        // The wildcard has to cover the whole name, without regard to case: "*.PDF" matches
        // "book.pdf", while "book" alone does not.
        if (QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive)
                .match(fileName)
                .hasMatch())
            return fault;
    }
    return std::nullopt;
}

bool CloudServiceState::waitForProcessing(int timeoutMs) const
{
    // The worker is created with the first job that needs it. Without one there is nothing to wait
    // for, which counts as idle.
    return !worker || worker->waitForIdle(timeoutMs);
}

void CloudServiceState::addFault(const QString &endpoint, const ServiceReply &reply, int times)
{
    // Wraps a fixed reply as a fault that ignores its arguments, so both overloads feed the same
    // list and keep their common order.
    for (int i = 0; i < times; ++i)
        faults[endpoint].append(
            [reply](const ServiceRequest &, const QByteArray &) { return reply; });
}

void CloudServiceState::addFault(const QString &endpoint, Fault fault, int times)
{
    // Queues a function that builds its reply when the request arrives. It gets the request and,
    // for the content endpoint, the result bytes; the other endpoints pass an empty array.
    for (int i = 0; i < times; ++i)
        faults[endpoint].append(fault);
}

ServiceReply CloudServiceState::resultReply(const ServiceRequest &request, const QByteArray &data)
{
    return ServiceReply::file(request, data, "application/octet-stream");
}

QByteArray CloudServiceState::package(const QList<QPair<QString, QByteArray>> &entries)
{
    // Writes a package: the four-byte mark, the entry count, then per entry the name length, name,
    // data length, data and CRC-32. Numbers are big-endian, with 32 bits for all but the 64-bit
    // data length. One entry named "a" with 3 bytes of data takes 4 + 4 + 4 + 1 + 8 + 3 + 4 = 28
    // bytes.
    QByteArray out("FVL2");
    const auto u32 = [&out](quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        out.append(b, 4);
    };
    const auto u64 = [&out](quint64 v) {
        char b[8];
        qToBigEndian(v, b);
        out.append(b, 8);
    };
    u32(quint32(entries.size()));
    for (const auto &[path, data] : entries) {
        // The length written is that of the UTF-8 bytes, not of the characters: "é" counts as 2.
        const QByteArray name = path.toUtf8();
        u32(quint32(name.size()));
        out.append(name);
        u64(quint64(data.size()));
        out.append(data);
        u32(SimplePacker::crc32Update(0, data));
    }
    return out;
}

CloudServiceState::Upload *CloudServiceState::lastUpload()
{
    // The counter holds the next number, so 3 means that "up-2" was the latest. The result is null
    // before the first upload, after that upload was deleted, and after a restore, which brings
    // back the counter but not the uploads. The pointer leads into the container, so do not keep
    // it across changes to the uploads.
    const QString id = QStringLiteral("up-%1").arg(nextUpload - 1);
    return uploads.contains(id) ? &uploads[id] : nullptr;
}

CloudServiceState::Job *CloudServiceState::lastJob()
{
    // The lookup relies on jobOrder naming existing jobs; operator[] would create an empty job for
    // a stale id.
    return jobOrder.isEmpty() ? nullptr : &jobs[jobOrder.last()];
}

bool CloudServiceState::Job::isActive(qint64 nowMs) const
{
    // A refused job is over at once, even if no poll has reported the failure yet and even if it
    // is on hold.
    if (isFinished(stage) || stage == QLatin1String("failed") || processing == Processing::Refused)
        return false;
    // Uses the same time limit as the hold in nextStatus; the two must agree, or the active list
    // would contradict the polled status.
    const bool held = fault && fault->kind == JobFault::Kind::Hold
        && (fault->seconds < 0 || nowMs - createdMs < qint64(fault->seconds) * 1000);
    // A job whose worker is done stops being active before the client polls again, unless it is
    // held. A job without a worker stays active until its stage reaches an end.
    return held || processing != Processing::Done;
}

QStringList CloudServiceState::activeBookIds(const QString &account) const
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    QStringList books;
    for (const QString &id : jobOrder) {
        const Job &job = jobs[id];
        // The time is read once before the loop, so the jobs are judged at the same moment.
        if (job.account != account || !job.isActive(nowMs))
            continue;
        // A job that got no book id of its own, such as a scripted one, falls back to the id
        // derived from its upload's hash, in the same form the digest endpoint uses. If the upload
        // has been deleted as well, the id stays empty and the job is skipped below.
        const QString book = !job.bookId.isEmpty() ? job.bookId
            : uploads.contains(job.uploadId)
            ? QStringLiteral("user-") + uploads.value(job.uploadId).sha256.left(16)
            : QString();
        if (!book.isEmpty() && !books.contains(book))
            books.append(book);
    }
    return books;
}

QString CloudServiceState::addJobOfDevice(const QString &account, const QString &deviceId,
                                          const QString &bookId, double progress)
{
    // Adds a job as if another device of the account had started it, with no upload behind it. Its
    // one-step script repeats, so the job stays in processing at the given progress until endJob
    // replaces the script.
    Job job;
    job.id = QStringLiteral("job-%1").arg(nextJob++);
    job.account = account;
    job.deviceId = deviceId;
    job.bookId = bookId;
    job.fileName = bookId + QStringLiteral(".pdf");
    job.script = { QJsonObject {
        { "stage", "processing" }, { "progress", progress }, { "overallProgress", progress } } };
    job.stage = QStringLiteral("processing");
    job.createdMs = QDateTime::currentMSecsSinceEpoch();
    jobs.insert(job.id, job);
    jobOrder.append(job.id);
    if (onChanged)
        onChanged();
    return job.id;
}

void CloudServiceState::endJob(const QString &jobId, const QByteArray &result,
                               const std::optional<QString> &failureCode)
{
    const auto it = jobs.find(jobId);
    // An unknown or already deleted job is ignored, without a change notice.
    if (it == jobs.end())
        return;
    const QJsonObject end = failureCode
        ? QJsonObject { { "stage", "failed" }, { "failureCode", *failureCode } }
        : QJsonObject { { "stage", "completed" }, { "overallProgress", 1.0 } };
    // The final step alone is not enough: nextStatus looks at the fault and at a refusal before
    // the script, so both are cleared, and polls returns to the start of the new script.
    it->script = { end };
    it->polls = 0;
    it->fault.reset();
    // With no processing state, the content endpoint does not limit the result to one delivery.
    it->processing = Processing::None;
    // Setting the stage here makes the content available without a status poll in between.
    it->stage = end.value("stage").toString();
    it->result = failureCode ? QByteArray() : result;
    it->failureCode = failureCode.value_or(QString());
    if (onChanged)
        onChanged();
}

QJsonObject CloudServiceState::toJson(const QString &resultsDir) const
{
    // Saves the jobs in their order, the counters and the processed books. The result bytes go
    // into files named after the job id, and the JSON notes just whether there is one. Uploads,
    // queued faults and the faults of jobs are not part of it.
    QDir().mkpath(resultsDir);
    QJsonArray kept;
    for (const QString &id : jobOrder) {
        const Job &job = jobs[id];
        // A result never changes once made: written once.
        const QString resultPath = QDir(resultsDir).filePath(id + QStringLiteral(".folivo"));
        if (!job.result.isEmpty() && !QFileInfo::exists(resultPath)) {
            // QSaveFile replaces the target only on commit, so an interrupted write leaves no half
            // result that the existence check would later accept.
            QSaveFile file(resultPath);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(job.result);
                file.commit();
            }
        }
        QJsonArray script;
        for (const QJsonObject &step : job.script)
            script.append(step);
        const char *processing = job.processing == Processing::Running ? "running"
            : job.processing == Processing::Done                       ? "done"
            : job.processing == Processing::Refused                    ? "refused"
                                                                       : "none";
        kept.append(QJsonObject { { "id", job.id },
                                  { "uploadId", job.uploadId },
                                  { "script", script },
                                  { "polls", job.polls },
                                  { "stage", job.stage },
                                  { "fileName", job.fileName },
                                  { "account", job.account },
                                  { "deviceId", job.deviceId },
                                  { "processing", processing },
                                  { "bookId", job.bookId },
                                  { "failureCode", job.failureCode },
                                  { "deliveries", job.deliveries },
                                  { "createdMs", double(job.createdMs) },
                                  { "hasResult", !job.result.isEmpty() } });
    }
    QJsonObject processed;
    for (auto it = processedBooks.cbegin(); it != processedBooks.cend(); ++it)
        processed.insert(it.key(), QJsonArray::fromStringList(it.value().values()));
    return QJsonObject { { "nextUpload", nextUpload },
                         { "nextJob", nextJob },
                         { "jobs", kept },
                         { "processedBooks", processed } };
}

void CloudServiceState::restore(const QJsonObject &json, const QString &resultsDir)
{
    // Taking the larger number keeps new ids clear of both the saved and the current ones: with 3
    // here and 7 saved, the next upload is "up-7". A missing counter reads as 1 and changes
    // nothing.
    nextUpload = std::max(nextUpload, json.value("nextUpload").toInt(1));
    nextJob = std::max(nextJob, json.value("nextJob").toInt(1));
    for (const QJsonValue &value : json.value("jobs").toArray()) {
        const QJsonObject o = value.toObject();
        Job job;
        job.id = o.value("id").toString();
        // An entry without an id could not be addressed by any route, so it is dropped.
        if (job.id.isEmpty())
            continue;
        job.uploadId = o.value("uploadId").toString();
        for (const QJsonValue &step : o.value("script").toArray())
            job.script.append(step.toObject());
        job.polls = o.value("polls").toInt();
        job.stage = o.value("stage").toString();
        job.fileName = o.value("fileName").toString();
        job.account = o.value("account").toString();
        job.deviceId = o.value("deviceId").toString();
        job.bookId = o.value("bookId").toString();
        job.failureCode = o.value("failureCode").toString();
        job.deliveries = o.value("deliveries").toInt();
        job.createdMs = qint64(o.value("createdMs").toDouble());
        const QString processing = o.value("processing").toString();
        // "running" and unknown texts both end up as Refused. Such a job then reports "failed" at
        // the next poll instead of waiting for a worker that does not exist in this run.
        job.processing = processing == QLatin1String("done") ? Processing::Done
            : processing == QLatin1String("refused")         ? Processing::Refused
            : processing == QLatin1String("none")            ? Processing::None
                                                             : Processing::Refused;
        // The worker of a job still processing went with the last run.
        if (processing == QLatin1String("running"))
            job.failureCode = QStringLiteral("unknown");
        if (o.value("hasResult").toBool()) {
            QFile file(QDir(resultsDir).filePath(job.id + QStringLiteral(".folivo")));
            // If the file cannot be opened, the job is still restored, with an empty result.
            if (file.open(QIODevice::ReadOnly))
                job.result = file.readAll();
        }
        // A job already present is replaced by the saved one but keeps its place, so an id is not
        // listed twice.
        if (!jobs.contains(job.id))
            jobOrder.append(job.id);
        jobs.insert(job.id, job);
    }
    const QJsonObject processed = json.value("processedBooks").toObject();
    for (auto it = processed.begin(); it != processed.end(); ++it)
        for (const QJsonValue &book : it.value().toArray())
            processedBooks[it.key()].insert(book.toString());
}

namespace CloudRoutes {

std::shared_ptr<CloudServiceState> install(ServiceDouble &service)
{
    auto state = std::make_shared<CloudServiceState>();
    // Handlers use this plain pointer. It stays valid because the guarded routes registered on the
    // same double hold the shared pointer.
    CloudServiceState *s = state.get();
    ServiceDouble *double_ = &service;
    // Every endpoint of the service needs a session, one not ended.
    const auto guarded = [state, double_](ServiceDouble::Responder responder) {
        return [state, double_, responder](const ServiceRequest &r) {
            // Looked up per request, so revoking a token takes effect on the next call. The check
            // comes before the wrapped responder, so a refused request does not use up a queued
            // fault.
            if (r.bearerToken().isEmpty()
                || double_->accounts().isRevokedToken(QString::fromUtf8(r.bearerToken())))
                return code(401, QStringLiteral("unauthorized"));
            return responder(r);
        };
    };

    service.on("POST", QStringLiteral("/api/cloud/uploads/from-account-file"),
               guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("adopt"), r))
                       return *fault;
                   const QJsonObject body = r.json().object();
                   const QString sha = body.value("sha256").toString();
                   const qint64 size = integer(body.value("byteSize"));
                   // Hash and size must both match the stored original. A missing size arrives as
                   // -1 and so does not match a real one.
                   if (!s->accountOriginals.contains(sha) || s->accountOriginals.value(sha) != size)
                       return code(404, QStringLiteral("account_original_not_found"));
                   // Counts down per matching request: with 2, the first two answer "not ready"
                   // and the third adopts the file. Requests for unknown files do not use up the
                   // count.
                   if (s->notReadyAnswers > 0) {
                       --s->notReadyAnswers;
                       return code(404, QStringLiteral("account_original_not_ready"));
                   }
                   CloudServiceState::Upload upload;
                   upload.id = QStringLiteral("up-%1").arg(s->nextUpload++);
                   upload.sha256 = sha;
                   upload.byteSize = size;
                   // An adopted upload is complete from the start and has no parts. The adopted
                   // flag keeps the digest endpoint from starting a worker, which would have no
                   // bytes to process.
                   upload.completed = true;
                   upload.adopted = true;
                   s->uploads.insert(upload.id, upload);
                   return ServiceReply::json(QJsonObject { { "id", upload.id } });
               }));

    service.on("POST", QStringLiteral("/api/cloud/uploads"), guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("createUpload"), r))
                       return *fault;
                   const QJsonObject body = r.json().object();
                   const qint64 size = integer(body.value("byteSize"));
                   // A negative size also covers a missing or non-numeric byteSize, which
                   // integer() turns into -1.
                   if (!body.value("fileName").isString() || !body.value("sha256").isString()
                       || !body.value("contentType").isString() || size < 0)
                       return code(400, QStringLiteral("invalid_request"));
                   // The upload of the same file still under way goes on.
                   for (const CloudServiceState::Upload &open : std::as_const(s->uploads))
                       if (!open.completed && open.sha256 == body.value("sha256").toString()
                           && open.byteSize == size)
                           return ServiceReply::json(
                               QJsonObject { { "id", open.id },
                                             { "partSize", double(open.partSize) },
                                             { "partCount", double(open.partCount) } });
                   // Reached when no open upload has the same hash and size. A completed upload
                   // does not count as open, so sending the same file again gets a new id.
                   CloudServiceState::Upload upload;
                   upload.id = QStringLiteral("up-%1").arg(s->nextUpload++);
                   upload.fileName = body.value("fileName").toString();
                   upload.byteSize = size;
                   upload.sha256 = body.value("sha256").toString();
                   upload.contentType = body.value("contentType").toString();
                   upload.partSize = s->partSize;
                   // Rounds up: 10 bytes in parts of 4 give (10 + 3) / 4 = 3 parts. An empty file
                   // would give 0, so the minimum of 1 still lets the client send one empty part.
                   upload.partCount = std::max<qint64>(1, (size + s->partSize - 1) / s->partSize);
                   s->uploads.insert(upload.id, upload);
                   return ServiceReply::json(
                       QJsonObject { { "id", upload.id },
                                     { "partSize", double(upload.partSize) },
                                     { "partCount", double(upload.partCount) } });
               }));

    service.on("GET", QStringLiteral("/api/cloud/uploads/{id}"),
               guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("uploadStatus"), r))
                       return *fault;
                   const auto it = s->uploads.constFind(r.capture("id"));
                   if (it == s->uploads.cend())
                       return code(404, QStringLiteral("not_found"));
                   return ServiceReply::json(uploadStatusOf(*it));
               }));

    service.on("POST", QStringLiteral("/api/cloud/uploads/{id}/parts"),
               guarded([s, double_](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("parts"), r))
                       return *fault;
                   const auto it = s->uploads.constFind(r.capture("id"));
                   if (it == s->uploads.cend())
                       return code(404, QStringLiteral("not_found"));
                   const QJsonArray numbers = r.json().object().value("partNumbers").toArray();
                   // The limit applies to the numbers as listed, before invalid ones are dropped.
                   if (numbers.size() > 20)
                       return code(400, QStringLiteral("too_many_parts"));
                   QJsonArray parts;
                   for (const QJsonValue &value : numbers) {
                       const qint64 n = integer(value);
                       // Numbers outside the upload are left out without an error, so the reply
                       // can hold fewer parts than were asked for.
                       if (n < 1 || n > it->partCount)
                           continue;
                       // The URL carries the signature in its query, because the PUT route behind
                       // it checks that instead of a bearer token.
                       const QUrl url = double_->url(QStringLiteral("/presigned/%1/%2?signature=%3")
                                                         .arg(it->id)
                                                         .arg(n)
                                                         .arg(s->signature));
                       parts.append(
                           QJsonObject { { "partNumber", double(n) }, { "url", url.toString() } });
                   }
                   return ServiceReply::json(QJsonObject { { "parts", parts } });
               }));

    // Takes the bytes of one part. It is registered without the session guard, as a presigned URL
    // has to work by itself.
    service.on("PUT", QStringLiteral("/presigned/{id}/{part}"), [s](const ServiceRequest &r) {
        if (auto fault = takeFault(*s, QStringLiteral("put"), r))
            return *fault;
        // Compared with the signature in force now, so a test that changes it makes the URLs
        // handed out earlier answer 403 and the client has to ask for new ones.
        if (r.queryValue(QStringLiteral("signature")) != s->signature)
            return code(403, QStringLiteral("signature_mismatch"));
        const auto it = s->uploads.find(r.capture("id"));
        // Text that is not a number converts to 0 and is refused by the lower bound.
        const qint64 n = r.capture("part").toLongLong();
        if (it == s->uploads.end() || n < 1 || n > it->partCount)
            return code(404, QStringLiteral("not_found"));
        // Sending the same part again replaces its bytes, so a retry after a lost reply does no
        // harm.
        it->parts.insert(n, r.body);
        return ServiceReply::status(200).withHeader("ETag", etagOf(r.body));
    });

    service.on(
        "POST", QStringLiteral("/api/cloud/uploads/{id}/complete"),
        guarded([s](const ServiceRequest &r) {
            if (auto fault = takeFault(*s, QStringLiteral("complete"), r))
                return *fault;
            const auto it = s->uploads.find(r.capture("id"));
            if (it == s->uploads.end())
                return code(404, QStringLiteral("not_found"));
            const QJsonArray listed = r.json().object().value("parts").toArray();
            // A list that is too short or too long is refused before any hashing.
            if (listed.size() != it->partCount)
                return code(400, QStringLiteral("invalid_parts"));
            QCryptographicHash sha(QCryptographicHash::Sha256);
            qint64 size = 0;
            for (qsizetype i = 0; i < listed.size(); ++i) {
                const QJsonObject part = listed.at(i).toObject();
                const qint64 n = integer(part.value("partNumber"));
                // Entry 0 must be part 1, entry 1 part 2 and so on, which rules out gaps, repeats
                // and a wrong order. The tag must be the bare MD5 of the bytes held now, so a tag
                // from before a part was replaced is refused.
                if (n != i + 1 || !it->parts.contains(n)
                    || part.value("etag").toString().toLatin1()
                        != etagOf(it->parts.value(n)).mid(1).chopped(1))
                    return code(400, QStringLiteral("invalid_parts"));
                // Feeding the parts in ascending order gives the hash of the whole file without
                // joining it in memory.
                sha.addData(it->parts.value(n));
                size += it->parts.value(n).size();
            }
            // The hash is compared as lowercase hex text, so the client must have announced it in
            // that form. On a mismatch the upload stays open with its parts, and the client can
            // replace them and complete again.
            if (size != it->byteSize || QString::fromLatin1(sha.result().toHex()) != it->sha256)
                return code(409, QStringLiteral("hash_mismatch"));
            it->completed = true;
            return ServiceReply::json(QJsonObject { { "id", it->id }, { "status", "completed" } });
        }));

    service.on(
        "POST", QStringLiteral("/api/cloud/uploads/{id}/digest"),
        guarded([s, double_](const ServiceRequest &r) {
            if (auto fault = takeFault(*s, QStringLiteral("digest"), r))
                return *fault;
            const auto it = s->uploads.constFind(r.capture("id"));
            if (it == s->uploads.cend())
                return code(404, QStringLiteral("not_found"));
            if (!it->completed)
                return code(409, QStringLiteral("upload_incomplete"));
            CloudServiceState::Job job;
            job.request = r.json().object();
            std::optional<CloudServiceState::Profile> profile;
            // The profile matters only when uploads are really processed; otherwise it is not even
            // checked. A missing key takes the default, while a value that is not a string becomes
            // empty text and answers 400. This happens before a job number is used up.
            if (s->processUploads) {
                const QJsonValue given = job.request.value("embeddingProfile");
                profile = CloudServiceState::parseProfile(
                    given.isUndefined() ? CloudServiceState::defaultProfile : given.toString());
                if (!profile)
                    return code(400, QStringLiteral("invalid_request"));
            }
            job.id = QStringLiteral("job-%1").arg(s->nextJob++);
            job.uploadId = it->id;
            // Script and result are copied into the job, so later changes to the state affect just
            // the jobs started afterwards.
            job.script = s->script;
            job.result = s->result;
            job.fileName = it->fileName;
            job.account = accountOf(*double_, r);
            // Picked once, by the file name. A pattern added later does not reach a job that
            // already exists.
            job.fault = s->jobFaultFor(it->fileName);
            job.createdMs = QDateTime::currentMSecsSinceEpoch();
            job.deviceId = QString::fromUtf8(r.header("X-Device-Id"));
            // Faults that dictate the status themselves need no worker. Twice and Hold still need
            // a real result to deliver, so those jobs are processed.
            const bool scripted = job.fault
                && job.fault->kind != CloudServiceState::JobFault::Kind::Twice
                && job.fault->kind != CloudServiceState::JobFault::Kind::Hold;
            if (profile && !it->adopted && !scripted) {
                job.processing = CloudServiceState::Processing::Running;
                // The id comes from the first 16 characters of the file's hash, so the same file
                // gives the same book in another job.
                job.bookId = QStringLiteral("user-") + it->sha256.left(16);
                QByteArray bytes;
                for (const QByteArray &part : std::as_const(it->parts))
                    bytes.append(part);
                if (!s->worker)
                    s->worker = std::make_shared<DigestWorker>();
                const QString id = job.id;
                // The worker belongs to the state: it never calls back
                // once the state is gone.
                s->worker->start(id, bytes, it->fileName, profile->modelId, profile->dimension,
                                 [s, id](const DigestWorker::Outcome &outcome) {
                                     // The job is looked up again by its id, because the client
                                     // may have deleted it while the worker ran; its outcome is
                                     // then dropped.
                                     const auto found = s->jobs.find(id);
                                     if (found == s->jobs.end())
                                         return;
                                     if (outcome.ok) {
                                         found->processing = CloudServiceState::Processing::Done;
                                         found->result = outcome.package;
                                         // From here on, a reimport of this book by the same
                                         // account needs no new import.
                                         s->processedBooks[found->account].insert(found->bookId);
                                     } else {
                                         found->processing = CloudServiceState::Processing::Refused;
                                         found->failureCode = outcome.failureCode;
                                     }
                                     if (s->onProcessed)
                                         s->onProcessed(*found);
                                     if (s->onChanged)
                                         s->onChanged();
                                 });
            }
            // The map and the order list are filled together, and before the change notice, so a
            // listener that saves the state finds the new job.
            s->jobs.insert(job.id, job);
            s->jobOrder.append(job.id);
            if (s->onChanged)
                s->onChanged();
            return ServiceReply::json(QJsonObject { { "jobId", job.id } });
        }));

    service.on("GET", QStringLiteral("/api/cloud/jobs/{id}"), guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("status"), r))
                       return *fault;
                   const auto it = s->jobs.find(r.capture("id"));
                   if (it == s->jobs.end())
                       return code(404, QStringLiteral("not_found"));
                   // A poll has an effect: it can advance the script or the waiting progress, so
                   // two polls may give different answers.
                   QJsonObject status = nextStatus(*it);
                   status.insert("id", it->id);
                   const QString stage = status.value("stage").toString();
                   // The stage is remembered because the content endpoint and the active list go
                   // by it. Listeners hear of a change of stage, not of progress within one.
                   const bool moved = stage != it->stage;
                   it->stage = stage;
                   if (moved && s->onChanged)
                       s->onChanged();
                   return ServiceReply::json(status);
               }));

    // An exchange, so a delivery counts once the whole result went out.
    service.onExchange(
        "GET", QStringLiteral("/api/cloud/jobs/{id}/content"),
        [s, double_](ServiceExchange *exchange) {
            const ServiceRequest &r = exchange->request();
            // Repeats the session check by hand, since the guard wraps responders that return a
            // reply, while this handler answers through the exchange.
            if (r.bearerToken().isEmpty()
                || double_->accounts().isRevokedToken(QString::fromUtf8(r.bearerToken())))
                return exchange->respond(code(401, QStringLiteral("unauthorized")));
            const QString id = r.capture("id");
            const auto it = s->jobs.find(id);
            // Read before the fault is taken, so that a fault can build a damaged or partial reply
            // from the real bytes. An unknown job gives it an empty array.
            const QByteArray result = it == s->jobs.end() ? QByteArray() : it->result;
            if (auto fault = takeFault(*s, QStringLiteral("content"), r, result))
                return exchange->respond(*fault);
            if (it == s->jobs.end())
                return exchange->respond(code(404, QStringLiteral("not_found")));
            // Goes by the stage last stored, so after the worker is done the client must still
            // poll the status once before the content is served.
            if (!isFinished(it->stage))
                return exchange->respond(code(404, QStringLiteral("not_ready")));
            const bool processed = it->processing == CloudServiceState::Processing::Done;
            const bool twice
                = it->fault && it->fault->kind == CloudServiceState::JobFault::Kind::Twice;
            // A result made by the worker is gone after one complete delivery, unless the job has
            // the Twice fault. Scripted results can be fetched repeatedly.
            if (processed && it->deliveries > 0 && !twice)
                return exchange->respond(code(410, QStringLiteral("digest_synced")));
            const ServiceReply reply = CloudServiceState::resultReply(r, result);
            // A HEAD request or a range that stops short does not count, so a client that lost the
            // connection can still fetch the rest. Delivery is counted on the finished signal, not
            // when the reply is built.
            if (processed && r.method != "HEAD" && reachesTheEnd(reply))
                QObject::connect(exchange, &ServiceExchange::finished, [s, id] {
                    // The job may be deleted while its result is being sent, hence the new lookup
                    // instead of the iterator from above.
                    if (const auto job = s->jobs.find(id); job != s->jobs.end()) {
                        ++job->deliveries;
                        if (s->onChanged)
                            s->onChanged();
                    }
                });
            // Comes after the connection above, so that a reply finishing quickly cannot slip past
            // the delivery count.
            exchange->respond(reply);
        });

    service.on("DELETE", QStringLiteral("/api/cloud/uploads/{id}"),
               guarded([s](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("deleteUpload"), r))
                       return *fault;
                   // Jobs made from the upload stay, since each one holds its own copy of the file
                   // name and result.
                   if (s->uploads.remove(r.capture("id")) == 0)
                       return code(404, QStringLiteral("not_found"));
                   return ServiceReply::noContent();
               }));

    service.on(
        "DELETE", QStringLiteral("/api/cloud/jobs/{id}"), guarded([s](const ServiceRequest &r) {
            if (auto fault = takeFault(*s, QStringLiteral("deleteJob"), r))
                return *fault;
            if (s->jobs.remove(r.capture("id")) == 0)
                return code(404, QStringLiteral("not_found"));
            // Must go with the removal from the map: lastJob and toJson look up the jobs through
            // this list.
            s->jobOrder.removeAll(r.capture("id"));
            // Stops the processing of the deleted job. There may be no worker yet if no upload was
            // processed in this run.
            if (s->worker)
                s->worker->stop(r.capture("id"));
            if (s->onChanged)
                s->onChanged();
            return ServiceReply::json(QJsonObject { { "stage", "failed" }, { "cancelled", true } });
        }));

    service.on("POST", QStringLiteral("/api/cloud/books/{id}/reimport"),
               guarded([s, double_](const ServiceRequest &r) {
                   if (auto fault = takeFault(*s, QStringLiteral("reimport"), r))
                       return *fault;
                   const QString account = accountOf(*double_, r);
                   const QString book = r.capture("id");
                   // The optional hook is asked first and may settle the matter by itself. Next
                   // come the account's processed books, then its expired ones, so a book in both
                   // sets needs no new import. A book found nowhere answers 404.
                   if (s->reimportSyncRecord && s->reimportSyncRecord(account, book))
                       return ServiceReply::json(QJsonObject { { "requiresNewImport", false } });
                   if (s->processedBooks.value(account).contains(book))
                       return ServiceReply::json(QJsonObject { { "requiresNewImport", false } });
                   if (s->expiredBooks.value(account).contains(book))
                       return ServiceReply::json(QJsonObject { { "requiresNewImport", true } });
                   return code(404, QStringLiteral("not_found"));
               }));

    service.on(
        "POST", QStringLiteral("/api/cloud/embed-query"), guarded([s](const ServiceRequest &r) {
            if (auto fault = takeFault(*s, QStringLiteral("embed"), r))
                return *fault;
            const QJsonObject body = r.json().object();
            // Trimming makes a query of blanks count as empty, which answers 400.
            const QString query = body.value("query").toString().trimmed();
            const QJsonValue given = body.value("profile");
            const std::optional<CloudServiceState::Profile> profile
                = CloudServiceState::parseProfile(
                    given.isUndefined() ? CloudServiceState::defaultProfile : given.toString());
            if (query.isEmpty() || !profile)
                return code(400, QStringLiteral("invalid_request"));
            QJsonArray vector;
            // Uses the requested dimension, and the reply echoes the full profile name with it, so
            // the client can check that the vector fits its index.
            for (const float v : DigestVectors::embed(query, profile->dimension))
                vector.append(double(v));
            return ServiceReply::json(QJsonObject { { "vector", vector },
                                                    { "profile", profile->name },
                                                    { "dim", profile->dimension } });
        }));

    return state;
}

} // namespace CloudRoutes

} // namespace folivo
