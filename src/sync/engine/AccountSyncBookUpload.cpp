// A local book going to the account: its cover, original, content and index
// files uploaded one after another (resumable, nothing sent that the account
// holds), then the book's record naming them.
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/files/VectorIndexFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcPublish, "folivo.sync.publish")

const QString publishErrorDomain = QStringLiteral("folivo.sync.publish");

// The book's own files say nothing usable: no sync id, no metadata, no format.
Error unreadablePublishSourceError()
{
    // Each failure in this domain has its own code: 1 here, 2 for a file that keeps changing, 3 to
    // 5 for staging, 6 for the index description.
    return Error(publishErrorDomain, 1, QObject::tr("The book's files could not be read."));
}

Error changingPublishFileError(const QString &path)
{
    return Error(
        publishErrorDomain, 2,
        QObject::tr("%1 kept changing while it was read.").arg(QFileInfo(path).fileName()));
}

// What tells a file's bytes apart between its hash and its upload: a write
// changes the size or a time, a replacement the change time.
struct PublishStamp
{
    // The defaults are the stamp of a missing file, so a file that vanishes or appears between two
    // stamps compares as changed.
    bool exists = false;
    qint64 size = -1;
    qint64 modified = -1;
    qint64 changed = -1;
    friend bool operator==(const PublishStamp &, const PublishStamp &) = default;
};

PublishStamp publishStampOf(const QString &path)
{
    // A fresh QFileInfo each time, because one object caches what it read and would miss a later
    // write.
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return { true, info.size(), info.lastModified().toMSecsSinceEpoch(),
             info.metadataChangeTime().toMSecsSinceEpoch() };
}

struct PublishHashedFile
{
    FileDigest digest;
    // Taken around the read that gave the digest; the digest speaks for the file only while a new
    // stamp equals this one.
    PublishStamp stamp;
};

// The file's digest with the stamp it was taken under, hashed again when the
// file changed during the read; `known` is taken as it is while its stamp
// still holds. Blocking.
Expected<PublishHashedFile> hashPublishFile(const QString &path,
                                            const std::optional<PublishHashedFile> &known)
{
    // The stamp is taken before any byte is read, so a write during the read shows as a difference
    // afterwards.
    PublishStamp before = publishStampOf(path);
    if (known && known->stamp == before)
        return *known;
    // For example, with stamps A before the first read and B after it, the digest is dropped; if
    // the second read starts and ends at B, its digest is returned with B. Three reads that each
    // see a change end in the error below.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Expected<FileDigest> digest = sha256HexOfFile(path);
        if (!digest)
            return digest.error();
        const PublishStamp after = publishStampOf(path);
        if (after == before)
            return PublishHashedFile { *digest, after };
        // The stamp after this read serves as the one before the next, so a write falling between
        // the two reads is caught as well.
        before = after;
    }
    return changingPublishFileError(path);
}

// The book as its library files give it (blocking).
struct PublishSource
{
    LocalBookStore::BookMeta meta;
    QString original;
};

// Checks in order that the content exists, that its metadata names a format and that the original
// is in place. A missing original has its own error, WaitingForSource, which tells it apart from
// unreadable files.
Expected<PublishSource> readPublishSource(const QString &bookId, const QString &booksFolder)
{
    LocalBookStore::ensureDirectory(booksFolder);
    const QString content = LocalBookStore::contentPath(bookId);
    if (!QFileInfo::exists(content))
        return unreadablePublishSourceError();
    const std::optional<LocalBookStore::BookMeta> meta
        = LocalBookStore::loadOrRebuildMeta(bookId, content);
    // The format is required here because it locates the original below, and publishBookFiles
    // later reads it from the metadata without testing it again.
    if (!meta || !meta->format)
        return unreadablePublishSourceError();
    const Expected<QString> original = localBookFilePath(bookId, *meta->format);
    if (!original)
        return original.error();
    if (!QFileInfo::exists(*original))
        return makeBookSyncError(BookSyncError::WaitingForSource);
    return PublishSource { *meta, *original };
}

struct PublishComponent
{
    // The name is also part of the upload key and, through fileIdKey, gives the record's field for
    // the uploaded file's id.
    QString component;
    QString path;
};

// The files one publication uploads, in order, with the index's description
// when the book has a current index its manifest describes.
struct PublishStaged
{
    QList<PublishComponent> components;
    // Set exactly when "chunks" and "vectors" are in the list; the record's digestReady is derived
    // from it.
    std::optional<AccountSyncVectorInfo> vectorInfo;
};

