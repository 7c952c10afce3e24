/*
 * Presents the painted shelf to assistive technology as a tree: the shelf is a list, each model
 * row a cell, and the controls painted in a cell are its children. Qt reaches the shelf through
 * the factory that install() registers. The shelf's interface makes the others on demand,
 * registers them with QAccessible and keeps their ids by item id and part. An item holds no row:
 * it looks its index up by id at each query, so it survives moves in the model. Interfaces are
 * deleted once their id leaves the model, or with the shelf's own interface.
 */
#include "library/view/LibraryShelfAccessible.h"

#include "library/view/LibraryShelfView.h"
#include "library/window/LibraryImportEntry.h"
#include "library/window/LibraryItemModel.h"

#include <QCoreApplication>

namespace folivo {

namespace {

using Part = LibraryShelfAccessible::Part;

// Qt returns the shelf's existing interface or makes one through the factory. The result is null
// without a shelf, or where Qt answers with an interface of another type.
LibraryShelfAccessible *shelfInterface(LibraryShelfView *shelf)
{
    return shelf
        ? dynamic_cast<LibraryShelfAccessible *>(QAccessible::queryAccessibleInterface(shelf))
        : nullptr;
}

// The parts a book's cell shows now, in reading order: a list row's title,
// the conflict badge over the cover, the cloud mark while it shows something, the
// "More" button while the cell has one.
QList<Part> partsOf(LibraryShelfView *shelf, const QModelIndex &index)
{
    QList<Part> shown;
    if (!shelf || !index.isValid() || LibraryShelfView::isImportEntry(index))
        return shown;
    // A placeholder has its own set of parts and returns early, so it shows no badge, cloud mark
    // or "More" button. An empty frame means that the part is not shown.
    if (index.data(LibraryItemModel::IsPlaceholderRole).toBool()) {
        if (!shelf->placeholderCoverFrame(index).isEmpty())
            shown.append(Part::cover);
        if (!shelf->titleFrame(index).isEmpty())
            shown.append(Part::title);
        if (!shelf->placeholderActionFrame(index).isEmpty())
            shown.append(Part::placeholderAction);
        return shown;
    }
    if (!shelf->titleFrame(index).isEmpty())
        shown.append(Part::title);
    if (!shelf->conflictBadgeFrame(index).isEmpty())
        shown.append(Part::conflictBadge);
    if (!shelf->cloudMarkText(index).isEmpty())
        shown.append(Part::cloudMark);
    if (!shelf->moreButtonFrame(index).isEmpty())
        shown.append(Part::moreButton);
    return shown;
}

// One painted item of the shelf, or one control painted in it.
class ShelfItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ShelfItemAccessible(LibraryShelfView *shelf, QString itemId, Part part)
        : m_shelf(shelf)
        , m_id(std::move(itemId))
        , m_part(part)
    {
    }

    // Finds the row afresh by id. The index is invalid once the shelf, its model or the item is
    // gone, and the other methods build on that.
    QModelIndex index() const
    {
        const auto *model
            = m_shelf ? qobject_cast<const LibraryItemModel *>(m_shelf->model()) : nullptr;
        return model ? model->indexOf(m_id) : QModelIndex();
    }

    bool isEntry() const { return LibraryShelfView::isImportEntry(index()); }
    bool isPlaceholder() const
    {
        return index().data(LibraryItemModel::IsPlaceholderRole).toBool();
    }
    // Validity is tested as well, because an invalid index yields no data and would otherwise pass
    // as "not a placeholder".
    bool isBook() const { return index().isValid() && !isEntry() && !isPlaceholder(); }

    // The parts the cell shows now, in reading order.
    QList<Part> parts() const
    {
        return m_part == Part::cell ? partsOf(m_shelf, index()) : QList<Part>();
    }

    // A part is valid only while its cell shows it. A cloud mark's interface therefore stays
    // registered while the mark is hidden, and is valid again when the mark returns.
    bool isValid() const override
    {
        if (!m_shelf || !index().isValid())
            return false;
        return m_part == Part::cell || partsOf(m_shelf, index()).contains(m_part);
    }
    // Nothing here is a QObject; QAccessible knows the item by the id given at registration.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_shelf ? m_shelf->window()->windowHandle() : nullptr;
    }

