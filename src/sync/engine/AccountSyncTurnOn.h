#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// Turning sync on: the service is asked, the consent recorded, the pre-account library claimed and
// account storage activated. A part of the sync engine (AccountSyncCoordinator), which owns it;
// main thread.
class AccountSyncTurnOn
{
public:
    explicit AccountSyncTurnOn(AccountSyncCoordinator &engine);
    void setEnabled(bool enabled);
    void setAvailable(bool available);

    void setSyncClient(AccountSyncClient *client, AccountSyncCoordinator::TokenProvider token);
    void setMigrationEnvironment(AccountSyncMigrationEnvironment environment)
    {
        m_engine.m_migrationEnvironment = std::move(environment);
    }
    // "consentVersion" of the consent record sent to the service.
    static inline const QString consentVersion = QStringLiteral("2026-09-27");
    // Turns sync on for the signed-in account. A newer turn-on, an account
    // switch or a sign-out ends an older one (cancelled) at its next check,
    // without undoing what it did.
    QCoro::Task<Expected<void>> turnOnSync();
    Expected<void> ensureMigrationAttemptCurrent(const QString &account, quint64 epoch,
                                                 const QUuid &attempt) const;
    void endMigrationAttempt(const QUuid &attempt);
    std::optional<QUuid> migrationAttemptID() const { return m_engine.m_migrationAttemptID; }
    // The error of a turn-on the service refused ("sync_unavailable").
    static Error unavailableError();

private:
    // Turning sync on.
    QCoro::Task<Expected<void>> runTurnOn(QString account, QString token, quint64 epoch,
                                          QUuid attempt, bool &suspended);

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
