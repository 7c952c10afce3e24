#pragma once

#include "library/store/ReadingProgress.h"

namespace folivo {

class AccountSyncClient;
class AuthTokenStore;
class AccountSyncCoordinator;
class AccountSyncRecorder;
class AccountSyncStorage;

// What the reading position asks of the sync engine: the book's position
// recorded into the signed-in account's journal, and the account's changes
// pulled (when the user allows sync) over the sync client. Main thread.
class AccountProgressEngine : public ReadingProgress::Engine
{
public:
    AccountProgressEngine(AccountSyncRecorder &recorder, AccountSyncCoordinator &sync,
                          AccountSyncClient &client, const AccountSyncStorage &storage,
                          const AuthTokenStore &session);

    void recordBookUserData(const QString &bookId) override;
    QCoro::Task<void> pullIfEnabled() override;

private:
    AccountSyncRecorder &m_recorder;
    AccountSyncCoordinator &m_sync;
    AccountSyncClient &m_client;
    const AccountSyncStorage &m_storage;
    const AuthTokenStore &m_session;
};

} // namespace folivo
