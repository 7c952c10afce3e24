#include "cloud/import/CloudImportCoordinator.h"

#include "cloud/batch/CloudBatchNotifying.h"
#include "cloud/processing/CloudDigestClient.h"
#include "design/DataSizeText.h"
#include "import/ImportBreadcrumbs.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

namespace folivo {

// What one run carries: the work, its identity and its client.
struct CloudImportCoordinator::Run
{
    QUuid runId;
    WorkItem item;
    std::optional<QString> resumedJobId; // a remembered job followed again
    QString key;
    QString filename;
    std::optional<QString> account;
    std::shared_ptr<CloudDigestClient> client;
    CancellationToken token;
};

namespace {

const QString pendingJobsPrefix = QStringLiteral("folivo.cloudImport.pendingJobs.");
const QString failureCountPrefix = QStringLiteral("cloudFailureCount.");
const QString didBecomeReady = QStringLiteral("folivo.cloudDigest.didBecomeReady");

QString localized(const char *text)
{
    return QCoreApplication::translate("CloudImportCoordinator", text);
}

// A run's steps are information, quiet unless QT_LOGGING_RULES asks
// ("folivo.cloud.import.info=true"); its failures are printed.
Q_LOGGING_CATEGORY(lcCloudImport, "folivo.cloud.import")

void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

bool sameAccount(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a == b;
}

} // namespace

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

// ---- Failure publication ---------------------------------------------------------------------

std::optional<CloudImportCoordinator::Failure>
CloudImportCoordinator::failure(const QString &bookId) const
{
    if (isProcessing(bookId))
        return std::nullopt;
    if (m_failure && m_failureOwner == currentUser()) {
        if (m_failure->bookId == bookId)
            return m_failure;
        const std::optional<QString> original = originalFilePath(bookId);
        if (original && m_failure->filePath == *original)
            return m_failure;
    }
    std::optional<Failure> stored = storedFailure(bookId);
    if (!stored || LocalBookStore::hasCurrentVectorIndex(bookId))
        return std::nullopt;
    return stored;
}

void CloudImportCoordinator::clearFailure(const QString &bookId)
{
    if (m_services.defaults)
        m_services.defaults->remove(failureKey(bookId));
    if (!m_failure)
        return;
    if (m_failure->bookId == bookId) {
        setFailure(std::nullopt);
        return;
    }
    const std::optional<QString> original = originalFilePath(bookId);
    if (original && m_failure->filePath == *original)
        setFailure(std::nullopt);
}

bool CloudImportCoordinator::claimFailurePopup()
{
    if (m_failureSerial == m_popupClaimedSerial)
        return false;
    m_popupClaimedSerial = m_failureSerial;
    return true;
}

std::optional<CloudImportCoordinator::Progress>
CloudImportCoordinator::progress(const QString &bookId) const
{
    for (const Progress &row : m_inFlight) {
        if (row.bookId == bookId)
            return row;
    }
    if (m_inFlight.isEmpty())
        return std::nullopt;
    if (const std::optional<QString> original = originalFilePath(bookId)) {
        for (const Progress &row : m_inFlight) {
            if (row.id == *original)
                return row;
        }
    }
    return std::nullopt;
}

// ---- Remembered jobs -------------------------------------------------------------------------

QString CloudImportCoordinator::pendingJobsKey(const QString &accountId) const
{
    return pendingJobsPrefix + accountId;
}

QList<CloudImportCoordinator::PendingJobRecord>
CloudImportCoordinator::loadPendingJobs(const QString &accountId) const
{
    if (!m_services.defaults || accountId.isEmpty())
        return {};
    const QByteArray data = m_services.defaults->data(pendingJobsKey(accountId));
    if (data.isEmpty())
        return {};
    const std::optional<QList<PendingJobRecord>> records = PendingJobRecord::listFromJson(data);
    if (!records)
        return {};
    QList<PendingJobRecord> kept;
    for (const PendingJobRecord &record : *records) {
        if (record.accountID == accountId && record.isUsable())
            kept.append(record);
    }
    return kept;
}

void CloudImportCoordinator::savePendingJobs(const QList<PendingJobRecord> &records,
                                             const QString &accountId)
{
    if (!m_services.defaults || accountId.isEmpty())
        return;
    if (records.isEmpty())
        m_services.defaults->remove(pendingJobsKey(accountId));
    else
        m_services.defaults->setValue(pendingJobsKey(accountId),
                                      PendingJobRecord::listToJson(records));
}

bool CloudImportCoordinator::hasPendingJob(const QString &key) const
{
    return rememberedJob(key).has_value();
}

std::optional<CloudImportCoordinator::PendingJobRecord>
CloudImportCoordinator::rememberedJob(const QString &key) const
{
    const std::optional<QString> user = currentUser();
    if (!user || user->isEmpty())
        return std::nullopt;
    const QList<PendingJobRecord> records = loadPendingJobs(*user);
    const auto record = std::find_if(records.cbegin(), records.cend(),
                                     [&key](const PendingJobRecord &r) { return r.key == key; });
    if (record == records.cend())
        return std::nullopt;
    return *record;
}

void CloudImportCoordinator::removePendingJobRecords(const std::optional<QString> &key,
                                                     const std::optional<QString> &jobId,
                                                     const std::optional<QString> &bookId)
{
    const auto matches = [&](const PendingJobRecord &r) {
        return (key && r.key == *key) || (jobId && r.jobId == *jobId)
            || (bookId && (r.existingBookId == *bookId || r.previewBookId == *bookId));
    };
    const auto dropFrom = [&](const QString &account) {
        QList<PendingJobRecord> records = loadPendingJobs(account);
        if (records.removeIf(matches) > 0)
            savePendingJobs(records, account);
    };
    const std::optional<QString> user = currentUser();
    if (user && !user->isEmpty())
        dropFrom(*user);
    if (m_activeResumeJob && m_activeResumeJob->accountID != user)
        dropFrom(m_activeResumeJob->accountID);
}

std::optional<QString> CloudImportCoordinator::activeJobId(const QString &key) const
{
    if (!m_activeJobIDs.contains(key))
        return std::nullopt;
    return m_activeJobIDs.value(key);
}

// ---- The queue -------------------------------------------------------------------------------

void CloudImportCoordinator::processNext()
{
    if (m_isProcessing || !m_services.makeClient)
        return;
    if (!m_pendingResumeJobs.isEmpty()) {
        const PendingJobRecord record = m_pendingResumeJobs.takeFirst();
        m_activeResumeJob = record;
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
    m_activeItem = item;
    m_isProcessing = true;
    CrashReporting::actionBreadcrumb(QStringLiteral("import.upload.start book=")
                                     + item.existingBookId.value_or(QStringLiteral("nil")));
    startRun(item);
}

void CloudImportCoordinator::scheduleFinishRun(const QUuid &runId)
{
    const std::shared_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, this, [this, alive, runId] {
        if (*alive)
            finishRun(runId);
    });
}

void CloudImportCoordinator::finishRun(const QUuid &runId)
{
    if (!m_currentRunID || *m_currentRunID != runId)
        return;
    m_currentRunID.reset();
    m_isProcessing = false;
    m_currentClient.reset();
    m_currentTask = CancellationToken();
    m_activeItem.reset();
    m_activeResumeJob.reset();
    processNext();
}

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
    run->account = currentUser();

