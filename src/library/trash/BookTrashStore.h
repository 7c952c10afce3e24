#pragma once

#include "platform/Expected.h"
#include "platform/JsonFwd.h"
#include "platform/RequiredMembers.h"

#include "library/store/ReadingSignature.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

struct BookmarkEntry;
class CancellationToken;
class AccountSyncStorage;
class Clock;
class CollectionStore;
class Defaults;
class Keychain;
class NotificationCenter;
class RecentlyDeletedSync;
class ServiceTransport;
class TombstoneManager;
struct BookContentResponse;
struct TombstoneEntry;

// Recently Deleted: the books removed from the library that wait in the trash
// folder "recently-deleted/" of the current storage scope (beside the library
// folder) until they are restored, deleted for good, or purged when their
// purge date has passed. Its index "index.json" is a JSON array of Entry; each
// removed book has a folder "<id>/" there with copies of its library files
// ("files/<path below the library folder>") and its threads ("threads.json").
//
// Every operation reloads the index of the current scope first and saves it
// through saveIndex(), so a change of account or scope takes effect at the
// next call. Main thread, except the membership test (any thread). File
// copies of moves and restores run on the thread pool and are awaited.
class BookTrashStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        QString deletionError READ deletionError WRITE setDeletionError NOTIFY deletionErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

    struct MoveRun;