// Stages the content copy and the chunk list under `staging` and lists the
// components (blocking). The large files are uploaded where they are.
Expected<PublishStaged> stagePublishFiles(const QString &bookId, const QString &original,
                                          const QString &staging)
{
    if (!QDir().mkpath(staging))
        return Error(publishErrorDomain, 3,
                     QObject::tr("The folder %1 could not be created.").arg(staging));
    const QString content = QDir(staging).filePath(QStringLiteral("content.json"));
    // QFile::copy does not overwrite, so a copy left by an earlier attempt would make the next one
    // fail.
    QFile::remove(content);
    QFile source(LocalBookStore::contentPath(bookId));
    // The content is uploaded from a copy because the library may rewrite its own file, for a
    // title edit for instance, while the uploads run.
    if (!source.copy(content))
        return Error(publishErrorDomain, 4, source.errorString());

    PublishStaged staged;
    // The original is listed at its library path, not copied, which is why publishBookFiles
    // compares its stamp after sending.
    staged.components
        = { { QStringLiteral("original"), original }, { QStringLiteral("content"), content } };
    if (const std::optional<LocalBookStore::ChunksAndVectors> index
        = LocalBookStore::loadChunksAndVectors(bookId)) {
        // The manifest has to fit the index's dimension and number of chunks. Without an index or
        // a matching manifest, the book goes up with neither chunks nor vectors and is recorded as
        // not digest ready.
        if (const std::optional<AccountSyncVectorInfo> info
            = loadBundleManifest(bookId, index->dimension, index->chunks.size())) {
            const QString chunks = QDir(staging).filePath(QStringLiteral("chunks.json"));
            QString reason;
            // The chunk list is written out from the index just loaded, while the vectors are sent
            // from the library's own file.
            if (!AtomicFile::write(chunks, BookChunk::listToJson(index->chunks), &reason))
                return Error(publishErrorDomain, 5, reason);
            staged.components.append({ QStringLiteral("chunks"), chunks });
            staged.components.append(
                { QStringLiteral("vectors"), LocalBookStore::vectorsPath(bookId) });
            staged.vectorInfo = info;
        }
    }
    // Put in front so that it uploads first; the full order is then cover, original, content,
    // chunks, vectors. A book without a cover starts with the original.
    if (const std::optional<QString> cover = LocalBookStore::coverPath(bookId))
        staged.components.prepend({ QStringLiteral("cover"), *cover });
    return staged;
}

// Picks the uploads that carry the index's description; the others are sent without one.
bool isPublishedIndexComponent(const QString &component)
{
    return component == QLatin1String("chunks") || component == QLatin1String("vectors");
}

} // namespace

// With the hash in the key, changed bytes look up a different entry and cannot resume an upload
// begun for the old ones. The leading book id lets publishBookFiles drop a book's entries by
// prefix.
QString AccountSyncBookFiles::uploadKey(const QString &bookId, const QString &component,
                                        const QString &sha256)
{
    return bookId + QLatin1Char(':') + component + QLatin1Char(':') + sha256;
}

// The path is the same on each run for one account and book, so a later attempt meets what an
// earlier one left. The book id becomes a folder name here; publishBookFiles checks it with
// isValidSyncId first.
QString AccountSyncBookFiles::publishStagingDirectory(const QString &account,
                                                      const QString &bookId) const
{
    return m_engine.m_storage.accountDirectory(account) + QStringLiteral("/upload/") + bookId;
}

// The change is recorded and the save confirmed before anything is sent, so a publication that
// fails still leaves the upsert in the journal's queue. If the save fails, nothing is sent.
QCoro::Task<Expected<void>>
AccountSyncBookFiles::queueBookUpsert(QString bookId, JSONValue::Object payload, QString token)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const JSONValue value(payload);
    m_engine.m_state.recordMutation(QStringLiteral("book"), bookId, QStringLiteral("upsert"),
                                    std::nullopt, value);
    // Goes with each change to the journal state; a new change added in this code needs its own
    // increment.
    ++m_engine.m_stateRevision;
    if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
        co_return saved;
    // The engine or its client may have gone during the save, so both are tested before either is
    // used again.
    if (!self || !m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    const QString deviceId = m_engine.m_recorder ? m_engine.m_recorder->deviceId() : QString();
    co_return co_await m_engine.publishing().publishPendingMutations(*m_engine.m_client, token,
                                                                     deviceId);
}

