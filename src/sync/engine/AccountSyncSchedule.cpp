// When the engine works: the account it follows, the reset at every change
// of session, the poll while the application is in the foreground, the
// automatic sync (status, pull) and the sync task that runs the full pass and
// leaves its one-line result.
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncCovers.h"
#include "sync/engine/AccountSyncDigestCatchUp.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/AuthTokenStore.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Sha256.h"
#include "platform/UrlError.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/transport/AccountSyncClient.h"
#include "telemetry/CrashReporting.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSyncSchedule, "folivo.sync.schedule")

const QString syncScheduleForegroundNotice = QStringLiteral("folivo.foregroundDidChange");

} // namespace

AccountSyncCoordinator::~AccountSyncCoordinator()
{
    // The running tasks and the poll find themselves cancelled, not a
    // coordinator that is gone.
    if (m_pollToken)
        m_pollToken->cancel();
    if (m_automaticTask)
        m_automaticTask->cancel.cancel();
    if (m_syncTask)
        m_syncTask->cancel.cancel();
    if (m_runRetry.wait)
        m_runRetry.wait->cancel();
    // The preferences go with the root; the journal may stay a little longer.
    journalKeeper().writePreferencesBeforeJournal(nullptr);
}

Clock &AccountSyncCoordinator::clock() const
{
    return requiredClock(m_stores.clock, "AccountSyncCoordinator");
}

bool AccountSyncCoordinator::isValidSyncId(const QString &text)
{
    return folivo::isValidSyncId(text);
}

std::optional<bool> AccountSyncDigestCatchUp::isDigestReady(const QString &bookId) const
{
    const auto it
        = m_engine.m_state.entities.constFind(accountSyncEntityKey(QStringLiteral("book"), bookId));
    if (it == m_engine.m_state.entities.constEnd() || it->deletedAt)
        return std::nullopt;
    if (!it->payload.isObject())
        return false;
    const JSONValue::Object payload = it->payload.toObject();
    const auto ready = payload.constFind(QStringLiteral("digestReady"));
    return ready != payload.constEnd() && ready->isBool() && ready->toBool();
}

Expected<AccountSyncCoordinator::Credentials> AccountSyncJournalKeeper::loadCurrentAccount()
{
    const std::optional<QString> userId = m_engine.m_storage.currentUserId();
    const std::optional<QString> token = m_engine.m_token ? m_engine.m_token() : std::nullopt;
    if (!userId || userId->isEmpty() || !token || token->isEmpty() || !m_engine.m_client)
        return AccountSyncCoordinator::notSignedInError();
    if (m_engine.m_recorder) {
        // The recorder's loader is the one path that loads a journal.
        const Expected<QString> loaded = m_engine.m_recorder->loadCurrentAccount();
        if (!loaded)
            return loaded.error();
        if (*loaded != *userId)
            return AccountSyncCoordinator::cancellationError();
    } else if (m_engine.m_loadedAccount != userId) {
        return AccountSyncCoordinator::notSignedInError();
    }
    return AccountSyncCoordinator::Credentials { *userId, *token };
}

void AccountSyncSchedule::observeSessionAndForeground(NotificationCenter &center)
{
    if (m_observedCenter)
        m_observedCenter->removeObservers(&m_engine);
    m_observedCenter = &center;
    center.addObserver(
        AuthTokenStore::sessionRefreshedNotification, &m_engine,
        [this](const Notification &) {
            // The same user with the same token (another window's launch
            // restoring the held session), whose journal is the one loaded,
            // is no account change.
            if (m_resetSession == sessionIdentity()
                && m_engine.m_loadedAccount == m_engine.m_storage.currentUserId()) {
                qCInfo(lcSyncSchedule, "sync.reset not needed: the session is unchanged");
                return;
            }
            resetForAccountChange();
        },
        NotificationCenter::Delivery::ContextThread);
    center.addObserver(
        syncScheduleForegroundNotice, &m_engine,
        [this](const Notification &) { restartPollTimer(false); },
        NotificationCenter::Delivery::ContextThread);
}

QString AccountSyncSchedule::sessionIdentity() const
{
    const std::optional<QString> token = m_engine.m_token ? m_engine.m_token() : std::nullopt;
    return m_engine.m_storage.currentUserId().value_or(QString()) + QLatin1Char(' ')
        + (token ? Sha256::hex(token->toUtf8()) : QString());
}

