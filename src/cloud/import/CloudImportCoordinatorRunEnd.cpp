/*
 * Settles a cloud import run that ended in an error: as a cancellation, as ready after all, as a
 * reconnect or restart, or as a failure shown to the user. handleRunError tests these in turn and
 * returns at the first that fits. The remembered job of the key links the steps: the terminal
 * record and the notifier read it and clearRunState deletes it, so clearing has to come after
 * them. A terminal failure is also stored under its book, whose id may first have to be worked out
 * from the file.
 */
#include "cloud/import/CloudImportRun.h"

#include "cloud/batch/CloudBatchNotifying.h"
#include "cloud/processing/CloudDigestClient.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "platform/Defaults.h"

#include <QCoroFuture>
#include <QDir>
#include <QJsonDocument>
#include <QtConcurrent>

namespace folivo {

namespace {

// The book id follows the prefix, so book "b1" has its count under "cloudFailureCount.b1".
const QString failureCountPrefix = QStringLiteral("cloudFailureCount.");

} // namespace

// ---- A run's end -----------------------------------------------------------------------------

void CloudImportCoordinator::handleRunError(const Run &run, const CloudRunError &error)
{
    // A run is superseded once the coordinator holds another run id or none at all. Its late error
    // must not show up as a failure of the run that replaced it.
    const bool superseded = !m_currentRunID || *m_currentRunID != run.runId;
    // A run the user stopped ends as a cancellation, whatever its client
    // reported last: no failure and no row stay behind.
    if (error.isCancelled() || superseded) {
        removeTemporaryImportCopy(run.item.filePath);
        updateBatchMember(run.key, CloudImportBatches::Outcome::cancelled);
        // A newer item may already be working on the same path. Its row, retry counts and job
        // record sit under this same key, so clearing them here would wipe the newer run's state.
        const bool keyTakenOver = superseded && m_activeItem && m_activeItem->filePath == run.key;
        if (!keyTakenOver)
            clearRunState(run.key);
        return;
    }
    const bool terminal = error.is(CloudDigestError::Case::terminalFailure);
    // After a terminal failure the copy is left in place; the other endings that use this helper
    // remove it.
    const auto dropCopy = [&] {
        if (!terminal)
            removeTemporaryImportCopy(run.item.filePath);
    };
    printCloudImportLine(QStringLiteral("[folivo:cloud-import] run failed: ") + error.toString());

    // Another account is signed in now: nothing of this run is recorded there.
    if (!sameImportAccount(currentUser(), run.account)) {
        dropCopy();
        return;
    }
    // The id that came with the item wins over the one in m_previewBookIDs. Both may be missing,
    // and the failure built below then carries no book id.
    std::optional<QString> bookId = run.item.existingBookId;
    if (!bookId && m_previewBookIDs.contains(run.key))
        bookId = m_previewBookIDs.value(run.key);
    // A book with a current vector index counts as ready whatever the error says. The test stands
    // before the reconnect and retry branches, which would otherwise start work again for a
    // finished book.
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
    // This path calls neither clearRunState nor updateBatchMember: the job record has to outlive
    // the run, because hasPendingJob and rememberedJob find the job through it.
    if ((lostNetwork || error.isUnavailable() || sessionReplaced) && hasPendingJob(run.key)) {
        // The job goes on at the service; a reconnect follows it again.
        scheduleReconnect(run.key);
        removeTemporaryImportCopy(run.item.filePath);
        return;
    }
    // No job yet: the file starts again (its staged copy stays for that).
    if (lostNetwork && !run.resumedJobId && retryAfterConnectionLoss(run.item, false))
        return;
    // A restart needs the error's own word that repeating is safe. The row switches to
    // reconnecting first; if retryAfterConnectionLoss declines, control falls through and the run
    // ends as a failure.
    if (error.isUnavailable() && !run.resumedJobId && error.retrySafe()) {
        applyProgress(CloudDigestProgress::reconnecting(), run.key);
        if (retryAfterConnectionLoss(run.item, true))
            return;
    }

    // Has to run before clearRunState, since it looks up the remembered job by key. The other way
    // round it would find no record and store nothing.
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

// Ends a run whose book turned out to be ready: the old failure and the failure count go, and
// success is reported. tellDigestResult looks up the job by key, so it stands before
// clearRunState.
void CloudImportCoordinator::completeAlreadyReady(const QString &bookId, const QString &key)
{
    clearFailure(bookId);
    if (m_services.defaults)
        m_services.defaults->remove(failureCountPrefix + bookId);
    tellDigestResult(key, bookId, true);
    clearRunState(key);
    updateBatchMember(key, CloudImportBatches::Outcome::ready, bookId);
}

// Keeps a terminal failure under its book. Another kind of error, no defaults store or no
// remembered job leaves nothing stored. The id is the caller's, else the record's canonicalBookId,
// else one computed from the file.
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
        // The id becomes part of a file name and of a defaults key, so an invalid one is dropped
        // here. It does not fall back to reading the file.
        if (LocalBookStore::isValidBookId(*id))
            storeTerminalFailure(*record, *id, details, filename);
        return;
    }
    // The book is known only from the file's bytes, read off the main
    // thread; the record is kept before the run's own records go.
    auto task = recordFailureOfUnreadBook(this, m_alive, *record, details, filename);
    // Letting go of the handle does not stop the work: a QCoro task starts at once and runs on
    // after its Task object is destroyed.
    Q_UNUSED(task);
}

