// Resumable, checked downloads of stored book files: from a storage ticket
// (streamed, resumed with an open "Range") or from the service's content
// endpoint in ranges of 8 MiB. Each path keeps its own partial file beside
// the destination, and only bytes with the record's digest and size replace it.

#include "sync/transport/AccountSyncClient.h"

#include "platform/Json.h"
#include "platform/SerialExecutor.h"
#include "platform/UrlError.h"
#include "service/ReplyBytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QNetworkReply>
#include <QPromise>
#include <QRegularExpression>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <atomic>
#include <memory>

namespace folivo {

namespace {

using Kind = AccountSyncFailure::Kind;
using Done = AccountSyncResult<AccountSyncClient::Downloaded>;

// The most a direct download's reply holds unread.
constexpr qint64 directReadBufferBytes = 1 << 20;
// What a content range's body may hold beyond the range (an error's JSON).
constexpr qint64 contentBodyHeadroom = 64 << 10;

Error fileError(int code, const QString &text)
{
    return Error(QStringLiteral("folivo.sync.file"), code, text);
}

bool isUserCancel(const AccountSyncFailure &failure, const CancellationToken &cancel)
{
    return failure.cancelled || cancel.isCancelled()
        || UrlError::is(failure.error, UrlError::cancelled);
}

bool isLowerHexDigest(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern.match(text).hasMatch();
}

qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// How many bytes of the file a path may resume from: a missing partial file
// is made empty, and one longer than the file (not its leading bytes) emptied.
Expected<qint64> resumableBytes(const QString &partial, qint64 byteSize)
{
    const qint64 held = sizeOf(partial);
    if (QFileInfo::exists(partial) && held <= byteSize)
        return held;
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fileError(4, file.errorString());
    return qint64(0);
}

// Appends the bytes to the file, on the thread pool.
QCoro::Task<std::optional<Error>> appendOffThread(QString path, QByteArray bytes)
{
    auto job = [path = std::move(path), bytes = std::move(bytes)]() -> std::optional<Error> {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return fileError(5, file.errorString());
        if (file.write(bytes) != bytes.size() || !file.flush())
            return fileError(6, file.errorString());
        return std::nullopt;
    };
    co_return co_await QtConcurrent::run(std::move(job));
}

// The direct path's writes into its partial file, on a thread of their own:
// the bytes of a large original arrive faster than one turn of the GUI
// thread may spend writing them. Blocks are written in the order given; at
// most `queueLimit` bytes wait, so a slow disk holds the stream back rather
// than filling memory.
class PartialWriter
{
public:
    static constexpr qint64 queueLimit = 8 << 20;

    explicit PartialWriter(std::unique_ptr<QFile> file)
        : m_state(std::make_shared<State>())
        , m_thread(std::make_unique<SerialExecutor>(QStringLiteral("folivo-sync-download")))
    {
        m_state->file = std::move(file);
    }

    // Queues the block; returns at once unless too much already waits.
    QCoro::Task<void> write(QByteArray block)
    {
        const qint64 size = block.size();
        m_state->queued += size;
        const std::shared_ptr<State> state = m_state;
        auto job = [state, block = std::move(block)] {
            if (!state->failure && state->file->write(block) != block.size()) {
                state->failure = fileError(6, state->file->errorString());
                state->failed = true;
            }
            state->queued -= block.size();
        };
        m_thread->post(std::move(job));
        if (m_state->queued.load() <= queueLimit)
            co_return;
        auto barrier = [] {};
        co_await m_thread->submit(std::move(barrier));
    }

    // A write failed: what comes next cannot be kept.
    bool hasFailed() const { return m_state->failed.load(); }

