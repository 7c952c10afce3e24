/*
 * Takes a book file through the cloud service to a finished result: it hashes the file, adopts an
 * original the account already holds or uploads the file in parts, creates a job on that upload,
 * waits for it and downloads the outcome. digestFile walks the whole path, while resumeJob joins
 * at the wait with a known job id. Both read the session token once, call startRun before the
 * first step and end through endRun or waitAndDownload. The service steps build a ServiceCall and
 * hand it to send, which repeats gateway failures; the queue and job-in-flight waits wrap whole
 * steps from outside. Cancellation tokens and the current upload and job ids are shared state of
 * one run, so a client carries one run at a time, and cancel() uses those ids to withdraw what the
 * run left on the service.
 */
#include "cloud/processing/CloudDigestClient.h"
#include "platform/Json.h"

#include "import/LocalReadingImporter.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Sha256.h"
#include "service/GatewayFailure.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporting.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace folivo {

namespace {

} // namespace

// The clock comes from m_services and not from the parameter, which has been moved from by then,
// so m_services has to be declared before m_clock. The transport is dereferenced here and must not
// be null.
CloudDigestClient::CloudDigestClient(Services services, Config config, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_config(config)
    , m_clock(&m_services.transport->clock())
{
    // Without it every job would fail as signed out: a wiring fault.
    if (!m_services.token)
        qFatal("CloudDigestClient was built without the session's token");
}

CloudDigestClient::~CloudDigestClient()
{
    // The caller's token may live longer than this client; without this the registration made in
    // startRun would stay on it.
    if (m_taskCallback)
        m_task.removeCallback(m_taskCallback);
}

QUrl CloudDigestClient::baseURL() const { return m_services.transport->baseURL(); }

QString CloudDigestClient::downloadsFolder() const
{
    // A folder given with the services takes precedence over the application's own temporary
    // folder.
    const QString temp = m_services.tempDir.isEmpty() ? AppPaths::tempDir() : m_services.tempDir;
    return temp + QLatin1Char('/') + downloadsFolderName;
}

// --- run state and waits

void CloudDigestClient::startRun(CancellationToken taskCancel)
{
    // The registration belongs to the old token, so it has to be removed before m_task is replaced
    // below.
    if (m_taskCallback)
        m_task.removeCallback(m_taskCallback);
    m_isCancelled = false;
    // A cancelled token stays cancelled, so a new run needs a fresh one; with the old one, a
    // cancel() of the previous run would stop this run at its first wait or request.
    m_run = CancellationToken();
    m_task = std::move(taskCancel);
    // The caller's cancellation stops what is in flight, as cancel() does.
    const CancellationToken run = m_run;
    // The callback holds a copy of the run's token and not the client, so it has no member to
    // reach when the caller cancels from elsewhere.
    m_taskCallback = m_task.onCancel([run] { run.cancel(); });
    m_currentUploadId.reset();
    m_currentJobId.reset();
}

// Three sources count: the flag set by cancel(), the caller's token, and the run's token. Steps
// ask this after a suspension, because a reply can arrive successfully although the run was
// stopped meanwhile.
bool CloudDigestClient::runCancelled() const
{
    return m_isCancelled || m_task.isCancelled() || m_run.isCancelled();
}

QCoro::Task<bool> CloudDigestClient::sleep(double seconds)
{
    // Rounded to whole milliseconds: 3.0 becomes 3000, and anything below half a millisecond
    // becomes 0.
    const auto duration = std::chrono::milliseconds(qint64(std::llround(seconds * 1000.0)));
    const bool slept = co_await m_clock->sleepFor(duration, m_run);
    // False means stopped, whether the wait was cut short or the cancellation came just as it
    // ended. Callers turn it into a cancelled failure.
    co_return slept && !runCancelled();
}

// The exit for failures once startRun has been called. It forgets the ids, so a later cancel() has
// nothing to withdraw for a run that is over.
CloudDigestFailure CloudDigestClient::endRun(const CloudDigestFailure &failure)
{
    m_currentUploadId.reset();
    m_currentJobId.reset();
    // A request of ours that the cancellation aborted fails as a transport
    // error; the run was cancelled, not cut off.
    if (runCancelled() && failure.is(CloudDigestError::Case::network))
        return CloudDigestFailure::cancelled();
    // Other failures keep their meaning even in a cancelled run: a file that is too large is still
    // reported as such.
    return failure;
}

// --- the request routine

ServiceCall CloudDigestClient::makeCall(const QString &path, const QByteArray &method,
                                        const QString &token, std::optional<QByteArray> body) const
{
    ServiceCall call;
    // Callers that address an id pass an empty path and replace the url with idAddress afterwards.
    call.url = m_services.transport->endpoint(path);
    call.method = method;
    call.body = std::move(body);
    // The token handed in is used as it is, so the steps of a run go out under the session the run
    // began with, even if the session's token changes on the way.
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = token;
    call.notices = ServiceCall::Notices::Inspector;
    return call;
}

// "api/cloud/uploads/<id><suffix>": the id is one path segment.
QUrl CloudDigestClient::idAddress(const QString &prefix, const QString &id,
                                  const QString &suffix) const
{
    QUrl url = m_services.transport->endpoint(prefix, id);
    // The path is read fully encoded and set in tolerant mode so that escapes inside the id
    // survive. A fully decoded path would turn an escaped slash, %2F, into a separator and split
    // the id in two.
    if (!suffix.isEmpty())
        url.setPath(url.path(QUrl::FullyEncoded) + suffix, QUrl::TolerantMode);
    return url;
}

void CloudDigestClient::report(const ServiceResponse &response, const QUrl &url,
                               const QByteArray &method) const
{
    // Analytics are optional, and statuses below 400 are no failure. As send calls this once per
    // reply, a 503 that is then repeated is reported too, once for each attempt.
    if (!m_services.analytics || response.statusCode < 400)
        return;
    const auto header = [&response](const QByteArray &name) { return response.header(name); };
    m_services.analytics->reportRequestFailure(response.statusCode, url, method, header,
                                               response.body, digestSource);
}

// Sends a call and repeats it on a retryable 503. A failure comes back for just two reasons, a
// cancellation or a service that stays unavailable; other replies, 4xx included, and lost
// connections come back as a Sent, because the steps judge them differently.
QCoro::Task<CloudResult<CloudDigestClient::Sent>> CloudDigestClient::send(ServiceCall call,
                                                                          CancellationToken cancel)
{
    const QList<std::chrono::seconds> &delays = ServiceTransport::retryDelays();
    const QUrl url = call.url;
    const QByteArray method = call.method;
    for (int retry = 0;; ++retry) {
        // The transport consumes the call it is given, so each attempt gets a copy and the
        // original keeps its body and token for the next one.
        ServiceCall attempt = call;
        APIResult<ServiceResponse> reply
            = co_await m_services.transport->send(std::move(attempt), cancel);
        if (!reply) {
            // An aborted request looks like a transport error, so the token is asked first to tell
            // a stop from a broken connection.
            if (cancel.isCancelled())
                co_return CloudDigestFailure::cancelled();
            Sent sent;
            sent.kind = ServiceTransport::isInvalidResponse(reply.error()) ? Sent::Kind::notHttp
                                                                           : Sent::Kind::transport;
            sent.transportError = reply.error().debugText();
            co_return sent;
        }
        report(*reply, url, method);
        if (reply->statusCode == 503) {
            // Method and body both take part in the decision: not every 503 may be repeated, since
            // a request that creates something could take effect twice.
            const bool retrySafe = isRetryableGatewayFailure(503, method, reply->body);
            // The retry number picks the delay. With three delays, retries 0, 1 and 2 wait and
            // send again, and the fourth 503 is final.
            if (retrySafe && retry < delays.size()) {
                const bool waited = co_await m_clock->sleepFor(delays.at(retry), cancel);
                if (!waited)
                    co_return CloudDigestFailure::cancelled();
                continue;
            }
            if (cancel.isCancelled())
                co_return CloudDigestFailure::cancelled();
            // The error carries whether a repeat would have been acceptable. As a 503 ends here,
            // the status checks of the individual steps do not see one.
            co_return CloudDigestFailure(CloudServiceUnavailableError { retrySafe });
        }
        Sent sent;
        sent.response = std::move(*reply);
        co_return sent;
    }
}

namespace {

// The creations of an upload and of a job are judged alike: the service's
// refusals first, then the record of a 2xx.
template <typename T> CloudResult<T> judgeCreation(const ServiceResponse &response)
{
    // The refusal has to be judged before decoding, so that an error body is not tried as a
    // record.
    if (const std::optional<CloudDigestError> refusal
        = CloudDigestRules::judgeCreateRefusal(response))
        return *refusal;
    if (std::optional<T> created = T::decode(response.body))
        return std::move(*created);
    // Reached when there was no refusal but the body does not decode, for example a success with
    // an empty body; it counts as a network failure.
    return CloudDigestError::network();
}

} // namespace

CloudResult<CreateDigestResponse>
CloudDigestClient::handleCreateDigestResponse(const ServiceResponse &response)
{
    return judgeCreation<CreateDigestResponse>(response);
}

// The common judgement for steps without refusals of their own; nullopt means a 2xx whose body may
// be read. The kind is tested first because the response is filled in only for a real reply. A
// step that gives a status its own meaning must test it before calling this.
std::optional<CloudDigestFailure> CloudDigestClient::plainRefusal(const Sent &sent)
{
    if (sent.kind != Sent::Kind::reply)
        return CloudDigestFailure(CloudDigestError::network());
    if (sent.response.statusCode == 401)
        return CloudDigestFailure(CloudDigestError::Case::notSignedIn);
    if (!sent.response.isSuccess())
        return CloudDigestFailure(CloudDigestError::network());
    return std::nullopt;
}

// --- hashing

QCoro::Task<CloudResult<CloudDigestClient::FileDigest>>
CloudDigestClient::fileSHA256(QString filePath)
{
    // What the worker hands back. It is turned into the run's failure types after the await,
    // outside the worker.
    struct Outcome
    {
        enum class Kind { done, missing, unreadable, cancelled } kind = Kind::done;
        FileDigest digest;
    };
    // Copies for the worker: the lambda captures the path and the two tokens but not the client,
    // so it reads no member from another thread.
    const CancellationToken run = m_run;
    const CancellationToken task = m_task;
    auto hash = [filePath, run, task]() -> Outcome {
        Outcome outcome;
        // A folder is treated like a missing file, as it has no bytes to hash.
        if (!QFileInfo::exists(filePath) || QFileInfo(filePath).isDir()) {
            outcome.kind = Outcome::Kind::missing;
            return outcome;
        }
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly)) {
            outcome.kind = Outcome::Kind::unreadable;
            return outcome;
        }
        Sha256::Hasher sha;
        QByteArray buffer(hashReadBytes, Qt::Uninitialized);
        for (;;) {
            // Asked before each block, so a cancellation takes effect after at most one read of
            // hashReadBytes, even in a large file.
            if (run.isCancelled() || task.isCancelled()) {
                outcome.kind = Outcome::Kind::cancelled;
                return outcome;
            }
            // A negative count is a read error and zero is the end of the file; mixing them up
            // would give a cut-off file a valid-looking hash.
            const qint64 read = file.read(buffer.data(), buffer.size());
            if (read < 0) {
                outcome.kind = Outcome::Kind::unreadable;
                return outcome;
            }
            if (read == 0)
                break;
            // Just the bytes read are added: the last block is usually shorter than the buffer,
            // and the rest of the buffer holds leftovers or uninitialised memory.
            sha.addData(QByteArrayView(buffer.constData(), read));
            // The size is counted from the hashed bytes and not asked from the file system, so
            // size and hash describe the same content even if the file changes meanwhile.
            outcome.digest.byteCount += read;
        }
        outcome.digest.sha256 = QString::fromLatin1(sha.result().toHex());
        return outcome;
    };
    const Outcome outcome = co_await QtConcurrent::run(std::move(hash));
    switch (outcome.kind) {
    case Outcome::Kind::done:
        co_return outcome.digest;
    case Outcome::Kind::cancelled:
        co_return CloudDigestFailure::cancelled();
    case Outcome::Kind::missing:
    case Outcome::Kind::unreadable:
        // Both cases share the network failure below; the run does not tell them apart.
        break;
    }
    co_return CloudDigestError::network();
}