void AccountSyncSchedule::resetForAccountChange()
{
    qCInfo(lcSyncSchedule, "sync.reset");
    m_resetSession = sessionIdentity();
    m_engine.status().cancelRunningWork();
    m_engine.covers().cancelCoverTask();
    m_engine.status().setSyncing(false);
    // The pull in flight finds the account gone at its next check; a new
    // pull must not join it.
    m_engine.m_pull.reset();
    m_engine.m_bootstrapKeys.clear();
    m_engine.m_statusActivation.reset();
    clearRunRetry();
    m_engine.m_verifiedCloudBooks.clear();
    m_engine.m_verifiedCopiesStore.forget();
    m_engine.m_cloudVerificationAttempts.clear();
    m_engine.m_publishBackoff.clear();
    m_engine.m_bookRecordFirstSeen.clear();
    m_engine.m_digestRecoveryAttempts.clear();
    // The confirmation, the write epoch, the loaded account, the last
    // activation and the journal itself.
    m_engine.journalKeeper().releaseJournal();

    m_engine.turnOn().setEnabled(m_engine.m_storage.hasStoredSyncConsent());
    m_engine.turnOn().setAvailable(false);
    m_engine.status().setQuota(0, 0);
    m_engine.setStatusText(QString());
    m_engine.status().setRetentionPlan(std::nullopt);
    m_engine.status().clearMigrationProblems();
    m_engine.publishing().setOversizedRecordCount(0);

    LocalBookStore::resetCaches();
    if (m_refreshTransferOwner)
        m_refreshTransferOwner();
    if (m_engine.m_downloads)
        m_engine.m_downloads->clearAll();
    if (m_engine.m_stores.collections)
        m_engine.m_stores.collections->reload();
    if (m_engine.m_notifications)
        m_engine.m_notifications->post(LocalBookStore::libraryDidChange);
    // The trash's refresh asks the service: like the runs, it starts only
    // where the engine may work by itself.
    if (m_engine.m_stores.trash && m_allowsAutomaticSync)
        (void)m_engine.m_stores.trash->requestRefresh();
    // The signed-in account's journal is loaded again at once, through the
    // one loader: local changes and the views see the new account's journal
    // even when no run starts (sync paused, or not allowed to start). Work
    // begun before the reset stays cancelled through its own flag.
    if (m_engine.m_recorder && m_engine.m_storage.currentUserId()) {
        if (const Expected<QString> loaded = m_engine.m_recorder->loadCurrentAccount(); !loaded)
            qCWarning(lcSyncSchedule, "sync.reset journal not loaded: %s",
                      qUtf8Printable(loaded.error().toString()));
    }
    requestAutomaticSync(false);
}

// ---- The poll ----------------------------------------------------------------------------

void AccountSyncSchedule::restartPollTimer(bool skipImmediateSync)
{
    if (m_engine.m_pollToken) {
        m_engine.m_pollToken->cancel();
        m_engine.m_pollToken.reset();
    }
    if (!m_isForeground || !m_isForeground())
        return;
    if (!skipImmediateSync)
        requestAutomaticSync(false);
    const CancellationToken stop;
    m_engine.m_pollToken = stop;
    pollLoop(stop);
}

QCoro::Task<void> AccountSyncSchedule::pollLoop(CancellationToken stop)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    Clock &source = m_engine.clock();
    for (;;) {
        const bool slept = co_await source.sleepFor(pollInterval, stop);
        if (!slept || stop.isCancelled() || !self)
            co_return;
        requestAutomaticSync(false);
    }
}

// ---- The automatic sync ------------------------------------------------------------------

void AccountSyncSchedule::requestAutomaticSync(bool rerunIfBusy)
{
    ++m_automaticSyncRequests;
    if (!m_engine.m_storage.currentUserId())
        return;
    if (!m_engine.m_storage.isSyncAllowedForCurrentUser())
        return;
    if (!m_allowsAutomaticSync)
        return;
    if (m_engine.m_automaticTask) {
        if (rerunIfBusy)
            m_rerunAfterCurrent = true;
        return;
    }
    // Stored before the task starts: a run that ends without suspending
    // finishes against its own identity.
    const AccountSyncCoordinator::RunHandle handle { QUuid::createUuid(), CancellationToken() };
    m_engine.m_automaticTask = handle;
    runAutomaticTask(handle.id, handle.cancel);
}

QCoro::Task<void> AccountSyncSchedule::runAutomaticTask(QUuid id, CancellationToken cancel)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    co_await runAutomaticSync(cancel);
    if (self)
        finishAutomaticSync(id);
}

void AccountSyncSchedule::finishAutomaticSync(const QUuid &id)
{
    if (!m_engine.m_automaticTask || m_engine.m_automaticTask->id != id)
        return; // superseded by a reset: its successor owns the fields
    m_engine.m_automaticTask.reset();
    if (m_rerunAfterCurrent) {
        m_rerunAfterCurrent = false;
        requestAutomaticSync(false);
    }
}