    // Waits for every queued block, then closes the file: the first failure
    // of a write or of the final flush, if any.
    QCoro::Task<std::optional<Error>> close()
    {
        const std::shared_ptr<State> state = m_state;
        auto finish = [state]() -> std::optional<Error> {
            if (!state->failure && !state->file->flush())
                state->failure = fileError(6, state->file->errorString());
            state->file->close();
            return state->failure;
        };
        co_return co_await m_thread->submit(std::move(finish));
    }

private:
    struct State
    {
        std::unique_ptr<QFile> file; // used on the writer's thread only
        std::optional<Error> failure;
        std::atomic<qint64> queued { 0 };
        std::atomic<bool> failed { false };
    };
    std::shared_ptr<State> m_state;
    std::unique_ptr<SerialExecutor> m_thread;
};

// Gives the stream up on every way out.
struct StreamOwner
{
    QNetworkReply *reply;
    ~StreamOwner()
    {
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};

} // namespace

JsonResult<AccountSyncClient::DirectDownloadInfo>
AccountSyncClient::DirectDownloadInfo::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    DirectDownloadInfo info;
    info.url = r.required<QString>("url");
    info.sha256 = r.required<QString>("sha256");
    info.byteSize = r.required<qint64>("byteSize");
    return r.result(std::move(info));
}

QJsonObject AccountSyncClient::DirectDownloadInfo::toJson() const
{
    JsonWriter w;
    w.write("url", url).write("sha256", sha256).write("byteSize", byteSize);
    return w.object();
}

QCoro::Task<AccountSyncResult<AccountSyncClient::Downloaded>>
AccountSyncClient::downloadFile(AccountSyncFile file, QString destination, QString token,
                                Progress progress, CancellationToken cancel)
{
    if (!isAcceptableId(file.id) || !isLowerHexDigest(file.sha256) || file.byteSize < 0
        || file.byteSize > maxDownloadBytes)
        co_return AccountSyncFailure::of(Kind::CorruptData);
    const auto report = [&progress](qint64 bytes) {
        if (progress)
            progress(bytes);
    };

    if (QFileInfo::exists(destination)) {
        const Expected<FileDigest> present = co_await sha256HexOfFileOffThread(destination);
        if (!present)
            co_return AccountSyncFailure::fromError(present.error());
        if (present->sha256 == file.sha256 && present->size == file.byteSize) {
            report(file.byteSize);
            co_return Downloaded();
        }
    }
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        co_return AccountSyncFailure::fromError(
            fileError(7, QStringLiteral("The destination's folder cannot be made")));

    const QString contentPartial = destination + QStringLiteral(".partial");
    if (sizeOf(contentPartial) <= 0) {
        if (cancel.isCancelled())
            co_return AccountSyncFailure::cancel();
        AccountSyncResult<DirectDownloadInfo> ticket = co_await request<DirectDownloadInfo>(
            QStringLiteral("files/") + file.id + QStringLiteral("/download"), QByteArray("GET"),
            std::nullopt, token, cancel);
        if (!ticket && isUserCancel(ticket.failure(), cancel))
            co_return AccountSyncFailure::cancel();
        if (ticket) {
            if (cancel.isCancelled())
                co_return AccountSyncFailure::cancel();
            const QUrl url(ticket.value().url, QUrl::StrictMode);
            // Plain http only from a service that is itself reached so (a
            // local one): a ticket must not step down from https.
            const bool plainService = m_transport.baseURL().scheme() == QLatin1String("http");
            if (url.isValid() && !url.isRelative()
                && (url.scheme() == QLatin1String("https")
                    || (plainService && url.scheme() == QLatin1String("http")))) {
                Done direct = co_await downloadDirect(url, file, destination, progress, cancel);
                if (direct)
                    co_return direct;
                if (isUserCancel(direct.failure(), cancel))
                    co_return AccountSyncFailure::cancel();
            }
        }
    }

    if (cancel.isCancelled())
        co_return AccountSyncFailure::cancel();
    Done content = co_await downloadContent(file, destination, token, progress, cancel);
    if (content) {
        QFile::remove(destination + QStringLiteral(".direct-partial"));
    } else {
        // An empty partial file holds nothing to resume from.
        for (const QString &partial :
             { contentPartial, destination + QStringLiteral(".direct-partial") }) {
            const QFileInfo left(partial);
            if (left.exists() && left.size() == 0)
                QFile::remove(partial);
        }
    }
    co_return content;
}

QCoro::Task<AccountSyncResult<AccountSyncClient::Downloaded>>
AccountSyncClient::downloadDirect(QUrl url, AccountSyncFile file, QString destination,
                                  Progress progress, CancellationToken cancel)
{
    const QString partial = destination + QStringLiteral(".direct-partial");
    const qint64 n = file.byteSize;
    const Expected<qint64> resumable = resumableBytes(partial, n);
    if (!resumable)
        co_return AccountSyncFailure::fromError(resumable.error());
    const qint64 s = *resumable;
    if (s >= n)
        co_return co_await verifyAndInstall(partial, file, destination, progress);

    ServiceCall call;
    call.url = url;
    call.accept = QByteArray();
    call.token = ServiceCall::Token::None;
    call.idleTimeout = directTimeout;
    call.notices = ServiceCall::Notices::None;
    if (s > 0)
        call.headers.append({ "Range", "bytes=" + QByteArray::number(s) + '-' });
    APIResult<ServiceOpening> opened = co_await m_transport.open(std::move(call), cancel);
    if (cancel.isCancelled())
        co_return AccountSyncFailure::cancel();
    if (!opened)
        co_return ServiceTransport::isInvalidResponse(opened.error())
            ? AccountSyncFailure::of(Kind::BadServerResponse)
            : AccountSyncFailure::fromError(opened.error().underlying());
    QNetworkReply *reply = opened.value().stream;
    if (!reply) {
        reportFailure(opened.value().response, url, "GET");
        co_return AccountSyncFailure::of(opened.value().response.statusCode == 503
                                             ? Kind::ServiceUnavailable
                                             : Kind::BadServerResponse);
    }
    const StreamOwner owner { reply };
    const quint64 cancelId = cancel.onCancel(
        [reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); });