// Takes its arguments by value because it outlives the call that started it; references to the
// caller's data could dangle after the co_await.
QCoro::Task<void> CloudImportCoordinator::recordFailureOfUnreadBook(
    CloudImportCoordinator *self, std::shared_ptr<bool> alive, PendingJobRecord record,
    CloudFailureText::Details details, QString filename)
{
    const QString path = record.key;
    QFuture<BookIdentityResult> hashing
        = QtConcurrent::run([path] { return BookIdentity::userBookId(path); });
    // The coordinator may be gone when this resumes, so the check below reads the shared alive
    // flag before it touches self. After a sign-out currentUser() is empty, which differs from the
    // record's account, and the failure is dropped too.
    const BookIdentityResult identity = co_await hashing;
    // A file that can't be read has no book to keep the failure for; an
    // account signed in meanwhile keeps nothing of this one.
    if (!*alive || !identity || self->currentUser() != std::optional(record.accountID))
        co_return;
    self->storeTerminalFailure(record, identity.value(), details, filename);
}

// Writes the failure to the defaults, then tells the notifier. Expects m_services.defaults to be
// set, which recordTerminalFailure checks before it comes here.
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
    // The failure names the book if its metadata can be loaded or rebuilt. Otherwise the field
    // stays empty, yet the entry is still stored under the book's key.
    if (LocalBookStore::loadOrRebuildMeta(bookId,
                                          QDir(folder).filePath(bookId + QStringLiteral(".json"))))
        failure.bookId = bookId;
    m_services.defaults->setValue(failureKey(bookId),
                                  QJsonDocument(failure.toJson()).toJson(QJsonDocument::Compact));
    tellDigestResult(record, bookId, false, filename, details.failureCode);
}

// Does nothing when no job is remembered for the key.
void CloudImportCoordinator::tellDigestResult(const QString &key, const QString &bookId,
                                              bool succeeded,
                                              const std::optional<QString> &filename,
                                              const std::optional<QString> &failureCode)
{
    if (const std::optional<PendingJobRecord> record = rememberedJob(key))
        tellDigestResult(*record, bookId, succeeded, filename, failureCode);
}

// Either sign marks a batch file: a batchId in the job record, or a path that the batches service
// knows as a member.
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

// Forgets what is held under the key, job records included. From then on hasPendingJob is false
// for it, so steps that need the job have to run earlier.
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
} // namespace folivo
