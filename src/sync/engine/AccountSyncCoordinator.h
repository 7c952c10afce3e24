#pragma once

#include "platform/Expected.h"
#include "sync/journal/AccountSyncEntity.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

class AccountSyncStorage;

// The sync engine's coordinator: turns local changes into mutations of the
// account's journal and knows the account's cloud copies of books.
//
// So far it holds whether the account holds a complete copy of a book (from
// the cloud entities the pull records here), the check of that copy, and the
// book deletions and metadata changes recorded for the next publish (kept in
// memory until the journal takes them). It knows the library store, not the
// other way round: the composition root has it follow the store's events and
// answer the store's questions about cloud copies. Main thread.
class AccountSyncCoordinator : public QObject
{
    Q_OBJECT
public:
    // One file component of a book's cloud entity.
    struct CloudFile
    {
        QString status; // "ready" once uploaded and checked
        qint64 size = 0;
        QString sha256; // 64 hexadecimal characters
    };
    // A book's cloud entity as the last pull saw it. A component without a
    // known file is an empty optional.
    struct CloudBook
    {
        bool live = false;
        QHash<QString, std::optional<CloudFile>> components;
    };
    // A mutation waiting for the next publish.
    struct BookMutation
    {
        QString bookId;
        QString operation; // "delete", "upsert", "restore" or "purge"
        QString title;
        QString author;
    };

    explicit AccountSyncCoordinator(const AccountSyncStorage &storage, QObject *parent = nullptr);

    // A user is signed in and allows sync.
    virtual bool isSyncEnabled() const;
    // Sync is enabled, the book exists here, its cloud entity is live and
    // every component is a known, ready file with a size and a SHA-256.
    virtual bool hasCompleteCloudCopy(const QString &bookId) const;
    // Checks that the account's copy of the book is complete; fails with the
    // book-sync error's invalid-package case when it is not.
    virtual QCoro::Task<Expected<void>> verifyCloudCopy(const QString &bookId);
    // Records the book's deletion for the next publish.
    virtual void recordBookDeletion(const QString &bookId);
    // Records a "book" upsert with the book's current title and author, unless
    // the local queue is off, a remote change is being applied, or the book
    // has no metadata.
    virtual void recordBookMetadataChange(const QString &bookId);

    // --- The journal's book entities, as far as Recently Deleted asks about
    // them. The pull records them here (setEntity); publishing the restore and
    // purge mutations recorded below is the sync run's.

    // The journal's entities by "<kind>:<id>".
    QHash<QString, AccountSyncEntity> entities() const { return m_entities; }
    void setEntity(const AccountSyncEntity &entity);
    void removeEntity(const QString &kind, const QString &id);
    // The journal holds "book:<id>", live or deleted.
    bool hasCloudEntity(const QString &bookId) const;
    // The journal holds "book:<id>" without a deletion date.
    bool isLiveInCloud(const QString &bookId) const;
    // A recorded mutation of the book waits for the next publish.
    virtual bool hasPendingBookMutation(const QString &bookId) const;
    // The deleted book entities whose purge date parses and lies after `now`,
    // by id: the books in the account's cloud trash.
    QList<AccountSyncEntity> cloudTrashedBooks(const QDateTime &now) const;
    // Records the restore of a book the journal holds; fails with the
    // book-sync error's removed case when it holds none.
    virtual QCoro::Task<Expected<void>> restoreBook(const QString &bookId);
    // Records one purge per book.
    virtual QCoro::Task<Expected<void>> purgeBook(const QStringList &bookIds);
    // Asks for an automatic sync run (with `rerun`, one more after a running one).
    virtual void requestAutomaticSync(bool rerun);
    int automaticSyncRequests() const { return m_automaticSyncRequests; }
    // The one-line user text for a failure of cloud work.
    static QString userMessage(const Error &error);

    void setCloudBook(const QString &bookId, const CloudBook &book);

Q_SIGNALS:
    // The journal's entities changed.
    void entitiesChanged();

public:
    void setLocalMutationQueueEnabled(bool enabled) { m_queueEnabled = enabled; }
    void setApplyingRemoteChange(bool applying) { m_applyingRemote = applying; }
    QList<BookMutation> pendingMutations() const { return m_pending; }

private:
    bool isComplete(const QString &bookId) const;

    const AccountSyncStorage &m_storage;
    QHash<QString, CloudBook> m_cloudBooks;
    QList<BookMutation> m_pending;
    bool m_queueEnabled = true;
    bool m_applyingRemote = false;
    QHash<QString, AccountSyncEntity> m_entities;
    int m_automaticSyncRequests = 0;
};

} // namespace folivo