    qint64 written = 0;
    const int status = opened.value().response.statusCode;
    // A body announced at another length than the record's bytes still to
    // come is not this file.
    const QByteArray announced = opened.value().response.header("Content-Length");
    if (!announced.isNull()) {
        bool ok = false;
        const qint64 length = announced.trimmed().toLongLong(&ok);
        const qint64 expected = status == 206 ? n - s : n;
        if (!ok || length != expected) {
            cancel.removeCallback(cancelId);
            co_return AccountSyncFailure::of(Kind::BadServerResponse);
        }
    }
    auto out = std::make_unique<QFile>(partial);
    if (status == 200) {
        if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            cancel.removeCallback(cancelId);
            co_return AccountSyncFailure::fromError(fileError(5, out->errorString()));
        }
    } else if (status == 206 && s >= 1) {
        const QByteArray range = opened.value().response.header("Content-Range");
        if (range.isNull() || !range.startsWith("bytes " + QByteArray::number(s) + '-')) {
            cancel.removeCallback(cancelId);
            QFile::remove(partial);
            co_return AccountSyncFailure::of(Kind::BadServerResponse);
        }
        if (!out->open(QIODevice::WriteOnly | QIODevice::Append)) {
            cancel.removeCallback(cancelId);
            co_return AccountSyncFailure::fromError(fileError(5, out->errorString()));
        }
        written = s;
    } else {
        cancel.removeCallback(cancelId);
        co_return AccountSyncFailure::of(Kind::BadServerResponse);
    }
    if (progress)
        progress(written);
    // A bounded buffer: each turn of this loop takes at most this much.
    reply->setReadBufferSize(directReadBufferBytes);
    PartialWriter writer(std::move(out));

    QByteArray buffer;
    buffer.reserve(directBlockBytes);
    qint64 received = 0;
    qint64 lastReported = -1;
    QElapsedTimer sinceReport;
    for (;;) {
        co_await waitForReplyBytes(reply);
        // At most a read buffer's worth a turn: what arrived while this
        // coroutine waited to resume can be far more than that.
        const QByteArray chunk
            = reply->isOpen() ? reply->read(directReadBufferBytes) : QByteArray();
        received += chunk.size();
        if (buffer.isEmpty())
            buffer = chunk;
        else
            buffer += chunk;
        // Bytes past the record's size are not this file: stop before they
        // reach the disk, and start afresh next time.
        if (written + buffer.size() > n) {
            cancel.removeCallback(cancelId);
            reply->abort();
            co_await writer.close();
            QFile::remove(partial);
            co_return AccountSyncFailure::of(Kind::BadServerResponse);
        }
        if (buffer.size() >= directBlockBytes) {
            written += buffer.size();
            QByteArray block = std::move(buffer);
            buffer = QByteArray();
            buffer.reserve(directBlockBytes);
            co_await writer.write(std::move(block));
            if (progress && written != lastReported
                && (!sinceReport.isValid() || sinceReport.elapsed() >= 16)) {
                lastReported = written;
                sinceReport.start();
                progress(written);
            }
        }
        if (writer.hasFailed() || (reply->isFinished() && reply->bytesAvailable() == 0))
            break;
        if (reply->bytesAvailable() > 0) {
            // The rest on the next turn of the event loop, after whatever
            // else waits there.
            const std::chrono::milliseconds nextTurn { 0 };
            co_await QCoro::sleepFor(nextTurn);
        }
    }
    cancel.removeCallback(cancelId);
    // What arrived stays for the next attempt, also when the stream broke.
    if (!buffer.isEmpty()) {
        written += buffer.size();
        co_await writer.write(std::move(buffer));
    }
    if (const std::optional<Error> writeFailure = co_await writer.close())
        co_return AccountSyncFailure::fromError(*writeFailure);
    if (std::optional<Error> broken = ServiceTransport::transferFailure(*reply, received))
        co_return cancel.isCancelled() ? AccountSyncFailure::cancel()
                                       : AccountSyncFailure::fromError(*broken);
    if (progress)
        progress(written);
    co_return co_await verifyAndInstall(partial, file, destination, progress);
}

