// Multipart uploads of book files: create or resume the service's upload,
// PUT the missing parts to their presigned addresses, complete and wait for
// the service to verify the file.

#include "sync/transport/AccountSyncClient.h"

#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/UrlError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

#include <QCoroFuture>

namespace folivo {

using namespace std::chrono_literals;

namespace {

// A cancel arrives either as the failure's own flag or as a cancelled URL error. uploadPart needs
// both recognised, or it would go on retrying after the user stopped the upload.
bool isUserCancel(const AccountSyncFailure &failure)
{
    return failure.cancelled || UrlError::is(failure.error, UrlError::cancelled);
}

// The file's bytes from `offset`, at most `length` of them; read on the
// thread pool.
QCoro::Task<Expected<QByteArray>> readSlice(QString path, qint64 offset, qint64 length)
{
    // The job owns its path and opens its own file handle, so the worker thread shares nothing
    // with the waiting coroutine.
    auto job = [path = std::move(path), offset, length]() -> Expected<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Error(QStringLiteral("folivo.sync.file"), 1, file.errorString());
        if (!file.seek(offset))
            return Error(QStringLiteral("folivo.sync.file"), 3, file.errorString());
        QByteArray bytes(length, Qt::Uninitialized);
        qint64 filled = 0;
        // One read may deliver fewer bytes than asked, so the loop goes on until the slice is full
        // or the file ends. An early end is not an error: the buffer is cut to what was read,
        // which also drops its uninitialised tail.
        while (filled < length) {
            const qint64 read = file.read(bytes.data() + filled, length - filled);
            if (read < 0)
                return Error(QStringLiteral("folivo.sync.file"), 2, file.errorString());
            if (read == 0)
                break;
            filled += read;
        }
        bytes.truncate(filled);
        return bytes;
    };
    co_return co_await QtConcurrent::run(std::move(job));
}

// The returned-file check: the service's record names this book, component,
// digest and size, is ready, and its id can be used.
bool acceptable(const AccountSyncFile &file, const QString &bookId, const QString &component,
                const FileDigest &digest)
{
    return file.bookId == bookId && file.component == component && file.sha256 == digest.sha256
        && file.byteSize == digest.size && file.status == QLatin1String("ready")
        && AccountSyncClient::isAcceptableId(file.id);
}

} // namespace

JsonResult<AccountSyncClient::Part> AccountSyncClient::Part::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Part part;
    // Only the number is required, because one type serves for several roles: an address to send
    // to has a url, a stored part has an etag.
    part.partNumber = r.required<qint64>("partNumber");
    part.url = r.optional<QString>("url");
    part.etag = r.optional<QString>("etag");
    part.size = r.optional<qint64>("size");
    return r.result(std::move(part));
}

QJsonObject AccountSyncClient::Part::toJson() const
{
    JsonWriter w;
    w.write("partNumber", partNumber).write("url", url).write("etag", etag).write("size", size);
    return w.object();
}

JsonResult<AccountSyncClient::Upload> AccountSyncClient::Upload::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    // Every field is optional, since the answers to creating, reading, addressing and completing
    // an upload are all parsed through this type. Callers test for the fields they need.
    Upload upload;
    upload.id = r.optional<QString>("id");
    upload.status = r.optional<QString>("status");
    upload.partSize = r.optional<qint64>("partSize");
    upload.parts = r.optional<QList<Part>>("parts");
    upload.file = r.optional<AccountSyncFile>("file");
    upload.existingFile = r.optional<AccountSyncFile>("existingFile");
    return r.result(std::move(upload));
}

QJsonObject AccountSyncClient::Upload::toJson() const
{
    JsonWriter w;
    w.write("id", id).write("status", status).write("partSize", partSize).write("parts", parts);
    w.write("file", file).write("existingFile", existingFile);
    return w.object();
}

std::optional<QUrl> AccountSyncClient::checkedPartAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    if (url.scheme() != QLatin1String("https") && url.host() != QLatin1String("127.0.0.1"))
        return std::nullopt;
    return url;
}

