// The run's catch-up of the account's processed results: the cloud's index
// of books readable here (a matching local index adopted, else downloaded),
// and late digests published again or recovered from the service.
#include "sync/engine/AccountSyncDigestCatchUp.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncServiceStatus.h"

#include "library/store/BookSyncError.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/BookTrashStore.h"
#include "sync/files/BookFileComponents.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/files/SyncPayloadDecoding.h"
#include "sync/files/VectorIndexFiles.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcCatchUp, "folivo.sync.catchup")

const QString bookKind = QStringLiteral("book");

JSONValue::Object payloadObject(const AccountSyncEntity &entity)
{
    return entity.payload.isObject() ? entity.payload.toObject() : JSONValue::Object();
}

std::optional<QString> payloadText(const JSONValue::Object &payload, const QString &key)
{
    const auto it = payload.constFind(key);
    if (it == payload.constEnd() || !it->isString())
        return std::nullopt;
    return it->toString();
}

bool isDigestReadyPayload(const JSONValue::Object &payload)
{
    const auto it = payload.constFind(QStringLiteral("digestReady"));
    return it != payload.constEnd() && it->isBool() && it->toBool();
}

// A live book that no local change, conflict or pre-account migration holds.
bool isSettledLiveBook(const AccountSyncState &state, const AccountSyncEntity &entity)
{
    if (entity.deletedAt || entity.kind != bookKind
        || !AccountSyncCoordinator::isValidSyncId(entity.id))
        return false;
    const QString key = accountSyncEntityKey(entity.kind, entity.id);
    if (state.conflicts.contains(key) || state.legacyBooks.contains(entity.id))
        return false;
    return std::none_of(state.pending.cbegin(), state.pending.cend(),
                        [&key](const AccountSyncMutation &m) { return m.hasKey(key); });
}

// The account's vectors are not the ones installed here.
bool vectorsNotInstalled(const AccountSyncState &state, const AccountSyncEntity &entity)
{
    // Built once: the run asks this of every book of the account.
    static const QString vectorsKey = fileIdKey(BookFileComponents::vectors);
    const std::optional<QString> remote = payloadText(payloadObject(entity), vectorsKey);
    const auto installed = state.installedFiles.constFind(entity.id);
    std::optional<QString> local;
    if (installed != state.installedFiles.constEnd()
        && installed->contains(BookFileComponents::vectors))
        local = installed->value(BookFileComponents::vectors);
    return remote != local;
}

QStringList readableAmong(const QStringList &bookIds)
{
    QStringList readable;
    for (const QString &bookId : bookIds) {
        if (LocalBookStore::isLocallyReadable(bookId))
            readable.append(bookId);
    }
    return readable;
}

// The book's good local index, described by its manifest: what publishing
// sends again when the account's digest does not come.
bool hasPublishableIndex(const QString &bookId)
{
    const std::optional<LocalBookStore::ChunksAndVectors> index
        = LocalBookStore::loadChunksAndVectors(bookId);
    return index && loadBundleManifest(bookId, index->dimension, index->chunks.size());
}

enum class LocalIndex { None, Current, Publishable };

LocalIndex localIndexOf(const QString &bookId)
{
    if (!LocalBookStore::hasCurrentVectorIndex(bookId))
        return LocalIndex::None;
    return hasPublishableIndex(bookId) ? LocalIndex::Publishable : LocalIndex::Current;
}

} // namespace

