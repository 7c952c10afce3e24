#include "sync/engine/AccountSyncCoordinator.h"

#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/LogCategories.h"
#include "platform/UrlError.h"
#include "sync/journal/AccountSyncJournal.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>

#include <QCoroFuture>
#include <QPromise>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSync, "folivo.sync")

} // namespace

AccountSyncCoordinator::AccountSyncCoordinator(const AccountSyncStorage &storage, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
{
}

bool AccountSyncCoordinator::isSyncEnabled() const
{
    return m_storage.currentUserId().has_value() && m_storage.isSyncAllowedForCurrentUser();
}

bool AccountSyncCoordinator::mayRecordLocalChanges() const
{
    // Not while remote changes are applied: the engine's own writes reach the
    // stores without a notice to sync (per record), so whatever is recorded
    // meanwhile is the person's, and a pull suspends for many seconds.
    return m_queueEnabled && m_storage.hasStoredSyncConsent();
}

bool AccountSyncCoordinator::beginLocalRecording()
{
    if (!mayRecordLocalChanges())
        return false;
    if (!m_loadAccount) // no recorder: the journal in hand is the one recorded in
        return true;
    if (const Expected<QString> loaded = m_loadAccount(); !loaded) {
        qCWarning(lcSync, "sync.record failed: %s", qUtf8Printable(loaded.error().toString()));
        setStatusText(userMessage(loaded.error()));
        return false;
    }
    return true;
}

void AccountSyncCoordinator::recordBookDeletion(const QString &bookId)
{
    // An upload of the book under way ends: nothing more goes up for it.
    if (const auto publishing = m_publishing.constFind(bookId);
        publishing != m_publishing.constEnd())
        publishing->cancel();
    if (!beginLocalRecording())
        return;
    m_state.recordBookDeletion(bookId);
    saveState();
    // The deletion settles the book's conflict, if it had one.
    publishConflictCount();
    startSyncTask(false);
}

void AccountSyncCoordinator::recordBookMetadataChange(const QString &bookId)
{
    if (!beginLocalRecording())
        return;
    const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId);
    if (!meta)
        return;
    if (!m_state.recordBookUpsert(bookId, meta->title, meta->author))
        markBookFilesDirty(bookId); // saves
    else
        saveState();
    startSyncTask(false);
}

bool AccountSyncCoordinator::isDeletionQueued(const QString &bookId) const
{
    const std::optional<AccountSyncMutation> last
        = m_state.newestPending(accountSyncEntityKey(QStringLiteral("book"), bookId));
    return last
        && (last->action == QLatin1String("delete") || last->action == QLatin1String("purge"));
}

void AccountSyncCoordinator::recordBookImport(const QString &bookId)
{
    BookTrashStore *trash = m_stores.trash;
    if (!trash || !isValidSyncId(bookId) || !m_storage.isStorageActivated())
        return;
    // Not beginLocalRecording: nothing is queued here, and an import that
    // ends while a pull applies the account's records must not be missed.
    if (m_loadAccount && !m_loadAccount())
        return;
    // The book id is the file's content identity, so a file imported again
    // after its book was purged meets that book's tombstone: left alone, the
    // purge the account reports would delete the import.
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    const auto entity = m_state.entities.constFind(key);
    const bool deletedInAccount = entity != m_state.entities.constEnd() && entity->deletedAt;
    if (!deletedInAccount && !isDeletionQueued(bookId) && !trash->isInRecentlyDeleted(bookId))
        return;
    const Expected<bool> started = trash->startAnewAfterImport(bookId);
    if (!started) {
        qCWarning(lcSync, "sync.import after deletion id=%s: %s", qUtf8Printable(bookId),
                  qUtf8Printable(started.error().toString()));
        return;
    }
    if (*started)
        startSyncTask(false);
}

void AccountSyncCoordinator::recordMutation(const QString &kind, const QString &id,
                                            const QString &action,
                                            const std::optional<QString> &bookId,
                                            const std::optional<JSONValue> &payload)
{
    m_state.recordMutation(kind, id, action, bookId, payload);
    saveState();
}

void AccountSyncCoordinator::markBookFilesDirty(const QString &bookId)
{
    m_state.migratedBooks.remove(bookId);
    ++m_state.dirtyBooks[bookId];
    saveState();
}

