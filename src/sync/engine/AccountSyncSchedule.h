#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// When the engine runs: the account it follows, the poll, the automatic sync, the sync task and
// the retries after a passing failure. A part of the sync engine (AccountSyncCoordinator), which
// owns it; main thread.
class AccountSyncSchedule
{
public:
    explicit AccountSyncSchedule(AccountSyncCoordinator &engine);
    // A run ended without failure: the series ends.
    void clearRunRetry();

    int automaticSyncRequests() const { return m_automaticSyncRequests; }
    // Forgets everything of the previous session: cancels the runs, lets go
    // of the journal, publishes the empty state and asks for a run. Run on
    // a "FolivoSessionRefreshedNotification" that names another session than
    // the last reset's (another user, a sign-in or a sign-out).
    void resetForAccountChange();
    // Follows the session notice and the foreground notice of `center`.
    void observeSessionAndForeground(NotificationCenter &center);
    // Master switch: while false no sync task, automatic sync or status
    // request starts. Off unless the application turns it on, so nothing
    // starts by itself under a test.
    void setAllowsAutomaticSync(bool allows) { m_allowsAutomaticSync = allows; }
    // Whether the application is in the foreground (no poll runs otherwise).
    using ForegroundQuery = std::function<bool()>;
    void setForegroundQuery(ForegroundQuery query) { m_isForeground = std::move(query); }
    void setDownloadProgress(DownloadProgressStore *downloads) { m_engine.m_downloads = downloads; }
    // Makes the book transfer queue follow the new owner at every reset
    // (cancelling the old owner's transfers and waiters).
    void setTransferOwnerRefresh(std::function<void()> refresh)
    {
        m_refreshTransferOwner = std::move(refresh);
    }
    static constexpr std::chrono::seconds pollInterval { 600 };
    // Replaces the poll: none in the background; in the foreground a run
    // every pollInterval on the clock, and one at once unless skipped.
    void restartPollTimer(bool skipImmediateSync);
    bool isPolling() const { return m_engine.m_pollToken.has_value(); }
    // Starts the status pass, the pull and then the sync task unless one is
    // running; with `rerunIfBusy`, a running one is followed by one more.
    void requestAutomaticSync(bool rerunIfBusy);
    bool isAutomaticSyncRunning() const { return m_engine.m_automaticTask.has_value(); }
    // Starts the full pass unless one runs. A local change's request
    // (`alreadyPulled` false) made while one runs is followed by exactly one
    // more pass: the running one may have passed its publishing already.
    void startSyncTask(bool alreadyPulled);
    int syncTaskRequests() const { return m_syncTaskRequests; }
    // The line a finished run leaves in statusText(), for the journal as it
    // stands, the recorded problems and the books readable here.
    static QString completionText(const AccountSyncState &state,
                                  const QMap<QString, QString> &problems,
                                  const QList<LibraryBook> &readable);

private:
    int m_automaticSyncRequests = 0;
    QCoro::Task<void> runAutomaticTask(QUuid id, CancellationToken cancel);
    QCoro::Task<void> runAutomaticSync(CancellationToken cancel);
    void finishAutomaticSync(const QUuid &id);
    QCoro::Task<void> runSyncTask(QUuid id, CancellationToken cancel, bool alreadyPulled);
    QCoro::Task<void> pollLoop(CancellationToken stop);
    bool isCurrentSyncTask(const QUuid &id) const
    {
        return m_engine.m_syncTask && m_engine.m_syncTask->id == id;
    }
    bool m_allowsAutomaticSync = false;
    ForegroundQuery m_isForeground;
    std::function<void()> m_refreshTransferOwner;
    bool m_rerunAfterCurrent = false;
    int m_syncTaskRequests = 0;
    NotificationCenter *m_observedCenter = nullptr;
    // The signed-in user and a hash of the token the last reset was made
    // for: each window's launch announces the session again, unchanged.
    std::optional<QString> m_resetSession;
    QString sessionIdentity() const;

public:
    // The first wait after such a failure, doubled for each one after it.
    static constexpr std::chrono::seconds runRetryFirstDelay { 5 };
    static constexpr std::chrono::seconds runRetryMaxDelay { 300 };
    // A failure that goes by itself: the service's 429 (its upload limit
    // aside), 502, 503 and 504, an unavailable cloud service, a refused,
    // cut or timed-out connection.
    static bool isPassingFailure(const Error &error);
    // The back-off before retry number `failures` (1 for the first).
    static std::chrono::milliseconds runRetryDelay(int failures);
    // When the next run is due after a passing failure; none without one.
    std::optional<QDateTime> runRetryAt() const { return m_engine.m_runRetry.at; }
    // Passing failures in a row since the last run that did not fail.
    int runRetryFailures() const { return m_engine.m_runRetry.failures; }

private:
    // After a run's failure: a passing one waits for the service's
    // Retry-After (a 429) or the back-off, then asks for an automatic sync;
    // any other failure ends the series.
    void noteRunFailure(const Error &error);
    QCoro::Task<void> retryRunAfter(std::chrono::milliseconds delay, CancellationToken stop);

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