QCoro::Task<bool> AccountSyncDigestCatchUp::adoptLocalVectorIndex(QString bookId,
                                                                  AccountSyncEntity entity)
{
    const JSONValue::Object payload = payloadObject(entity);
    const auto described = payload.constFind(QStringLiteral("vectorInfo"));
    if (described == payload.constEnd())
        co_return false;
    const JsonResult<AccountSyncVectorInfo> info = decodeVectorInfoPayload(*described);
    const std::optional<QString> vectorsFile
        = payloadText(payload, fileIdKey(BookFileComponents::vectors));
    if (!info || !vectorsFile)
        co_return false;
    // The model, dimension and chunk count; the chunker's version is not
    // compared.
    const AccountSyncVectorInfo wanted = *info;
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const bool matches = co_await m_engine.bookFiles().localIndexMatches(bookId, wanted);
    if (!self || !matches)
        co_return false;
    m_engine.m_state.installedFiles[bookId].insert(BookFileComponents::vectors, *vectorsFile);
    ++m_engine.m_stateRevision;
    if (const std::optional<QString> chunksFile
        = payloadText(payload, fileIdKey(BookFileComponents::chunks))) {
        m_engine.m_state.installedFiles[bookId].insert(BookFileComponents::chunks, *chunksFile);
        ++m_engine.m_stateRevision;
    }
    co_return true;
}

QCoro::Task<QStringList> AccountSyncRun::readableBooksAmong(QStringList bookIds)
{
    // The run's listing answers for the books it lists while it holds; the
    // others (hidden by the library, e.g. in Recently Deleted) are read.
    const AccountSyncCoordinator::RunLibrary *const listed = currentRunLibrary();
    if (!listed) {
        auto readable = [bookIds] { return readableAmong(bookIds); };
        co_return co_await runDetached(std::move(readable));
    }
    QStringList unlisted;
    for (const QString &id : std::as_const(bookIds)) {
        if (!listed->listed.contains(id))
            unlisted.append(id);
    }
    const QSet<QString> readableIds = listed->readableIds;
    QSet<QString> readableUnlisted;
    if (!unlisted.isEmpty()) {
        auto readable = [unlisted] { return readableAmong(unlisted); };
        const QStringList found = co_await runDetached(std::move(readable));
        readableUnlisted = QSet<QString>(found.cbegin(), found.cend());
    }
    bookIds.removeIf([&readableIds, &readableUnlisted](const QString &id) {
        return !readableIds.contains(id) && !readableUnlisted.contains(id);
    });
    co_return bookIds;
}

