#pragma once

#include "design/DesignContext.h"
#include "library/window/BookActionMenu.h"
#include "library/window/BookContextMenuContext.h"

#include <functional>

class QMenu;
class QWidget;

namespace folivo {

class CollectionStore;

// A book's menus as the library shows them: the single-book action menu
// (entries from BookActionMenuInput::menuItems, the Favorites submenu on the
// collection store) and the bulk menu of a multiple selection.
class BookActionMenuView
{
public:
    struct BulkActions
    {
        std::function<void(const QList<LibraryBook> &)> onMarkRead;
        std::function<void(const QList<LibraryBook> &)> onBulkDelete;
    };

    // The menu for the context's content; deletes itself once closed.
    static QMenu *make(DesignContext design, const LibraryBook &book,
                       const BookContextMenu &content, const BookActionMenuActions &actions,
                       const BulkActions &bulk, CollectionStore *collections, QWidget *parent);
    // The single-book menu.
    static QMenu *makeSingle(DesignContext design, const LibraryBook &book,
                             const BookActionMenuInput &input, const BookActionMenuActions &actions,
                             CollectionStore *collections, QWidget *parent);
    // The "Favorites" submenu for `books`, filled from the store each time it opens.
    static QMenu *makeCollectionSubMenu(DesignContext design, CollectionStore *collections,
                                        const QList<LibraryBook> &books,
                                        std::function<void(const QList<LibraryBook> &)> onAddToNew,
                                        std::function<void(const QString &)> onApplied,
                                        QWidget *parent);
};

} // namespace folivo
