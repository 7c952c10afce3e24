// A book of the account arriving on this device: what of its files is here
// already, the parallel download of the rest into the account's staging
// folder with the book's progress, the installs, and the journal's record
// of what is installed.
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRun.h"

#include "cloud/transfers/DownloadProgressStore.h"
#include "library/store/BookFiles.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/LogCategories.h"
#include "platform/NotificationCenter.h"
#include "sync/files/BookDownloadProgressTracker.h"
#include "sync/files/BookFileComponents.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/files/FileList.h"
#include "sync/files/SyncPayloadDecoding.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

namespace folivo {

namespace {

// The remote file id the payload names for each component ("<component>FileId"
// holding a text).
QMap<QString, QString> namedFileIds(const JSONValue::Object &payload)
{
    // Only ids stored as text get in, so later a component found in this map is one the account
    // names a file for. A component with a missing id or one of another type is simply absent, not
    // present with an empty text.
    QMap<QString, QString> named;
    for (const QString &component : bookFileComponents()) {
        const JSONValue id = payload.value(fileIdKey(component));
        if (id.isString())
            named.insert(component, id.toString());
    }
    return named;
}

// What this device holds of the book, looked at off the GUI thread.
struct LocalCopies
{
    std::optional<QString> original; // the original's place, when a file lies there
    std::optional<QString> content;
    std::optional<QString> cover;
    // Readability and the state of the index are asked of LocalBookStore apart from the paths,
    // because a file lying in its place does not by itself make the book readable.
    bool readable = false;
    bool currentIndex = false;
};

// Takes the id alone and touches no engine state, which is what lets downloadBookFilesFrom run it
// on another thread. The result is a snapshot: the paths are not looked at again there before they
// are hashed or installed.
LocalCopies lookAtLocalCopies(const QString &bookId)
{
    LocalCopies local;
    // The original's file is found through the format in the stored meta. Without meta, or with an
    // empty format, its place cannot be worked out and it counts as absent, even if a file should
    // lie there.
    if (const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId);
        meta && meta->format && !meta->format->isEmpty()) {
        const Expected<QString> path = localBookFilePath(bookId, *meta->format);
        if (path && QFileInfo(*path).isFile())
            local.original = *path;
    }
    const QString content = LocalBookStore::contentPath(bookId);
    if (!content.isEmpty() && QFileInfo(content).isFile())
        local.content = content;
    local.cover = LocalBookStore::coverPath(bookId);
    local.readable = LocalBookStore::isLocallyReadable(bookId);
    local.currentIndex = LocalBookStore::hasCurrentVectorIndex(bookId);
    return local;
}

// One component still to be fetched. The record is a copy, so a transfer and the pairing of its
// result do not depend on the journal's map, which may change while the transfers are awaited.
struct Download
{
    QString component;
    AccountSyncFile record;
};

// The manifest a book gets once its index came from the account.
BundleManifest cloudIndexManifest(const QString &bookId, const AccountSyncVectorInfo &info,
                                  const Book &book)
{
    // The title, format and author come from the book header handed in, while the vector fields
    // repeat the account's description of the index. Both dates are the moment of installing, in
    // UTC, not the moment the index was made.
    BundleManifest manifest;
    manifest.formatVersion = BundleManifest::CurrentFormatVersion;
    manifest.bookId = bookId;
    manifest.ocr
        = BundleManifest::OcrInfo { true, QStringLiteral("cloud"),
                                    QDateTime::currentDateTimeUtc().toString(Qt::ISODate) };
    manifest.vectors
        = BundleManifest::VectorInfo { info.modelId, info.dim, info.chunkerVersion,
                                       QDateTime::currentDateTimeUtc().toString(Qt::ISODate) };
    manifest.title = book.title;
    manifest.format = book.format;
    manifest.author = book.author;
    return manifest;
}

} // namespace

