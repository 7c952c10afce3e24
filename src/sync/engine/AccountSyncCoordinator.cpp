#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncCloudSpace.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCovers.h"
#include "sync/engine/AccountSyncDigestCatchUp.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/engine/AccountSyncTurnOn.h"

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
    , m_journalKeeperPart(std::make_unique<AccountSyncJournalKeeper>(*this))
    , m_publishingPart(std::make_unique<AccountSyncPublishing>(*this))
    , m_pullPart(std::make_unique<AccountSyncPull>(*this))
    , m_resolverPart(std::make_unique<AccountSyncConflictResolver>(*this))
    , m_bookFilesPart(std::make_unique<AccountSyncBookFiles>(*this))
    , m_coversPart(std::make_unique<AccountSyncCovers>(*this))
    , m_digestsPart(std::make_unique<AccountSyncDigestCatchUp>(*this))
    , m_runPart(std::make_unique<AccountSyncRun>(*this))
    , m_schedulePart(std::make_unique<AccountSyncSchedule>(*this))
    , m_statusPart(std::make_unique<AccountSyncServiceStatus>(*this))
    , m_turnOnPart(std::make_unique<AccountSyncTurnOn>(*this))
    , m_trashPart(std::make_unique<AccountSyncTrashLayer>(*this))
    , m_cloudSpacePart(std::make_unique<AccountSyncCloudSpace>(*this))
    , m_cloudCopiesPart(std::make_unique<AccountSyncCloudCopies>(*this))
{
}

void AccountSyncCoordinator::standIn(std::unique_ptr<AccountSyncJournalKeeper> part)
{
    m_journalKeeperPart = std::move(part);
}

void AccountSyncCoordinator::standIn(std::unique_ptr<AccountSyncTrashLayer> part)
{
    m_trashPart = std::move(part);
}

void AccountSyncCoordinator::standIn(std::unique_ptr<AccountSyncCloudCopies> part)
{
    m_cloudCopiesPart = std::move(part);
}

