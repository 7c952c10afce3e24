#include "library/window/LibraryDeletion.h"
#include "library/trash/RecentlyDeletedModel.h"

#include "design/LivoDialogCenter.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreTrash.h"
#include "library/trash/BookTrashStore.h"
#include "library/window/LibraryController.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/Diagnostics.h"
#include "service/APIClient.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include <QPointer>

namespace folivo {

namespace {

QStringList idsOfDeletedBooks(const QList<LibraryBook> &books)
{
    QStringList ids;
    ids.reserve(books.size());
    for (const LibraryBook &book : books)
        ids.append(book.id);
    return ids;
}

} // namespace

LibraryDeletion::LibraryDeletion(LibraryController &controller)
    : m_controller(controller)
{
}

bool LibraryDeletion::canRemoveDownload(const QString &bookId) const
{
    AccountSyncCoordinator *sync = m_controller.m_services.sync;
    return sync && sync->cloudCopies().hasCompleteCloudCopy(bookId);
}

void LibraryDeletion::presentDeleteDialog(const QString &title, const QList<LibraryBook> &books,
                                          bool offerRemoveDownload, bool bulk)
{
    const LibraryController::Services &services = m_controller.m_services;
    LivoDialogCenter *dialogs = services.dialogs;
    if (!dialogs)
        return;
    const QStringList ids = idsOfDeletedBooks(books);
    QPointer<LibraryController> self(&m_controller);
    LivoDialogSpec spec;
    spec.title = title;
    // A book the account holds stays in Recently Deleted for as long as the
    // account keeps it, which may be longer than this device's week.
    const bool inAccount = services.sync
        && std::any_of(ids.cbegin(), ids.cend(), [sync = services.sync](const QString &id) {
                               return sync->trash().isLiveInCloud(id);
                           });
    spec.message
        = inAccount ? RecentlyDeletedModel::accountStayText() : tr("Books stay here for 7 days.");
    spec.checkboxLabel = tr("Also permanently delete this file's chat history");
    if (offerRemoveDownload) {
        spec.actions.append(LivoDialogSpec::Action::make(
            tr("Remove Download"), LivoDialogSpec::Action::Role::normal,
            [self, ids, bulk](const LivoDialogSpec::Outcome &) {
                if (self)
                    self->deletion().removeDownloads(ids, bulk);
            }));
    }
    spec.actions.append(LivoDialogSpec::Action::make(
        tr("Delete Book"), LivoDialogSpec::Action::Role::destructive,
        [self, ids, bulk](const LivoDialogSpec::Outcome &outcome) {
            if (self)
                (void)self->deletion().deleteBooks(ids, outcome.isChecked, bulk);
        }));
    spec.cancelTitle = tr("Cancel");
    dialogs->present(spec);
}

void LibraryDeletion::confirmDelete(const LibraryBook &book)
{
    presentDeleteDialog(tr("Delete “%1”").arg(book.title), { book }, canRemoveDownload(book.id),
                        false);
}

void LibraryDeletion::confirmBulkDelete(const QList<LibraryBook> &books)
{
    if (books.isEmpty())
        return;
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

void LibraryDeletion::closeReaderIfAmong(const QStringList &bookIds)
{
    if (m_controller.m_openBookId && bookIds.contains(*m_controller.m_openBookId))
        m_controller.setOpenBook(std::nullopt);
}

QCoro::Task<void> LibraryDeletion::deleteBooks(QStringList bookIds, bool deleteChatHistory,
                                               bool bulk)
{
    LibraryController &c = m_controller;
    const std::shared_ptr<bool> alive = c.m_alive;
    closeReaderIfAmong(bookIds);
    // The rows go at once, the moves follow; a book that does not move comes
    // back with the reload below.
    for (const QString &bookId : std::as_const(bookIds))
        c.m_leaving.insert(bookId, 0);
    c.recompute();
    // One after the other: each move reads and saves the trash's index. A
    // book that did not move keeps its files and its discussion history; its
    // error reaches the user as the trash's deletion error. Every book counts
    // as moving from the click on: an import of a later one clicked while an
    // earlier one moves waits for its move and brings it back, instead of
    // finding it still on the shelf and then losing it to its move.
    BookTrashStore *trash = c.m_services.trash;
    const BookTrashStore::QueuedMoves queued
        = trash ? trash->queueMoves(bookIds) : BookTrashStore::QueuedMoves();
    QStringList moved;
    for (const QString &bookId : std::as_const(bookIds)) {
        const Expected<void> result = co_await LocalBookStore::moveToRecentlyDeleted(bookId);
        if (!*alive)
            co_return;
        if (result) {
            // Said as soon as the first book is there, not after the last.
            if (moved.isEmpty())
                c.notices().showToast(tr("Moved to Recently Deleted"));
            moved.append(bookId);
        }
    }
    // A book that did not move shows again; a moved one stays hidden until
    // the library no longer lists it (applyBooks).
    for (const QString &bookId : std::as_const(bookIds)) {
        if (!moved.contains(bookId))
            c.m_leaving.remove(bookId);
    }
    if (deleteChatHistory && !moved.isEmpty())
        (void)this->deleteChatHistory(moved);
    // The load begun next reads the library after the moves: a book it
    // still lists was brought back meanwhile (a quick restore on a slow
    // machine) and shows again. Marked before the load starts, since its
    // scan may end before the load's first suspension.
    for (const QString &bookId : std::as_const(moved)) {
        if (const auto it = c.m_leaving.find(bookId); it != c.m_leaving.end())
            it.value() = c.m_generation + 1;
    }
    c.reloadBooks();
    if (bulk)
        c.m_selection->exitSelection();
}

QCoro::Task<void> LibraryDeletion::deleteChatHistory(QStringList bookIds)
{
    APIClient *api = m_controller.m_services.api;
    if (!api)
        co_return;
    const std::shared_ptr<bool> alive = m_controller.m_alive;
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

void LibraryDeletion::removeDownloads(const QStringList &bookIds, bool bulk)
{
    closeReaderIfAmong(bookIds);
    for (const QString &bookId : bookIds) {
        if (bulk && !m_controller.states().isLocallyReadable(bookId))
            continue;
        if (canRemoveDownload(bookId))
            (void)LocalBookStore::removeDownload(bookId);
    }
    m_controller.reloadBooks();
    if (bulk)
        m_controller.m_selection->exitSelection();
}

} // namespace folivo
