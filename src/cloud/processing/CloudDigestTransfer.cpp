// The byte-moving steps of the cloud processing client: the part uploads to
// their presigned addresses, the job wait, and the resumable result download.

#include "cloud/processing/CloudDigestClient.h"
#include "cloud/processing/CloudDigestWake.h"

#include "library/store/SimplePacker.h"
#include "platform/AppForeground.h"
#include "platform/Clock.h"
#include "service/DeviceIdentity.h"
#include "service/ResponseInspector.h"
#include "telemetry/Analytics.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTextStream>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace folivo {

namespace {

// The body of one part's PUT: `size` bytes of the file from `offset`, read as
// the network manager asks for them, so a part never sits whole in memory.
class FileRangeDevice : public QIODevice
{
public:
    FileRangeDevice(const QString &path, qint64 offset, qint64 size)
        : m_file(path)
        , m_offset(offset)
        , m_size(size)
    {
    }

    // Opens the file and checks that the range lies inside it.
    bool openRange()
    {
        // Besides opening, this catches a file shortened since the parts were planned: a part of 5
        // MiB at offset 10 MiB needs a file of at least 15 MiB.
        if (!m_file.open(QIODevice::ReadOnly) || m_file.size() < m_offset + m_size)
            return false;
        // There are two opens: m_file is the source on disk, while this one puts the device itself
        // into read mode, without which QIODevice refuses reads.
        return open(QIODevice::ReadOnly);
    }
    // Random access with a known size lets the network manager read the body straight from the
    // device; it would buffer a sequential one whole before sending.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // pos() counts from the start of the part, not of the file. With a size of 100 and a
        // position of 90, a request for 64 bytes gets the last 10, so a part never runs into the
        // bytes of the next one.
        const qint64 left = m_size - pos();
        if (left <= 0)
            return 0;
        // The file is placed afresh for each read, because moving the device, as a rewind for a
        // resend does, changes pos() but not the position of m_file.
        if (!m_file.seek(m_offset + pos()))
            return -1;
        const qint64 read = m_file.read(data, std::min(maxSize, left));
        return read;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_size;
};

// The parts of an upload that have finished, in the order they did.
struct PartWindow
{
    struct Finished
    {
        qint64 partNumber = 0;
        CloudResult<QString> etag;
    };
    QList<Finished> finished;
};

// Runs one part to its end, retries included, and hands the outcome to the loop in uploadParts.
// The arguments are taken by value since the coroutine outlives the call that starts it; the
// client is a bare pointer and must stay alive until then.
QCoro::Task<void> sendPart(CloudDigestClient *client, PartUploadSpec part, QString path,
                           CancellationToken cancel, std::shared_ptr<PartWindow> into,
                           CloudDigestWake done)
{
    CloudResult<QString> etag = co_await client->uploadPartWithRetry(part, path, cancel);
    // The outcome is queued before the notification, so the woken loop finds it in the list.
    into->finished.append(PartWindow::Finished { part.partNumber, std::move(etag) });
    done.notify();
}

// A transfer's steps are information, quiet unless QT_LOGGING_RULES asks
// ("folivo.cloud.digest.info=true"); its failures are printed.
Q_LOGGING_CATEGORY(lcCloudDigest, "folivo.cloud.digest")

void printLine(const QString &line) { QTextStream(stdout) << line << Qt::endl; }

} // namespace

// --- part uploads

