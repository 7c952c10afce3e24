#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The covers the account names arriving here after each pull. A part of the sync engine
// (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncCovers
{
public:
    explicit AccountSyncCovers(AccountSyncCoordinator &engine);
    void cancelCoverTask();

    // Starts the cover task unless one runs: the covers the account names
    // that are not installed here (or whose image is gone) are downloaded
    // one after another and saved as the books' covers. Called after a pull.
    // The task looks at the books whose record, cover file or installed
    // files changed since its last look, and at those it could not finish;
    // at every book after the journal was loaded or set whole.
    void syncCovers(const QString &account, const QString &token);
    // The records the cover task has looked at, counted over its runs.
    quint64 coverRecordsVisited() const { return m_coverRecordsVisited; }
    // The covers to fetch, in book id order: live books whose "coverFileId"
    // names a ready cover file of the book not installed here as the cover.
    static QList<AccountSyncFile>
    coverDownloadCandidates(QList<AccountSyncEntity> entities,
                            const QMap<QString, AccountSyncFile> &files,
                            const QMap<QString, QMap<QString, QString>> &installed);
    // Covers above this size are not fetched; a download that is no image
    // is not installed.
    static constexpr qint64 maxCoverBytes = 20 * 1024 * 1024;
    // Saves a downloaded cover as the book's when the account still names
    // it; the cancellation error when the account changed.
    QCoro::Task<Expected<void>> installDownloadedCover(AccountSyncFile file, QString path,
                                                       QString account);
    bool isCoverTaskRunning() const { return m_coverTaskID.has_value(); }
    // Ends the cover task's state when `id` is the running task's.
    void finishCoverTask(const QUuid &id);

private:
    QCoro::Task<void> runCoverTask(QUuid id, CancellationToken cancel, QString account,
                                   QString token);
    // Takes the journal's notes of changed records into the books to look at.
    void noteCoverChanges();
    std::optional<QUuid> m_coverTaskID;
    CancellationToken m_coverCancel;
    bool m_coverWalkWhole = true;
    QSet<QString> m_coverBooksToVisit;
    QSet<QString> m_coverInstalledBooks; // the journal's books with an installed cover
    quint64 m_coverRecordsVisited = 0;

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
