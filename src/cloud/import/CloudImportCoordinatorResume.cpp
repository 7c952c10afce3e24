// Cloud work that outlives the process and the connection: the resumption
// of remembered jobs, parked files and books queued before a quit, the
// reconnects and restarts after a lost connection, the job withdrawals that
// did not reach the service, and the fetch of an original from the account.

#include "cloud/import/CloudImportCoordinator.h"

#include "cloud/bundles/BookBundleInstall.h"
#include "cloud/processing/CloudDigestClient.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace folivo {

namespace {

// The key carries no account, so ids left behind by different accounts share one list.
const QString pendingCancellationsKey = QStringLiteral("folivo.cloudImport.pendingCancellations");

QString resumeText(const char *text)
{
    return QCoreApplication::translate("CloudImportCoordinator", text);
}

// The stored ids as a set in stored order; anything but a list of strings
// reads as none.
QStringList readCancellations(const Defaults &defaults)
{
    QStringList ids;
    // A repeated id keeps its first place: a, b, a reads as a, b.
    for (const QString &id : defaults.stringList(pendingCancellationsKey))
        if (!ids.contains(id))
            ids.append(id);
    return ids;
}

void writeCancellations(Defaults &defaults, const QStringList &ids)
{
    // An empty list is stored as a missing key, so nothing is left behind once every withdrawal is
    // settled.
    if (ids.isEmpty())
        defaults.remove(pendingCancellationsKey);
    else
        defaults.setValue(pendingCancellationsKey, ids);
}

} // namespace

// ---- The resume pass -------------------------------------------------------------------------