QCoro::Task<void> AccountSyncSchedule::runAutomaticSync(CancellationToken cancel)
{
    const std::optional<QString> account = m_engine.m_storage.currentUserId();
    if (!m_allowsAutomaticSync || !account || !m_engine.m_storage.isSyncAllowedForCurrentUser())
        co_return;
    QPointer<AccountSyncCoordinator> self(&m_engine);
    qCInfo(lcSyncSchedule, "sync.start");
    CrashReporting::memoryBreadcrumb(QStringLiteral("sync.start"));
    // The run's listing is read on the pool while the status and the feed
    // are on their way, as the peers do; the run takes it when nothing
    // changed meanwhile. A run that does not follow drops it.
    if (!m_engine.m_syncTask && !m_engine.m_earlyRunListing
        && m_engine.run().storageActivationHolds(*account))
        m_engine.run().beginRunListing();
    const auto dropUntaken = [this] {
        if (!m_engine.m_syncTask)
            m_engine.m_earlyRunListing.reset();
    };

    co_await m_engine.status().refreshStatus();
    if (!self)
        co_return;
    if (cancel.isCancelled()) {
        dropUntaken();
        co_return;
    }
    if (!m_engine.m_enabled || !m_engine.m_storage.isStorageActivated()) {
        dropUntaken();
        // A status pass that a passing failure cut short is the run's failure.
        if (m_engine.m_statusPassFailure)
            noteRunFailure(*m_engine.m_statusPassFailure);
        co_return;
    }

    Expected<void> pulled;
    const Expected<AccountSyncCoordinator::Credentials> credentials
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!credentials) {
        pulled = credentials.error();
    } else {
        pulled = co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, credentials->token);
        if (!self)
            co_return;
        if (cancel.isCancelled()) {
            dropUntaken();
            co_return;
        }
        if (pulled)
            pulled = m_engine.ensureAccountCurrent(credentials->userId);
    }
    if (pulled) {
        // The automatic sync does not wait for the pass it hands over to.
        startSyncTask(true);
        dropUntaken();
        co_return;
    }
    dropUntaken();
    if (AccountSyncCoordinator::isCancellation(pulled.error()))
        co_return;
    // Only the account the run was for hears of its failure.
    if (m_engine.m_storage.currentUserId() == account) {
        m_engine.setStatusText(AccountSyncCoordinator::userMessage(pulled.error()));
        noteRunFailure(pulled.error());
    }
}

// ---- The sync task -----------------------------------------------------------------------

void AccountSyncSchedule::startSyncTask(bool alreadyPulled)
{
    ++m_syncTaskRequests;
    if (!m_engine.m_storage.hasStoredSyncConsent())
        return;
    // At launch the account is known from the stored defaults before the
    // session's token is read: no run starts, and the session's arrival
    // (sessionRefreshed resets the engine) requests one.
    if (m_engine.m_storage.currentUserId() && m_engine.m_token) {
        if (const std::optional<QString> token = m_engine.m_token(); !token || token->isEmpty())
            return;
    }
    if (m_engine.m_syncTask) {
        // A running pass is not restarted, but a change made here while it
        // runs may come after its publishing step: one more pass follows, or
        // the change would wait for the next poll. The automatic sync's own
        // request adds nothing: the running pass does what it would.
        if (!alreadyPulled)
            m_engine.m_syncTaskOwedAgain = true;
        return;
    }
    if (!m_allowsAutomaticSync)
        return;
    m_engine.m_syncTaskOwedAgain = false;
    const AccountSyncCoordinator::RunHandle handle { QUuid::createUuid(), CancellationToken() };
    m_engine.m_syncTask = handle;
    m_engine.status().setSyncing(true);
    runSyncTask(handle.id, handle.cancel, alreadyPulled);
}

QCoro::Task<void> AccountSyncSchedule::runSyncTask(QUuid id, CancellationToken cancel,
                                                   bool alreadyPulled)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const Expected<QList<LibraryBook>> body = co_await m_engine.run().runSyncBody(alreadyPulled);
    if (!self)
        co_return;
    Expected<void> outcome = body ? Expected<void>() : Expected<void>(body.error());
    if (outcome && isCurrentSyncTask(id) && !cancel.isCancelled()) {
        // The body listed the readable books as its last step: nothing since
        // has changed the library.
        const QList<LibraryBook> &readable = *body;
        outcome = co_await m_engine.journalKeeper().saveStateAndConfirm();
        if (!self)
            co_return;
        if (outcome && isCurrentSyncTask(id) && !cancel.isCancelled()) {
            m_engine.setStatusText(
                completionText(m_engine.m_state, m_engine.m_migrationProblems, readable));
            clearRunRetry();
        }
    }
    if (!outcome && !AccountSyncCoordinator::isCancellation(outcome.error())
        && isCurrentSyncTask(id) && !cancel.isCancelled()) {
        qCWarning(lcSyncSchedule, "sync.run failed: %s",
                  qUtf8Printable(outcome.error().toString()));
        m_engine.setStatusText(AccountSyncCoordinator::userMessage(outcome.error()));
        noteRunFailure(outcome.error());
    }
    // A superseded task leaves the fields to its successor.
    if (isCurrentSyncTask(id)) {
        m_engine.m_syncTask.reset();
        m_engine.status().setSyncing(false);
        if (m_engine.m_syncTaskOwedAgain && !cancel.isCancelled()) {
            m_engine.m_syncTaskOwedAgain = false;
            startSyncTask(false);
        }
    }
}