// --- service steps

QCoro::Task<CloudResult<std::optional<QString>>>
CloudDigestClient::adoptAccountOriginal(QString sha256, qint64 byteSize, QString token,
                                        Progress progress)
{
    using Result = CloudResult<std::optional<QString>>;
    // Asks the service for an upload made from the account's own original, matched by hash and
    // size. A value is the new upload's id, an empty optional tells digestFile to upload the file
    // itself, and a failure ends the attempt. If adoption is not allowed, or nobody says that it
    // is, no request is sent.
    if (!m_services.adoptionAllowed || !m_services.adoptionAllowed())
        co_return Result(std::optional<QString>());
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far beyond a file
    // size.
    const QJsonObject request { { QStringLiteral("sha256"), sha256 },
                                { QStringLiteral("byteSize"), double(byteSize) } };
    const ServiceCall call = makeCall(QStringLiteral("api/cloud/uploads/from-account-file"), "POST",
                                      token, Json::qtCompact(request));
    if (progress)
        progress(CloudDigestProgress::uploading(0.0));

    // Waiting for the original makes sense while a sync may still bring it, so giving up takes two
    // idle sightings in a row. Idle at attempt 1 sets this and waits; idle again at attempt 2
    // falls back to an upload. A sync seen in between resets it and the count starts over.
    bool syncWasIdle = false;
    for (int attempt = 1;; ++attempt) {
        if (runCancelled())
            co_return CloudDigestFailure::cancelled();
        CloudResult<Sent> sent = co_await send(call, m_run);
        if (!sent) {
            // These two end the step. Other trouble with adoption falls back to the ordinary
            // upload, since adoption merely saves sending the bytes.
            if (sent.failure().isUnavailable() || sent.failure().isCancelled())
                co_return sent.failure();
            co_return runCancelled() ? Result(CloudDigestFailure::cancelled())
                                     : Result(std::optional<QString>());
        }
        if (runCancelled())
            co_return CloudDigestFailure::cancelled();
        if (sent->kind == Sent::Kind::notHttp)
            co_return Result(std::optional<QString>());
        if (sent->kind == Sent::Kind::transport)
            co_return Result(std::optional<QString>());
        const ServiceResponse &response = sent->response;
        // No fallback here: an upload would go out with the same token that was just refused.
        if (response.statusCode == 401)
            co_return CloudDigestError::of(CloudDigestError::Case::notSignedIn);
        if (response.isSuccess()) {
            const std::optional<QJsonObject> object = response.jsonObject();
            // The id is passed on unchecked, and digestFile tests it before it reaches an address.
            // A success without a text id counts as not adopted.
            if (object && object->value(QLatin1String("id")).isString())
                co_return Result(
                    std::optional<QString>(object->value(QLatin1String("id")).toString()));
            co_return Result(std::optional<QString>());
        }
        const std::optional<ServerErrorResponse> refusal
            = ServerErrorResponse::decode(response.body);
        const std::optional<QString> code = refusal ? refusal->code : std::nullopt;
        const int status = response.statusCode;
        // Status and code must both match; a 404 without this code means there is nothing to wait
        // for and falls through to the upload.
        if (status == 404 && code == QLatin1String("account_original_not_ready")) {
            CrashReporting::actionBreadcrumb(QStringLiteral("import.adopt.not_ready attempt=")
                                             + QString::number(attempt));
            // The last attempt gives up without another wait, so n attempts contain n - 1 waits of
            // three seconds: 5 attempts would wait 12 seconds.
            if (attempt == adoptionAttempts) {
                if (m_services.analytics)
                    m_services.analytics->track(
                        QStringLiteral("cloud_original_wait_fallback"),
                        { { QStringLiteral("stage"), QStringLiteral("wait_timeout") },
                          { QStringLiteral("source"), digestSource } });
                co_return Result(std::optional<QString>());
            }
            // Without an isSyncing function the sync counts as idle, so the second not-ready
            // answer ends the wait.
            const bool idleNow = !(m_services.isSyncing && m_services.isSyncing());
            if (idleNow && syncWasIdle)
                co_return Result(std::optional<QString>());
            syncWasIdle = idleNow;
            if (!co_await sleep(3.0))
                co_return CloudDigestFailure::cancelled();
            continue;
        }
        // Limits on size, storage, daily use and the queue are returned as failures instead of
        // starting an upload. A full queue does not end the run at once, because digestFile wraps
        // this step in withQueueRetry. Unknown codes fall through to the upload.
        if ((status == 400 || status == 413 || status == 429) && code) {
            using Case = CloudDigestError::Case;
            if (*code == QLatin1String("file_too_large"))
                co_return CloudDigestError::of(Case::fileTooLarge);
            if (*code == QLatin1String("sync_quota_exceeded"))
                co_return CloudDigestError::of(Case::storageFull);
            if (*code == QLatin1String("cloud_daily_limit"))
                co_return CloudDigestError::of(Case::dailyLimitReached);
            if (*code == QLatin1String("cloud_queue_full"))
                co_return CloudDigestError::of(Case::queueFull);
        }
        co_return Result(std::optional<QString>());
    }
}