void CloudImportCoordinator::resumePendingJobs(bool force)
{
    // Brings remembered work back in this order: parked files, undelivered withdrawals, unsent
    // batch members, queued digests, then remembered jobs. A forced pass comes from a reconnect
    // wait; it keeps the attempt counts, so that the waits go on growing, and leaves parked files
    // where they are.
    const std::optional<QString> user = currentUser();
    if (!force) {
        m_reconnectAttempts.clear();
        // Files parked while the service was unavailable go back in the
        // queue, when they are still this account's and still wanted.
        const QHash<QString, ParkedItem> parked = std::exchange(m_waitingServiceItems, {});
        // The member was emptied before this loop, so a file that fails the test below is
        // forgotten and not parked again.
        for (auto it = parked.cbegin(); it != parked.cend(); ++it) {
            const QString &key = it.key();
            const bool wanted = it->accountID == user && QFileInfo(key).isFile()
                && std::any_of(m_inFlight.cbegin(), m_inFlight.cend(),
                               [&key](const Progress &p) { return p.id == key; });
            if (!wanted)
                continue;
            // Forgetting the count gives the file its full number of restarts again.
            m_networkRetries.remove(key);
            // A file already queued or running must not be added a second time, or it would be
            // uploaded twice.
            const bool queued = std::any_of(m_queue.cbegin(), m_queue.cend(),
                                            [&key](const WorkItem &w) { return w.filePath == key; })
                || (m_activeItem && m_activeItem->filePath == key);
            if (!queued)
                m_queue.append(it->item);
        }
    }
    // Withdrawals do not depend on the user check below; an id that cannot be delivered simply
    // stays stored.
    flushPendingCancellations();
    // The queue runs on once this pass has put the remembered jobs first.
    if (!user || user->isEmpty()) {
        processNext();
        return;
    }

    // Members of a batch that never reached the service go back in the queue.
    if (m_services.batches) {
        for (const CloudImportBatches::Submission &pending :
             m_services.batches->pendingSubmissions()) {
            const QString &key = pending.member.key;
            // The key is the file path. Whichever of these places already holds it, another entry
            // would process the same file twice.
            const bool taken = std::any_of(m_inFlight.cbegin(), m_inFlight.cend(),
                                           [&key](const Progress &r) { return r.id == key; })
                || std::any_of(m_queue.cbegin(), m_queue.cend(),
                               [&key](const WorkItem &w) { return w.filePath == key; })
                || (m_activeItem && m_activeItem->filePath == key)
                || m_localImportIDs.contains(key);
            if (taken)
                continue;
            // The file is gone and can't be uploaded, so the member is settled as failed instead
            // of being offered again on every pass.
            if (!QFileInfo(key).isFile()) {
                updateBatchMember(key, CloudImportBatches::Outcome::failed);
                continue;
            }
            Progress row;
            row.id = key;
            row.filename = pending.member.filename;
            row.stageText = resumeText("Queued");
            row.bookId = pending.member.bookId;
            m_inFlight.append(row);
            // The batch id goes along so that runItem registers the batch with the service before
            // this member is uploaded.
            m_queue.append(WorkItem { key, pending.member.bookId, pending.batchId });
        }
        Q_EMIT inFlightChanged();
    }
    resumePendingDigests();

    bool changed = false;
    for (const PendingJobRecord &record : loadPendingJobs(*user)) {
        const QString &key = record.key;
        // A row in m_inFlight deliberately does not count as known: a job waiting to reconnect
        // still has its row but is in none of these places, and it must be picked up here.
        const bool known = (m_activeResumeJob && m_activeResumeJob->jobId == record.jobId)
            || (m_activeItem && m_activeItem->filePath == key)
            || std::any_of(m_pendingResumeJobs.cbegin(), m_pendingResumeJobs.cend(),
                           [&record](const PendingJobRecord &r) { return r.jobId == record.jobId; })
            || std::any_of(m_queue.cbegin(), m_queue.cend(),
                           [&key](const WorkItem &w) { return w.filePath == key; });
        if (known)
            continue;
        // The library's own book takes precedence over the preview when both are recorded.
        const std::optional<QString> shown
            = record.existingBookId ? record.existingBookId : record.previewBookId;
        // A wait still running for this key would start another pass later, although the job is
        // being queued now.
        cancelReconnectTask(key);
        if (shown)
            clearFailure(*shown);
        const auto row = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                      [&key](const Progress &p) { return p.id == key; });
        if (row != m_inFlight.end()) {
            // The fraction of an existing row is left alone, so the bar goes on from where the
            // connection was lost.
            row->bookId = shown;
            row->stageText = resumeText("Digesting");
            row->showsPercent = true;
        } else {
            Progress fresh;
            fresh.id = key;
            fresh.filename = record.filename;
            fresh.stageText = resumeText("Digesting");
            // 0.05 is where applyProgressEvent ends the upload share, and a remembered job is
            // already past its upload.
            fresh.fraction = 0.05;
            fresh.bookId = shown;
            fresh.showsPercent = true;
            m_inFlight.append(fresh);
        }
        changed = true;
        // runItem looks here for the book id when the record names no existing book, which spares
        // it from hashing the file.
        if (record.previewBookId)
            m_previewBookIDs.insert(key, *record.previewBookId);
        m_pendingResumeJobs.append(record);
    }
    if (changed)
        Q_EMIT inFlightChanged();
    processNext();
}

// ---- Reconnects and restarts -----------------------------------------------------------------

int CloudImportCoordinator::reconnectDelaySeconds(int attempt)
{
    // The wait doubles from 15 seconds up to a cap: attempt 0 gives 15, 1 gives 30, 4 gives 240,
    // and 5 would give 480 but is cut to 300. The clamp also keeps the shift valid for negative or
    // very large attempts.
    const int exponent = std::clamp(attempt, 0, 5);
    return std::min(300, 15 * (1 << exponent));
}

void CloudImportCoordinator::cancelReconnectTask(const QString &key)
{
    if (const auto it = m_reconnectTasks.find(key); it != m_reconnectTasks.end()) {
        // The token is copied because erasing invalidates the iterator, and the entry goes first
        // so that whatever the cancel wakes finds the key already free.
        const CancellationToken token = *it;
        m_reconnectTasks.erase(it);
        token.cancel();
    }
}