    // A part's parent is its cell, and a cell's parent is the shelf.
    // LibraryShelfAccessible::indexOfChild() relies on this to tell the two apart.
    QAccessibleInterface *parent() const override
    {
        LibraryShelfAccessible *shelf = shelfInterface(m_shelf);
        if (!shelf || m_part == Part::cell)
            return shelf;
        return shelf->partInterface(m_id, Part::cell);
    }
    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface *child(int i) const override
    {
        const QList<Part> shown = parts();
        LibraryShelfAccessible *shelf = shelfInterface(m_shelf);
        if (!shelf || i < 0 || i >= shown.size())
            return nullptr;
        return shelf->partInterface(m_id, shown.at(i));
    }
    // Comparing pointers is enough, since partInterface() returns the same interface for the same
    // id and part.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QList<Part> shown = parts();
        for (int i = 0; i < shown.size(); ++i) {
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }
    // The point is in screen coordinates, as is rect(). Where parts overlap, the first in reading
    // order wins.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *part = child(i);
            if (part && part->rect().contains(x, y))
                return part;
        }
        return nullptr;
    }
    // Parts do not take the focus; state() reports it on the cell.
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const QModelIndex at = index();
        switch (m_part) {
        // The translation context is the view's, so the strings are looked up among those of
        // LibraryShelfView.
        case Part::moreButton:
            if (t == QAccessible::Name)
                return QCoreApplication::translate("folivo::LibraryShelfView", "More");
            return t == LibraryShelfAccessible::identifierText ? QStringLiteral("book-more-button")
                                                               : QString();
        case Part::cover:
        case Part::title: {
            if (t == QAccessible::Name) {
                const BookPlaceholderItem *item = placeholder();
                return item ? item->displayTitle() : at.data(Qt::DisplayRole).toString();
            }
            if (t != LibraryShelfAccessible::identifierText)
                return {};
            // With the id "42", a placeholder's cover gives "placeholder-cover-42", its title
            // "placeholder-title-42" and a book's title "book-title-42".
            const QString prefix = m_part == Part::cover ? QStringLiteral("placeholder-cover-")
                : isPlaceholder()                        ? QStringLiteral("placeholder-title-")
                                                         : QStringLiteral("book-title-");
            return prefix + m_id;
        }
        // The badge has a name but no identifier.
        case Part::conflictBadge:
            return t == QAccessible::Name
                ? QCoreApplication::translate("folivo::LibraryShelfView", "Pending sync conflict")
                : QString();
        case Part::placeholderAction: {
            const BookPlaceholderItem *item = placeholder();
            if (!item)
                return {};
            if (t == QAccessible::Name)
                return item->actionTitle();
            if (t != LibraryShelfAccessible::identifierText)
                return {};
            // The prefix follows the source: "placeholder-remove-" for a failed cloud item,
            // "placeholder-cancel-" for the other sources.
            return (item->source == BookPlaceholderItem::Source::cloudFailed
                        ? QStringLiteral("placeholder-remove-")
                        : QStringLiteral("placeholder-cancel-"))
                + m_id;
        }
        case Part::cloudMark:
            if (t == QAccessible::Name)
                return m_shelf->cloudMarkText(at);
            return t == LibraryShelfAccessible::identifierText ? QStringLiteral("book-cloud-mark")
                                                               : QString();
        case Part::cell:
            break;
        }
        switch (int(t)) {
        case QAccessible::Name:
            return at.data(Qt::DisplayRole).toString();
        // A book is described by its status; the import entry and placeholders by their stage.
        case QAccessible::Description:
            return isBook() ? at.data(LibraryItemModel::StatusTextRole).toString()
                            : at.data(LibraryItemModel::StageTextRole).toString();
        case int(LibraryShelfAccessible::identifierText):
            return identifier();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QModelIndex at = index();
        QRect frame;
        switch (m_part) {
        case Part::cell:
            frame = m_shelf->visualRect(at);
            break;
        case Part::cover:
            frame = m_shelf->placeholderCoverFrame(at);
            break;
        case Part::title:
            frame = m_shelf->titleFrame(at);
            break;
        case Part::conflictBadge:
            frame = m_shelf->conflictBadgeFrame(at);
            break;
        case Part::cloudMark:
            frame = m_shelf->cloudMarkFrame(at);
            break;
        case Part::moreButton:
            frame = m_shelf->moreButtonFrame(at);
            break;
        case Part::placeholderAction:
            frame = m_shelf->placeholderActionFrame(at);
            break;
        }
        // The view gives frames in viewport coordinates, so only the corner needs mapping. With
        // the viewport at (100, 200) on the screen, a frame at (10, 20) is reported at (110, 220),
        // its size unchanged.
        return QRect(m_shelf->viewport()->mapToGlobal(frame.topLeft()), frame.size());
    }

    QAccessible::Role role() const override
    {
        switch (m_part) {
        case Part::moreButton:
        case Part::placeholderAction:
            return QAccessible::Button;
        case Part::cover:
            return QAccessible::Graphic;
        case Part::title:
        case Part::conflictBadge:
        case Part::cloudMark:
            return QAccessible::StaticText;
        case Part::cell:
            break;
        }
        // The import entry is a button because pressing it is all it offers; books and
        // placeholders are list items.
        return isEntry() ? QAccessible::Button : QAccessible::ListItem;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QModelIndex at = index();
        // This is the cell's rectangle even when the item is a part, so a part counts as offscreen
        // only when its whole cell is out of view.
        const QRect frame = m_shelf->visualRect(at);
        s.invisible = !m_shelf->isVisible();
        s.offscreen = !m_shelf->viewport()->rect().intersects(frame);
        if (m_part != Part::cell)
            return s;
        s.focusable = true;
        s.focused = m_shelf->hasFocus() && m_shelf->currentIndex() == at;
        // Only books can be selected; the import entry and placeholders carry no selection states.
        if (isBook()) {
            s.selectable = true;
            s.multiSelectable = true;
            s.selected = at.data(LibraryItemModel::IsSelectedRole).toBool();
        }
        s.hasPopup = isBook() && !m_shelf->moreButtonFrame(at).isEmpty();
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast has to be made here: the action interface is a second base at its own address,
        // and a void pointer loses the type needed to adjust it.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // doAction() accepts only what this list holds, so an action has to be added in both places.
    QStringList actionNames() const override
    {
        if (!isValid())
            return {};
        switch (m_part) {
        case Part::moreButton:
            return { pressAction(), showMenuAction() };
        case Part::placeholderAction:
            return { pressAction() };
        case Part::cover:
        case Part::title:
        case Part::conflictBadge:
        case Part::cloudMark:
            return {};
        case Part::cell:
            break;
        }
        if (isEntry())
            return { pressAction() };
        // A placeholder's cell has no action of its own; its button is a separate child with its
        // own press.
        if (!isBook())
            return {};
        QStringList names { pressAction() };
        if (!m_shelf->moreButtonFrame(index()).isEmpty())
            names.append(showMenuAction());
        return names;
    }
    // The check against actionNames() turns away names that no longer apply, for example the menu
    // after the "More" button has gone. It also ensures that the shelf and the index are valid
    // below.
    void doAction(const QString &name) override
    {
        if (!actionNames().contains(name))
            return;
        const QModelIndex at = index();
        if (m_part == Part::placeholderAction)
            m_shelf->pressPlaceholderAction(at);
        else if (m_part == Part::moreButton || name == showMenuAction())
            m_shelf->pressMore(at);
        else if (name == pressAction())
            m_shelf->activate(at);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Uses the shelf without a null check, so callers test isValid() first. The result is null
    // where the row holds no placeholder.
    const BookPlaceholderItem *placeholder() const
    {
        const auto *model = qobject_cast<const LibraryItemModel *>(m_shelf->model());
        const QModelIndex at = index();
        return model && at.isValid() ? model->items().at(at.row()).placeholderItem() : nullptr;
    }

    // Call only for a valid cell. The import entry and placeholders are handled first, as what
    // remains is taken to be a book without a check. A placeholder's cell is named by its
    // filename, while its parts are named by id.
    QString identifier() const
    {
        const QModelIndex at = index();
        if (isEntry())
            return LibraryImportEntries::accessibilityIdentifier(m_shelf->isGrid());
        const auto *model = qobject_cast<const LibraryItemModel *>(m_shelf->model());
        const BookListItem &item = model->items().at(at.row());
        if (const BookPlaceholderItem *placeholder = item.placeholderItem())
            return QStringLiteral("placeholder-") + placeholder->filename;
        return QStringLiteral("book-") + item.book()->id;
    }

    // Becomes null when the shelf is destroyed, as an assistive client may still hold this item
    // then.
    QPointer<LibraryShelfView> m_shelf;
    QString m_id;
    Part m_part;
};

// A null result lets Qt go on to its other factories.
QAccessibleInterface *shelfFactory(const QString &key, QObject *object)
{
    if (key != QLatin1String(LibraryShelfView::staticMetaObject.className()))
        return nullptr;
    if (auto *shelf = qobject_cast<LibraryShelfView *>(object))
        return new LibraryShelfAccessible(shelf);
    return nullptr;
}

} // namespace