// Arguments are taken by value because the coroutine suspends many times and must not depend on
// the caller's variables. A failure at any stage returns at once and leaves the service's upload
// in place, so an id handed to onUploadStarted can come back later as resumeUploadId, and parts
// already stored are then not sent again.
QCoro::Task<AccountSyncResult<AccountSyncFile>>
AccountSyncClient::uploadFile(QString filePath, QString fileName, QString bookId, QString component,
                              std::optional<AccountSyncVectorInfo> vectorInfo,
                              std::optional<QString> resumeUploadId, QString token,
                              bool atomicPublication, UploadStarted onUploadStarted,
                              CancellationToken cancel, std::optional<FileDigest> knownDigest)
{
    using Kind = AccountSyncFailure::Kind;
    // A digest that no longer fits the bytes fails the service's
    // verification of the joined parts, never stores other bytes.
    FileDigest digest;
    if (knownDigest) {
        digest = *knownDigest;
    } else {
        const Expected<FileDigest> hashed = co_await sha256HexOfFileOffThread(filePath);
        if (!hashed)
            co_return AccountSyncFailure::fromError(hashed.error());
        digest = *hashed;
    }
    // The id becomes part of a request path below, so it is checked before it is joined to one.
    if (resumeUploadId && !isAcceptableId(*resumeUploadId))
        co_return AccountSyncFailure::of(Kind::CorruptData);

    // This body is used for a first creation and again when a resumed upload has to be replaced,
    // so it is passed as a copy each time. JSON numbers are doubles, which hold byte counts
    // exactly up to 2^53.
    QJsonObject create {
        { QStringLiteral("bookId"), bookId },
        { QStringLiteral("component"), component },
        { QStringLiteral("sha256"), digest.sha256 },
        { QStringLiteral("byteSize"), double(digest.size) },
        { QStringLiteral("fileName"), fileName },
        { QStringLiteral("contentType"), QStringLiteral("application/octet-stream") },
        { QStringLiteral("atomicPublication"), atomicPublication },
    };
    if (vectorInfo)
        create.insert(QStringLiteral("vectorInfo"), vectorInfo->toJson());

    // The captured references point into this coroutine's frame, which stays alive while a post is
    // awaited.
    const auto post = [this, &token, &cancel](QString endpoint, QJsonObject body) {
        return request<Upload>(std::move(endpoint), "POST", std::move(body), token, cancel);
    };

    std::optional<Upload> upload;
    if (!resumeUploadId) {
        AccountSyncResult<Upload> created = co_await post(QStringLiteral("uploads"), create);
        if (!created)
            co_return created.failure();
        upload = std::move(created).value();
    } else {
        AccountSyncResult<Upload> read
            = co_await request<Upload>(QStringLiteral("uploads/") + *resumeUploadId,
                                       QByteArray("GET"), std::nullopt, token, cancel);
        // An upload the service no longer knows is replaced by a new one, and its result
        // overwrites the failed read so that one check covers both. Other failures, such as a 500,
        // go back to the caller without starting a second upload.
        if (!read && read.failure().http
            && (read.failure().http->status == 404 || read.failure().http->status == 410))
            read = co_await post(QStringLiteral("uploads"), create);
        if (!read)
            co_return read.failure();
        Upload found = std::move(read).value();
        const QString status = found.status.value_or(QString());
        // Such an upload can take no more parts or has no file to hand back, so a new one is
        // created in its place. A missing status reads as empty and does not count as stale.
        const bool stale = status == QLatin1String("expired") || status == QLatin1String("failed")
            || (status == QLatin1String("ready") && !found.file && !found.existingFile);
        if (stale) {
            AccountSyncResult<Upload> replaced = co_await post(QStringLiteral("uploads"), create);
            if (!replaced)
                co_return replaced.failure();
            found = std::move(replaced).value();
        }
        upload = std::move(found);
    }

    // The service holds the file already, or finished the upload before.
    if (const std::optional<AccountSyncFile> &given
        = upload->existingFile ? upload->existingFile : upload->file) {
        // The record is compared with the local digest even here, because a resumed id might
        // belong to an upload of other bytes or another component. On this path no part is sent
        // and onUploadStarted is not called.
        if (!acceptable(*given, bookId, component, digest))
            co_return AccountSyncFailure::of(Kind::CorruptData);
        co_return *given;
    }

    if (!upload->id || !isAcceptableId(*upload->id))
        co_return AccountSyncFailure::of(Kind::CorruptData);
    const QString id = *upload->id;
    // Awaited before any part goes out, so the caller can store the id first, or stop the upload
    // by returning a failure. It runs for resumed uploads too.
    if (onUploadStarted) {
        if (std::optional<AccountSyncFailure> refused = co_await onUploadStarted(id))
            co_return std::move(*refused);
    }
    // Held for the whole upload, as the file must stay readable until its
    // last part is out.
    QFile held(filePath);
    // Opening here also reports an unreadable file before any part address is requested. The parts
    // themselves are read through separate handles in readSlice.
    if (!held.open(QIODevice::ReadOnly))
        co_return AccountSyncFailure::fromError(
            Error(QStringLiteral("folivo.sync.file"), 1, held.errorString()));

    // Rounds up: with a part size of 10, 25 bytes give (25 + 9) / 10 = 3 parts and 10 bytes give
    // 1. An empty file still counts as one part, sent with an empty body.
    const qint64 partCount = digest.size <= partSize ? 1 : (digest.size + partSize - 1) / partSize;
    QList<Part> completed;
    QList<qint64> missing;
    // While the service is verifying, both lists stay empty, so no address is requested and no
    // part is sent. Control goes straight to the completion request and the polling.
    if (upload->status.value_or(QString()) != QLatin1String("verifying")) {
        for (const Part &part : upload->parts.value_or(QList<Part>())) {
            // A listed part counts as stored only if it has an etag; the others end up in the
            // missing list and are sent again.
            if (part.etag)
                completed.append(part);
        }
        for (qint64 number = 1; number <= partCount; ++number) {
            const bool stored
                = std::any_of(completed.cbegin(), completed.cend(),
                              [number](const Part &p) { return p.partNumber == number; });
            if (!stored)
                missing.append(number);
        }
    }

    QList<Part> addresses;
    // Asks in batches, and mid() shortens the last one: 5 missing parts with a batch of 2 go as 2,
    // 2 and 1. All addresses are gathered before the first PUT, so one may go stale while earlier
    // parts are sent; uploadPart then fetches a new one.
    for (qsizetype start = 0; start < missing.size(); start += partNumbersPerRequest) {
        QJsonArray numbers;
        for (qint64 number : missing.mid(start, partNumbersPerRequest))
            numbers.append(double(number));
        // Bodies are built before the co_await: GCC 12 mishandles an
        // initializer list inside one.
        QJsonObject body;
        body.insert(QStringLiteral("partNumbers"), numbers);
        AccountSyncResult<Upload> answer = co_await post(
            QStringLiteral("uploads/") + id + QStringLiteral("/parts"), std::move(body));
        if (!answer)
            co_return answer.failure();
        addresses += answer.value().parts.value_or(QList<Part>());
    }

    for (const Part &part : std::as_const(addresses)) {
        const std::optional<QUrl> address
            = part.url ? checkedPartAddress(*part.url) : std::optional<QUrl>();
        // A number outside the file would read before its start or past its end.
        if (!address || part.partNumber < 1 || part.partNumber > partCount)
            co_return AccountSyncFailure::of(Kind::CorruptData);
        // Parts are sent one after another, so at most one slice of the file is in memory for this
        // upload. The first part that fails for good ends the upload.
        AccountSyncResult<QString> etag = co_await uploadPart(
            filePath, part.partNumber, *address, partSize, digest.size, id, token, cancel);
        if (!etag)
            co_return etag.failure();
        // Only the number and the etag are kept for the completion request; the address has served
        // its purpose.
        Part sent;
        sent.partNumber = part.partNumber;
        sent.etag = etag.value();
        completed.append(sent);
    }

    QJsonObject completion;
    completion.insert(QStringLiteral("parts"), Json::encode(completed));
    completion.insert(QStringLiteral("atomicPublication"), atomicPublication);
    AccountSyncResult<Upload> answer = co_await post(
        QStringLiteral("uploads/") + id + QStringLiteral("/complete"), std::move(completion));
    if (!answer)
        co_return answer.failure();
    // Starts with the answer to the completion request, so a file that is ready at once returns
    // without a sleep. Otherwise each round waits a second and reads the upload again, and the
    // count of reads bounds the wait.
    for (int polls = 0;;) {
        if (const std::optional<AccountSyncFile> &file = answer.value().file) {
            if (!acceptable(*file, bookId, component, digest))
                co_return AccountSyncFailure::of(Kind::CorruptData);
            co_return *file;
        }
        // A sleep that did not run to its end is reported as a cancel.
        if (!co_await m_transport.clock().sleepFor(1s, cancel))
            co_return AccountSyncFailure::cancel();
        answer = co_await request<Upload>(QStringLiteral("uploads/") + id, QByteArray("GET"),
                                          std::nullopt, token, cancel);
        if (!answer)
            co_return answer.failure();
        if (++polls == verificationPolls)
            co_return AccountSyncFailure::of(Kind::TimedOut);
    }
}

