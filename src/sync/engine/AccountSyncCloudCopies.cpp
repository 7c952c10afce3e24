// The account's copies of the library's books: whether the account holds a
// complete copy (asked of the service, remembered per account for a day),
// the cloud trash (listed, restored with the book's files, purged), offline
// pins, and the small questions about a book's cloud record.

#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/LibraryKeys.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/LogCategories.h"
#include "platform/NotificationCenter.h"
#include "sync/files/FileList.h"
#include "sync/journal/SyncDate.h"
#include "telemetry/CrashReporting.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcCloudCopies, "folivo.sync.cloudCopies")

// Book id to [revision, seconds since 1970] of each verified copy, stored
// under the key's account-scoped form.
const QString verifiedCopiesKey = QStringLiteral("folivo.sync.verifiedCopies");
// Followed by the book id; the account-scoped form holds the pin.

const QString cloudCopyBookKind = QStringLiteral("book");

bool isStoredNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        return true;
    default:
        return false;
    }
}

// Far beyond any real date, yet safely inside QDateTime's range.
constexpr double latestStoredSeconds = 1e12;
// Doubles below 2^63 convert to qint64 without overflow.
constexpr double revisionLimit = 9223372036854775808.0;

} // namespace

// ---- Which files make a complete copy -------------------------------------------------------

QStringList AccountSyncCloudCopies::requiredCloudComponents(const QString &bookId)
{
    QStringList components { QStringLiteral("original"), QStringLiteral("content") };
    if (LocalBookStore::hasCurrentVectorIndex(bookId))
        components << QStringLiteral("chunks") << QStringLiteral("vectors");
    return components;
}

bool AccountSyncCloudCopies::satisfiesComponent(const AccountSyncFile &file, const QString &bookId,
                                                const QString &component, const JSONValue &payload)
{
    if (!payload.isObject())
        return false;
    const JSONValue named = payload.toObject().value(component + QStringLiteral("FileId"));
    return named.isString() && named.toString() == file.id && file.bookId == bookId
        && file.component == component && file.status == QLatin1String("ready")
        && file.byteSize >= 1 && file.sha256.size() == 64;
}

bool AccountSyncCloudCopies::journalShowsCompleteCopy(const QString &bookId,
                                                      const AccountSyncEntity &entity) const
{
    if (!entity.payload.isObject())
        return false;
    const JSONValue::Object payload = entity.payload.toObject();
    for (const QString &component : requiredCloudComponents(bookId)) {
        const JSONValue named = payload.value(component + QStringLiteral("FileId"));
        if (!named.isString())
            return false;
        const auto file = m_engine.m_state.files.constFind(named.toString());
        if (file == m_engine.m_state.files.constEnd()
            || !satisfiesComponent(*file, bookId, component, entity.payload))
            return false;
    }
    return true;
}

bool AccountSyncCloudCopies::hasCompleteCloudCopy(const QString &bookId) const
{
    if (!m_engine.m_enabled || !LocalBookStore::isLocallyReadable(bookId))
        return false;
    const auto entity
        = m_engine.m_state.entities.constFind(accountSyncEntityKey(cloudCopyBookKind, bookId));
    if (entity == m_engine.m_state.entities.constEnd() || entity->deletedAt)
        return false;
    const auto verified = m_engine.m_verifiedCloudBooks.constFind(bookId);
    if (verified == m_engine.m_verifiedCloudBooks.constEnd()
        || verified->revision != entity->revision)
        return false;
    if (m_engine.trash().hasPendingBookMutation(bookId)
        || !m_engine.m_state.migratedBooks.contains(bookId))
        return false;
    return journalShowsCompleteCopy(bookId, *entity);
}

// ---- Checking the account's copy ------------------------------------------------------------

QCoro::Task<Expected<void>> AccountSyncCloudCopies::verifyCloudCopy(const QString &bookIdArgument)
{
    const QString bookId = bookIdArgument;
    CheckOutcome outcome = co_await checkCloudCopy(bookId);
    co_return outcome.result;
}