QCoro::Task<Expected<void>> AccountSyncDigestCatchUp::catchUpBookDigests(QString userId,
                                                                         QString token)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const auto recheck = [&]() -> Expected<void> {
        if (!self)
            return AccountSyncCoordinator::cancellationError();
        return m_engine.ensureAccountCurrent(userId);
    };
    if (Expected<void> current = recheck(); !current)
        co_return current;
    // Nothing the last walk read has changed and no waiting book's time has
    // come: it found nothing to do, and would again.
    if (m_engine.run().bookWalkMarkHolds(m_digestWalkMark)) {
        qCDebug(lcCatchUp, "[folivo:sync] catch-up: nothing changed since the last walk");
        co_return Expected<void>();
    }
    m_digestWalkMark.reset();
    std::optional<AccountSyncCoordinator::BookWalkMark> mark = m_engine.run().bookWalkMark();
    // Whether the walk did anything, and the first time a book it passed
    // over for its time is due.
    bool acted = false;
    QDateTime due;
    const auto dueAt = [&due](const QDateTime &at) {
        if (!due.isValid() || at < due)
            due = at;
    };
    const auto recentlyTried = [this, &dueAt](const QString &bookId, qint64 revision,
                                              const QDateTime &at) {
        const auto attempt = m_engine.m_digestRecoveryAttempts.constFind(bookId);
        if (attempt == m_engine.m_digestRecoveryAttempts.constEnd() || attempt->revision != revision
            || attempt->at.secsTo(at) >= digestRecoverySpacing.count())
            return false;
        dueAt(attempt->at.addSecs(digestRecoverySpacing.count()));
        return true;
    };

    // --- The catch-up list: books whose account digest is ready but whose
    // account vectors are not installed here.
    // The payload's flag first: it rules out most books of an account
    // without building their keys.
    QStringList candidates;
    for (const AccountSyncEntity &entity : std::as_const(m_engine.m_state.entities)) {
        if (isDigestReadyPayload(payloadObject(entity))
            && isSettledLiveBook(m_engine.m_state, entity)
            && vectorsNotInstalled(m_engine.m_state, entity))
            candidates.append(entity.id);
    }
    candidates = co_await m_engine.run().readableBooksAmong(std::move(candidates));
    if (Expected<void> current = recheck(); !current)
        co_return current;
    QStringList listed;
    bool adopted = false;
    for (const QString &bookId : std::as_const(candidates)) {
        // The journal may have changed during the last wait.
        const auto found
            = m_engine.m_state.entities.constFind(accountSyncEntityKey(bookKind, bookId));
        if (found == m_engine.m_state.entities.constEnd()
            || !isSettledLiveBook(m_engine.m_state, *found)
            || !isDigestReadyPayload(payloadObject(*found))
            || !vectorsNotInstalled(m_engine.m_state, *found))
            continue;
        const AccountSyncEntity entity = *found;
        const bool took = co_await adoptLocalVectorIndex(bookId, entity);
        if (Expected<void> current = recheck(); !current)
            co_return current;
        if (took) {
            adopted = true;
            continue;
        }
        // A book whose download failed waits out its spacing at this revision.
        if (recentlyTried(bookId, entity.revision, m_engine.now()))
            continue;
        listed.append(bookId);
    }
    if (adopted)
        m_engine.journalKeeper().saveState();

    // --- Background downloads, one at a time, while the user runs none.
    for (const QString &bookId : std::as_const(listed)) {
        if (m_engine.m_userTransfersRunning && m_engine.m_userTransfersRunning())
            break;
        if (Expected<void> current = recheck(); !current)
            co_return current;
        const auto found
            = m_engine.m_state.entities.constFind(accountSyncEntityKey(bookKind, bookId));
        if (found == m_engine.m_state.entities.constEnd() || found->deletedAt)
            continue;
        const qint64 revision = found->revision;
        const Expected<void> downloaded
            = co_await m_engine.bookFiles().downloadShowingState(bookId, false);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (downloaded)
            continue;
        if (AccountSyncCoordinator::isCancellation(downloaded.error()))
            co_return downloaded;
        if (Expected<void> current = recheck(); !current)
            co_return current;
        // Only this book's turn ends: the book stays readable here, and the
        // rest of the run (the migration's completion, the closing checks)
        // must not wait on one file the service cannot give now.
        qCWarning(lcCatchUp, "[folivo:sync] catch-up download of %s failed: %s",
                  qUtf8Printable(bookId), qUtf8Printable(downloaded.error().toString()));
        m_engine.m_digestRecoveryAttempts.insert(
            bookId, AccountSyncCoordinator::RevisionMark { revision, m_engine.now() });
    }

    // --- Digest recovery of live books whose digest is late.
    // Each waiting book's id and revision, as the walk found them: the loop
    // below waits, and the journal may change meanwhile.
    struct Waiting
    {
        QString id;
        qint64 revision = 0;
    };
    QList<Waiting> waiting;
    QStringList waitingIds;
    for (const AccountSyncEntity &entity : std::as_const(m_engine.m_state.entities)) {
        if (isSettledLiveBook(m_engine.m_state, entity)
            && !isDigestReadyPayload(payloadObject(entity)) && !isCloudFilesExpired(entity)) {
            waiting.append(Waiting { entity.id, entity.revision });
            waitingIds.append(entity.id);
        }
    }
    const QStringList readableList
        = co_await m_engine.run().readableBooksAmong(std::move(waitingIds));
    // A set: the loop below asks it once per waiting book.
    const QSet<QString> readableIds(readableList.cbegin(), readableList.cend());
    if (Expected<void> current = recheck(); !current)
        co_return current;

    // Recently Deleted and the tombstones, read on the pool once, and again
    // only after the loop waited on something else (not per book).
    BookTrashStore *const trash = m_engine.m_stores.trash;
    const LocalBookStore::DeletedBooks *const deleted = LocalBookStore::state().deletedBooks();
    auto readHidden = [trash, deleted] {
        QSet<QString> hidden = trash ? trash->recentlyDeletedIds() : QSet<QString>();
        if (deleted)
            hidden.unite(deleted->tombstonedIds());
        return hidden;
    };
    std::optional<QSet<QString>> hidden;
    // Checked just above; checked again only once a book went past its own
    // checks (nothing else runs meanwhile, and asking reads the keychain).
    bool accountChecked = true;
    for (const Waiting &entity : std::as_const(waiting)) {
        const QString bookId = entity.id;
        if (!readableIds.contains(bookId))
            continue;
        if (!accountChecked) {
            if (Expected<void> current = recheck(); !current)
                co_return current;
            accountChecked = true;
        }
        if (!hidden) {
            hidden = co_await runDetached(readHidden);
            if (Expected<void> current = recheck(); !current)
                co_return current;
        }
        if (hidden->contains(bookId))
            continue;
        const QDateTime at = m_engine.now();
        AccountSyncCoordinator::RevisionMark &seen = m_engine.m_bookRecordFirstSeen[bookId];
        if (!seen.at.isValid() || seen.revision != entity.revision)
            seen = AccountSyncCoordinator::RevisionMark { entity.revision, at };
        if (seen.at.secsTo(at) < digestLateAfter.count()) {
            dueAt(seen.at.addSecs(digestLateAfter.count()));
            continue;
        }

        // Whatever the index here, a book tried lately waits: its index is not
        // read on the pool for nothing (a hop there and back per book per run).
        if (recentlyTried(bookId, entity.revision, at))
            continue;
        accountChecked = false;
        acted = true;
        auto inspect = [bookId] { return localIndexOf(bookId); };
        const LocalIndex index = co_await runDetached(std::move(inspect));
        hidden.reset(); // the library may have changed meanwhile
        if (Expected<void> current = recheck(); !current)
            co_return current;
        if (index != LocalIndex::None) {
            // A good index here, none in the account: publish the book's
            // files again, index included.
            if (index != LocalIndex::Publishable
                || !m_engine.m_state.migratedBooks.contains(bookId))
                continue;
            if (recentlyTried(bookId, entity.revision, m_engine.now()))
                continue;
            m_engine.m_digestRecoveryAttempts.insert(
                bookId, AccountSyncCoordinator::RevisionMark { entity.revision, m_engine.now() });
            m_engine.journalKeeper().markBookFilesDirty(bookId);
            continue;
        }
        if (recentlyTried(bookId, entity.revision, m_engine.now()))
            continue;
        m_engine.m_digestRecoveryAttempts.insert(
            bookId, AccountSyncCoordinator::RevisionMark { entity.revision, m_engine.now() });
        const Expected<void> recovered = co_await m_engine.bookFiles().fetchRestoredFiles(
            bookId, userId, token, entity.revision);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (recovered) {
            m_engine.status().clearMigrationProblem(bookId);
            continue;
        }
        if (AccountSyncCoordinator::isCancellation(recovered.error()))
            co_return AccountSyncCoordinator::cancellationError();
        // Waiting for the service's result is no problem to show.
        if (bookSyncErrorCase(recovered.error()) == BookSyncError::WaitingForSource)
            m_engine.status().clearMigrationProblem(bookId);
        else
            m_engine.status().setMigrationProblem(
                bookId, AccountSyncCoordinator::userMessage(recovered.error()));
    }
    if (mark && !acted && !adopted && listed.isEmpty()) {
        mark->due = due;
        m_digestWalkMark = std::move(mark);
    }
    co_return Expected<void>();
}

} // namespace folivo
