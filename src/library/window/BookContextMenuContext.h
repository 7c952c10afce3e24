#pragma once

#include "library/window/BookActionMenu.h"
#include "library/window/BookSelectionAction.h"
#include "service/LibraryBook.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class CloudImportCoordinator;

// The content of a book's context menu: the bulk menu when the book is one
// of several selected books, else the single-book menu's input.
struct BookContextMenu
{
    struct BulkEntry
    {
        BookSelectionAction action;
        QString title; // "Mark as Read (3)"
        QString symbol;
        bool destructive = false;
        friend bool operator==(const BulkEntry &, const BulkEntry &) = default;
    };

    bool isBulk = false;
    // Bulk: the selected books in list order, the entries, and whether a
    // separator follows the first entry.
    QList<LibraryBook> books;
    QList<BulkEntry> entries;
    bool separatorAfterFirst = false;
    // Single book.
    BookActionMenuInput input;
};

// The facts the menu is built from, gathered by whoever shows it.
struct BookContextMenuContext
{
    LibraryBook book;
    bool isDownloaded = false;
    bool isSignedIn = false;
    QSet<QString> selectedBookIds;
    QList<LibraryBook> allBooks; // display order
    std::optional<BookActionMenuInput::CollectionRef> currentCollection;
    // From the loaded facts: a current index, and one made by another chunker.
    bool digestReady = false;
    bool vectorExpired = false;
    const CloudImportCoordinator *cloudImport = nullptr;
    // The account's digest mark of the book, when it has one.
    std::function<std::optional<bool>(const QString &bookId)> cloudDigestReady;

    BookContextMenu menu() const;
};

} // namespace folivo