    const auto row = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const Progress &p) {
        return p.id == run->key || (item.existingBookId && p.bookId == item.existingBookId);
    });
    if (row != m_inFlight.end()) {
        row->stageText = localized("Uploading");
        row->showsPercent = true;
        row->fraction = 0;
    } else {
        Progress fresh;
        fresh.id = run->key;
        fresh.filename = run->filename;
        fresh.stageText = localized("Uploading");
        fresh.bookId = item.existingBookId;
        fresh.showsPercent = true;
        m_inFlight.append(fresh);
    }
    Q_EMIT inFlightChanged();

    launchRun(run);
}

void CloudImportCoordinator::launchRun(const std::shared_ptr<Run> &run)
{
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
    auto run = std::make_shared<Run>();
    run->item = WorkItem { record.key, record.existingBookId, record.batchId };
    run->resumedJobId = record.jobId;
    run->key = record.key;
    run->filename = record.filename;
    run->account = record.accountID;
    m_activeJobIDs.insert(record.key, record.jobId);

    const auto row = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                  [&](const Progress &p) { return p.id == record.key; });
    if (row == m_inFlight.end()) {
        Progress fresh;
        fresh.id = record.key;
        fresh.filename = record.filename;
        fresh.stageText = localized("Digesting");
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
    if (*alive)
        self->handleJobCreated(*run, jobId);
    co_return;
}