QCoro::Task<CloudResult<CreateUploadResponse>>
CloudDigestClient::createUpload(QString filePath, qint64 byteSize, QString sha256, QString token)
{
    QString fileName = QFileInfo(filePath).fileName();
    // Lower case, so that "PDF" and "pdf" are looked up alike.
    const QString extension = QFileInfo(fileName).suffix().toLower();
    // A name without a known extension gets one from the file's content: "book" with the format
    // "epub" is sent as "book.epub", and "book.bak" as "book.bak.epub". The file on disk keeps its
    // name, and if nothing is recognised the name is sent unchanged.
    if (!CloudDigestRules::isKnownUploadExtension(extension)) {
        // Reads a few bytes of the file; the name only gains an extension.
        if (const std::optional<QString> format = LocalReadingImporter::sniffFormat(filePath))
            fileName += QLatin1Char('.') + *format;
    }
    CreateUploadRequest request;
    request.fileName = fileName;
    request.byteSize = byteSize;
    request.sha256 = sha256;
    // Derived from the name after the extension was added, so this has to follow the sniffing.
    request.contentType = CloudDigestRules::contentType(fileName);
    ServiceCall call = makeCall(QStringLiteral("api/cloud/uploads"), "POST", token,
                                Json::qtCompact(request.toJson()));
    CloudResult<Sent> sent = co_await send(std::move(call), m_run);
    if (!sent)
        co_return sent.failure();
    // Without a real reply there is no response to judge.
    if (sent->kind != Sent::Kind::reply)
        co_return CloudDigestError::network();
    co_return judgeCreation<CreateUploadResponse>(sent->response);
}

