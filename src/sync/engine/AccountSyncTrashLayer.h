#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The trash layer: the journal's deletions, Recently Deleted and the library kept in step while
// account storage is active, and what Recently Deleted asks of sync. A part of the sync engine
// (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncTrashLayer : public RecentlyDeletedSync
{
public:
    explicit AccountSyncTrashLayer(AccountSyncCoordinator &engine);
    ~AccountSyncTrashLayer() override = default;
    // Applies the journal's live records of a book the account took back
    // (progress, bookmarks, threads, messages) but for keys with a change
    // of this device's queued.
    QCoro::Task<Expected<void>> applyOwnRecordsOfBook(QString bookId);

    // A user is signed in and allows sync.
    bool isSyncEnabled() const override;
    // The journal holds "book:<id>", live or deleted.
    bool hasCloudEntity(const QString &bookId) const override;
    // The journal holds "book:<id>" without a deletion date.
    bool isLiveInCloud(const QString &bookId) const override;
    // A recorded mutation of the book waits for the next publish.
    bool hasPendingBookMutation(const QString &bookId) const override;
    // The book's newest queued mutation is a restore: asked for, not yet
    // taken by the account, and not deleted or purged again since.
    bool hasQueuedRestore(const QString &bookId) const override;
    // A restore made before the deletion was published takes it back,
    // unless the deletion is on its way to the account.
    bool withdrawQueuedDeletion(const QString &bookId) override;
    // The deleted book entities whose purge date parses and lies after `now`,
    // by id: the books in the account's cloud trash.
    QList<AccountSyncEntity> cloudTrashedBooks(const QDateTime &now) const override;
    // Bookmarks the account removed and a position later than the stored
    // one, from the journal, applied over what a restore put back; a key
    // with a change queued here is left alone.
    void applyAccountRecordsOfBook(const QString &bookId) override;
    // Brings a book back from the cloud trash: the restore is queued,
    // saved, published and pulled, the book's files are fetched and its own
    // live records applied here again. Fails with the book-sync error's
    // removed case when the book is not recoverable (no record, live, or
    // past its purge date), else with the first failing step's error (the
    // queued restore stays for a later run).
    QCoro::Task<Expected<void>> restoreBook(const QString &bookId) override;
    // Deletes the books for good: one purge each, saved, published once and
    // pulled; none for a book the journal holds live with no deletion of it
    // queued (it came back since). An empty list does nothing.
    QCoro::Task<Expected<void>> purgeBook(const QStringList &bookIds) override;
    // The schedule's automatic sync, as Recently Deleted asks for it.
    void requestAutomaticSync(bool rerunIfBusy) override;
    QString failureText(const Error &error) const override
    {
        return AccountSyncCoordinator::userMessage(error);
    }
    QMetaObject::Connection onEntitiesChanged(const QObject *context,
                                              std::function<void()> changed) override
    {
        return QObject::connect(&m_engine, &AccountSyncCoordinator::entitiesChanged, context,
                                std::move(changed));
    }

    // --- The trash layer: the journal's deletions, Recently Deleted and the
    // library kept in step while account storage is active.
    // Without an activator of its own, the migration environment's
    // activation (on the thread pool) is used.
    using StorageActivator
        = std::function<Expected<void>(const QString &userId, const QSet<QString> &legacyBooks)>;
    void setStorageActivator(StorageActivator activator)
    {
        m_activateStorage = std::move(activator);
    }
    // Activates the account's storage again when the account or its legacy
    // books changed since the last activation of this process.
    QCoro::Task<Expected<void>> refreshStorageActivation(QString userId);
    // Finishes here, once per deletion, the books whose cloud purge date has come.
    Expected<void> applyDuePurges(const QString &userId);
    // Mirrors the cloud's deletions and restores into Recently Deleted.
    QCoro::Task<Expected<void>> reconcileTrash(QString userId);
    // Reports (once per book and process) live books whose content is here
    // but which the library does not show; their files are read on the pool.
    QCoro::Task<void> reportHiddenLiveBooks();
    // The journal's record of the book is deleted and past its purge date.
    bool isPurgedBook(const QString &bookId) const;
    // The book's newest queued mutation is its deletion or purge.
    bool isDeletionQueued(const QString &bookId) const;
    // The book is in Recently Deleted here (not on its way back).
    bool isInRecentlyDeleted(const QString &bookId) const;
    // Those of a book in Recently Deleted its restore would put back
    // (BookTrashStore::keptBookmarks).
    std::optional<QList<BookmarkEntry>> keptBookmarks(const QString &bookId) const;

private:
    // The library shows the title and author a withdrawn deletion's restore sends.
    void showRestoredTitleAuthor(const QString &bookId, const JSONValue::Object &payload);
    QCoro::Task<Expected<void>> mirrorCloudDeletions(QDateTime now);
    std::optional<AccountSyncCoordinator::BookWalkMark> m_deletionWalkMark;
    std::optional<AccountSyncCoordinator::BookWalkMark> m_hiddenWalkMark;
    StorageActivator m_activateStorage;
    // Purges finished in this process, by "<user>|<book>|<deletedAt>".
    QSet<QString> m_cleanedTerminalBooks;

public:
    // The book's record is deleted and past its recovery period (no purge
    // date counts as past); false for a live book or one the journal lacks.
    bool recoveryPeriodEnded(const QString &bookId);

private:
    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
