// Turning sync on: the service's status and the user's consent, the claim of
// the pre-account library, the activation of account storage and the
// metadata of the legacy books.
#include "sync/engine/AccountSyncTurnOn.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncSchedule.h"

#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkGate.h"
#include "service/BookContentResponse.h"
#include "sync/journal/AccountStorageMigration.h"
#include "sync/transport/AccountSyncClient.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcTurnOn, "folivo.sync.turnon")

QCoro::Task<void> nothingToSuspend(QUuid) { co_return; }

} // namespace

// Moves the given books into the user's account storage on the thread pool and comes back here to
// refresh what the library shows. Success means that the copy ended and the root's gate was still
// open. A closed gate is reported as a cancellation, whatever the copy returned.
QCoro::Task<Expected<void>>
activateAccountStorage(AccountSyncMigrationEnvironment::Services services, QString userId,
                       QSet<QString> bookIds)
{
    // Read before the copy, because the migration itself may activate the storage. Below it tells
    // a first activation from a repeated one.
    const AccountSyncStorage *storage = services.storage;
    const bool wasActive = storage->isStorageActivated();
    const QDateTime now = requiredClock(services.clock, "activateAccountStorage").now();
    const AccountSyncJournal *journal = services.journal;
    // The copy reads the root's storage on the pool: it holds a pass of the
    // library's gate, which the root closes (and waits for) before it goes.
    const std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    auto migrate = [gate, storage, userId, bookIds, journal,
                    now]() -> Expected<AccountStorageMigration::Outcome> {
        // The pass lives until the lambda returns, so it covers the whole copy. No pass means that
        // the gate closed before the pool got here, and nothing is copied.
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return AccountSyncCoordinator::cancellationError();
        return AccountStorageMigration::migrateIntoAccountStorage(
            *storage, userId, bookIds, journal, now, CancellationToken(), {});
    };
    const Expected<AccountStorageMigration::Outcome> migrated
        = co_await QtConcurrent::run(std::move(migrate));
    // Comes before any further use of the storage or the notification centre: after the wait, a
    // closed gate means that the root is going away with them.
    if (gate->isClosed())
        co_return AccountSyncCoordinator::cancellationError();
    if (!migrated)
        co_return migrated.error();
    LocalBookStore::invalidateCaches();
    // Posted only when this call took the storage from inactive to active. The caches above are
    // dropped after every successful copy, since a repeated one may have brought books too.
    if (!wasActive && services.notifications)
        services.notifications->post(LocalBookStore::libraryDidChange);
    co_return Expected<void>();
}

// Writes a content record made of what the library list knows about a legacy book. A book that
// already has content is left as it is and counts as a success, so a repeated turn-on does not
// overwrite it.
Expected<void> saveLegacyMetadata(const LibraryBook &book)
{
    if (LocalBookStore::hasContent(book.id))
        return {};
    BookContentResponse content;
    content.book.id = book.id;
    content.book.source = BookSource::User;
    content.book.title = book.title;
    content.book.author = book.author;
    // A library entry without a format is recorded as a PDF.
    content.book.format = book.format.value_or(QStringLiteral("pdf"));
    content.book.tone = book.tone;
    content.book.fileName = book.fileName;
    content.book.fileSize = book.fileSize;
    content.book.importedAt = book.importedAt;
    return LocalBookStore::saveContent(content);
}

// Binds the turn-on steps to the real stores. The storage and transfer pointers are captured as
// they are and must outlive the environment, while the trash and the collections are held by
// guarded pointers and may go first.
AccountSyncMigrationEnvironment
AccountSyncMigrationEnvironment::standard(const AccountSyncMigrationEnvironment::Services &services)
{
    AccountSyncMigrationEnvironment environment;
    const AccountSyncStorage *storage = services.storage;
    environment.usesAccountStorage = [storage] { return storage->isStorageActivated(); };
    environment.canClaimLegacy = [storage](const QString &userId) {
        return AccountStorageMigration::canClaimLegacyStorage(userId, storage->defaults());
    };
    environment.claimLegacy = [storage](const QString &userId) {
        return AccountStorageMigration::claimLegacyStorage(userId, storage->defaults());
    };
    environment.legacyBooks = [] { return LocalBookStore::listLibraryBooksAsync(); };
    environment.activate = [services](QString userId, QSet<QString> bookIds) {
        return activateAccountStorage(services, std::move(userId), std::move(bookIds));
    };
    environment.saveMetadata = &saveLegacyMetadata;
    BookTransferLease *transfers = services.transfers;
    // Without a transfer queue both steps become coroutines that end at once, so runTurnOn can
    // await them in either case.
    if (transfers) {
        environment.suspendBooks
            = [transfers](QUuid lease) { return transfers->beginMigrationLease(lease); };
        environment.finishBooks = [transfers](QUuid lease) -> QCoro::Task<void> {
            transfers->endMigrationLease(lease);
            co_return;
        };
    } else {
        environment.suspendBooks = &nothingToSuspend;
        environment.finishBooks = &nothingToSuspend;
    }
    QPointer<BookTrashStore> trash(services.trash);
    QPointer<CollectionStore> collections(services.collections);
    environment.didEnable = [trash, collections] {
        // The trash's own guard runs one more pass for a request made
        // during one; nobody waits for it.
        if (trash)
            (void)trash->requestRefresh();
        if (collections)
            collections->reload();
    };
    return environment;
}

