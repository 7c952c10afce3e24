// Writing the account's records into this device's stores: books (the
// library and Recently Deleted), reading progress, bookmarks, collections,
// discussion threads and their messages.
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "discuss/engine/DiscussThreadStore.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReadingProgress.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "sync/files/BookFileHelpers.h"
#include "sync/files/SyncPayloadDecoding.h"
#include "sync/journal/SyncDate.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <cmath>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSyncApply, "folivo.sync.apply")

const QString threadsRefresh = QStringLiteral("folivo.discuss.threads.refresh");

JSONValue::Object payloadObject(const JSONValue &payload)
{
    return payload.isObject() ? payload.toObject() : JSONValue::Object {};
}

std::optional<QString> stringField(const JSONValue::Object &payload, const QString &field)
{
    const auto it = payload.constFind(field);
    if (it == payload.constEnd() || !it->isString())
        return std::nullopt;
    return it->toString();
}

std::optional<double> numberField(const JSONValue::Object &payload, const QString &field)
{
    const auto it = payload.constFind(field);
    if (it == payload.constEnd() || !it->isNumber())
        return std::nullopt;
    return it->toNumber();
}

Error invalidRecord(const QString &what)
{
    return Error(QStringLiteral("folivo.sync"), 3, QStringLiteral("Invalid sync record: ") + what);
}

// A payload that does not decode into its record.
Error undecodable(const QString &kind, const JsonError &error)
{
    return Error(QStringLiteral("folivo.sync"), 4,
                 QStringLiteral("Undecodable %1 record: %2").arg(kind, error.toString()));
}

// A deleted bookmark's age: its own creation time when the record still
// carries it (stamped by the device that made it), else the service's
// deletion time. The service's clock may be days off this device's; the
// bookmark's own time is the same on every device.
std::optional<QDateTime> bookmarkDeletionTime(const AccountSyncEntity &entity,
                                              const JSONValue::Object &payload)
{
    if (const std::optional<QString> created = stringField(payload, QStringLiteral("createdAt")))
        if (std::optional<QDateTime> at = parseSyncDate(*created))
            return at;
    if (payload.contains(QStringLiteral("createdAt"))) {
        const JsonResult<BookmarkEntry> deleted = decodeBookmarkPayload(JSONValue(payload));
        if (deleted && deleted->createdAt.isValid())
            return deleted->createdAt;
    }
    return entity.deletedAt ? parseSyncDate(*entity.deletedAt) : std::nullopt;
}

} // namespace

Error AccountSyncCoordinator::cancellationError() { return syncCancellationError(); }

bool AccountSyncTrashLayer::isInRecentlyDeleted(const QString &bookId) const
{
    return m_engine.m_stores.trash && m_engine.m_stores.trash->isInRecentlyDeleted(bookId);
}

std::optional<QList<BookmarkEntry>>
AccountSyncTrashLayer::keptBookmarks(const QString &bookId) const
{
    if (!m_engine.m_stores.trash)
        return std::nullopt;
    return m_engine.m_stores.trash->keptBookmarks(bookId);
}

// The put-back (a position read or a bookmark set before the deletion, whose
// queued changes the deletion dropped; the collections the book was in) is
// queued at once: the recording of the revived book ran before it, and a
// record later in the page (its collection) would write the account's
// version over it in the stores.
void AccountSyncPull::recordPutBack(const QString &bookId)
{
    if (m_engine.m_recorder)
        m_engine.m_recorder->recordPutBack(bookId);
}

bool AccountSyncCoordinator::isCancellation(const Error &error)
{
    return isSyncCancellation(error);
}

Expected<void> AccountSyncCoordinator::ensureAccountCurrent(const QString &account) const
{
    const std::optional<QString> signedIn = m_storage.currentUserId();
    if (!signedIn || *signedIn != account || m_loadedAccount != account)
        return cancellationError();
    return {};
}

QDateTime AccountSyncCoordinator::now() const
{
    return requiredClock(m_stores.clock, "AccountSyncCoordinator").now();
}

std::optional<qint64> AccountSyncPull::originalFileSize(const QString &bookId) const
{
    for (const AccountSyncFile &file : m_engine.m_state.files) {
        if (file.bookId == bookId && file.component == QLatin1String("original")
            && file.status == QLatin1String("ready") && file.byteSize > 0)
            return file.byteSize;
    }
    return std::nullopt;
}

