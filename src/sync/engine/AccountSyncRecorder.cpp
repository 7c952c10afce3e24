#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "discuss/engine/DiscussThreadStore.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/ReadingProgress.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "service/DeviceIdentity.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/journal/SyncDate.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcRecord, "folivo.sync.record")

const QString upsertAction = QStringLiteral("upsert");
const QString deleteAction = QStringLiteral("delete");

// A record's JSON as a sync payload; a value that is not an object counts as
// an empty one.
Expected<JSONValue::Object> payloadObject(const QJsonObject &json, const char *what)
{
    JsonResult<JSONValue> value = JSONValue::fromJson(json);
    if (!value)
        return Error(QStringLiteral("folivo.sync.record"), 1,
                     QStringLiteral("%1 could not be encoded: %2")
                         .arg(QLatin1String(what), value.error().toString()));
    return value->isObject() ? value->toObject() : JSONValue::Object {};
}

// The ids of the kind (of the book, when given) whose newest queued change
// is an upsert: records this device created or changed and the account may
// not hold yet.
QStringList queuedUpserts(const AccountSyncState &state, const QString &kind,
                          const std::optional<QString> &bookId)
{
    QStringList ids;
    for (const AccountSyncMutation &m : state.pending) {
        if (m.kind != kind || (bookId && m.bookId != bookId) || ids.contains(m.id))
            continue;
        const std::optional<AccountSyncMutation> newest = state.newestPending(m.key());
        if (newest && newest->action == QLatin1String("upsert"))
            ids.append(m.id);
    }
    return ids;
}

QString bookmarkId(const QString &bookId, const QString &position)
{
    return AccountSyncStorage::sha256Hex(bookId + QLatin1Char(':') + position);
}

// Where a bookmark record points: its newest queued upsert's position, else
// the journal's version's.
std::optional<QString> bookmarkPosition(const AccountSyncState &state, const QString &key)
{
    const auto positionOf = [](const std::optional<JSONValue> &payload) -> std::optional<QString> {
        if (!payload || !payload->isObject())
            return std::nullopt;
        const JSONValue position = payload->toObject().value(QStringLiteral("position"));
        return position.isString() ? std::optional(position.toString()) : std::nullopt;
    };
    for (qsizetype i = state.pending.size() - 1; i >= 0; --i) {
        const AccountSyncMutation &m = state.pending.at(i);
        if (m.hasKey(key) && m.action == QLatin1String("upsert"))
            if (std::optional<QString> position = positionOf(m.payload))
                return position;
    }
    const auto entity = state.entities.constFind(key);
    return entity != state.entities.constEnd() ? positionOf(entity->payload) : std::nullopt;
}

} // namespace

AccountSyncRecorder::AccountSyncRecorder(Services services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    // The engine's own recorders (a book's deletion and metadata) load the
    // signed-in account's journal as these do; a sync run queues the user
    // data of the books it takes into the account, and sends its batches
    // under this device's id.
    m_services.sync.setRecorder(this);
}

AccountSyncRecorder::~AccountSyncRecorder() { m_services.sync.setRecorder(nullptr); }

QString AccountSyncRecorder::deviceId() const
{
    return DeviceIdentity::ensure(m_services.keychain);
}

bool AccountSyncRecorder::queueEnabled() const
{
    return m_services.sync.journalKeeper().mayRecordLocalChanges();
}

QString AccountSyncRecorder::journalPath(const QString &userId) const
{
    return QDir(m_services.storage.accountDirectory(userId)).filePath(journalFileName);
}

QString AccountSyncRecorder::awaitingPath(const QString &userId) const
{
    return QDir(m_services.storage.accountDirectory(userId)).filePath(awaitingFileName);
}

// ---- The account's journal ------------------------------------------------------------

Expected<QString> AccountSyncRecorder::loadCurrentAccount()
{
    const std::optional<QString> userId = m_services.storage.currentUserId();
    if (!userId || userId->isEmpty())
        return AccountSyncCoordinator::notSignedInError();
    if (!isLoaded(*userId)) {
        if (Expected<void> loaded = loadAccount(*userId); !loaded)
            return loaded.error();
    }
    return *userId;
}