QCoro::Task<CloudResult<QString>>
CloudDigestClient::uploadPart(PartUploadSpec spec, QString filePath, CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return CloudDigestFailure::cancelled();
    // The device has no owner until the reply exists, hence the explicit delete when the range
    // cannot be opened.
    auto *body = new FileRangeDevice(filePath, qint64(spec.offset), spec.size);
    if (!body->openRange()) {
        delete body;
        co_return CloudDigestError::network();
    }
    QNetworkRequest request(spec.url);
    // The limit of 60 s is on a transfer that moves no bytes, not on the whole part, so a slow but
    // steady upload is not cut.
    request.setTransferTimeout(60'000);
    // Only addresses on an /api/ path get the device headers; any other presigned address is sent
    // without them. The path is compared in its encoded form, so "/api%2Fx" does not match.
    if (spec.url.path(QUrl::FullyEncoded).startsWith(QLatin1String("/api/")) && m_services.keychain)
        DeviceIdentity::addHeaders(request, *m_services.keychain);
    request.setHeader(QNetworkRequest::ContentLengthHeader, spec.size);
    QNetworkReply *reply = m_services.network->put(request, body);
    // The reply reads from the body for as long as it sends, so the body becomes its child and
    // goes when the reply goes.
    body->setParent(reply);
    const QPointer<QNetworkReply> guard(reply);
    // The abort is queued rather than made inside the cancelling call, so the reply's finished
    // signal does not run within cancel(). The guarded pointer covers a reply that is gone by
    // then.
    const quint64 abortId = cancel.onCancel([guard] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });
    co_await qCoro(reply).waitForFinished();
    // The token is shared by all the parts and their retries, so each attempt takes its callback
    // off again.
    cancel.removeCallback(abortId);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });

    // Asked before the reply is judged: an aborted reply looks like a network failure, which
    // uploadPartWithRetry would try again.
    if (cancel.isCancelled())
        co_return CloudDigestFailure::cancelled();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray answer = reply->readAll();
    // Without a status attribute no HTTP answer came at all; a transfer that broke after the
    // status line counts as the same failure.
    if (!statusAttribute.isValid() || ServiceTransport::transferFailure(*reply, answer.size()))
        co_return CloudDigestError::network();
    const int status = statusAttribute.toInt();
    // Placed ahead of the status checks, so a 503 is handed to telemetry too, although it returns
    // before the response inspector sees it.
    if (m_services.analytics)
        m_services.analytics->reportRequestFailure(reply, answer, digestSource);
    if (status == 503)
        co_return CloudDigestFailure(CloudServiceUnavailableError { true });
    inspectHTTPResponse(reply, m_services.transport->notificationCenter());
    if (status < 200 || status > 299)
        co_return CloudDigestError::network();
    // The ETag is what uploadParts records for the part in its results, so a 2xx reply without one
    // is no use and counts as a failed attempt.
    const QString etag = CloudDigestRules::trimmedETag(reply->rawHeader("ETag"));
    if (etag.isEmpty())
        co_return CloudDigestError::network();
    co_return etag;
}

// Repeats uploadPart for any failure but a cancellation and gives back the last one. With three
// attempts there are two pauses of 200 ms, none after the final attempt.
QCoro::Task<CloudResult<QString>> CloudDigestClient::uploadPartWithRetry(PartUploadSpec spec,
                                                                         QString filePath,
                                                                         CancellationToken cancel)
{
    std::optional<CloudDigestFailure> last;
    for (int attempt = 1; attempt <= partAttempts; ++attempt) {
        if (cancel.isCancelled())
            co_return CloudDigestFailure::cancelled();
        CloudResult<QString> etag = co_await uploadPart(spec, filePath, cancel);
        if (etag || etag.failure().isCancelled())
            co_return etag;
        last = etag.failure();
        // The outcome of the sleep is not looked at here; a cancellation during it is caught at
        // the top of the next attempt.
        if (attempt < partAttempts)
            co_await m_clock->sleepFor(std::chrono::milliseconds(200), cancel);
    }
    if (cancel.isCancelled())
        co_return CloudDigestFailure::cancelled();
    co_return *last;
}