QCoro::Task<AccountSyncResult<AccountSyncClient::Downloaded>>
AccountSyncClient::downloadContent(AccountSyncFile file, QString destination, QString token,
                                   Progress progress, CancellationToken cancel)
{
    const QString partial = destination + QStringLiteral(".partial");
    const qint64 n = file.byteSize;
    const Expected<qint64> resumable = resumableBytes(partial, n);
    if (!resumable)
        co_return AccountSyncFailure::fromError(resumable.error());
    const qint64 s = *resumable;
    if (progress)
        progress(s);
    for (qint64 first = s; first < n;) {
        if (cancel.isCancelled())
            co_return AccountSyncFailure::cancel();
        const qint64 last = std::min(n - 1, first + partSize - 1);
        Request range;
        range.endpoint = QStringLiteral("files/") + file.id + QStringLiteral("/content");
        range.token = token;
        range.headers.append(
            { "Range", "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last) });
        // The range asked for and room for a JSON error; more is refused
        // as soon as it arrives.
        range.maxBodyBytes = last - first + 1 + contentBodyHeadroom;
        AccountSyncResult<ServiceResponse> sent = co_await send(std::move(range), cancel);
        if (!sent && ServiceTransport::isBodyTooLarge(sent.failure().error))
            co_return AccountSyncFailure::of(Kind::BadServerResponse);
        if (!sent)
            co_return sent.failure();
        const ServiceResponse &response = sent.value();
        if (response.statusCode == 503)
            co_return AccountSyncFailure::of(Kind::ServiceUnavailable);
        const QByteArray expectedRange = "bytes " + QByteArray::number(first) + '-'
            + QByteArray::number(last) + '/' + QByteArray::number(n);
        const bool partialAnswer = response.statusCode == 206
            && response.header("Content-Range") == expectedRange
            && response.body.size() == last - first + 1;
        const bool wholeAnswer
            = response.statusCode == 200 && first == 0 && response.body.size() == n;
        if (!partialAnswer && !wholeAnswer)
            co_return AccountSyncFailure::of(Kind::BadServerResponse);
        if (std::optional<Error> failed = co_await appendOffThread(partial, response.body))
            co_return AccountSyncFailure::fromError(*failed);
        first += response.body.size();
        if (progress)
            progress(first);
    }
    co_return co_await verifyAndInstall(partial, file, destination, progress);
}

QCoro::Task<AccountSyncResult<AccountSyncClient::Downloaded>>
AccountSyncClient::verifyAndInstall(QString partial, AccountSyncFile file, QString destination,
                                    Progress progress)
{
    const Expected<FileDigest> digest = co_await sha256HexOfFileOffThread(partial);
    if (!digest)
        co_return AccountSyncFailure::fromError(digest.error());
    if (digest->sha256 != file.sha256 || digest->size != file.byteSize) {
        QFile::remove(partial);
        co_return AccountSyncFailure::of(Kind::HashMismatch);
    }
    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        co_return AccountSyncFailure::fromError(
            fileError(8, QStringLiteral("The old file cannot be removed")));
    if (!QFile::rename(partial, destination))
        co_return AccountSyncFailure::fromError(
            fileError(9, QStringLiteral("The file cannot be moved into place")));
    if (progress)
        progress(file.byteSize);
    co_return Downloaded();
}

} // namespace folivo