QCoro::Task<AccountSyncCloudCopies::CheckOutcome>
AccountSyncCloudCopies::checkCloudCopy(QString bookId)
{
    CheckOutcome outcome;
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded) {
        outcome.result = loaded.error();
        co_return outcome;
    }
    const QString key = accountSyncEntityKey(cloudCopyBookKind, bookId);
    const auto found = m_engine.m_state.entities.constFind(key);
    // The id goes into the request's path: only a sync id does.
    if (!m_engine.m_enabled || found == m_engine.m_state.entities.constEnd() || found->deletedAt
        || !isValidSyncId(bookId)) {
        outcome.result = makeBookSyncError(BookSyncError::Removed);
        co_return outcome;
    }
    const qint64 revision = found->revision;
    const JSONValue payload = found->payload;
    const QString userId = loaded->userId;
    const QString token = loaded->token;

    QPointer<AccountSyncCoordinator> self(&m_engine);
    const QString endpoint = QStringLiteral("books/") + bookId + QStringLiteral("/files");
    const QByteArray method("GET");
    const std::optional<QJsonObject> noBody;
    // A list naming any id that is not a sync id does not decode: none of
    // it is used, let alone stored.
    AccountSyncResult<FileList> listed = co_await m_engine.m_client->request<FileList>(
        endpoint, method, noBody, token, CancellationToken());
    if (!self) {
        outcome.result = AccountSyncCoordinator::cancellationError();
        co_return outcome;
    }
    if (!listed) {
        outcome.result = listed.failure().error;
        outcome.http = listed.failure().http;
        co_return outcome;
    }
    if (Expected<void> current = m_engine.ensureAccountCurrent(userId); !current) {
        outcome.result = current.error();
        co_return outcome;
    }
    const QList<AccountSyncFile> &files = listed.value().files;
    for (const QString &component : requiredCloudComponents(bookId)) {
        const bool held
            = std::any_of(files.cbegin(), files.cend(), [&](const AccountSyncFile &file) {
                  return satisfiesComponent(file, bookId, component, payload);
              });
        if (!held) {
            outcome.result = makeBookSyncError(BookSyncError::InvalidPackage);
            co_return outcome;
        }
    }
    // The record changed while the service was asked: the verdict is about
    // a revision that is no longer current.
    const auto now_ = m_engine.m_state.entities.constFind(key);
    if (now_ == m_engine.m_state.entities.constEnd() || now_->revision != revision) {
        outcome.result = makeBookSyncError(BookSyncError::InvalidPackage);
        co_return outcome;
    }
    for (const AccountSyncFile &file : files) {
        // A record of another book has no place in this book's list: stored,
        // it would replace that book's own record of the file.
        if (file.bookId != bookId)
            continue;
        m_engine.m_state.files.insert(file.id, file);
        ++m_engine.m_stateRevision;
    }
    const auto verified = m_engine.m_verifiedCloudBooks.constFind(bookId);
    const bool already
        = verified != m_engine.m_verifiedCloudBooks.constEnd() && verified->revision == revision;
    m_engine.m_verifiedCloudBooks.insert(
        bookId, AccountSyncCoordinator::RevisionTime { revision, m_engine.now() });
    saveVerifiedCopy(bookId);
    if (!already)
        Q_EMIT m_engine.cloudCopiesChanged();
    co_return outcome;
}

