/*
 * Runs cloud imports one at a time, from the queue to an installed book or a handled failure.
 * processNext prefers a remembered job to a queued file; startResumeRun or startRun prepares the
 * Run and its row, and launchRun starts runItem, which resumes or uploads and then installs the
 * downloaded package. While that coroutine waits, progress and the new job's id come back through
 * callbacks that find their row by the run's key. The current-run members belong to one run until
 * finishRun clears them and calls processNext again, which keeps the queue moving.
 */
#include "cloud/import/CloudImportRun.h"

#include "cloud/batch/CloudBatchNotifying.h"
#include "cloud/processing/CloudDigestClient.h"
#include "design/DataSizeText.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

namespace folivo {

QString cloudImportText(const char *text)
{
    // The context is the same as that of resumeText, so equal strings in both places share one
    // translation.
    return QCoreApplication::translate("CloudImportCoordinator", text);
}

void printCloudImportLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Flushed at once because stdout is buffered when it goes to a pipe or a file, and the line
    // would otherwise show up late.
    std::fflush(stdout);
}

bool sameImportAccount(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Two missing accounts count as the same, but a missing account and an empty string do not.
    return a == b;
}

std::optional<QString> CloudImportCoordinator::currentUser() const
{
    if (!m_services.account.currentUserId)
        return std::nullopt;
    return m_services.account.currentUserId();
}

QDateTime CloudImportCoordinator::now() const
{
    return requiredClock(m_services.clock, "CloudImportCoordinator").now();
}
// ---- The queue -------------------------------------------------------------------------------

void CloudImportCoordinator::processNext()
{
    // A call during a run does nothing, because finishRun calls again when the run ends. Without a
    // client factory the entries stay queued.
    if (m_isProcessing || !m_services.makeClient)
        return;
    // Remembered jobs go first: the service already has them, while a queued file still has to be
    // uploaded.
    if (!m_pendingResumeJobs.isEmpty()) {
        const PendingJobRecord record = m_pendingResumeJobs.takeFirst();
        m_activeResumeJob = record;
        // Set before the run starts, since its coroutine begins at once and a nested call to
        // processNext must find the slot taken.
        m_isProcessing = true;
        startResumeRun(record);
        return;
    }
    if (m_queue.isEmpty()) {
        m_activeItem.reset();
        m_activeResumeJob.reset();
        return;
    }
    const WorkItem item = m_queue.takeFirst();
    // Kept for the whole run because the item has left the queue, and the duplicate checks of the
    // resume pass would no longer find the file there.
    m_activeItem = item;
    m_isProcessing = true;
    CrashReporting::actionBreadcrumb(QStringLiteral("import.upload.start book=")
                                     + item.existingBookId.value_or(QStringLiteral("nil")));
    startRun(item);
}

void CloudImportCoordinator::scheduleFinishRun(const QUuid &runId)
{
    const std::shared_ptr<bool> alive = m_alive;
    // The zero timer lets runItem return to the event loop first. Called directly, finishRun would
    // start the next run inside the ending one, and a row of quick failures would nest ever
    // deeper.
    QTimer::singleShot(0, this, [this, alive, runId] {
        if (*alive)
            finishRun(runId);
    });
}

void CloudImportCoordinator::finishRun(const QUuid &runId)
{
    // A late finish of an earlier run must not clear the state of the run that has since taken its
    // place.
    if (!m_currentRunID || *m_currentRunID != runId)
        return;
    m_currentRunID.reset();
    m_isProcessing = false;
    m_currentClient.reset();
    m_currentTask = CancellationToken();
    m_activeItem.reset();
    m_activeResumeJob.reset();
    // Called last, because it fills the members cleared above for the next run.
    processNext();
}

// Looks once, six seconds after being armed, and reports a book that is neither processing, failed
// nor indexed by then. It only reports and starts nothing itself.
void CloudImportCoordinator::armNoProgressWatchdog(const QString &bookId)
{
    Clock *clock = m_services.clock;
    if (!clock)
        return;
    const std::shared_ptr<bool> alive = m_alive;
    auto watch = [](CloudImportCoordinator *self, std::shared_ptr<bool> alive, Clock *clock,
                    QString bookId) -> QCoro::Task<void> {
        co_await clock->sleepFor(std::chrono::seconds(6));
        if (!*alive || self->isProcessing(bookId) || self->failure(bookId)
            || LocalBookStore::hasCurrentVectorIndex(bookId))
            co_return;
        const std::optional<QString> original = self->originalFilePath(bookId);
        const auto flag
            = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
        const QString detail
            = QStringLiteral("queue=%1 inFlight=%2 preparing=%3 original=%4 processing=%5")
                  .arg(self->m_queue.size())
                  .arg(self->m_inFlight.size())
                  .arg(flag(false))
                  .arg(original ? QFileInfo(*original).fileName() : QStringLiteral("nil"))
                  .arg(flag(self->m_isProcessing));
        CrashReporting::captureWarning(QStringLiteral("digest.no_progress"), detail);
        Q_EMIT self->digestStalled(bookId, detail);
    };
    auto task = watch(this, alive, clock, bookId);
    Q_UNUSED(task);
}

