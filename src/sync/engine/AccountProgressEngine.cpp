/*
 * Forwards the reading position's two requests to sync objects it holds by reference: recording
 * goes straight to the recorder, while a pull must pass consent, account and token checks before
 * reaching the coordinator.
 */
#include "sync/engine/AccountProgressEngine.h"
#include "sync/engine/AccountSyncPull.h"

#include "account/AuthTokenStore.h"
#include "platform/AccountSyncStorage.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRecorder.h"

namespace folivo {

// Only references are kept, so all five objects must outlive this engine and any pull still
// suspended in it.
AccountProgressEngine::AccountProgressEngine(AccountSyncRecorder &recorder,
                                             AccountSyncCoordinator &sync,
                                             AccountSyncClient &client,
                                             const AccountSyncStorage &storage,
                                             const AuthTokenStore &session)
    : m_recorder(recorder)
    , m_sync(sync)
    , m_client(client)
    , m_storage(storage)
    , m_session(session)
{
}

void AccountProgressEngine::recordBookUserData(const QString &bookId)
{
    m_recorder.recordBookUserData(bookId);
}

// A skipped, failed or completed pull ends the same way, so the awaiting caller can't tell them
// apart.
QCoro::Task<void> AccountProgressEngine::pullIfEnabled()
{
    // Tested first, so that without consent this method neither loads the journal nor reads the
    // token.
    if (!m_storage.hasStoredSyncConsent())
        co_return;
    // The signed-in account's journal is the one the pull writes into.
    if (!m_recorder.loadCurrentAccount())
        co_return;
    // This local copy lives in the coroutine frame, so it stays valid while the pull below is
    // suspended.
    const std::optional<QString> token = m_session.token();
    if (!token || token->isEmpty())
        co_return;
    // Failures are the next run's to report.
    (void)co_await m_sync.pull().pullRemoteChanges(m_client, *token);
}

} // namespace folivo