QCoro::Task<void> CloudImportCoordinator::runItem(CloudImportCoordinator *self,
                                                  std::shared_ptr<bool> alive,
                                                  std::shared_ptr<Run> run)
{
    std::optional<CloudRunError> error;
    std::optional<QString> packagePath;
    const WorkItem &item = run->item;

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
        CloudResult<QString> result = CloudDigestFailure::cancelled();
        if (run->resumedJobId) {
            QString jobId = *run->resumedJobId;
            result = co_await client->resumeJob(std::move(jobId), std::move(progress), token);
        } else {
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
            if (identity)
                bookId = identity.value();
            else if (!resumedWithFile)
                error = CloudRunError::other(Error(QStringLiteral("folivo.bookIdentity"), 1,
                                                   localized("The file couldn't be read.")));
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
    const double current = row.fraction;
    switch (event.kind) {
    case Case::uploading:
        row.stageText = localized("Uploading");
        row.showsPercent = event.fraction > 0;
        row.fraction = std::clamp(event.fraction * 0.05, 0.0, 1.0);
        break;
    case Case::processing:
        if (event.stage == QLatin1String("queued") && current <= 0.05) {
            row.stageText = localized("Queued");
            row.showsPercent = false;
        } else {
            row.stageText = localized("Digesting");
            row.showsPercent = true;
            row.fraction = std::max(current, std::clamp(0.05 + 0.9 * event.fraction, 0.0, 1.0));
        }
        break;
    case Case::downloading:
        row.showsPercent = false;
        if (event.fraction >= 1) {
            row.stageText = localized("Saving to library");
            row.fraction = 0;
        } else {
            row.stageText = localized("Downloading results");
            row.fraction = std::clamp(event.fraction, 0.0, 1.0);
        }
        break;
    case Case::downloadedBytes:
        row.showsPercent = false;
        if (event.total && *event.total > 0) {
            const double f = std::clamp(double(event.received) / double(*event.total), 0.0, 1.0);
            row.stageText = localized("Downloading results (%1%)").arg(qint64(f * 100.0));
            row.fraction = f;
        } else {
            row.stageText
                = localized("Downloading results (%1)").arg(DataSizeText::format(event.received));
        }
        break;
    case Case::reconnecting:
        row.stageText = localized("Reconnecting");
        row.showsPercent = false;
        break;
    }
}

void CloudImportCoordinator::handleJobCreated(const Run &run, const QString &jobId)
{
    CrashReporting::actionBreadcrumb(QStringLiteral("import.upload.job_created"));
    // A job of another account's run is neither attached nor remembered.
    if (!sameAccount(currentUser(), run.account))
        return;
    const std::optional<QString> canonical
        = run.client ? run.client->currentCanonicalBookId() : std::nullopt;
    const std::optional<QString> preview = m_previewBookIDs.contains(run.key)
        ? std::optional(m_previewBookIDs.value(run.key))
        : std::nullopt;
    m_activeJobIDs.insert(run.key, jobId);
    if (run.item.batchId && m_services.batches)
        m_services.batches->recordJobCreated(run.key, jobId, *run.item.batchId);
    if (const std::optional<QString> book
        = run.item.existingBookId ? run.item.existingBookId : preview)
        removePendingDigest(*book);

    const std::optional<QString> account = run.account ? run.account : currentUser();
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
    records.removeIf(
        [&](const PendingJobRecord &r) { return r.jobId == jobId || r.key == run.key; });
    records.append(record);
    savePendingJobs(records, *account);
}

// ---- Installation ----------------------------------------------------------------------------

void CloudImportCoordinator::applySavingProgress(const QString &key, double fraction)
{
    const auto row = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                  [&key](const Progress &p) { return p.id == key; });
    if (row == m_inFlight.end())
        return;
    row->stageText = localized("Saving to library");
    row->showsPercent = true;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (clamped >= row->fraction)
        row->fraction = clamped;
    Q_EMIT inFlightChanged();
}