// ---- A run -----------------------------------------------------------------------------------

void CloudImportCoordinator::startRun(const WorkItem &item)
{
    auto run = std::make_shared<Run>();
    run->item = item;
    run->key = item.filePath;
    run->filename = QFileInfo(item.filePath).fileName();
    // The account is fixed at the start, so that job creation and installation can tell when the
    // user has changed since.
    run->account = currentUser();

    // A row that already stands for the same library book is reused even if its key is another
    // path, so the book is not listed twice.
    const auto row = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const Progress &p) {
        return p.id == run->key || (item.existingBookId && p.bookId == item.existingBookId);
    });
    if (row != m_inFlight.end()) {
        row->stageText = cloudImportText("Uploading");
        row->showsPercent = true;
        // This is a fresh upload, so whatever an earlier attempt had reached no longer applies.
        row->fraction = 0;
    } else {
        Progress fresh;
        fresh.id = run->key;
        fresh.filename = run->filename;
        fresh.stageText = cloudImportText("Uploading");
        fresh.bookId = item.existingBookId;
        fresh.showsPercent = true;
        m_inFlight.append(fresh);
    }
    Q_EMIT inFlightChanged();

    launchRun(run);
}

void CloudImportCoordinator::launchRun(const std::shared_ptr<Run> &run)
{
    // Each run gets its own client and id. The current-run members must be set before runItem is
    // called, because the coroutine runs at once up to its first suspension.
    run->client = m_services.makeClient();
    run->runId = QUuid::createUuid();
    m_currentClient = run->client;
    m_currentTask = run->token;
    m_currentRunID = run->runId;
    auto task = runItem(this, m_alive, run);
    Q_UNUSED(task);
}

void CloudImportCoordinator::startResumeRun(const PendingJobRecord &record)
{
    // Builds a run around a job the service already has. With resumedJobId set, runItem skips
    // batch registration, the re-import and the upload.
    auto run = std::make_shared<Run>();
    run->item = WorkItem { record.key, record.existingBookId, record.batchId };
    run->resumedJobId = record.jobId;
    run->key = record.key;
    run->filename = record.filename;
    // The account comes from the record, not from the current user, so a job picked up after a
    // switch is stopped by installResult instead of being installed for the wrong user.
    run->account = record.accountID;
    // Entered here because no job-created callback comes for a resumed job.
    m_activeJobIDs.insert(record.key, record.jobId);

    const auto row = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                  [&](const Progress &p) { return p.id == record.key; });
    if (row == m_inFlight.end()) {
        Progress fresh;
        fresh.id = record.key;
        fresh.filename = record.filename;
        fresh.stageText = cloudImportText("Digesting");
        fresh.fraction = 0.05;
        fresh.bookId = record.existingBookId ? record.existingBookId : record.previewBookId;
        fresh.showsPercent = true;
        m_inFlight.append(fresh);
        Q_EMIT inFlightChanged();
    }

    launchRun(run);
}

QCoro::Task<void> CloudImportCoordinator::onJobCreated(CloudImportCoordinator *self,
                                                       std::shared_ptr<bool> alive,
                                                       std::shared_ptr<Run> run, QString jobId)
{
    // Wraps the plain handler in a Task, which is what the client's job-created callback has to
    // return.
    if (*alive)
        self->handleJobCreated(*run, jobId);
    co_return;
}

