#pragma once

#include "library/window/BookListItem.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

namespace folivo {

// The library's items (the import entry, placeholders, then books) as one list model that the
// grid and the list both show. A new list is applied in place, matched by
// item id: rows that stay keep their model index (so a view's selection and
// scroll position survive), a reordering moves rows, and only the rows whose
// item changed report a change. Main thread.
class LibraryItemModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        IsPlaceholderRole,
        TitleRole,
        AuthorRole,
        FormatRole, // the format in upper case, or empty
        ProgressRole, // the read fraction (double), or invalid
        FileSizeRole,
        ImportedAtRole,
        StageTextRole, // placeholders
        PlaceholderProgressRole, // placeholders: fraction above 0, or invalid
        IsFailedRole, // placeholders
        IsSelectedRole,
        StatusTextRole, // the book's status line, or empty
        IsImportEntryRole, // the entry for adding books
        ImportEntryRole, // its LibraryImportEntry as an int, or invalid
    };

    // What the last applyItems() did to the rows.
    struct ChangeCount
    {
        int inserted = 0;
        int removed = 0;
        int moved = 0;
        int changed = 0;
        bool reordered = false; // one layout change for a new order of the same rows

        int total() const { return inserted + removed + moved + changed; }
    };

    explicit LibraryItemModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<BookListItem> &items() const { return m_items; }
    // The row of the item with this id, or -1.
    int rowOf(const QString &id) const;
    QModelIndex indexOf(const QString &id) const;

    void applyItems(const QList<BookListItem> &items);
    const ChangeCount &lastChange() const { return m_lastChange; }

    // The selected ids; rows whose mark flips report a change.
    void setSelectedIds(const QSet<QString> &ids);
    // Status lines by book id; rows whose line changes report a change.
    void setStatusTexts(const QHash<QString, QString> &texts);

private:
    void rebuildRows();
    bool reorderInPlace(const QList<BookListItem> &items);
    void changeRowsWhere(const std::function<bool(const QString &id)> &flipped, int role);

    QList<BookListItem> m_items;
    QHash<QString, int> m_rows;
    QSet<QString> m_selected;
    QHash<QString, QString> m_statusTexts;
    ChangeCount m_lastChange;
};

} // namespace folivo