bool AccountSyncTrashLayer::isPurgedBook(const QString &bookId) const
{
    const auto entity
        = m_engine.m_state.entities.constFind(accountSyncEntityKey(QStringLiteral("book"), bookId));
    if (entity == m_engine.m_state.entities.constEnd() || !entity->deletedAt)
        return false;
    const std::optional<QDateTime> purge
        = entity->purgeAfter ? parseSyncDate(*entity->purgeAfter) : std::nullopt;
    return !purge || *purge <= m_engine.now();
}

QString AccountSyncPull::progressKey(const QString &bookId, const QString &field) const
{
    return m_engine.m_storage.scopedDefaultsKey(ReadingProgressKeys::fieldName(bookId, field));
}

namespace {

// A position is a fraction of the book; a missing one reads as 0.
bool validProgressFraction(const JSONValue::Object &payload)
{
    const auto pct = payload.constFind(QStringLiteral("pct"));
    if (pct == payload.constEnd())
        return true;
    if (!pct->isNumber())
        return false;
    const double value = pct->toNumber();
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

} // namespace

std::optional<QString> AccountSyncPull::invalidRecordReason(const AccountSyncEntity &entity)
{
    if (!hasValidSyncIds(entity))
        return QStringLiteral("invalid ids");
    if (entity.kind == QLatin1String("progress") && !entity.deletedAt
        && !validProgressFraction(payloadObject(entity.payload)))
        return QStringLiteral("position outside the book");
    return std::nullopt;
}

bool AccountSyncPull::isInvalidRecordError(const Error &error)
{
    return error.domain == QLatin1String("folivo.sync") && (error.code == 3 || error.code == 4);
}

QCoro::Task<Expected<void>> AccountSyncPull::applyEntityLocally(AccountSyncEntity entity)
{
    // Ids become keys, file names and folders here.
    if (!hasValidSyncIds(entity)) {
        qCWarning(lcSyncApply, "sync.apply invalid ids kind=%s", qUtf8Printable(entity.kind));
        co_return invalidRecord(QStringLiteral("entity"));
    }
    if (entity.kind == QLatin1String("book"))
        co_return co_await applyBook(std::move(entity));
    if (entity.kind == QLatin1String("progress")) {
        applyProgress(entity);
        co_return Expected<void>();
    }
    if (entity.kind == QLatin1String("bookmark"))
        co_return applyBookmark(entity);
    if (entity.kind == QLatin1String("collection"))
        co_return applyCollection(entity);
    if (entity.kind == QLatin1String("thread"))
        co_return applyThread(entity);
    if (entity.kind == QLatin1String("message"))
        co_return applyMessage(entity);
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> AccountSyncPull::applyBook(AccountSyncEntity entity)
{
    const QString bookId = entity.id;
    BookTrashStore *trash = m_engine.m_stores.trash;
    if (entity.deletedAt) {
        if (!trash || trash->hasPendingRevival(bookId) || trash->isInRecentlyDeleted(bookId)
            || !LocalBookStore::hasContent(bookId))
            co_return Expected<void>();
        const std::optional<QDateTime> purge
            = entity.purgeAfter ? parseSyncDate(*entity.purgeAfter) : std::nullopt;
        const std::optional<QString> account = m_engine.m_loadedAccount;
        QPointer<AccountSyncCoordinator> self(&m_engine);
        const Expected<void> moved = co_await trash->moveToRecentlyDeleted(bookId, true, purge);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!moved)
            co_return moved;
        if (account)
            co_return m_engine.ensureAccountCurrent(*account);
        co_return Expected<void>();
    }
    if (trash && trash->isInRecentlyDeleted(bookId)) {
        trash->reconcileEntries(bookId);
        // Back from Recently Deleted, the book shows all the account holds of
        // it: the threads file a pull wrote meanwhile, kept over the one the
        // deletion saved, holds only the messages that came since.
        if (!trash->isInRecentlyDeleted(bookId)) {
            QPointer<AccountSyncCoordinator> self(&m_engine);
            const Expected<void> applied = co_await m_engine.trash().applyOwnRecordsOfBook(bookId);
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            if (!applied)
                co_return applied;
            // What the put-back holds that the account lacks (a change the
            // deletion dropped from the queue) is sent now, before a later
            // record of this page writes the account's version over it.
            recordPutBack(bookId);
        }
    }
    const JSONValue::Object payload = payloadObject(entity.payload);
    const QString title = stringField(payload, QStringLiteral("title")).value_or(QString());
    const QString author = stringField(payload, QStringLiteral("author")).value_or(QString());
    if (LocalBookStore::hasContent(bookId)) {
        if (!LocalBookStore::updateTitleAuthor(bookId, title, author, false))
            qCWarning(lcSyncApply, "sync.apply title not written id=%s", qUtf8Printable(bookId));
        co_return Expected<void>();
    }
    // Known to the account, not on this device: a placeholder the library
    // lists until the book's files come down.
    BookContentResponse content;
    content.book.id = bookId;
    content.book.source = BookSource::User;
    content.book.title = title;
    content.book.author = author;
    content.book.format
        = stringField(payload, QStringLiteral("format")).value_or(QStringLiteral("pdf"));
    content.book.fileName = stringField(payload, QStringLiteral("fileName"));
    content.book.fileSize = originalFileSize(bookId);
    if (const std::optional<QString> imported = stringField(payload, QStringLiteral("importedAt")))
        content.book.importedAt = parseSyncDate(*imported);
    const JSONValue vectorInfo = payload.value(QStringLiteral("vectorInfo"));
    if (vectorInfo.isObject())
        content.book.modelId = stringField(vectorInfo.toObject(), QStringLiteral("modelId"));
    // Written on the pool: a first sync applies a whole library's records
    // from one page, and the GUI thread would wait on every file.
    auto write = [content] { return LocalBookStore::saveContent(content); };
    co_return co_await runDetached(std::move(write));
}

void AccountSyncPull::writeProgress(const QString &bookId, const JSONValue::Object &payload,
                                    const std::optional<QDateTime> &updatedAt)
{
    // A position outside the book (NaN, -1, 7) would move the reader nowhere
    // and be offered as such: the one stored stays.
    if (!validProgressFraction(payload)) {
        qCWarning(lcSyncApply, "sync.apply progress outside the book not written");
        return;
    }
    Defaults &defaults = m_engine.m_storage.defaults();
    for (const char *field : { "unitUid", "pct", "deviceName", "updatedAt" })
        defaults.remove(
            progressKey(bookId, QStringLiteral("cloudPending.") + QLatin1String(field)));
    defaults.setValue(progressKey(bookId, QStringLiteral("unitUid")),
                      stringField(payload, QStringLiteral("unitUid")).value_or(QString()));
    defaults.setValue(progressKey(bookId, QStringLiteral("pct")),
                      numberField(payload, QStringLiteral("pct")).value_or(0.0));
    if (updatedAt)
        defaults.setValue(progressKey(bookId, QStringLiteral("updatedAt")), *updatedAt);
    defaults.setValue(progressKey(bookId, QStringLiteral("deviceName")),
                      stringField(payload, QStringLiteral("deviceName")).value_or(QString()));
}

void AccountSyncPull::applyProgress(const AccountSyncEntity &entity)
{
    const JSONValue::Object payload = payloadObject(entity.payload);
    if (entity.deletedAt || !entity.bookId
        || !stringField(payload, QStringLiteral("unitUid")).has_value())
        return;
    const QString bookId = *entity.bookId;
    const QDateTime local
        = m_engine.m_storage.defaults().date(progressKey(bookId, QStringLiteral("updatedAt")));
    const std::optional<QString> remoteText = stringField(payload, QStringLiteral("updatedAt"));
    const std::optional<QDateTime> remote = remoteText ? parseSyncDate(*remoteText) : std::nullopt;
    if (local.isValid() && remote && *remote < local)
        return;
    writeProgress(bookId, payload, remote);
}

Expected<void> AccountSyncPull::applyBookmark(const AccountSyncEntity &entity)
{
    if (!entity.bookId)
        return {};
    const QString bookId = *entity.bookId;
    const JSONValue::Object payload = payloadObject(entity.payload);
    QList<BookmarkEntry> bookmarks = Bookmarks::load(bookId);
    if (const std::optional<QString> position = stringField(payload, QStringLiteral("position"))) {
        if (entity.deletedAt) {
            // A bookmark set here again after the deletion stays, list and all.
            if (const std::optional<QDateTime> deleted = bookmarkDeletionTime(entity, payload)) {
                for (const BookmarkEntry &b : std::as_const(bookmarks)) {
                    if (b.position == *position && b.createdAt > *deleted)
                        return {};
                }
            }
        }
        bookmarks.removeIf([&position](const BookmarkEntry &b) { return b.position == *position; });
    }
    if (!entity.deletedAt) {
        JsonResult<BookmarkEntry> decoded = decodeBookmarkPayload(JSONValue(payload));
        if (!decoded)
            return undecodable(QStringLiteral("bookmark"), decoded.error());
        bookmarks.append(std::move(decoded).value());
    }
    Bookmarks::save(bookmarks, bookId);
    return {};
}

Expected<void> AccountSyncPull::applyCollection(const AccountSyncEntity &entity)
{
    CollectionStore *store = m_engine.m_stores.collections;
    if (!store)
        return {};
    QList<BookCollection> collections = store->collections();
    collections.removeIf([&entity](const BookCollection &c) { return c.id == entity.id; });
    if (!entity.deletedAt) {
        JsonResult<BookCollection> decoded = decodeCollectionPayload(entity.payload);
        if (!decoded)
            return undecodable(QStringLiteral("collection"), decoded.error());
        BookCollection collection = std::move(decoded).value();
        // The record's id is the collection's, whatever its payload says.
        collection.id = entity.id;
        // A book gone for good is no member any more: the library would list
        // a book it can never show.
        collection.bookIds.removeIf(
            [this](const QString &bookId) { return m_engine.trash().isPurgedBook(bookId); });
        collections.append(collection);
    }
    // No tombstone and no notice back to sync: the list is the account's.
    store->replaceAll(collections);
    return {};
}

namespace {

void scheduleThreadsRefresh(QObject *context, NotificationCenter *center, const QString &bookId)
{
    if (!center)
        return;
    QPointer<QObject> guard(context);
    QTimer::singleShot(0, context, [guard, center, bookId] {
        if (guard)
            center->post(threadsRefresh, QVariant(),
                         QVariantMap { { QStringLiteral("bookId"), bookId } });
    });
}

} // namespace

Expected<void> AccountSyncPull::applyThread(const AccountSyncEntity &entity)
{
    DiscussThreadStore *store = m_engine.m_stores.threads;
    if (!entity.bookId || !store)
        return {};
    const QString bookId = *entity.bookId;
    const QList<DiscussThread> stored = store->load(bookId);
    QList<DiscussThread> threads = stored;
    threads.removeIf([&entity](const DiscussThread &t) { return t.id == entity.id; });
    if (!entity.deletedAt) {
        JsonResult<DiscussThread> decoded = decodeThreadPayload(entity.payload, m_engine.now());
        if (!decoded)
            return undecodable(QStringLiteral("thread"), decoded.error());
        DiscussThread thread = std::move(decoded).value();
        thread.id = entity.id;
        // Messages travel as records of their own: the thread keeps the
        // turns already stored for it.
        thread.turns.clear();
        for (const DiscussThread &t : stored) {
            if (t.id == entity.id) {
                thread.turns = t.turns;
                break;
            }
        }
        threads.append(thread);
    }
    store->saveWithoutSync(bookId, threads);
    scheduleThreadsRefresh(&m_engine, m_engine.m_notifications, bookId);
    return {};
}

Expected<void> AccountSyncPull::applyMessage(const AccountSyncEntity &entity)
{
    DiscussThreadStore *store = m_engine.m_stores.threads;
    const JSONValue::Object payload = payloadObject(entity.payload);
    const std::optional<QString> threadId = stringField(payload, QStringLiteral("threadId"));
    if (!entity.bookId || !threadId || !store)
        return {};
    const auto threadRecord = m_engine.m_state.entities.constFind(
        accountSyncEntityKey(QStringLiteral("thread"), *threadId));
    if (threadRecord != m_engine.m_state.entities.constEnd() && threadRecord->deletedAt)
        return {};
    const QString bookId = *entity.bookId;
    QList<DiscussThread> threads = store->load(bookId);
    qsizetype index = -1;
    for (qsizetype i = 0; i < threads.size(); ++i) {
        if (threads.at(i).id == *threadId) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        DiscussThread thread;
        thread.id = *threadId;
        thread.updatedAt = m_engine.now();
        threads.append(thread);
        index = threads.size() - 1;
    }
    QList<UiTurn> &turns = threads[index].turns;
    if (entity.deletedAt) {
        const QUuid turnId = QUuid::fromString(entity.id);
        if (!turnId.isNull())
            turns.removeIf([&turnId](const UiTurn &t) { return t.id == turnId; });
    } else {
        JsonResult<UiTurn> decoded = decodeTurnPayload(JSONValue(payload), m_engine.now());
        if (!decoded)
            return undecodable(QStringLiteral("message"), decoded.error());
        UiTurn turn = std::move(decoded).value();
        if (const QUuid recordId = QUuid::fromString(entity.id); !recordId.isNull())
            turn.id = recordId;
        bool replaced = false;
        for (UiTurn &t : turns) {
            if (t.id == turn.id) {
                t = turn;
                replaced = true;
            }
        }
        if (!replaced)
            turns.append(turn);
    }
    store->saveWithoutSync(bookId, threads);
    scheduleThreadsRefresh(&m_engine, m_engine.m_notifications, bookId);
    return {};
}

} // namespace folivo