void AccountSyncTurnOn::setSyncClient(AccountSyncClient *client,
                                      AccountSyncCoordinator::TokenProvider token)
{
    m_engine.m_client = client;
    m_engine.m_token = std::move(token);
}

// Builds the same 503 failure that an HTTP refusal would give, so a status answer of "not
// available" reaches callers in the form of a refused request.
Error AccountSyncTurnOn::unavailableError()
{
    AccountSyncHTTPError http;
    http.status = 503;
    http.body = QStringLiteral("sync_unavailable");
    return AccountSyncFailure::fromHttp(http).error;
}

// Passes only while the account, the persistence epoch and the attempt id are all those the run
// started with. If a second turn-on for the same account has stored its own id, the first fails
// here although account and epoch still match.
Expected<void> AccountSyncTurnOn::ensureMigrationAttemptCurrent(const QString &account,
                                                                quint64 epoch,
                                                                const QUuid &attempt) const
{
    if (const Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        return current;
    if (epoch != m_engine.m_persistenceEpoch || m_engine.m_migrationAttemptID != attempt)
        return AccountSyncCoordinator::cancellationError();
    return {};
}

// Clears the id only for its own attempt, so an older run that ends late cannot end a newer one.
void AccountSyncTurnOn::endMigrationAttempt(const QUuid &attempt)
{
    if (m_engine.m_migrationAttemptID == attempt)
        m_engine.m_migrationAttemptID.reset();
}

void AccountSyncTurnOn::setEnabled(bool enabled)
{
    if (m_engine.m_enabled == enabled)
        return;
    m_engine.m_enabled = enabled;
    Q_EMIT m_engine.enabledChanged(enabled);
}

void AccountSyncTurnOn::setAvailable(bool available)
{
    if (m_engine.m_available == available)
        return;
    m_engine.m_available = available;
    Q_EMIT m_engine.availableChanged(available);
}

QCoro::Task<Expected<void>> AccountSyncTurnOn::turnOnSync()
{
    if (!m_engine.m_client || !m_engine.m_token)
        co_return AccountSyncCoordinator::notSignedInError();
    std::optional<QString> account;
    // With a recorder the account is loaded through it, and a failed load ends the turn-on.
    // Otherwise the account already in memory is used.
    if (m_engine.m_recorder) {
        const Expected<QString> loaded = m_engine.m_recorder->loadCurrentAccount();
        if (!loaded)
            co_return loaded.error();
        account = *loaded;
    } else {
        account = m_engine.m_loadedAccount;
    }
    const std::optional<QString> token = m_engine.m_token();
    // The engine's account and the storage's current user must be the same, and the token must not
    // be empty. Otherwise books could be claimed for one account with another one's session.
    if (!account || !token || token->isEmpty() || m_engine.m_storage.currentUserId() != account)
        co_return AccountSyncCoordinator::notSignedInError();
    // Epoch and attempt id are fixed before the first wait. Storing the new id is what makes an
    // older run fail its next check.
    const quint64 epoch = m_engine.m_persistenceEpoch;
    const QUuid attempt = QUuid::createUuid();
    m_engine.m_migrationAttemptID = attempt;
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // Set by runTurnOn through a reference, which stays valid because this coroutine waits for it
    // to end. It tells the cleanup below whether the transfers were suspended.
    bool suspended = false;
    const Expected<void> done = co_await runTurnOn(*account, *token, epoch, attempt, suspended);
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!done) {
        // A run that failed between suspendBooks and finishBooks still has the transfers on hold.
        // They are released with the attempt id that served as the lease.
        if (suspended) {
            co_await m_engine.m_migrationEnvironment.finishBooks(attempt);
            if (!self)
                co_return done;
        }
        endMigrationAttempt(attempt);
        if (!AccountSyncCoordinator::isCancellation(done.error()))
            qCWarning(lcTurnOn, "sync.turnOn failed: %s", qUtf8Printable(done.error().toString()));
    }
    co_return done;
}