// Fetches a new address for a single part, which uploadPart needs before each retry. An answer
// that lacks the part, gives it no url or gives one that checkedPartAddress refuses ends as
// CorruptData.
QCoro::Task<AccountSyncResult<QUrl>> AccountSyncClient::requestPartURLs(QString uploadId,
                                                                        qint64 partNumber,
                                                                        QString token,
                                                                        CancellationToken cancel)
{
    const QJsonObject body { { QStringLiteral("partNumbers"), QJsonArray { double(partNumber) } } };
    AccountSyncResult<Upload> answer
        = co_await request<Upload>(QStringLiteral("uploads/") + uploadId + QStringLiteral("/parts"),
                                   QByteArray("POST"), body, std::move(token), cancel);
    if (!answer)
        co_return answer.failure();
    for (const Part &part : answer.value().parts.value_or(QList<Part>())) {
        if (part.partNumber != partNumber)
            continue;
        if (const std::optional<QUrl> url = part.url ? checkedPartAddress(*part.url) : std::nullopt)
            co_return *url;
        // The first entry with the right number decides; a later duplicate is not tried.
        break;
    }
    co_return AccountSyncFailure::of(AccountSyncFailure::Kind::CorruptData);
}

// Sends one part and returns its ETag, with at most three PUTs. Failed PUTs and failed address
// requests share one counter: PUT fails, 1 s pause, new address, PUT fails, 2 s pause, new
// address, and a third failure is returned.
QCoro::Task<AccountSyncResult<QString>>
AccountSyncClient::uploadPart(QString filePath, qint64 partNumber, QUrl url, qint64 partSize,
                              qint64 fileSize, QString uploadId, QString token,
                              CancellationToken cancel)
{
    using Kind = AccountSyncFailure::Kind;
    QUrl current = std::move(url);
    int failures = 0;
    for (;;) {
        AccountSyncFailure failed;
        // Part numbers start at 1. With a part size of 10 and 25 bytes, part 3 starts at 20 and is
        // clamped to 5 bytes. The slice is read anew for each attempt because its bytes are moved
        // into the call.
        const qint64 offset = (partNumber - 1) * partSize;
        Expected<QByteArray> slice = co_await readSlice(
            filePath, offset, std::clamp<qint64>(fileSize - offset, 0, partSize));
        if (!slice) {
            failed = AccountSyncFailure::fromError(slice.error());
        } else {
            ServiceCall call;
            call.url = current;
            call.method = "PUT";
            call.body = std::move(slice).value();
            // Qt's HTTP client gives every body a type (a form type, with a
            // warning, when none is set): the storage is told raw bytes.
            call.bodyType = "application/octet-stream";
            call.accept = QByteArray();
            // A presigned address carries its own authorisation, so the account's token is not
            // sent to the storage.
            call.token = ServiceCall::Token::None;
            call.idleTimeout = partTimeout;
            call.notices = ServiceCall::Notices::None;
            APIResult<ServiceResponse> sent = co_await m_transport.send(std::move(call), cancel);
            // Tested before the result, so a cancel wins even over a PUT that has just succeeded,
            // and is neither reported nor retried.
            if (cancel.isCancelled())
                co_return AccountSyncFailure::cancel();
            if (sent)
                reportFailure(sent.value(), current, "PUT");
            if (!sent) {
                // Other transport errors keep their underlying error, which lets isUserCancel
                // recognise a cancelled request below.
                failed = ServiceTransport::isInvalidResponse(sent.error())
                    ? AccountSyncFailure::of(Kind::BadServerResponse)
                    : AccountSyncFailure::fromError(sent.error().underlying());
            } else if (sent.value().statusCode == 503) {
                failed = AccountSyncFailure::of(Kind::ServiceUnavailable);
            } else if (const QByteArray etag = sent.value().header("ETag");
                       sent.value().isSuccess() && !etag.isNull()) {
                // The completion request has to name this value, so a success status without an
                // ETag falls through to BadServerResponse and is retried.
                co_return QString::fromLatin1(etag);
            } else {
                failed = AccountSyncFailure::of(Kind::BadServerResponse);
            }
        }
        // Every retry goes to a fresh address; the request for it counts as
        // an attempt of its own when it fails.
        for (;;) {
            // Tested before the sleep, so neither a cancel nor the last failure costs another
            // pause.
            if (isUserCancel(failed) || failures == 2)
                co_return failed;
            // The shift doubles the pause: 1 << 0 is 1 s after the first failure, 1 << 1 is 2 s
            // after the second.
            if (!co_await m_transport.clock().sleepFor(std::chrono::seconds(1 << failures), cancel))
                co_return AccountSyncFailure::cancel();
            ++failures;
            AccountSyncResult<QUrl> fresh
                = co_await requestPartURLs(uploadId, partNumber, token, cancel);
            if (fresh) {
                current = fresh.value();
                // Leaves only the inner loop; the outer one then reads the slice again and sends
                // it to the new address.
                break;
            }
            // Replaces the earlier failure, so the caller gets the most recent reason and a cancel
            // during the address request stops the loop.
            failed = fresh.failure();
        }
    }
}

} // namespace folivo
