/*
 * Presents the library's items to the views and turns each new list into the smallest row signals
 * it can. applyItems() handles filling and emptying as one block, tries a pure reordering next,
 * and otherwise removes, moves and inserts rows one step at a time. Selection marks and status
 * lines are kept apart from the items, keyed by id, so they can change without a new list and
 * outlast one. Rows are found by id through m_rows, which has to be brought in line with m_items
 * after each change.
 */
#include "library/window/LibraryItemModel.h"

#include <functional>

namespace folivo {

LibraryItemModel::LibraryItemModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int LibraryItemModel::rowCount(const QModelIndex &parent) const
{
    // A list has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant LibraryItemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const BookListItem &item = m_items.at(index.row());
    const LibraryBook *book = item.book();
    const BookPlaceholderItem *placeholder = item.placeholderItem();
    // The import entry is neither book nor placeholder and is answered completely here. Below this
    // block a null book is taken to mean a placeholder, which is then dereferenced, so a new kind
    // of item needs its own branch first.
    if (const LibraryImportEntry *entry = item.importEntry()) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case TitleRole:
            return LibraryImportEntries::title(*entry);
        case IdRole:
            return item.id();
        case IsImportEntryRole:
            return true;
        case ImportEntryRole:
            return int(*entry);
        case IsPlaceholderRole:
        case IsSelectedRole:
        case IsFailedRole:
            return false;
        default:
            return {};
        }
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case TitleRole:
        return book ? book->title : placeholder->displayTitle();
    case IdRole:
        return item.id();
    case IsPlaceholderRole:
        return placeholder != nullptr;
    case AuthorRole:
        return book ? book->author : QString();
    case FormatRole:
        if (book)
            return book->shownFormat().value_or(QString()).toUpper();
        return placeholder->fileExtension.toUpper();
    case ProgressRole:
        // An invalid QVariant keeps missing progress apart from a real fraction of 0.
        return book && book->progress ? QVariant(book->progress->pct) : QVariant();
    case FileSizeRole:
        return book && book->shownFileSize() ? QVariant(*book->shownFileSize()) : QVariant();
    case ImportedAtRole:
        return book && book->importedAt ? QVariant(*book->importedAt) : QVariant();
    case StageTextRole:
        return placeholder ? placeholder->stageText : QString();
    case PlaceholderProgressRole:
        return placeholder && placeholder->progress ? QVariant(*placeholder->progress) : QVariant();
    case IsFailedRole:
        return placeholder && placeholder->isFailed;
    case IsSelectedRole:
        return m_selected.contains(item.id());
    case StatusTextRole:
        return m_statusTexts.value(item.id());
    case IsImportEntryRole:
        return false;
    default:
        return {};
    }
}

QHash<int, QByteArray> LibraryItemModel::roleNames() const
{
    // Starts from the base names so that the standard roles, such as display, stay available by
    // name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(IsPlaceholderRole, "isPlaceholder");
    names.insert(TitleRole, "title");
    names.insert(AuthorRole, "author");
    names.insert(FormatRole, "format");
    names.insert(ProgressRole, "progress");
    names.insert(FileSizeRole, "fileSize");
    names.insert(ImportedAtRole, "importedAt");
    names.insert(StageTextRole, "stageText");
    names.insert(PlaceholderProgressRole, "placeholderProgress");
    names.insert(IsFailedRole, "isFailed");
    names.insert(IsSelectedRole, "isSelected");
    names.insert(StatusTextRole, "statusText");
    names.insert(IsImportEntryRole, "isImportEntry");
    names.insert(ImportEntryRole, "importEntry");
    return names;
}

int LibraryItemModel::rowOf(const QString &id) const { return m_rows.value(id, -1); }

QModelIndex LibraryItemModel::indexOf(const QString &id) const
{
    const int row = rowOf(id);
    return row < 0 ? QModelIndex() : index(row);
}

void LibraryItemModel::rebuildRows()
{
    m_rows.clear();
    m_rows.reserve(m_items.size());
    // An id that occurred twice would keep only its last row, because insert() replaces the
    // earlier value.
    for (int row = 0; row < m_items.size(); ++row)
        m_rows.insert(m_items.at(row).id(), row);
}

// Handles a list with exactly the ids already shown in a different order, and returns true when it
// did. On false nothing has been changed or signalled, so applyItems() can go on with its row by
// row path.
bool LibraryItemModel::reorderInPlace(const QList<BookListItem> &items)
{
    if (items.size() != m_items.size())
        return false;
    QHash<QString, int> newRows;
    newRows.reserve(items.size());
    for (int row = 0; row < items.size(); ++row)
        newRows.insert(items.at(row).id(), row);
    // Fewer keys than items means a repeated id, for which no single new row exists.
    if (newRows.size() != items.size())
        return false;
    bool sameOrder = true;
    for (int row = 0; row < m_items.size(); ++row) {
        const auto found = newRows.constFind(m_items.at(row).id());
        if (found == newRows.cend())
            return false;
        sameOrder = sameOrder && found.value() == row;
    }
    // With the order unchanged there is no layout to change; applyItems() then reports just the
    // rows whose content differs.
    if (sameOrder)
        return false;

    // The same rows in a new order: one layout change that carries every
    // persistent index (a view's selection and current item) to its new row.
    const QList<BookListItem> old = m_items;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after layoutAboutToBeChanged, since views may create persistent indexes in response to
    // that signal.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // The old list gives the id behind each index and newRows its new place: for A B C becoming C
    // A B, an index on row 0 (A) moves to row 1.
    for (const QModelIndex &index : from)
        to.append(this->index(newRows.value(old.at(index.row()).id())));
    m_items = items;
    m_rows = newRows;
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    m_lastChange.reordered = true;
    // The layout change tells views where rows went, not that their content differs, so changed
    // items are reported separately at their new rows. ChangeCount::total() leaves the reordering
    // out: a pure reordering has a total of 0 with reordered set.
    for (int row = 0; row < old.size(); ++row) {
        const int newRow = newRows.value(old.at(row).id());
        if (!(old.at(row) == m_items.at(newRow))) {
            ++m_lastChange.changed;
            Q_EMIT dataChanged(index(newRow), index(newRow));
        }
    }
    return true;
}

