/*
 * Simulates the file side of a sync service: a client opens an upload, asks for part URLs, puts
 * the parts, completes the upload, then lists the book's files and fetches their bytes.
 * SyncFileState holds the files, uploads, tickets, queued faults and byte totals, and the route
 * handlers share it through one state pointer. Routes under /api check the account, while routes
 * under /storage rely on a signature or ticket issued by an earlier /api call. Each request takes
 * at most one queued fault of its endpoint. New files enter through keepFile, which keeps the
 * totals, the book index and the disk copy in step.
 */
#include "SyncFileRoutes.h"

#include "DoubleAccounts.h"
#include "ServiceDouble.h"
#include "SyncServiceState.h"

#include "sync/journal/SyncDate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

namespace folivo {

// Reads the size the client declared, not the bytes received. JSON numbers are doubles, and
// validCreate has already refused fractions and sizes above maxBytes, so the conversion to an
// integer loses nothing for an upload made by the route.
qint64 SyncFileState::Upload::byteSize() const
{
    return qint64(request.value(QStringLiteral("byteSize")).toDouble());
}

// Rounds up to whole parts: a size of two parts plus one byte gives 3, exactly two parts gives 2.
// An empty file still counts as one part, so it too needs a PUT (of zero bytes) before it can be
// completed.
qint64 SyncFileState::Upload::partCount() const
{
    const qint64 size = byteSize();
    return size <= partSize ? 1 : (size + partSize - 1) / partSize;
}

// Faults queue up behind those already waiting for the endpoint, and each request uses one. A
// count of zero or less adds nothing.
void SyncFileState::addFault(Endpoint endpoint, const Fault &fault, int times)
{
    for (int i = 0; i < times; ++i)
        m_faults[endpoint].append(fault);
}

// Removes the fault it returns, so it must be called once per request; a second call would use up
// the fault meant for the next one.
std::optional<SyncFileState::Fault> SyncFileState::takeFault(Endpoint endpoint)
{
    QList<Fault> &queue = m_faults[endpoint];
    if (queue.isEmpty())
        return std::nullopt;
    return queue.takeFirst();
}

// Stores a ready file without an upload, so no quota is checked. The record has the same fields as
// one made by complete(), and it draws an id and a revision from the same counters, so seeded and
// uploaded files sort together in a listing.
QJsonObject SyncFileState::seedFile(const QString &userId, const QString &bookId,
                                    const QString &component, const QByteArray &bytes,
                                    const QString &createdAt)
{
    const QString id = nextId(QStringLiteral("file"));
    File file;
    file.userId = userId;
    file.bytes = bytes;
    file.record = QJsonObject {
        { "id", id },
        { "bookId", bookId },
        { "component", component },
        { "sha256",
          QString::fromLatin1(
              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) },
        { "byteSize", qint64(bytes.size()) },
        { "fileName", component + QStringLiteral(".bin") },
        { "contentType", "application/octet-stream" },
        { "revision", nextRevision(userId) },
        { "status", "ready" },
        { "createdAt", createdAt },
    };
    keepFile(id, file);
    return file.record;
}

// Must run before the file goes into the map: it reads the old entry to learn which account to
// take the old size from. Replacing a 300-byte file with a 200-byte one lowers the total by 100
// instead of adding 200.
void SyncFileState::countStored(const QString &id, const File &file)
{
    const auto before = files.constFind(id);
    // The old size comes from m_storedSizes, the amount that was really added, so the subtraction
    // matches even if the bytes in the map were changed directly since.
    if (before != files.constEnd())
        m_usedBytes[before->userId] -= m_storedSizes.value(id);
    m_storedSizes.insert(id, file.bytes.size());
    m_usedBytes[file.userId] += file.bytes.size();
}

namespace {

// Key of the book index. fileIdsOfBook builds the same text by hand for its lookup, so a change of
// the format has to be made in both places.
QString bookKey(const QString &userId, const SyncFileState::File &file)
{
    return userId + QLatin1Char('\n') + file.record.value(QStringLiteral("bookId")).toString();
}

} // namespace

// Also lets go of the shared copy of the map. While that copy is held, the first non-const access
// to files has to duplicate the whole map.
void SyncFileState::dropFileIndex()
{
    m_indexValid = false;
    m_indexedFiles = {};
    m_fileIdsByBook.clear();
}

// Answers from an index that is rebuilt only when files has changed. The index keeps an implicitly
// shared copy of the map: a direct change to files detaches it, so isSharedWith turns false and
// the next call rebuilds. Code that only reads should use const access, since a non-const find
// detaches as well and costs a copy and a rebuild.
QStringList SyncFileState::fileIdsOfBook(const QString &userId, const QString &bookId) const
{
    if (!m_indexValid || !files.isSharedWith(m_indexedFiles)) {
        m_fileIdsByBook.clear();
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            m_fileIdsByBook[bookKey(it->userId, *it)].append(it.key());
        m_indexedFiles = files;
        m_indexValid = true;
    }
    return m_fileIdsByBook.value(userId + QLatin1Char('\n') + bookId);
}

// Adds or replaces a file in memory, then writes its bytes to storageDir if one is set. A failed
// disk write is ignored: the file is still served from memory, but restore() will not find it
// later.
void SyncFileState::keepFile(const QString &id, const File &file)
{
    // Has to be read before the shared copy is released, because afterwards there is nothing left
    // to compare with. It tells whether the index can be patched for this one file or must be
    // rebuilt at the next lookup.
    const bool indexed = m_indexValid && files.isSharedWith(m_indexedFiles);
    // Let go of the shared copy first, or the insert would copy every file.
    m_indexedFiles = {};
    if (indexed) {
        // A replaced file may have belonged to another book or account, so its id is taken from
        // the old key before the new one gets it. Without this the id would be listed twice.
        const auto before = files.constFind(id);
        if (before != files.constEnd())
            m_fileIdsByBook[bookKey(before->userId, *before)].removeOne(id);
    }
    countStored(id, file);
    files.insert(id, file);
    if (indexed) {
        m_fileIdsByBook[bookKey(file.userId, file)].append(id);
        // Sharing again after the insert marks the patched index as current; taken any earlier,
        // the insert would detach the map and the index would look stale.
        m_indexedFiles = files;
    } else {
        m_indexValid = false;
    }
    if (!storageDir.isEmpty() && QDir().mkpath(storageDir)) {
        QSaveFile out(QDir(storageDir).filePath(id));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(file.bytes);
            (void)out.commit();
        }
    }
    // Called last, so a listener that saves toJson() sees the new file and finds its bytes already
    // written.
    if (onChanged)
        onChanged();
}