QCoro::Task<CloudResult<UploadStatusResponse>> CloudDigestClient::uploadStatus(QString uploadId,
                                                                               QString token)
{
    // The id is tested before it becomes part of an address; a bad one ends the step without a
    // request.
    if (!CloudDigestRules::isSafeServiceId(uploadId))
        co_return CloudDigestError::network();
    ServiceCall call = makeCall({}, "GET", token);
    call.url = idAddress(QStringLiteral("api/cloud/uploads"), uploadId);
    CloudResult<Sent> sent = co_await send(std::move(call), m_run);
    if (!sent)
        co_return sent.failure();
    if (const std::optional<CloudDigestFailure> refusal = plainRefusal(*sent))
        co_return *refusal;
    if (std::optional<UploadStatusResponse> status
        = UploadStatusResponse::decode(sent->response.body))
        co_return *status;
    co_return CloudDigestError::network();
}

QCoro::Task<CloudResult<QList<PresignedPartItem>>>
CloudDigestClient::requestPartURLs(QString uploadId, QList<qint64> partNumbers, QString token)
{
    // Addresses gathered over all batches, in the order the service lists them. Callers must look
    // them up by part number and not by position.
    QList<PresignedPartItem> parts;
    if (partNumbers.isEmpty())
        co_return parts;
    if (!CloudDigestRules::isSafeServiceId(uploadId))
        co_return CloudDigestError::network();
    // mid() cuts the last batch short by itself: with a batch of 100, 250 numbers would go out as
    // 100, 100 and 50. A failure in one batch discards those before it.
    for (qsizetype start = 0; start < partNumbers.size(); start += partUrlBatch) {
        QJsonArray batch;
        for (const qint64 number : partNumbers.mid(start, partUrlBatch))
            batch.append(double(number));
        ServiceCall call
            = makeCall({}, "POST", token,
                       Json::qtCompact(QJsonObject { { QStringLiteral("partNumbers"), batch } }));
        call.url
            = idAddress(QStringLiteral("api/cloud/uploads"), uploadId, QStringLiteral("/parts"));
        CloudResult<Sent> sent = co_await send(std::move(call), m_run);
        if (!sent)
            co_return sent.failure();
        if (const std::optional<CloudDigestFailure> refusal = plainRefusal(*sent))
            co_return *refusal;
        const std::optional<QJsonObject> object = sent->response.jsonObject();
        if (!object || !object->value(QLatin1String("parts")).isArray())
            co_return CloudDigestError::network();
        for (const QJsonValue &value : object->value(QLatin1String("parts")).toArray()) {
            const QJsonObject item = value.toObject();
            const QJsonValue number = item.value(QLatin1String("partNumber"));
            const QJsonValue url = item.value(QLatin1String("url"));
            // One malformed item rejects the whole answer. The comparison with floor() refuses a
            // number such as 2.5, which the cast below would silently turn into part 2. Whether
            // the requested numbers all came back is left to uploadFile.
            if (!value.isObject() || !number.isDouble() || !url.isString()
                || number.toDouble() != std::floor(number.toDouble()))
                co_return CloudDigestError::network();
            parts.append(PresignedPartItem { qint64(number.toDouble()), url.toString() });
        }
    }
    co_return parts;
}

