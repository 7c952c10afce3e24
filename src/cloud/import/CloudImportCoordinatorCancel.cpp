/*
 * Stops the cloud work of a whole book or of a single file and clears what the coordinator holds
 * about it. cancel() turns a book id into a set of file keys and job ids, passes each key to
 * cancelFile() for the teardown, then sweeps up what is left. Both collect job ids through
 * rememberedJobIds() before deleting records, because the ids are still needed for the withdrawal
 * at the end. When the file is the running one, stopActiveRun() resets the run's shared state
 * before processNext() picks the next piece of work.
 */
#include "cloud/import/CloudImportCoordinator.h"

#include "cloud/batch/CloudBatchNotifying.h"
#include "cloud/processing/CloudDigestClient.h"
#include "library/store/LocalBookStore.h"
#include "platform/NotificationCenter.h"
#include "telemetry/CrashReporting.h"

#include <algorithm>

namespace folivo {

// ---- Cancellation ----------------------------------------------------------------------------

void CloudImportCoordinator::cancel(const QString &bookId)
{
    // Checked before anything is touched, so a book being re-imported keeps its notifications,
    // failure and queue entries.
    if (m_reimporting.contains(bookId)) {
        CrashReporting::actionBreadcrumb(QStringLiteral("import.cancel.skipped_reimport book=")
                                         + bookId);
        return;
    }
    if (m_services.withdrawNotifications)
        m_services.withdrawNotifications(bookId);
    // A repeated request keeps its first place: cancelling A, B, A leaves A, B.
    if (!m_cancellations.contains(bookId))
        m_cancellations.append(bookId);
    m_queued.remove(bookId);
    // A preparation under way ends without effect when it next looks.
    const bool wasPreparing = m_preparing.remove(bookId);
    m_preparationIDs.remove(bookId);
    if (wasPreparing)
        Q_EMIT inFlightChanged();
    if (m_services.batches)
        m_services.batches->excludeBook(bookId);
    clearFailure(bookId);
    removePendingDigest(bookId);

    // A record may name the book in either field; an empty optional never equals the id.
    const auto ofBook = [&bookId](const PendingJobRecord &r) {
        return r.existingBookId == bookId || r.previewBookId == bookId;
    };
    // The book's files on the way: its rows, queued items and the running one.
    QSet<QString> files;
    for (const Progress &p : std::as_const(m_inFlight))
        if (p.bookId == bookId)
            files.insert(p.id);
    for (const WorkItem &w : std::as_const(m_queue))
        if (w.existingBookId == bookId)
            files.insert(w.filePath);
    if (m_activeItem && m_activeItem->existingBookId == bookId)
        files.insert(m_activeItem->filePath);

    QSet<QString> jobIds = rememberedJobIds(ofBook);
    // Adds job ids held only under a file key. Files found later through resume records need no
    // such lookup, since rememberedJobIds() has already read those records.
    for (auto it = m_activeJobIDs.cbegin(); it != m_activeJobIDs.cend(); ++it)
        if (files.contains(it.key()))
            jobIds.insert(it.value());
    removePendingJobRecords(std::nullopt, std::nullopt, bookId);

    for (const PendingJobRecord &r : std::as_const(m_pendingResumeJobs))
        if (ofBook(r))
            files.insert(r.key);
    if (m_activeResumeJob && ofBook(*m_activeResumeJob))
        files.insert(m_activeResumeJob->key);
    // The set is a copy because cancelFile() changes the rows, the queue and the resume list. It
    // may also start the book's next queued file, which is in the set too and is stopped in its
    // turn.
    for (const QString &file : std::as_const(files))
        cancelFile(file);

    // Catches what cancelFile() leaves: it returns early for a file in local import and erases
    // only the first queue entry of a key.
    if (m_inFlight.removeIf([&bookId](const Progress &p) { return p.bookId == bookId; }) > 0)
        Q_EMIT inFlightChanged();
    m_queue.removeIf([&bookId](const WorkItem &w) { return w.existingBookId == bookId; });
    m_pendingResumeJobs.removeIf(ofBook);
    for (const QString &jobId : std::as_const(jobIds))
        cancelServerJob(jobId);
    if (m_services.center)
        m_services.center->post(LocalBookStore::libraryDidChange);
}

void CloudImportCoordinator::cancelFile(const QString &filePath)
{
    const QString &key = filePath;
    updateBatchMember(key, CloudImportBatches::Outcome::cancelled);
    // The file's book, wherever the file stands, leaves the pending digests.
    std::optional<QString> book = m_previewBookIDs.contains(key)
        ? std::optional(m_previewBookIDs.value(key))
        : std::nullopt;
    // Later sources override earlier ones: if the preview map says A and the file's row says B, B
    // is used.
    for (const WorkItem &w : std::as_const(m_queue))
        if (w.filePath == key && w.existingBookId)
            book = w.existingBookId;
    if (m_activeItem && m_activeItem->filePath == key && m_activeItem->existingBookId)
        book = m_activeItem->existingBookId;
    for (const Progress &p : std::as_const(m_inFlight))
        if (p.id == key && p.bookId)
            book = p.bookId;
    // Its notifications go with it; the book is the one the import knows
    // for the file (reading the whole file for its id is no work for here).
    if (book) {
        if (m_services.withdrawNotifications)
            m_services.withdrawNotifications(*book);
        removePendingDigest(*book);
    }

    QSet<QString> jobIds
        = rememberedJobIds([&key](const PendingJobRecord &r) { return r.key == key; });
    // The set merges an id found both here and in a record, so it is withdrawn once.
    if (m_activeJobIDs.contains(key))
        jobIds.insert(m_activeJobIDs.take(key));
    removePendingJobRecords(key, std::nullopt, std::nullopt);

    // Still in its local import: the hand-off finds its import id gone,
    // keeps nothing and deletes the staged copy.
    if (m_localImportIDs.remove(key) > 0) {
        m_localImportTokens.take(key).cancel();
        removeRow(key);
        return;
    }

    // A restart or reconnect waiting for its time, or a parked file, ends here.
    cancelReconnectTask(key);
    m_waitingServiceItems.remove(key);
    // Without an entry both counts read as 0, so the same path imported again starts with its full
    // allowance of retries.
    m_networkRetries.remove(key);
    m_reconnectAttempts.remove(key);
    const auto queued = std::find_if(m_queue.begin(), m_queue.end(),
                                     [&key](const WorkItem &w) { return w.filePath == key; });
    if (queued != m_queue.end())
        m_queue.erase(queued);
    const auto waiting = std::find_if(m_pendingResumeJobs.begin(), m_pendingResumeJobs.end(),
                                      [&key](const PendingJobRecord &r) { return r.key == key; });
    if (waiting != m_pendingResumeJobs.end())
        m_pendingResumeJobs.erase(waiting);
    removeRow(key);
    m_previewBookIDs.remove(key);
    removeTemporaryImportCopy(filePath);

    // The file has already left the queue and the resume list, so processNext() cannot pick it up
    // again from there.
    if ((m_activeItem && m_activeItem->filePath == key)
        || (m_activeResumeJob && m_activeResumeJob->key == key)) {
        stopActiveRun();
        processNext();
    }
    for (const QString &jobId : std::as_const(jobIds))
        cancelServerJob(jobId);
}

QSet<QString> CloudImportCoordinator::rememberedJobIds(
    const std::function<bool(const PendingJobRecord &)> &matches) const
{
    QSet<QString> jobIds;
    const std::optional<QString> user = currentUser();
    // Without a signed-in user only the jobs held in memory are searched.
    if (user && !user->isEmpty()) {
        for (const PendingJobRecord &r : loadPendingJobs(*user))
            if (matches(r))
                jobIds.insert(r.jobId);
    }
    for (const PendingJobRecord &r : std::as_const(m_pendingResumeJobs))
        if (matches(r))
            jobIds.insert(r.jobId);
    if (m_activeResumeJob && matches(*m_activeResumeJob))
        jobIds.insert(m_activeResumeJob->jobId);
    return jobIds;
}

void CloudImportCoordinator::stopActiveRun()
{
    // The members are emptied before either cancel call, so code that reacts to it at once finds
    // no active run. Starting the next item is left to the caller.
    const std::shared_ptr<CloudDigestClient> client = std::exchange(m_currentClient, nullptr);
    const CancellationToken task = std::exchange(m_currentTask, CancellationToken());
    m_currentRunID.reset();
    m_activeItem.reset();
    m_activeResumeJob.reset();
    m_isProcessing = false;
    // The client withdraws its upload and job at the service; the run then
    // ends as a cancellation.
    if (client)
        client->cancel();
    task.cancel();
}

} // namespace folivo