// Keeps a sliding window of parts: with a limit of 3 and 7 specs, three start at once and the
// fourth starts when one of them succeeds. `results` and `completed` are the caller's own
// variables and must live until the task ends. `completed` is added to, not reset: entering with 4
// of 10, the first finished part reports 0.5.
QCoro::Task<CloudStatus> CloudDigestClient::uploadParts(QList<PartUploadSpec> specs,
                                                        QString filePath, int limit,
                                                        QMap<qint64, QString> &results,
                                                        qint64 &completed, qint64 total,
                                                        Progress progress)
{
    const auto window = std::make_shared<PartWindow>();
    const CloudDigestWake wake(this);
    // Stops the other parts at the first failure, and with the run.
    const CancellationToken parts;
    // The link goes one way: cancelling the run stops the parts, while a failed part cancels
    // `parts` alone and leaves the run uncancelled.
    const quint64 runCallback = m_run.onCancel([parts] { parts.cancel(); });

    // These tasks are held but not awaited; their ends are learned through the window and the
    // wake.
    std::vector<QCoro::Task<void>> children;
    qsizetype next = 0;
    int inFlight = 0;
    std::optional<CloudDigestFailure> failure;

    // A task runs as soon as it is created, up to its first suspension, so a part may already have
    // finished when its launch returns. After a failure nothing more is launched.
    const auto launch = [&] {
        while (!failure && inFlight < limit && next < specs.size()) {
            const PartUploadSpec spec = specs.at(next++);
            ++inFlight;
            children.push_back(sendPart(this, spec, filePath, parts, window, wake));
        }
    };

    launch();
    // The loop goes on after a failure until the count is zero, so the function does not return
    // while a part is still running and using the client.
    while (inFlight > 0) {
        // The list is looked at before waiting, so several parts that ended together are taken one
        // after another without needing a notification each.
        if (window->finished.isEmpty()) {
            co_await wake;
            continue;
        }
        PartWindow::Finished done = window->finished.takeFirst();
        --inFlight;
        if (!done.etag) {
            // Only the first failure is kept. Those after it are mostly cancellations brought
            // about by the line below and would hide the cause.
            if (!failure) {
                failure = done.etag.failure();
                parts.cancel();
            }
            continue;
        }
        results.insert(done.partNumber, *done.etag);
        ++completed;
        if (progress)
            progress(CloudDigestProgress::uploading(
                total >= 1 ? std::min(1.0, double(completed) / double(total)) : 1.0));
        launch();
    }
    m_run.removeCallback(runCallback);
    // A run cancelled meanwhile ends as a cancellation, even when the first part to fail gave
    // another reason.
    if (failure) {
        if (runCancelled())
            co_return CloudDigestFailure::cancelled();
        co_return *failure;
    }
    co_return CloudDone {};
}

// --- the job wait