QCoro::Task<CloudStatus>
CloudDigestClient::completeUpload(QString uploadId, QList<CompletePartItem> parts, QString token)
{
    if (!CloudDigestRules::isSafeServiceId(uploadId))
        co_return CloudDigestError::network();
    QJsonArray list;
    // The list keeps the order it is given; uploadFile passes ascending part numbers.
    for (const CompletePartItem &part : parts)
        list.append(QJsonObject { { QStringLiteral("partNumber"), double(part.partNumber) },
                                  { QStringLiteral("etag"), part.etag } });
    ServiceCall call = makeCall({}, "POST", token,
                                Json::qtCompact(QJsonObject { { QStringLiteral("parts"), list } }));
    call.url
        = idAddress(QStringLiteral("api/cloud/uploads"), uploadId, QStringLiteral("/complete"));
    CloudResult<Sent> sent = co_await send(std::move(call), m_run);
    if (!sent)
        co_return sent.failure();
    // Has to come before plainRefusal, which would report the conflict as a plain network failure
    // and lose the hash mismatch.
    if (sent->kind == Sent::Kind::reply && sent->response.statusCode == 409)
        co_return CloudDigestError::of(CloudDigestError::Case::hashMismatch);
    if (const std::optional<CloudDigestFailure> refusal = plainRefusal(*sent))
        co_return *refusal;
    co_return CloudDone {};
}

QCoro::Task<CloudResult<CreateDigestResponse>>
CloudDigestClient::createDigest(QString uploadId, std::optional<QString> batchId, QString token)
{
    if (!CloudDigestRules::isSafeServiceId(uploadId))
        co_return CloudDigestError::network();
    QJsonObject body { { QStringLiteral("embeddingProfile"), embeddingProfile } };
    // Without a batch the key is left out of the body instead of being sent as null.
    if (batchId)
        body.insert(QStringLiteral("batchId"), *batchId);
    ServiceCall call = makeCall({}, "POST", token, Json::qtCompact(body));
    call.url = idAddress(QStringLiteral("api/cloud/uploads"), uploadId, QStringLiteral("/digest"));
    CloudResult<Sent> sent = co_await send(std::move(call), m_run);
    if (!sent)
        co_return sent.failure();
    if (sent->kind != Sent::Kind::reply)
        co_return CloudDigestError::network();
    // Refusals are returned as failures and not repeated here; withJobInFlightRetry around this
    // step decides on another try.
    co_return handleCreateDigestResponse(sent->response);
}

// --- retry policies

template <typename T>
QCoro::Task<CloudResult<T>>
CloudDigestClient::withQueueRetry(std::function<QCoro::Task<CloudResult<T>>()> step,
                                  Progress progress, bool reportQueued)
{
    // The budget counts attempts, the first included: a budget of 3 runs the step three times with
    // two waits between. The step runs at least once, even with a budget of 0.
    const qint64 budget = CloudDigestRules::queueAttemptBudget(m_config.queueRetryInterval,
                                                               m_config.queueRetryMaxWait);
    for (qint64 attempt = 0;; ++attempt) {
        CloudResult<T> result = co_await step();
        // A full queue is the one failure repeated here; success and other failures go straight
        // back.
        if (result || !result.failure().is(CloudDigestError::Case::queueFull))
            co_return result;
        // The budget is used up, so the last full-queue failure itself is returned and no wait is
        // spent on it.
        if (attempt + 1 >= budget)
            co_return result;
        if (reportQueued && progress)
            progress(CloudDigestProgress::processing(QStringLiteral("queued"), 0));
        if (!co_await sleep(m_config.queueRetryInterval))
            co_return CloudDigestFailure::cancelled();
    }
}