AccountSyncJournalKeeper::AccountSyncJournalKeeper(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncPublishing::AccountSyncPublishing(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncPull::AccountSyncPull(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncConflictResolver::AccountSyncConflictResolver(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncBookFiles::AccountSyncBookFiles(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncCovers::AccountSyncCovers(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncDigestCatchUp::AccountSyncDigestCatchUp(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncRun::AccountSyncRun(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncSchedule::AccountSyncSchedule(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncServiceStatus::AccountSyncServiceStatus(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncTurnOn::AccountSyncTurnOn(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncTrashLayer::AccountSyncTrashLayer(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncCloudSpace::AccountSyncCloudSpace(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

AccountSyncCloudCopies::AccountSyncCloudCopies(AccountSyncCoordinator &engine)
    : m_engine(engine)
{
}

bool AccountSyncTrashLayer::isSyncEnabled() const
{
    return m_engine.m_storage.currentUserId().has_value()
        && m_engine.m_storage.isSyncAllowedForCurrentUser();
}

bool AccountSyncJournalKeeper::mayRecordLocalChanges() const
{
    // Not while remote changes are applied: the engine's own writes reach the
    // stores without a notice to sync (per record), so whatever is recorded
    // meanwhile is the person's, and a pull suspends for many seconds.
    return m_engine.m_storage.hasStoredSyncConsent();
}

bool AccountSyncJournalKeeper::beginLocalRecording()
{
    if (!mayRecordLocalChanges())
        return false;
    if (!m_engine.m_recorder) // no recorder: the journal in hand is the one recorded in
        return true;
    if (const Expected<QString> loaded = m_engine.m_recorder->loadCurrentAccount(); !loaded) {
        qCWarning(lcSync, "sync.record failed: %s", qUtf8Printable(loaded.error().toString()));
        m_engine.setStatusText(AccountSyncCoordinator::userMessage(loaded.error()));
        return false;
    }
    return true;
}

void AccountSyncJournalKeeper::recordBookDeletion(const QString &bookId)
{
    // An upload of the book under way ends: nothing more goes up for it.
    if (const auto publishing = m_engine.m_publishing.constFind(bookId);
        publishing != m_engine.m_publishing.constEnd())
        publishing->cancel();
    if (!beginLocalRecording())
        return;
    m_engine.m_state.recordBookDeletion(bookId);
    saveState();
    // The deletion settles the book's conflict, if it had one.
    m_engine.resolver().publishConflictCount();
    m_engine.schedule().startSyncTask(false);
}

void AccountSyncJournalKeeper::recordBookMetadataChange(const QString &bookId)
{
    if (!beginLocalRecording())
        return;
    const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId);
    if (!meta)
        return;
    if (!m_engine.m_state.recordBookUpsert(bookId, meta->title, meta->author))
        markBookFilesDirty(bookId); // saves
    else
        saveState();
    m_engine.schedule().startSyncTask(false);
}

bool AccountSyncTrashLayer::isDeletionQueued(const QString &bookId) const
{
    const std::optional<AccountSyncMutation> last
        = m_engine.m_state.newestPending(accountSyncEntityKey(QStringLiteral("book"), bookId));
    return last
        && (last->action == QLatin1String("delete") || last->action == QLatin1String("purge"));
}

void AccountSyncJournalKeeper::recordBookImport(const QString &bookId)
{
    BookTrashStore *trash = m_engine.m_stores.trash;
    if (!trash || !isValidSyncId(bookId) || !m_engine.m_storage.isStorageActivated())
        return;
    // Not beginLocalRecording: nothing is queued here, and an import that
    // ends while a pull applies the account's records must not be missed.
    if (m_engine.m_recorder && !m_engine.m_recorder->loadCurrentAccount())
        return;
    // The book id is the file's content identity, so a file imported again
    // after its book was purged meets that book's tombstone: left alone, the
    // purge the account reports would delete the import.
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    const auto entity = m_engine.m_state.entities.constFind(key);
    const bool deletedInAccount
        = entity != m_engine.m_state.entities.constEnd() && entity->deletedAt;
    if (!deletedInAccount && !m_engine.trash().isDeletionQueued(bookId)
        && !trash->isInRecentlyDeleted(bookId))
        return;
    const Expected<bool> started = trash->startAnewAfterImport(bookId);
    if (!started) {
        qCWarning(lcSync, "sync.import after deletion id=%s: %s", qUtf8Printable(bookId),
                  qUtf8Printable(started.error().toString()));
        return;
    }
    if (*started)
        m_engine.schedule().startSyncTask(false);
}

void AccountSyncJournalKeeper::recordMutation(const QString &kind, const QString &id,
                                              const QString &action,
                                              const std::optional<QString> &bookId,
                                              const std::optional<JSONValue> &payload)
{
    m_engine.m_state.recordMutation(kind, id, action, bookId, payload);
    saveState();
}

void AccountSyncJournalKeeper::markBookFilesDirty(const QString &bookId)
{
    m_engine.m_state.migratedBooks.remove(bookId);
    ++m_engine.m_state.dirtyBooks[bookId];
    saveState();
}

bool AccountSyncJournalKeeper::loadJournal(AccountSyncJournal &journal, const QString &path,
                                           const std::optional<QString> &account)
{
    Expected<AccountSyncState> loaded = journal.loadState(path);
    if (!loaded) {
        qCWarning(lcSync, "sync.loadJournal failed: %s", qUtf8Printable(loaded.error().toString()));
        m_engine.m_statusText = AccountSyncCoordinator::userMessage(loaded.error());
        Q_EMIT m_engine.statusTextChanged();
        return false;
    }
    m_engine.m_state = std::move(loaded).value();
    writePreferencesBeforeJournal(&journal);
    m_engine.m_journal = &journal;
    m_journalPath = path;
    m_engine.m_loadedAccount = account ? account : m_engine.m_storage.currentUserId();
    ++m_engine.m_persistenceEpoch;
    m_engine.m_migrationAttemptID.reset(); // a turn-on of the account before ends
    m_confirmation.reset();
    m_lastQueuedWrite.reset();
    if (!m_engine.m_persistenceError.isEmpty()) {
        m_engine.m_persistenceError.clear();
        Q_EMIT m_engine.persistenceErrorChanged();
    }
    m_engine.cloudCopies().loadVerifiedCopies();
    if (m_engine.m_state.normalizePending())
        saveState();
    m_engine.resolver().publishConflictCount();
    Q_EMIT m_engine.entitiesChanged();
    return true;
}

// What the journal says was taken in or recorded (a pulled position, a
// bookmark, the position read here) is in the preferences file before the
// journal says so: a process ended between the two finds the change still to
// take in or to record. The step asks under the lock whether its journal is
// still this coordinator's and the coordinator still here; neither ever
// calls into the other once it is gone.
struct AccountSyncJournalKeeper::PreferencesFlush
{
    QMutex lock;
    const AccountSyncJournal *journal = nullptr;
    Defaults *defaults = nullptr;
};

void AccountSyncJournalKeeper::writePreferencesBeforeJournal(AccountSyncJournal *journal)
{
    if (!m_preferencesFlush)
        m_preferencesFlush = std::make_shared<PreferencesFlush>();
    {
        QMutexLocker hold(&m_preferencesFlush->lock);
        m_preferencesFlush->journal = journal;
        m_preferencesFlush->defaults = journal ? &m_engine.m_storage.defaults() : nullptr;
    }
    if (!journal)
        return;
    journal->setBeforeWrite([flush = m_preferencesFlush, journal] {
        QMutexLocker hold(&flush->lock);
        if (flush->journal == journal && flush->defaults && !flush->defaults->synchronize())
            qCWarning(lcSync, "sync.journal written before the preferences could be");
    });
}

void AccountSyncJournalKeeper::releaseJournal()
{
    writePreferencesBeforeJournal(nullptr);
    m_engine.m_journal = nullptr;
    m_journalPath.clear();
    m_engine.m_loadedAccount.reset();
    m_engine.m_state = AccountSyncState();
    m_engine.m_verifiedCloudBooks.clear();
    m_engine.m_verifiedCopiesStore.forget();
    m_engine.m_cloudVerificationAttempts.clear();
    ++m_engine.m_stateRevision;
    ++m_engine.m_persistenceEpoch;
    m_engine.m_migrationAttemptID.reset();
    m_engine.m_lastActivation.reset();
    m_confirmation.reset();
    m_lastQueuedWrite.reset();
    if (!m_engine.m_persistenceError.isEmpty()) {
        m_engine.m_persistenceError.clear();
        Q_EMIT m_engine.persistenceErrorChanged();
    }
    m_engine.resolver().publishConflictCount();
    Q_EMIT m_engine.entitiesChanged();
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

void AccountSyncJournalKeeper::saveState()
{
    ++m_engine.m_stateRevision;
    queueWrite();
}

quint64 AccountSyncJournalKeeper::queueWrite(std::shared_ptr<QPromise<QString>> written)
{
    if (!m_engine.m_journal)
        return 0;
    const QString path = m_journalPath;
    const quint64 epoch = m_engine.m_persistenceEpoch;
    QPointer<AccountSyncCoordinator> self(&m_engine);
    if (!written) {
        written = std::make_shared<QPromise<QString>>();
        written->start();
    }
    const QFuture<QString> done = written->future();
    const quint64 number = m_engine.m_journal->save(
        m_engine.m_state, path,
        [self, path, epoch, written](quint64 number, const Expected<void> &result) {
            // On the journal's thread: the outcome is judged on the coordinator's.
            const QString error = result ? QString() : result.error().toString();
            QMetaObject::invokeMethod(
                self.data(),
                [self, number, path, epoch, result] {
                    if (self)
                        self->journalKeeper().publishWrite(number, path, epoch, result);
                },
                Qt::QueuedConnection);
            written->addResult(error);
            written->finish();
        });
    m_lastQueuedWrite = QueuedWrite { number, m_engine.m_stateRevision, epoch, path, done };
    return number;
}

QCoro::Task<Expected<void>> AccountSyncJournalKeeper::saveStateAndConfirm()
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    if (!m_engine.m_journal) // nobody's journal is loaded: nothing may be sent on it
        co_return AccountSyncCoordinator::notSignedInError();
    const quint64 epoch = m_engine.m_persistenceEpoch;
    // Unchanged since it was last confirmed on disk: every step of a run
    // that must have the journal there would otherwise write it whole again.
    if (!m_confirmation && m_confirmedOnDisk == std::make_pair(epoch, m_engine.m_stateRevision))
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
        if (!self || epoch != m_engine.m_persistenceEpoch || confirmed.cancelled)
            co_return Error(QStringLiteral("folivo.sync"), 2, QStringLiteral("Cancelled"));
        if (m_confirmation == confirmation)
            m_confirmation.reset();
        if (!confirmed.error.isEmpty())
            co_return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite,
                            confirmed.error);
        // The journal changed after the confirmed copy was taken: once more.
        if (confirmed.revision == m_engine.m_stateRevision) {
            m_confirmedOnDisk = std::make_pair(epoch, confirmed.revision);
            co_return Expected<void>();
        }
    }
}

QCoro::Task<void>
AccountSyncJournalKeeper::confirmLatest(std::shared_ptr<Confirmation> confirmation)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const quint64 epoch = m_engine.m_persistenceEpoch;
    const QString path = m_journalPath;
    ConfirmedWrite outcome;
    for (;;) {
        if (!m_engine.m_journal) {
            outcome.cancelled = true;
            break;
        }
        const quint64 revision = m_engine.m_stateRevision;
        // The newest write queued already holds the journal as it stands:
        // its outcome is the confirmation, unless it failed (then a write of
        // its own tries again).
        const bool joins = m_lastQueuedWrite && m_lastQueuedWrite->revision == revision
            && m_lastQueuedWrite->epoch == epoch && m_lastQueuedWrite->path == path
            && m_engine.m_journal->isLatestWrite(m_lastQueuedWrite->number, path);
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
        if (!self || epoch != m_engine.m_persistenceEpoch || path != m_journalPath) {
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
        if (revision == m_engine.m_stateRevision
            && m_engine.m_journal->isLatestWrite(number, path)) {
            outcome.revision = revision;
            break;
        }
    }
    confirmation->promise.addResult(outcome);
    confirmation->promise.finish();
}

void AccountSyncJournalKeeper::publishWrite(quint64 number, const QString &path, quint64 epoch,
                                            const Expected<void> &result)
{
    // Only the newest write of the loaded journal speaks.
    if (!m_engine.m_journal || epoch != m_engine.m_persistenceEpoch || path != m_journalPath
        || !m_engine.m_journal->isLatestWrite(number, path))
        return;
    const QString error = result ? QString() : AccountSyncCoordinator::userMessage(result.error());
    if (!result) {
        qCWarning(lcSync, "sync.saveState failed: %s", qUtf8Printable(result.error().toString()));
        m_engine.m_statusText = error;
        Q_EMIT m_engine.statusTextChanged();
    }
    if (error != m_engine.m_persistenceError) {
        m_engine.m_persistenceError = error;
        Q_EMIT m_engine.persistenceErrorChanged();
    }
}

namespace {

} // namespace

QHash<QString, AccountSyncEntity> AccountSyncJournalKeeper::entities() const
{
    QHash<QString, AccountSyncEntity> all;
    all.reserve(m_engine.m_state.entities.size());
    for (auto it = m_engine.m_state.entities.cbegin(); it != m_engine.m_state.entities.cend(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

void AccountSyncJournalKeeper::setEntity(const AccountSyncEntity &entity)
{
    if (!hasValidSyncIds(entity)) {
        qCWarning(lcSync, "sync.setEntity invalid ids, not recorded");
        return;
    }
    m_engine.m_state.entities.insert(entity.key(), entity);
    saveState();
    Q_EMIT m_engine.entitiesChanged();
}

void AccountSyncJournalKeeper::removeEntity(const QString &kind, const QString &id)
{
    if (m_engine.m_state.entities.remove(accountSyncEntityKey(kind, id)) > 0) {
        saveState();
        Q_EMIT m_engine.entitiesChanged();
    }
}

bool AccountSyncTrashLayer::hasCloudEntity(const QString &bookId) const
{
    return m_engine.m_state.entities.contains(accountSyncEntityKey(QStringLiteral("book"), bookId));
}

bool AccountSyncTrashLayer::isLiveInCloud(const QString &bookId) const
{
    const auto it
        = m_engine.m_state.entities.constFind(accountSyncEntityKey(QStringLiteral("book"), bookId));
    return it != m_engine.m_state.entities.constEnd() && !it->deletedAt;
}

bool AccountSyncTrashLayer::hasPendingBookMutation(const QString &bookId) const
{
    return m_engine.m_state.hasPending(accountSyncEntityKey(QStringLiteral("book"), bookId));
}

bool AccountSyncTrashLayer::hasQueuedRestore(const QString &bookId) const
{
    const std::optional<AccountSyncMutation> newest
        = m_engine.m_state.newestPending(accountSyncEntityKey(QStringLiteral("book"), bookId));
    return newest && newest->action == QLatin1String("restore");
}

// The copy put back from Recently Deleted holds the title and author the
// book had when it was deleted; the restore sends what the journal holds of
// it (another device's rename the pull took in meanwhile, or one of this
// device's still queued), and the library shows that too. An account that
// answers with the same record brings nothing more down to write it.
void AccountSyncTrashLayer::showRestoredTitleAuthor(const QString &bookId,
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

bool AccountSyncTrashLayer::withdrawQueuedDeletion(const QString &bookId)
{
    // Another account's queue holds nothing of this one's books.
    if (!m_engine.m_loadedAccount || m_engine.m_loadedAccount != m_engine.m_storage.currentUserId())
        return true;
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    const auto deletion = [&](const AccountSyncMutation &m) {
        return m.hasKey(key) && m.action == QLatin1String("delete");
    };
    // One on its way may land after the restore: it settles first, and the
    // book is then restored from the account's trash.
    if (std::any_of(m_engine.m_state.pending.cbegin(), m_engine.m_state.pending.cend(),
                    [&](const AccountSyncMutation &m) {
                        return deletion(m) && m_engine.m_operationsInFlight.contains(m.operationId);
                    }))
        return false;
    if (m_engine.m_state.pending.removeIf(deletion) == 0)
        return true;
    // A deletion sent before may have been taken by the account, its answer
    // lost: the journal revives the book. Should the account hold it live
    // still, it answers the restore as a conflict with the live book, which
    // leaves the book as it is.
    if (const auto known = m_engine.m_state.entities.constFind(key);
        known != m_engine.m_state.entities.constEnd() && !known->deletedAt) {
        const JSONValue::Object payload = m_engine.m_state.currentBookPayload(
            known->payload.isObject() ? known->payload.toObject() : JSONValue::Object {}, bookId);
        m_engine.m_state.recordMutation(QStringLiteral("book"), bookId, QStringLiteral("restore"),
                                        std::nullopt, JSONValue(payload));
        showRestoredTitleAuthor(bookId, payload);
    }
    m_engine.journalKeeper().saveState();
    // The deletion dropped the book's queued changes; what the restore put
    // back goes to the account again.
    if (m_engine.m_recorder)
        m_engine.m_recorder->recordBookUserData(bookId);
    return true;
}

} // namespace folivo
