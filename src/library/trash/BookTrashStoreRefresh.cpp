// The refresh pass: the legacy migration, adoption of legacy side files, the
// purge of expired entries, the replay of owed operations and the merge of
// the account's list of deleted books.

#include "library/trash/BookTrashStore.h"

#include "account/Keychain.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/RecentlyDeletedSync.h"
#include "library/trash/TrashFiles.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/LogCategories.h"
#include "platform/UrlError.h"
#include "service/ServiceTransport.h"
#include "sync/journal/AccountSyncEntity.h"
#include "sync/journal/TombstoneEntry.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

namespace folivo {

namespace {

void logEntryFailure(const QString &bookId, const std::optional<QString> &pending,
                     const Error &error)
{
    qCCritical(lcRestore, "trash.refresh entry failed id=%s pending=%s error=%s",
               qUtf8Printable(bookId), qUtf8Printable(pending.value_or(QStringLiteral("-"))),
               qUtf8Printable(error.toString()));
}

// One record of the account's deleted-books list.
struct Remote
{
    QString bookId;
    std::optional<QString> title;
    QString deletedAt;
    std::optional<QString> purgeAfter;

    static JsonResult<Remote> fromJson(const QJsonObject &obj)
    {
        JsonReader r(obj);
        Remote remote;
        remote.bookId = r.required<QString>("bookId");
        remote.title = r.optional<QString>("title");
        remote.deletedAt = r.required<QString>("deletedAt");
        remote.purgeAfter = r.optional<QString>("purgeAfter");
        return r.result(std::move(remote));
    }
    QJsonObject toJson() const
    {
        JsonWriter w;
        w.write("bookId", bookId);
        w.write("title", title);
        w.write("deletedAt", deletedAt);
        w.write("purgeAfter", purgeAfter);
        return w.object();
    }
};

const int handledTerminalCap = 5000;

} // namespace

QString BookTrashStore::userText(const Error &error) const
{
    // The root always hands over the sync engine; without it there is no
    // finer reading of the failure.
    if (!m_services.sync)
        return tr("Cloud sync incomplete. Try again.");
    return m_services.sync->failureText(error);
}

QCoro::Task<void> BookTrashStore::refresh()
{
    const std::shared_ptr<bool> alive = m_alive;
    reloadIndex();
    setErrorMessage(QString());

    const Expected<void> migrated = co_await migrateLegacyLifecycle();
    if (!*alive)
        co_return;
    if (!migrated)
        setErrorMessage(userText(migrated.error()));

    if (!m_storage.isStorageActivated()) {
        co_await adoptSideFiles();
        if (!*alive)
            co_return;
    }

    QStringList expired;
    const QDateTime current = now();
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.purgeAfter <= current && entry.pending != pendingRestore
            && entry.pending != pendingImport)
            expired.append(entry.id);
    }
    if (!expired.isEmpty()) {
        const Expected<void> deleted = co_await permanentlyDelete(expired);
        if (!*alive)
            co_return;
        if (!deleted)
            setErrorMessage(tr("Cloud sync incomplete. Try again."));
    }

    co_await replayPending();
    if (!*alive)
        co_return;
    co_await mergeDeletedBooks();
    if (!*alive)
        co_return;
    Q_EMIT refreshed();
}

// ---- Side files of the legacy bundle folder
// ------------------------------------------------------

Expected<void> BookTrashStore::adoptSideFile(const QString &path)
{
    const Expected<QByteArray> bytes = TrashFiles::readAll(path);
    if (!bytes)
        return bytes.error();
    const JsonResult<CloudEntry> side = Json::fromBytes<CloudEntry>(*bytes);
    if (!side)
        return Error(QStringLiteral("folivo.decoding"), 1, side.error().reason);
    if (!LocalBookStore::isValidBookId(side->id)) {
        qCWarning(lcRestore, "trash.sidefile skipped invalid id=%s", qUtf8Printable(side->id));
        return {};
    }
    if (firstIndexOf(side->id) >= 0)
        return {};
    if (LocalBookStore::hasContent(side->id))
        return {}; // moved by the caller, which can wait
    Entry entry = newEntry(side->id, side->title);
    entry.deletedAt = side->deletedAt;
    entry.purgeAfter = side->purgeAfter;
    entry.account = currentUserId();
    m_entries.append(entry);
    return saveIndex();
}