template <typename T>
QCoro::Task<CloudResult<T>>
CloudDigestClient::withJobInFlightRetry(std::function<QCoro::Task<CloudResult<T>>()> step,
                                        Progress progress, bool reportQueued)
{
    // Repeats a step while another job is in flight, with a pause of 30 seconds. As with the
    // queue, there is no wait after the last attempt: with 4 attempts, 3 pauses.
    for (int attempt = 1;; ++attempt) {
        // The queue wait sits inside, so each round begins with a full queue budget. The step is
        // passed as a copy because the next round needs it again.
        CloudResult<T> result = co_await withQueueRetry<T>(step, progress, reportQueued);
        if (result || !result.failure().is(CloudDigestError::Case::jobInFlight))
            co_return result;
        if (attempt >= jobInFlightAttempts || runCancelled())
            co_return result;
        // A cancellation during the wait ends the run here: nothing more is
        // sent for a run that was stopped.
        if (!co_await sleep(30.0))
            co_return CloudDigestFailure::cancelled();
    }
}

// --- the run

bool CloudDigestClient::sessionReplaced() const
{
    // Compares the session's token now with the one the run began with. True needs two present,
    // differing tokens: signing out, which leaves no token or an empty one, is not a replacement,
    // and neither is the state before the first run.
    const std::optional<QString> now = m_services.token();
    return m_runToken && now && !now->isEmpty() && *now != *m_runToken;
}

// The arguments are taken by value because the coroutine outlives the call; references could
// dangle after the first suspension.
QCoro::Task<CloudResult<QString>> CloudDigestClient::digestFile(QString filePath,
                                                                std::optional<QString> batchId,
                                                                JobCreated onJobCreated,
                                                                Progress progress,
                                                                CancellationToken taskCancel)
{
    // Tested before startRun, so a call without a session returns directly and leaves the run
    // state as it was.
    const std::optional<QString> token = m_services.token();
    if (!token || token->isEmpty())
        co_return CloudDigestError::of(CloudDigestError::Case::notSignedIn);
    m_runToken = token;
    startRun(std::move(taskCancel));

    CloudResult<FileDigest> digest = co_await fileSHA256(filePath);
    if (!digest)
        co_return endRun(digest.failure());
    // Built from the first 16 hex digits of the hash, so the same bytes give the same id whatever
    // the file is called.
    m_currentCanonicalBookId = QStringLiteral("user-") + digest->sha256.left(16);
    // Judged by the bytes actually hashed, so an oversized file is read once but nothing of it is
    // sent.
    if (digest->byteCount > CloudDigestRules::maxFileBytes)
        co_return endRun(CloudDigestError::of(CloudDigestError::Case::fileTooLarge));
    if (runCancelled())
        co_return endRun(CloudDigestFailure::cancelled());

    const QString sha = digest->sha256;
    const qint64 bytes = digest->byteCount;
    const QString bearer = *token;
    // A plain function that starts a new coroutine per attempt. The values are copied into the
    // coroutine's own parameters, so a running step does not depend on the captures of this
    // function object.
    std::function<QCoro::Task<CloudResult<std::optional<QString>>>()> adopt
        = [this, sha, bytes, bearer, progress] {
              return adoptAccountOriginal(sha, bytes, bearer, progress);
          };
    CloudResult<std::optional<QString>> adopted
        = co_await withQueueRetry<std::optional<QString>>(std::move(adopt), progress, true);
    if (!adopted)
        co_return endRun(adopted.failure());

    QString uploadId;
    // Kept for later: it decides whether a queue wait at job creation is reported.
    const bool wasAdopted = adopted->has_value();
    if (wasAdopted) {
        if (!CloudDigestRules::isSafeServiceId(**adopted))
            co_return endRun(CloudDigestError::network());
        uploadId = **adopted;
        // From here cancel() can withdraw the adopted upload. On the other branch uploadFile sets
        // this itself.
        m_currentUploadId = uploadId;
        // No bytes have to be sent for an adopted original, so the upload counts as complete at
        // once.
        if (progress)
            progress(CloudDigestProgress::uploading(1.0));
    } else {
        CloudResult<QString> uploaded = co_await uploadFile(filePath, *digest, bearer, progress);
        if (!uploaded)
            co_return endRun(uploaded.failure());
        uploadId = *uploaded;
    }

    std::function<QCoro::Task<CloudResult<CreateDigestResponse>>()> create
        = [this, uploadId, batchId, bearer] { return createDigest(uploadId, batchId, bearer); };
    // After an adoption the creation's queue wait reports nothing.
    CloudResult<CreateDigestResponse> created = co_await withJobInFlightRetry<CreateDigestResponse>(
        std::move(create), progress, !wasAdopted);
    if (!created)
        co_return endRun(created.failure());
    const QString jobId = created->jobId;
    // The job id names the result files.
    if (!CloudDigestRules::isSafeServiceId(jobId))
        co_return endRun(CloudDigestError::network());
    // From here cancel() withdraws the job as well as the upload.
    m_currentJobId = jobId;
    // Awaited, so the caller's handling of the new id is finished before the wait for the job
    // begins.
    if (onJobCreated)
        co_await onJobCreated(jobId);
    // A cancellation may have come while the callback ran; without this the job would still be
    // polled.
    if (runCancelled())
        co_return endRun(CloudDigestFailure::cancelled());
    co_return co_await waitAndDownload(jobId, bearer, progress);
}

