/*
 * Decides which menu a right-clicked book gets and fills it from the gathered facts. A book that
 * is part of a selection of several gets the bulk entries; otherwise the facts are copied into the
 * input from which the single-book entries are built.
 */
#include "library/window/BookContextMenuContext.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "library/store/LocalBookStore.h"

namespace folivo {

BookContextMenu BookContextMenuContext::menu() const
{
    BookContextMenu menu;
    // A click on a book outside the selection gets the single-book menu, however many others are
    // selected.
    if (selectedBookIds.size() > 1 && selectedBookIds.contains(book.id)) {
        menu.isBulk = true;
        for (const LibraryBook &listed : allBooks) {
            if (selectedBookIds.contains(listed.id))
                menu.books.append(listed);
        }
        // Counts the selected books found in the list: four selected ids with three listed give
        // titles with 3.
        const int count = int(menu.books.size());
        for (BookSelectionAction action : BookSelectionActions::all()) {
            // Marking as read needs the book on this device.
            if (action == BookSelectionAction::markRead && !isDownloaded)
                continue;
            menu.entries.append({ action, BookSelectionActions::titleWithCount(action, count),
                                  BookSelectionActions::symbol(action),
                                  BookSelectionActions::isDestructive(action) });
        }
        // Follows the same condition that keeps the mark-as-read entry.
        menu.separatorAfterFirst = isDownloaded;
        return menu;
    }

    BookActionMenuInput &input = menu.input;
    input.isSignedIn = isSignedIn;
    input.isLocalPrivate = LocalBookStore::isUserBookId(book.id);
    input.isDownloaded = isDownloaded;
    if (cloudImport) {
        input.digestInFlight = cloudImport->isProcessing(book.id);
        for (const CloudImportProgress &progress : cloudImport->inFlight()) {
            if (progress.bookId == book.id) {
                input.digestFraction = progress.fraction;
                break;
            }
        }
    }
    input.digestReady = digestReady;
    // Expiry counts only for a digest that is ready.
    input.vectorExpired = digestReady && vectorExpired;
    if (cloudDigestReady)
        input.cloudDigestReady = cloudDigestReady(book.id);
    input.currentCollection = currentCollection;
    return menu;
}

} // namespace folivo
