#include "cloud/import/CloudImportCoordinator.h"

#include "import/ImportBreadcrumbs.h"
#include "import/ImportLibrary.h"
#include "library/store/LocalBookStore.h"
#include "platform/NotificationCenter.h"
#include "sync/journal/TombstoneManager.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

namespace folivo {

// What one file's local import and hand-off carries.
struct CloudImportCoordinator::HandOff
{
    QString filePath;
    QString fileName;
    QString key; // the item key: the file's path
    QUuid importId;
    std::optional<QString> accountId;
    std::optional<QString> batchId;
    std::optional<QString> knownBookId;
    CancellationToken token; // cancelImport()
    FileFinished onFileFinished;
    BookImported onImported;
};

namespace {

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
    const Expected<QString> identity = library.fileIdentity(filePath);
    if (!identity)
        return identity.error();
    if (library.hasContent(*identity) && CloudImportCoordinator::findOriginal(&library, *identity))
        return LocalBook { *identity, true };
    if (token.isCancelled())
        return Error(QStringLiteral("folivo.import"), 1, QStringLiteral("cancelled"));
    const ImportProgress::Observer observer { token, {} };
    const Expected<QString> imported = library.importFile(filePath, fileName, &observer);
    if (!imported)
        return imported.error();
    return LocalBook { *imported, false };
}

} // namespace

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
        setFailure(refusal(signedIn, filePaths.value(0)));
        return;
    }

    const std::optional<QString> accountId
        = m_services.account.currentUserId ? m_services.account.currentUserId() : std::nullopt;
    for (const QString &path : filePaths) {
        const bool inFlight = std::any_of(m_inFlight.cbegin(), m_inFlight.cend(),
                                          [&path](const Progress &row) { return row.id == path; });
        if (inFlight) {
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
        handOff->importId = QUuid::createUuid();
        handOff->accountId = accountId;
        handOff->batchId = batchId;
        handOff->knownBookId = row.bookId;
        handOff->onFileFinished = onFileFinished;
        handOff->onImported = onImported;
        m_localImportIDs.insert(path, handOff->importId);
        m_localImportTokens.insert(path, handOff->token);
        auto task = importAndHandOff(this, m_alive, handOff);
    }
}

QCoro::Task<Expected<std::optional<QString>>>
CloudImportCoordinator::completePendingReimport(QString filePath)
{
    // Everything the call needs is taken before it waits: the coordinator
    // may be gone when the hash arrives.
    const ImportLibrary *library = m_services.library;
    const TrashReimport trashReimport = m_services.trashReimport;
    if (!library)
        co_return Expected<std::optional<QString>>(std::optional<QString>());
    QFuture<Expected<QString>> hashing
        = QtConcurrent::run([library, filePath] { return library->fileIdentity(filePath); });
    const Expected<QString> identity = co_await hashing;
    if (!identity)
        co_return identity.error();
    if (!trashReimport)
        co_return Expected<std::optional<QString>>(std::optional<QString>());
    co_return trashReimport(*identity);
}

