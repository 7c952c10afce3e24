#pragma once

// The set-up of the sync engine's tests against the service double: its
// account sync service, a signed-in account, the root's coordinator with a
// journal in a folder of its own, and a sync client on the root's transport.

#include "ClockDriver.h"
#include "ServiceFixture.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "platform/ManualClock.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QTemporaryDir>

#include <memory>

namespace folivo {

struct SyncEngineFixture
{
    ServiceFixture fixture;
    std::unique_ptr<AccountSyncRequestLimiter> limiter;
    std::unique_ptr<AccountSyncClient> client;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AccountSyncJournal> journal;
    QString user;
    QString token;

    bool start() { return fixture.start(); }
    // Per test function: a fresh double, account, root and journal.
    bool reset()
    {
        fixture.reset();
        fixture.service().installDefaultRoutes();
        user = fixture.service().accounts().createAccount(QStringLiteral("reader@example.org"));
        token = fixture.service().accounts().signIn(user, QStringLiteral("device-A"));
        limiter = std::make_unique<AccountSyncRequestLimiter>(fixture.clock());
        client = std::make_unique<AccountSyncClient>(fixture.transport(), *limiter);
        dir = std::make_unique<QTemporaryDir>();
        journal = std::make_unique<AccountSyncJournal>();
        return sync().loadJournal(*journal, journalPath());
    }
    void end()
    {
        journal->waitForWrites();
        client.reset();
        limiter.reset();
        fixture.end();
        journal.reset();
        dir.reset();
    }

    AccountSyncCoordinator &sync() { return fixture.root().library().syncCoordinator; }
    SyncServiceState &service() { return fixture.service().sync(); }
    QString journalPath() const { return dir->filePath(QStringLiteral("sync-state.json")); }
    // Runs one of the coordinator's tasks to its end on the manual clock.
    Expected<void> run(QCoro::Task<Expected<void>> task)
    {
        const std::optional<Expected<void>> done = ClockDriver::run(std::move(task), &fixture.clock());
        if (!done)
            return Error(QStringLiteral("test"), 0, QStringLiteral("the task did not end"));
        return *done;
    }
};

} // namespace folivo