QCoro::Task<std::optional<CloudRunError>>
CloudImportCoordinator::installResult(CloudImportCoordinator *self, std::shared_ptr<bool> alive,
                                      std::shared_ptr<Run> run, QString packagePath,
                                      std::optional<QString> bookId)
{
    if (!sameAccount(self->currentUser(), run->account))
        co_return CloudRunError::cancelled();
    const QString source = run->item.filePath;

    bool checkIdentity = bookId.has_value();
    bool keptAsEpub = false;
    if (checkIdentity && QFileInfo(source).suffix().toLower() == QLatin1String("epub")) {
        // The library keeps Kindle books as EPUB files, whose bytes are not
        // the book's.
        const QString folder = LocalBookStore::libraryDirectory();
        LocalBookStore::ensureDirectory(folder);
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadOrRebuildMeta(
            *bookId, QDir(folder).filePath(*bookId + QStringLiteral(".json")));
        const QString format = meta ? meta->format.value_or(QString()).toLower() : QString();
        if (format == QLatin1String("mobi") || format == QLatin1String("azw3")
            || format == QLatin1String("azw"))
            keptAsEpub = true;
        checkIdentity = !keptAsEpub;
    }
    // A Kindle book's result must be the EPUB that was sent before it is
    // named after the library's book; any other book's, the book itself.
    std::optional<QString> sentBookId;
    if ((checkIdentity || keptAsEpub) && QFileInfo(source).isFile()) {
        QFuture<BookIdentityResult> hashing
            = QtConcurrent::run([source] { return BookIdentity::userBookId(source); });
        const BookIdentityResult identity = co_await hashing;
        if (!*alive)
            co_return CloudRunError::cancelled();
        if (!identity)
            co_return CloudRunError::other(Error(QStringLiteral("folivo.bookIdentity"), 1,
                                                 localized("The file couldn't be read.")));
        if (checkIdentity && identity.value() != *bookId)
            co_return CloudRunError::other(CloudFailureText::identityMismatchBeforeImport());
        sentBookId = identity.value();
    }

    QElapsedTimer timer;
    timer.start();
    BookBundleManager::OfflinePackageImport request;
    request.packagePath = packagePath;
    request.isCloudCopy = true;
    request.expectedBookId = bookId;
    // The service names the result after the EPUB it was sent: it is the
    // library's Kindle book all the same.
    if (keptAsEpub) {
        request.installAsBookId = bookId;
        request.expectedPackageBookId = sentBookId;
    }
    request.keepLibraryTitle = bookId.has_value();
    request.expectedUserId = run->account;
    request.reviveDeleted = true;
    const QString key = run->key;
    request.progress = [self, alive, key](double fraction) {
        if (*alive)
            self->applySavingProgress(key, fraction);
    };
    PackageImport importPackage = self->m_services.importPackage;
    if (!importPackage)
        importPackage = &BookBundleManager::importOfflinePackage;
    const Expected<QString> imported = co_await importPackage(std::move(request));
    if (!*alive)
        co_return CloudRunError::cancelled();
    if (!imported) {
        const Error &cause = imported.error();
        printLine(QStringLiteral("[folivo:cloud-import] bundle import failed: ")
                  + cause.localizedDescription);
        ImportBreadcrumbs::action(QStringLiteral("import.bundle.failed code=%1 book=%2 error=%3")
                                      .arg(CloudFailureText::bundleFailureCode(cause),
                                           bookId.value_or(QStringLiteral("-")),
                                           cause.localizedDescription.left(300)));
        QFile::remove(packagePath);
        co_return CloudRunError::bundleImport(cause);
    }
    qCInfo(lcCloudImport).noquote()
        << QStringLiteral("[folivo:cloud-import] saved to library: seconds=")
            + QString::number(double(timer.elapsed()) / 1000.0);
    if (bookId && *imported != *bookId)
        co_return CloudRunError::other(CloudFailureText::identityMismatchAfterImport());
    QFile::remove(packagePath);
    self->removeTemporaryImportCopy(source);
    self->finishInstalledBook(run->account, *imported, key);
    co_return std::nullopt;
}

