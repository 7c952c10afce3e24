/*
 * Carries out the library's commands on chosen books, reaching the stores, the export queue, the
 * dialog centre and the cloud coordinator through the controller's services. Short commands act at
 * once and report with a toast. Those that wait for a dialog, an export or a disk write finish in
 * a callback or coroutine, which may run after the library view is gone. Hence the callbacks hold
 * a QPointer and the coroutine a shared alive flag, checked before the controller is used again.
 * Values needed later are copied, since the book references belong to the caller.
 */
#include "library/window/LibraryBookCommands.h"
#include "cloud/processing/TongduDetailCard.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "design/LivoDialogCenter.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/window/BackupExportQueue.h"
#include "library/window/BookInfoEdit.h"
#include "library/window/LibraryController.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/WorkGate.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

namespace folivo {

LibraryBookCommands::LibraryBookCommands(LibraryController &controller)
    : m_controller(controller)
{
}

// ---- Mark as read -------------------------------------------------------------------------------

void LibraryBookCommands::markAsRead(const QList<LibraryBook> &books)
{
    // The local store is written for the whole selection first, so that the reload below already
    // reads the finished state, and the sync trigger further down is told only after the change
    // exists locally.
    for (const LibraryBook &book : books)
        LocalBookStore::markFinished(book.id);
    m_controller.reloadBooks();
    m_controller.m_selection->exitSelection();
    // The count is passed as the number argument of tr, which fills %n and lets the translation
    // pick its plural form: three books give "Marked 3 as read" in the source text.
    m_controller.notices().showToast(tr("Marked %n as read", nullptr, int(books.size())));
    if (AccountSyncTrigger *trigger = m_controller.m_services.syncTrigger) {
        for (const LibraryBook &book : books)
            (void)trigger->bookUserDataDidChange(book.id);
    }
}

// ---- Favourite folders ---------------------------------------------------------------

void LibraryBookCommands::presentNewFavoriteFolder(const QList<LibraryBook> &books)
{
    // Without a dialog centre there is nowhere to ask for the name, so the command ends without
    // creating anything.
    LivoDialogCenter *dialogs = m_controller.m_services.dialogs;
    if (!dialogs)
        return;
    // The dialog can outlive the controller. The QPointer turns null when the controller is
    // destroyed, and the action below then does nothing.
    QPointer<LibraryController> self(&m_controller);
    LivoDialogSpec spec;
    spec.title = tr("New Favorites Folder");
    spec.field = LivoDialogSpec::Field { tr("Favorite Folder Name"), QString() };
    // The button text is looked up in the context "LibraryController", whereas tr() in this class
    // uses "folivo::LibraryController". Replacing the call with tr() would look for the
    // translation under another key.
    spec.actions.append(
        LivoDialogSpec::Action::make(QCoreApplication::translate("LibraryController", "Create"),
                                     LivoDialogSpec::Action::Role::normal,
                                     [self, books](const LivoDialogSpec::Outcome &outcome) {
                                         // Surrounding spaces are dropped before the test, so a
                                         // name such as "   " becomes empty and creates no folder.
                                         // The selection is left as it was in that case.
                                         const QString name = outcome.text.trimmed();
                                         if (self && !name.isEmpty())
                                             self->commands().createFavoriteFolder(name, books);
                                     }));
    spec.cancelTitle = tr("Cancel");
    dialogs->present(spec);
}

void LibraryBookCommands::createFavoriteFolder(const QString &name, const QList<LibraryBook> &books)
{
    if (CollectionStore *collections = m_controller.m_services.collections) {
        // The folder has to be created first because its id is what each book is then filed under.
        // An empty book list simply leaves a new, empty folder.
        const BookCollection folder = collections->create(name);
        for (const LibraryBook &book : books)
            collections->addBook(book.id, folder.id);
    }
    m_controller.notices().showToast(tr("New favorite folder created"));
    m_controller.m_selection->exitSelection();
}

// ---- Backup export -------------------------------------------------------------------

void LibraryBookCommands::exportBackup(const LibraryBook &book, const QString &destinationPath)
{
    BackupExportQueue *exports = m_controller.m_services.exports;
    if (!exports)
        return;
    // Both callbacks are handed to the queue and may be called after this method has returned, so
    // they hold a guarded pointer instead of using this object directly.
    QPointer<LibraryController> self(&m_controller);
    (void)exports->enqueue(
        book.id, book.title, destinationPath,
        [self](const QString &text) {
            if (self)
                self->notices().showToast(text);
        },
        [self](const Expected<QString> &written) {
            // Only a failure is reported here. A successful result passes silently through this
            // callback.
            if (self && !written)
                self->notices().showError(
                    tr("Failed to export package: %1").arg(written.error().localizedDescription));
        });
}

void LibraryBookCommands::exportBackups(const QList<LibraryBook> &books, const QString &folderPath)
{
    BackupExportQueue *exports = m_controller.m_services.exports;
    if (!exports || books.isEmpty())
        return;
    // Tally shared by the completions of one call. The shared_ptr keeps it alive after this method
    // has returned, until the last completion holding it is released.
    struct Batch
    {
        int failures = 0;
        QString lastError;
        qsizetype outstanding = 0;
    };
    const auto batch = std::make_shared<Batch>();
    // The full count is set before any job is started, so an early completion cannot take it to
    // zero while later books are still to be queued.
    batch->outstanding = books.size();
    QPointer<LibraryController> self(&m_controller);
    LibraryNotices &notices = m_controller.notices();
    // Destinations the queue already holds are names to avoid, as their files may not be on disk
    // yet.
    QStringList taken = exports->destinations();
    for (const LibraryBook &book : books) {
        if (exports->isExporting(book.id)) {
            notices.showToast(tr("Already exporting this file"));
            // A skipped book gets no job and so no completion. Unless it were taken off the count
            // here, the count would never reach zero and the failures of the others would go
            // unreported.
            --batch->outstanding;
            continue;
        }
        BackupExportQueue::Job job;
        job.bookId = book.id;
        job.title = book.title;
        job.destination = BackupExportQueue::uniquePackagePath(folderPath, book.title, taken);
        job.completion = [self, batch](const Expected<QString> &written) {
            if (!written) {
                ++batch->failures;
                batch->lastError = written.error().localizedDescription;
            }
            // The decrement comes first in the condition, so it happens on success and failure
            // alike. With three books of which the first is skipped, the count goes from 3 to 2; a
            // failed job takes it to 1 and a successful one to 0, and one message then names one
            // failure. With several failures only the latest error text is quoted.
            if (--batch->outstanding == 0 && batch->failures > 0 && self)
                self->notices().showError(
                    tr("Failed to export %n files: %1", nullptr, batch->failures)
                        .arg(batch->lastError));
        };
        exports->append(std::move(job));
        notices.showToast(exports->queuedText(book.title));
        exports->runNext();
    }
}

// ---- Digest --------------------------------------------------------------------------

void LibraryBookCommands::startDigest(const LibraryBook &book)
{
    LibraryController &c = m_controller;
    // Consent is tested before the sign-in state, and a missing setting counts as refused. A
    // signed-out reader who has not consented therefore sees the toast and not the sign-in
    // request.
    if (!c.m_services.defaults->boolean(QStringLiteral("aiDataSharingConsented"), false)) {
        c.notices().showToast(
            tr("Agree to AI data processing in Settings to let AI read the whole file."));
        return;
    }
    if (c.isSignedIn()) {
        // The id is stored before the signal is emitted, so that a slot reading it finds the new
        // book. Nothing is sent to the cloud here; the confirmation comes first.
        c.m_digestConfirmId = book.id;
        Q_EMIT c.digestConfirmChanged();
        return;
    }
    c.requestSignIn();
}

void LibraryBookCommands::confirmStopDigest(const LibraryBook &book)
{
    LivoDialogCenter *dialogs = m_controller.m_services.dialogs;
    CloudImportCoordinator *cloud = m_controller.m_services.cloudImport;
    if (!dialogs || !cloud)
        return;
    // The action needs only the coordinator, so that is what is guarded. Stopping still works if
    // the library view has closed while the dialog was open.
    QPointer<CloudImportCoordinator> coordinator(cloud);
    const QString bookId = book.id;
    LivoDialogSpec spec;
    spec.title = TongduDetailCard::stopTitle();
    spec.message = TongduDetailCard::stopMessage();
    spec.actions.append(
        LivoDialogSpec::Action::make(tr("Stop Digest"), LivoDialogSpec::Action::Role::destructive,
                                     [coordinator, bookId](const LivoDialogSpec::Outcome &) {
                                         if (coordinator)
                                             coordinator->cancel(bookId);
                                     }));
    spec.cancelTitle = tr("Cancel");
    dialogs->present(spec);
}

// ---- Book info -----------------------------------------------------------------------

QCoro::Task<void> LibraryBookCommands::saveBookInfo(QString bookId, QString title, QString author,
                                                    std::optional<QByteArray> coverPng)
{
    // The flag is copied before the coroutine suspends, so it can still be read when the
    // controller, and this object with it, is gone. The parameters are taken by value for a
    // similar reason: references to the caller's strings could dangle after the await.
    const std::shared_ptr<bool> alive = m_controller.m_alive;
    title = BookInfoEdit::cleanText(title);
    author = BookInfoEdit::cleanText(author);
    struct Outcome
    {
        bool textSaved = false;
        std::optional<QString> coverError;
    };
    // The write goes through the root's store: it holds a pass of the store's
    // gate, so a root going meanwhile waits for it (or nothing is written).
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    // Runs on a thread pool thread and works only on its captured copies, never on the controller
    // or its notices. The results travel back in Outcome.
    auto job = [gate, bookId, title, author, coverPng] {
        Outcome outcome;
        // The pass is held until the job returns, which covers both writes. When the gate gives
        // none, the default outcome is returned with textSaved false, so it is reported like a
        // failed text write.
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return outcome;
        outcome.textSaved = LocalBookStore::updateTitleAuthor(bookId, title, author, true);
        // Nothing half-saved: a book whose texts could not be written keeps its cover too.
        if (coverPng && outcome.textSaved) {
            const Expected<void> saved = LocalBookStore::saveCover(*coverPng, bookId);
            if (!saved)
                outcome.coverError = saved.error().localizedDescription;
        }
        return outcome;
    };
    const Outcome outcome = co_await QtConcurrent::run(std::move(job));
    // This must come before any use of a member, since `this` may no longer exist after the await.
    if (!*alive)
        co_return;
    if (coverPng) {
        ++m_coverVersion;
        Q_EMIT m_controller.coverVersionChanged();
    }
    // At most one error is shown. The text failure is tested first, because in that case the cover
    // was not attempted and coverError is empty.
    if (!outcome.textSaved)
        m_controller.notices().showError(tr("The title and author could not be saved."));
    else if (outcome.coverError)
        m_controller.notices().showError(
            tr("The cover could not be saved: %1").arg(*outcome.coverError));
    m_controller.reloadBooks();
}

} // namespace folivo
