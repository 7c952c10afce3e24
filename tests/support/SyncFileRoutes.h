#pragma once

#include "ServiceReply.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class DoubleAccounts;
class ServiceDouble;
class SyncServiceState;

// The account's stored book files in the service double: multipart uploads,
// the storage's part and download addresses, file lists, download tickets,
// content ranges, and what the files take of the quota.
//
// Rules the service's interface only implies, written down here:
// - Parts are 8,388,608 bytes; an upload of n bytes has one part when n is at
//   most that (an empty file too), else n / 8 MiB rounded up.
// - Creating an upload: "bookId" passes the id check (1 to 200 of A-Z, a-z,
//   0-9, "_", "-"), "component" is "original", "content", "chunks", "vectors"
//   or "cover", "sha256" is 64 lower-case hexadecimal characters, "byteSize"
//   a whole number from 0 to 500,000,000; otherwise 400 "invalid_upload".
// - When the account holds a ready file of the same book, component, digest
//   and size, the answer carries it as "existingFile" (status "ready") and no
//   upload is opened.
// - An open upload reserves its bytes: stored plus reserved plus the new size
//   above the quota is 413 "sync_quota_exceeded". Status reports the stored
//   files in "usedBytes" and the open uploads in "reservedBytes". A stored
//   file counts the bytes it was stored with (keepFile, restore); a test that
//   damages a file's bytes in place does not change what it takes.
// - Uploads belong to their account: an unknown upload, or another account's,
//   is 404 "upload_not_found"; an expired one answers its read (status
//   "expired") and 410 "upload_expired" to parts and completion.
// - Part addresses: at most 20 numbers per request, each within the upload's
//   parts (400 "invalid_part_numbers" otherwise). An address is on 127.0.0.1,
//   "/storage/uploads/<id>/parts/<n>?sig=<signature>", with a fresh signature
//   each time; every signature given for a part stays good until the upload
//   ends. A PUT with another signature is 403 "invalid_signature".
// - A PUT must carry the part's exact size (the remainder for the last part),
//   else 400 "part_size_mismatch". It is answered 200 with an "ETag" (a
//   quoted digest of the bytes); a part sent again replaces the earlier one.
// - Completion names every part once, with the tag the storage gave it; else
//   400 "parts_mismatch" and the upload stays open. Joined bytes without the
//   upload's digest or size fail the upload: status "failed", 422
//   "upload_verification_failed". Otherwise the file is stored "ready" (file
//   ids "file<n>", revisions counted per account) and the answer carries it;
//   with `verifyingPolls` set, the completion and that many reads of the
//   upload answer "verifying" without it first.
// - The read of an upload lists its stored parts with number, tag and size.
// - "books/<bookId>/files" lists the book's ready files in the order stored.
//   "files/<id>/download" gives a ticket {url, sha256, byteSize} whose url, on 127.0.0.1 under
//   "/storage/files/<ticket>", serves the file while the double runs; an
//   unknown file is 404 "file_not_found". The storage address and
//   "files/<id>/content" serve one range ("bytes=a-b", "bytes=a-") as 206
//   with "Content-Range", 416 past the end, the whole file as 200 otherwise.
// - Faults, per endpoint, one taken per request in order: a reply in place of
//   the answer (502, 503, 429, a stall, a hang-up: a PUT so answered is not
//   stored, as its body never arrived whole), the real answer cut or stalled
//   after some body bytes or sent slowly, or nothing (the request passes).
// - Kept (the standalone program's --state): with `storageDir` set, each
//   stored file's bytes are written there under its id as it is stored, and
//   toJson()/restore() carry the records, the id counter and the revisions,
//   so a restart serves the same bytes under the same ids and never hands out
//   an id again. Open uploads and download tickets are not kept: a client
//   resuming one is told 404 "upload_not_found" and starts it afresh.
class SyncFileState
{
public:
    static constexpr qint64 partSize = 8'388'608;
    static constexpr qint64 maxBytes = 500'000'000;

    // The endpoints faults are keyed by.
    enum class Endpoint { Create, Read, Parts, Put, Complete, List, Ticket, Storage, Content };

    struct Fault
    {
        std::optional<ServiceReply> reply; // in place of the answer
        qint64 cutAfter = -1; // the real answer, cut after that many body bytes
        qint64 stallAfter = -1; // the real answer, stalled after that many body bytes
        qint64 bytesPerSecond = 0; // the real answer, sent at that rate (0: at once)

