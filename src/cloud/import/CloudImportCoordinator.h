#pragma once

#include "cloud/import/CloudImportFailure.h"
#include "cloud/import/CloudImportProgress.h"
#include "import/ImportAccount.h"
#include "import/ImportStagingArea.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/RequiredMembers.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class AccountSyncStorage;
class Defaults;
class ImportLibrary;
class NotificationCenter;
class TombstoneManager;

// Sends imported books to the service for processing and brings the results
// back.
//
// So far it keeps the books it holds (queued, waiting to resume, being
// prepared, active), stops a book's processing on request, publishes the
// failure banner of imports and cloud work, and takes in the files an import
// routes to the cloud path: each becomes a library book on this device and
// is queued for processing. Uploads, jobs and polling come with cloud import.
// Main thread.
class CloudImportCoordinator : public QObject
{
    Q_OBJECT
public:
    using Failure = CloudImportFailure;
    using Progress = CloudImportProgress;
    using FileFinished = std::function<void(const QString &filePath)>;
    using BookImported = std::function<void(const QString &bookId)>;
    // Recently Deleted's completion of a pending re-import of a book: the
    // restored book's id, nothing when the book was not waiting to come
    // back, or why the restore failed.
    using TrashReimport = std::function<Expected<std::optional<QString>>(const QString &bookId)>;

    struct Services
    {
        Defaults *defaults = nullptr;
        NotificationCenter *center = nullptr;
        ImportAccount account;
        ImportStagingArea staging { QString() };
        const ImportLibrary *library = nullptr;
        // The storage scope of the per-book failure records; none: unscoped keys.
        const AccountSyncStorage *storage = nullptr;
        TombstoneManager *tombstones = nullptr;
        // The root's: BookTrashStore::takeBackOnImport.
        TrashReimport trashReimport;

        // The required members left empty. Every member is required: without
        // `trashReimport` a book imported again while in Recently Deleted
        // would stay hidden, its files an orphan copy.
        QStringList unsetMembers() const
        {
            return RequiredMembers()
                .require("defaults", defaults)
                .require("center", center)
                .require("account.isSignedIn", account.isSignedIn)
                .require("account.isConsented", account.isConsented)
                .require("account.currentUserId", account.currentUserId)
                .require("library", library)
                .require("storage", storage)
                .require("tombstones", tombstones)
                .require("trashReimport", trashReimport)
                .unset();
        }
    };

    // Without services until setServices(): it then keeps and cancels books
    // but takes in no files and stores no failure.
    explicit CloudImportCoordinator(QObject *parent = nullptr);
    explicit CloudImportCoordinator(Services services, QObject *parent = nullptr);
    ~CloudImportCoordinator() override;

    // Hands the coordinator what it imports with (the composition root, once
    // the import's services exist).
    void setServices(Services services);
    const Services &services() const { return m_services; }

    // Stops any cloud processing of the book and records the cancellation for
    // the service; nothing for a book being re-imported.
    virtual void cancel(const QString &bookId);

    void enqueue(const QString &bookId) { m_queued.insert(bookId); }
    void setReimporting(const QString &bookId, bool reimporting);
    bool isHolding(const QString &bookId) const { return m_queued.contains(bookId); }
    // Cancellations not yet told to the service, in the order they were made.
    QStringList pendingCancellations() const { return m_cancellations; }

    // ---- Failure banner -----------------------------------------------------

    // The latest failure to show, or nothing.
    const std::optional<Failure> &failure() const { return m_failure; }
    // Publishes the failure (or clears the banner) and persists it: every
    // assignment counts in failureSerial(), records the signed-in account as
    // its owner and, for a failure of a book, stores it under
    // "folivo.cloudImport.failure.<book id>" (account-scoped).
    void setFailure(const std::optional<Failure> &failure);
    qint64 failureSerial() const { return m_failureSerial; }
    std::optional<QString> failureOwner() const { return m_failureOwner; }
    // The stored failure record of a book, or nothing.
    std::optional<Failure> storedFailure(const QString &bookId) const;

    // ---- Cloud work in flight -----------------------------------------------

    // One row per file being taken in, in order of creation.
    const QList<Progress> &inFlight() const { return m_inFlight; }
    // Whether cloud work for the book is under way (queued, prepared,
    // taken in, re-imported).
    bool isProcessing(const QString &bookId) const;
    // Stops taking in the file (the item key of its rows) wherever it
    // stands and drops its rows at once; its import stops before it stores
    // the book, its staged copy is deleted and its `onFileFinished` still
    // runs once.
    void cancelImport(const QString &filePath);

    // ---- Import hand-off ----------------------------------------------------

    // Takes over the files an import routed to the cloud path and returns at
    // once. Signed out or without consent it refuses the whole call: every
    // file is given back through `onFileFinished` and one failure is
    // published. Otherwise each file (once, however often it is listed) is
    // imported into the library on this device, reported through
    // `onImported` and "folivo.library.didChange", and queued for processing;
    // `onFileFinished` runs exactly once per listed path, when the
    // coordinator no longer needs the file, whose staging folder it deletes.
    void importFiles(const QStringList &filePaths, FileFinished onFileFinished,
                     const QHash<QString, QString> &knownBookIds,
                     const std::optional<QString> &batchId, BookImported onImported);

    // The book a file belongs to when Recently Deleted was waiting to take
    // it back and has now restored it; nothing otherwise. Fails when the
    // file cannot be read or the restore fails. Hashes off the main thread.
    QCoro::Task<Expected<std::optional<QString>>> completePendingReimport(QString filePath);

    // The library's stored original of a book (the converted EPUB for MOBI
    // books), or nothing. May create the format folders.
    std::optional<QString> originalFilePath(const QString &bookId) const;
    // The same lookup with the given library; any thread.
    static std::optional<QString> findOriginal(const ImportLibrary *library, const QString &bookId);

    // Deletes the staging folder of a staged copy; any other path is left
    // alone.
    void removeTemporaryImportCopy(const QString &filePath) const;

    // Queues a library book for processing, or records why it cannot be
    // (signed out, no consent); a book already processing is skipped.
    void startDigest(const QString &bookId);

    const ImportStagingArea &stagingArea() const { return m_services.staging; }

Q_SIGNALS:
    void failureChanged();
    void inFlightChanged();

private:
    struct HandOff;
    QString failureKey(const QString &bookId) const;
    static QCoro::Task<void> importAndHandOff(CloudImportCoordinator *self,
                                              std::shared_ptr<bool> alive,
                                              std::shared_ptr<HandOff> handOff);
    void removeRow(const QString &key);
    Failure refusal(bool signedIn, const QString &filePath) const;
    QString bookDisplayName(const QString &bookId) const;

    Services m_services;
    QSet<QString> m_queued;
    QSet<QString> m_reimporting;
    QStringList m_cancellations;

    std::optional<Failure> m_failure;
    qint64 m_failureSerial = 0;
    std::optional<QString> m_failureOwner;
    QList<Progress> m_inFlight;
    QHash<QString, QUuid> m_localImportIDs;
    QHash<QString, CancellationToken> m_localImportTokens;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