void CloudImportCoordinator::finishInstalledBook(const std::optional<QString> &account,
                                                 const QString &bookId, const QString &key)
{
    if (!sameAccount(currentUser(), account))
        return;
    clearFailure(bookId);
    if (m_services.defaults)
        m_services.defaults->remove(failureCountPrefix + bookId);
    tellDigestResult(key, bookId, true);
    clearRunState(key);
    updateBatchMember(key, CloudImportBatches::Outcome::ready, bookId);
    if (m_services.center) {
        m_services.center->post(LocalBookStore::libraryDidChange);
        m_services.center->post(didBecomeReady, bookId);
    }
}

// ---- A run's end -----------------------------------------------------------------------------

void CloudImportCoordinator::handleRunError(const Run &run, const CloudRunError &error)
{
    const bool superseded = !m_currentRunID || *m_currentRunID != run.runId;
    // A run the user stopped ends as a cancellation, whatever its client
    // reported last: no failure and no row stay behind.
    if (error.isCancelled() || superseded) {
        removeTemporaryImportCopy(run.item.filePath);
        updateBatchMember(run.key, CloudImportBatches::Outcome::cancelled);
        const bool keyTakenOver = superseded && m_activeItem && m_activeItem->filePath == run.key;
        if (!keyTakenOver)
            clearRunState(run.key);
        return;
    }
    const bool terminal = error.is(CloudDigestError::Case::terminalFailure);
    const auto dropCopy = [&] {
        if (!terminal)
            removeTemporaryImportCopy(run.item.filePath);
    };
    printLine(QStringLiteral("[folivo:cloud-import] run failed: ") + error.toString());

    // Another account is signed in now: nothing of this run is recorded there.
    if (!sameAccount(currentUser(), run.account)) {
        dropCopy();
        return;
    }
    std::optional<QString> bookId = run.item.existingBookId;
    if (!bookId && m_previewBookIDs.contains(run.key))
        bookId = m_previewBookIDs.value(run.key);
    if (bookId && LocalBookStore::hasCurrentVectorIndex(*bookId)) {
        completeAlreadyReady(*bookId, run.key);
        dropCopy();
        return;
    }
    const bool lostNetwork = error.is(CloudDigestError::Case::network);
    // The run's session ended under it and the same account signed in again:
    // the service refused the old token, not the account.
    const bool sessionReplaced = error.is(CloudDigestError::Case::notSignedIn) && run.client
        && run.client->sessionReplaced();
    if ((lostNetwork || error.isUnavailable() || sessionReplaced) && hasPendingJob(run.key)) {
        // The job goes on at the service; a reconnect follows it again.
        scheduleReconnect(run.key);
        removeTemporaryImportCopy(run.item.filePath);
        return;
    }
    // No job yet: the file starts again (its staged copy stays for that).
    if (lostNetwork && !run.resumedJobId && retryAfterConnectionLoss(run.item, false))
        return;
    if (error.isUnavailable() && !run.resumedJobId && error.retrySafe()) {
        applyProgress(CloudDigestProgress::reconnecting(), run.key);
        if (retryAfterConnectionLoss(run.item, true))
            return;
    }

    recordTerminalFailure(error, run.key, run.filename, bookId);
    updateBatchMember(run.key, CloudImportBatches::Outcome::failed);
    clearRunState(run.key);
    const CloudFailureText::Details details = CloudFailureText::failureDetails(error);
    Failure failure;
    failure.id = run.key;
    failure.filePath = run.item.filePath;
    failure.filename = run.filename;
    failure.message = details.message;
    failure.recoverySuggestion = details.recoverySuggestion;
    failure.failureCode = details.failureCode;
    failure.bookId = bookId;
    setFailure(failure);
    dropCopy();
}