QCoro::Task<void> BookTrashStore::adoptSideFiles()
{
    const std::shared_ptr<bool> alive = m_alive;
    const QDir root(bundlesRoot());
    const QStringList names
        = root.entryList({ QStringLiteral("*.trash.json") }, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = root.filePath(name);
        auto exists = [path] { return QFileInfo::exists(path); };
        QFuture<bool> check = QtConcurrent::run(std::move(exists));
        const bool found = co_await check;
        if (!*alive)
            co_return;
        if (!found) {
            setErrorMessage(userText(makeBookSyncError(BookSyncError::WaitingForSource)));
            continue;
        }
        if (const Expected<void> adopted = adoptSideFile(path); !adopted) {
            setErrorMessage(userText(adopted.error()));
            continue;
        }
        // A book still in the library moves with its files.
        const Expected<QByteArray> bytes = TrashFiles::readAll(path);
        const std::optional<CloudEntry> side
            = bytes ? Json::fromBytes<CloudEntry>(*bytes).toOptional() : std::nullopt;
        if (!side || !LocalBookStore::isValidBookId(side->id) || firstIndexOf(side->id) >= 0
            || !LocalBookStore::hasContent(side->id))
            continue;
        const Expected<void> moved
            = co_await moveToRecentlyDeleted(side->id, true, side->purgeAfter);
        if (!*alive)
            co_return;
        if (!moved)
            setErrorMessage(userText(moved.error()));
    }
}

// ---- Replaying owed operations
// -------------------------------------------------------------------

QCoro::Task<void> BookTrashStore::replayPending()
{
    const std::shared_ptr<bool> alive = m_alive;
    const QList<Entry> visit = m_entries;
    const std::optional<QString> user = currentUserId();
    for (const Entry &entry : visit) {
        const bool expired = entry.purgeAfter <= now();
        if (!entry.pending || entry.pending == pendingImport)
            continue;
        const auto fail = [&](const Error &error) {
            logEntryFailure(entry.id, entry.pending, error);
            if (bookSyncErrorCase(error) != BookSyncError::Removed)
                setErrorMessage(userText(error));
        };
        if (entry.pending == pendingRestore) {
            if (!LocalBookStore::isLocallyReadable(entry.id))
                continue;
            // A deletion of the book on its way to the account is answered
            // first: the journal then holds it deleted, and the engine
            // restores it.
            if (m_services.sync && !m_services.sync->withdrawQueuedDeletion(entry.id))
                continue;
            // A restore that came through the journal already made the book
            // live in the account: the engine would refuse a second one, and
            // the entry would never settle.
            const bool live = m_services.sync && m_services.sync->isLiveInCloud(entry.id);
            if (entry.synchronized && !live) {
                Expected<void> restored
                    = Error(QStringLiteral("folivo.trash"), 6, tr("Sync is not available."));
                if (m_services.sync)
                    restored = co_await m_services.sync->restoreBook(entry.id);
                if (!*alive)
                    co_return;
                if (!restored) {
                    fail(restored.error());
                    // Refused by the service, it stays queued: the engine's
                    // runs carry it, retried on their own schedule.
                    if (!m_services.sync || !m_services.sync->hasQueuedRestore(entry.id))
                        continue;
                    m_services.sync->requestAutomaticSync(true);
                }
            }
            // A book the journal knows goes back through the journal alone,
            // and the entry settles once its restore is queued there: the
            // journal weighs it against the account's later changes, where a
            // second restore, or a request of the entry's own, retried after
            // a failure, would bring back a book another device deleted since.
            if (entry.account && !entry.synchronized) {
                const Expected<void> sent = co_await sendCloudOperation(entry.id, pendingRestore);
                if (!*alive)
                    co_return;
                if (!sent) {
                    fail(sent.error());
                    continue;
                }
            }
            removeEntries(
                [&](const Entry &e) { return e.id == entry.id && e.pending == pendingRestore; });
            if (const Expected<void> saved = saveIndex(); !saved) {
                fail(saved.error());
                continue;
            }
            if (firstIndexOf(entry.id) < 0)
                TrashFiles::removeBookFolder(trashDirectory(), entry.id);
            continue;
        }
        if (expired || !entry.account || entry.account != user)
            continue;
        // A book the journal knows is deleted in the account by the
        // journal's own deletion, after its changes of the book (a rename
        // made just before reaches the account's record first): the entry
        // waits for it, then settles. A request of its own could overtake
        // the rename, or delete again a book restored elsewhere since.
        const bool journals
            = entry.pending == pendingDelete && entry.synchronized && m_services.sync;
        if (journals && m_services.sync->hasPendingBookMutation(entry.id))
            continue;
        const QString operation = *entry.pending;
        Expected<void> sent;
        if (!journals)
            sent = co_await sendCloudOperation(entry.id, operation);
        if (!*alive)
            co_return;
        if (!sent) {
            fail(sent.error());
            continue;
        }
        if (operation == pendingReimport) {
            removeEntries(
                [&](const Entry &e) { return e.id == entry.id && e.pending == pendingReimport; });
        } else {
            // Only the operation sent settles: an import of the book meanwhile
            // may have put it on its way back, which this answer must not undo.
            const int index = firstIndexOf(entry.id);
            if (index < 0 || m_entries.at(index).pending != operation)
                continue;
            m_entries[index].pending.reset();
        }
        if (const Expected<void> saved = saveIndex(); !saved)
            fail(saved.error());
    }
}