// ---- Retrying after a passing failure ---------------------------------------------------

bool AccountSyncSchedule::isPassingFailure(const Error &error)
{
    if (error.domain == QLatin1String("folivo.sync.unavailable")
        || error.domain == QLatin1String("CloudServiceUnavailableError"))
        return true;
    if (error.domain == QLatin1String("folivo.sync.http")) {
        // The upload limit holds uploads back for hours; the journal keeps
        // that time, and another run would only be refused again.
        if (error.code == 429)
            return !error.localizedDescription.contains(QLatin1String("sync_upload_rate_limited"));
        return error.code == 502 || error.code == 503 || error.code == 504;
    }
    if (error.domain == UrlError::domain)
        return error.code == UrlError::timedOut;
    if (error.domain == QLatin1String("QNetworkReply")) {
        switch (QNetworkReply::NetworkError(error.code)) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
        }
    }
    return false;
}

std::chrono::milliseconds AccountSyncSchedule::runRetryDelay(int failures)
{
    std::chrono::milliseconds delay = runRetryFirstDelay;
    for (int n = 1; n < failures && delay < runRetryMaxDelay; ++n)
        delay *= 2;
    return std::min<std::chrono::milliseconds>(delay, runRetryMaxDelay);
}

void AccountSyncSchedule::noteRunFailure(const Error &error)
{
    if (!isPassingFailure(error)) {
        clearRunRetry();
        return;
    }
    ++m_engine.m_runRetry.failures;
    const QDateTime now = m_engine.clock().now();
    std::chrono::milliseconds delay = runRetryDelay(m_engine.m_runRetry.failures);
    const QDateTime limited
        = m_engine.m_client ? m_engine.m_client->rateLimitedUntil() : QDateTime();
    if (error.domain == QLatin1String("folivo.sync.http") && error.code == 429
        && limited.isValid()) {
        // The service said when: the first retry goes then; 429s in a row
        // still back off, so a "Retry-After: 0" cannot make a loop.
        const std::chrono::milliseconds asked(std::max<qint64>(0, now.msecsTo(limited)));
        delay = m_engine.m_runRetry.failures == 1
            ? asked
            : std::max(asked, runRetryDelay(m_engine.m_runRetry.failures - 1));
    }
    if (m_engine.m_runRetry.wait)
        m_engine.m_runRetry.wait->cancel();
    const CancellationToken stop;
    m_engine.m_runRetry.wait = stop;
    m_engine.m_runRetry.at = now.addMSecs(delay.count());
    qCInfo(lcSyncSchedule, "sync.retry in %lld ms (failure %d in a row)",
           static_cast<long long>(delay.count()), m_engine.m_runRetry.failures);
    retryRunAfter(delay, stop);
}

void AccountSyncSchedule::clearRunRetry()
{
    if (m_engine.m_runRetry.wait)
        m_engine.m_runRetry.wait->cancel();
    m_engine.m_runRetry = AccountSyncCoordinator::RunRetry();
}

QCoro::Task<void> AccountSyncSchedule::retryRunAfter(std::chrono::milliseconds delay,
                                                     CancellationToken stop)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const bool slept = co_await m_engine.clock().sleepFor(delay, stop);
    if (!slept || !self || stop.isCancelled())
        co_return;
    m_engine.m_runRetry.wait.reset();
    m_engine.m_runRetry.at.reset();
    // A run under way when the time comes is followed by the retry.
    requestAutomaticSync(true);
}

QString AccountSyncSchedule::completionText(const AccountSyncState &state,
                                            const QMap<QString, QString> &problems,
                                            const QList<LibraryBook> &readable)
{
    const bool unmigrated
        = std::any_of(readable.cbegin(), readable.cend(), [&](const LibraryBook &book) {
              return !state.migratedBooks.contains(book.id);
          });
    const bool incomplete = !state.legacyBooks.isEmpty() || !problems.isEmpty()
        || !state.pending.isEmpty() || !state.conflicts.isEmpty() || unmigrated;
    if (!incomplete)
        return AccountSyncCoordinator::tr("Cloud sync complete");
    if (!problems.isEmpty())
        return problems.first();
    return AccountSyncCoordinator::tr(
        "Some books are still waiting to upload. Sync will retry when the source files are "
        "available.");
}

} // namespace folivo
