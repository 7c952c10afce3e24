#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The account's records coming down page by page and written into this device's stores. A part of
// the sync engine (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncPull
{
public:
    explicit AccountSyncPull(AccountSyncCoordinator &engine);
    void writeProgress(const QString &bookId, const JSONValue::Object &payload,
                       const std::optional<QDateTime> &updatedAt);
    QString progressKey(const QString &bookId, const QString &field) const;
    void applyProgress(const AccountSyncEntity &entity);
    Expected<void> applyBookmark(const AccountSyncEntity &entity);

    // --- Pull: the account's records come down page by page ("bootstrap"
    // without a cursor, then the change feed), each page merged into the
    // journal, applied here and confirmed on disk before the next. One pull
    // at a time: a call while one runs joins it and returns its outcome.
    static constexpr int maxCursorRestarts = 3;
    QCoro::Task<Expected<void>> pullRemoteChanges(AccountSyncClient &client, QString token);
    // Moves a book the account no longer holds into Recently Deleted (from
    // the cloud, with its purge date); the default is the local stores'
    // Recently Deleted.
    using TrashMover = std::function<Expected<void>(const QString &bookId, const QDateTime &purge)>;
    void setTrashMover(TrashMover mover) { m_moveToTrash = std::move(mover); }
    static QString changesFeedPath(const QString &cursor);
    // Writes one record of the account into the local stores (library,
    // Recently Deleted, progress, bookmarks, collections, threads). Records
    // whose ids are not sync ids fail as corrupt; the caller holds the
    // applying-remote window.
    QCoro::Task<Expected<void>> applyEntityLocally(AccountSyncEntity entity);
    // The size of the book's ready original file the journal knows.
    std::optional<qint64> originalFileSize(const QString &bookId) const;

    // --- What each person did, kept: records that cannot be taken in,
    // feeds that do not end, collections changed on two devices.
    // One pull asks for at most this many pages; the rest come with the next.
    static constexpr int maxPagesPerPull = 400;
    // Records of pulled pages skipped as invalid since the process started.
    int skippedRecordCount() const { return m_skippedRecordCount; }
    // Why a pulled record cannot be taken in (ids that are not sync ids, a
    // reading position outside the book); none for a sound one.
    static std::optional<QString> invalidRecordReason(const AccountSyncEntity &entity);
    // The errors of applying a record that fault the record, not this device.
    static bool isInvalidRecordError(const Error &error);

private:
    int m_skippedRecordCount = 0;
    // Queues a write of the journal; `written` gets the write's error text
    // (empty on success) from the journal's thread.
    QCoro::Task<Expected<void>> applyRemoteSnapshot(AccountSyncSnapshot page, bool bootstrap);
    // Queues what Recently Deleted put back of a book the account brought back.
    void recordPutBack(const QString &bookId);
    QCoro::Task<Expected<void>> reconcileBootstrap();
    // Writes the size of each book's ready original the journal knows into
    // the book's metadata, where the book is not readable from this device:
    // the pages' new ones, and the first time every one in the journal.
    QCoro::Task<void> backfillCloudFileSizes();
    QCoro::Task<Expected<void>> runPull(AccountSyncClient &client, QString token);
    QCoro::Task<Expected<void>> applyBook(AccountSyncEntity entity);
    Expected<void> applyCollection(const AccountSyncEntity &entity);
    Expected<void> applyThread(const AccountSyncEntity &entity);
    Expected<void> applyMessage(const AccountSyncEntity &entity);
    QHash<QString, qint64> m_cloudFileSizes; // book id → size, not yet written
    bool m_cloudFileSizesBackfilled = false;
    TrashMover m_moveToTrash;

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