void AccountSyncRecorder::accountChanged()
{
    const std::optional<QString> userId = m_services.storage.currentUserId();
    if (!userId || userId->isEmpty()) {
        if (m_loadedUser) {
            qCInfo(lcRecord, "sync.record journal let go at sign-out");
            m_loadedUser.reset();
            m_services.sync.journalKeeper().releaseJournal();
        }
        return;
    }
    if (!isLoaded(*userId))
        (void)loadAccount(*userId);
}

bool AccountSyncRecorder::isLoaded(const QString &userId) const
{
    return m_loadedUser == userId && !m_services.sync.journalKeeper().journalPath().isEmpty();
}

Expected<void> AccountSyncRecorder::loadAccount(const QString &userId)
{
    if (!m_services.sync.journalKeeper().loadJournal(m_services.journal, journalPath(userId),
                                                     userId)) {
        // The file is left as it was; nothing of another account stays loaded.
        m_loadedUser.reset();
        m_services.sync.journalKeeper().releaseJournal();
        return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorRead,
                     m_services.sync.statusText());
    }
    m_loadedUser = userId;
    resolveConflictsOnLoad(userId);
    // Books whose recording this account was still owed (the process ended,
    // or the user changed, within the delay) are recorded now.
    QSet<QString> owed = readAwaiting(userId) + m_awaiting.take(userId);
    if (owed.isEmpty())
        return {};
    QStringList books(owed.cbegin(), owed.cend());
    std::sort(books.begin(), books.end());
    qCInfo(lcRecord, "sync.record %lld books owed a recording", qlonglong(books.size()));
    if (!queueEnabled()) {
        // Still owed: kept for the next load that may record them.
        m_awaiting[userId] = owed;
        return {};
    }
    for (const QString &bookId : std::as_const(books)) {
        if (Expected<void> done = recordUserDataSteps(bookId); !done) {
            m_services.sync.setStatusText(AccountSyncCoordinator::userMessage(done.error()));
            m_awaiting[userId].insert(bookId); // still owed
        }
    }
    m_services.sync.journalKeeper().saveState();
    m_services.sync.schedule().startSyncTask(false);
    rememberAwaiting(userId);
    return {};
}

QCoro::Task<void> AccountSyncRecorder::resolveConflictsOnLoad(QString userId)
{
    const QPointer<AccountSyncRecorder> self(this);
    const Expected<bool> resolved
        = co_await m_services.sync.resolver().resolveConflictsAutomatically();
    if (!self || !isLoaded(userId))
        co_return;
    if (!resolved)
        qCInfo(lcRecord, "sync.record conflicts at load left: %s",
               qUtf8Printable(resolved.error().toString()));
    else if (*resolved)
        m_services.sync.journalKeeper().saveState();
}

QSet<QString> AccountSyncRecorder::readAwaiting(const QString &userId) const
{
    QFile file(awaitingPath(userId));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> books;
    const QJsonArray ids = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &id : ids) {
        if (id.isString() && !id.toString().isEmpty())
            books.insert(id.toString());
    }
    return books;
}

void AccountSyncRecorder::rememberAwaiting(const QString &userId)
{
    const QSet<QString> books = m_awaiting.value(userId);
    QStringList sorted(books.cbegin(), books.cend());
    std::sort(sorted.begin(), sorted.end());
    // Through the journal's thread, after the journal saves queued before:
    // a book leaves this list only once its recording is on its way to disk.
    m_services.journal.writeSideFile(
        awaitingPath(userId),
        QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact));
}

// ---- The recorders' frame -------------------------------------------------------------

bool AccountSyncRecorder::record(const std::function<Expected<void>()> &steps, bool guarded)
{
    if (guarded && !queueEnabled())
        return false;
    Expected<void> done;
    if (Expected<QString> account = loadCurrentAccount(); !account)
        done = account.error();
    else
        done = steps();
    if (!done) {
        qCWarning(lcRecord, "sync.record failed: %s", qUtf8Printable(done.error().toString()));
        m_services.sync.setStatusText(AccountSyncCoordinator::userMessage(done.error()));
        return false;
    }
    m_services.sync.journalKeeper().saveState();
    m_services.sync.schedule().startSyncTask(false);
    return true;
}

