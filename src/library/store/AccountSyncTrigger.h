#pragma once

#include "library/store/Bookmarks.h"
#include "platform/CancellationToken.h"

#include <QCoroTask>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

namespace folivo {

class AccountSyncStorage;
class Clock;

// The door through which the rest of the application tells the sync engine
// that something changed or that a sync run is wanted. Every entry point is
// inert until account storage is active ("folivo.accountSync.storageActivated",
// read afresh at each call): requests made before are dropped, not queued.
//
// Ordinary requests are debounced into one run 15 seconds after the last of
// them; an immediate request cancels a pending one and asks at once. The
// engine is only ever called on the trigger's thread (the main thread for the
// application's trigger); request() may be called from any thread. The
// composition root has it follow the library's events.
class AccountSyncTrigger : public QObject
{
    Q_OBJECT
public:
    // What the trigger asks of the sync engine; the engine installs itself
    // with setEngine(). Without an engine the requests go nowhere.
    class Engine
    {
    public:
        virtual ~Engine() = default;
        // Starts an automatic sync run; `runAgainAfterCurrent` asks for one
        // more run after one already under way (the trigger passes false).
        virtual void requestAutomaticSync(bool runAgainAfterCurrent) = 0;
        // Records the collections that changed since they were last recorded.
        virtual QCoro::Task<void> recordCollectionsChange() = 0;
        // Marks the book's files for publishing in the next run.
        virtual void markBookFilesForPublishing(const QString &bookId) { Q_UNUSED(bookId); }
        // Records the book's user data (reading progress, bookmarks) after its
        // short debounce, once per book however many calls arrive meanwhile.
        virtual void scheduleUserDataRecord(const QString &bookId) { Q_UNUSED(bookId); }
        // Records that a discussion thread of the book was deleted.
        virtual void recordThreadDeletion(const QString &bookId, const QString &threadId)
        {
            Q_UNUSED(bookId);
            Q_UNUSED(threadId);
        }
    };

    // The queue of book file transfers, whose pending transfers are tried
    // again each time the application becomes active.
    class TransferQueue
    {
    public:
        virtual ~TransferQueue() = default;
        // Queues every pending transfer again (attempt counts cleared);
        // returns once they are queued.
        virtual QCoro::Task<void> retryAllPending() = 0;
    };

    static constexpr std::chrono::milliseconds DebounceInterval { 15000 };

    AccountSyncTrigger(Clock &clock, const AccountSyncStorage &storage,
                       std::chrono::milliseconds debounce = DebounceInterval,
                       QObject *parent = nullptr);
    ~AccountSyncTrigger() override;

    // On the trigger's thread. The engine must outlive its installation.
    void setEngine(Engine *engine);
    // On the trigger's thread. The queue must outlive its installation;
    // without one, becoming active only asks for a run.
    void setTransferQueue(TransferQueue *queue);

    // A sync request: immediate, or debounced.
    void request(bool immediate);
    // On the trigger's thread: has the engine record the collections change.
    QCoro::Task<void> collectionsDidChange();
    // From any thread, returns at once: has the engine mark the book's files
    // for publishing, on the trigger's thread.
    void bookFilesDidChange(const QString &bookId);
    // From any thread: has the engine record the book's user data, on the
    // trigger's thread. Answers the given bookmarks, or the book's stored
    // ones when none are given, whether or not storage is active.
    QCoro::Task<QList<BookmarkEntry>>
    bookUserDataDidChange(const QString &bookId,
                          std::optional<QList<BookmarkEntry>> bookmarks = std::nullopt);

    // On the trigger's thread: has the engine record the book's reading
    // progress (with its other user data) after its short debounce.
    QCoro::Task<void> readingProgressDidChange(const QString &bookId);
    // On the trigger's thread: has the engine record a thread's deletion.
    QCoro::Task<void> threadDidDelete(const QString &bookId, const QString &threadId);

    // The application became active (QGuiApplication::applicationStateChanged
    // to Qt::ApplicationActive, which arrives after the change): the pending
    // book transfers are retried, whatever the gate, then a run is asked for
    // at once (through the gate). The returned task ends after both.
    QCoro::Task<void> applicationBecameActive();

    // Whether a debounced request is waiting.
    bool hasPendingRequest() const;

private:
    QCoro::Task<void> runDebounced(CancellationToken token);
    void askEngine();

    Clock &m_clock;
    const AccountSyncStorage &m_storage;
    const std::chrono::milliseconds m_debounce;
    Engine *m_engine = nullptr;
    TransferQueue *m_transfers = nullptr;

    mutable QMutex m_debounceLock; // guards m_debounceTask
    std::optional<CancellationToken> m_debounceTask;
};

} // namespace folivo