public:
    // Values of Entry::pending.
    static inline const QString pendingDelete = QStringLiteral("delete");
    static inline const QString pendingPermanent = QStringLiteral("permanent");
    static inline const QString pendingRestore = QStringLiteral("restore");
    static inline const QString pendingReimport = QStringLiteral("reimport");
    static inline const QString pendingImport = QStringLiteral("import");

    // Seven days: how long a book removed here stays.
    static constexpr qint64 retentionSeconds = 604800;

    // One removed book of the index. A missing required key or a wrong type in
    // any element makes the whole index undecodable.
    struct Entry
    {
        QString id;
        QString title;
        QDateTime deletedAt;
        QDateTime purgeAfter;
        std::optional<QString> account;
        bool synchronized = false;
        // absent, "delete", "permanent", "restore", "reimport" or "import"
        std::optional<QString> pending;
        std::optional<bool> legacyMigration;
        // Full defaults key -> Base64 of the value in the defaults store's own
        // tagged encoding (Defaults::encodeValue).
        QMap<QString, QString> defaults;
        QStringList collectionIDs;
        // Per collection id, when the deletion took the book out of it (as
        // of its membership, `BookCollection::deletionTakeOutAt`): a restore
        // puts it back just after, so a change another device made of it
        // since still wins. Left out when none was timed.
        QMap<QString, QDateTime> collectionTimes;

        static JsonResult<Entry> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // The side file "<id>.trash.json" in the bundles root, written while
    // account storage is not active.
    struct CloudEntry
    {
        QString id;
        QString title;
        QDateTime deletedAt;
        QDateTime purgeAfter;

        static JsonResult<CloudEntry> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    // Where the account's cloud copy of a deleted book can be fetched.
    struct Recovery
    {
        struct Original
        {
            QString url;
            QString fileName;
            qint64 byteSize = 0;
            QString sha256;
            static JsonResult<Original> fromJson(const QJsonObject &obj);
            QJsonObject toJson() const;
        };
        struct Digest
        {
            QString downloadUrl;
            QString jobId;
            static JsonResult<Digest> fromJson(const QJsonObject &obj);
            QJsonObject toJson() const;
        };
        std::optional<QString> title;
        std::optional<QString> fileName;
        std::optional<QString> sha256;
        std::optional<Original> original;
        std::optional<Digest> digest;

        static JsonResult<Recovery> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    // What the store works with beyond the storage scope, handed over by the
    // composition root once each exists. A missing part makes the operations
    // that need it fail (or skip the step), never crash.
    struct Services
    {
        Clock *clock = nullptr; // required
        NotificationCenter *center = nullptr;
        ServiceTransport *transport = nullptr;
        Keychain *keychain = nullptr;
        RecentlyDeletedSync *sync = nullptr;
        CollectionStore *collections = nullptr;
        TombstoneManager *tombstones = nullptr;
        // Whether the application is in the foreground now.
        std::function<bool()> isForeground;
        // A user-initiated transfer of the book's files from its bundle
        // folder (the restore's route for an unsynchronised book whose trash
        // copy is incomplete): the book transfer queue's user-initiated
        // request. A library without the queue does the least of one: it
        // takes the book off the locally-removed list, refuses a tombstoned
        // book while account storage is off ("Sync paused"), and otherwise
        // fails with "Waiting for source file": the book stays in Recently
        // Deleted.
        std::function<QCoro::Task<Expected<void>>(const QString &bookId)> requestTransfer;
        // Imports a processed package file as the given book (the root's
        // package import). Optional: without it a recovery fetches the
        // book's original file instead of its processed package.
        std::function<QCoro::Task<Expected<void>>(const QString &packagePath,
                                                  const QString &bookId)>
            importPackage;
        // The move's copy of a book's files into its trash folder, on the
        // thread pool: TrashFiles::copyIntoTrash when empty (a test holds
        // a move half-way with its own).
        std::function<Expected<void>(const QString &trashDirectory, const QString &libraryDirectory,
                                     const QString &threadsDirectory, const QString &bookId)>
            copyIntoTrash;
        // Called on the thread pool by a restore's copy of a book's files
        // back into the library, before its write pass (false) and inside it
        // (true). Optional: a test holds a restore half-way with it.
        std::function<void(const QString &bookId, bool insidePass)> copyingBack;
        // Ends once no import of the book that has passed its checks runs
        // (the import road's claims). Optional: without it a move does not
        // wait for imports.
        std::function<QCoro::Task<bool>(const QString &bookId)> importFinished;
        // Ends once the session's start-up knows who is signed in. Every
        // refresh waits for it: one run before would fail what it owes the
        // account (a restore cut by a quit) as signed out and say so.
        // Optional: without it a refresh starts at once.
        std::function<QCoro::Task<void>()> sessionLoaded;

        // The required members left empty (`clock`, `importPackage`,
        // `copyIntoTrash` and `copyingBack` are optional, as said above).
        QStringList unsetMembers() const
        {
            return RequiredMembers()
                .require("center", center)
                .require("transport", transport)
                .require("keychain", keychain)
                .require("sync", sync)
                .require("collections", collections)
                .require("tombstones", tombstones)
                .require("isForeground", isForeground)
                .require("requestTransfer", requestTransfer)
                .unset();
        }
    };

    // `clock` until setServices() hands one (Services::clock).
    BookTrashStore(const AccountSyncStorage &storage, Clock &clock, QObject *parent = nullptr);
    ~BookTrashStore() override;

    void setServices(const Services &services);
    const Services &services() const { return m_services; }

    // ---- The index ---------------------------------------------------------------------------

    // The scope folder's "recently-deleted/".
    QString trashDirectory() const;
    // "recently-deleted/index.json" of the current storage scope.
    QString indexPath() const;
    // The index's entries; empty when the file is missing or does not decode.
    QList<Entry> loadIndex() const;
    // Loads the index into entries(). A file that exists but cannot be read
    // or decoded is moved aside ("index.unreadable-<time>.json") and the
    // next save of the operation that found it is refused, so its entries
    // are never overwritten with an empty list.
    void reloadIndex();
    // Writes entries() atomically, empties the membership cache and posts
    // "folivo.library.didChange".
    Expected<void> saveIndex();

    const QList<Entry> &entries() const { return m_entries; }
    // Replaces the entries in memory (the operations, and tests).
    void setEntries(const QList<Entry> &entries);

    // ---- Queries -----------------------------------------------------------------------------

    // Whether the index holds an entry for the book that is not on its way
    // back (pending "restore", "reimport" or "import"). The parsed index is
    // remembered against the file's path, size and date. Any thread.
    bool isInRecentlyDeleted(const QString &bookId) const;
    // Every book isInRecentlyDeleted answers true for, read the same way.
    QSet<QString> recentlyDeletedIds() const;
    // The bookmarks a book in Recently Deleted (isInRecentlyDeleted) had as
    // it moved there, which its restore puts back; none when its entry is
    // not this person's or cannot be read.
    std::optional<QList<BookmarkEntry>> keptBookmarks(const QString &bookId) const;

    bool hasPendingRevival(const QString &bookId);
    bool hasPendingImportForCurrentUser(const QString &bookId);
    QStringList pendingImportIDsForCurrentUser();
    Expected<void> removePendingImport(const QString &bookId);
    Expected<void> markPermanentlyDeleted(const QString &bookId);
    // Brings the book back from its trash folder when the account reports it
    // live and no operation is owed for it.
    void reconcileEntries(const QString &bookId);
    // At start: finishes what a process that died left half done. A move
    // whose entry was saved while the book's library files remain deletes
    // them (after completing the trash copy); a restore that died before the
    // book was back brings it back from its complete trash copy; a book
    // folder no entry names is removed.
    void finishInterruptedWork();
    // The regular files anywhere below `libraryDirectory` whose name begins
    // with the id followed by "." or "_".
    static QStringList libraryFilesForBook(const QString &libraryDirectory, const QString &bookId);
    // `file`'s path below `base` (links resolved), else its file name.
    static QString relativePath(const QString &file, const QString &base);

    // ---- Moving books in -----------------------------------------------------------------------

    // Copies the book's library files, threads and saved defaults into its
    // trash folder, appends its entry ("delete" owed unless `fromCloud`; purge
    // in seven days unless `purgeAfter`) and only then deletes the book from
    // the library. A book already in Recently Deleted is left as it is; a
    // move of a book whose move is under way waits for that one first.
    virtual QCoro::Task<Expected<void>> moveToRecentlyDeleted(const QString &bookId, bool fromCloud,
                                                              std::optional<QDateTime> purgeAfter);
    // The moves of a delete of several books, which the caller makes one
    // after the other: from the click on, every book of it counts as moving
    // (moveFinished waits for it) until its own move ends, so an import of
    // a later book clicked while an earlier one moves comes after that
    // book's move and brings it back, as it does for a delete of one. A
    // book's moveToRecentlyDeleted takes its place over; when this goes,
    // the books whose move never began stop counting as moving.
    class QueuedMoves
    {
    public:
        QueuedMoves() = default;
        QueuedMoves(QueuedMoves &&other) noexcept;
        QueuedMoves &operator=(QueuedMoves &&other) noexcept;
        ~QueuedMoves();

    private:
        friend class BookTrashStore;
        void end();

        BookTrashStore *m_store = nullptr;
        std::shared_ptr<bool> m_alive;
        QHash<QString, std::shared_ptr<MoveRun>> m_runs;
    };
    // A book already moving is left to that move.
    [[nodiscard]] QueuedMoves queueMoves(const QStringList &bookIds);
    // Ends once no move of the book runs (at once when none does), and says
    // whether it waited. It ends on a later turn of the event loop than the
    // move, so the move's caller has done its own part (the tombstone, the
    // library's rows) by then: an import of the book that waited here finds
    // it in Recently Deleted and takes it back from there.
    QCoro::Task<bool> moveFinished(const QString &bookId);

    // ---- Requests to the account's cloud trash -------------------------------------------------

    // "delete", "permanent", "restore" or "reimport" for one book. A reply of
    // 404 or 410 counts as done: the service does not hold the book.
    QCoro::Task<Expected<void>> sendCloudOperation(const QString &bookId, const QString &operation);
    QCoro::Task<Expected<void>> sendCloudOperation(const QString &bookId, const QString &operation,
                                                   CancellationToken cancel);
    QCoro::Task<Expected<Recovery>> requestRecovery(const QString &bookId);
    QCoro::Task<Expected<void>> installRecovery(const Recovery &recovery, const QString &bookId);
    // A temporary file with the bytes at `address`, for the caller to remove.
    QCoro::Task<Expected<QString>> downloadRecoveryFile(const QString &address);

    // ---- Bringing books back -------------------------------------------------------------------

    virtual QCoro::Task<Expected<void>> restore(const QString &bookId);
    Expected<bool> completePendingImport(const QString &bookId, bool requiresNewImport);
    // A file of this book is being imported: when the book waits here (an
    // entry other than an import placeholder), completePendingImport decides
    // and the book's id comes back when it is readable in the library again;
    // nothing when the import is to go on as a new one (always so when the
    // service says the book must be imported anew). The cloud import's hook
    // (`CloudImportCoordinator::Services::trashReimport`).
    Expected<std::optional<QString>> takeBackOnImport(const QString &bookId,
                                                      bool requiresNewImport = false);
    Expected<void> discardEntry(const QString &bookId);
    Expected<void> addImportPlaceholder(const QString &bookId);
    // A file of the book was imported afresh after the book's deletion or
    // purge: the import is the person's later word. What Recently Deleted
    // still held of the book goes (its entries and its trash copy; the
    // library's newly imported files stay), and the book waits as a pending
    // import, which the sync run joins to the account as a new book. A book
    // already on its way back is left as it is (false).
    Expected<bool> startAnewAfterImport(const QString &bookId);

    // ---- Deleting for good
    // -----------------------------------------------------------------------

    virtual QCoro::Task<Expected<void>> permanentlyDelete(const QStringList &bookIds);

    // ---- Refresh
    // ---------------------------------------------------------------------------------

    // Runs refresh passes, at most one at a time: a request during a pass
    // returns at once and causes exactly one more pass.
    QCoro::Task<void> requestRefresh();
    // Whether passes are running: the request that started them has not
    // returned yet.
    bool isRefreshing() const { return m_refreshing; }
    // One pass; never fails (failures go to errorMessage()).
    QCoro::Task<void> refresh();
    // Carries the legacy tombstone file's deletions of the signed-in account
    // into the index, once per deletion.
    QCoro::Task<Expected<void>> migrateLegacyLifecycle();
    static QList<Entry> legacyCandidates(const QList<TombstoneEntry> &records,
                                         const QString &userId, const QDateTime &now,
                                         const std::function<bool(const QString &)> &ownsBook);

    // ---- Published texts -----------------------------------------------------------------------

    // The text of the last failed move into Recently Deleted, shown by the views.
    QString deletionError() const { return m_deletionError; }
    void setDeletionError(const QString &text);
    // The last failure of the trash's own work with the service.
    QString errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString &text);

    // The store's clock, and the current time on it.
    Clock &clock() const;
    QDateTime now() const;
    // The signed-in user, as the storage scope reads it.
    std::optional<QString> currentUserId() const;
    // The scope folder's "recently-deleted/<id>/".
    QString bookTrashDirectory(const QString &bookId) const;

Q_SIGNALS:
    void entriesChanged();
    void deletionErrorChanged();
    void errorMessageChanged();
    // A refresh pass ended.
    void refreshed();

private:
    struct MembershipCache
    {
        QMutex lock;
        QString path;
        std::optional<LocalBookStore::FileStamp> stamp;
        QSet<QString> members;
    };

    Defaults &defaults() const;
    // The user's line for a failure of the trash's cloud work.
    QString userText(const Error &error) const;
    // The bearer token of the keychain, none when absent or empty.
    std::optional<QString> bearerToken() const;
    void postLibraryChange() const;
    void foregroundDidChange();
    bool ownsLegacyItem(const QString &bookId) const;
    QString bundlesRoot() const;
    QString scopedRestoreKey(const QString &savedKey) const;
    Expected<void> putBackDefaults(const Entry &entry);
    void putBackCollections(const Entry &entry);
    // The defaults and collections of the entry, put back and written to the
    // disk, so the entry may go.
    Expected<void> putBackUserData(const Entry &entry);
    // moveToRecentlyDeleted's work, once no other move of the book runs.
    QCoro::Task<Expected<void>> moveAlone(QString bookId, bool fromCloud,
                                          std::optional<QDateTime> purgeAfter);
    // After the move's entry is saved: the side file, then the library's files.
    Expected<void> finishMove(const Entry &entry);
    int firstIndexOf(const QString &bookId) const;
    void removeEntries(const std::function<bool(const Entry &)> &which);
    Entry newEntry(const QString &bookId, const QString &title) const;
    Expected<void> failRestore(const QString &bookId, const Entry &found, const Error &error);
    QCoro::Task<void> adoptSideFiles();
    QCoro::Task<void> replayPending();
    QCoro::Task<void> mergeDeletedBooks();
    Expected<void> mergeRemote(const QJsonObject &remote, const QString &userId);
    QCoro::Task<Expected<void>> sendPermanentRequests(const QStringList &bookIds,
                                                      QSet<QString> &succeeded);
    Expected<void> adoptSideFile(const QString &path);

    const AccountSyncStorage &m_storage;
    Services m_services;
    quint64 m_foregroundObserver = 0;
    mutable MembershipCache m_membership;

    QList<Entry> m_entries;
    QString m_deletionError;
    QString m_errorMessage;
    QDateTime m_lastCleanup;
    bool m_refreshing = false;
    bool m_refreshRequested = false;
    bool m_saveRefused = false;
    QString m_unreadableAside;
    // The moves under way, by book. A second move of a book (the pull
    // applying the account's deletion while a refresh merges the account's
    // deleted list) would start by emptying the book's trash folder and copy
    // what the library still holds: nothing, once the first has taken the
    // book's files out. It waits for the first instead.
    struct MoveRun
    {
        QPromise<void> done;
        // Held for a delete of several books until the book's turn
        // (QueuedMoves).
        bool queued = false;
    };
    QHash<QString, std::shared_ptr<MoveRun>> m_moves;
    // False once the store is destroyed: a pass resumed after a wait (a pool
    // job, a request, a sync call) checks it before it touches the store.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
