#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The account's journal as the engine holds it: loading, the writes and their confirmation on
// disk, and the local changes queued in it. A part of the sync engine (AccountSyncCoordinator),
// which owns it; main thread.
class AccountSyncJournalKeeper
{
public:
    explicit AccountSyncJournalKeeper(AccountSyncCoordinator &engine);
    virtual ~AccountSyncJournalKeeper() = default;
    void writePreferencesBeforeJournal(AccountSyncJournal *journal);

    // Records the book's deletion for the next publish, as the other local
    // changes are: only with the signed-in user's sync consent and while no
    // remote change is being applied.
    virtual void recordBookDeletion(const QString &bookId);
    // Records a "book" upsert with the book's current title and author, unless
    // the local queue is off, the signed-in user has not consented to sync, a
    // remote change is being applied, or the book has no metadata; a book the
    // account does not hold live has its files marked dirty instead.
    virtual void recordBookMetadataChange(const QString &bookId);
    // A file was imported afresh as this book: when the account or Recently
    // Deleted here knows the book as deleted or purged (or its deletion is
    // still queued), the import starts it anew, as a pending import of
    // Recently Deleted that the next run joins to the account.
    void recordBookImport(const QString &bookId);
    // Whether a local change may be queued now: the signed-in user has
    // consented to sync and no remote change is being applied.
    bool mayRecordLocalChanges() const;
    // Queues a local change of any record by the journal's rules and saves.
    void recordMutation(const QString &kind, const QString &id, const QString &action,
                        const std::optional<QString> &bookId = std::nullopt,
                        const std::optional<JSONValue> &payload = std::nullopt);
    // The book's files changed here: they are published again.
    void markBookFilesDirty(const QString &bookId);

    // --- The journal's book entities, as far as Recently Deleted asks about
    // them. The pull records them here (setEntity); publishing the restore and
    // purge mutations recorded below is the sync run's.

    // The journal's entities by "<kind>:<id>".
    QHash<QString, AccountSyncEntity> entities() const;
    void setEntity(const AccountSyncEntity &entity);
    void removeEntity(const QString &kind, const QString &id);
    bool isApplyingRemote() const { return m_engine.m_applyingRemote; }
    void setApplyingRemoteChange(bool applying) { m_engine.m_applyingRemote = applying; }
    QList<AccountSyncMutation> pendingMutations() const { return m_engine.m_state.pending; }
    const AccountSyncState &state() const { return m_engine.m_state; }

    // --- The account's journal file.

    // Takes the journal at `path` (the state saved last through `journal`,
    // else the file's, else the empty state) and saves every later change
    // there. A file that cannot be read or decoded is left as it is: the
    // journal is not switched, and the reason shows in statusText().
    // `account` names whose journal it is (absent: the user signed in now).
    bool loadJournal(AccountSyncJournal &journal, const QString &path,
                     const std::optional<QString> &account = std::nullopt);
    // Queues a write of the journal as it stands; the outcome of the newest
    // write is published as persistenceError().
    void saveState();
    // Returns once the journal as it stands is on disk (writing again while
    // it changes meanwhile); the write's error otherwise, and the not-signed-in
    // error without a loaded journal.
    QCoro::Task<Expected<void>> saveStateAndConfirm();

    // --- The account whose journal is loaded (the recorders load and let go of it).

    // The file of the loaded journal; empty when none is loaded.
    QString journalPath() const { return m_journalPath; }
    // Lets go of the loaded journal (sign-out): the state empties, and the
    // results of writes still queued for it are dropped.
    void releaseJournal();
    // The journal as the recorders change it; they save it (saveState()).
    AccountSyncState &recordingState() { return m_engine.m_state; }
    quint64 stateRevision() const { return m_engine.m_stateRevision; }
    Expected<AccountSyncCoordinator::Credentials> loadCurrentAccount();

private:
    // The guard and the account of a local change; a failure of the account
    // ends in the status text.
    bool beginLocalRecording();
    quint64 queueWrite(std::shared_ptr<QPromise<QString>> written = {});
    void publishWrite(quint64 number, const QString &path, quint64 epoch,
                      const Expected<void> &result);
    QString m_journalPath;
    // The confirmation on disk in flight, shared by every caller waiting.
    struct ConfirmedWrite
    {
        quint64 revision = 0;
        QString error; // of a failed write
        bool cancelled = false; // the journal was let go or replaced
    };
    struct Confirmation
    {
        QPromise<ConfirmedWrite> promise;
    };
    std::shared_ptr<Confirmation> m_confirmation;
    QCoro::Task<void> confirmLatest(std::shared_ptr<Confirmation> confirmation);
    // The newest write queued: a confirmation of the journal as that write
    // holds it waits for it instead of writing the same state once more (a
    // save is often followed at once by a confirmation of the same state).
    struct QueuedWrite
    {
        quint64 number = 0;
        quint64 revision = 0;
        quint64 epoch = 0;
        QString path;
        QFuture<QString> done; // the write's error text, empty when written
    };
    std::optional<QueuedWrite> m_lastQueuedWrite;
    // The journal whose writes put the preferences on disk first (none: no
    // journal's).
    struct PreferencesFlush;
    std::shared_ptr<PreferencesFlush> m_preferencesFlush;
    // The write epoch and revision of the journal last confirmed on disk: a
    // confirmation of the same journal as it stands writes nothing again.
    std::optional<std::pair<quint64, quint64>> m_confirmedOnDisk;

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