// Removes the account's files, disk copies, uploads, byte totals and revision counter. The id
// counter is left alone, as it is shared by all accounts.
void SyncFileState::forgetAccount(const QString &userId)
{
    // Comes before the loop because files.begin() is non-const and would copy the whole map while
    // the index still shares it.
    dropFileIndex();
    for (auto it = files.begin(); it != files.end();) {
        if (it->userId != userId) {
            ++it;
            continue;
        }
        if (!storageDir.isEmpty())
            QFile::remove(QDir(storageDir).filePath(it.key()));
        m_storedSizes.remove(it.key());
        // erase gives the iterator of the next entry, so the loop only advances by itself when an
        // entry is kept.
        it = files.erase(it);
    }
    m_usedBytes.remove(userId);
    uploads.removeIf([&userId](const auto &upload) { return upload.value().userId == userId; });
    m_openUploads.remove(userId);
    m_revisions.remove(userId);
    if (onChanged)
        onChanged();
}

// Saves records and counters but neither file bytes nor uploads. The bytes are expected in
// storageDir under the file's id, so the result can be restored only together with that directory.
QJsonObject SyncFileState::toJson() const
{
    QJsonArray kept;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        kept.append(
            QJsonObject { { "id", it.key() }, { "userId", it->userId }, { "record", it->record } });
    QJsonObject revisions;
    for (auto it = m_revisions.constBegin(); it != m_revisions.constEnd(); ++it)
        revisions.insert(it.key(), *it);
    return QJsonObject { { "counter", m_counter }, { "revisions", revisions }, { "files", kept } };
}