QCoro::Task<void> AccountSyncCloudCopies::verifyCloudCopies()
{
    const auto userWaiting
        = [this] { return m_engine.m_userTransfersRunning && m_engine.m_userTransfersRunning(); };
    if (!m_engine.m_enabled || m_cloudVerificationRunning || userWaiting())
        co_return;
    m_cloudVerificationRunning = true;
    const std::optional<QString> account = m_engine.m_storage.currentUserId();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // Within a run, the run's listing while it holds.
    QList<LibraryBook> books;
    if (const AccountSyncCoordinator::RunLibrary *const listed = m_engine.run().currentRunLibrary())
        books = listed->readable;
    else
        books = co_await AccountSyncRun::readableLibraryBooks();
    if (!self)
        co_return;
    for (const LibraryBook &book : std::as_const(books)) {
        if (userWaiting())
            break;
        const QString bookId = book.id;
        if (!m_engine.m_enabled)
            continue;
        const auto entity
            = m_engine.m_state.entities.constFind(accountSyncEntityKey(cloudCopyBookKind, bookId));
        if (entity == m_engine.m_state.entities.constEnd() || entity->deletedAt
            || !m_engine.m_state.migratedBooks.contains(bookId)
            || m_engine.trash().hasPendingBookMutation(bookId))
            continue;
        const qint64 revision = entity->revision;
        const auto verified = m_engine.m_verifiedCloudBooks.constFind(bookId);
        if (verified != m_engine.m_verifiedCloudBooks.constEnd() && verified->revision == revision)
            continue;
        // The service is asked only about copies the journal shows complete.
        if (!journalShowsCompleteCopy(bookId, *entity))
            continue;
        const auto attempt = m_engine.m_cloudVerificationAttempts.constFind(bookId);
        if (attempt != m_engine.m_cloudVerificationAttempts.constEnd()
            && attempt->revision == revision && m_engine.now() < attempt->at)
            continue;
        // The keychain is read for the books about to be asked about only.
        if (m_engine.m_storage.currentUserId() != account)
            continue;
        m_engine.m_cloudVerificationAttempts.insert(
            bookId,
            AccountSyncCoordinator::RevisionTime {
                revision, m_engine.now().addSecs(verificationSpacing.count()) });
        CrashReporting::memoryBreadcrumb(QStringLiteral("verify.book"));

        CheckOutcome outcome = co_await checkCloudCopy(bookId);
        if (!self)
            co_return;
        if (outcome.result)
            continue;
        qCInfo(lcCloudCopies, "sync.verify failed id=%s error=%s", qUtf8Printable(bookId),
               qUtf8Printable(outcome.result.error().toString()));
        if (m_engine.m_storage.currentUserId() != account)
            break;
        if (outcome.http && outcome.http->retryAfter) {
            const QDateTime soonest = m_engine.now().addSecs(rateLimitedSpacing.count());
            m_engine.m_cloudVerificationAttempts.insert(
                bookId,
                AccountSyncCoordinator::RevisionTime {
                    revision, std::max(soonest, *outcome.http->retryAfter) });
        }
        if (m_engine.m_verifiedCloudBooks.remove(bookId) > 0) {
            saveVerifiedCopy(bookId);
            Q_EMIT m_engine.cloudCopiesChanged();
        }
        if (outcome.http && outcome.http->status == 429)
            break;
    }
    m_cloudVerificationRunning = false;
}

// ---- The remembered verifications -----------------------------------------------------------

void AccountSyncCloudCopies::loadVerifiedCopies()
{
    m_engine.m_verifiedCopiesStore.forget();
    const QVariant stored = m_engine.m_storage.defaults().value(
        m_engine.m_storage.scopedDefaultsKey(verifiedCopiesKey));
    if (stored.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariantMap copies = stored.toMap();
    // One value that is not an array of numbers discards the whole memory.
    for (const QVariant &value : copies) {
        if (value.metaType().id() != QMetaType::QVariantList)
            return;
        const QVariantList numbers = value.toList();
        if (!std::all_of(numbers.cbegin(), numbers.cend(), isStoredNumber))
            return;
    }
    const double nowSeconds = double(m_engine.now().toMSecsSinceEpoch()) / 1000.0;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        const QVariantList numbers = it.value().toList();
        if (numbers.size() != 2 || !isValidSyncId(it.key()))
            continue;
        const double revision = numbers.at(0).toDouble();
        const double seconds = numbers.at(1).toDouble();
        // A revision that no integer holds, or a time outside any calendar,
        // cannot match a record: the entry is dropped.
        if (!std::isfinite(revision) || revision <= -revisionLimit || revision >= revisionLimit
            || !std::isfinite(seconds) || std::abs(seconds) > latestStoredSeconds)
            continue;
        if (nowSeconds - seconds >= double(verifiedCopyLifetime.count()))
            continue;
        const QDateTime at
            = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
        m_engine.m_verifiedCloudBooks.insert(
            it.key(), AccountSyncCoordinator::RevisionTime { qint64(revision), at });
    }
}