void CloudImportCoordinator::startReconnectTask(const QString &key, std::chrono::seconds delay,
                                                std::function<void()> then)
{
    // A key has at most one wait; starting another replaces it.
    cancelReconnectTask(key);
    CancellationToken token;
    m_reconnectTasks.insert(key, token);
    Clock *clock = &requiredClock(m_services.clock, "CloudImportCoordinator");
    // The lambda captures nothing and takes everything as parameters, because the coroutine frame
    // keeps parameters alive, while captures would die with the lambda object when this method
    // returns.
    auto wait = [](CloudImportCoordinator *self, std::shared_ptr<bool> alive, Clock *clock,
                   std::chrono::seconds delay, CancellationToken token, QString key,
                   std::function<void()> then) -> QCoro::Task<void> {
        const bool slept = co_await clock->sleepFor(delay, token);
        if (!slept || token.isCancelled() || !*alive)
            co_return;
        // Only the task still held for the key acts.
        const auto held = self->m_reconnectTasks.constFind(key);
        // Another wait may have been stored under the same key since this one woke; comparing
        // tokens tells them apart.
        if (held == self->m_reconnectTasks.cend() || !(*held == token))
            co_return;
        // The entry is removed before the action runs, since the action may start a new wait for
        // the same key, and a later removal would drop that one.
        self->m_reconnectTasks.remove(key);
        then();
    };
    // A QCoro task starts at once and runs on after its Task object is dropped, so the handle is
    // not kept; the stored token is the way to stop it.
    auto task = wait(this, m_alive, clock, delay, token, key, std::move(then));
    Q_UNUSED(task);
}

void CloudImportCoordinator::scheduleReconnect(const QString &key)
{
    applyProgress(CloudDigestProgress::reconnecting(), key);
    cancelReconnectTask(key);
    // The count is of waits already started, so the first loss reads 0 and waits 15 seconds, the
    // second 30. applyProgress clears it once uploading or processing moves on.
    const int attempt = m_reconnectAttempts.value(key);
    // Twelve reconnects made: the row stays "Reconnecting" until the next
    // resumption that is not forced.
    if (attempt >= reconnectAttemptLimit)
        return;
    m_reconnectAttempts.insert(key, attempt + 1);
    // The pass is forced so that it does not clear the count just raised, which would keep every
    // wait at 15 seconds.
    startReconnectTask(key, std::chrono::seconds(reconnectDelaySeconds(attempt)),
                       [this] { resumePendingJobs(true); });
}

// Takes care of a file whose connection was lost before a job was remembered for it. True means
// the file now waits for a restart or is parked; false leaves the failure to the caller.
bool CloudImportCoordinator::retryAfterConnectionLoss(const WorkItem &item, bool serviceUnavailable)
{
    const QString &key = item.filePath;
    // A file with a remembered job is not uploaded again from here, as that would create a second
    // job, and a missing file leaves nothing to upload.
    if (hasPendingJob(key) || !QFileInfo(key).isFile())
        return false;
    const std::optional<int> count = m_networkRetries.contains(key)
        ? std::optional(m_networkRetries.value(key))
        : std::nullopt;
    // An unavailable service does not use up the file's chances: at the limit the file is parked
    // with its account until a resumption that is not forced. For other losses the limit below
    // ends the retries.
    if (serviceUnavailable && count && *count >= serviceRestartLimit) {
        applyProgress(CloudDigestProgress::reconnecting(), key);
        m_waitingServiceItems.insert(key, ParkedItem { currentUser(), item });
        return true;
    }
    if (!serviceUnavailable && count && *count >= networkRestartLimit)
        return false;
    m_networkRetries.insert(key, count.value_or(0) + 1);
    applyProgress(CloudDigestProgress::reconnecting(), key);
    // The account is noted before the wait, so a restart does not upload the file for a user who
    // signed in meanwhile.
    const std::optional<QString> account = currentUser();
    startReconnectTask(key, std::chrono::seconds(restartDelaySeconds), [this, item, account] {
        if (currentUser() != account)
            return;
        const QString &key = item.filePath;
        const bool hasRow = std::any_of(m_inFlight.cbegin(), m_inFlight.cend(),
                                        [&key](const Progress &p) { return p.id == key; });
        // A row that has gone means the file is no longer wanted, so it does not return to the
        // queue.
        if (!hasRow)
            return;
        m_queue.append(item);
        processNext();
    });
    return true;
}