void CloudImportCoordinator::completeAlreadyReady(const QString &bookId, const QString &key)
{
    clearFailure(bookId);
    if (m_services.defaults)
        m_services.defaults->remove(failureCountPrefix + bookId);
    tellDigestResult(key, bookId, true);
    clearRunState(key);
    updateBatchMember(key, CloudImportBatches::Outcome::ready, bookId);
}

void CloudImportCoordinator::recordTerminalFailure(const CloudRunError &error, const QString &key,
                                                   const QString &filename,
                                                   const std::optional<QString> &bookId)
{
    if (!error.is(CloudDigestError::Case::terminalFailure) || !m_services.defaults)
        return;
    const std::optional<PendingJobRecord> record = rememberedJob(key);
    if (!record)
        return;
    const CloudFailureText::Details details = CloudFailureText::failureDetails(error);
    const std::optional<QString> id = bookId ? bookId : record->canonicalBookId;
    if (id) {
        if (LocalBookStore::isValidBookId(*id))
            storeTerminalFailure(*record, *id, details, filename);
        return;
    }
    // The book is known only from the file's bytes, read off the main
    // thread; the record is kept before the run's own records go.
    auto task = recordFailureOfUnreadBook(this, m_alive, *record, details, filename);
    Q_UNUSED(task);
}

QCoro::Task<void> CloudImportCoordinator::recordFailureOfUnreadBook(
    CloudImportCoordinator *self, std::shared_ptr<bool> alive, PendingJobRecord record,
    CloudFailureText::Details details, QString filename)
{
    const QString path = record.key;
    QFuture<BookIdentityResult> hashing
        = QtConcurrent::run([path] { return BookIdentity::userBookId(path); });
    const BookIdentityResult identity = co_await hashing;
    // A file that can't be read has no book to keep the failure for; an
    // account signed in meanwhile keeps nothing of this one.
    if (!*alive || !identity || self->currentUser() != std::optional(record.accountID))
        co_return;
    self->storeTerminalFailure(record, identity.value(), details, filename);
}

void CloudImportCoordinator::storeTerminalFailure(const PendingJobRecord &record,
                                                  const QString &bookId,
                                                  const CloudFailureText::Details &details,
                                                  const QString &filename)
{
    Failure failure;
    failure.id = record.key;
    failure.filePath = record.key;
    failure.filename = filename;
    failure.message = details.message;
    failure.recoverySuggestion = details.recoverySuggestion;
    failure.failureCode = details.failureCode;
    const QString folder = LocalBookStore::libraryDirectory();
    LocalBookStore::ensureDirectory(folder);
    if (LocalBookStore::loadOrRebuildMeta(bookId,
                                          QDir(folder).filePath(bookId + QStringLiteral(".json"))))
        failure.bookId = bookId;
    m_services.defaults->setValue(failureKey(bookId),
                                  QJsonDocument(failure.toJson()).toJson(QJsonDocument::Compact));
    tellDigestResult(record, bookId, false, filename, details.failureCode);
}

