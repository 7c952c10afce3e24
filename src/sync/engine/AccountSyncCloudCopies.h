#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// The account's copies of books: their verification, offline pins and the small questions about a
// book's cloud record. A part of the sync engine (AccountSyncCoordinator), which owns it; main
// thread.
class AccountSyncCloudCopies
{
public:
    explicit AccountSyncCloudCopies(AccountSyncCoordinator &engine);
    virtual ~AccountSyncCloudCopies() = default;
    QCoro::Task<Expected<void>> fetchBook(QString bookId);

    // Whether the book's local files may go: sync is on, the book is
    // readable here, its live record's revision was verified complete with
    // the account, it has no queued change, it is in step with the account
    // and the journal shows every required file ready. Sends nothing.
    virtual bool hasCompleteCloudCopy(const QString &bookId) const;
    // Asks the account for the book's files; on success the book counts as
    // verified at its record's revision (and the listed files are recorded).
    // Fails with the book-sync error's removed case when sync is off or the
    // book has no live record, its invalid-package case when the list shows
    // no complete copy or the record changed meanwhile, or the request's error.
    virtual QCoro::Task<Expected<void>> verifyCloudCopy(const QString &bookId);
    // A failed check of a revision waits this long before the next one.
    static constexpr std::chrono::seconds verificationSpacing { 300 };
    // A rate-limited check waits at least this long.
    static constexpr std::chrono::seconds rateLimitedSpacing { 60 };
    // Remembered verifications older than this are forgotten on loading.
    static constexpr std::chrono::seconds verifiedCopyLifetime { 86400 };
    // The components a complete copy holds: "original" and "content", and
    // "chunks" and "vectors" when the book has a current index here.
    static QStringList requiredCloudComponents(const QString &bookId);
    // The file record is the payload's file of the component: the same id
    // (a JSON string), book and component, "ready", at least one byte and a
    // 64-character digest.
    static bool satisfiesComponent(const AccountSyncFile &file, const QString &bookId,
                                   const QString &component, const JSONValue &payload);
    // One pass over the library's readable books, checking each synced book
    // whose journal shows a complete copy and that is neither verified at its
    // revision nor waiting out its spacing. Gives way to books the user is
    // waiting for; never fails, never reports to the user.
    QCoro::Task<void> verifyCloudCopies();
    bool isCloudVerificationRunning() const { return m_cloudVerificationRunning; }
    const QHash<QString, AccountSyncCoordinator::RevisionTime> &verifiedCloudBooks() const
    {
        return m_engine.m_verifiedCloudBooks;
    }
    // Book id to the revision last sent for checking and the earliest time
    // that revision may be checked again.
    const QHash<QString, AccountSyncCoordinator::RevisionTime> &cloudVerificationAttempts() const
    {
        return m_engine.m_cloudVerificationAttempts;
    }
    // Merges the current account's remembered verifications (younger than a
    // day) into memory; replaces nothing else.
    void loadVerifiedCopies();
    // Stores every verification in memory under the account's key.
    // Writes the book's entry of the remembered verifications.
    void saveVerifiedCopy(const QString &bookId);
    void setUserTransfersQuery(AccountSyncCoordinator::UserTransfersQuery query)
    {
        m_engine.m_userTransfersRunning = std::move(query);
    }
    // How a restored or pinned book's files are fetched (the transfer
    // queue's user request in the application; downloadBook without one).
    using BookFetcher = std::function<QCoro::Task<Expected<void>>(QString bookId)>;
    void setBookFetcher(BookFetcher fetcher) { m_fetchBook = std::move(fetcher); }
    // Pins are per account and book; an absent pin reads false.
    bool isOfflinePinned(const QString &bookId) const;
    // Pinning first brings the book's files here (its failure is passed on
    // and nothing is stored); a change of the signed-in user meanwhile ends
    // with the cancellation error. Unpinning stores false.
    QCoro::Task<Expected<void>> setOfflinePinned(QString bookId, bool pinned);
    // Where the book's original lies when it can be read here; none on any
    // failure.
    std::optional<QString> localOriginalFilePath(const QString &bookId) const;

private:
    struct CheckOutcome
    {
        Expected<void> result;
        std::optional<AccountSyncHTTPError> http;
    };
    QCoro::Task<CheckOutcome> checkCloudCopy(QString bookId);
    bool journalShowsCompleteCopy(const QString &bookId, const AccountSyncEntity &entity) const;
    bool m_cloudVerificationRunning = false;
    BookFetcher m_fetchBook;

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
