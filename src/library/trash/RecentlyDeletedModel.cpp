#include "library/trash/RecentlyDeletedModel.h"

#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/RecentlyDeletedSync.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/LogCategories.h"
#include "platform/UrlError.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <coroutine>

namespace folivo {

// One book's race between its restore, the 90-second timer and the
// cancellation of the run: the first to finish decides.
class RecentlyDeletedRestoreGate
{
public:
    bool done = false;
    Expected<void> result;
    CancellationToken timer;
    std::coroutine_handle<> waiter;

    void finish(const Expected<void> &outcome)
    {
        if (done)
            return;
        done = true;
        result = outcome;
        timer.cancel();
        if (std::coroutine_handle<> handle = std::exchange(waiter, {}))
            handle.resume();
    }

    struct Finished
    {
        RecentlyDeletedRestoreGate *gate;
        bool await_ready() const { return gate->done; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiter = handle; }
        void await_resume() const { }
    };
};

namespace {

QCoro::Task<void> raceOperation(RecentlyDeletedModel *model, QString bookId,
                                std::shared_ptr<RecentlyDeletedRestoreGate> gate)
{
    const Expected<void> outcome = co_await model->restoreOneBook(bookId);
    gate->finish(outcome);
}

QCoro::Task<void> raceTimer(Clock *clock, std::shared_ptr<RecentlyDeletedRestoreGate> gate)
{
    const bool elapsed = co_await clock->sleepFor(
        std::chrono::seconds(RecentlyDeletedModel::restoreTimeoutSeconds), gate->timer);
    if (elapsed)
        gate->finish(UrlError::make(UrlError::timedOut));
}

QCoro::Task<QImage> readImage(QFuture<QImage> future) { co_return co_await future; }

bool isCancellation(const Error &error) { return UrlError::is(error, UrlError::cancelled); }

} // namespace

RecentlyDeletedModel::RecentlyDeletedModel(BookTrashStore &trash, RecentlyDeletedSync &sync,
                                           QObject *parent)
    : QObject(parent)
    , m_trash(trash)
    , m_sync(sync)
    , m_alive(std::make_shared<bool>(true))
{
    connect(&trash, &BookTrashStore::entriesChanged, this, &RecentlyDeletedModel::changed);
    connect(&trash, &BookTrashStore::errorMessageChanged, this, &RecentlyDeletedModel::changed);
    sync.onEntitiesChanged(this, [this] { Q_EMIT changed(); });
}

RecentlyDeletedModel::~RecentlyDeletedModel()
{
    *m_alive = false;
    m_restoreRun.cancel();
}

QList<RecentlyDeletedModel::Entry> RecentlyDeletedModel::visibleEntries() const
{
    const QDateTime now = m_trash.now();
    const QList<Entry> &stored = m_trash.entries();
    QList<Entry> rows;
    QSet<QString> known;
    for (const Entry &entry : stored) {
        known.insert(entry.id);
        if (m_hiddenIDs.contains(entry.id) || entry.purgeAfter <= now)
            continue;
        const bool shown = !entry.pending
            || (entry.pending == BookTrashStore::pendingRestore
                && m_restoringIDs.contains(entry.id))
            || (entry.pending != BookTrashStore::pendingRestore
                && entry.pending != BookTrashStore::pendingReimport
                && entry.pending != BookTrashStore::pendingImport);
        if (shown)
            rows.append(entry);
    }
    const std::optional<QString> user = m_trash.currentUserId();
    for (const AccountSyncEntity &entity : m_sync.cloudTrashedBooks(now)) {
        if (m_hiddenIDs.contains(entity.id) || known.contains(entity.id))
            continue;
        Entry row;
        row.id = entity.id;
        const JSONValue::Object payload
            = entity.payload.isObject() ? entity.payload.toObject() : JSONValue::Object();
        const auto title = payload.constFind(QStringLiteral("title"));
        row.title
            = title != payload.constEnd() && title->isString() ? title->toString() : entity.id;
        row.deletedAt = entity.deletedAt ? parseSyncDate(*entity.deletedAt).value_or(now) : now;
        row.purgeAfter = entity.purgeAfter ? parseSyncDate(*entity.purgeAfter).value_or(now) : now;
        row.account = user;
        row.synchronized = true;
        rows.append(row);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Entry &a, const Entry &b) { return a.deletedAt > b.deletedAt; });
    return rows;
}

