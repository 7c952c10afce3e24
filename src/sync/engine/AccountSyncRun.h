#pragma once

#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The per-book file work of a run. The run takes it from the engine's own
// parts; a test may stand in for it. A step the stand-in does not offer does
// nothing and claims nothing: no book is counted as published or migrated
// for it, so the run ends saying books are still waiting.
class AccountSyncRunSteps
{
public:
    enum class Step { PublishBookFiles, MigrateLegacyBook, CatchUpBookDigests, VerifyCloudCopies };
    virtual ~AccountSyncRunSteps() = default;
    virtual bool offers(Step step) const = 0;
    // Uploads the book's files; once all are in the account it puts the
    // book into migratedBooks and takes it out of legacyBooks.
    virtual QCoro::Task<AccountSyncResult<AccountSyncBookFiles::BookFilesPublished>>
    publishBookFiles(QString bookId, QString userId, QString token) = 0;
    // Takes one pre-account book into the account.
    virtual QCoro::Task<Expected<void>> migrateLegacyBook(QString bookId, QString userId) = 0;
    // Adopts local vector indexes and recovers late processed results.
    virtual QCoro::Task<Expected<void>> catchUpBookDigests(QString userId, QString token) = 0;
    // Checks the account's copies of the library's books; never fails.
    virtual QCoro::Task<void> verifyCloudCopies() = 0;
};

// The body of one sync run and the per-book steps it takes, over the run's listing of the library.
// A part of the sync engine (AccountSyncCoordinator), which owns it; main thread.
class AccountSyncRun
{
public:
    explicit AccountSyncRun(AccountSyncCoordinator &engine);
    // A listing may begin before the automatic sync's requests: the
    // library's folders are already this account's.
    bool storageActivationHolds(const QString &userId) const;

    // The local library's books in its order, without those the account's
    // journal marks deleted (listed off the GUI thread).
    QCoro::Task<QList<LibraryBook>> libraryBookSyncStates();

    // --- The sync run.
    // The body of one run over everything that moves between this device and
    // the account, for the account signed in when it starts; `afterPull` when
    // the caller has just pulled. Ends with the first step's error, else
    // with the readable books it listed last (the run's closing line reads them).
    QCoro::Task<Expected<QList<LibraryBook>>> runSyncBody(bool afterPull);
    // The library's books that open from local files, listed off the GUI thread.
    static QCoro::Task<QList<LibraryBook>> readableLibraryBooks();
    // Lists the library for the run and keeps the listing; the readable books.
    // A listing begun early (`beginRunListing`) is taken when neither the
    // library nor the journal's records or queue changed since it began.
    QCoro::Task<QList<LibraryBook>> takeRunLibrary();
    // Starts the run's listing on the pool, so that it is read while the
    // run's first requests are on their way.
    void beginRunListing();
    // Counts the store's changes of the library from now on.
    void followLibraryChanges();
    // The run's listing while it still holds; nullptr otherwise.
    const AccountSyncCoordinator::RunLibrary *currentRunLibrary() const;
    // Those of the books that open from local files (the run's listing when
    // it holds, else read on the pool).
    QCoro::Task<QStringList> readableBooksAmong(QStringList bookIds);
    // The journal and the run's listing as they stand; none without a
    // listing that holds (outside a run, every walk is made).
    std::optional<AccountSyncCoordinator::BookWalkMark> bookWalkMark() const;
    std::array<quint64, 5> walkedMapStamps() const;
    // Nothing the walk that kept `mark` read has changed, and its time has
    // not come.
    bool bookWalkMarkHolds(const std::optional<AccountSyncCoordinator::BookWalkMark> &mark) const;

    // --- The run's steps
    // Stands in for the run's per-book file steps (a test's); none: the
    // engine's own parts take them again.
    void setSteps(std::unique_ptr<AccountSyncRunSteps> steps);
    static std::chrono::seconds publishBackoffDelay(int failures);
    const QHash<QString, AccountSyncCoordinator::PublishBackoff> &publishBackoff() const
    {
        return m_engine.m_publishBackoff;
    }
    // Publishes the files of each readable book the account lacks, skipping
    // books deleted in the cloud, in conflict or waiting out a delay. A
    // book's failure gives it a problem text and a back-off, a delay the
    // service asked for is kept in the journal; only a cancellation or a
    // failed journal write ends the step.
    QCoro::Task<Expected<void>> publishLibraryBooks(QString userId, QString token,
                                                    QList<LibraryBook> books);
    // Joins books re-imported on this device to the account again (their
    // Recently Deleted entries waiting for "import"): a book deleted in the
    // cloud is taken back by the service and restored, and each book's files
    // are published again. A book the service refuses waits with the publish
    // back-off; the other books go on.
    QCoro::Task<Expected<void>> resumePendingImports(QString userId, QString token);
    // Takes each pre-account book into the account, then publishes the queue.
    QCoro::Task<Expected<void>> migrateLegacyBooks(QString userId, QString token);
    // Tells the service once per journal that every readable book and every
    // pre-account book is in the account ("migration/complete").
    QCoro::Task<Expected<void>> completeMigrationIfReady(QString userId, QString token,
                                                         QList<LibraryBook> readable);
    // The status when stale, the cloud copies' check, and the waiting-books
    // message when any book is still out of the account. Never fails.
    QCoro::Task<void> runClosingChecks();
    // The status line while books are still waiting for their files.
    static QString filesNotSyncedText();

    // --- A local book going to the account, and the covers of the account's
    // books arriving here (AccountSyncBookUpload.cpp, AccountSyncCoverDownload.cpp).
private:
    struct RunLibraryScope;
    // The library's changes signalled by the store, from any thread.
    std::shared_ptr<std::atomic<quint64>> m_libraryChanges
        = std::make_shared<std::atomic<quint64>>(0);
    QPointer<QObject> m_followedEvents;
    QPointer<QObject> m_followedCenter;
    // The run's steps.
    QCoro::Task<Expected<void>> rejoinDeletedBook(QString bookId, Book book, QString userId,
                                                  QString token);
    // A book's attempt failed: its problem text, the storage-full notice and
    // one more step of its back-off.
    void notePublishFailure(const QString &bookId, const AccountSyncFailure &failure);
    bool isBackingOff(const QString &bookId) const;

    AccountSyncRunSteps &steps();
    AccountSyncCoordinator &m_engine;
    // The engine's own steps, and a test's stand-in for them.
    std::unique_ptr<AccountSyncRunSteps> m_ownSteps;
    std::unique_ptr<AccountSyncRunSteps> m_standInSteps;
};

} // namespace folivo
