#pragma once

#include "library/store/AccountSyncTrigger.h"
#include "platform/Expected.h"
#include "service/JSONValue.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace folivo {

class AccountSyncCoordinator;
class AccountSyncJournal;
class AccountSyncStorage;
class Clock;
class CollectionStore;
class DiscussThreadStore;
class Keychain;

// Turns the local changes the account keeps in sync (reading progress,
// bookmarks, discussion threads and messages, collections, a book's files)
// into queued mutations of the signed-in account's journal, saves the journal
// and asks for a sync run. Nothing is sent from here.
//
// It also keeps the journal that is loaded the signed-in account's: the
// account's "sync-state.json" is loaded when a user signs in or the account
// changes, and let go at sign-out. Every recorder loads it again when the
// signed-in user is not the one loaded, so a change is never queued in
// another account's journal.
//
// A book's user data is recorded 0.3 s after the first change of a burst
// (scheduleUserDataRecord). The books waiting for that are remembered in the
// account's folder, so a change made just before the process ends is
// recorded when the account is next loaded.
//
// Main thread; waits run on the injected clock.
class AccountSyncRecorder : public QObject, public AccountSyncTrigger::Engine
{
    Q_OBJECT
public:
    struct Services
    {
        AccountSyncCoordinator &sync;
        AccountSyncJournal &journal;
        const AccountSyncStorage &storage;
        Clock &clock;
        CollectionStore &collections;
        DiscussThreadStore &threads;
        // The device id of progress records.
        Keychain &keychain;
    };

    static constexpr std::chrono::milliseconds userDataDelay { 300 };
    static inline const QString journalFileName = QStringLiteral("sync-state.json");
    // The books whose user-data recording was scheduled and has not run yet.
    static inline const QString awaitingFileName = QStringLiteral("sync-awaiting-records.json");

    explicit AccountSyncRecorder(Services services, QObject *parent = nullptr);
    ~AccountSyncRecorder() override;

    // --- The trigger's engine.
    void requestAutomaticSync(bool runAgainAfterCurrent) override;
    QCoro::Task<void> recordCollectionsChange() override;
    void markBookFilesForPublishing(const QString &bookId) override;
    // Records the book's user data 0.3 s after the first call; calls within
    // that time join it. Nothing is recorded when the signed-in user changed
    // meanwhile: the book is then recorded when its account is next loaded.
    void scheduleUserDataRecord(const QString &bookId) override;

    // Records the book's reading progress, bookmarks, threads and messages.
    void recordBookUserData(const QString &bookId);
    // Records now the books scheduled under the signed-in account; their
    // scheduled recordings still run (and find nothing new).
    void recordScheduledNow();
    // Records what Recently Deleted put back of the book: its user data and
    // the collections.
    void recordPutBack(const QString &bookId);
    // This device's id, sent with every mutation batch of a run.
    QString deviceId() const;
    // Records a thread's deletion, even while remote changes are applied.
    void recordThreadDeletion(const QString &bookId, const QString &threadId) override;
    void recordMessageDeletions(const QString &bookId, const QList<QUuid> &messageIds);
    // The books whose recording is scheduled.
    QSet<QString> scheduledBooks() const { return m_scheduled; }

    // --- The account's journal.

    // The signed-in user's id, after loading their journal when another one
    // (or none) is loaded; fails when nobody is signed in or the journal
    // cannot be read.
    Expected<QString> loadCurrentAccount();
    // The session changed: loads the signed-in account's journal, or lets
    // the loaded one go when nobody is signed in. Cheap when nothing changed.
    void accountChanged();
    QString journalPath(const QString &userId) const;
    QString awaitingPath(const QString &userId) const;

private:
    bool queueEnabled() const;
    // The account's journal is the one the coordinator holds.
    bool isLoaded(const QString &userId) const;
    // Loads the account's journal and records the books it left waiting.
    Expected<void> loadAccount(const QString &userId);
    // The recorder's frame: the guard, the account, the steps, the save and
    // the run; a failure ends in the status text.
    // Whether the steps ran and their changes were queued.
    bool record(const std::function<Expected<void>()> &steps, bool guarded = true);
    bool recordUserData(const QString &bookId);
    Expected<void> recordUserDataSteps(const QString &bookId);
    // The conflicts of the journal just loaded that need no user are settled
    // as they are after a pull or a publish; errors are left for those.
    QCoro::Task<void> resolveConflictsOnLoad(QString userId);
    QCoro::Task<void> recordAfterDelay(QString bookId, std::optional<QString> userId);
    // Whether a change was queued (the newest queued one may already say it).
    bool queue(const QString &kind, const QString &id, const QString &action,
               const std::optional<QString> &bookId = std::nullopt,
               const std::optional<JSONValue> &payload = std::nullopt);
    void rememberAwaiting(const QString &userId);
    QSet<QString> readAwaiting(const QString &userId) const;

    Services m_services;
    // The user whose journal this loaded last.
    std::optional<QString> m_loadedUser;
    QSet<QString> m_scheduled;
    // Per account: the books scheduled and not yet recorded.
    QHash<QString, QSet<QString>> m_awaiting;
};

} // namespace folivo