// ---- Undelivered job withdrawals -------------------------------------------------------------

QStringList CloudImportCoordinator::pendingJobCancellations() const
{
    return m_services.defaults ? readCancellations(*m_services.defaults) : QStringList();
}

void CloudImportCoordinator::addPendingCancellation(const QString &jobId)
{
    if (!m_services.defaults)
        return;
    QStringList ids = readCancellations(*m_services.defaults);
    if (ids.contains(jobId))
        return;
    ids.append(jobId);
    writeCancellations(*m_services.defaults, ids);
}

void CloudImportCoordinator::removePendingCancellation(const QString &jobId)
{
    if (!m_services.defaults)
        return;
    QStringList ids = readCancellations(*m_services.defaults);
    // The list is written back even when the id was not in it, which also clears duplicates and
    // unreadable values from the store.
    if (ids.removeAll(jobId) > 0 || m_services.defaults->contains(pendingCancellationsKey))
        writeCancellations(*m_services.defaults, ids);
}

// Asks the service to withdraw the job. Only its own answer settles the
// withdrawal (true): a success or a 404 (the job is gone). No token, or a
// reply that is not HTTP, sent nothing the service saw, so the id stays for
// the next resumption.
static QCoro::Task<bool> withdraw(std::shared_ptr<CloudDigestClient> client, QString jobId)
{
    const CloudResult<CloudDigestClient::CancelJobResult> result
        = co_await client->cancelJob(std::move(jobId));
    // Both parts are needed: a result without a stage counts as undelivered, and the id is kept.
    co_return result && result->stage.has_value();
}

void CloudImportCoordinator::cancelServerJob(const QString &jobId)
{
    // An id that fails the service's format check is neither sent nor stored.
    if (!m_services.makeClient || !CloudDigestRules::isSafeServiceId(jobId))
        return;
    auto send = [](CloudImportCoordinator *self, std::shared_ptr<bool> alive,
                   std::shared_ptr<CloudDigestClient> client, QString jobId) -> QCoro::Task<void> {
        const bool delivered = co_await withdraw(client, jobId);
        if (!*alive)
            co_return;
        // Delivery also clears an id stored by an earlier attempt that failed.
        if (delivered)
            self->removePendingCancellation(jobId);
        else
            self->addPendingCancellation(jobId);
    };
    auto task = send(this, m_alive, m_services.makeClient(), jobId);
    Q_UNUSED(task);
}

void CloudImportCoordinator::flushPendingCancellations()
{
    const QStringList ids = pendingJobCancellations();
    if (ids.isEmpty() || !m_services.makeClient)
        return;
    auto task = flushCancellations(this, m_alive, m_services.makeClient(), ids);
    Q_UNUSED(task);
}

QCoro::Task<void> CloudImportCoordinator::flushCancellations(
    CloudImportCoordinator *self, std::shared_ptr<bool> alive,
    std::shared_ptr<CloudDigestClient> client, QStringList jobIds)
{
    // The list is the coroutine's own copy, so removing delivered ids from the store does not
    // disturb the loop. Jobs are withdrawn one after another, and an undelivered id stays stored
    // without stopping the rest.
    for (const QString &jobId : jobIds) {
        if (!*alive)
            co_return;
        const bool delivered = co_await withdraw(client, jobId);
        if (!*alive)
            co_return;
        if (delivered)
            self->removePendingCancellation(jobId);
    }
}