// Runs as one sequence: read the source, look for a copy the account already holds, stage, upload
// file by file, pull, then write the record. After its suspensions it checks again that the
// engine, the account and the book are still there, since any of them can change while it waits.
// The parameters are taken by value because the coroutine outlives the caller's temporaries.
QCoro::Task<AccountSyncResult<AccountSyncBookFiles::BookFilesPublished>>
AccountSyncBookFiles::publishBookFiles(QString bookId, QString account, QString token)
{
    using Published = AccountSyncResult<AccountSyncBookFiles::BookFilesPublished>;
    const auto failed
        = [](const Error &error) -> Published { return AccountSyncFailure::fromError(error); };
    // Becomes null when the engine is destroyed during a wait; it has to be tested before m_engine
    // is touched again.
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const auto current = [&]() -> Expected<void> {
        // The order matters: the engine first, then its client, and only then the account, which
        // is asked of the engine.
        if (!self || !m_engine.m_client)
            return AccountSyncCoordinator::cancellationError();
        return m_engine.ensureAccountCurrent(account);
    };
    if (const Expected<void> now = current(); !now)
        co_return failed(now.error());
    // Checked before the id is used in the staging path and the journal keys.
    if (!isValidSyncId(bookId))
        co_return failed(unreadablePublishSourceError());

    // Deleting the book here ends its upload (recordBookDeletion cancels it).
    const CancellationToken cancel;
    m_engine.m_publishing.insert(bookId, cancel);
    // The entry is removed only if it still holds this call's token: a later call for the same
    // book may have replaced it, and its token must stay reachable for a deletion.
    const auto forget = qScopeGuard([self, bookId, cancel] {
        if (self && self->m_publishing.value(bookId) == cancel)
            self->m_publishing.remove(bookId);
    });
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    // The token tells of a deletion made during this call, the trash layer of one that is queued
    // already.
    const auto deletedHere
        = [&] { return cancel.isCancelled() || m_engine.trash().isDeletionQueued(bookId); };
    // A deletion here ends the call as a success, so the caller sees no failure for a book the
    // user gave up.
    const auto stopped = [&bookId]() -> Published {
        qCInfo(lcPublish, "sync.publishBook stopped id=%s: deleted here", qUtf8Printable(bookId));
        return AccountSyncBookFiles::BookFilesPublished {};
    };

    // The source: the book's metadata and its original.
    const QString booksFolder = m_engine.m_storage.localBooksDirectory();
    auto readSource = [bookId, booksFolder] { return readPublishSource(bookId, booksFolder); };
    const Expected<PublishSource> source = co_await runDetached(std::move(readSource));
    // Tested before the result is looked at: after a switch of account the outcome is a
    // cancellation, whatever the read returned.
    if (const Expected<void> now = current(); !now)
        co_return failed(now.error());
    if (!source)
        co_return failed(source.error());
    if (deletedHere())
        co_return stopped();

    // The account let the book's files expire: nothing goes up again unless
    // the book was taken back from Recently Deleted by an import.
    const auto entityOf = [this, &key]() -> std::optional<AccountSyncEntity> {
        // Looks the record up anew on each call and returns a copy, so callers see what a pull
        // brought in and hold no iterator into the journal across a wait.
        const auto it = m_engine.m_state.entities.constFind(key);
        return it == m_engine.m_state.entities.constEnd() ? std::nullopt : std::optional(*it);
    };
    const auto waitsForImport = [this, &bookId] {
        // Without a trash store there is no pending import to find, and an expired book then stays
        // expired.
        return m_engine.m_stores.trash
            && m_engine.m_stores.trash->hasPendingImportForCurrentUser(bookId);
    };
    // An expired book is counted as done without any upload, and that mark has to be saved before
    // success is reported.
    if (isCloudFilesExpired(entityOf()) && !waitsForImport()) {
        m_engine.m_state.migratedBooks.insert(bookId);
        ++m_engine.m_stateRevision;
        if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
            co_return failed(saved.error());
        co_return AccountSyncBookFiles::BookFilesPublished {};
    }

    // The account's processed copy of this very original, downloaded in place
    // of an upload; the book then counts as in the account. (Named here and
    // awaited only within this call, which keeps the closure alive.)
    const auto takeAccountCopy = [this, &bookId, &current]() -> QCoro::Task<Expected<void>> {
        // The download comes first and the mark after it, so a failed download leaves the book to
        // be published later.
        if (Expected<void> downloaded = co_await downloadBook(bookId); !downloaded)
            co_return downloaded;
        if (const Expected<void> now = current(); !now)
            co_return now;
        m_engine.m_state.migratedBooks.insert(bookId);
        ++m_engine.m_stateRevision;
        co_return co_await m_engine.journalKeeper().saveStateAndConfirm();
    };
    // The account may hold a processed copy of this very original already.
    const QString originalPath = source->original;
    const std::optional<PublishHashedFile> none;
    auto hashOriginal = [originalPath, none] { return hashPublishFile(originalPath, none); };
    // Not const: the upload loop replaces it when the original had to be hashed again.
    Expected<PublishHashedFile> originalHash = co_await runDetached(std::move(hashOriginal));
    if (const Expected<void> now = current(); !now)
        co_return failed(now.error());
    if (!originalHash)
        co_return failed(originalHash.error());
    // Asked before staging, so that a match costs one hash of the original and no copies or
    // uploads.
    if (hasDigestReadyCopy(bookId, originalHash->digest.sha256)) {
        if (Expected<void> taken = co_await takeAccountCopy(); !taken)
            co_return failed(taken.error());
        co_return AccountSyncBookFiles::BookFilesPublished {};
    }

    // Staging: the content's copy and the chunk list; the list of files.
    const qint64 dirtyAtStart = m_engine.m_state.dirtyBooks.value(bookId, 0);
    const QString staging = publishStagingDirectory(account, bookId);
    auto stage = [bookId, originalPath, staging] {
        return stagePublishFiles(bookId, originalPath, staging);
    };
    const Expected<PublishStaged> staged = co_await runDetached(std::move(stage));
    if (const Expected<void> now = current(); !now)
        co_return failed(now.error());
    if (!staged)
        co_return failed(staged.error());

    // The record: the book's metadata, the index's description and, as they
    // arrive, the ids of its files.
    const LocalBookStore::BookMeta &meta = source->meta;
    JSONValue::Object payload;
    payload.insert(QStringLiteral("title"), meta.title);
    payload.insert(QStringLiteral("author"), meta.author);
    payload.insert(QStringLiteral("format"), *meta.format);
    // Falls back to the original's name in the library when the metadata keeps none.
    payload.insert(QStringLiteral("fileName"),
                   meta.fileName ? *meta.fileName : QFileInfo(originalPath).fileName());
    // Without an import time the engine's present time stands in. It is written in UTC, so 14:30
    // at two hours ahead of UTC becomes 12:30 with a "Z".
    const QDateTime importedAt = meta.importedAt ? *meta.importedAt : m_engine.now();
    payload.insert(QStringLiteral("importedAt"), importedAt.toUTC().toString(Qt::ISODate));
    // True only when the index files go up too; the payload gains their ids in the loop below,
    // before the final record is queued.
    payload.insert(QStringLiteral("digestReady"), staged->vectorInfo.has_value());
    if (staged->vectorInfo) {
        const JsonResult<JSONValue> info = JSONValue::fromJson(staged->vectorInfo->toJson());
        if (!info)
            co_return failed(Error(publishErrorDomain, 6, info.error().toString()));
        payload.insert(QStringLiteral("vectorInfo"), *info);
    }
    if (deletedHere())
        co_return stopped();

    // A book new to the account is listed there at once, without its files.
    if (!m_engine.m_state.entities.contains(key)) {
        JSONValue::Object first = payload;
        // This first record names no files yet, so it must not claim a ready index; only the copy
        // is changed, and payload keeps its value for the final record.
        first.insert(QStringLiteral("digestReady"), false);
        if (Expected<void> queued = co_await queueBookUpsert(bookId, first, token); !queued)
            co_return failed(queued.error());
        if (const Expected<void> now = current(); !now)
            co_return failed(now.error());
    }

    for (const PublishComponent &part : staged->components) {
        const QString component = part.component;
        const QString path = part.path;
        std::optional<PublishHashedFile> known;
        // The original was hashed above; while its stamp holds, the first pass takes that digest
        // instead of reading a large file again.
        if (path == originalPath)
            known = *originalHash;
        bool renewed = false; // an expired upload was replaced once
        std::optional<AccountSyncFile> uploaded;
        // Each pass hashes, sends and compares stamps. The counter rises on every pass, whether it
        // was repeated for changed bytes or for an expired upload. Changes on passes 0, 1 and 2
        // are retried; one on pass 3 is not, and the call ends with an error.
        for (int restarts = 0; !uploaded; ++restarts) {
            auto hash = [path, known] { return hashPublishFile(path, known); };
            const Expected<PublishHashedFile> hashed = co_await runDetached(std::move(hash));
            if (const Expected<void> now = current(); !now)
                co_return failed(now.error());
            if (!hashed)
                co_return failed(hashed.error());
            if (deletedHere())
                co_return stopped();
            // Keeps the digest in step with the bytes sent, because the check after the pull
            // compares it with the account's copy.
            if (path == originalPath)
                originalHash = *hashed;

            const QString uploadKeyText = uploadKey(bookId, component, hashed->digest.sha256);
            const auto stored = m_engine.m_state.uploads.constFind(uploadKeyText);
            // Copied out of the map before the wait, since the journal's uploads can change while
            // the file is being sent.
            const std::optional<QString> resume = stored == m_engine.m_state.uploads.constEnd()
                ? std::nullopt
                : std::optional<QString>(*stored);
            const std::optional<AccountSyncVectorInfo> info
                = isPublishedIndexComponent(component) ? staged->vectorInfo : std::nullopt;
            const QString fileName = QFileInfo(path).fileName();
            const std::optional<FileDigest> digest = hashed->digest;
            // Stores the service's id for this upload while it is under way, so an interrupted one
            // is found under the same key by the next run.
            AccountSyncClient::UploadStarted started = recordUploadID(uploadKeyText, account);
            AccountSyncResult<AccountSyncFile> sent = co_await m_engine.m_client->uploadFile(
                path, fileName, bookId, component, info, resume, token, true, started, cancel,
                digest);
            // Comes before deletedHere, which reaches into the engine. The deletion is in turn
            // tested before the result, so an upload cancelled by deleting the book ends as
            // stopped and not as a failure.
            if (!self)
                co_return failed(AccountSyncCoordinator::cancellationError());
            if (deletedHere())
                co_return stopped();
            if (const Expected<void> now = current(); !now)
                co_return failed(now.error());

            // Bytes that changed while they went up are hashed and sent again.
            auto restamp = [path] { return publishStampOf(path); };
            // The stamp is read whether or not the upload succeeded: a file that changed under it
            // may be the cause of a failure, and is then sent again before that failure is
            // reported.
            const PublishStamp after = co_await runDetached(std::move(restamp));
            if (const Expected<void> now = current(); !now)
                co_return failed(now.error());
            const bool changed = after != hashed->stamp;
            if (changed && restarts < 3) {
                qCInfo(lcPublish, "sync.publishBook %s of %s changed during its upload",
                       qUtf8Printable(component), qUtf8Printable(bookId));
                // The old digest no longer describes the file. Continuing here also drops the
                // result of this pass, so a file sent from mixed bytes is not entered in the
                // journal.
                known.reset();
                continue;
            }
            if (!sent) {
                const AccountSyncFailure &failure = sent.failure();
                // The service let the upload expire: a new one takes its place.
                if (failure.http && failure.http->status == 410 && !renewed) {
                    renewed = true;
                    // The bytes are the same, so their digest is used again while the stamp holds.
                    known = *hashed;
                    // With the stored id gone, the next pass finds nothing to resume and starts a
                    // new upload. A second 410 for the same component is returned as a failure.
                    m_engine.m_state.uploads.remove(uploadKeyText);
                    ++m_engine.m_stateRevision;
                    continue;
                }
                // Returned as it is, which keeps details such as the HTTP status for the caller.
                co_return failure;
            }
            // Reached when the last permitted pass was sent but the file changed again: the
            // service's copy may not match the digest, so it is not recorded.
            if (changed)
                co_return failed(changingPublishFileError(path));
            uploaded = sent.value();
        }

        const AccountSyncFile file = *uploaded;
        m_engine.m_state.files.insert(file.id, file);
        ++m_engine.m_stateRevision;
        // This device already has the file it just sent; recording it as installed lets later
        // checks of the record's file ids find it here.
        m_engine.m_state.installedFiles[bookId].insert(component, file.id);
        ++m_engine.m_stateRevision;
        // For the cover, for example, the field is "coverFileId".
        payload.insert(fileIdKey(component), file.id);

        // A cover shows on the other devices before the long uploads; a book
        // with an index sends it with the record that names the index.
        if (component == QLatin1String("cover") && !staged->vectorInfo) {
            const std::optional<AccountSyncEntity> entity = entityOf();
            // Starts from the account's record and not from payload, so that file ids and other
            // fields it already has survive this early update.
            JSONValue::Object early = entity && entity->payload.isObject()
                ? entity->payload.toObject()
                : JSONValue::Object();
            // The descriptive fields are taken from the book's current state, so a rename made
            // since the start is not undone by the early record.
            const JSONValue::Object running = m_engine.m_state.currentBookPayload(payload, bookId);
            for (const QString &name :
                 { QStringLiteral("title"), QStringLiteral("author"), QStringLiteral("format"),
                   QStringLiteral("fileName"), QStringLiteral("importedAt") }) {
                const auto it = running.constFind(name);
                // A field the current payload lacks is taken out, or the account's old value would
                // stay in the record.
                if (it == running.constEnd())
                    early.remove(name);
                else
                    early.insert(name, *it);
            }
            early.insert(QStringLiteral("coverFileId"), file.id);
            if (Expected<void> queued = co_await queueBookUpsert(bookId, early, token); !queued)
                co_return failed(queued.error());
            if (const Expected<void> now = current(); !now)
                co_return failed(now.error());
        }
    }

    // The account's latest word on the book before the record is written.
    if (Expected<void> pulled
        = co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, token);
        !pulled)
        co_return failed(pulled.error());
    if (const Expected<void> now = current(); !now)
        co_return failed(now.error());
    // A deletion found in the account is reported as the error Removed, unlike one made on this
    // device, which ends as a success.
    if (const std::optional<AccountSyncEntity> entity = entityOf(); entity && entity->deletedAt)
        co_return failed(makeBookSyncError(BookSyncError::Removed));
    if (deletedHere())
        co_return stopped();
    // Asked a second time because the pull may have brought in a processed copy of the same
    // original, finished elsewhere during the uploads. That copy is then downloaded, and the final
    // record is not written over it.
    if (hasDigestReadyCopy(bookId, originalHash->digest.sha256)) {
        if (Expected<void> taken = co_await takeAccountCopy(); !taken)
            co_return failed(taken.error());
        co_return AccountSyncBookFiles::BookFilesPublished {};
    }

    // A rename made anywhere during the uploads is kept.
    const JSONValue::Object last = m_engine.m_state.currentBookPayload(payload, bookId);
    if (Expected<void> queued = co_await queueBookUpsert(bookId, last, token); !queued)
        co_return failed(queued.error());
    if (const Expected<void> now = current(); !now)
        co_return failed(now.error());

    // Done only when nothing about the book moved meanwhile; otherwise a
    // later run publishes it again, resuming from what is kept.
    const bool done = m_engine.m_state.dirtyBooks.value(bookId, 0) == dirtyAtStart
        && !m_engine.m_state.hasPending(key) && !m_engine.m_state.conflicts.contains(key);
    // For example, a dirty count of 2 at the start and 3 now means the book was edited during the
    // uploads, so it stays unfinished. Its upload entries and staging folder are then kept as
    // well.
    if (done) {
        m_engine.m_state.migratedBooks.insert(bookId);
        ++m_engine.m_stateRevision;
        m_engine.m_state.legacyBooks.remove(bookId);
        ++m_engine.m_stateRevision;
        // The colon ends the id, so clearing book "b1" leaves the entries of "b10" alone.
        const QString prefix = bookId + QLatin1Char(':');
        m_engine.m_state.uploads.removeIf([&prefix](const QMap<QString, QString>::iterator &it) {
            return it.key().startsWith(prefix);
        });
        ++m_engine.m_stateRevision;
        auto removeStaging = [staging] { QDir(staging).removeRecursively(); };
        co_await runDetached(std::move(removeStaging));
        // The engine may have gone while the folder was removed, and the save below needs it.
        if (!self)
            co_return failed(AccountSyncCoordinator::cancellationError());
    }
    // Saved even when the book is not done, which keeps the records of the uploaded files for the
    // next attempt.
    if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
        co_return failed(saved.error());
    if (!self)
        co_return failed(AccountSyncCoordinator::cancellationError());
    // Comes last, once the book's record has been queued and the journal saved; the earlier
    // returns for a deletion, an expired book or the account's own copy do not get here.
    if (m_engine.m_recorder)
        m_engine.m_recorder->recordBookUserData(bookId);
    co_return AccountSyncBookFiles::BookFilesPublished {};
}

} // namespace folivo