QCoro::Task<CloudResult<QString>> CloudDigestClient::uploadFile(QString filePath, FileDigest digest,
                                                                QString token, Progress progress)
{
    std::function<QCoro::Task<CloudResult<CreateUploadResponse>>()> create
        = [this, filePath, digest, token] {
              return createUpload(filePath, digest.byteCount, digest.sha256, token);
          };
    CloudResult<CreateUploadResponse> created
        = co_await withJobInFlightRetry<CreateUploadResponse>(std::move(create), progress, true);
    if (!created)
        co_return created.failure();
    const QString uploadId = created->id;
    const qint64 partSize = created->partSize;
    const qint64 partCount = created->partCount;
    // Nothing of the service's answer reaches an address, an offset or a
    // size unchecked.
    if (!CloudDigestRules::isSafeServiceId(uploadId)
        || !CloudDigestRules::partLayoutFits(partSize, partCount, digest.byteCount))
        co_return CloudDigestError::network();
    // Set after the id has passed the check and before the next request, so that a cancellation
    // during the part transfer can withdraw the upload.
    m_currentUploadId = uploadId;
    if (runCancelled())
        co_return CloudDigestFailure::cancelled();

    // Asks which parts the service already holds, so that those are not sent again.
    CloudResult<UploadStatusResponse> status = co_await uploadStatus(uploadId, token);
    if (!status)
        co_return status.failure();
    // Part number to etag, sorted by number. This becomes the list that completes the upload.
    QMap<qint64, QString> held;
    for (const UploadedPartItem &part : status->uploadedParts.value_or(QList<UploadedPartItem>()))
        if (part.partNumber >= 1 && part.partNumber <= partCount)
            held.insert(part.partNumber, part.etag);
    if (runCancelled())
        co_return CloudDigestFailure::cancelled();

    // Part numbers start at 1, not 0.
    QList<qint64> missing;
    for (qint64 number = 1; number <= partCount; ++number)
        if (!held.contains(number))
            missing.append(number);
    if (missing.isEmpty()) {
        if (progress)
            progress(CloudDigestProgress::uploading(1.0));
    } else {
        CloudResult<QList<PresignedPartItem>> addresses
            = co_await requestPartURLs(uploadId, missing, token);
        if (!addresses)
            co_return addresses.failure();
        QList<PartUploadSpec> specs;
        for (const qint64 number : missing) {
            const auto item = std::find_if(
                addresses->cbegin(), addresses->cend(),
                [number](const PresignedPartItem &p) { return p.partNumber == number; });
            // The specs are built in full before the transfer starts, so one absent or unusable
            // address ends the step before a part is sent.
            if (item == addresses->cend())
                co_return CloudDigestError::network();
            // Strict parsing makes a malformed address invalid instead of repairing it. Relative
            // addresses and schemes other than http and https, such as file, are refused.
            const QUrl url(item->url, QUrl::StrictMode);
            if (!url.isValid() || url.isRelative()
                || (url.scheme() != QLatin1String("http")
                    && url.scheme() != QLatin1String("https")))
                co_return CloudDigestError::network();
            PartUploadSpec spec;
            spec.partNumber = number;
            spec.url = url;
            spec.offset = quint64(number - 1) * quint64(partSize);
            // The last part takes what remains. For 2500 bytes in 3 parts of 1000, the offsets are
            // 0, 1000 and 2000 and the last size is 2500 - 2000 = 500. This relies on the layout
            // check above; too many parts would make the size negative.
            spec.size
                = number == partCount ? digest.byteCount - partSize * (partCount - 1) : partSize;
            specs.append(spec);
        }
        // Starts from what the service already has: with 1 of 4 parts held, progress begins at
        // 0.25.
        if (progress)
            progress(CloudDigestProgress::uploading(double(held.size()) / double(partCount)));
        qint64 completed = held.size();
        CloudStatus sent = co_await uploadParts(specs, filePath, partsInFlight, held, completed,
                                                partCount, progress);
        if (!sent)
            co_return sent.failure();
    }
    if (runCancelled())
        co_return CloudDigestFailure::cancelled();

    // Completion names the held parts as well as the newly sent ones, so held must contain the
    // etag of each part by now.
    QList<CompletePartItem> parts;
    for (auto it = held.cbegin(); it != held.cend(); ++it) // QMap: ascending part numbers
        parts.append(CompletePartItem { it.key(), it.value() });
    CloudStatus completed = co_await completeUpload(uploadId, parts, token);
    if (!completed)
        co_return completed.failure();
    // m_currentUploadId stays set, so a cancellation during job creation can still withdraw the
    // upload.
    co_return uploadId;
}

// The shared tail of digestFile and resumeJob. It passes its own failures through endRun, so both
// callers return its result unchanged.
QCoro::Task<CloudResult<QString>> CloudDigestClient::waitAndDownload(QString jobId, QString token,
                                                                     Progress progress)
{
    CloudStatus waited = co_await waitForJob(jobId, token, progress);
    if (!waited)
        co_return endRun(waited.failure());
    if (runCancelled())
        co_return endRun(CloudDigestFailure::cancelled());
    CloudResult<QString> downloaded = co_await downloadResult(jobId, token, progress);
    if (!downloaded)
        co_return endRun(downloaded.failure());
    // A finished run has nothing left to withdraw; with the ids still set, a late cancel() would
    // delete the upload and job on the service.
    m_currentUploadId.reset();
    m_currentJobId.reset();
    co_return downloaded;
}

