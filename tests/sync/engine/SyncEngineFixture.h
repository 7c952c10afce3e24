#pragma once

// The set-up of the sync engine's tests against the service double: its
// account sync service, a signed-in account, the root's coordinator with a
// journal in a folder of its own, and a sync client on the root's transport.

#include "ServiceFixture.h"
#include "SyncClockDriver.h"
#include "TrashPasses.h"
#include "account/Keychain.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// Passes for success; a failure shows the error's text.
#define QVERIFY_OK(expression)                                                                     \
    do {                                                                                           \
        const Expected<void> outcome_ = (expression);                                              \
        QVERIFY2(outcome_, outcome_ ? "" : qPrintable(outcome_.error().toString()));               \
    } while (false)

namespace folivo {

// Seconds since 2001-01-01 UTC, the stores' own date form in JSON.
inline double storeSeconds(const QDateTime &at)
{
    return double(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(at)) / 1000.0;
}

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
        return sync().journalKeeper().loadJournal(*journal, journalPath());
    }
    void settleTrash() { TrashPasses::settle(library().trash, &fixture.clock()); }
    void end()
    {
        settleTrash();
        journal->waitForWrites();
        client.reset();
        limiter.reset();
        fixture.end();
        journal.reset();
        dir.reset();
    }

    // This device signed in to the account with its storage active and sync
    // allowed, and the account's journal loaded.
    bool signInHere()
    {
        fixture.root().keychain().saveString(user, Keychain::userIdKey);
        fixture.root().keychain().saveString(QStringLiteral("1"), Keychain::signedInKey);
        fixture.root().defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        fixture.root().defaults().setValue(AccountSyncStorage::syncConsentKey(user), true);
        return sync().journalKeeper().loadJournal(*journal, journalPath(), user);
    }
    // A change made by another device of the account, based on the
    // service's current revision; the double's answer.
    QJsonObject otherDevice(const QString &kind, const QString &id, const QString &action,
                            const QJsonObject &payload = {}, const QString &bookId = QString())
    {
        const qint64 base
            = service().account(user).entities.value(kind + ':' + id).value("revision").toInteger();
        QJsonObject op { { "operationId", QUuid::createUuid().toString(QUuid::WithoutBraces) },
                         { "kind", kind },
                         { "id", id },
                         { "baseRevision", base },
                         { "action", action } };
        if (!payload.isEmpty())
            op.insert("payload", payload);
        if (!bookId.isEmpty())
            op.insert("bookId", bookId);
        return service().applyOperation(user, op);
    }

    AccountSyncCoordinator &sync() { return fixture.root().library().syncCoordinator; }
    LibraryServices &library() { return fixture.root().library(); }
    Defaults &defaults() { return fixture.root().defaults(); }
    QDateTime now() { return fixture.clock().now(); }
    Expected<void> pull() { return run(sync().pull().pullRemoteChanges(*client, token)); }
    SyncServiceState &service() { return fixture.service().sync(); }
    QString journalPath() const { return dir->filePath(QStringLiteral("sync-state.json")); }
    // Runs one of the coordinator's tasks to its end on the manual clock.
    template <typename T> Expected<T> run(QCoro::Task<Expected<T>> task)
    {
        const std::optional<Expected<T>> done
            = SyncClockDriver::run(std::move(task), fixture.clock(), fixture.root().network());
        if (!done)
            return Error(QStringLiteral("test"), 0, QStringLiteral("the task did not end"));
        return *done;
    }
};

} // namespace folivo