QCoro::Task<void> CloudImportCoordinator::runItem(CloudImportCoordinator *self,
                                                  std::shared_ptr<bool> alive,
                                                  std::shared_ptr<Run> run)
{
    // Each stage below runs only while error is empty, so the first failure skips the rest and
    // reaches the single exit at the end. Only a vanished coordinator leaves earlier, as there is
    // then nothing to finish.
    std::optional<CloudRunError> error;
    std::optional<QString> packagePath;
    const WorkItem &item = run->item;

    // The batch has to be known to the service before one of its files is uploaded under its id; a
    // resumed job is past that point.
    if (!run->resumedJobId && item.batchId && self->m_services.batches) {
        QString batchId = *item.batchId;
        CancellationToken token = run->token;
        const CloudStatus registered
            = co_await self->m_services.batches->ensureRegistered(std::move(batchId), token);
        if (!*alive)
            co_return;
        if (!registered)
            error = CloudRunError::digest(registered.failure());
    }
    if (!error && !run->resumedJobId && !item.existingBookId) {
        QString path = item.filePath;
        const Expected<std::optional<QString>> restored = co_await self->reimport(std::move(path));
        if (!*alive)
            co_return;
        if (!restored)
            error = CloudRunError::other(restored.error());
    }
    // The run may have been cancelled during the waits above, so the token is checked before the
    // client is put to work.
    if (!error && run->token.isCancelled())
        error = CloudRunError::cancelled();

    if (!error) {
        const std::shared_ptr<CloudDigestClient> client = run->client;
        CloudDigestClient::Progress progress
            = [self, alive, key = run->key](const CloudDigestProgress &event) {
                  if (*alive)
                      self->applyProgress(event, key);
              };
        CancellationToken token = run->token;
        // Only a starting value; both branches below replace it.
        CloudResult<QString> result = CloudDigestFailure::cancelled();
        if (run->resumedJobId) {
            QString jobId = *run->resumedJobId;
            result = co_await client->resumeJob(std::move(jobId), std::move(progress), token);
        } else {
            // Holding the run keeps its data alive for as long as the client may call back.
            CloudDigestClient::JobCreated created = [self, alive, run](const QString &jobId) {
                return onJobCreated(self, alive, run, jobId);
            };
            QString path = item.filePath;
            std::optional<QString> batchId = item.batchId;
            result = co_await client->digestFile(std::move(path), std::move(batchId),
                                                 std::move(created), std::move(progress), token);
        }
        if (!*alive)
            co_return;
        if (result)
            packagePath = *result;
        else
            error = CloudRunError::digest(result.failure());
    }

    if (!error && packagePath) {
        // The id is looked for in order of cost: the library's book, then the preview's, and only
        // then by hashing the whole file.
        std::optional<QString> bookId = item.existingBookId;
        if (!bookId && self->m_previewBookIDs.contains(run->key))
            bookId = self->m_previewBookIDs.value(run->key);
        if (!bookId) {
            // A resumed job whose file is still there may go on without its
            // identity; any other file must be read to know its book.
            const bool resumedWithFile = run->resumedJobId && QFileInfo(item.filePath).isFile();
            const QString path = item.filePath;
            QFuture<BookIdentityResult> hashing
                = QtConcurrent::run([path] { return BookIdentity::userBookId(path); });
            const BookIdentityResult identity = co_await hashing;
            if (!*alive)
                co_return;
            // When the file of a resumed job can't be read, the id stays empty; installResult then
            // compares nothing and takes the id the import returns.
            if (identity)
                bookId = identity.value();
            else if (!resumedWithFile)
                error = CloudRunError::other(Error(QStringLiteral("folivo.bookIdentity"), 1,
                                                   cloudImportText("The file couldn't be read.")));
        }
        if (!error) {
            QString package = *packagePath;
            const std::optional<CloudRunError> installed
                = co_await installResult(self, alive, run, std::move(package), bookId);
            if (!*alive)
                co_return;
            error = installed;
        }
    }

    // The error is handled while this run is still the current one. Finishing comes after it, on
    // success and failure alike, or the queue would stop here.
    if (error)
        self->handleRunError(*run, *error);
    self->scheduleFinishRun(run->runId);
}

void CloudImportCoordinator::applyProgress(const CloudDigestProgress &event, const QString &key)
{
    const auto row = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                  [&key](const Progress &p) { return p.id == key; });
    if (row == m_inFlight.end())
        return;
    // Any sign of the run moving on starts the reconnect waits afresh.
    using Case = CloudDigestProgress::Case;
    // The closing stages do not reset the count. A resumed job may report them each time, and a
    // download that keeps failing would then never reach the attempt limit.
    const bool finished = event.kind == Case::processing
        && (event.stage == QLatin1String("completed") || event.stage == QLatin1String("duplicate"));
    if ((event.kind == Case::uploading || event.kind == Case::processing) && !finished)
        m_reconnectAttempts.remove(key);
    applyProgressEvent(*row, event);
    Q_EMIT inFlightChanged();
}