QCoro::Task<void> CloudImportCoordinator::importAndHandOff(CloudImportCoordinator *self,
                                                           std::shared_ptr<bool> alive,
                                                           std::shared_ptr<HandOff> handOff)
{
    const HandOff &h = *handOff;
    const ImportLibrary *library = self->m_services.library;
    const auto finish = [handOff] {
        if (handOff->onFileFinished)
            handOff->onFileFinished(handOff->filePath);
    };

    const Expected<std::optional<QString>> restored
        = co_await self->completePendingReimport(h.filePath);
    if (!*alive) {
        finish();
        co_return;
    }
    if (!restored) {
        ImportBreadcrumbs::action(QStringLiteral("import.local.failed ")
                                  + domainAndCode(restored.error()));
        if (self->m_localImportIDs.value(h.key) == h.importId) {
            self->m_localImportIDs.remove(h.key);
            self->m_localImportTokens.remove(h.key);
            self->removeRow(h.key);
            Failure failure;
            failure.id = h.key;
            failure.filePath = h.filePath;
            failure.filename = h.fileName;
            failure.message = restored.error().localizedDescription;
            failure.recoverySuggestion = chooseAgain();
            self->setFailure(failure);
            self->removeTemporaryImportCopy(h.filePath);
        } else if (!self->m_localImportIDs.contains(h.key)) {
            self->removeTemporaryImportCopy(h.filePath);
        }
        finish();
        co_return;
    }

    std::optional<QString> bookId;
    std::optional<Error> importError;
    if (*restored) {
        ImportBreadcrumbs::action(QStringLiteral("import.local.restored"));
        bookId = *restored;
    } else {
        const QString path = h.filePath;
        const QString name = h.fileName;
        const CancellationToken token = h.token;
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
            importError = imported.error();
            ImportBreadcrumbs::action(QStringLiteral("import.local.importer_failed ")
                                      + domainAndCode(imported.error()));
        }
    }

    // Hand-off.
    ImportBreadcrumbs::action(QStringLiteral("import.local.done book=")
                              + bookId.value_or(QStringLiteral("nil")));
    if (self->m_localImportIDs.value(h.key) != h.importId) {
        if (!self->m_localImportIDs.contains(h.key)) {
            // Cancelled after the importer's last check: the book is stored
            // by then, so the caller hears of it (it is not processed).
            if (bookId) {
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
    self->m_localImportIDs.remove(h.key);
    self->m_localImportTokens.remove(h.key);
    const auto currentUser = [self] {
        return self->m_services.account.currentUserId ? self->m_services.account.currentUserId()
                                                      : std::nullopt;
    };
    if (currentUser() != h.accountId) {
        ImportBreadcrumbs::action(QStringLiteral("import.local.account_changed book=")
                                  + bookId.value_or(QStringLiteral("nil")));
        self->removeRow(h.key);
        self->removeTemporaryImportCopy(h.filePath);
        finish();
        co_return;
    }
    const auto row = std::find_if(self->m_inFlight.begin(), self->m_inFlight.end(),
                                  [&h](const Progress &p) { return p.id == h.key; });
    if (row == self->m_inFlight.end()) {
        ImportBreadcrumbs::action(QStringLiteral("import.local.inflight_gone book=%1 inFlight=%2")
                                      .arg(bookId.value_or(QStringLiteral("nil")))
                                      .arg(self->m_inFlight.size()));
        self->removeTemporaryImportCopy(h.filePath);
        finish();
        co_return;
    }
    if (bookId) {
        row->bookId = bookId;
        Q_EMIT self->inFlightChanged();
        ImportBreadcrumbs::action(QStringLiteral("import.local.handoff"));
        ImportBreadcrumbs::action(QStringLiteral("import.local.handoff_done"));
        if (self->m_services.center)
            self->m_services.center->post(LocalBookStore::libraryDidChange);
        if (h.onImported)
            h.onImported(*bookId);
        // The upload and processing run come with cloud processing; until
        // then the book waits in the queue, and the staged copy (the library
        // keeps its own original) is no longer needed.
        self->enqueue(*bookId);
    } else {
        // Without a cloud run to take the file further, a failed local
        // import ends here, reported like any local import failure.
        Failure failure;
        failure.id = h.key;
        failure.filePath = h.filePath;
        failure.filename = h.fileName;
        failure.message = importError ? importError->localizedDescription : QString();
        failure.recoverySuggestion = chooseAgain();
        failure.failureCode = QStringLiteral("local_import_failed");
        self->setFailure(failure);
    }
    self->removeRow(h.key);
    self->removeTemporaryImportCopy(h.filePath);
    finish();
}

void CloudImportCoordinator::cancelImport(const QString &filePath)
{
    // The hand-off no longer finds its import id: it keeps nothing of the
    // file and deletes the staged copy.
    if (m_localImportIDs.remove(filePath) > 0)
        m_localImportTokens.take(filePath).cancel();
    removeRow(filePath);
}

void CloudImportCoordinator::removeRow(const QString &key)
{
    if (m_inFlight.removeIf([&key](const Progress &row) { return row.id == key; }) > 0)
        Q_EMIT inFlightChanged();
}

} // namespace folivo