// The static runs the registration on the first call only, so repeated calls do no harm. Call it
// before Qt is first asked for a shelf's interface, because Qt keeps the one it made for an
// object.
void LibraryShelfAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&shelfFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

LibraryShelfAccessible::LibraryShelfAccessible(LibraryShelfView *shelf)
    : QAccessibleWidget(shelf, QAccessible::List)
{
    watchModel();
}

// Follows the shelf's current model. No signal announces a new model here, so the constructor,
// childCount() and child() call this and a swap is noticed at the next query. It is const for
// those callers, hence the const_cast below.
void LibraryShelfAccessible::watchModel() const
{
    QAbstractItemModel *model = shelf()->model();
    if (model == m_watched)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    m_watched = model;
    if (!model)
        return;
    auto *self = const_cast<LibraryShelfAccessible *>(this);
    const auto drop = [self] { self->dropGoneItems(); };
    // Both signals come after the change, so the ids that are gone can no longer be found in the
    // model. Moves and insertions need no handling, since items are kept by id.
    m_connections = {
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, shelf(), drop),
        QObject::connect(model, &QAbstractItemModel::modelReset, shelf(), drop),
    };
    // Items kept from the former model go unless the new one has their id too.
    self->dropGoneItems();
}

// The connections go first, as their lambdas hold a bare pointer to this object. The items belong
// to QAccessible once registered, so they are deleted through it by id.
LibraryShelfAccessible::~LibraryShelfAccessible()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    for (const auto *ids : { &m_cells, &m_covers, &m_titles, &m_conflicts, &m_clouds, &m_mores,
                             &m_placeholderActions }) {
        for (const QAccessible::Id id : *ids)
            QAccessible::deleteAccessibleInterface(id);
    }
}