bool AccountSyncRecorder::queue(const QString &kind, const QString &id, const QString &action,
                                const std::optional<QString> &bookId,
                                const std::optional<JSONValue> &payload)
{
    AccountSyncState &state = m_services.sync.journalKeeper().recordingState();
    const qsizetype before = state.pending.size();
    state.recordMutation(kind, id, action, bookId, payload);
    if (state.pending.size() == before)
        return false;
    // A deletion remembers when the person made it: an edit dated earlier in
    // the account must not bring the item back.
    if (action == deleteAction)
        state.pending.last().deletedAt = formatSyncDate(m_services.clock.now());
    return true;
}

// ---- The recorders --------------------------------------------------------------------

void AccountSyncRecorder::requestAutomaticSync(bool runAgainAfterCurrent)
{
    m_services.sync.schedule().requestAutomaticSync(runAgainAfterCurrent);
}

QCoro::Task<void> AccountSyncRecorder::recordCollectionsChange()
{
    record([this]() -> Expected<void> {
        const QList<BookCollection> collections = m_services.collections.collections();
        QSet<QString> ids;
        for (const BookCollection &collection : collections)
            ids.insert(collection.id);
        const AccountSyncState &state = m_services.sync.journalKeeper().recordingState();
        QStringList gone;
        for (const AccountSyncEntity &entity : state.entities) {
            if (entity.kind == QLatin1String("collection") && !entity.deletedAt
                && !ids.contains(entity.id))
                gone.append(entity.id);
        }
        for (const QString &id : queuedUpserts(state, QStringLiteral("collection"), std::nullopt)) {
            if (!ids.contains(id) && !gone.contains(id))
                gone.append(id);
        }
        for (const QString &id : std::as_const(gone))
            queue(QStringLiteral("collection"), id, deleteAction);
        for (const BookCollection &collection : collections) {
            Expected<JSONValue::Object> payload = payloadObject(collection.toJson(), "collection");
            if (!payload)
                return payload.error();
            queue(QStringLiteral("collection"), collection.id, upsertAction, std::nullopt,
                  JSONValue(*payload));
        }
        return {};
    });
    co_return;
}

void AccountSyncRecorder::markBookFilesForPublishing(const QString &bookId)
{
    if (!queueEnabled())
        return;
    if (Expected<QString> account = loadCurrentAccount(); !account) {
        m_services.sync.setStatusText(AccountSyncCoordinator::userMessage(account.error()));
        return;
    }
    m_services.sync.journalKeeper().markBookFilesDirty(bookId); // saves
    m_services.sync.schedule().startSyncTask(false);
}

void AccountSyncRecorder::scheduleUserDataRecord(const QString &bookId)
{
    if (m_scheduled.contains(bookId))
        return; // the recording already scheduled will see this change too
    m_scheduled.insert(bookId);
    const std::optional<QString> userId = m_services.storage.currentUserId();
    // Only where the recording may queue anything at all; whether remote
    // changes are being applied is judged when it runs.
    if (userId && m_services.storage.hasStoredSyncConsent()) {
        m_awaiting[*userId].insert(bookId);
        rememberAwaiting(*userId);
    }
    recordAfterDelay(bookId, userId);
}

QCoro::Task<void> AccountSyncRecorder::recordAfterDelay(QString bookId,
                                                        std::optional<QString> userId)
{
    const QPointer<AccountSyncRecorder> self(this);
    Clock &clock = m_services.clock;
    co_await clock.sleepFor(userDataDelay);
    if (!self)
        co_return;
    m_scheduled.remove(bookId);
    if (m_services.storage.currentUserId() != userId)
        co_return; // stays owed to its account until that account loads again
    // A book not recorded (no consent yet, a journal that did not load) stays
    // owed on disk until a recording takes it.
    if (!recordUserData(bookId))
        co_return;
    if (userId) {
        const auto owed = m_awaiting.find(*userId);
        if (owed != m_awaiting.end() && owed->remove(bookId)) {
            if (owed->isEmpty())
                m_awaiting.erase(owed);
            rememberAwaiting(*userId);
        }
    }
}

void AccountSyncRecorder::recordBookUserData(const QString &bookId) { recordUserData(bookId); }

void AccountSyncRecorder::recordPutBack(const QString &bookId)
{
    recordUserData(bookId);
    (void)recordCollectionsChange();
}