void AccountSyncCloudCopies::saveVerifiedCopy(const QString &bookId)
{
    m_engine.m_verifiedCopiesStore.write(m_engine.m_storage.defaults(),
                                         m_engine.m_storage.scopedDefaultsKey(verifiedCopiesKey),
                                         m_engine.m_verifiedCloudBooks, bookId);
}

// ---- The cloud trash -------------------------------------------------------------------------

QList<AccountSyncEntity> AccountSyncTrashLayer::cloudTrashedBooks(const QDateTime &now) const
{
    QList<AccountSyncEntity> books;
    for (const AccountSyncEntity &entity : m_engine.m_state.entities) {
        if (entity.kind != cloudCopyBookKind || !entity.deletedAt || !entity.purgeAfter)
            continue;
        const std::optional<QDateTime> purge = parseSyncDate(*entity.purgeAfter);
        if (purge && *purge > now)
            books.append(entity);
    }
    std::sort(books.begin(), books.end(),
              [](const AccountSyncEntity &a, const AccountSyncEntity &b) { return a.id < b.id; });
    return books;
}

bool AccountSyncTrashLayer::recoveryPeriodEnded(const QString &bookId)
{
    // Another account's journal gives way to the signed-in account's; the
    // journal in hand answers otherwise (a failure to load changes nothing).
    if (m_engine.m_loadedAccount && m_engine.m_loadedAccount != m_engine.m_storage.currentUserId())
        (void)m_engine.journalKeeper().loadCurrentAccount();
    const auto entity
        = m_engine.m_state.entities.constFind(accountSyncEntityKey(cloudCopyBookKind, bookId));
    if (entity == m_engine.m_state.entities.constEnd() || !entity->deletedAt)
        return false;
    const std::optional<QDateTime> purge
        = entity->purgeAfter ? parseSyncDate(*entity->purgeAfter) : std::nullopt;
    return !purge || *purge <= m_engine.now();
}

QCoro::Task<Expected<void>> AccountSyncCloudCopies::fetchBook(QString bookId)
{
    if (m_fetchBook)
        co_return co_await m_fetchBook(bookId);
    co_return co_await m_engine.bookFiles().downloadBook(bookId);
}

void AccountSyncTrashLayer::applyAccountRecordsOfBook(const QString &bookId)
{
    // Another account's journal says nothing of what this one's stores hold.
    if (!m_engine.m_loadedAccount || m_engine.m_loadedAccount != m_engine.m_storage.currentUserId())
        return;
    QSet<QString> queued;
    for (const AccountSyncMutation &m : std::as_const(m_engine.m_state.pending))
        queued.insert(m.key());
    // Live bookmarks are not added: one the journal holds that the put-back
    // lacks was removed here before the deletion (the deletion dropped that
    // removal from the queue, and the restore's recording sends it again);
    // those added elsewhere meanwhile the pull already stored.
    for (const AccountSyncEntity &entity : std::as_const(m_engine.m_state.entities)) {
        if (entity.bookId != bookId || queued.contains(entity.key()))
            continue;
        if (entity.kind == QLatin1String("bookmark") && entity.deletedAt)
            (void)m_engine.pull().applyBookmark(entity);
        else if (entity.kind == QLatin1String("progress") && !entity.deletedAt)
            m_engine.pull().applyProgress(entity);
    }
}

