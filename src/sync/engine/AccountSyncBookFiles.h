#pragma once

#include "sync/engine/AccountSyncCoordinator.h"

namespace folivo {

// A book's files: their records in the journal, the upload of a local book, the download and
// install of one from the account, the recovery of a processed result from the service's package
// and the pre-account books taken in. A part of the sync engine (AccountSyncCoordinator), which
// owns it; main thread.
class AccountSyncBookFiles
{
public:
    explicit AccountSyncBookFiles(AccountSyncCoordinator &engine);
    // A book's files all in the account.
    struct BookFilesPublished
    {
    };

    // --- Book file helpers: a book's payload against the journal's file
    // records, the owner-checked drop of a book's caches, and the book's
    // retrieval index from the account (AccountSyncBookFileRecords.cpp).

    // Every component's "<component>FileId" names a record of the journal.
    bool hasKnownFileRecords(const QStringList &components, const JSONValue::Object &payload) const;
    // Every component the payload names a file for is installed here with
    // that file.
    bool allComponentsInstalled(const QStringList &components, const JSONValue::Object &payload,
                                const QString &bookId) const;
    // The account holds a processed copy of exactly this original.
    bool hasDigestReadyCopy(const QString &bookId, const QString &sha256) const;
    // Installs downloaded chunk and vector files as the book's index under the
    // description's model: checked off the GUI thread, then written by the
    // index writer (sidecar "0 of n", chunks, vectors, sidecar "n of n").
    // The files are named on the writer's thread under its write pass. The
    // cancellation error, with nothing written, when `account` is not signed
    // in or the owner key changes before the writes start (up to the
    // writer's turn); the check's error when the files contradict the
    // description; after the writes, the cancellation error when the
    // account or scope changed since (the files stay, whole, where they
    // were written).
    QCoro::Task<Expected<void>> installIndexFiles(QString bookId, QString account,
                                                  QString chunksFile, QString vectorsFile,
                                                  AccountSyncVectorInfo info,
                                                  CancellationToken cancel);
    // The book's current local index matches the account's description
    // (read off the GUI thread); false on any failure.
    QCoro::Task<bool> localIndexMatches(QString bookId, AccountSyncVectorInfo info);
    // The callback an upload is given to remember its service id in the
    // journal's "uploads" under `uploadKey` (saved and confirmed), so a later
    // run resumes it. It holds the coordinator weakly: gone, or `account` no
    // longer the loaded, signed-in one, it records nothing and ends the upload
    // as cancelled; a failed save ends it with the save's error.
    AccountSyncClient::UploadStarted recordUploadID(const QString &uploadKey,
                                                    const QString &account);
    // Its step on the journal: `uploadKey` names `uploadID`; not saved here.
    void recordUploadIdentifier(const QString &uploadKey, const QString &uploadID);

    // --- A book from the account arriving here (AccountSyncBookDownload.cpp,
    // AccountSyncBookInstall.cpp).

    // Brings the book's original, content, index and cover from the account,
    // keeping local copies that match, installs what arrived and records the
    // installed files in the journal. Succeeds once the book's files are
    // installed (or were, or the recovery of processed results took it over).
    QCoro::Task<Expected<void>> downloadBookFiles(QString bookId);
    // Recovers the book's processed result from the service's completed
    // package when the account's file records cannot supply it. `account` and
    // `token` are the signed-in account as the caller loaded it;
    // `expectedRevision` the book entity's revision when the caller decided.
    QCoro::Task<Expected<void>> fetchRestoredFiles(QString bookId, QString account, QString token,
                                                   qint64 expectedRevision);
    // downloadBookFiles with the book shown as fetching its files meanwhile;
    // afterwards, whatever the outcome, the book has no download state (a
    // caller that shows a failure sets its own).
    QCoro::Task<Expected<void>> downloadBook(QString bookId);
    // Makes downloaded files a library book: `files` maps "original" and
    // "content" (both needed, else nothing happens) and perhaps "vectors" to
    // staged files. The content's own book id must be `bookId`. The original
    // goes to its format's folder and the content (when the book has no
    // current index here, or vectors arrived) into the library, both checked
    // and copied beside their places on the store's serial queue before
    // either is renamed in, so a failure (a full disk) leaves the book as it
    // was. Title and author follow the account's newest record; the
    // payload's original and content file ids are recorded as installed.
    QCoro::Task<Expected<void>> installDownloadedBook(QMap<QString, QString> files, QString account,
                                                      QString bookId, JSONValue::Object payload);
    // The sync run's step for books of the account that are not here yet:
    // each live book the journal holds that is not readable here, not in
    // step with the account and not removed from this device by the user is
    // downloaded, shown
    // as fetching meanwhile. A book's failure is logged and the next book
    // goes on; only a cancellation ends the step.
    QCoro::Task<Expected<void>> downloadMissingBooks(QString userId);
    // downloadBookFiles, pulling first or not (the run has just pulled).
    QCoro::Task<Expected<void>> downloadBookFilesFrom(QString bookId, bool pullFirst);
    // The book shown as fetching while its files come, its state removed after.
    QCoro::Task<Expected<void>> downloadShowingState(QString bookId, bool pullFirst);
    // Publishes one local book: uploads its cover, original, content and,
    // with a current index its manifest describes, its chunks and vectors
    // (resuming uploads kept in the journal, sending nothing the account
    // holds), then the book's record naming them. Success also when the
    // account's copy expired, the account's processed copy of the same
    // original was downloaded instead, or the book was deleted here meanwhile
    // (then nothing more is published for it). The book counts as done, in
    // migratedBooks, only when it did not change, queue or conflict
    // meanwhile. Failures keep what was uploaded for the next attempt.
    QCoro::Task<AccountSyncResult<BookFilesPublished>>
    publishBookFiles(QString bookId, QString account, QString token);
    // "<bookId>:<component>:<sha256>", under which an upload's id is kept.
    static QString uploadKey(const QString &bookId, const QString &component,
                             const QString &sha256);
    // The account's folder where a book's staged upload files wait.
    QString publishStagingDirectory(const QString &account, const QString &bookId) const;
    // --- Books kept in bundle folders before the account, and the account's
    // processed results caught up here (AccountSyncLegacyBookMigration.cpp,
    // AccountSyncPackageRecovery.cpp, AccountSyncDigestCatchUp.cpp).

    // Brings a pre-account book's files from its bundle folder
    // ("<id>.folivo-bundle" under the bundles root) into the account's
    // library: its content, its original when the library cannot open the
    // book, and its index and manifest when the manifest describes usable
    // vectors. Uploads nothing. A bundle without a manifest only takes the
    // book out of the journal's legacy books. Nothing in the bundle changes.
    // Each write names its files under a write pass and writes nothing once
    // `accountId` is no longer the one signed in.
    QCoro::Task<Expected<void>> migrateLegacyBook(QString bookId, QString accountId);

private:
    // Publishing and covers.
    // Queues a "book" upsert of `payload`, saves and publishes the queue.
    QCoro::Task<Expected<void>> queueBookUpsert(QString bookId, JSONValue::Object payload,
                                                QString token);

    AccountSyncCoordinator &m_engine;
};

} // namespace folivo