// A download of one book pulls the account's changes first, so the entity and its file ids are
// fresh. The round in downloadMissingBooks enters one step lower and skips that pull.
QCoro::Task<Expected<void>> AccountSyncBookFiles::downloadBook(QString bookId)
{
    co_return co_await downloadShowingState(bookId, true);
}

// Puts the progress display around the real work. Failures come back as values, so the clear below
// is reached on success and failure alike. The store is held by QPointer because it may be
// destroyed while the download is awaited.
QCoro::Task<Expected<void>> AccountSyncBookFiles::downloadShowingState(QString bookId,
                                                                       bool pullFirst)
{
    QPointer<DownloadProgressStore> downloads(m_engine.m_downloads);
    if (downloads)
        downloads->markFetchingMetadata(bookId);
    Expected<void> done = co_await downloadBookFilesFrom(bookId, pullFirst);
    if (downloads)
        downloads->clear(bookId);
    co_return done;
}

// The same work as downloadBook, pull included, without the fetching mark before it and the
// clearing after it.
QCoro::Task<Expected<void>> AccountSyncBookFiles::downloadBookFiles(QString bookId)
{
    co_return co_await downloadBookFilesFrom(bookId, true);
}

// Tries the cheapest source first: files already here, then the account's single files, then the
// service's package through fetchRestoredFiles. The journal marks the book as migrated only after
// the installs, so a return on an earlier error leaves that mark unset.
QCoro::Task<Expected<void>> AccountSyncBookFiles::downloadBookFilesFrom(QString bookId,
                                                                        bool pullFirst)
{
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded)
        co_return loaded.error();
    // The id becomes part of a request path and of a folder name below, so it has to pass this
    // check before either is built.
    if (!isValidSyncId(bookId))
        co_return AccountSyncCoordinator::notSignedInError();
    const QString userId = loaded->userId;
    const QString token = loaded->token;
    // The engine can be destroyed during an await. This pointer then turns null, and it has to be
    // tested before m_engine is touched again.
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // Called after an await and before m_state is used again. It tests the pointer first, so a
    // destroyed engine is not reached through m_engine, and then makes sure the account is still
    // the one the download began with.
    const auto stillCurrent = [&]() -> Expected<void> {
        if (!self || !m_engine.m_client)
            return AccountSyncCoordinator::cancellationError();
        return m_engine.ensureAccountCurrent(userId);
    };

    if (pullFirst) {
        if (Expected<void> pulled
            = co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, token);
            !pulled)
            co_return pulled;
        if (Expected<void> current = stillCurrent(); !current)
            co_return current;
    }

    // Entities are keyed by kind and id, so a book with the id abc is found under book:abc.
    const QString key = QStringLiteral("book:") + bookId;
    const auto found = m_engine.m_state.entities.constFind(key);
    // An entity that is absent and one marked deleted end the same way for the caller; the logged
    // hasEntity value, 0 or 1, tells the two apart.
    if (found == m_engine.m_state.entities.constEnd() || found->deletedAt) {
        qCCritical(lcRestore, "sync.download removed id=%s hasEntity=%d", qPrintable(bookId),
                   found != m_engine.m_state.entities.constEnd() ? 1 : 0);
        co_return makeBookSyncError(BookSyncError::Removed);
    }
    // Revision and payload are copied out before the next await, because the iterator may not
    // outlive a change to the entities. A payload that is no object becomes an empty one, which
    // names no files.
    const qint64 revision = found->revision;
    const JSONValue::Object payload
        = found->payload.isObject() ? found->payload.toObject() : JSONValue::Object();
    const QMap<QString, QString> named = namedFileIds(payload);

    // The account's list of the book's files, when the journal lacks a record.
    const bool anyUnknown = std::any_of(named.cbegin(), named.cend(), [this](const QString &id) {
        return !m_engine.m_state.files.contains(id);
    });
    // One unknown id is enough to ask for the whole list. A payload naming no files skips the
    // request, as any_of over nothing is false.
    if (anyUnknown) {
        const QString endpoint = QStringLiteral("books/") + bookId + QStringLiteral("/files");
        const QByteArray method("GET");
        const std::optional<QJsonObject> noBody;
        AccountSyncResult<FileList> listed = co_await m_engine.m_client->request<FileList>(
            endpoint, method, noBody, token, CancellationToken());
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!listed)
            co_return listed.failure().error;
        // The check stands before the inserts, so a list fetched for one account cannot land in
        // the journal of another that signed in meanwhile.
        if (Expected<void> current = stillCurrent(); !current)
            co_return current;
        for (const AccountSyncFile &file : listed.value().files) {
            // The list's ids passed their checks in decoding; a record of
            // another book has no place among this one's.
            if (file.bookId != bookId)
                continue;
            m_engine.m_state.files.insert(file.id, file);
            // A change to m_state is counted here at once, as at the other places in this function
            // that alter it. It is written out later, by saveStateAndConfirm.
            ++m_engine.m_stateRevision;
        }
    }

    // Processed results the account holds no files for come from the
    // service's completed package instead.
    const JSONValue digestFlag = payload.value(QStringLiteral("digestReady"));
    // Only a real boolean true counts. A missing flag or one of another type means the book has no
    // processed results to wait for.
    const bool digestReady = digestFlag.isBool() && digestFlag.toBool();
    const bool hasVectorInfo = payload.contains(QStringLiteral("vectorInfo"));
    const QStringList digestComponents { BookFileComponents::content, BookFileComponents::chunks,
                                         BookFileComponents::vectors };
    // A missing record for content, chunks or vectors, or a missing vectorInfo, is enough to leave
    // the single files aside. For example, with content and chunks on record but no vectors, the
    // book goes to fetchRestoredFiles, and that result becomes this one's.
    if (digestReady && (!hasKnownFileRecords(digestComponents, payload) || !hasVectorInfo))
        co_return co_await fetchRestoredFiles(bookId, userId, token, revision);

    auto look = [bookId] { return lookAtLocalCopies(bookId); };
    const LocalCopies local = co_await runDetached(std::move(look));
    if (Expected<void> current = stillCurrent(); !current)
        co_return current;

    // Nothing is left to do when the journal's installs agree with the payload and the book can be
    // read. The index has to be current only if the account has processed results; a book without
    // them is complete without an index. The migrated mark makes downloadMissingBooks pass it
    // over.
    if (allComponentsInstalled(bookFileComponents(), payload, bookId) && local.readable
        && (!digestReady || local.currentIndex)) {
        m_engine.m_state.migratedBooks.insert(bookId);
        ++m_engine.m_stateRevision;
        co_return co_await m_engine.journalKeeper().saveStateAndConfirm();
    }

    // Local copies that are the account's files serve as they are.
    QMap<QString, QString> staged;
    // Notes the payload's file id as installed for the component. Call it only for a component the
    // payload names, since a missing one would be recorded with an empty id.
    const auto record = [&](const QString &component) {
        m_engine.m_state.installedFiles[bookId].insert(component, named.value(component));
        ++m_engine.m_stateRevision;
    };
    // Despite its name this compares no contents. It only tells whether a comparison is possible:
    // the payload names the file, the journal has its record and a local path is known.
    const auto keepMatching
        = [&](const QString &component, const std::optional<QString> &path) -> bool {
        return named.contains(component) && m_engine.m_state.files.contains(named.value(component))
            && path;
    };
    // Only these two are compared by hash. The index is checked against its description and the
    // cover by its recorded id, further down.
    const QList<std::pair<QString, std::optional<QString>>> hashed {
        { BookFileComponents::original, local.original },
        { BookFileComponents::content, local.content }
    };
    for (const std::pair<QString, std::optional<QString>> &candidate : hashed) {
        const QString component = candidate.first;
        if (!keepMatching(component, candidate.second))
            continue;
        const QString localPath = *candidate.second;
        // A local file that cannot be hashed ends the download with that error; it is not treated
        // as a mismatch to be fetched anew.
        const Expected<FileDigest> digest = co_await sha256HexOfFileOffThread(localPath);
        if (!digest)
            co_return digest.error();
        if (Expected<void> current = stillCurrent(); !current)
            co_return current;
        // Looked up after the await and used without another one in between, because a reference
        // into the journal's map may not survive a change made while this was suspended.
        const AccountSyncFile &remote = m_engine.m_state.files[named.value(component)];
        if (digest->sha256 == remote.sha256 && digest->size == remote.byteSize) {
            staged.insert(component, localPath);
            record(component);
        }
    }
    bool keptIndex = false;
    // Chunks and vectors are kept or fetched as a pair: they are staged here together or not at
    // all.
    if (named.contains(BookFileComponents::chunks) && named.contains(BookFileComponents::vectors)
        && hasVectorInfo) {
        const JsonResult<AccountSyncVectorInfo> info
            = decodeVectorInfoPayload(payload.value(QStringLiteral("vectorInfo")));
        // A description that cannot be decoded is no error yet. The local index is just not kept,
        // and the error is reported later if both index files are staged and need it.
        if (info) {
            const AccountSyncVectorInfo described = *info;
            // localIndexMatches answers false without reading any file when the dimension is below
            // 1 or above maxVectorDimension, or when the chunk count is not positive.
            const bool matches = co_await localIndexMatches(bookId, described);
            if (Expected<void> current = stillCurrent(); !current)
                co_return current;
            if (matches) {
                staged.insert(BookFileComponents::chunks,
                              LocalBookStore::chunksPath(bookId, described.modelId));
                staged.insert(BookFileComponents::vectors,
                              LocalBookStore::vectorsPath(bookId, described.modelId));
                record(BookFileComponents::chunks);
                record(BookFileComponents::vectors);
                keptIndex = true;
            }
        }
    }
    // No hash is taken for the cover; the id recorded at its last install decides. If the journal
    // says c1 and the payload now names c2, the cover is fetched again.
    if (named.contains(BookFileComponents::cover) && local.cover
        && m_engine.m_state.installedFiles.value(bookId).value(BookFileComponents::cover)
            == named.value(BookFileComponents::cover))
        staged.insert(BookFileComponents::cover, *local.cover);

    // The rest comes from the account: what the payload names and the
    // journal has a record of. A record whose id could not name a file is
    // as good as none.
    QList<Download> downloads;
    for (const QString &component : bookFileComponents()) {
        if (staged.contains(component) || !named.contains(component))
            continue;
        const auto file = m_engine.m_state.files.constFind(named.value(component));
        // A component without a usable record is passed over silently here. If it is the original
        // or the content, it is missed after the transfers, where the book goes to
        // fetchRestoredFiles instead.
        if (file == m_engine.m_state.files.constEnd() || !isValidSyncId(file->id))
            continue;
        downloads.append(Download { component, *file });
    }

    if (downloads.isEmpty()) {
        // With nothing to fetch, these two can only be staged because the local files matched the
        // account's by hash and size.
        const bool bothStaged = staged.contains(BookFileComponents::original)
            && staged.contains(BookFileComponents::content);
        // Nothing to fetch and nothing readable here: the account does not
        // (yet) hold the book's files, which is no success.
        if (!bothStaged && !local.readable)
            co_return makeBookSyncError(BookSyncError::WaitingForSource);
        // The right files are here but the book cannot be read, so the install runs on the local
        // copies. A book that is already readable needs only the journal entries below.
        if (bothStaged && !local.readable) {
            if (Expected<void> installed
                = co_await installDownloadedBook(staged, userId, bookId, payload);
                !installed)
                co_return installed;
        }
        m_engine.m_state.migratedBooks.insert(bookId);
        ++m_engine.m_stateRevision;
        if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
            co_return saved;
    } else {
        QPointer<DownloadProgressStore> progressStore(m_engine.m_downloads);
        if (progressStore)
            progressStore->markDownloadStarted(bookId);
        // The sizes on record form the whole that progress is measured against: files of 700 and
        // 300 bytes give 1000, so 250 bytes received in all are a quarter.
        qint64 total = 0;
        for (const Download &download : std::as_const(downloads))
            total += download.record.byteSize;
        // The floor of 1 keeps the total from being zero when the records give no sizes. The
        // tracker is shared because each transfer's callback holds on to it.
        auto tracker = std::make_shared<BookDownloadProgressTracker>(m_engine.m_downloads, bookId,
                                                                     std::max<qint64>(total, 1));
        // The folder is separate for each account and book, and a file in it is named by its
        // record's id, so components do not overwrite each other.
        const QString staging
            = m_engine.m_storage.accountDirectory(userId) + QStringLiteral("/download/") + bookId;
        if (!QDir().mkpath(staging))
            co_return Error(QStringLiteral("folivo.sync.files"), 1,
                            QStringLiteral("Cannot create the download folder ") + staging);

        // Every component's transfer starts at once; each reports its bytes
        // into the book's one fraction.
        std::vector<QCoro::Task<AccountSyncResult<AccountSyncClient::Downloaded>>> transfers;
        transfers.reserve(std::size_t(downloads.size()));
        for (const Download &download : std::as_const(downloads)) {
            const QString component = download.component;
            AccountSyncClient::Progress progress
                = [tracker, component](qint64 received) { tracker->update(component, received); };
            transfers.push_back(m_engine.m_client->downloadFile(
                download.record, staging + QLatin1Char('/') + download.record.id, token,
                std::move(progress), CancellationToken()));
        }
        QMap<QString, AccountSyncFailure> failures;
        // Awaiting in order does not make the transfers wait for each other. The index ties a
        // result to its entry in downloads, so both lists must keep the same order. The loop goes
        // through them all before anything returns, so no transfer is still writing when the
        // folder is removed or its files are installed.
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            AccountSyncResult<AccountSyncClient::Downloaded> done
                = co_await std::move(transfers[i]);
            const Download &download = downloads.at(qsizetype(i));
            if (done)
                staged.insert(download.component, staging + QLatin1Char('/') + download.record.id);
            else
                failures.insert(download.component, done.failure());
        }

        if (Expected<void> current = stillCurrent(); !current)
            co_return current;
        // One cancelled transfer makes the whole download cancelled. This comes before the
        // failures are judged, or a cancellation would be logged as a failure and could start the
        // fetch of the service's package.
        if (containsCancellationError(failures))
            co_return AccountSyncCoordinator::cancellationError();
        // Deleted on another device while its files came: nothing of it is
        // installed, and what arrived goes.
        const auto now = m_engine.m_state.entities.constFind(key);
        if (now == m_engine.m_state.entities.constEnd() || now->deletedAt) {
            qCCritical(lcRestore, "sync.download removed id=%s hasEntity=%d", qPrintable(bookId),
                       now != m_engine.m_state.entities.constEnd() ? 1 : 0);
            // The path is captured by value because the removal runs on another thread. It is
            // awaited, so the folder has been dealt with before the caller hears that the book is
            // gone.
            auto clean = [staging] { QDir(staging).removeRecursively(); };
            co_await runDetached(std::move(clean));
            co_return makeBookSyncError(BookSyncError::Removed);
        }
        for (auto it = failures.cbegin(); it != failures.cend(); ++it)
            qCWarning(lcRestore, "[folivo:sync] download of %s of %s failed: %s",
                      qPrintable(it.key()), qPrintable(bookId), qPrintable(it->error.toString()));
        // No book is installed without its original and content. Testing staged as well as
        // failures also catches a component that was never tried: if the payload names only a
        // cover, nothing failed, yet the two are missing.
        if (failures.contains(BookFileComponents::original)
            || failures.contains(BookFileComponents::content)
            || !staged.contains(BookFileComponents::original)
            || !staged.contains(BookFileComponents::content))
            co_return co_await fetchRestoredFiles(bookId, userId, token, revision);
        // A failed index file stops the download before anything is installed. When both index
        // files failed, the error of the vectors is the one returned.
        if (failures.contains(BookFileComponents::vectors))
            co_return failures.value(BookFileComponents::vectors).error;
        if (failures.contains(BookFileComponents::chunks))
            co_return failures.value(BookFileComponents::chunks).error;
        // A cover that did not come is no reason to hold the book back.

        if (Expected<void> installed
            = co_await installDownloadedBook(staged, userId, bookId, payload);
            !installed)
            co_return installed;

        // The index follows the book itself. Its files may be the kept local ones, in which case
        // only the manifest and the journal are brought up to date below.
        if (staged.contains(BookFileComponents::chunks)
            && staged.contains(BookFileComponents::vectors) && hasVectorInfo) {
            const JsonResult<AccountSyncVectorInfo> decoded
                = decodeVectorInfoPayload(payload.value(QStringLiteral("vectorInfo")));
            if (!decoded)
                co_return Error(QStringLiteral("folivo.sync.decode"), 1,
                                QStringLiteral("Undecodable vector info: ")
                                    + decoded.error().toString());
            const AccountSyncVectorInfo info = *decoded;
            // A kept local index is already in its place.
            if (!keptIndex) {
                // installIndexFiles reads both staged files against the description and writes
                // them only while the same account owns the library; a change of account comes
                // back as a cancellation.
                const QString chunksFile = staged.value(BookFileComponents::chunks);
                const QString vectorsFile = staged.value(BookFileComponents::vectors);
                if (Expected<void> indexed = co_await installIndexFiles(
                        bookId, userId, chunksFile, vectorsFile, info, CancellationToken());
                    !indexed)
                    co_return indexed;
                if (Expected<void> current = stillCurrent(); !current)
                    co_return current;
            }
            const QString contentFile = staged.contains(BookFileComponents::content)
                ? staged.value(BookFileComponents::content)
                : LocalBookStore::contentPath(bookId);
            // The header is read from the content file and the manifest written on another thread,
            // so the lambda holds copies of all it uses. A header that cannot be read ends the
            // download before the fetched index is recorded.
            auto describe = [contentFile, bookId, info]() -> Expected<void> {
                const Expected<Book> book = readContentBookHeader(contentFile);
                if (!book)
                    return book.error();
                LocalBookStore::writeManifest(cloudIndexManifest(bookId, info, *book), bookId);
                return {};
            };
            if (Expected<void> described = co_await runDetached(std::move(describe)); !described)
                co_return described;
            if (Expected<void> current = stillCurrent(); !current)
                co_return current;
            // Recorded only now, with the index and its manifest dealt with, so an earlier return
            // does not leave the journal claiming an index that was just fetched.
            record(BookFileComponents::chunks);
            record(BookFileComponents::vectors);
        }
        if (staged.contains(BookFileComponents::cover)) {
            const QString coverFile = staged.value(BookFileComponents::cover);
            auto saveCover = [coverFile, bookId]() -> Expected<void> {
                QFile file(coverFile);
                // A cover that did not arrive is forgiven above, but one that is staged and cannot
                // be opened ends the download with the file's own error.
                if (!file.open(QIODevice::ReadOnly))
                    return Error(QStringLiteral("folivo.sync.files"), int(file.error()),
                                 file.errorString());
                const QByteArray bytes = file.readAll();
                // A cover that cannot be saved leaves the old one.
                (void)LocalBookStore::saveCover(bytes, bookId);
                return {};
            };
            if (Expected<void> covered = co_await runDetached(std::move(saveCover)); !covered)
                co_return covered;
            if (Expected<void> current = stillCurrent(); !current)
                co_return current;
            record(BookFileComponents::cover);
        }
        // This is where a fetched original and content are first recorded. For components already
        // recorded above, the same id is written again.
        for (auto it = staged.cbegin(); it != staged.cend(); ++it) {
            if (named.contains(it.key()))
                record(it.key());
        }
        m_engine.m_state.migratedBooks.insert(bookId);
        ++m_engine.m_stateRevision;
        // The journal is saved before the staging folder is cleared, so a failed save returns with
        // the fetched files still there.
        if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
            co_return saved;
        auto clean = [staging] { QDir(staging).removeRecursively(); };
        co_await runDetached(std::move(clean));
        // The lines after this branch read m_engine once more, so the pointer is tested after this
        // last await.
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
    }

    // The mark that the user took the book off this device has to go, because downloadMissingBooks
    // skips books that carry it. The caches are dropped before the notification, so whoever reacts
    // to it does not read the old state.
    LocalBookStore::clearLocallyRemoved(bookId);
    LocalBookStore::invalidateCaches(bookId);
    if (m_engine.m_notifications)
        m_engine.m_notifications->post(LocalBookStore::libraryDidChange);
    co_return Expected<void>();
}