void CloudImportCoordinator::tellDigestResult(const QString &key, const QString &bookId,
                                              bool succeeded,
                                              const std::optional<QString> &filename,
                                              const std::optional<QString> &failureCode)
{
    if (const std::optional<PendingJobRecord> record = rememberedJob(key))
        tellDigestResult(*record, bookId, succeeded, filename, failureCode);
}

void CloudImportCoordinator::tellDigestResult(const PendingJobRecord &record, const QString &bookId,
                                              bool succeeded,
                                              const std::optional<QString> &filename,
                                              const std::optional<QString> &failureCode)
{
    // A batch's files are told by its summary.
    if (!m_services.notifier || record.batchId
        || (m_services.batches && m_services.batches->belongsToBatch(record.key)))
        return;
    m_services.notifier->handleDigestResult(
        { bookId, record.jobId, record.createdAt, succeeded, filename, failureCode });
}

void CloudImportCoordinator::clearRunState(const QString &key)
{
    m_waitingServiceItems.remove(key);
    cancelReconnectTask(key);
    removeRow(key);
    m_previewBookIDs.remove(key);
    m_activeJobIDs.remove(key);
    m_networkRetries.remove(key);
    m_reconnectAttempts.remove(key);
    removePendingJobRecords(key, std::nullopt, std::nullopt);
}

void CloudImportCoordinator::updateBatchMember(const QString &key,
                                               CloudImportBatches::Outcome outcome,
                                               const std::optional<QString> &bookId)
{
    if (m_services.batches)
        m_services.batches->updateMember(key, outcome, bookId);
}

// ---- Cancellation ----------------------------------------------------------------------------

void CloudImportCoordinator::cancel(const QString &bookId)
{
    if (m_reimporting.contains(bookId)) {
        CrashReporting::actionBreadcrumb(QStringLiteral("import.cancel.skipped_reimport book=")
                                         + bookId);
        return;
    }
    if (m_services.withdrawNotifications)
        m_services.withdrawNotifications(bookId);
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

    QSet<QString> jobIds;
    const std::optional<QString> user = currentUser();
    if (user && !user->isEmpty()) {
        for (const PendingJobRecord &r : loadPendingJobs(*user))
            if (ofBook(r))
                jobIds.insert(r.jobId);
    }
    for (const PendingJobRecord &r : std::as_const(m_pendingResumeJobs))
        if (ofBook(r))
            jobIds.insert(r.jobId);
    if (m_activeResumeJob && ofBook(*m_activeResumeJob))
        jobIds.insert(m_activeResumeJob->jobId);
    for (auto it = m_activeJobIDs.cbegin(); it != m_activeJobIDs.cend(); ++it)
        if (files.contains(it.key()))
            jobIds.insert(it.value());
    removePendingJobRecords(std::nullopt, std::nullopt, bookId);

    for (const PendingJobRecord &r : std::as_const(m_pendingResumeJobs))
        if (ofBook(r))
            files.insert(r.key);
    if (m_activeResumeJob && ofBook(*m_activeResumeJob))
        files.insert(m_activeResumeJob->key);
    for (const QString &file : std::as_const(files))
        cancelFile(file);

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

    QSet<QString> jobIds;
    const std::optional<QString> user = currentUser();
    if (user && !user->isEmpty()) {
        for (const PendingJobRecord &r : loadPendingJobs(*user))
            if (r.key == key)
                jobIds.insert(r.jobId);
    }
    for (const PendingJobRecord &r : std::as_const(m_pendingResumeJobs))
        if (r.key == key)
            jobIds.insert(r.jobId);
    if (m_activeResumeJob && m_activeResumeJob->key == key)
        jobIds.insert(m_activeResumeJob->jobId);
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

    if ((m_activeItem && m_activeItem->filePath == key)
        || (m_activeResumeJob && m_activeResumeJob->key == key)) {
        stopActiveRun();
        processNext();
    }
    for (const QString &jobId : std::as_const(jobIds))
        cancelServerJob(jobId);
}

void CloudImportCoordinator::stopActiveRun()
{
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
