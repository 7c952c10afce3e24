/*
 * Brings chosen files into the local library and hands them to the queue for cloud processing.
 * importFiles() turns the whole call down without sign-in and consent; otherwise it gives each new
 * file a row and an import id and starts one importAndHandOff() for it. That coroutine first tries
 * to bring the book back from Recently Deleted, else imports the file on the pool, then queues it
 * and calls processNext(). The file's path is the key shared by its row, import id, token and
 * batch entry. Cancellation or a change of account can come during a wait, so both are checked
 * again afterwards.
 */
#include "cloud/import/CloudImportCoordinator.h"

#include "import/ImportBreadcrumbs.h"
#include "import/ImportLibrary.h"
#include "import/LocalReadingImporter.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/NotificationCenter.h"
#include "service/ServiceTransport.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QtConcurrent>

namespace folivo {

// What one file's local import and hand-off carries.
struct CloudImportCoordinator::HandOff
{
    QString filePath;
    QString fileName;
    QString key; // the item key: the file's path
    // Compared with the id stored under the key after each long step: another id or none means
    // this run no longer owns the file.
    QUuid importId;
    // The account at the time of the call, or no value without one. It is compared with the
    // current account later, so that a file started under one account is not queued under another.
    std::optional<QString> accountId;
    // Has no value when the caller gave no batch or when the batch could not be created.
    std::optional<QString> batchId;
    std::optional<QString> knownBookId;
    CancellationToken token; // cancelFile()
    FileFinished onFileFinished;
    BookImported onImported;
};

namespace {

// An error of domain "folivo.import" and code 1 becomes "folivo.import#1". The breadcrumbs get
// this and not the error's message.
QString domainAndCode(const Error &error)
{
    return error.domain + QLatin1Char('#') + QString::number(error.code);
}

QString chooseAgain()
{
    return QCoreApplication::translate("CloudImportCoordinator",
                                       "Choose the file again to import it locally.");
}

// The file's book in the library.
struct LocalBook
{
    QString bookId;
    bool wasThere = false; // the library held it with its original already
};

// The book's id when the library already holds the file's book with its
// original; otherwise the file imported anew. Blocking: off the main thread.
Expected<LocalBook> importLocalFile(const ImportLibrary &library, const QString &filePath,
                                    const QString &fileName, const CancellationToken &token)
{
    // The identity doubles as the id under which the library would hold the book, so a file that
    // is already there is recognised without importing it.
    const Expected<QString> identity = library.fileIdentity(filePath);
    if (!identity)
        return identity.error();
    // Both are needed: a book whose content is there but whose original is gone is imported again.
    if (library.hasContent(*identity) && CloudImportCoordinator::findOriginal(&library, *identity))
        return LocalBook { *identity, true };
    // Catches a cancellation made while the file was being identified; a later one reaches the
    // importer through the observer's token. A book found above is returned even if cancelled, and
    // importAndHandOff() then notices by the import id.
    if (token.isCancelled())
        return Error(QStringLiteral("folivo.import"), 1, QStringLiteral("cancelled"));
    const ImportProgress::Observer observer { token, {} };
    const Expected<QString> imported = library.importFile(filePath, fileName, &observer);
    if (!imported)
        return imported.error();
    return LocalBook { *imported, false };
}

} // namespace

// One failure stands for all files of a refused call. The missing sign-in comes first: with
// neither sign-in nor consent, the user is told to sign in. The id is the bare kind, as no book is
// known yet.
CloudImportCoordinator::Failure CloudImportCoordinator::refusal(bool signedIn,
                                                                const QString &filePath) const
{
    Failure failure;
    failure.filePath = filePath;
    failure.filename = QFileInfo(filePath).fileName();
    if (!signedIn) {
        failure.id = QStringLiteral("not_signed_in");
        failure.message = QCoreApplication::translate("CloudImportCoordinator",
                                                      "Sign in first to use cloud processing.");
        failure.recoverySuggestion = QCoreApplication::translate(
            "CloudImportCoordinator",
            "Sign in under Settings, then choose the file again to import.");
        failure.failureCode = QStringLiteral("not_signed_in");
    } else {
        failure.id = QStringLiteral("disabled");
        failure.message = QCoreApplication::translate(
            "CloudImportCoordinator",
            "Agree to AI data processing in Settings to let AI read the whole file.");
        failure.recoverySuggestion = QCoreApplication::translate(
            "CloudImportCoordinator", "Agree to AI data processing in Settings, then try again.");
        failure.failureCode = QStringLiteral("cloud_disabled");
    }
    return failure;
}

// Returns before the files are done. onFileFinished is called once for each path in the list, also
// for refused and skipped ones, so a caller can count them; onImported is called only for a file
// that ended up as a book in the library.
void CloudImportCoordinator::importFiles(const QStringList &filePaths, FileFinished onFileFinished,
                                         const QHash<QString, QString> &knownBookIds,
                                         const std::optional<QString> &batchId,
                                         BookImported onImported)
{
    const bool signedIn = m_services.account.isSignedIn && m_services.account.isSignedIn();
    const bool consented = m_services.account.isConsented && m_services.account.isConsented();
    if (!signedIn || !consented) {
        ImportBreadcrumbs::action(
            QStringLiteral("import.cloud.preflight_blocked ")
            + (signedIn ? QStringLiteral("needsConsent") : QStringLiteral("needsSignIn")));
        for (const QString &path : filePaths) {
            // Nothing of a refused file stays behind.
            removeTemporaryImportCopy(path);
            if (onFileFinished)
                onFileFinished(path);
        }
        // Three refused files give three calls of onFileFinished but one failure, which names the
        // first. value(0) gives an empty path for an empty list, where an index would be out of
        // range.
        setFailure(refusal(signedIn, filePaths.value(0)));
        return;
    }

    // Read once, so that all files of the call are held to the same account.
    const std::optional<QString> accountId
        = m_services.account.currentUserId ? m_services.account.currentUserId() : std::nullopt;
    const auto isInFlight = [this](const QString &key) {
        return std::any_of(m_inFlight.cbegin(), m_inFlight.cend(),
                           [&key](const Progress &row) { return row.id == key; });
    };
    // The batch holds each file once, and none that is already under way.
    std::optional<QString> batch = batchId;
    // Must come before the loop that adds the rows, since afterwards isInFlight() would be true
    // for every file of this call. With A, A, B given and B already running, the batch holds A
    // once.
    if (batch) {
        QList<CloudImportBatches::Entry> entries;
        QSet<QString> seen;
        for (const QString &path : filePaths) {
            if (isInFlight(path) || seen.contains(path))
                continue;
            seen.insert(path);
            entries.append({ path, QFileInfo(path).fileName(),
                             knownBookIds.contains(path) ? std::optional(knownBookIds.value(path))
                                                         : std::nullopt });
        }
        // Without its batch the import still goes on; the files then carry no batch id.
        if (!m_services.batches || !m_services.batches->createBatch(*batch, entries))
            batch.reset();
    }
    for (const QString &path : filePaths) {
        // Also catches a path given twice in this call, because its first turn has added the row
        // by now.
        if (isInFlight(path)) {
            if (onFileFinished)
                onFileFinished(path);
            continue;
        }
        Progress row;
        row.id = path;
        row.filename = QFileInfo(path).fileName();
        row.stageText = QCoreApplication::translate("CloudImportCoordinator", "Preparing");
        row.bookId
            = knownBookIds.contains(path) ? std::optional(knownBookIds.value(path)) : std::nullopt;
        row.isImport = true;
        m_inFlight.append(row);
        Q_EMIT inFlightChanged();
        ImportBreadcrumbs::action(QStringLiteral("import.local.start file=")
                                  + QFileInfo(path).suffix());

        auto handOff = std::make_shared<HandOff>();
        handOff->filePath = path;
        handOff->fileName = row.filename;
        handOff->key = path;
        // New for each run, so that two imports of the same path, one after the other, can be told
        // apart.
        handOff->importId = QUuid::createUuid();
        handOff->accountId = accountId;
        handOff->batchId = batch;
        handOff->knownBookId = row.bookId;
        handOff->onFileFinished = onFileFinished;
        handOff->onImported = onImported;
        // Entered before the coroutine is started: it runs at once up to its first real wait and
        // may compare the id by then.
        m_localImportIDs.insert(path, handOff->importId);
        m_localImportTokens.insert(path, handOff->token);
        // The task is dropped and the coroutine runs on by itself; its shared pointers keep the
        // hand-off and the alive flag valid for it.
        auto task = importAndHandOff(this, m_alive, handOff);
    }
}

// Gives the id of a book brought back from Recently Deleted, no value when there was nothing to
// bring back, and an error when the file could not be identified or the restoring failed. No value
// also stands for a coordinator that is gone, so a caller must check its own alive flag before
// reading it as a go-ahead to import.
QCoro::Task<Expected<std::optional<QString>>>
CloudImportCoordinator::completePendingReimport(QString filePath)
{
    // Everything the call needs is taken before it waits: the coordinator
    // may be gone when the hash or the service's answer arrives.
    const ImportLibrary *library = m_services.library;
    const std::shared_ptr<bool> alive = m_alive;
    CloudImportCoordinator *self = this;
    if (!library)
        co_return Expected<std::optional<QString>>(std::optional<QString>());
    QFuture<Expected<QString>> hashing
        = QtConcurrent::run([library, filePath] { return library->fileIdentity(filePath); });
    const Expected<QString> identity = co_await hashing;
    if (!identity)
        co_return identity.error();
    if (!*alive)
        co_return Expected<std::optional<QString>>(std::optional<QString>());
    const QString bookId = *identity;
    const bool requiresNewImport = co_await self->askRequiresNewImport(bookId);
    if (!*alive || !self->m_services.trashReimport)
        co_return Expected<std::optional<QString>>(std::optional<QString>());
    // Either side is enough to ask for a new import: the service's answer or the end of the
    // recovery period known here. An unset hook counts as not ended.
    const bool ended
        = self->m_services.recoveryPeriodEnded && self->m_services.recoveryPeriodEnded(bookId);
    // While Recently Deleted settles the book, a cancellation its own
    // clean-up triggers is refused.
    self->m_reimporting.insert(bookId);
    // There is no wait between the insert and the remove, so the mark covers exactly this call and
    // can't be left behind by a coordinator that goes away.
    Expected<std::optional<QString>> restored
        = self->m_services.trashReimport(bookId, requiresNewImport || ended);
    self->m_reimporting.remove(bookId);
    co_return restored;
}

// Asks the service whether a deleted book has to be imported anew. Whatever prevents a clear yes
// gives false, so trouble with the service never fails the import; the caller still adds what it
// knows of the recovery period.
QCoro::Task<bool> CloudImportCoordinator::askRequiresNewImport(QString bookId)
{
    ServiceTransport *transport = m_services.transport;
    const std::optional<QString> account = currentUser();
    // The account is kept for the comparison after the reply. Without a signed-in account there is
    // nobody to ask for, and nothing is sent.
    if (!transport || !account || account->isEmpty() || !m_services.account.isSignedIn
        || !m_services.account.isSignedIn())
        co_return false;
    // Consent to processing or permission to sync is enough; with neither, the book's id is not
    // sent.
    const bool consented = m_services.account.isConsented && m_services.account.isConsented();
    if (!consented && !(m_services.storage && m_services.storage->isSyncAllowedForCurrentUser()))
        co_return false;

    ServiceCall call;
    call.url = transport->endpoint(QStringLiteral("api/cloud/books"), bookId);
    // The path is read and set again in its encoded form. In the default decoded mode a "%2F" in
    // it would be escaped once more, to "%252F", and name another book.
    call.url.setPath(call.url.path(QUrl::FullyEncoded) + QStringLiteral("/reimport"),
                     QUrl::TolerantMode);
    call.method = "POST";
    // The file's import waits for this answer, so a slow service must not hold it up for long.
    call.deadline = std::chrono::seconds(15);
    const std::shared_ptr<bool> alive = m_alive;
    CloudImportCoordinator *self = this;
    const APIResult<ServiceResponse> reply = co_await transport->send(std::move(call));
    // Every failure counts as an answer that no new import is needed; so
    // does an answer meant for an account that is no longer signed in.
    if (!*alive || !reply || self->currentUser() != account || reply->statusCode != 200)
        co_return false;
    const std::optional<QJsonObject> body = reply->jsonObject();
    if (!body)
        co_return false;
    // Only a JSON true counts: a missing field, the number 1 or the text "true" all give false.
    const QJsonValue value = body->value(QStringLiteral("requiresNewImport"));
    co_return value.isBool() && value.toBool();
}

QCoro::Task<Expected<std::optional<QString>>> CloudImportCoordinator::reimport(QString filePath)
{
    return completePendingReimport(std::move(filePath));
}

// Carries one file from its row to the queue. It is static and holds the hand-off by shared
// pointer, as it may outlive the coordinator. The tests run in a fixed order: coordinator alive,
// import id still its own, account unchanged, disk not full, row still there. Each way out calls
// finish() exactly once.
QCoro::Task<void> CloudImportCoordinator::importAndHandOff(CloudImportCoordinator *self,
                                                           std::shared_ptr<bool> alive,
                                                           std::shared_ptr<HandOff> handOff)
{
    const HandOff &h = *handOff;
    const ImportLibrary *library = self->m_services.library;
    // Holds the hand-off and not self, so the caller can still be told when the coordinator is
    // gone.
    const auto finish = [handOff] {
        if (handOff->onFileFinished)
            handOff->onFileFinished(handOff->filePath);
    };

    // Comes before the import, so that a book which can be brought back is not imported a second
    // time.
    const Expected<std::optional<QString>> restored
        = co_await self->completePendingReimport(h.filePath);
    if (!*alive) {
        finish();
        co_return;
    }
    if (!restored) {
        ImportBreadcrumbs::action(QStringLiteral("import.local.failed ")
                                  + domainAndCode(restored.error()));
        // The entry under the path has three states: this import's id, no entry after a
        // cancellation, or the id of a newer import of the same path. value() gives a null id for
        // a missing entry, which never equals one from createUuid(). Only the first state may
        // report the failure.
        if (self->m_localImportIDs.value(h.key) == h.importId) {
            self->m_localImportIDs.remove(h.key);
            self->m_localImportTokens.remove(h.key);
            self->updateBatchMember(h.key, CloudImportBatches::Outcome::failed);
            self->clearRunState(h.key);
            Failure failure;
            failure.id = h.key;
            failure.filePath = h.filePath;
            failure.filename = h.fileName;
            failure.message = restored.error().localizedDescription;
            failure.recoverySuggestion = chooseAgain();
            self->setFailure(failure);
        } else if (!self->m_localImportIDs.contains(h.key)) {
            // Removed only when no entry is left. Under a newer import's id the same file is still
            // needed by that import, so it stays.
            self->removeTemporaryImportCopy(h.filePath);
        }
        finish();
        co_return;
    }

    std::optional<QString> bookId;
    // A disk that took no more of the book ends the file here: its cloud run
    // could not store the result either, and a queued row would say nothing.
    std::optional<Error> diskFull;
    if (*restored) {
        ImportBreadcrumbs::action(QStringLiteral("import.local.restored"));
        bookId = *restored;
    } else {
        const QString path = h.filePath;
        const QString name = h.fileName;
        const CancellationToken token = h.token;
        // The job works on copies and does not touch the coordinator, which may go away meanwhile.
        // Without a library it returns a plain error, and the file goes on without a book.
        QFuture<Expected<LocalBook>> importing = QtConcurrent::run([library, path, name, token] {
            if (!library)
                return Expected<LocalBook>(Error());
            return importLocalFile(*library, path, name, token);
        });
        const Expected<LocalBook> imported = co_await importing;
        if (!*alive) {
            finish();
            co_return;
        }
        if (imported) {
            bookId = imported->bookId;
            if (imported->wasThere) {
                // The book is listed again wherever it had been taken away.
                if (self->m_services.tombstones)
                    self->m_services.tombstones->clearTombstoneOnReimport(imported->bookId);
                LocalBookStore::clearLocallyRemoved(imported->bookId);
            }
        } else {
            ImportBreadcrumbs::action(QStringLiteral("import.local.importer_failed ")
                                      + domainAndCode(imported.error()));
            // Only a full disk is kept as a reason to stop. After another error bookId stays empty
            // and the file is still queued; a cancellation also arrives here as an error and is
            // sorted out by the id test below.
            if (LocalReadingImporter::isOutOfSpace(imported.error()))
                diskFull = imported.error();
        }
    }

    // Hand-off.
    ImportBreadcrumbs::action(QStringLiteral("import.local.done book=")
                              + bookId.value_or(QStringLiteral("nil")));
    // The same three states as after the restoring, looked at again because the import was another
    // long wait.
    if (self->m_localImportIDs.value(h.key) != h.importId) {
        if (!self->m_localImportIDs.contains(h.key)) {
            // Cancelled after the importer's last check: the book is stored
            // by then, so the caller hears of it (it is not processed).
            if (bookId) {
                // Posted here because this exit does not reach the posting further down, and the
                // list would not show the stored book.
                if (self->m_services.center)
                    self->m_services.center->post(LocalBookStore::libraryDidChange);
                if (h.onImported)
                    h.onImported(*bookId);
            }
            self->removeTemporaryImportCopy(h.filePath);
        }
        finish();
        co_return;
    }
    // From here on the ids say nothing about this file. Whether it is still wanted is read from
    // its row, which is why the row is looked up before it is used.
    self->m_localImportIDs.remove(h.key);
    self->m_localImportTokens.remove(h.key);
    const auto currentUser = [self] {
        return self->m_services.account.currentUserId ? self->m_services.account.currentUserId()
                                                      : std::nullopt;
    };
    // Does the whole clean-up including finish(), so after it a caller has only to return. Calling
    // finish() again would report the file twice.
    const auto accountChanged = [&] {
        if (currentUser() == h.accountId)
            return false;
        self->clearRunState(h.key);
        self->removeTemporaryImportCopy(h.filePath);
        finish();
        return true;
    };
    // Two missing accounts compare as equal, so the test is true only for a real change. It comes
    // before the disk failure so that one account's failure is not shown to the next.
    if (currentUser() != h.accountId) {
        ImportBreadcrumbs::action(QStringLiteral("import.local.account_changed book=")
                                  + bookId.value_or(QStringLiteral("nil")));
        accountChanged();
        co_return;
    }
    if (diskFull) {
        // Nothing of the file stays: the importer took back what it wrote,
        // and the staged copy goes too (the space is what the user lacks).
        self->updateBatchMember(h.key, CloudImportBatches::Outcome::failed);
        self->clearRunState(h.key);
        self->removeTemporaryImportCopy(h.filePath);
        Failure failure;
        failure.id = h.key;
        failure.filePath = h.filePath;
        failure.filename = h.fileName;
        failure.message = diskFull->localizedDescription;
        failure.recoverySuggestion = chooseAgain();
        failure.failureCode = QStringLiteral("local_import_failed");
        self->setFailure(failure);
        finish();
        co_return;
    }
    // The iterator is good only until m_inFlight changes, so it is looked up afresh after outside
    // code has run.
    const auto findRow = [self, &h] {
        return std::find_if(self->m_inFlight.begin(), self->m_inFlight.end(),
                            [&h](const Progress &p) { return p.id == h.key; });
    };
    auto row = findRow();
    // The row was taken away during the waits. The file is not queued, and its staged copy goes.
    if (row == self->m_inFlight.end()) {
        ImportBreadcrumbs::action(QStringLiteral("import.local.inflight_gone book=%1 inFlight=%2")
                                      .arg(bookId.value_or(QStringLiteral("nil")))
                                      .arg(self->m_inFlight.size()));
        self->removeTemporaryImportCopy(h.filePath);
        finish();
        co_return;
    }
    if (bookId) {
        // The book is processed again: what its notifications said of an
        // earlier run is out of date (withdrawn before the book joins this
        // run's batch, which it must go on counting).
        if (self->m_services.withdrawNotifications)
            self->m_services.withdrawNotifications(*bookId);
        // With the book's id in the row, prepareDigest() recognises this file as a duplicate if
        // the user starts the same book's digest meanwhile.
        row->bookId = bookId;
        Q_EMIT self->inFlightChanged();
        // The batch was created before the book was known for most new files; its entry learns the
        // id here.
        if (h.batchId && self->m_services.batches)
            self->m_services.batches->setMemberBookId(h.key, *bookId);
        ImportBreadcrumbs::action(QStringLiteral("import.local.handoff"));
        ImportBreadcrumbs::action(QStringLiteral("import.local.handoff_done"));
        // Compared again although there was no wait: the signal and the hooks just called run
        // other code, which may have changed the account.
        if (currentUser() != h.accountId) {
            ImportBreadcrumbs::action(
                QStringLiteral("import.local.account_changed_after_handoff book=") + *bookId);
            accountChanged();
            co_return;
        }
        if (self->m_services.center)
            self->m_services.center->post(LocalBookStore::libraryDidChange);
        if (h.onImported)
            h.onImported(*bookId);
    }
    // A file the library could not read goes on without a book: the service
    // may still read it, and its result brings the book.
    row = findRow();
    if (row == self->m_inFlight.end()) {
        ImportBreadcrumbs::action(QStringLiteral("import.enqueue.inflight_gone book=")
                                  + bookId.value_or(QStringLiteral("nil")));
        finish();
        co_return;
    }
    row->stageText = QCoreApplication::translate("CloudImportCoordinator", "Queued");
    row->showsPercent = false;
    Q_EMIT self->inFlightChanged();
    // The book id may be empty here. The path is the same as the row's id, which ties the queued
    // item to its row.
    self->m_queue.append(WorkItem { h.filePath, bookId, h.batchId });
    // What is remembered is a book, so a file that has none is only in the queue.
    if (bookId)
        self->addPendingDigest(*bookId);
    // Read for the breadcrumb alone: the book of the running item, else that of a resumed job.
    // "nil" also appears when something runs that has no book yet.
    const std::optional<QString> active = self->m_activeItem
        ? self->m_activeItem->existingBookId
        : (self->m_activeResumeJob ? self->m_activeResumeJob->existingBookId : std::nullopt);
    ImportBreadcrumbs::action(
        QStringLiteral("import.enqueue queue=%1 processing=%2 active=%3")
            .arg(self->m_queue.size())
            .arg(self->m_isProcessing ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(active.value_or(QStringLiteral("nil"))));
    // Called once row, queue and pending entry are complete, because it may take up the item at
    // once.
    self->processNext();
    finish();
}

// Drops the row only; the queue and the import ids keep what they hold. An unknown key changes
// nothing and sends no signal, so it may be called more than once for a file.
void CloudImportCoordinator::removeRow(const QString &key)
{
    if (m_inFlight.removeIf([&key](const Progress &row) { return row.id == key; }) > 0)
        Q_EMIT inFlightChanged();
}

} // namespace folivo