bool AccountSyncCoordinator::loadJournal(AccountSyncJournal &journal, const QString &path,
                                         const std::optional<QString> &account)
{
    Expected<AccountSyncState> loaded = journal.loadState(path);
    if (!loaded) {
        qCWarning(lcSync, "sync.loadJournal failed: %s", qUtf8Printable(loaded.error().toString()));
        m_statusText = userMessage(loaded.error());
        Q_EMIT statusTextChanged();
        return false;
    }
    m_state = std::move(loaded).value();
    writePreferencesBeforeJournal(&journal);
    m_journal = &journal;
    m_journalPath = path;
    m_loadedAccount = account ? account : m_storage.currentUserId();
    ++m_persistenceEpoch;
    m_migrationAttemptID.reset(); // a turn-on of the account before ends
    m_confirmation.reset();
    m_lastQueuedWrite.reset();
    if (!m_persistenceError.isEmpty()) {
        m_persistenceError.clear();
        Q_EMIT persistenceErrorChanged();
    }
    loadVerifiedCopies();
    if (m_state.normalizePending())
        saveState();
    publishConflictCount();
    Q_EMIT entitiesChanged();
    return true;
}

// What the journal says was taken in or recorded (a pulled position, a
// bookmark, the position read here) is in the preferences file before the
// journal says so: a process ended between the two finds the change still to
// take in or to record. The step asks under the lock whether its journal is
// still this coordinator's and the coordinator still here; neither ever
// calls into the other once it is gone.
struct AccountSyncCoordinator::PreferencesFlush
{
    QMutex lock;
    const AccountSyncJournal *journal = nullptr;
    Defaults *defaults = nullptr;
};

void AccountSyncCoordinator::writePreferencesBeforeJournal(AccountSyncJournal *journal)
{
    if (!m_preferencesFlush)
        m_preferencesFlush = std::make_shared<PreferencesFlush>();
    {
        QMutexLocker hold(&m_preferencesFlush->lock);
        m_preferencesFlush->journal = journal;
        m_preferencesFlush->defaults = journal ? &m_storage.defaults() : nullptr;
    }
    if (!journal)
        return;
    journal->setBeforeWrite([flush = m_preferencesFlush, journal] {
        QMutexLocker hold(&flush->lock);
        if (flush->journal == journal && flush->defaults && !flush->defaults->synchronize())
            qCWarning(lcSync, "sync.journal written before the preferences could be");
    });
}

void AccountSyncCoordinator::releaseJournal()
{
    writePreferencesBeforeJournal(nullptr);
    m_journal = nullptr;
    m_journalPath.clear();
    m_loadedAccount.reset();
    m_state = AccountSyncState();
    m_verifiedCloudBooks.clear();
    m_verifiedCopiesStore.forget();
    m_cloudVerificationAttempts.clear();
    ++m_stateRevision;
    ++m_persistenceEpoch;
    m_migrationAttemptID.reset();
    m_lastActivation.reset();
    m_confirmation.reset();
    m_lastQueuedWrite.reset();
    if (!m_persistenceError.isEmpty()) {
        m_persistenceError.clear();
        Q_EMIT persistenceErrorChanged();
    }
    publishConflictCount();
    Q_EMIT entitiesChanged();
}

Error AccountSyncCoordinator::notSignedInError()
{
    return Error(QStringLiteral("CloudDigestError"), 1, tr("Sign in to use cloud storage."));
}