qint64 RecentlyDeletedModel::remainingDays(const QDateTime &purgeAfter, const QDateTime &now)
{
    const qint64 ms = now.msecsTo(purgeAfter);
    if (ms <= 0)
        return 0;
    constexpr qint64 day = 86400000;
    return (ms + day - 1) / day;
}

qint64 RecentlyDeletedModel::remainingDays(const Entry &entry) const
{
    return remainingDays(entry.purgeAfter, m_trash.now());
}

QString RecentlyDeletedModel::stayText(const QList<Entry> &rows) const
{
    const QDateTime now = m_trash.now();
    constexpr qint64 day = 86400;
    const bool withinWeek = std::all_of(rows.cbegin(), rows.cend(), [&](const Entry &row) {
        // The stay to the nearest day: a move reads the clock once for the
        // deletion and again for the purge date. A deletion time ahead of
        // this clock (another device's) leaves the stay short while the
        // days left are long: both are checked.
        return row.deletedAt.secsTo(row.purgeAfter) < localStayDays * day + day / 2
            && remainingDays(row.purgeAfter, now) <= localStayDays;
    });
    return withinWeek ? tr("Books stay here for 7 days.")
                      : tr("Each book stays here for the remaining days shown.");
}

QString RecentlyDeletedModel::accountStayText()
{
    return tr("Books stay here for 7 days, or as long as your account keeps them.");
}

QString RecentlyDeletedModel::emptyStayText() const
{
    return m_sync.isSyncEnabled() ? accountStayText() : tr("Books stay here for 7 days.");
}

int RecentlyDeletedModel::emptyStateHeight() const
{
    return qMax(emptyMinimum, m_listAreaHeight.value_or(emptyDefault));
}

void RecentlyDeletedModel::noteRowCount(int rows)
{
    if (m_lastRowCount == rows)
        return;
    m_lastRowCount = rows;
    if (rows >= 1)
        m_listAreaHeight = listHeight(rows) + listHeader;
}

QString RecentlyDeletedModel::displayedError() const
{
    return m_errorMessage.isEmpty() ? m_trash.errorMessage() : m_errorMessage;
}

void RecentlyDeletedModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void RecentlyDeletedModel::setErrorMessage(const QString &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    Q_EMIT changed();
}

void RecentlyDeletedModel::askToPurge(const QStringList &bookIds)
{
    m_purgeIDs = bookIds;
    Q_EMIT changed();
}

void RecentlyDeletedModel::confirmPurge()
{
    const QStringList ids = m_purgeIDs;
    m_purgeIDs.clear();
    Q_EMIT changed();
    if (!ids.isEmpty())
        performAction(ids, true);
}

void RecentlyDeletedModel::cancelPurge()
{
    if (m_purgeIDs.isEmpty())
        return;
    m_purgeIDs.clear();
    Q_EMIT changed();
}

bool RecentlyDeletedModel::isLocal(const QString &bookId) const
{
    for (const Entry &entry : m_trash.entries()) {
        if (entry.id == bookId)
            return true;
    }
    return false;
}

void RecentlyDeletedModel::performAction(const QStringList &bookIds, bool purge)
{
    if (purge) {
        for (const QString &bookId : bookIds)
            m_hiddenIDs.insert(bookId);
        m_errorMessage.clear();
        Q_EMIT changed();
        (void)purgeBooks(bookIds);
        return;
    }
    // A run still held is cancelled; it leaves the fields to the new one.
    const CancellationToken previous = m_restoreRun;
    m_restoreRun = CancellationToken();
    previous.cancel();
    m_busy = true;
    m_errorMessage.clear();
    Q_EMIT changed();
    (void)restoreBooks(bookIds);
}

void RecentlyDeletedModel::endRestoreRun()
{
    m_busy = false;
    m_restoringIDs.clear();
    Q_EMIT changed();
}

bool RecentlyDeletedModel::isRestoring(const QString &bookId) const
{
    return m_restoringIDs.contains(bookId) || m_sync.hasQueuedRestore(bookId);
}

QCoro::Task<Expected<void>> RecentlyDeletedModel::restoreOneBook(const QString &bookIdArgument)
{
    const QString bookId = bookIdArgument;
    if (isLocal(bookId))
        co_return co_await m_trash.restore(bookId);
    co_return co_await m_sync.restoreBook(bookId);
}