QCoro::Task<CloudStatus> CloudDigestClient::waitForJob(QString jobId, QString token,
                                                       Progress progress)
{
    if (!CloudDigestRules::isSafeServiceId(jobId))
        co_return CloudDigestError::network();
    // Spans are measured on the monotonic clock: a wall clock set back or
    // forward neither hides nor invents a stall.
    qint64 lastChangeMs = m_clock->monotonicMs();
    // Empty until a first status has been handled, which makes that first status count as a
    // change.
    std::optional<QString> lastStage;
    std::optional<double> lastProgress;
    // Counts unusable replies since the last usable status. Lost connections do not add to it, nor
    // do they reset it.
    int failureCount = 0;
    int pollCount = 0;
    // The connection went (a refusal, a cut, a 5xx or 429, an unavailable
    // service) since the last status: the status that answers next is the
    // first of a reconnect.
    bool reconnecting = false;
    const auto emit_ = [&progress](const CloudDigestProgress &value) {
        if (progress)
            progress(value);
    };

    for (;;) {
        if (runCancelled())
            co_return CloudDigestFailure::cancelled();
        ServiceCall call = makeCall({}, "GET", token);
        call.url = idAddress(QStringLiteral("api/cloud/jobs"), jobId);
        CloudResult<Sent> sent = co_await send(std::move(call), m_run);

        // `counted` spends one of the tolerated unusable replies; `lost` marks the next status as
        // the first after a reconnect. An unavailable service sets both, a transport failure, 5xx
        // or 429 only `lost`, and a 404 or an unreadable body only `counted`.
        bool counted = false;
        bool lost = false;
        std::optional<CloudDigestFailure> limitFailure
            = CloudDigestFailure(CloudDigestError::network());
        std::optional<JobStatusResponse> status;
        if (!sent) {
            // A failure of send() other than an unavailable service is taken as the cancellation
            // of the run.
            if (!sent.failure().isUnavailable())
                co_return CloudDigestFailure::cancelled();
            counted = true;
            lost = true;
            limitFailure = sent.failure();
        } else if (sent->kind == Sent::Kind::transport) {
            // Transient: retried without limit at the flat interval.
            lost = true;
        } else if (sent->kind == Sent::Kind::notHttp) {
            counted = true;
        } else {
            const ServiceResponse &response = sent->response;
            const int code = response.statusCode;
            if (code == 401)
                co_return CloudDigestError::of(CloudDigestError::Case::notSignedIn);
            if (code >= 500 || code == 429) {
                // Transient, as a transport failure.
                lost = true;
            } else if (response.isSuccess()) {
                // An oversized body is not read as a status at all.
                if (response.body.size() <= maxStatusBodyBytes)
                    status = JobStatusResponse::decode(response.body);
                counted = !status;
            } else {
                counted = true;
            }
        }

        if (!status) {
            // With 30 tolerated, the 31st counted reply ends the wait, about a minute after the
            // first at the default interval of 2 s. The counter moves only when `counted` is set,
            // so being offline can last without limit.
            if (counted && ++failureCount > unusableRepliesTolerated)
                co_return *limitFailure;
            reconnecting = reconnecting || lost;
            emit_(CloudDigestProgress::reconnecting());
            if (!co_await sleep(m_config.pollInterval))
                co_return CloudDigestFailure::cancelled();
            continue;
        }

        const qint64 nowMs = m_clock->monotonicMs();
        if (std::exchange(reconnecting, false)) {
            // Followed again as a job picked up after a reconnect: the delays
            // start from the shortest (a job that finished meanwhile is seen
            // within seconds, not after the longest delay), and time offline
            // counts as no stall.
            pollCount = 0;
            lastChangeMs = nowMs;
        }
        // A queued job counts as changing at each poll, so waiting in the queue is never a stall.
        // For other stages the stage or the progress must differ from the previous status.
        const bool changed = !lastStage || status->stage != *lastStage
            || status->progress != lastProgress || status->stage == QLatin1String("queued");
        if (changed)
            lastChangeMs = nowMs;
        else if (double(nowMs - lastChangeMs) > m_config.stallTimeout * 1000.0)
            co_return CloudDigestError::network();

        // A job cancelled at the service arrives as a failure with the code "cancelled" and ends
        // as a cancellation here, not as a terminal failure. A missing code becomes "unknown".
        if (status->stage == QLatin1String("failed")) {
            const QString code = status->failureCode.value_or(QStringLiteral("unknown"));
            if (code == QLatin1String("cancelled"))
                co_return CloudDigestFailure::cancelled();
            co_return CloudDigestError::terminalFailure(code);
        }
        // A queued job with none ahead is shown as "starting". Only the report changes: the
        // comparison above still sees "queued".
        const QString reported = status->stage == QLatin1String("queued") && status->jobsAhead
                && *status->jobsAhead == 0
            ? QStringLiteral("starting")
            : status->stage;
        // A fraction, whatever the service says (a negative or vast number
        // would show as a nonsense percentage).
        emit_(CloudDigestProgress::processing(
            reported, std::clamp(status->overallProgress.value_or(0), 0.0, 1.0)));
        // Checked after the report, so the closing stage reaches the progress callback too.
        if (status->stage == QLatin1String("completed")
            || status->stage == QLatin1String("duplicate"))
            co_return CloudDone {};

        // The delay before the next poll, then, in the background, no poll
        // until the application comes back (time away never counts as stall).
        const double delay = CloudDigestRules::pollDelaySeconds(m_config.pollInterval, pollCount);
        ++pollCount;
        if (!co_await sleep(delay))
            co_return CloudDigestFailure::cancelled();
        // False means that time was spent waiting, so both the delays and the stall span start
        // over.
        if (!co_await waitForForeground()) {
            pollCount = 0;
            lastChangeMs = m_clock->monotonicMs();
        }
        // Remembered last, so the comparison in the next round is with this status.
        lastStage = status->stage;
        lastProgress = status->progress;
        failureCount = 0;
    }
}