void AccountSyncCoordinator::setStatusText(const QString &text)
{
    if (text == m_statusText)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

void AccountSyncCoordinator::saveState()
{
    ++m_stateRevision;
    queueWrite();
}

quint64 AccountSyncCoordinator::queueWrite(std::shared_ptr<QPromise<QString>> written)
{
    if (!m_journal)
        return 0;
    const QString path = m_journalPath;
    const quint64 epoch = m_persistenceEpoch;
    QPointer<AccountSyncCoordinator> self(this);
    if (!written) {
        written = std::make_shared<QPromise<QString>>();
        written->start();
    }
    const QFuture<QString> done = written->future();
    const quint64 number = m_journal->save(
        m_state, path, [self, path, epoch, written](quint64 number, const Expected<void> &result) {
            // On the journal's thread: the outcome is judged on the coordinator's.
            const QString error = result ? QString() : result.error().toString();
            QMetaObject::invokeMethod(
                self.data(),
                [self, number, path, epoch, result] {
                    if (self)
                        self->publishWrite(number, path, epoch, result);
                },
                Qt::QueuedConnection);
            written->addResult(error);
            written->finish();
        });
    m_lastQueuedWrite = QueuedWrite { number, m_stateRevision, epoch, path, done };
    return number;
}

QCoro::Task<Expected<void>> AccountSyncCoordinator::saveStateAndConfirm()
{
    QPointer<AccountSyncCoordinator> self(this);
    if (!m_journal) // nobody's journal is loaded: nothing may be sent on it
        co_return notSignedInError();
    const quint64 epoch = m_persistenceEpoch;
    // Unchanged since it was last confirmed on disk: every step of a run
    // that must have the journal there would otherwise write it whole again.
    if (!m_confirmation && m_confirmedOnDisk == std::make_pair(epoch, m_stateRevision))
        co_return Expected<void>();
    for (;;) {
        // One confirmation at a time, joined by every caller: confirmations
        // of their own would each make the others' writes stale, for ever.
        std::shared_ptr<Confirmation> confirmation = m_confirmation;
        if (!confirmation) {
            confirmation = std::make_shared<Confirmation>();
            confirmation->promise.start();
            m_confirmation = confirmation;
            confirmLatest(confirmation);
        }
        QFuture<ConfirmedWrite> future = confirmation->promise.future();
        const ConfirmedWrite confirmed = co_await future;
        if (!self || epoch != m_persistenceEpoch || confirmed.cancelled)
            co_return Error(QStringLiteral("folivo.sync"), 2, QStringLiteral("Cancelled"));
        if (m_confirmation == confirmation)
            m_confirmation.reset();
        if (!confirmed.error.isEmpty())
            co_return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite,
                            confirmed.error);
        // The journal changed after the confirmed copy was taken: once more.
        if (confirmed.revision == m_stateRevision) {
            m_confirmedOnDisk = std::make_pair(epoch, confirmed.revision);
            co_return Expected<void>();
        }
    }
}

QCoro::Task<void> AccountSyncCoordinator::confirmLatest(std::shared_ptr<Confirmation> confirmation)
{
    QPointer<AccountSyncCoordinator> self(this);
    const quint64 epoch = m_persistenceEpoch;
    const QString path = m_journalPath;
    ConfirmedWrite outcome;
    for (;;) {
        if (!m_journal) {
            outcome.cancelled = true;
            break;
        }
        const quint64 revision = m_stateRevision;
        // The newest write queued already holds the journal as it stands:
        // its outcome is the confirmation, unless it failed (then a write of
        // its own tries again).
        const bool joins = m_lastQueuedWrite && m_lastQueuedWrite->revision == revision
            && m_lastQueuedWrite->epoch == epoch && m_lastQueuedWrite->path == path
            && m_journal->isLatestWrite(m_lastQueuedWrite->number, path);
        quint64 number = 0;
        QFuture<QString> result;
        if (joins) {
            number = m_lastQueuedWrite->number;
            result = m_lastQueuedWrite->done;
        } else {
            auto written = std::make_shared<QPromise<QString>>();
            written->start();
            result = written->future();
            number = queueWrite(written);
        }
        const QString error = co_await result;
        if (!self || epoch != m_persistenceEpoch || path != m_journalPath) {
            outcome.cancelled = true;
            break;
        }
        if (!error.isEmpty() && joins) {
            if (m_lastQueuedWrite && m_lastQueuedWrite->number == number)
                m_lastQueuedWrite.reset();
            continue;
        }
        if (!error.isEmpty()) {
            outcome.error = error;
            break;
        }
        if (revision == m_stateRevision && m_journal->isLatestWrite(number, path)) {
            outcome.revision = revision;
            break;
        }
    }
    confirmation->promise.addResult(outcome);
    confirmation->promise.finish();
}

void AccountSyncCoordinator::publishWrite(quint64 number, const QString &path, quint64 epoch,
                                          const Expected<void> &result)
{
    // Only the newest write of the loaded journal speaks.
    if (!m_journal || epoch != m_persistenceEpoch || path != m_journalPath
        || !m_journal->isLatestWrite(number, path))
        return;
    const QString error = result ? QString() : userMessage(result.error());
    if (!result) {
        qCWarning(lcSync, "sync.saveState failed: %s", qUtf8Printable(result.error().toString()));
        m_statusText = error;
        Q_EMIT statusTextChanged();
    }
    if (error != m_persistenceError) {
        m_persistenceError = error;
        Q_EMIT persistenceErrorChanged();
    }
}

