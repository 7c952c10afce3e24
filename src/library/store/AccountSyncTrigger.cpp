/*
 * Passes reports of changes on to the sync engine, on the trigger's own thread. Entry points open
 * to other threads post a queued call, while the rest touch the engine directly and so must be
 * called on the trigger's thread. A waiting debounced request is represented by the token in
 * m_debounceTask, which the lock guards, and a new request cancels the token before it.
 */
#include "library/store/AccountSyncTrigger.h"

#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"

namespace folivo {

AccountSyncTrigger::AccountSyncTrigger(Clock &clock, const AccountSyncStorage &storage,
                                       std::chrono::milliseconds debounce, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_storage(storage)
    , m_debounce(debounce)
{
}

AccountSyncTrigger::~AccountSyncTrigger()
{
    // A run still asleep holds a copy of this token; once cancelled, it ends without asking the
    // engine.
    QMutexLocker lock(&m_debounceLock);
    if (m_debounceTask)
        m_debounceTask->cancel();
}

void AccountSyncTrigger::setEngine(Engine *engine) { m_engine = engine; }

void AccountSyncTrigger::setTransferQueue(TransferQueue *queue) { m_transfers = queue; }

void AccountSyncTrigger::request(bool immediate)
{
    if (!m_storage.isStorageActivated())
        return;
    QMutexLocker lock(&m_debounceLock);
    if (m_debounceTask) {
        // Cancelling the earlier wait is what restarts the interval: requests at 0 s and 10 s with
        // the default 15 s give one run at about 25 s.
        m_debounceTask->cancel();
        m_debounceTask.reset();
    }
    if (immediate) {
        lock.unlock();
        // Not kept: no later request can cancel an immediate one.
        QMetaObject::invokeMethod(
            this, [this] { askEngine(); }, Qt::QueuedConnection);
        return;
    }
    const CancellationToken token;
    m_debounceTask = token;
    QMetaObject::invokeMethod(
        this, [this, token] { runDebounced(token); }, Qt::QueuedConnection);
}

QCoro::Task<void> AccountSyncTrigger::runDebounced(CancellationToken token)
{
    // The trigger may be destroyed during the sleep, so no member may be touched afterwards until
    // this pointer has been checked.
    const QPointer<AccountSyncTrigger> self(this);
    const bool slept = co_await m_clock.sleepFor(m_debounce, token);
    if (!slept || token.isCancelled() || !self)
        co_return;
    {
        QMutexLocker lock(&m_debounceLock);
        // Another thread may have stored a newer token since the check above; clearing only our
        // own keeps that request pending.
        if (m_debounceTask && *m_debounceTask == token)
            m_debounceTask.reset();
    }
    askEngine();
}

void AccountSyncTrigger::askEngine()
{
    if (m_engine)
        m_engine->requestAutomaticSync(false);
}

QCoro::Task<void> AccountSyncTrigger::collectionsDidChange()
{
    if (!m_storage.isStorageActivated() || !m_engine)
        co_return;
    co_await m_engine->recordCollectionsChange();
}

void AccountSyncTrigger::bookFilesDidChange(const QString &bookId)
{
    if (!m_storage.isStorageActivated())
        return;
    // The engine pointer is read inside the posted call, not here, because setEngine() changes it
    // on the trigger's thread without a lock.
    QMetaObject::invokeMethod(
        this,
        [this, bookId] {
            if (m_engine)
                m_engine->markBookFilesForPublishing(bookId);
        },
        Qt::QueuedConnection);
}

QCoro::Task<QList<BookmarkEntry>>
AccountSyncTrigger::bookUserDataDidChange(const QString &bookId,
                                          std::optional<QList<BookmarkEntry>> bookmarks)
{
    const QString id = bookId;
    if (m_storage.isStorageActivated()) {
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (m_engine)
                    m_engine->scheduleUserDataRecord(id);
            },
            Qt::QueuedConnection);
    }
    co_return bookmarks ? std::move(*bookmarks) : Bookmarks::load(id);
}

QCoro::Task<void> AccountSyncTrigger::readingProgressDidChange(const QString &bookId)
{
    if (m_storage.isStorageActivated() && m_engine)
        m_engine->scheduleUserDataRecord(bookId);
    co_return;
}

QCoro::Task<void> AccountSyncTrigger::threadDidDelete(const QString &bookId,
                                                      const QString &threadId)
{
    if (m_storage.isStorageActivated() && m_engine)
        m_engine->recordThreadDeletion(bookId, threadId);
    co_return;
}

QCoro::Task<void> AccountSyncTrigger::applicationBecameActive()
{
    // Waiting for the queue gives up control, and the trigger may be gone when it returns.
    const QPointer<AccountSyncTrigger> self(this);
    // The retried transfers are queued before the run starts.
    if (m_transfers)
        co_await m_transfers->retryAllPending();
    if (self)
        request(true);
}

bool AccountSyncTrigger::hasPendingRequest() const
{
    QMutexLocker lock(&m_debounceLock);
    return m_debounceTask.has_value();
}

} // namespace folivo
