#pragma once

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>

namespace folivo {

class LibraryShelfView;

// The shelf as assistive technology sees it. The shelf paints its cells, so
// they have no widgets of their own: this interface stands for the list,
// one child per item (the import entry as a button, books and placeholders
// as list items) and, inside a book's cell, its pending-conflict badge
// (while there is a conflict), its cloud mark (while it shows something)
// and its "More" button, which can be pressed. Children follow
// items by id, so they survive reordering; they are dropped when their item
// goes. Every child carries an identifier in the UserText slot: "book-" and
// the book's id, "book-title-" and the id for a list row's title,
// "placeholder-" and the file name, "placeholder-cover-" and
// "placeholder-title-" and the id for a list row's cover and title,
// "library-grid-import" or
// "library-list-import", "book-cloud-mark", "book-more-button", and
// "placeholder-remove-" or "placeholder-cancel-" and the item's id for an
// import placeholder's button.
class LibraryShelfAccessible : public QAccessibleWidget
{
public:
    // The identifier slot of the interfaces below.
    static constexpr QAccessible::Text identifierText = QAccessible::UserText;
    enum class Part { cell, cover, title, conflictBadge, cloudMark, moreButton, placeholderAction };

    explicit LibraryShelfAccessible(LibraryShelfView *shelf);
    ~LibraryShelfAccessible() override;

    // Makes the shelf use this interface (once per process; idempotent).
    static void install();

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    LibraryShelfView *shelf() const;
    // The interface of an item's cell or of one of its parts (made on first
    // use, then kept until the item goes).
    QAccessibleInterface *partInterface(const QString &itemId, Part part) const;

private:
    void dropGoneItems();
    // Follows the shelf's model: the interface can be made before the shelf
    // has one (while the window is built), and a new model needs new links.
    void watchModel() const;

    mutable QHash<QString, QAccessible::Id> m_cells;
    mutable QHash<QString, QAccessible::Id> m_titles;
    mutable QHash<QString, QAccessible::Id> m_covers;
    mutable QHash<QString, QAccessible::Id> m_clouds;
    mutable QHash<QString, QAccessible::Id> m_mores;
    mutable QHash<QString, QAccessible::Id> m_conflicts;
    mutable QHash<QString, QAccessible::Id> m_placeholderActions;
    mutable QPointer<QAbstractItemModel> m_watched;
    mutable QList<QMetaObject::Connection> m_connections;
};

} // namespace folivo
