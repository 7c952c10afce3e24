/*
 * Carries out the library window's commands on books: marking read, deleting, removing downloads,
 * filing into folders, exporting, importing, digesting and editing their info. Commands that need
 * an answer put a dialog up and return; its callback starts the real work later, so it captures
 * ids or copies and a QPointer. Longer work runs as coroutines, which take their arguments by
 * value and check a copy of m_alive after a suspension before touching members again. Commands
 * that change stored books end in reloadBooks(), while m_leaving hides the rows of books being
 * deleted until a load has caught up.
 */
#include "cloud/processing/TongduDetailCard.h"
#include "library/trash/RecentlyDeletedModel.h"
#include "library/window/LibraryController.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "design/LivoDialogCenter.h"
#include "intake/ImportService.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/LocalBookStoreTrash.h"
#include "library/trash/BookTrashStore.h"
#include "library/window/BackupExportQueue.h"
#include "library/window/BookInfoEdit.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/WorkGate.h"
#include "service/APIClient.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

namespace folivo {

namespace {

// Keeps the order of the books, so the moves and removals later run in the order of the selection.
QStringList idsOf(const QList<LibraryBook> &books)
{
    QStringList ids;
    ids.reserve(books.size());
    for (const LibraryBook &book : books)
        ids.append(book.id);
    return ids;
}

} // namespace

// ---- Mark as read -------------------------------------------------------------------------------

void LibraryController::markAsRead(const QList<LibraryBook> &books)
{
    // The marks are written for the whole list before the reload, so one reload shows them
    // together and sync is told only about marks already made.
    for (const LibraryBook &book : books)
        LocalBookStore::markFinished(book.id);
    reloadBooks();
    m_selection->exitSelection();
    showToast(tr("Marked %n as read", nullptr, int(books.size())));
    if (AccountSyncTrigger *trigger = m_services.syncTrigger) {
        for (const LibraryBook &book : books)
            (void)trigger->bookUserDataDidChange(book.id);
    }
}

// ---- Delete and remove download -----------------------------------------------------------------

bool LibraryController::canRemoveDownload(const QString &bookId) const
{
    // Without a sync coordinator no cloud copy can be shown to exist, so the answer is false and
    // the local files are kept.
    return m_services.sync && m_services.sync->cloudCopies().hasCompleteCloudCopy(bookId);
}

// Both delete questions come through here. The dialog is answered after this method has returned,
// so the actions hold the ids by value and do nothing if the controller has gone by then.
void LibraryController::presentDeleteDialog(const QString &title, const QList<LibraryBook> &books,
                                            bool offerRemoveDownload, bool bulk)
{
    LivoDialogCenter *dialogs = m_services.dialogs;
    if (!dialogs)
        return;
    const QStringList ids = idsOf(books);
    QPointer<LibraryController> self(this);
    LivoDialogSpec spec;
    spec.title = title;
    // A book the account holds stays in Recently Deleted for as long as the
    // account keeps it, which may be longer than this device's week.
    const bool inAccount = m_services.sync
        && std::any_of(ids.cbegin(), ids.cend(), [sync = m_services.sync](const QString &id) {
                               return sync->trash().isLiveInCloud(id);
                           });
    // One book held by the account is enough to change the text for the whole dialog: of three
    // books with one live in the cloud, all three are announced with the account's wording.
    spec.message
        = inAccount ? RecentlyDeletedModel::accountStayText() : tr("Books stay here for 7 days.");
    spec.checkboxLabel = tr("Also permanently delete this file's chat history");
    if (offerRemoveDownload) {
        spec.actions.append(LivoDialogSpec::Action::make(
            tr("Remove Download"), LivoDialogSpec::Action::Role::normal,
            [self, ids, bulk](const LivoDialogSpec::Outcome &) {
                if (self)
                    self->removeDownloads(ids, bulk);
            }));
    }
    spec.actions.append(
        LivoDialogSpec::Action::make(tr("Delete Book"), LivoDialogSpec::Action::Role::destructive,
                                     [self, ids, bulk](const LivoDialogSpec::Outcome &outcome) {
                                         // The task is dropped on purpose. A QCoro task runs on
                                         // without its handle, and deleteBooks() owns its copy of
                                         // the ids, so closing the dialog does not cut it short.
                                         if (self)
                                             (void)self->deleteBooks(ids, outcome.isChecked, bulk);
                                     }));
    spec.cancelTitle = tr("Cancel");
    dialogs->present(spec);
}

void LibraryController::confirmDelete(const LibraryBook &book)
{
    presentDeleteDialog(tr("Delete “%1”").arg(book.title), { book }, canRemoveDownload(book.id),
                        false);
}

void LibraryController::confirmBulkDelete(const QList<LibraryBook> &books)
{
    if (books.isEmpty())
        return;
    // The offer stands only if each selected book has a complete cloud copy. With copies for the
    // first and third of three books, the loop stops at the second and the dialog offers deletion
    // alone.
    bool offer = true;
    for (const LibraryBook &book : books) {
        if (!canRemoveDownload(book.id)) {
            offer = false;
            break;
        }
    }
    presentDeleteDialog(tr("Delete these %n files", nullptr, int(books.size())), books, offer,
                        true);
}

// Called before files are moved or removed, so that the reader is not left open on a book whose
// files are going. A reader showing some other book stays open.
void LibraryController::closeReaderIfAmong(const QStringList &bookIds)
{
    if (m_openBookId && bookIds.contains(*m_openBookId))
        setOpenBook(std::nullopt);
}

// Moves the books to Recently Deleted one by one and settles each row by its own result: a failure
// does not stop the rest. For A, B, C with B failing, moved ends as A and C; B's row returns, and
// only A and C lose their chat history if that was asked for.
QCoro::Task<void> LibraryController::deleteBooks(QStringList bookIds, bool deleteChatHistory,
                                                 bool bulk)
{
    const std::shared_ptr<bool> alive = m_alive;
    closeReaderIfAmong(bookIds);
    // The rows go at once, the moves follow; a book that does not move comes
    // back with the reload below.
    for (const QString &bookId : std::as_const(bookIds))
        m_leaving.insert(bookId, 0);
    // Needed after filling m_leaving, since the rows must vanish now and not when the first move
    // is done. The value 0 stands until the moves are over and is then replaced by a load number.
    recompute();
    // One after the other: each move reads and saves the trash's index. A
    // book that did not move keeps its files and its discussion history; its
    // error reaches the user as the trash's deletion error. Every book counts
    // as moving from the click on: an import of a later one clicked while an
    // earlier one moves waits for its move and brings it back, instead of
    // finding it still on the shelf and then losing it to its move.
    const BookTrashStore::QueuedMoves queued
        = m_services.trash ? m_services.trash->queueMoves(bookIds) : BookTrashStore::QueuedMoves();
    // Nothing below reads queued, but as a named local it lives until the coroutine ends, and so
    // past the last move. A temporary would be gone before the first one.
    QStringList moved;
    for (const QString &bookId : std::as_const(bookIds)) {
        const Expected<void> result = co_await LocalBookStore::moveToRecentlyDeleted(bookId);
        // Members may no longer be touched here, so the run ends at once; books later in the list
        // are then not moved.
        if (!*alive)
            co_return;
        if (result) {
            // Said as soon as the first book is there, not after the last.
            if (moved.isEmpty())
                showToast(tr("Moved to Recently Deleted"));
            moved.append(bookId);
        }
    }
    // A book that did not move shows again; a moved one stays hidden until
    // the library no longer lists it (applyBooks).
    for (const QString &bookId : std::as_const(bookIds)) {
        if (!moved.contains(bookId))
            m_leaving.remove(bookId);
    }
    // The bool parameter hides the method of the same name, so this-> is required. The task is
    // started and not awaited: the reload below does not wait for the network.
    if (deleteChatHistory && !moved.isEmpty())
        (void)this->deleteChatHistory(moved);
    // The load begun next reads the library after the moves: a book it
    // still lists was brought back meanwhile (a quick restore on a slow
    // machine) and shows again. Marked before the load starts, since its
    // scan may end before the load's first suspension.
    for (const QString &bookId : std::as_const(moved)) {
        // With m_generation at 7, the entry goes from 0 to 8. Going through find() matters: an
        // entry that vanished during the moves stays away, where an insert would hide its book
        // again.
        if (const auto it = m_leaving.find(bookId); it != m_leaving.end())
            it.value() = m_generation + 1;
    }
    reloadBooks();
    if (bulk)
        m_selection->exitSelection();
}

// Asks the service for one book after another. A failure is only printed to the diagnostics and
// the next book is tried, as the books themselves have already been moved.
QCoro::Task<void> LibraryController::deleteChatHistory(QStringList bookIds)
{
    APIClient *api = m_services.api;
    if (!api)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    for (const QString &bookId : std::as_const(bookIds)) {
        const APIStatus status = co_await api->deleteBookMemory(bookId);
        if (!*alive)
            co_return;
        if (!status)
            Diagnostics::print(QStringLiteral("[BookDialogs] deleteBookMemory failed for ") + bookId
                                   + QStringLiteral(": "),
                               status.error().debugText());
    }
}

// Drops the local files and leaves the books in the library. Ids that fail a check are passed over
// silently, and the reload runs even if none was removed.
void LibraryController::removeDownloads(const QStringList &bookIds, bool bulk)
{
    closeReaderIfAmong(bookIds);
    for (const QString &bookId : bookIds) {
        // A mixed selection can hold books that are not readable on this device; they have no
        // download to remove. For a single book this filter is not applied.
        if (bulk && !facts().value(bookId).locallyReadable)
            continue;
        // Asked again although the dialog was offered on the same condition: the answer may have
        // changed while it was open, and without a complete cloud copy the local files must stay.
        if (canRemoveDownload(bookId))
            (void)LocalBookStore::removeDownload(bookId);
    }
    reloadBooks();
    if (bulk)
        m_selection->exitSelection();
}

// ---- Favourite folders ---------------------------------------------------------------

void LibraryController::presentNewFavoriteFolder(const QList<LibraryBook> &books)
{
    LivoDialogCenter *dialogs = m_services.dialogs;
    if (!dialogs)
        return;
    QPointer<LibraryController> self(this);
    LivoDialogSpec spec;
    spec.title = tr("New Favorites Folder");
    spec.field = LivoDialogSpec::Field { tr("Favorite Folder Name"), QString() };
    // The context for "Create" is written out by hand, so its translation is looked up under
    // exactly that name and not under the one tr() uses. The callback keeps a copy of the books,
    // as the caller's list may be gone when the user answers.
    spec.actions.append(
        LivoDialogSpec::Action::make(QCoreApplication::translate("LibraryController", "Create"),
                                     LivoDialogSpec::Action::Role::normal,
                                     [self, books](const LivoDialogSpec::Outcome &outcome) {
                                         // "  Travel " makes a folder called "Travel"; a name of
                                         // blanks alone trims to nothing and no folder is made.
                                         const QString name = outcome.text.trimmed();
                                         if (self && !name.isEmpty())
                                             self->createFavoriteFolder(name, books);
                                     }));
    spec.cancelTitle = tr("Cancel");
    dialogs->present(spec);
}

void LibraryController::createFavoriteFolder(const QString &name, const QList<LibraryBook> &books)
{
    if (CollectionStore *collections = m_services.collections) {
        // The folder has to exist first, because its id is what the books are added to. An empty
        // list of books gives an empty folder.
        const BookCollection folder = collections->create(name);
        for (const LibraryBook &book : books)
            collections->addBook(book.id, folder.id);
    }
    showToast(tr("New favorite folder created"));
    m_selection->exitSelection();
}

// ---- Backup export -------------------------------------------------------------------

void LibraryController::exportBackup(const LibraryBook &book, const QString &destinationPath)
{
    // destinationPath is the full path of the package here, while exportBackups() takes a folder
    // and works out a path for each book.
    BackupExportQueue *exports = m_services.exports;
    if (!exports)
        return;
    QPointer<LibraryController> self(this);
    (void)exports->enqueue(
        book.id, book.title, destinationPath,
        [self](const QString &text) {
            if (self)
                self->showToast(text);
        },
        [self](const Expected<QString> &written) {
            // Only a failure is reported from here; a finished export passes without a message
            // from this callback.
            if (self && !written)
                self->showError(
                    tr("Failed to export package: %1").arg(written.error().localizedDescription));
        });
}

// Queues one job per book and reports failures once, after the last job, instead of one error per
// book.
void LibraryController::exportBackups(const QList<LibraryBook> &books, const QString &folderPath)
{
    BackupExportQueue *exports = m_services.exports;
    if (!exports || books.isEmpty())
        return;
    struct Batch
    {
        int failures = 0;
        QString lastError;
        qsizetype outstanding = 0;
    };
    // The completions run after this method may have returned, so they share the counters through
    // the pointer; the last one to go frees them.
    const auto batch = std::make_shared<Batch>();
    // Set to the full count before a job can start. Counting up inside the loop would let a quick
    // first job bring the count from 1 to 0 and report before the others were queued.
    batch->outstanding = books.size();
    QPointer<LibraryController> self(this);
    QStringList taken = exports->destinations();
    for (const LibraryBook &book : books) {
        if (exports->isExporting(book.id)) {
            showToast(tr("Already exporting this file"));
            // No completion will run for a skipped book, so it is counted out here. Of three books
            // with one already exporting, two remain to bring the count to zero.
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
            // The decrement must stay first in the condition, since && would skip it behind a
            // false operand. With three jobs and two failures the count goes 2, 1, 0, and the last
            // completion shows "2 files" with the text of the latest failure.
            if (--batch->outstanding == 0 && batch->failures > 0 && self)
                self->showError(tr("Failed to export %n files: %1", nullptr, batch->failures)
                                    .arg(batch->lastError));
        };
        // job is moved from here, so what follows reads the title from book.
        exports->append(std::move(job));
        showToast(exports->queuedText(book.title));
        exports->runNext();
    }
}

// ---- Import --------------------------------------------------------------------------

ImportHandlers LibraryController::importHandlers()
{
    // The import service may call back after the window has closed, so each handler checks the
    // pointer first.
    QPointer<LibraryController> self(this);
    ImportHandlers handlers;
    handlers.onFailed = [self](const Error &error, const QString &) {
        if (self)
            self->showError(error.localizedDescription);
    };
    handlers.onSignInRequired = [self] {
        if (self)
            self->requestSignIn();
    };
    return handlers;
}

void LibraryController::importFiles(const QStringList &filePaths)
{
    // An error left from an earlier action is cleared first, so one that appears afterwards is not
    // mistaken for it.
    closeError();
    if (ImportService *service = m_services.importService)
        service->importFiles(filePaths, ImportSource::picker, false, importHandlers());
}

void LibraryController::importDroppedFiles(const QStringList &filePaths)
{
    closeError();
    if (ImportService *service = m_services.importService)
        service->importFiles(filePaths, ImportSource::drop, false, importHandlers());
}

// Handles a book that is already in the library: with open false it is only shown in the list,
// otherwise its facts are read afresh and the reader is opened.
QCoro::Task<void> LibraryController::openExistingBook(QString bookId, bool open)
{
    reloadBooks();
    if (!open) {
        m_selection->exitSelection();
        // Search and filter are reset before the signal, because either could keep the book out of
        // the list that is asked to reveal it.
        setSearchText(QString());
        setContentFilter(LibraryContentFilter());
        Q_EMIT revealBookRequested(bookId);
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // The loader is fetched before the job starts and captured by value, so the worker thread does
    // not reach into the controller.
    std::function<LibrarySnapshot()> loader = poolLoader();
    auto job = [loader, bookId]() -> std::optional<LibraryBookFacts> {
        const LibrarySnapshot snapshot = loader();
        for (const LibraryBook &book : snapshot.books) {
            if (book.id == bookId)
                return snapshot.facts.value(bookId);
        }
        return std::nullopt;
    };
    const std::optional<LibraryBookFacts> found = co_await QtConcurrent::run(std::move(job));
    // Ends quietly if the controller is gone or the fresh snapshot does not list the book. The
    // flag is tested first, before any member is used.
    if (!*alive || !found)
        co_return;
    // The reload begun above may not have delivered yet, so the facts just read are stored before
    // the book is opened.
    if (m_cache)
        m_cache->facts.insert(bookId, *found);
    openBook(bookId, false);
}

// ---- Digest --------------------------------------------------------------------------

bool LibraryController::isSignedIn() const
{
    // No token function, no token and an empty token all count as signed out.
    const std::optional<QString> token
        = m_services.token ? m_services.token() : std::optional<QString>();
    return token && !token->isEmpty();
}

// Works out the digest phase in two steps: first from what this device knows, then corrected by
// the account's record, if there is one.
BookInfoGroup::Facts LibraryController::infoFacts(const QString &bookId) const
{
    BookInfoGroup::Facts out;
    out.now = clock().now();
    out.bookmarkCount = Bookmarks::load(bookId).size();
    using Phase = DigestStatusLabel::Phase;
    const BookDisplayModel display = displayModel(bookId);
    const LibraryBookFacts bookFacts = facts().value(bookId);
    const bool consented
        = m_services.defaults->boolean(QStringLiteral("aiDataSharingConsented"), false);
    Phase phase = Phase::none;
    // The order ranks the signs: finished vectors win over a transfer under way, and that wins
    // over an earlier failure. Pending is left for a readable book of the user's own, and only
    // with consent given.
    if (bookFacts.vectorReady)
        phase = Phase::ready;
    else if (display.isCloudInFlight)
        phase = Phase::digesting;
    else if (display.hasCloudFailure)
        phase = Phase::failed;
    else if (LocalBookStore::isUserBookId(bookId) && bookFacts.locallyReadable && consented)
        phase = Phase::pending; // still to be digested
    // The account's record of the book decides for a book not on this
    // device, and lifts what this device does not know.
    const std::optional<bool> record
        = m_services.cloudDigestReady ? m_services.cloudDigestReady(bookId) : std::nullopt;
    // No record leaves the phase alone. For a book not readable here the record replaces it, so a
    // failure with a record of false becomes pending. For a readable book it only fills gaps:
    // digesting stays digesting even if the record is true, while none becomes ready or pending.
    if (record) {
        if (!bookFacts.locallyReadable)
            phase = *record ? Phase::ready : Phase::pending;
        else if (*record && (phase == Phase::none || phase == Phase::pending))
            phase = Phase::ready;
        else if (!*record && phase == Phase::none)
            phase = Phase::pending;
    }
    out.digest = phase;
    // Tested after the correction, so a phase the record has replaced does not carry progress text
    // along.
    if (phase == Phase::digesting)
        out.digestProgressText = display.cloudProgressText;
    return out;
}

// The books shown come first, then the cached list, so a book missing from m_books can still be
// found. The result is a copy and stays valid across a reload.
std::optional<LibraryBook> LibraryController::listedBook(const QString &bookId) const
{
    for (const LibraryBook &book : m_books)
        if (book.id == bookId)
            return book;
    if (m_cache)
        for (const LibraryBook &book : m_cache->books)
            if (book.id == bookId)
                return book;
    return std::nullopt;
}

// Sends nothing itself: it checks consent, then sign-in, and only then asks for confirmation.
// Someone who has not consented gets the hint and is not asked to sign in.
void LibraryController::startDigest(const LibraryBook &book)
{
    if (!m_services.defaults->boolean(QStringLiteral("aiDataSharingConsented"), false)) {
        showToast(tr("Agree to AI data processing in Settings to let AI read the whole file."));
        return;
    }
    const std::optional<QString> token
        = m_services.token ? m_services.token() : std::optional<QString>();
    if (token && !token->isEmpty()) {
        // Set before the signal, so that whoever reacts to it already finds the id.
        m_digestConfirmId = book.id;
        Q_EMIT digestConfirmChanged();
        return;
    }
    requestSignIn();
}

void LibraryController::dismissDigestConfirm()
{
    // Calling this with no question open is harmless and sends no signal.
    if (!m_digestConfirmId)
        return;
    m_digestConfirmId.reset();
    Q_EMIT digestConfirmChanged();
}

void LibraryController::confirmStopDigest(const LibraryBook &book)
{
    LivoDialogCenter *dialogs = m_services.dialogs;
    CloudImportCoordinator *cloud = m_services.cloudImport;
    if (!dialogs || !cloud)
        return;
    // The callback holds the coordinator and not the controller, so a confirmed stop still reaches
    // it if the controller has gone meanwhile.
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

QCoro::Task<void> LibraryController::saveBookInfo(QString bookId, QString title, QString author,
                                                  std::optional<QByteArray> coverPng)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Cleaned before the job copies them, so the store receives only the cleaned texts.
    title = BookInfoEdit::cleanText(title);
    author = BookInfoEdit::cleanText(author);
    // Brings the worker's results back to the coroutine. The defaults mean failure: a job turned
    // away at the gate returns textSaved as false and so ends in the error for title and author.
    struct Outcome
    {
        bool textSaved = false;
        std::optional<QString> coverError;
    };
    // The write goes through the root's store: it holds a pass of the store's
    // gate, so a root going meanwhile waits for it (or nothing is written).
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    auto job = [gate, bookId, title, author, coverPng] {
        Outcome outcome;
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return outcome;
        outcome.textSaved = LocalBookStore::updateTitleAuthor(bookId, title, author, true);
        // Nothing half-saved: a book whose texts could not be written keeps its cover too.
        if (coverPng && outcome.textSaved) {
            // A failure here does not undo the title and author, which are already written; the
            // user is told about the cover alone.
            const Expected<void> saved = LocalBookStore::saveCover(*coverPng, bookId);
            if (!saved)
                outcome.coverError = saved.error().localizedDescription;
        }
        return outcome;
    };
    const Outcome outcome = co_await QtConcurrent::run(std::move(job));
    if (!*alive)
        co_return;
    if (coverPng) {
        ++m_coverVersion;
        Q_EMIT coverVersionChanged();
    }
    // The two errors exclude each other, as coverError can only be set once the texts were saved.
    // The reload follows in either case, so the list shows what was really stored.
    if (!outcome.textSaved)
        showError(tr("The title and author could not be saved."));
    else if (outcome.coverError)
        showError(tr("The cover could not be saved: %1").arg(*outcome.coverError));
    reloadBooks();
}

} // namespace folivo