QCoro::Task<CloudResult<QString>> CloudDigestClient::resumeJob(QString jobId, Progress progress,
                                                               CancellationToken taskCancel)
{
    const std::optional<QString> token = m_services.token();
    if (!token || token->isEmpty())
        co_return CloudDigestError::of(CloudDigestError::Case::notSignedIn);
    m_runToken = token;
    startRun(std::move(taskCancel));
    // Placed after startRun, so the refusal can leave through endRun like later failures.
    if (!CloudDigestRules::isSafeServiceId(jobId))
        co_return endRun(CloudDigestError::network());
    // Only the job is known here, so cancel() withdraws the job and no upload.
    m_currentJobId = jobId;
    // The caller's token may have been cancelled before the call; then not even the first status
    // request is sent.
    if (runCancelled())
        co_return endRun(CloudDigestFailure::cancelled());
    co_return co_await waitAndDownload(jobId, *token, progress);
}

// --- cancellation

void CloudDigestClient::cancel()
{
    // Set first, so code that resumes during this call already sees the run as stopped.
    m_isCancelled = true;
    // The ids are taken out before the token is cancelled, because a run resumed by it goes
    // through endRun, which clears them. Taking them also means a second cancel() finds none and
    // sends nothing.
    const std::optional<QString> uploadId = std::exchange(m_currentUploadId, std::nullopt);
    const std::optional<QString> jobId = std::exchange(m_currentJobId, std::nullopt);
    // Last: a wait the cancellation ends may resume the run right here.
    m_run.cancel();
    if (!uploadId && !jobId)
        return;
    // The session's present token is used, not the run's. Without one the run is still stopped
    // locally, but no withdrawal can be sent.
    const std::optional<QString> token = m_services.token();
    if (!token || token->isEmpty())
        return;
    QList<ServiceCall> calls;
    const auto withdrawal = [&](const QString &prefix, const std::optional<QString> &id) {
        if (!id || !CloudDigestRules::isSafeServiceId(*id))
            return;
        ServiceCall call = makeCall({}, "DELETE", *token);
        call.url = idAddress(prefix, *id);
        call.accept.clear();
        call.notices = ServiceCall::Notices::None;
        calls.append(std::move(call));
    };
    // Upload first, then job: withdraw sends the calls in this order.
    withdrawal(QStringLiteral("api/cloud/uploads"), uploadId);
    withdrawal(QStringLiteral("api/cloud/jobs"), jobId);
    // After cancel() has returned, as the run's own task; on the transport,
    // which outlives this client: the owner may drop a cancelled client at
    // once.
    ServiceTransport *transport = m_services.transport;
    QTimer::singleShot(0, transport, [transport, calls] { withdraw(transport, calls); });
}

// Uses nothing of the client, so it can run after the client is gone. The calls go out one after
// the other, and a failed withdrawal neither stops the next nor reaches the user's run.
QCoro::Task<void> CloudDigestClient::withdraw(ServiceTransport *transport, QList<ServiceCall> calls)
{
    for (ServiceCall &call : calls) {
        // A fresh token: the run's own is already cancelled and would abort the request.
        const APIResult<ServiceResponse> answered
            = co_await transport->send(std::move(call), CancellationToken());
        Q_UNUSED(answered);
    }
}

// Withdraws a job by its id, apart from the run state: m_currentJobId is neither read nor cleared.
QCoro::Task<CloudResult<CloudDigestClient::CancelJobResult>>
CloudDigestClient::cancelJob(QString jobId)
{
    const std::optional<QString> token = m_services.token();
    // Without a session there is nothing to ask, which is answered with an empty result and not
    // with a failure.
    if (!token || token->isEmpty())
        co_return CancelJobResult { std::nullopt, false };
    if (!CloudDigestRules::isSafeServiceId(jobId))
        co_return CloudDigestError::network();
    ServiceCall call = makeCall({}, "DELETE", *token);
    call.url = idAddress(QStringLiteral("api/cloud/jobs"), jobId);
    // The empty token keeps this request out of reach of cancel() and of the caller's cancellation
    // of a run.
    CloudResult<Sent> sent = co_await send(std::move(call), CancellationToken());
    if (!sent)
        co_return sent.failure();
    // An answer that is not HTTP gives the same empty result as a missing session, while a broken
    // connection below is a failure.
    if (sent->kind == Sent::Kind::notHttp)
        co_return CancelJobResult { std::nullopt, false };
    if (sent->kind == Sent::Kind::transport)
        co_return CloudDigestError::network();
    // Yields either an error or a result, so once the error is ruled out the get below cannot
    // throw.
    auto judged = CloudDigestRules::judgeCancelJob(sent->response.statusCode, sent->response.body);
    if (const auto *error = std::get_if<CloudDigestError>(&judged))
        co_return *error;
    co_return std::get<CancelJobResult>(judged);
}

} // namespace folivo