// Brings in the account's books that are not on this device, one after another. The candidates
// come from the journal as it stands; nothing is pulled here.
QCoro::Task<Expected<void>> AccountSyncBookFiles::downloadMissingBooks(QString userId)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
        co_return current;
    // The ids are copied out first because the downloads change the journal while they are
    // awaited, and an iterator over its entities could not be carried across that.
    QStringList missing;
    for (auto it = m_engine.m_state.entities.cbegin(); it != m_engine.m_state.entities.cend();
         ++it) {
        if (it->kind != QLatin1String("book") || it->deletedAt
            || m_engine.m_state.migratedBooks.contains(it->id) || !isValidSyncId(it->id))
            continue;
        missing.append(it->id);
    }
    // A book readable here is the publishing's to bring into step, not a
    // download's: its record may not name its files yet.
    const QStringList readableList = co_await m_engine.run().readableBooksAmong(missing);
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    const QSet<QString> readable(readableList.cbegin(), readableList.cend());
    missing.removeIf([&readable](const QString &bookId) { return readable.contains(bookId); });
    for (const QString &bookId : std::as_const(missing)) {
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        // Asked again for each book, since the downloads before it may have taken long enough for
        // the account to change.
        if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current)
            co_return current;
        // Books the user took off this device or deleted here stay away.
        const bool deletedHere = std::any_of(
            m_engine.m_state.pending.cbegin(), m_engine.m_state.pending.cend(),
            [&bookId](const AccountSyncMutation &m) {
                return m.kind == QLatin1String("book") && m.id == bookId
                    && (m.action == QLatin1String("delete") || m.action == QLatin1String("purge"));
            });
        // The migrated mark was already tested when the list was made. It is tested again because
        // the book may have been completed while earlier ones were downloading.
        if (deletedHere || LocalBookStore::isLocallyRemoved(bookId)
            || (m_engine.m_stores.trash && m_engine.m_stores.trash->isInRecentlyDeleted(bookId))
            || m_engine.m_state.migratedBooks.contains(bookId))
            continue;
        // Passes false because the list was drawn from the journal just now; true would cost a
        // pull of the account's changes for each book.
        const Expected<void> done = co_await downloadShowingState(bookId, false);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        // Only a cancellation stops the round. Another error is logged and the next book gets its
        // turn, so one broken book does not hold back the rest.
        if (!done) {
            if (AccountSyncCoordinator::isCancellation(done.error()))
                co_return done;
            qCWarning(lcRestore, "[folivo:sync] download of %s: %s", qPrintable(bookId),
                      qPrintable(done.error().toString()));
        }
    }
    // Success means the round ran to its end, not that each book arrived; the log has the ones
    // that failed.
    co_return Expected<void>();
}

} // namespace folivo