// ---- Books queued before a quit --------------------------------------------------------------

CloudImportCoordinator::PendingDigestStep
CloudImportCoordinator::pendingDigestStep(const QString &bookId, bool processing, bool indexCurrent,
                                          bool failed)
{
    // The order of the tests matters: a book being processed is kept even if an old failure is
    // recorded for it. With no flag set, "user-1" restarts and "shop-1" is dropped.
    if (processing)
        return PendingDigestStep::keep;
    if (indexCurrent || failed)
        return PendingDigestStep::drop;
    // Only the user's own imports are processed from this device.
    return bookId.startsWith(QLatin1String("user-")) ? PendingDigestStep::restart
                                                     : PendingDigestStep::drop;
}

void CloudImportCoordinator::resumePendingDigests()
{
    if (!m_services.defaults)
        return;
    // This copy is what the loop walks, because removePendingDigest changes the stored list on the
    // way.
    const QStringList ids = m_services.defaults->stringList(pendingDigestsKey());
    for (const QString &bookId : ids) {
        const bool processing = isProcessing(bookId);
        // The id is validated before the index lookup, and a book in progress is not looked up at
        // all.
        const bool ready = !processing && LocalBookStore::isValidBookId(bookId)
            && LocalBookStore::hasCurrentVectorIndex(bookId);
        const bool failed = !processing && !ready && failure(bookId).has_value();
        switch (pendingDigestStep(bookId, processing, ready, failed)) {
        case PendingDigestStep::keep:
            break;
        case PendingDigestStep::drop:
            removePendingDigest(bookId);
            break;
        case PendingDigestStep::restart:
            CrashReporting::actionBreadcrumb(QStringLiteral("digest.resume_queued"));
            // The "user-" prefix alone does not make an id valid; a malformed one is removed, or
            // it would come back on every pass.
            if (LocalBookStore::isValidBookId(bookId))
                startDigest(bookId);
            else
                removePendingDigest(bookId);
            break;
        }
    }
}

// ---- The original from the account -----------------------------------------------------------

QCoro::Task<std::optional<QString>> CloudImportCoordinator::fetchOriginalForDigest(QString bookId)
{
    // Asks for a sync of the book and then polls the library until the original shows up. The
    // result is nullopt when there is no sync service, the coordinator goes away, or the file does
    // not arrive in time.
    CrashReporting::actionBreadcrumb(QStringLiteral("digest.prepare.download"));
    BookBundleManager::BookSyncRequests *sync = m_services.bookSync;
    if (!sync) {
        CrashReporting::actionBreadcrumb(QStringLiteral("digest.prepare.download_failed"));
        co_return std::nullopt;
    }
    // The flag and the clock are taken before the first suspension, since members can't be read
    // afterwards without knowing that the coordinator still exists.
    const std::shared_ptr<bool> alive = m_alive;
    Clock *clock = &requiredClock(m_services.clock, "CloudImportCoordinator");
    co_await BookBundleManager::requestBookSync(bookId, *sync);
    if (!*alive)
        co_return std::nullopt;
    const ImportLibrary *library = m_services.library;
    // Twenty looks with 250 ms after each give the file about 5 seconds to arrive once the sync
    // request has returned.
    for (int look = 0; look < 20; ++look) {
        if (findOriginal(library, bookId))
            break;
        co_await clock->sleepFor(std::chrono::milliseconds(250));
        if (!*alive)
            co_return std::nullopt;
    }
    // The loop ends with a sleep after its last look, so one more look catches a file that arrived
    // during it.
    const std::optional<QString> original = findOriginal(library, bookId);
    CrashReporting::actionBreadcrumb(
        QStringLiteral("digest.prepare.downloaded original=")
        + (original ? QStringLiteral("true") : QStringLiteral("false")));
    co_return original;
}

} // namespace folivo