// Needs storageDir to be set first, otherwise every file entry is skipped. Files go straight into
// the map instead of through keepFile, since their bytes are already on disk, and onChanged is not
// called.
void SyncFileState::restore(const QJsonObject &saved)
{
    // Counters only move forward: with 7 in memory and 5 saved, 7 stays. Going back could hand out
    // an id or revision that is already in use.
    m_counter = std::max(m_counter, saved.value("counter").toInteger());
    const QJsonObject revisions = saved.value("revisions").toObject();
    for (auto it = revisions.constBegin(); it != revisions.constEnd(); ++it)
        m_revisions[it.key()] = std::max(m_revisions.value(it.key()), it->toInteger());
    dropFileIndex();
    // The id becomes a file name in storageDir, so an entry whose id contains a path separator,
    // for instance, is passed over rather than opened.
    static const QRegularExpression keptId(QStringLiteral("^file[0-9]{1,18}$"));
    for (const QJsonValue &value : saved.value("files").toArray()) {
        const QJsonObject o = value.toObject();
        const QString id = o.value("id").toString();
        if (!keptId.match(id).hasMatch() || storageDir.isEmpty())
            continue;
        QFile in(QDir(storageDir).filePath(id));
        if (!in.open(QIODevice::ReadOnly))
            continue;
        File file;
        file.userId = o.value("userId").toString();
        file.record = o.value("record").toObject();
        file.bytes = in.readAll();
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).toHex());
        // Bytes that no longer match their recorded digest, such as a file changed on disk, are
        // left out together with their record, so a listing never offers a restored file that
        // would fail the client's own check.
        if (digest != file.record.value("sha256").toString())
            continue;
        countStored(id, file);
        files.insert(id, file);
    }
}

// An unknown id is ignored; the check is needed because the index operator would create an empty
// upload. The space reserved for the upload is released when reservedBytes next runs.
void SyncFileState::expireUpload(const QString &uploadId)
{
    if (uploads.contains(uploadId))
        uploads[uploadId].status = QStringLiteral("expired");
}

qint64 SyncFileState::usedBytes(const QString &userId) const { return m_usedBytes.value(userId); }

// Sums the declared sizes of uploads still under way, so several opened at once cannot together
// pass the quota. With one pending upload of 300 bytes and a failed one of 500 it gives 300.
// Though const, it also removes finished ids from the open set, so later calls have less to walk.
qint64 SyncFileState::reservedBytes(const QString &userId) const
{
    const auto open = m_openUploads.find(userId);
    if (open == m_openUploads.end())
        return 0;
    // An upload that has left "pending" and "verifying" never returns to
    // them: it is dropped from the open ones for good.
    qint64 reserved = 0;
    for (auto it = open->begin(); it != open->end();) {
        const auto upload = uploads.constFind(*it);
        if (upload == uploads.constEnd() || upload->userId != userId
            || (upload->status != QLatin1String("pending")
                && upload->status != QLatin1String("verifying"))) {
            it = open->erase(it);
            continue;
        }
        reserved += upload->byteSize();
        ++it;
    }
    return reserved;
}

// Uploads have to be added here and not directly to the map, or reservedBytes would not count
// them.
void SyncFileState::openUpload(const QString &id, const Upload &upload)
{
    uploads.insert(id, upload);
    m_openUploads[upload.userId].insert(id);
}