// ---- The account's deleted-books list
// ------------------------------------------------------------

Expected<void> BookTrashStore::mergeRemote(const QJsonObject &object, const QString &userId)
{
    const JsonResult<Remote> decoded = Json::decode<Remote>(object);
    if (!decoded)
        return Error(QStringLiteral("folivo.decoding"), 1, decoded.error().reason);
    const Remote remote = *decoded;
    if (!LocalBookStore::isValidBookId(remote.bookId)) {
        qCWarning(lcRestore, "trash.deletedList skipped invalid id=%s",
                  qUtf8Printable(remote.bookId));
        return {};
    }
    if (hasPendingRevival(remote.bookId))
        return {};
    const std::optional<QDateTime> purge
        = remote.purgeAfter ? parseSyncDate(*remote.purgeAfter) : std::nullopt;
    if (purge && *purge > now()) {
        if (const int index = firstIndexOf(remote.bookId); index >= 0) {
            // One stay per book: a book the account holds deleted leaves here
            // when the account's copy goes, not on a date of this device's.
            Entry &kept = m_entries[index];
            const bool settled = !kept.pending || kept.pending == pendingDelete;
            if (!settled || kept.purgeAfter == *purge)
                return {};
            kept.purgeAfter = *purge;
            return saveIndex();
        }
        if (LocalBookStore::hasContent(remote.bookId))
            return Error(QStringLiteral("folivo.trash.move"), 0, QString()); // moved by the caller
        Entry entry = newEntry(remote.bookId, remote.title.value_or(remote.bookId));
        entry.deletedAt = parseSyncDate(remote.deletedAt).value_or(now());
        entry.purgeAfter = *purge;
        entry.account = userId;
        entry.synchronized = m_services.sync && m_services.sync->hasCloudEntity(remote.bookId);
        m_entries.append(entry);
        return saveIndex();
    }
    const QString handled = remote.bookId + QLatin1Char('|') + remote.deletedAt;
    const QString key = QStringLiteral("folivo.trash.handledRemoteTerminal.")
        + AccountSyncStorage::sha256Hex(userId);
    QStringList list = defaults().stringList(key);
    if (list.contains(handled) && !LocalBookStore::hasContent(remote.bookId))
        return {};
    if (LocalBookStore::hasContent(remote.bookId))
        LocalBookStore::deleteBook(remote.bookId);
    if (const Expected<void> marked = markPermanentlyDeleted(remote.bookId); !marked)
        return marked;
    if (m_services.tombstones)
        m_services.tombstones->markDeleted(remote.bookId);
    if (!list.contains(handled)) {
        if (list.size() >= handledTerminalCap)
            list.clear();
        list.append(handled);
        defaults().setValue(key, list);
    }
    postLibraryChange();
    return {};
}