void LibraryItemModel::applyItems(const QList<BookListItem> &items)
{
    m_lastChange = {};
    if (m_items.isEmpty() && !items.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, int(items.size()) - 1);
        m_items = items;
        // Done before endInsertRows() so that rowOf() already answers correctly when views react
        // to the new rows.
        rebuildRows();
        endInsertRows();
        m_lastChange.inserted = int(items.size());
        return;
    }
    if (items.isEmpty()) {
        if (!m_items.isEmpty()) {
            m_lastChange.removed = int(m_items.size());
            beginRemoveRows(QModelIndex(), 0, int(m_items.size()) - 1);
            m_items.clear();
            m_rows.clear();
            endRemoveRows();
        }
        return;
    }
    if (reorderInPlace(items))
        return;

    QSet<QString> wanted;
    wanted.reserve(items.size());
    for (const BookListItem &item : items)
        wanted.insert(item.id());

    // Rows that go, from the end, contiguous runs at once.
    for (int row = int(m_items.size()) - 1; row >= 0;) {
        // Going from the end keeps the lower row numbers valid after a removal. With A B C D and
        // only A and D wanted, row 3 stays, B and C go as the one run 1 to 2, and the loop
        // continues at row 0.
        if (wanted.contains(m_items.at(row).id())) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.contains(m_items.at(first - 1).id()))
            --first;
        beginRemoveRows(QModelIndex(), first, row);
        m_items.remove(first, row - first + 1);
        endRemoveRows();
        m_lastChange.removed += row - first + 1;
        row = first - 1;
    }

    // Before each step the rows above this one already match the new list. For A B C D becoming C
    // A E, the loop above leaves A C; then C moves from 1 to 0, A is in place at 1, and E is
    // inserted at 2.
    for (int row = 0; row < items.size(); ++row) {
        const BookListItem &item = items.at(row);
        const QString id = item.id();
        if (row < m_items.size() && m_items.at(row).id() == id) {
            if (!(m_items.at(row) == item)) {
                m_items[row] = item;
                ++m_lastChange.changed;
                Q_EMIT dataChanged(index(row), index(row));
            }
            continue;
        }
        int from = -1;
        // Only later rows need searching, as the earlier ones are settled. The scan reads m_items
        // because the removals and shifts have left m_rows out of date until rebuildRows() at the
        // end.
        for (int other = row + 1; other < m_items.size(); ++other) {
            if (m_items.at(other).id() == id) {
                from = other;
                break;
            }
        }
        if (from < 0) {
            beginInsertRows(QModelIndex(), row, row);
            m_items.insert(row, item);
            endInsertRows();
            ++m_lastChange.inserted;
            continue;
        }
        // The row always moves up (from is greater than row), so the destination beginMoveRows()
        // expects, the row to insert before, is the same number that move() takes.
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), row);
        m_items.move(from, row);
        endMoveRows();
        ++m_lastChange.moved;
        if (!(m_items.at(row) == item)) {
            m_items[row] = item;
            ++m_lastChange.changed;
            Q_EMIT dataChanged(index(row), index(row));
        }
    }
    rebuildRows();
}

void LibraryItemModel::changeRowsWhere(const std::function<bool(const QString &id)> &flipped,
                                       int role)
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (flipped(m_items.at(row).id()))
            Q_EMIT dataChanged(index(row), index(row), { role });
    }
}

void LibraryItemModel::setSelectedIds(const QSet<QString> &ids)
{
    if (ids == m_selected)
        return;
    // The new set is stored before the signals go out, because views answer dataChanged by calling
    // data(), which reads m_selected. A row is reported when its id is in exactly one of the two
    // sets.
    const QSet<QString> old = std::exchange(m_selected, ids);
    changeRowsWhere([&](const QString &id) { return old.contains(id) != ids.contains(id); },
                    IsSelectedRole);
}

void LibraryItemModel::setStatusTexts(const QHash<QString, QString> &texts)
{
    if (texts == m_statusTexts)
        return;
    const QHash<QString, QString> old = std::exchange(m_statusTexts, texts);
    // A missing id reads as an empty text, so adding or dropping an empty status line reports no
    // change.
    changeRowsWhere([&](const QString &id) { return old.value(id) != texts.value(id); },
                    StatusTextRole);
}

} // namespace folivo