namespace SyncFileRoutes {

namespace {

using Endpoint = SyncFileState::Endpoint;

// Accepts lower case only, because digests are compared as text with the output of toHex(), which
// is lower case. An upper-case digest is thus refused at creation and not after all parts were
// sent.
bool isDigest(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern.match(text).hasMatch();
}

// Gives 32 hex digits. The count of 4 must match the buffer: four 32-bit values fill its 16 bytes
// exactly.
QString randomToken()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    return QString::fromLatin1(bytes.toHex());
}

// A stored file's bytes as the storage serves them, tagged with its digest
// (hashing a large file for every request would cost more than sending it).
ServiceReply serveFile(const ServiceRequest &request, const SyncFileState::File &file)
{
    return ServiceReply::file(request, file.bytes, "application/octet-stream",
                              file.record.value("sha256").toString().toLatin1());
}

// The answer as the fault shapes it.
ServiceReply faulted(SyncFileState &files, Endpoint endpoint,
                     const std::function<ServiceReply()> &answer)
{
    // Taken before the endpoint runs, so a request that ends in a 404 or 400 uses up a fault too.
    // A fault with its own reply replaces the endpoint, which then changes nothing; the other
    // kinds let it do its work and only disturb the delivery of the answer.
    const std::optional<SyncFileState::Fault> fault = files.takeFault(endpoint);
    if (fault && fault->reply)
        return *fault->reply;
    ServiceReply reply = answer();
    // A negative value means no cut or stall, which leaves 0 free to mean before the first byte.
    // The effects add up when a fault sets several.
    if (fault && fault->cutAfter >= 0)
        reply = reply.cutAfter(fault->cutAfter);
    if (fault && fault->stallAfter >= 0)
        reply = reply.stallAfter(fault->stallAfter);
    if (fault && fault->bytesPerSecond > 0)
        reply = reply.throttled(fault->bytesPerSecond);
    return reply;
}

QJsonObject uploadRecord(const QString &id, const SyncFileState::Upload &upload,
                         const SyncFileState &files)
{
    QJsonArray parts;
    for (auto it = upload.parts.cbegin(); it != upload.parts.cend(); ++it)
        parts.append(QJsonObject { { "partNumber", it.key() },
                                   { "etag", QString::fromLatin1(it->etag) },
                                   { "size", qint64(it->bytes.size()) } });
    QJsonObject record { { "id", id },
                         { "status", upload.status },
                         { "partSize", SyncFileState::partSize },
                         { "parts", parts } };
    // The file is withheld while the upload is verifying, although it is already stored by then,
    // so the client has to poll until the status is ready.
    if (upload.fileId && upload.status == QLatin1String("ready"))
        record.insert("file", files.files.value(*upload.fileId).record);
    return record;
}

bool validCreate(const QJsonObject &body)
{
    static const QStringList components { "original", "content", "chunks", "vectors", "cover" };
    const QJsonValue size = body.value("byteSize");
    const double bytes = size.toDouble(-1);
    return SyncServiceState::isValidId(body.value("bookId").toString())
        && components.contains(body.value("component").toString())
        && isDigest(body.value("sha256").toString()) && size.isDouble() && bytes >= 0
        && bytes <= double(SyncFileState::maxBytes) && bytes == double(qint64(bytes));
}

// Finishes a completed upload: the joined parts must be the declared file.
ServiceReply complete(SyncFileState &files, const QString &id, SyncFileState::Upload &upload,
                      const QString &createdAt)
{
    qint64 total = 0;
    for (const SyncFileState::StoredPart &part : std::as_const(upload.parts))
        total += part.bytes.size();
    QByteArray joined;
    joined.reserve(total);
    // Joins in the order the map iterates, which has to be by part number and not by arrival,
    // since parts may be put in any order.
    for (const SyncFileState::StoredPart &part : std::as_const(upload.parts))
        joined += part.bytes;
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex());
    // A mismatch is final: the upload leaves pending, so further parts or another completion are
    // refused and the client has to open a new upload.
    if (digest != upload.request.value("sha256").toString() || joined.size() != upload.byteSize()) {
        upload.status = QStringLiteral("failed");
        return ServiceReply::error(422, QStringLiteral("upload_verification_failed"));
    }
    const QString fileId = files.nextId(QStringLiteral("file"));
    SyncFileState::File file;
    file.userId = upload.userId;
    file.bytes = joined;
    file.record = QJsonObject {
        { "id", fileId },
        { "bookId", upload.request.value("bookId") },
        { "component", upload.request.value("component") },
        { "sha256", digest },
        { "byteSize", qint64(joined.size()) },
        { "fileName", upload.request.value("fileName").toString() },
        { "contentType", upload.request.value("contentType").toString("application/octet-stream") },
        { "revision", files.nextRevision(upload.userId) },
        { "status", "ready" },
        { "createdAt", createdAt },
    };
    if (upload.request.value("vectorInfo").isObject())
        file.record.insert("vectorInfo", upload.request.value("vectorInfo"));
    // The upload is a reference into files.uploads and is still written below, so an onChanged
    // listener must not add or remove uploads.
    files.keepFile(fileId, file);
    upload.fileId = fileId;
    upload.parts.clear();
    upload.signatures.clear();
    // With verifyingPolls at 2, the first status request still answers verifying and the second
    // answers ready. With 0 the completion itself answers ready.
    upload.pollsLeft = files.verifyingPolls;
    upload.status = upload.pollsLeft > 0 ? QStringLiteral("verifying") : QStringLiteral("ready");
    return ServiceReply::json(uploadRecord(id, upload, files));
}