QCoro::Task<Expected<void>> AccountSyncTrashLayer::restoreBook(const QString &bookIdArgument)
{
    const QString bookId = bookIdArgument;
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded)
        co_return loaded.error();
    const QString userId = loaded->userId;
    const QString token = loaded->token;
    const auto found
        = m_engine.m_state.entities.constFind(accountSyncEntityKey(cloudCopyBookKind, bookId));
    if (found == m_engine.m_state.entities.constEnd()) {
        qCCritical(lcRestore, "sync.restoreBook no entity id=%s", qUtf8Printable(bookId));
        co_return makeBookSyncError(BookSyncError::Removed);
    }
    const std::optional<QDateTime> purge
        = found->purgeAfter ? parseSyncDate(*found->purgeAfter) : std::nullopt;
    if (found->kind != cloudCopyBookKind || !found->deletedAt || !purge || *purge <= m_engine.now())
        co_return makeBookSyncError(BookSyncError::Removed);
    // The restore carries the book's payload, a title or author changed
    // here and still queued included.
    const JSONValue stored = found->payload;
    const JSONValue::Object payload = m_engine.m_state.currentBookPayload(
        stored.isObject() ? stored.toObject() : JSONValue::Object {}, bookId);
    m_engine.m_state.recordMutation(cloudCopyBookKind, bookId, QStringLiteral("restore"),
                                    std::nullopt, JSONValue(payload));
    ++m_engine.m_stateRevision;

    QPointer<AccountSyncCoordinator> self(&m_engine);
    const auto stillCurrent = [&]() -> Expected<void> {
        if (!self || !m_engine.m_client)
            return AccountSyncCoordinator::cancellationError();
        return m_engine.ensureAccountCurrent(userId);
    };
    if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
        co_return saved;
    if (Expected<void> current = stillCurrent(); !current)
        co_return current;
    if (Expected<void> published
        = co_await m_engine.publishing().publishRunMutations(userId, token);
        !published)
        co_return published;
    if (Expected<void> current = stillCurrent(); !current)
        co_return current;
    if (Expected<void> pulled
        = co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, token);
        !pulled)
        co_return pulled;
    if (Expected<void> current = stillCurrent(); !current)
        co_return current;
    if (Expected<void> fetched = co_await m_engine.cloudCopies().fetchBook(bookId); !fetched)
        co_return fetched;
    if (Expected<void> current = stillCurrent(); !current)
        co_return current;
    co_return co_await applyOwnRecordsOfBook(bookId);
}