QCoro::Task<Expected<void>>
RecentlyDeletedModel::restoreWithTimeout(const QString &bookIdArgument,
                                         std::shared_ptr<RecentlyDeletedRestoreGate> gate)
{
    const QString bookId = bookIdArgument;
    const CancellationToken run = m_restoreRun;
    const quint64 onCancel
        = run.onCancel([gate] { gate->finish(UrlError::make(UrlError::cancelled)); });
    (void)raceTimer(&m_trash.clock(), gate);
    (void)raceOperation(this, bookId, gate);
    co_await RecentlyDeletedRestoreGate::Finished { gate.get() };
    run.removeCallback(onCancel);
    co_return gate->result;
}

QCoro::Task<void> RecentlyDeletedModel::restoreBooks(const QStringList &bookIdsArgument)
{
    const QStringList bookIds = bookIdsArgument;
    const std::shared_ptr<bool> alive = m_alive;
    const CancellationToken run = m_restoreRun;
    for (const QString &bookId : bookIds) {
        // Asked for already: the engine's runs carry it ("Restore All").
        if (m_sync.hasQueuedRestore(bookId))
            continue;
        m_restoringIDs = { bookId };
        Q_EMIT changed();
        auto gate = std::make_shared<RecentlyDeletedRestoreGate>();
        const Expected<void> outcome = co_await restoreWithTimeout(bookId, gate);
        if (!*alive || !(run == m_restoreRun))
            co_return;
        if (outcome)
            continue;
        const Error error = outcome.error();
        if (run.isCancelled() || isCancellation(error)) {
            endRestoreRun();
            co_return;
        }
        const bool live = m_sync.isLiveInCloud(bookId);
        qCCritical(lcRestore, "view.restore failed id=%s error=%s live=%d", qUtf8Printable(bookId),
                   qUtf8Printable(error.toString()), int(live));
        // A restore the service refused stays queued in the journal: it is
        // still on its way, and the engine's runs (retried on their own
        // schedule) carry it to the account, as they do a refused purge.
        if (live || m_sync.hasQueuedRestore(bookId)) {
            m_sync.requestAutomaticSync(true);
            continue;
        }
        m_errorMessage = bookSyncErrorCase(error) ? tr("Couldn't restore this book. Try again.")
                                                  : m_sync.failureText(error);
        endRestoreRun();
        co_return;
    }
    endRestoreRun();
}

QCoro::Task<void> RecentlyDeletedModel::purgeBooks(const QStringList &bookIdsArgument)
{
    const QStringList bookIds = bookIdsArgument;
    const std::shared_ptr<bool> alive = m_alive;
    QStringList local;
    QStringList cloud;
    for (const QString &bookId : bookIds)
        (isLocal(bookId) ? local : cloud).append(bookId);
    Expected<void> outcome;
    if (!local.isEmpty())
        outcome = co_await m_trash.permanentlyDelete(local);
    if (outcome && !cloud.isEmpty())
        outcome = co_await m_sync.purgeBook(cloud);
    if (outcome || !*alive)
        co_return;
    const QList<AccountSyncEntity> cloudTrash = m_sync.cloudTrashedBooks(m_trash.now());
    for (const QString &bookId : bookIds) {
        bool still = isLocal(bookId);
        for (const AccountSyncEntity &entity : cloudTrash)
            still = still || entity.id == bookId;
        if (still)
            m_hiddenIDs.remove(bookId);
    }
    m_errorMessage = m_sync.failureText(outcome.error());
    Q_EMIT changed();
}

QCoro::Task<void> RecentlyDeletedModel::loadCover(const Entry &entryArgument)
{
    const QString bookId = entryArgument.id;
    if (m_covers.contains(bookId) || !LocalBookStore::isValidBookId(bookId))
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    const QString path = m_trash.bookTrashDirectory(bookId) + QStringLiteral("/files/covers/")
        + bookId + QStringLiteral(".png");
    auto read = [path] { return QImage(path); };
    const QImage image = co_await readImage(QtConcurrent::run(std::move(read)));
    if (!*alive || image.isNull())
        co_return;
    m_covers.insert(bookId, image);
    Q_EMIT changed();
}

void RecentlyDeletedModel::appear()
{
    noteRowCount(int(visibleEntries().size()));
    // After the window has drawn once.
    QTimer::singleShot(0, this, [this] { (void)m_trash.requestRefresh(); });
}

void RecentlyDeletedModel::close() { m_restoreRun.cancel(); }

} // namespace folivo
