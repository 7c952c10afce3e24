#pragma once

#include "library/store/BookIOActor.h"
#include "library/store/LibraryEvents.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReadingSignature.h"
#include "platform/LanguageDetector.h"
#include "platform/SerialExecutor.h"
#include "platform/WorkGate.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class AccountSyncStorage;
class Clock;
class Defaults;
class NotificationCenter;

namespace LocalBookStore {

class CloudCopies;
class DeletedBooks;

// Everything the store keeps and reaches, in one object that the composition
// root owns and installs (install()) for the store's free functions: its
// collaborators, its events, the index writer, the content-rewrite queue and
// the caches. Each cache has its own lock, held only around one map access;
// where two are held the readability lock comes before the cover lock. The
// page-text buffer is touched only by jobs on the content-rewrite queue.
class StoreState
{
public:
    struct Collaborators
    {
        Defaults &defaults;
        NotificationCenter &notifications;
        const AccountSyncStorage &storage;
        Clock &clock;
        // nullptr: the cld2 recogniser.
        const LanguageDetector *languageDetector = nullptr;
    };

    explicit StoreState(const Collaborators &collaborators);
    // Runs the content rewrites and index writes still queued, then, if it is
    // still the installed state, puts back the one installed before it.
    ~StoreState();
    StoreState(const StoreState &) = delete;
    StoreState &operator=(const StoreState &) = delete;

    // Makes `state` the one the store's free functions use (set by the
    // composition root, a test's root in tests). When that state goes, after
    // its queued work has run, the state installed before it is back.
    static void install(StoreState *state);
    // The installed state; a call without one is a wiring fault and aborts.
    static StoreState &current();

    Defaults &defaults() const { return m_defaults; }
    NotificationCenter &notifications() const { return m_notifications; }
    const AccountSyncStorage &storage() const { return m_storage; }
    Clock &clock() const { return m_clock; }
    const LanguageDetector &languageDetector() const;
    LibraryEvents &events() { return m_events; }
    BookIOActor &indexWriter() { return m_indexWriter; }
    SerialExecutor &contentRewriteQueue() { return m_contentRewriteQueue; }
    // The gate of work on the thread pool that reads through this state for
    // a screen (the reader's cover and content reads): such a job takes the
    // gate on the main thread and holds a pass while it reads. The owner
    // closes it before anything the jobs read goes.
    std::shared_ptr<WorkGate> workGate() const { return m_workGate; }

    // The answers from above (see LibraryNeighbours.h); null: none installed.
    void setDeletedBooks(DeletedBooks *deletedBooks) { m_deletedBooks = deletedBooks; }
    DeletedBooks *deletedBooks() const { return m_deletedBooks; }
    void setCloudCopies(CloudCopies *cloudCopies) { m_cloudCopies = cloudCopies; }
    CloudCopies *cloudCopies() const { return m_cloudCopies; }

    // Folders already made sure to exist.
    QMutex foldersLock;
    QSet<QString> createdFolders;

    QMutex formatLock;
    QHash<QString, QString> formatCache;

    QMutex modelLock;
    QHash<QString, QString> modelCache;

    struct Readability
    {
        ReadingSignature signature;
        bool verdict = false;
    };
    QMutex readabilityLock;
    QHash<QString, Readability> readabilityCache;

    QMutex coverLock;
    QHash<QString, std::optional<QString>> coverCache;

    // Book headers per content file, replaced when the file's stamp changes,
    // never evicted: one small record per book.
    QMutex headerLock;
    QHash<QString, std::pair<FileStamp, BookHeader>> headerCache;

    // Metadata per metadata file, with the stamps of that file and of its
    // content file when it was read: a listing reads again only the books
    // whose files changed. One small record per book, never evicted.
    struct CachedMeta
    {
        FileStamp meta;
        FileStamp content;
        BookMeta value;
    };
    QMutex metaLock;
    QHash<QString, CachedMeta> metaCache;

