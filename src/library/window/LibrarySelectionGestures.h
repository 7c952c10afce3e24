#pragma once

#include "library/window/BookContextMenuContext.h"
#include "library/window/BookSelectionAction.h"
#include "service/LibraryBook.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace folivo {

class LibraryController;

// What a person does to select books on the shelf, and what is done with
// the selection: clicks with their modifiers, the rubber band, selection
// mode, "Select All", the context menu's content and the selection bar's
// actions. Part of the controller, over its selection model and the
// displayed books.
class LibrarySelectionGestures
{
public:
    explicit LibrarySelectionGestures(LibraryController &controller);

    // A click on a book: Ctrl (the command key) toggles it, Shift extends the
    // range over the displayed books, a plain click toggles in selection
    // mode and opens the book otherwise.
    void handleBookClick(const QString &bookId, Qt::KeyboardModifiers modifiers);
    // The rubber band: selects exactly the items whose frames meet it.
    void updateMarquee(const QRectF &rect, const QHash<QString, QRectF> &itemFrames);
    void endMarquee();
    const std::optional<QRectF> &liveMarquee() const { return m_marquee; }
    void enterSelectionMode();
    void exitSelectionMode();
    // A click in the window outside the book list: leaves selection mode on
    // the next turn of the event loop (after the click itself).
    void clickOutsideList();
    // "Select All" / "Deselect All" over the displayed books.
    void toggleSelectAll();
    // The books of the scope that are selected, in library order.
    QList<LibraryBook> selectedBooks() const;
    // The content of the book's context menu: the bulk menu when it is one
    // of several selected books, else the single-book menu's input.
    BookContextMenu contextMenu(const QString &bookId, bool isSignedIn) const;
    // The selection bar's actions on the selected books: mark as read, or
    // the delete confirmation.
    void runSelectionAction(BookSelectionAction action);

private:
    LibraryController &m_controller;
    std::optional<QRectF> m_marquee;
};

} // namespace folivo