// True when the application was in front already; false after a wait for it
// (or a cancellation, which the caller's next check ends on).
QCoro::Task<bool> CloudDigestClient::waitForForeground()
{
    AppForeground *foreground = m_services.foreground;
    if (!foreground || foreground->isForeground()
        || (m_services.pollsInBackground && m_services.pollsInBackground()))
        co_return true;
    const CloudDigestWake wake(this);
    // The signal fires for both directions, so it only wakes the loop, which then asks
    // isForeground() itself.
    const QMetaObject::Connection changed = connect(foreground, &AppForeground::foregroundChanged,
                                                    this, [wake](bool) { wake.notify(); });
    // Without this a cancelled run would sleep until the application came back.
    const quint64 cancelId = m_run.onCancel([wake] { wake.notify(); });
    const QPointer<AppForeground> guard(foreground);
    while (guard && !guard->isForeground() && !runCancelled())
        co_await wake;
    // Taken off after each wait; otherwise every spell in the background would leave another
    // connection behind.
    disconnect(changed);
    m_run.removeCallback(cancelId);
    co_return false;
}

// --- the result download

QCoro::Task<CloudStatus> CloudDigestClient::downloadResumable(QUrl url, QString token,
                                                              QString partialPath,
                                                              Progress progress)
{
    const qint64 startMs = m_clock->monotonicMs();
    const QFileInfo partialInfo(partialPath);
    // The size of the partial file is the only record of how far an earlier attempt came.
    const qint64 offset = partialInfo.exists() ? partialInfo.size() : 0;

    ServiceCall call;
    call.url = url;
    call.method = "GET";
    call.accept.clear();
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = token;
    call.idleTimeout = std::chrono::milliseconds(20'000);
    call.notices = ServiceCall::Notices::Inspector;
    // With 1048576 bytes on disk this asks for "bytes=1048576-", everything from the first missing
    // byte on. An empty partial sends no Range and asks for the whole package.
    if (offset > 0)
        call.headers.append({ "Range", "bytes=" + QByteArray::number(offset) + '-' });
    APIResult<ServiceOpening> opened = co_await m_services.transport->open(std::move(call), m_run);
    if (!opened) {
        if (m_run.isCancelled())
            co_return CloudDigestFailure::cancelled();
        co_return CloudDigestError::network();
    }
    QNetworkReply *stream = opened->stream;
    // Several returns below leave while the body is still arriving; the deleter stops that
    // transfer before it lets the reply go.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(stream, [](QNetworkReply *r) {
        if (r) {
            r->abort();
            r->deleteLater();
        }
    });
    // Qt's network thread fills an unbounded buffer unless told otherwise;
    // a bounded one holds the sender back while the file is written.
    if (stream)
        stream->setReadBufferSize(32 * downloadBufferBytes);
    const int status = stream ? stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                              : opened->response.statusCode;
    const auto header = [&](const QByteArray &name) -> QByteArray {
        return stream ? stream->rawHeader(name) : opened->response.header(name);
    };

    if (status == 401)
        co_return CloudDigestError::of(CloudDigestError::Case::notSignedIn);
    if (status == 410)
        co_return CloudDigestError::terminalFailure(QStringLiteral("digest_synced"));
    // The service has nothing past the offset, so the partial is taken as complete. Whether it
    // really is a package is decided by the check in downloadResult.
    if (status == 416 && offset > 0)
        co_return CloudDone {};
    if (status == 503) {
        report(opened->response, url, "GET");
        co_return CloudDigestFailure(CloudServiceUnavailableError { true });
    }
    if (!stream || (status != 200 && status != 206))
        co_return CloudDigestError::network();

    // The partial file must be there: the caller made it, and one removed
    // meanwhile is not silently started afresh.
    QFile file(partialPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        co_return CloudDigestError::network();

    qint64 received = 0;
    std::optional<qint64> total;
    // A 200 carries the package from byte 0 even if a range was asked for, so the old bytes are
    // dropped before writing. A missing or unreadable length reads as 0 and leaves the total
    // unknown.
    if (status == 200) {
        if (!file.resize(0))
            co_return CloudDigestError::network();
        const qint64 length = header("Content-Length").trimmed().toLongLong();
        if (length >= 1)
            total = length;
    } else {
        const QByteArray range = header("Content-Range");
        // The piece must begin exactly where the partial ends, or the file would have a gap or an
        // overlap. For an offset of 500, "bytes 500-999/1000" fits and "bytes 0-999/1000" does
        // not; the partial is then emptied so the next attempt starts from zero.
        if (offset > 0 && !range.startsWith("bytes " + QByteArray::number(offset) + '-')) {
            file.resize(0);
            co_return CloudDigestError::network();
        }
        if (!file.seek(file.size()))
            co_return CloudDigestError::network();
        // Both numbers refer to the whole package: resuming at 500 of 1000 starts with 500
        // received, not with 0 of 500.
        received = offset;
        total = CloudDigestRules::contentRangeTotal(range.isNull() ? std::optional<QByteArray>()
                                                                   : std::optional(range));
    }
    qCInfo(lcCloudDigest).noquote()
        << QStringLiteral("[folivo:cloud-digest] download response: status=%1 offset=%2 total=%3")
               .arg(status)
               .arg(offset)
               .arg(total ? QString::number(*total) : QStringLiteral("unknown"));
    if (progress)
        progress(CloudDigestProgress::downloadedBytes(received, total));

    const CloudDigestWake wake(this);
    connect(stream, &QNetworkReply::readyRead, this, [wake] { wake.notify(); });
    connect(stream, &QNetworkReply::finished, this, [wake] { wake.notify(); });
    const quint64 cancelId = m_run.onCancel([wake] { wake.notify(); });
    // Takes the callback off on every way out of the function, early returns included.
    struct CancelGuard
    {
        CancellationToken token;
        quint64 id;
        ~CancelGuard() { token.removeCallback(id); }
    } cancelGuard { m_run, cancelId };

    QByteArray buffer;
    buffer.reserve(downloadBufferBytes);
    // Counts the bytes of this reply alone, as the transfer check needs them, while `received`
    // includes what was on disk before.
    qint64 bodyBytes = 0;
    qint64 lastReported = received;
    qint64 lastReportMs = -1;
    // `received` moves only after the whole buffer was written, so it never runs ahead of the
    // file; a short write is a failure.
    const auto flush = [&]() -> bool {
        if (buffer.isEmpty())
            return true;
        if (file.write(buffer) != buffer.size())
            return false;
        received += buffer.size();
        buffer.clear();
        return true;
    };

    for (;;) {
        if (m_run.isCancelled())
            co_return CloudDigestFailure::cancelled();
        while (stream->bytesAvailable() > 0) {
            // Reads no more than the room left: with 40 KiB buffered, at most 24 KiB. The room is
            // never zero here, since a full buffer is flushed further down before the next read.
            const QByteArray chunk = stream->read(downloadBufferBytes - buffer.size());
            if (chunk.isEmpty())
                break;
            bodyBytes += chunk.size();
            buffer.append(chunk);
            // More than the stated total is not the package, nor is more than
            // any result holds without one: stop before it grows the file
            // any further.
            if (received + buffer.size() > (total ? *total : m_config.maxUnannouncedResultBytes)) {
                // Emptied, not kept: the next attempt would otherwise resume behind bytes already
                // known to be wrong.
                file.resize(0);
                co_return CloudDigestError::network();
            }
            if (buffer.size() >= downloadBufferBytes) {
                if (!flush())
                    co_return CloudDigestError::network();
                const qint64 nowMs = m_clock->monotonicMs();
                // At most one report per 16 ms, the first one at once; the report after the loop
                // gives the final count regardless.
                if (progress && received != lastReported
                    && (lastReportMs < 0 || nowMs - lastReportMs >= 16)) {
                    progress(CloudDigestProgress::downloadedBytes(received, total));
                    lastReported = received;
                    lastReportMs = nowMs;
                }
            }
        }
        // A finished reply may still hold unread bytes, so both conditions are needed before
        // leaving.
        if (stream->isFinished() && stream->bytesAvailable() == 0)
            break;
        co_await wake;
    }
    if (!flush())
        co_return CloudDigestError::network();
    file.close();
    if (progress)
        progress(CloudDigestProgress::downloadedBytes(received, total));
    qCInfo(lcCloudDigest).noquote()
        << QStringLiteral("[folivo:cloud-digest] download received: bytes=%1 seconds=%2")
               .arg(received)
               .arg(double(m_clock->monotonicMs() - startMs) / 1000.0);
    if (m_run.isCancelled())
        co_return CloudDigestFailure::cancelled();
    // Judged only after the last flush, so the bytes that came before a cut stay in the partial
    // and the next attempt resumes behind them.
    if (ServiceTransport::transferFailure(*stream, bodyBytes))
        co_return CloudDigestError::network();
    // Catches a body that ended early without a transfer error; one that is too long was stopped
    // in the loop.
    if (total && received < *total)
        co_return CloudDigestError::network();
    co_return CloudDone {};
}