LibraryShelfView *LibraryShelfAccessible::shelf() const
{
    return static_cast<LibraryShelfView *>(object());
}

void LibraryShelfAccessible::dropGoneItems()
{
    const auto *model = qobject_cast<const LibraryItemModel *>(shelf()->model());
    // A new part needs its table in this list, in the destructor's list and in the switch of
    // partInterface(); otherwise its interfaces are not deleted with their item.
    for (auto *ids : { &m_cells, &m_covers, &m_titles, &m_conflicts, &m_clouds, &m_mores,
                       &m_placeholderActions }) {
        for (auto it = ids->begin(); it != ids->end();) {
            // An item still in the model keeps its interface. If a reset keeps "a" and loses "b",
            // clients holding "a" are undisturbed.
            if (model && model->rowOf(it.key()) >= 0) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(it.value());
            // erase() returns the next entry, so the loop steps forward itself only when it keeps
            // one.
            it = ids->erase(it);
        }
    }
}

// Returns the one interface for this id and part, making it at the first request. That identity is
// what the pointer comparison in indexOfChild() depends on.
QAccessibleInterface *LibraryShelfAccessible::partInterface(const QString &itemId, Part part) const
{
    // The return type is spelled out so that the lambda gives a reference; a copy of the table
    // would lose the insertion below.
    QHash<QString, QAccessible::Id> &ids = [&]() -> QHash<QString, QAccessible::Id> & {
        switch (part) {
        case Part::cover:
            return m_covers;
        case Part::title:
            return m_titles;
        case Part::conflictBadge:
            return m_conflicts;
        case Part::cloudMark:
            return m_clouds;
        case Part::moreButton:
            return m_mores;
        case Part::placeholderAction:
            return m_placeholderActions;
        case Part::cell:
            break;
        }
        return m_cells;
    }();
    const auto found = ids.constFind(itemId);
    if (found != ids.cend())
        return QAccessible::accessibleInterface(found.value());
    auto *item = new ShelfItemAccessible(shelf(), itemId, part);
    // Registering hands the item over to QAccessible; only its id is kept here.
    ids.insert(itemId, QAccessible::registerAccessibleInterface(item));
    return item;
}

int LibraryShelfAccessible::childCount() const
{
    watchModel();
    return m_watched ? m_watched->rowCount() : 0;
}

// A child's number is its model row, and childAt() and focusChild() pass rows in on that basis.
QAccessibleInterface *LibraryShelfAccessible::child(int index) const
{
    watchModel();
    if (!m_watched)
        return nullptr;
    const QModelIndex at = m_watched->index(index, 0);
    if (!at.isValid())
        return nullptr;
    return partInterface(at.data(LibraryItemModel::IdRole).toString(), Part::cell);
}

// Only cells are children of the shelf, so a part gives -1. So does a cell whose item has gone,
// since an invalid index has row -1.
int LibraryShelfAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *item = dynamic_cast<const ShelfItemAccessible *>(child);
    if (!item || item->parent() != this)
        return -1;
    return item->index().row();
}

QAccessibleInterface *LibraryShelfAccessible::childAt(int x, int y) const
{
    LibraryShelfView *view = shelf();
    const QPoint local = view->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex at = view->indexAt(local);
    // The point must also lie in the cell's visual rectangle, so the answer agrees with what the
    // cell's rect() reports. The result is the cell; its own childAt() finds the part.
    if (!at.isValid() || !view->visualRect(at).contains(local))
        return nullptr;
    return child(at.row());
}

// The widget itself has the keyboard focus, so the focused child is the cell of the current index,
// and there is none while the shelf lacks focus.
QAccessibleInterface *LibraryShelfAccessible::focusChild() const
{
    LibraryShelfView *view = shelf();
    if (!view->hasFocus() || !view->currentIndex().isValid())
        return nullptr;
    return child(view->currentIndex().row());
}

} // namespace folivo