namespace {

} // namespace

QHash<QString, AccountSyncEntity> AccountSyncCoordinator::entities() const
{
    QHash<QString, AccountSyncEntity> all;
    all.reserve(m_state.entities.size());
    for (auto it = m_state.entities.cbegin(); it != m_state.entities.cend(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

void AccountSyncCoordinator::setEntity(const AccountSyncEntity &entity)
{
    if (!hasValidSyncIds(entity)) {
        qCWarning(lcSync, "sync.setEntity invalid ids, not recorded");
        return;
    }
    m_state.entities.insert(entity.key(), entity);
    saveState();
    Q_EMIT entitiesChanged();
}

void AccountSyncCoordinator::removeEntity(const QString &kind, const QString &id)
{
    if (m_state.entities.remove(accountSyncEntityKey(kind, id)) > 0) {
        saveState();
        Q_EMIT entitiesChanged();
    }
}

bool AccountSyncCoordinator::hasCloudEntity(const QString &bookId) const
{
    return m_state.entities.contains(accountSyncEntityKey(QStringLiteral("book"), bookId));
}

bool AccountSyncCoordinator::isLiveInCloud(const QString &bookId) const
{
    const auto it
        = m_state.entities.constFind(accountSyncEntityKey(QStringLiteral("book"), bookId));
    return it != m_state.entities.constEnd() && !it->deletedAt;
}

bool AccountSyncCoordinator::hasPendingBookMutation(const QString &bookId) const
{
    return m_state.hasPending(accountSyncEntityKey(QStringLiteral("book"), bookId));
}

bool AccountSyncCoordinator::hasQueuedRestore(const QString &bookId) const
{
    const std::optional<AccountSyncMutation> newest
        = m_state.newestPending(accountSyncEntityKey(QStringLiteral("book"), bookId));
    return newest && newest->action == QLatin1String("restore");
}

// The copy put back from Recently Deleted holds the title and author the
// book had when it was deleted; the restore sends what the journal holds of
// it (another device's rename the pull took in meanwhile, or one of this
// device's still queued), and the library shows that too. An account that
// answers with the same record brings nothing more down to write it.
void AccountSyncCoordinator::showRestoredTitleAuthor(const QString &bookId,
                                                     const JSONValue::Object &payload)
{
    const JSONValue title = payload.value(QStringLiteral("title"));
    if (!title.isString() || !LocalBookStore::hasContent(bookId))
        return;
    const JSONValue author = payload.value(QStringLiteral("author"));
    if (!LocalBookStore::updateTitleAuthor(
            bookId, title.toString(), author.isString() ? author.toString() : QString(), false))
        qCWarning(lcSync, "sync.restore title not written id=%s", qUtf8Printable(bookId));
}

bool AccountSyncCoordinator::withdrawQueuedDeletion(const QString &bookId)
{
    // Another account's queue holds nothing of this one's books.
    if (!m_loadedAccount || m_loadedAccount != m_storage.currentUserId())
        return true;
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    const auto deletion = [&](const AccountSyncMutation &m) {
        return m.hasKey(key) && m.action == QLatin1String("delete");
    };
    // One on its way may land after the restore: it settles first, and the
    // book is then restored from the account's trash.
    if (std::any_of(m_state.pending.cbegin(), m_state.pending.cend(),
                    [&](const AccountSyncMutation &m) {
                        return deletion(m) && m_operationsInFlight.contains(m.operationId);
                    }))
        return false;
    if (m_state.pending.removeIf(deletion) == 0)
        return true;
    // A deletion sent before may have been taken by the account, its answer
    // lost: the journal revives the book. Should the account hold it live
    // still, it answers the restore as a conflict with the live book, which
    // leaves the book as it is.
    if (const auto known = m_state.entities.constFind(key);
        known != m_state.entities.constEnd() && !known->deletedAt) {
        const JSONValue::Object payload = m_state.currentBookPayload(
            known->payload.isObject() ? known->payload.toObject() : JSONValue::Object {}, bookId);
        m_state.recordMutation(QStringLiteral("book"), bookId, QStringLiteral("restore"),
                               std::nullopt, JSONValue(payload));
        showRestoredTitleAuthor(bookId, payload);
    }
    saveState();
    // The deletion dropped the book's queued changes; what the restore put
    // back goes to the account again.
    if (m_recordUserData)
        m_recordUserData(bookId);
    return true;
}

} // namespace folivo