// The completion body names every part once with the tag the storage gave.
bool namesEveryPart(const QJsonArray &listed, const SyncFileState::Upload &upload)
{
    // For an upload of three parts, listing 1, 2, 2 fails on the repeat and listing 1, 2 fails on
    // the final count. An entry without a number reads as -1, which is not a stored part. The
    // order of the entries does not matter.
    QSet<qint64> seen;
    for (const QJsonValue &value : listed) {
        const QJsonObject part = value.toObject();
        const qint64 number = part.value("partNumber").toInteger(-1);
        if (seen.contains(number) || !upload.parts.contains(number)
            || part.value("etag").toString() != QString::fromLatin1(upload.parts[number].etag))
            return false;
        seen.insert(number);
    }
    return seen.size() == upload.partCount();
}

} // namespace

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts,
             std::shared_ptr<SyncServiceState> state)
{
    ServiceDouble *double_ = &service;
    // Wraps a handler so that it gets the caller's account. The 401 is answered outside faulted(),
    // so a request without a valid account leaves the endpoint's queued faults in place.
    const auto forAccount = [accounts](auto handler) {
        return [accounts, handler](const ServiceRequest &request) {
            const std::optional<QString> user = accounts->userForRequest(request);
            if (!user)
                return ServiceReply::error(401, QStringLiteral("unauthorized"));
            return handler(*user, request);
        };
    };
    // Runs the handler on the caller's own upload (an open one, when asked),
    // with the endpoint's faults.
    const auto forUpload = [state, forAccount](Endpoint endpoint, bool mustBeOpen, auto handler) {
        return forAccount([state, endpoint, mustBeOpen, handler](const QString &user,
                                                                 const ServiceRequest &request) {
            SyncFileState &files = state->files;
            return faulted(files, endpoint, [&] {
                const QString id = request.capture("id");
                // Another account's upload answers like one that does not exist. The contains test
                // must come first, because the index operator would insert an empty upload for an
                // unknown id.
                if (!files.uploads.contains(id) || files.uploads[id].userId != user)
                    return ServiceReply::error(404, QStringLiteral("upload_not_found"));
                SyncFileState::Upload &upload = files.uploads[id];
                // Expired is tested before the general case so the client gets 410 and can tell a
                // lapsed upload from one that is completed or failed, which gets 409.
                if (mustBeOpen && upload.status == QLatin1String("expired"))
                    return ServiceReply::error(410, QStringLiteral("upload_expired"));
                if (mustBeOpen && upload.status != QLatin1String("pending"))
                    return ServiceReply::error(409, QStringLiteral("upload_not_open"));
                return handler(id, upload, request);
            });
        });
    };
    using Upload = SyncFileState::Upload;

    service.on("POST", QStringLiteral("/api/sync/v1/uploads"),
               forAccount([state](const QString &user, const ServiceRequest &request) {
                   SyncFileState &files = state->files;
                   return faulted(files, Endpoint::Create, [&] {
                       const QJsonObject body = request.json().object();
                       if (!validCreate(body))
                           return ServiceReply::error(400, QStringLiteral("invalid_upload"));
                       for (const QString &fileId :
                            files.fileIdsOfBook(user, body.value("bookId").toString())) {
                           const SyncFileState::File &file = *files.files.constFind(fileId);
                           const QJsonObject &r = file.record;
                           // The same content already stored for this book and component is
                           // answered without an upload. This comes before the quota check, so a
                           // full account can still learn that its file is there.
                           if (file.userId == user && r.value("bookId") == body.value("bookId")
                               && r.value("component") == body.value("component")
                               && r.value("sha256") == body.value("sha256")
                               && r.value("byteSize").toDouble()
                                   == body.value("byteSize").toDouble())
                               return ServiceReply::json(
                                   QJsonObject { { "status", "ready" }, { "existingFile", r } });
                       }
                       SyncFileState::Upload upload;
                       upload.userId = user;
                       upload.request = body;
                       // Reaching the quota exactly is allowed: with 60 used, 30 reserved and a
                       // quota of 100, an upload of 10 passes and one of 11 is refused. The new
                       // upload must not be open yet, or its size would count twice.
                       if (files.usedBytes(user) + files.reservedBytes(user) + upload.byteSize()
                           > files.quotaBytes)
                           return ServiceReply::error(413, QStringLiteral("sync_quota_exceeded"));
                       const QString id = files.nextId(QStringLiteral("up"));
                       files.openUpload(id, upload);
                       return ServiceReply::json(uploadRecord(id, upload, files));
                   });
               }));
    service.on("GET", QStringLiteral("/api/sync/v1/uploads/{id}"),
               forUpload(Endpoint::Read, false,
                         [state](const QString &id, Upload &upload, const ServiceRequest &) {
                             // Only requests that reach this handler count as polls; one answered
                             // by a fault's own reply does not bring the upload closer to ready.
                             if (upload.status == QLatin1String("verifying")
                                 && --upload.pollsLeft <= 0)
                                 upload.status = QStringLiteral("ready");
                             return ServiceReply::json(uploadRecord(id, upload, state->files));
                         }));
    service.on(
        "POST", QStringLiteral("/api/sync/v1/uploads/{id}/parts"),
        forUpload(
            Endpoint::Parts, true,
            [double_](const QString &id, Upload &upload, const ServiceRequest &request) {
                const QJsonArray numbers = request.json().object().value("partNumbers").toArray();
                if (numbers.isEmpty() || numbers.size() > 20)
                    return ServiceReply::error(400, QStringLiteral("invalid_part_numbers"));
                QJsonArray parts;
                for (const QJsonValue &value : numbers) {
                    const qint64 number = value.toInteger(-1);
                    if (number < 1 || number > upload.partCount())
                        return ServiceReply::error(400, QStringLiteral("invalid_part_numbers"));
                    const QString signature = randomToken();
                    // Signatures are added, not replaced, so asking again for a part leaves its
                    // earlier URLs usable while the upload is pending.
                    upload.signatures.insert(signature, number);
                    const QString path = QStringLiteral("/storage/uploads/%1/parts/%2?sig=%3")
                                             .arg(id)
                                             .arg(number)
                                             .arg(signature);
                    parts.append(QJsonObject { { "partNumber", number },
                                               { "url", double_->url(path).toString() } });
                }
                return ServiceReply::json(
                    QJsonObject { { "id", id }, { "status", upload.status }, { "parts", parts } });
            }));
    service.on("PUT", QStringLiteral("/storage/uploads/{id}/parts/{n}"),
               [state](const ServiceRequest &request) {
                   SyncFileState &files = state->files;
                   // Takes its fault by hand instead of through faulted(), and only a replacement
                   // reply or a cut has an effect here. A replacement means the part is not
                   // stored; with a cut the part is kept though the client may not see the answer.
                   const std::optional<SyncFileState::Fault> fault = files.takeFault(Endpoint::Put);
                   if (fault && fault->reply)
                       return *fault->reply;
                   const QString id = request.capture("id");
                   const qint64 number = request.capture("n").toLongLong();
                   if (!files.uploads.contains(id))
                       return ServiceReply::error(404, QStringLiteral("upload_not_found"));
                   SyncFileState::Upload &upload = files.uploads[id];
                   // The signature is bound to one part number, so a URL issued for part 1 is
                   // refused for part 2.
                   if (upload.status != QLatin1String("pending")
                       || upload.signatures.value(request.queryValue("sig"), -1) != number)
                       return ServiceReply::error(403, QStringLiteral("invalid_signature"));
                   const qint64 offset = (number - 1) * SyncFileState::partSize;
                   // Every part but the last must be full. For a file of two and a half parts,
                   // part 3 starts after two and must bring the remaining half; for an empty file
                   // part 1 must have no body.
                   const qint64 expected
                       = std::clamp<qint64>(upload.byteSize() - offset, 0, SyncFileState::partSize);
                   if (request.body.size() != expected)
                       return ServiceReply::error(400, QStringLiteral("part_size_mismatch"));
                   const QByteArray etag = '"'
                       + QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex()
                       + '"';
                   // Putting a part again overwrites it and its tag, so a client can repeat a PUT
                   // whose answer was lost. The tag includes its quotes, and the completion must
                   // send it back with them.
                   upload.parts.insert(number, { request.body, etag });
                   // The upload reference is not used after this call, so the hook may change or
                   // expire the upload.
                   if (files.partStored)
                       files.partStored(id, number);
                   ServiceReply reply = ServiceReply::status(200).withHeader("ETag", etag);
                   if (fault && fault->cutAfter >= 0)
                       reply = reply.cutAfter(fault->cutAfter);
                   return reply;
               });
    service.on(
        "POST", QStringLiteral("/api/sync/v1/uploads/{id}/complete"),
        forUpload(Endpoint::Complete, false,
                  [state](const QString &id, Upload &upload, const ServiceRequest &request) {
                      SyncFileState &files = state->files;
                      // A completion sent again answers as the first did.
                      if (upload.fileId)
                          return ServiceReply::json(uploadRecord(id, upload, files));
                      if (upload.status == QLatin1String("expired"))
                          return ServiceReply::error(410, QStringLiteral("upload_expired"));
                      if (upload.status != QLatin1String("pending"))
                          return ServiceReply::error(409, QStringLiteral("upload_not_open"));
                      if (!namesEveryPart(request.json().object().value("parts").toArray(), upload))
                          return ServiceReply::error(400, QStringLiteral("parts_mismatch"));
                      return complete(files, id, upload, formatSyncDate(state->now()));
                  }));
    service.on(
        "GET", QStringLiteral("/api/sync/v1/books/{bookId}/files"),
        forAccount([state](const QString &user, const ServiceRequest &request) {
            SyncFileState &files = state->files;
            return faulted(files, Endpoint::List, [&] {
                // Keyed by revision, so the listing comes out in ascending order whatever order
                // the index gives. Two files with the same revision would hide one another, so
                // revisions must be unique within an account.
                QMap<qint64, QJsonObject> byRevision; // stored order
                const QString bookId = request.capture("bookId");
                for (const QString &fileId : files.fileIdsOfBook(user, bookId)) {
                    const SyncFileState::File &file = *files.files.constFind(fileId);
                    // Comparing the fields again keeps out a file of another account or book whose
                    // joined index key happens to be equal, which an id containing a newline could
                    // cause.
                    if (file.userId == user && file.record.value("bookId").toString() == bookId)
                        byRevision.insert(file.record.value("revision").toInteger(), file.record);
                }
                QJsonArray listed;
                for (const QJsonObject &record : std::as_const(byRevision))
                    listed.append(record);
                // A book without files, or an unknown one, gives an empty list and not a 404.
                return ServiceReply::json(QJsonObject { { "files", listed } });
            });
        }));
    service.on(
        "GET", QStringLiteral("/api/sync/v1/files/{id}/download"),
        forAccount([state, double_](const QString &user, const ServiceRequest &request) {
            SyncFileState &files = state->files;
            return faulted(files, Endpoint::Ticket, [&] {
                const QString id = request.capture("id");
                // Const access keeps the map shared with the book index; a plain find would detach
                // it, copying the map and forcing a rebuild.
                const auto file = std::as_const(files.files).find(id);
                if (file == files.files.cend() || file->userId != user)
                    return ServiceReply::error(404, QStringLiteral("file_not_found"));
                const QString ticket = randomToken();
                files.tickets.insert(ticket, id);
                const QJsonObject &record = file->record;
                return ServiceReply::json(QJsonObject {
                    { "url", double_->url(QStringLiteral("/storage/files/") + ticket).toString() },
                    { "sha256", record.value("sha256") },
                    { "byteSize", record.value("byteSize") } });
            });
        }));
    service.on("GET", QStringLiteral("/storage/files/{ticket}"),
               [state](const ServiceRequest &request) {
                   SyncFileState &files = state->files;
                   return faulted(files, Endpoint::Storage, [&] {
                       // The ticket is looked up and not removed, so the same URL can be fetched
                       // again after a broken transfer. An unknown ticket gives an empty id, and a
                       // file removed since the ticket was issued is not found; both answer 404.
                       const QString id = files.tickets.value(request.capture("ticket"));
                       const auto file = std::as_const(files.files).find(id);
                       if (id.isEmpty() || file == files.files.cend())
                           return ServiceReply::error(404, QStringLiteral("file_not_found"));
                       return serveFile(request, *file);
                   });
               });
    // Serves the same bytes as the ticket route but in one step, with the account checked on the
    // request itself. It has its own fault queue, so the two download paths can be made to fail
    // separately.
    service.on("GET", QStringLiteral("/api/sync/v1/files/{id}/content"),
               forAccount([state](const QString &user, const ServiceRequest &request) {
                   SyncFileState &files = state->files;
                   return faulted(files, Endpoint::Content, [&] {
                       const QString id = request.capture("id");
                       const auto file = std::as_const(files.files).find(id);
                       if (file == files.files.cend() || file->userId != user)
                           return ServiceReply::error(404, QStringLiteral("file_not_found"));
                       return serveFile(request, *file);
                   });
               }));
}

} // namespace SyncFileRoutes

} // namespace folivo