QCoro::Task<void> BookTrashStore::mergeDeletedBooks()
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QString> user = currentUserId();
    const std::optional<QString> token = bearerToken();
    if (!user || !token || token->isEmpty() || !m_services.transport)
        co_return;
    ServiceCall call;
    call.url = m_services.transport->endpoint(QStringLiteral("api/cloud/books/deleted"));
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = *token;
    const APIResult<ServiceResponse> reply = co_await m_services.transport->send(std::move(call));
    if (!*alive)
        co_return;
    if (!reply) {
        const Error error = reply.error().kind() == APIError::Kind::networkError
            ? reply.error().underlying()
            : UrlError::make(UrlError::badURL);
        setErrorMessage(userText(error));
        co_return;
    }
    if (currentUserId() != user || reply->statusCode != 200)
        co_return;
    const JsonResult<QJsonObject> object = Json::parseObject(reply->body);
    const QJsonValue books = object ? object->value(QStringLiteral("books")) : QJsonValue();
    // One bad record spoils the whole reply.
    const JsonResult<QList<Remote>> all = Json::decode<QList<Remote>>(books);
    if (!object || !all) {
        setErrorMessage(userText(Error(QStringLiteral("folivo.decoding"), 1, QString())));
        co_return;
    }
    for (const QJsonValue &value : books.toArray()) {
        const QJsonObject record = value.toObject();
        Expected<void> merged = mergeRemote(record, *user);
        if (!merged && merged.error().domain == QLatin1String("folivo.trash.move")) {
            const Remote remote = *Json::decode<Remote>(record);
            merged = co_await moveToRecentlyDeleted(remote.bookId, true,
                                                    parseSyncDate(*remote.purgeAfter));
            if (!*alive)
                co_return;
        }
        if (!merged) {
            setErrorMessage(userText(merged.error()));
            co_return;
        }
    }
}

// ---- The legacy tombstone file
// -------------------------------------------------------------------

QList<BookTrashStore::Entry>
BookTrashStore::legacyCandidates(const QList<TombstoneEntry> &records, const QString &userId,
                                 const QDateTime &now,
                                 const std::function<bool(const QString &)> &ownsBook)
{
    QList<TombstoneEntry> normalised;
    for (TombstoneEntry record : records) {
        if (!record.action)
            record.action = TombstoneManager::deletedAction;
        const QString date
            = record.at.value_or(record.deletedAt.value_or(QStringLiteral("1970-01-01T00:00:00Z")));
        record.at = date;
        record.deletedAt = date;
        normalised.append(record);
    }
    QList<Entry> candidates;
    for (const TombstoneEntry &record : TombstoneManager::latestEntryPerBook(normalised)) {
        if (record.action != TombstoneManager::deletedAction || !ownsBook(record.bookId))
            continue;
        Entry entry;
        entry.id = record.bookId;
        entry.title = record.bookId;
        entry.deletedAt
            = parseSyncDate(*record.at).value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        entry.purgeAfter = entry.deletedAt.addSecs(retentionSeconds);
        entry.account = userId;
        entry.pending = entry.purgeAfter <= now ? pendingPermanent : pendingDelete;
        entry.legacyMigration = true;
        candidates.append(entry);
    }
    return candidates;
}