        static Fault pass() { return {}; }
        static Fault with(const ServiceReply &reply) { return { reply, -1, -1 }; }
        static Fault cut(qint64 bytes) { return { std::nullopt, bytes, -1 }; }
        static Fault stall(qint64 bytes) { return { std::nullopt, -1, bytes }; }
        static Fault throttle(qint64 rate) { return { std::nullopt, -1, -1, rate }; }
    };

    struct StoredPart
    {
        QByteArray bytes;
        QByteArray etag;
    };

    struct Upload
    {
        QString userId;
        QJsonObject request; // the create body
        QString status
            = QStringLiteral("pending"); // "pending", "verifying", "ready", "failed", "expired"
        QMap<qint64, StoredPart> parts;
        QHash<QString, qint64> signatures; // signature -> part number
        std::optional<QString> fileId;
        int pollsLeft = 0;
        qint64 byteSize() const;
        qint64 partCount() const;
    };

    struct File
    {
        QString userId;
        QJsonObject record; // the AccountSyncFile form
        QByteArray bytes;
    };

    qint64 quotaBytes = qint64(5) << 30;
    // Reads of a completed upload that answer "verifying" before the file.
    int verifyingPolls = 0;

    // Told after a part's bytes are stored, before the PUT is answered: a
    // test changes the device's world in the middle of an upload.
    std::function<void(const QString &uploadId, qint64 partNumber)> partStored;

    // Queues faults for the next requests to the endpoint.
    void addFault(Endpoint endpoint, const Fault &fault, int times = 1);
    // The fault for this request (none: answer normally).
    std::optional<Fault> takeFault(Endpoint endpoint);

    // Stores a ready file as the service's own (seeding fixtures); returns its record.
    QJsonObject seedFile(const QString &userId, const QString &bookId, const QString &component,
                         const QByteArray &bytes, const QString &createdAt);
    void expireUpload(const QString &uploadId);

    qint64 usedBytes(const QString &userId) const;
    // The ids of the account's files whose record names the book, in no set
    // order (each upload's duplicate check and each book's listing ask).
    QStringList fileIdsOfBook(const QString &userId, const QString &bookId) const;
    qint64 reservedBytes(const QString &userId) const;
    // Opens an upload under the id (the create route's; reserves its bytes).
    void openUpload(const QString &id, const Upload &upload);

    QHash<QString, Upload> uploads; // by upload id
    QHash<QString, File> files; // by file id
    QHash<QString, QString> tickets; // ticket -> file id

    // A new id ("file<n>", "up<n>"); the counter is kept at once, so no id
    // comes back after a restart.
    QString nextId(const QString &prefix)
    {
        const QString id = prefix + QString::number(++m_counter);
        if (onChanged)
            onChanged();
        return id;
    }

    // Where stored files' bytes are kept (empty: in memory only).
    QString storageDir;
    // Stores a ready file under its id (and its bytes in storageDir).
    void keepFile(const QString &id, const File &file);
    // Told after a file is stored or forgotten.
    std::function<void()> onChanged;
    // Drops the account's files (and their kept bytes) and open uploads.
    void forgetAccount(const QString &userId);
    QJsonObject toJson() const;
    // Takes back what toJson() gave, the bytes from storageDir; a record whose
    // bytes are missing or differ from its digest is left out.
    void restore(const QJsonObject &saved);
    qint64 nextRevision(const QString &userId) { return ++m_revisions[userId]; }

private:
    QHash<Endpoint, QList<Fault>> m_faults;
    QHash<QString, qint64> m_revisions;
    qint64 m_counter = 0;
    // The quota's running totals, so an upload's check does not walk every
    // file: per account, the stored files' bytes; the files' sizes as stored
    // (a file stored again under its id replaces its size); the uploads
    // opened and not yet seen finished (pruned as they are counted).
    QHash<QString, qint64> m_usedBytes;
    QHash<QString, qint64> m_storedSizes;
    mutable QHash<QString, QSet<QString>> m_openUploads;
    void countStored(const QString &id, const File &file);
    // The files by account and book, so a question about one book does not
    // walk every file. Kept by this class's own changes; `m_indexedFiles`
    // shares `files` as it was indexed, so a change made from outside (a test
    // inserting, editing or clearing) detaches `files` from it, and the index
    // is built again at the next question.
    mutable QHash<QString, QStringList> m_fileIdsByBook; // "<user>\n<book>"
    mutable QHash<QString, File> m_indexedFiles;
    mutable bool m_indexValid = false;
    void dropFileIndex();
};

namespace SyncFileRoutes {

// The upload, file and storage routes, for the account of the bearer token
// (401 without one; storage addresses need none).
void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts,
             std::shared_ptr<SyncServiceState> state);

} // namespace SyncFileRoutes

} // namespace folivo