bool CloudDigestClient::isValidResultPackage(const QString &path)
{
    return SimplePacker::isValidPackage(path);
}

QCoro::Task<CloudResult<QString>> CloudDigestClient::downloadResult(QString jobId, QString token,
                                                                    Progress progress)
{
    // The job id names files: nothing is made of one that could leave the folder.
    if (!CloudDigestRules::isSafeServiceId(jobId))
        co_return CloudDigestError::network();
    const QString folder = downloadsFolder();
    if (!QDir().mkpath(folder))
        co_return CloudDigestError::network();
    const QString finalPath = folder + QLatin1Char('/') + jobId + QStringLiteral(".folivo");
    const QString partialPath = finalPath + QStringLiteral(".part");
    // A result left by an earlier download is removed, while its partial is kept and resumed.
    QFile::remove(finalPath);
    // downloadResumable opens only a file that exists, so an empty one is made here. An existing
    // one is not opened, as WriteOnly would truncate it.
    if (!QFileInfo::exists(partialPath)) {
        QFile create(partialPath);
        if (!create.open(QIODevice::WriteOnly))
            co_return CloudDigestError::network();
    }
    if (progress)
        progress(CloudDigestProgress::downloading(0.0));

    const QUrl url = idAddress(QStringLiteral("api/cloud/jobs"), jobId, QStringLiteral("/content"));
    int invalidPackages = 0;
    for (int attempt = 0;; ++attempt) {
        if (runCancelled()) {
            QFile::remove(partialPath);
            co_return CloudDigestFailure::cancelled();
        }
        std::optional<CloudDigestFailure> failure;
        CloudStatus transferred = co_await downloadResumable(url, token, partialPath, progress);
        if (!transferred) {
            failure = transferred.failure();
        } else {
            // The path is captured by value because the check runs on a pool thread, which keeps
            // reading the package off the client's own thread.
            auto check = [partialPath] { return isValidResultPackage(partialPath); };
            const bool valid = co_await QtConcurrent::run(std::move(check));
            if (valid) {
                if (progress)
                    progress(CloudDigestProgress::downloading(1.0));
                // QFile::rename does not overwrite, so the target has to be gone first.
                QFile::remove(finalPath);
                if (QFile::rename(partialPath, finalPath))
                    co_return finalPath;
                failure = CloudDigestFailure(CloudDigestError::network());
            } else {
                // The first invalid package passes as a network failure and is fetched again from
                // zero; a second one becomes a hash mismatch, which the check below does not
                // retry.
                ++invalidPackages;
                QFile::remove(partialPath);
                QFile(partialPath).open(QIODevice::WriteOnly);
                failure = invalidPackages == 1 ? CloudDigestFailure(CloudDigestError::network())
                                               : CloudDigestFailure(CloudDigestError::of(
                                                   CloudDigestError::Case::hashMismatch));
            }
        }
        // Only network failures go round again. A refused token, a result that is gone or a
        // cancellation returns at once.
        if (!failure->is(CloudDigestError::Case::network))
            co_return *failure;
        printLine(QStringLiteral("[folivo:cloud-digest] download attempt %1 failed: %2")
                      .arg(attempt + 1)
                      .arg(failure->toString()));
        if (attempt + 1 >= downloadAttempts)
            co_return CloudDigestError::network();
        if (progress)
            progress(CloudDigestProgress::reconnecting());
        // The pause grows by a second each time: 1, 2, 3, 4 and 5 s between the six attempts, 15 s
        // in all. A cancellation during it is noticed at the top of the loop.
        co_await sleep(double(attempt + 1));
    }
}

} // namespace folivo