QCoro::Task<Expected<void>> BookTrashStore::migrateLegacyLifecycle()
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QString> user = currentUserId();
    if (!user)
        co_return Expected<void>();
    const QString legacyPath = QDir(bundlesRoot()).filePath(QStringLiteral("deleted.json"));
    auto exists = [legacyPath] { return QFileInfo::exists(legacyPath); };
    QFuture<bool> check = QtConcurrent::run(std::move(exists));
    const bool found = co_await check;
    if (!*alive)
        co_return UrlError::make(UrlError::cancelled);
    if (!found)
        co_return Expected<void>();
    if (currentUserId() != user)
        co_return UrlError::make(UrlError::cancelled);
    const Expected<QByteArray> bytes = TrashFiles::readAll(legacyPath);
    if (!bytes)
        co_return bytes.error();
    const JsonResult<QList<TombstoneEntry>> records
        = Json::fromBytes<QList<TombstoneEntry>>(*bytes);
    if (!records)
        co_return Error(QStringLiteral("folivo.decoding"), 1, records.error().reason);
    const QString userId = *user;
    const AccountSyncStorage &storage = m_storage;
    const QList<Entry> candidates
        = legacyCandidates(*records, userId, now(), [&storage, &userId](const QString &bookId) {
              return TrashFiles::accountOwnsLegacyBook(storage, bookId, userId);
          });
    const QString key = QStringLiteral("folivo.account.") + AccountSyncStorage::sha256Hex(userId)
        + QStringLiteral(".folivo.legacyLifecycleMigrated");
    QStringList handledList = defaults().stringList(key);
    QSet<QString> handled(handledList.begin(), handledList.end());

    QList<TombstoneEntry> revived;
    if (m_services.tombstones) {
        const QDir folder = QFileInfo(m_services.tombstones->filePath()).dir();
        for (const QString &name :
             { QStringLiteral("deleted.json"), QStringLiteral("deleted.legacy.json") }) {
            const Expected<QByteArray> current = TrashFiles::readAll(folder.filePath(name));
            const std::optional<QList<TombstoneEntry>> parsed = current
                ? Json::fromBytes<QList<TombstoneEntry>>(*current).toOptional()
                : std::nullopt;
            if (parsed) {
                for (const TombstoneEntry &entry : TombstoneManager::latestEntryPerBook(*parsed)) {
                    if (entry.action == TombstoneManager::revivedAction)
                        revived.append(entry);
                }
                break;
            }
        }
    }

    for (const Entry &candidate : candidates) {
        if (!LocalBookStore::isValidBookId(candidate.id)) {
            qCWarning(lcRestore, "trash.legacy skipped invalid id=%s",
                      qUtf8Printable(candidate.id));
            continue;
        }
        const QString mark
            = candidate.id + QLatin1Char(':') + TrashFiles::isoSeconds(candidate.deletedAt);
        if (handled.contains(mark))
            continue;
        bool revivedLater = false;
        for (const TombstoneEntry &entry : std::as_const(revived)) {
            const std::optional<QDateTime> at = entry.at ? parseSyncDate(*entry.at) : std::nullopt;
            if (entry.bookId == candidate.id && at && *at >= candidate.deletedAt)
                revivedLater = true;
        }
        if (revivedLater || firstIndexOf(candidate.id) >= 0) {
            handled.insert(mark);
            continue;
        }
        if (LocalBookStore::hasContent(candidate.id)) {
            const Expected<void> moved
                = co_await moveToRecentlyDeleted(candidate.id, true, candidate.purgeAfter);
            if (!*alive)
                co_return UrlError::make(UrlError::cancelled);
            if (!moved)
                co_return moved;
            if (const int index = firstIndexOf(candidate.id); index >= 0) {
                m_entries[index].deletedAt = candidate.deletedAt;
                m_entries[index].pending = candidate.pending;
                m_entries[index].legacyMigration = true;
            }
        } else {
            m_entries.append(candidate);
        }
        if (const Expected<void> saved = saveIndex(); !saved)
            co_return saved;
        handled.insert(mark);
    }
    defaults().setValue(key, QStringList(handled.begin(), handled.end()));
    co_return Expected<void>();
}

} // namespace folivo
