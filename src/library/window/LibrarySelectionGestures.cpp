/*
 * Translates clicks, the rubber band and menu requests into calls on the controller's selection
 * model, and gathers the selected books for the actions. The selection itself lives in that model
 * as a set of ids; only the live marquee rectangle is kept here. Range extension and "Select All"
 * work on the displayed ids, while `selectedBooks` looks the ids up in the controller's books.
 */
#include "library/window/LibrarySelectionGestures.h"

#include "library/window/LibraryController.h"
#include "library/window/LibrarySelectionModel.h"

#include <QSet>

namespace folivo {

LibrarySelectionGestures::LibrarySelectionGestures(LibraryController &controller)
    : m_controller(controller)
{
}

void LibrarySelectionGestures::handleBookClick(const QString &bookId,
                                               Qt::KeyboardModifiers modifiers)
{
    LibrarySelectionModel &selection = m_controller.selection();
    // Goes out for every click, whatever its modifiers, before the selection changes or a book
    // opens.
    Q_EMIT m_controller.searchFocusCleared();
    // Ctrl is tested first, so Ctrl and Shift together toggle the one book and extend nothing.
    if (modifiers & Qt::ControlModifier)
        selection.toggle(bookId);
    else if (modifiers & Qt::ShiftModifier)
        selection.extendSelection(bookId, m_controller.displayedIds());
    else if (selection.isInSelectionMode())
        selection.toggle(bookId);
    else
        m_controller.openBook(bookId, false);
}

void LibrarySelectionGestures::updateMarquee(const QRectF &rect,
                                             const QHash<QString, QRectF> &itemFrames)
{
    m_marquee = rect;
    QSet<QString> touched;
    // The item with this id may have a frame in the map too; it is skipped so that the band never
    // puts its id among the selected books.
    const QString entryId = LibraryImportEntries::itemId();
    for (auto it = itemFrames.cbegin(); it != itemFrames.cend(); ++it) {
        if (it.key() != entryId && it.value().intersects(rect))
            touched.insert(it.key());
    }
    // Replaces the selection at each update, so an item the band has moved off drops out again, as
    // does one selected before the band began.
    m_controller.selection().setSelectedIds(touched);
}

void LibrarySelectionGestures::endMarquee() { m_marquee.reset(); }

void LibrarySelectionGestures::enterSelectionMode() { m_controller.selection().setActive(true); }

void LibrarySelectionGestures::exitSelectionMode() { m_controller.selection().exitSelection(); }

void LibrarySelectionGestures::clickOutsideList()
{
    LibrarySelectionModel *selection = &m_controller.selection();
    if (!selection->isInSelectionMode())
        return;
    // The selection model is the receiver, so Qt drops the queued call if the model is destroyed
    // before its turn comes.
    QMetaObject::invokeMethod(selection, &LibrarySelectionModel::exitSelection,
                              Qt::QueuedConnection);
}

void LibrarySelectionGestures::toggleSelectAll()
{
    const QStringList ids = m_controller.displayedIds();
    m_controller.selection().toggleAll(QSet<QString>(ids.cbegin(), ids.cend()));
}

// Walks the books and not the id set, because a `QSet` has no dependable order.
QList<LibraryBook> LibrarySelectionGestures::selectedBooks() const
{
    QList<LibraryBook> selected;
    for (const LibraryBook &book : m_controller.books()) {
        if (m_controller.selection().selectedIds().contains(book.id))
            selected.append(book);
    }
    return selected;
}

BookContextMenu LibrarySelectionGestures::contextMenu(const QString &bookId, bool isSignedIn) const
{
    const LibraryController::Services &services = m_controller.m_services;
    const QList<LibraryBook> &displayed = m_controller.displayedBooks();
    const LibraryScope &scope = m_controller.scope();
    BookContextMenuContext context;
    for (const LibraryBook &book : displayed) {
        if (book.id == bookId)
            context.book = book;
    }
    const LibraryBookFacts bookFacts = m_controller.facts().value(bookId);
    // Set apart from the loop, so the id is right even when the book is not among the displayed
    // ones.
    context.book.id = bookId;
    context.isDownloaded = bookFacts.locallyReadable;
    context.isSignedIn = isSignedIn;
    context.selectedBookIds = m_controller.selection().selectedIds();
    context.allBooks = displayed;
    if (!scope.isAll())
        context.currentCollection = BookActionMenuInput::CollectionRef { scope.id, scope.name };
    context.digestReady = bookFacts.vectorReady;
    context.vectorExpired = bookFacts.vectorExpired;
    context.cloudImport = services.cloudImport;
    context.cloudDigestReady = services.cloudDigestReady;
    return context.menu();
}

// Deleting only opens the confirmation here. Every action other than `markRead` takes that path,
// so a new action needs its own branch.
void LibrarySelectionGestures::runSelectionAction(BookSelectionAction action)
{
    const QList<LibraryBook> selected = selectedBooks();
    if (action == BookSelectionAction::markRead)
        m_controller.commands().markAsRead(selected);
    else
        m_controller.deletion().confirmBulkDelete(selected);
}

} // namespace folivo