void AccountSyncRecorder::recordScheduledNow()
{
    const std::optional<QString> userId = m_services.storage.currentUserId();
    if (!userId || m_scheduled.isEmpty() || !queueEnabled())
        return;
    // A book scheduled under another account stays owed to that one.
    const QSet<QString> owed = m_awaiting.value(*userId);
    QStringList books;
    for (const QString &bookId : std::as_const(m_scheduled)) {
        if (owed.contains(bookId))
            books.append(bookId);
    }
    if (books.isEmpty() || !loadCurrentAccount())
        return;
    std::sort(books.begin(), books.end());
    // No run is asked for here: the caller is one (a pull), and the
    // scheduled recording that follows asks as usual.
    bool recorded = false;
    for (const QString &bookId : std::as_const(books)) {
        if (const Expected<void> done = recordUserDataSteps(bookId); !done) {
            qCWarning(lcRecord, "sync.record failed: %s", qUtf8Printable(done.error().toString()));
            continue;
        }
        recorded = true;
    }
    if (recorded)
        m_services.sync.journalKeeper().saveState();
}

bool AccountSyncRecorder::recordUserData(const QString &bookId)
{
    return record([this, &bookId] { return recordUserDataSteps(bookId); });
}

Expected<void> AccountSyncRecorder::recordUserDataSteps(const QString &bookId)
{
    AccountSyncState &state = m_services.sync.journalKeeper().recordingState();

    // Reading progress, as the reader stored it.
    const AccountSyncStorage &storage = m_services.storage;
    const Defaults &defaults = storage.defaults();
    const auto progressKey = [&](const char *field) {
        return storage.scopedDefaultsKey(
            ReadingProgressKeys::fieldName(bookId, QLatin1String(field)));
    };
    const QVariant unitUid = defaults.value(progressKey("unitUid"));
    const QVariant storedAt = defaults.value(progressKey("updatedAt"));
    const bool dated = storedAt.typeId() == QMetaType::QDateTime && storedAt.toDateTime().isValid();
    // A position no later than the one the account holds was not read here
    // since (the account's own, written by the pull, or one the reader set
    // aside): sending it would move the other devices back.
    const auto known
        = state.entities.constFind(accountSyncEntityKey(QStringLiteral("progress"), bookId));
    bool accountIsNewer = false;
    if (dated && known != state.entities.constEnd() && !known->deletedAt
        && known->payload.isObject()) {
        const JSONValue at = known->payload.toObject().value(QStringLiteral("updatedAt"));
        const std::optional<QDateTime> accountAt
            = at.isString() ? parseSyncDate(at.toString()) : std::nullopt;
        accountIsNewer = accountAt && *accountAt >= storedAt.toDateTime();
    }
    if (unitUid.typeId() == QMetaType::QString && !accountIsNewer) {
        const QDateTime updatedAt = dated ? storedAt.toDateTime() : m_services.clock.now();
        JSONValue::Object progress;
        progress.insert(QStringLiteral("unitUid"), JSONValue(unitUid.toString()));
        progress.insert(QStringLiteral("pct"), JSONValue(defaults.real(progressKey("pct"), 0.0)));
        progress.insert(QStringLiteral("updatedAt"),
                        JSONValue(updatedAt.toUTC().toString(Qt::ISODate)));
        progress.insert(QStringLiteral("deviceName"), JSONValue(DeviceIdentity::computerName()));
        progress.insert(QStringLiteral("deviceId"),
                        JSONValue(DeviceIdentity::ensure(m_services.keychain)));
        queue(QStringLiteral("progress"), bookId, upsertAction, bookId, JSONValue(progress));
    }

    // Bookmarks: those gone from the book are deleted, the others upserted.
    const QList<BookmarkEntry> bookmarks = Bookmarks::load(bookId);
    QSet<QString> bookmarkIds;
    QStringList positions;
    for (const BookmarkEntry &bookmark : bookmarks) {
        bookmarkIds.insert(bookmarkId(bookId, bookmark.position));
        positions.append(bookmark.position);
    }
    // Set here again: a removal made before no longer holds.
    Bookmarks::forgetRemovals(bookId, positions);
    QStringList gone;
    // A book in Recently Deleted has no bookmarks in the library; those it
    // had as it moved there are in its entry, and only what the person took
    // out before that is gone (a pull's deletion may have moved the book
    // after its recording was scheduled). Unknown, nothing is taken as gone.
    QSet<QString> keptIds = bookmarkIds;
    bool keptKnown = true;
    if (m_services.sync.trash().isInRecentlyDeleted(bookId)) {
        const std::optional<QList<BookmarkEntry>> kept
            = m_services.sync.trash().keptBookmarks(bookId);
        keptKnown = kept.has_value();
        for (const BookmarkEntry &bookmark : kept.value_or(QList<BookmarkEntry> {}))
            keptIds.insert(bookmarkId(bookId, bookmark.position));
    }
    for (const AccountSyncEntity &entity : std::as_const(state.entities)) {
        if (keptKnown && entity.kind == QLatin1String("bookmark") && entity.bookId == bookId
            && !entity.deletedAt && !keptIds.contains(entity.id))
            gone.append(entity.id);
    }
    // One added and removed again before the account heard of it: its queued
    // upsert may be on its way, so the removal follows it.
    for (const QString &id : queuedUpserts(state, QStringLiteral("bookmark"), bookId)) {
        if (keptKnown && !keptIds.contains(id) && !gone.contains(id))
            gone.append(id);
    }
    for (const QString &id : std::as_const(gone)) {
        const QString key = accountSyncEntityKey(QStringLiteral("bookmark"), id);
        const std::optional<QString> position = bookmarkPosition(state, key);
        if (queue(QStringLiteral("bookmark"), id, deleteAction, bookId) && position)
            Bookmarks::recordRemoval(bookId, *position, m_services.clock.now());
    }
    for (const BookmarkEntry &bookmark : bookmarks) {
        Expected<JSONValue::Object> payload = payloadObject(bookmark.toJson(), "bookmark");
        if (!payload)
            return payload.error();
        queue(QStringLiteral("bookmark"), bookmarkId(bookId, bookmark.position), upsertAction,
              bookId, JSONValue(*payload));
    }

    // Threads and their finished messages, unless the thread is deleted.
    const QList<DiscussThread> threads = m_services.threads.load(bookId);
    for (const DiscussThread &thread : threads) {
        const QString key = accountSyncEntityKey(QStringLiteral("thread"), thread.id);
        const auto entity = state.entities.constFind(key);
        if (entity != state.entities.constEnd() && entity->deletedAt)
            continue;
        const bool deletionQueued = std::any_of(
            state.pending.cbegin(), state.pending.cend(), [&key](const AccountSyncMutation &m) {
                return m.key() == key
                    && (m.action == QLatin1String("delete") || m.action == QLatin1String("purge"));
            });
        if (deletionQueued)
            continue;
        Expected<JSONValue::Object> payload = payloadObject(thread.toJson(), "thread");
        if (!payload)
            return payload.error();
        payload->remove(QStringLiteral("turns"));
        queue(QStringLiteral("thread"), thread.id, upsertAction, bookId, JSONValue(*payload));
        for (const UiTurn &turn : thread.turns) {
            if (turn.isThinking || turn.content.isEmpty())
                continue;
            Expected<JSONValue::Object> message = payloadObject(turn.toJson(), "message");
            if (!message)
                return message.error();
            const QString id = UiTurn::idText(turn.id).toLower();
            message->insert(QStringLiteral("threadId"), JSONValue(thread.id));
            message->insert(QStringLiteral("id"), JSONValue(id));
            message->remove(QStringLiteral("isThinking"));
            queue(QStringLiteral("message"), id, upsertAction, bookId, JSONValue(*message));
        }
    }
    return {};
}

void AccountSyncRecorder::recordThreadDeletion(const QString &bookId, const QString &threadId)
{
    // A thread deleted here is deleted in the account even while remote
    // changes are being applied.
    record(
        [this, &bookId, &threadId]() -> Expected<void> {
            queue(QStringLiteral("thread"), threadId, deleteAction, bookId);
            return {};
        },
        false);
}

void AccountSyncRecorder::recordMessageDeletions(const QString &bookId,
                                                 const QList<QUuid> &messageIds)
{
    if (messageIds.isEmpty())
        return;
    record([this, &bookId, &messageIds]() -> Expected<void> {
        QStringList ids;
        for (const QUuid &id : messageIds)
            ids.append(UiTurn::idText(id));
        m_services.sync.journalKeeper().recordingState().recordMessageChanges(bookId, ids);
        return {};
    });
}

} // namespace folivo