    // Each listed book as the listing made it, with what it was made from:
    // the stamps of its two files and the defaults (its reading progress) as
    // they stood. A warm listing copies the books nothing changed under.
    struct ListedBook
    {
        FileStamp content;
        FileStamp meta;
        const Defaults *defaults = nullptr;
        quint64 generation = 0;
        QString scope;
        LibraryBook book;
    };
    QMutex listingLock;
    QHash<QString, ListedBook> listingCache;

    // Books whose hash link needs nothing, with the stamps of their content
    // file and of the originals' folders when that was found.
    struct BackfillCheck
    {
        std::optional<FileStamp> content;
        QList<std::optional<FileStamp>> folders;
    };
    QMutex backfillLock;
    QHash<QString, BackfillCheck> backfillChecked;

    // Serialises every read-modify-write of the locally-removed list.
    QMutex locallyRemovedLock;

    // Page-text buffer: read and written only by jobs on the content-rewrite
    // queue.
    QHash<QString, QMap<qint64, QString>> pendingPageTexts;
    QHash<QString, QDateTime> lastFlush;

    // The processing-readiness memo (never locked while files are read).
    struct Readiness
    {
        QDateTime at;
        ProcessingReadiness value;
    };
    QMutex readinessLock;
    QHash<QString, Readiness> readiness;
    // How many times readiness was computed from the files (for tests).
    std::atomic<int> readinessComputations { 0 };
    // Tests: called by the index loader after it read the files and before
    // it takes the sidecar's generation again.
    std::function<void()> afterIndexRead;

    QMutex progressLock;
    QHash<QString, double> indexingProgress;

    // Empties the created-folders set and the format, model-id, readability,
    // cover, header, metadata and hash-link caches.
    void clearCaches();

private:
    Defaults &m_defaults;
    NotificationCenter &m_notifications;
    const AccountSyncStorage &m_storage;
    Clock &m_clock;
    const LanguageDetector *m_languageDetector;
    const LanguageDetector m_cld2;
    StoreState *m_installedBefore = nullptr;
    DeletedBooks *m_deletedBooks = nullptr;
    CloudCopies *m_cloudCopies = nullptr;
    quint64 m_libraryObserver = 0;
    LibraryEvents m_events;
    std::shared_ptr<WorkGate> m_workGate = std::make_shared<WorkGate>();
    // Last, so that they are stopped first: a job still queued at the end
    // runs while everything it may touch is still there.
    BookIOActor m_indexWriter;
    SerialExecutor m_contentRewriteQueue { QStringLiteral("folivo.contentRewrites") };
};

// The installed state, for the store's own files.
inline StoreState &state() { return StoreState::current(); }

// A whole file's bytes; nothing for an empty path or a file that does not
// open.
std::optional<QByteArray> readWholeFile(const QString &path);

// ---- Shared by the listing and the functions it stands for -------------------

// The account-scoped defaults key of one field of a book's reading position.
QString progressKey(const QString &bookId, QLatin1StringView field);

// The stamps of the folders a book's original may lie in.
QList<std::optional<FileStamp>> originalFolderStamps();
// backfillHashes for one content file, given its stamp and the folders'.
void backfillHash(const QString &name, const std::optional<FileStamp> &content,
                  const QList<std::optional<FileStamp>> &folders);
// loadOrRebuildMeta with the content file's stamp already taken.
std::optional<BookMeta> loadOrRebuildMeta(const QString &bookId, const QString &contentPath,
                                          const std::optional<FileStamp> &contentStamp);
// The same with the metadata file's stamp also taken (the listing takes both
// in the open library folder).
std::optional<BookMeta> loadOrRebuildMeta(const QString &bookId, const QString &contentPath,
                                          const std::optional<FileStamp> &contentStamp,
                                          std::optional<FileStamp> metaStamp);

} // namespace LocalBookStore

} // namespace folivo