QCoro::Task<Expected<void>> AccountSyncTrashLayer::applyOwnRecordsOfBook(QString bookId)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // The book's own live records (progress, bookmarks, threads) come back,
    // but for those with a change of this device's queued (a bookmark removed
    // here before the deletion, sent again by the restore's recording) and
    // the bookmarks removed here after they were set, whose queued removal
    // the deletion dropped before the recording could send it again: their
    // removal goes again now.
    QSet<QString> queued;
    for (const AccountSyncMutation &m : std::as_const(m_engine.m_state.pending))
        queued.insert(m.key());
    QList<AccountSyncEntity> own;
    QList<std::pair<AccountSyncEntity, QDateTime>> removedHere;
    for (const AccountSyncEntity &entity : std::as_const(m_engine.m_state.entities)) {
        if (entity.bookId != bookId || entity.kind == cloudCopyBookKind || entity.deletedAt
            || queued.contains(entity.key()))
            continue;
        if (const std::optional<QDateTime> removed
            = m_engine.resolver().bookmarkDeletedHereLater(entity))
            removedHere.append({ entity, *removed });
        else
            own.append(entity);
    }
    for (const auto &[entity, removed] : std::as_const(removedHere))
        m_engine.resolver().queueDeletionAgain(entity, removed);
    // A pull applying the book's own record calls this within its run.
    const bool applying = m_engine.m_applyingRemote;
    m_engine.m_applyingRemote = true;
    for (const AccountSyncEntity &entity : std::as_const(own)) {
        const Expected<void> applied = co_await m_engine.pull().applyEntityLocally(entity);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!applied) {
            m_engine.m_applyingRemote = applying;
            co_return applied;
        }
    }
    if (m_engine.m_notifications)
        m_engine.m_notifications->post(LocalBookStore::libraryDidChange);
    m_engine.m_applyingRemote = applying;
    // Saved once the stores hold the records: a journal saved with the
    // restore's publish settled but before them loses them to a kill.
    if (!removedHere.isEmpty())
        m_engine.journalKeeper().saveState();
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> AccountSyncTrashLayer::purgeBook(const QStringList &bookIdsArgument)
{
    const QStringList bookIds = bookIdsArgument;
    if (bookIds.isEmpty())
        co_return Expected<void>();
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded)
        co_return loaded.error();
    const QString userId = loaded->userId;
    const QString token = loaded->token;
    for (const QString &bookId : bookIds) {
        // A book the account holds live again, with no deletion of it queued
        // here, came back after the deletion this purge finishes (restored,
        // or imported anew, on another device): purging it would delete that
        // book. Recently Deleted finishes a purge the account made itself
        // this way too, once the account has told it.
        const QString key = accountSyncEntityKey(cloudCopyBookKind, bookId);
        const auto entity = m_engine.m_state.entities.constFind(key);
        if (entity != m_engine.m_state.entities.constEnd() && !entity->deletedAt
            && !isDeletionQueued(bookId))
            continue;
        m_engine.m_state.recordMutation(cloudCopyBookKind, bookId, QStringLiteral("purge"));
        ++m_engine.m_stateRevision;
    }
    QPointer<AccountSyncCoordinator> self(&m_engine);
    if (Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm(); !saved)
        co_return saved;
    if (!self || !m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    if (Expected<void> published
        = co_await m_engine.publishing().publishRunMutations(userId, token);
        !published)
        co_return published;
    if (!self || !m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    co_return co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, token);
}

// ---- Offline pins ----------------------------------------------------------------------------

bool AccountSyncCloudCopies::isOfflinePinned(const QString &bookId) const
{
    return m_engine.m_storage.defaults().boolean(
        m_engine.m_storage.scopedDefaultsKey(LibraryKeys::offlinePinned(bookId).name), false);
}

QCoro::Task<Expected<void>> AccountSyncCloudCopies::setOfflinePinned(QString bookId, bool pinned)
{
    const std::optional<QString> user = m_engine.m_storage.currentUserId();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    if (pinned) {
        const Expected<void> fetched = co_await fetchBook(bookId);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!fetched)
            co_return fetched;
    }
    // The pin belongs to whoever is signed in now: a switch meanwhile stores nothing.
    if (m_engine.m_storage.currentUserId() != user)
        co_return AccountSyncCoordinator::cancellationError();
    m_engine.m_storage.defaults().setValue(
        m_engine.m_storage.scopedDefaultsKey(LibraryKeys::offlinePinned(bookId).name), pinned);
    Q_EMIT m_engine.cloudCopiesChanged();
    co_return Expected<void>();
}

// ---- Questions about a book's cloud record --------------------------------------------------

std::optional<QString> AccountSyncCloudCopies::localOriginalFilePath(const QString &bookId) const
{
    if (!isValidSyncId(bookId))
        return std::nullopt;
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content || !LocalBookStore::isLocallyReadable(bookId))
        return std::nullopt;
    const Expected<QString> path = localBookFilePath(bookId, content->book.format);
    if (!path)
        return std::nullopt;
    return *path;
}

} // namespace folivo