void CloudImportCoordinator::applyProgressEvent(Progress &row, const CloudDigestProgress &event)
{
    using Case = CloudDigestProgress::Case;
    // The bar is shared out between upload, 0 to 0.05, and processing, 0.05 to 0.95; downloading
    // and saving each start again on their own scale.
    const double current = row.fraction;
    switch (event.kind) {
    case Case::uploading:
        row.stageText = cloudImportText("Uploading");
        row.showsPercent = event.fraction > 0;
        // Half of the upload gives 0.5 * 0.05 = 0.025.
        row.fraction = std::clamp(event.fraction * 0.05, 0.0, 1.0);
        break;
    case Case::processing:
        // "Queued" is shown only while the bar is still within the upload share; after a reconnect
        // further on, the row keeps saying "Digesting" instead of seeming to fall back.
        if (event.stage == QLatin1String("queued") && current <= 0.05) {
            row.stageText = cloudImportText("Queued");
            row.showsPercent = false;
        } else {
            row.stageText = cloudImportText("Digesting");
            row.showsPercent = true;
            // A processing fraction of 0.5 gives 0.05 + 0.45 = 0.5. The larger value wins, so a
            // bar already at 0.7 stays there when a resumed job reports less.
            row.fraction = std::max(current, std::clamp(0.05 + 0.9 * event.fraction, 0.0, 1.0));
        }
        break;
    case Case::downloading:
        row.showsPercent = false;
        if (event.fraction >= 1) {
            row.stageText = cloudImportText("Saving to library");
            // Back to zero because applySavingProgress only ever raises the value, and saving
            // would otherwise show no movement.
            row.fraction = 0;
        } else {
            row.stageText = cloudImportText("Downloading results");
            row.fraction = std::clamp(event.fraction, 0.0, 1.0);
        }
        break;
    case Case::downloadedBytes:
        row.showsPercent = false;
        // Without a positive total no share can be worked out, so the text shows the amount
        // received and the fraction stays as it was.
        if (event.total && *event.total > 0) {
            // 512 of 2048 bytes give 0.25 and the text "25%"; the percentage is cut, not rounded,
            // so 99.9 shows as 99.
            const double f = std::clamp(double(event.received) / double(*event.total), 0.0, 1.0);
            row.stageText = cloudImportText("Downloading results (%1%)").arg(qint64(f * 100.0));
            row.fraction = f;
        } else {
            row.stageText = cloudImportText("Downloading results (%1)")
                                .arg(DataSizeText::format(event.received));
        }
        break;
    case Case::reconnecting:
        // The fraction is left untouched, so the bar can go on from there once the connection is
        // back.
        row.stageText = cloudImportText("Reconnecting");
        row.showsPercent = false;
        break;
    }
}

// Attaches a newly created job to its run and writes the record from which resumePendingJobs can
// pick it up after a quit or a lost connection.
void CloudImportCoordinator::handleJobCreated(const Run &run, const QString &jobId)
{
    CrashReporting::actionBreadcrumb(QStringLiteral("import.upload.job_created"));
    // A job of another account's run is neither attached nor remembered.
    if (!sameImportAccount(currentUser(), run.account))
        return;
    const std::optional<QString> canonical
        = run.client ? run.client->currentCanonicalBookId() : std::nullopt;
    const std::optional<QString> preview = m_previewBookIDs.contains(run.key)
        ? std::optional(m_previewBookIDs.value(run.key))
        : std::nullopt;
    m_activeJobIDs.insert(run.key, jobId);
    if (run.item.batchId && m_services.batches)
        m_services.batches->recordJobCreated(run.key, jobId, *run.item.batchId);
    // The service now has a job for this book, so the list of waiting digests must not start it a
    // second time.
    if (const std::optional<QString> book
        = run.item.existingBookId ? run.item.existingBookId : preview)
        removePendingDigest(*book);

    const std::optional<QString> account = run.account ? run.account : currentUser();
    // Records are stored per account, so without one there is no place to keep the job.
    if (!account || account->isEmpty())
        return;
    PendingJobRecord record;
    record.jobId = jobId;
    record.key = run.key;
    record.filename = run.filename;
    record.existingBookId = run.item.existingBookId;
    record.previewBookId = preview;
    record.canonicalBookId = canonical;
    record.accountID = *account;
    record.createdAt = now();
    record.batchId = run.item.batchId;
    if (!record.isUsable())
        return;
    QList<PendingJobRecord> records = loadPendingJobs(*account);
    // A file has at most one remembered job: the new record replaces any with the same job id and
    // also an older job of the same file.
    records.removeIf(
        [&](const PendingJobRecord &r) { return r.jobId == jobId || r.key == run.key; });
    records.append(record);
    savePendingJobs(records, *account);
}

} // namespace folivo