// Carries out the steps of a turn-on in order: status, consent, claim, suspension, activation,
// metadata, release. Engine state is touched after a wait only once check() has passed, because an
// account switch, a newer attempt or the engine's end can happen during any wait. Steps already
// done are not taken back on failure.
QCoro::Task<Expected<void>> AccountSyncTurnOn::runTurnOn(QString account, QString token,
                                                         quint64 epoch, QUuid attempt,
                                                         bool &suspended)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // The guarded pointer is tested first, because m_engine is a plain reference that must not be
    // followed once the coordinator is gone.
    const auto check = [&]() -> Expected<void> {
        // The root lets go of the client before the coordinator goes.
        if (!self || !m_engine.m_client)
            return AccountSyncCoordinator::cancellationError();
        return ensureMigrationAttemptCurrent(account, epoch, attempt);
    };
    AccountSyncMigrationEnvironment &env = m_engine.m_migrationEnvironment;

    // Both answers are taken once, before the waits. The choices further down rest on how things
    // stood at the start of the run.
    const bool uses = env.usesAccountStorage();
    const bool claimable = env.canClaimLegacy(account);
    const QSet<QString> known = m_engine.m_state.legacyBooks;
    QList<LibraryBook> legacy;
    // The list is read only where it can matter: for a first claim, or to finish books recorded by
    // an earlier turn-on. With active storage and no recorded legacy books it stays empty, and
    // nothing is suspended later.
    if (claimable && (!uses || !known.isEmpty()))
        legacy = co_await env.legacyBooks();
    if (const Expected<void> current = check(); !current)
        co_return current;

    // Asked before the consent is sent and before anything local changes, so an unavailable
    // service leaves the library and the sync state as they were.
    AccountSyncResult<AccountSyncStatus> status
        = co_await m_engine.m_client->request<AccountSyncStatus>(
            QStringLiteral("status"), "GET", std::nullopt, token, CancellationToken());
    if (const Expected<void> current = check(); !current)
        co_return current;
    if (!status)
        co_return status.failure().error;
    if (!status.value().available)
        co_return unavailableError();

    QJsonObject consent;
    consent.insert(QStringLiteral("enabled"), true);
    consent.insert(QStringLiteral("consentVersion"), consentVersion);
    const AccountSyncResult<QJsonObject> consented = co_await m_engine.m_client->requestObject(
        QStringLiteral("consent"), "POST", consent, token, CancellationToken());
    if (const Expected<void> current = check(); !current)
        co_return current;
    if (!consented)
        co_return consented.failure().error;

    // With active storage only books already recorded as legacy are taken up again. Otherwise the
    // whole list is taken, provided the claim succeeds. A refused claim is no error: the turn-on
    // goes on without candidates.
    QList<LibraryBook> candidates;
    if (uses) {
        for (const LibraryBook &book : std::as_const(legacy)) {
            if (known.contains(book.id))
                candidates.append(book);
        }
    } else if (!legacy.isEmpty() && env.claimLegacy(account)) {
        candidates = legacy;
    }
    // Books whose id is not a valid sync id are left out of the recorded set, here and in the
    // metadata loop, but stay in candidates and count in the log line.
    for (const LibraryBook &book : std::as_const(candidates)) {
        if (isValidSyncId(book.id))
            m_engine.m_state.legacyBooks.insert(book.id);
    }
    // The claimed ids are saved before anything is copied. A turn-on that breaks off later finds
    // them in legacyBooks next time and takes the same books up again.
    ++m_engine.m_stateRevision;
    if (const Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm();
        !saved)
        co_return saved;
    if (const Expected<void> current = check(); !current)
        co_return current;

    if (!uses || !candidates.isEmpty()) {
        // Set before the wait, so a run that is cancelled while the transfers are stopping still
        // releases them.
        suspended = true;
        co_await env.suspendBooks(attempt);
        if (const Expected<void> current = check(); !current)
            co_return current;
    }

    const QSet<QString> legacyBooks = m_engine.m_state.legacyBooks;
    const Expected<void> activated = co_await env.activate(account, legacyBooks);
    if (!activated)
        co_return activated;
    if (const Expected<void> current = check(); !current)
        co_return current;
    // Recorded only after a successful activation that is still current.
    m_engine.m_lastActivation
        = AccountSyncCoordinator::Activation { account, m_engine.m_state.legacyBooks };

    for (const LibraryBook &book : std::as_const(candidates)) {
        if (!isValidSyncId(book.id))
            continue;
        if (const Expected<void> current = check(); !current)
            co_return current;
        m_engine.m_state.legacyBooks.insert(book.id);
        ++m_engine.m_stateRevision;
        if (const Expected<void> saved = env.saveMetadata(book); !saved)
            co_return saved;
    }
    if (const Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm();
        !saved)
        co_return saved;
    if (const Expected<void> current = check(); !current)
        co_return current;
    if (suspended) {
        // The transfers are released before sync is announced as on. Clearing the flag keeps
        // turnOnSync from ending the same lease again if the check below fails.
        co_await env.finishBooks(attempt);
        suspended = false;
    }
    if (const Expected<void> current = check(); !current)
        co_return current;

    // Reached only when every step has succeeded and the attempt is still current. The first sync
    // is started after the stores have been told to refresh, and the attempt id is given up last.
    setEnabled(true);
    setAvailable(true);
    env.didEnable();
    m_engine.schedule().startSyncTask(false);
    endMigrationAttempt(attempt);
    qCInfo(lcTurnOn, "sync.turnOn done books=%lld", qlonglong(candidates.size()));
    co_return Expected<void>();
}

} // namespace folivo
