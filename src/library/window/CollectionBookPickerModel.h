#pragma once

#include "service/LibraryBook.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

class CollectionStore;

// Which books belong to one favourites folder, chosen in a sheet: every
// book of the library with a check mark, narrowed by title or author, and
// written to the store only on apply. Main thread.
class CollectionBookPickerModel : public QObject
{
    Q_OBJECT
public:
    struct Change
    {
        int added = 0;
        int removed = 0;
        friend bool operator==(const Change &, const Change &) = default;
    };

    // Reads the folder's members once; a folder that does not exist has none.
    CollectionBookPickerModel(CollectionStore &store, QString collectionId, QString collectionName,
                              QObject *parent = nullptr);

    const QString &collectionId() const { return m_collectionId; }
    const QString &collectionName() const { return m_collectionName; }
    // "Manage books in "Name""
    QString title() const;

    // The library, most recent first, read off the GUI thread.
    void loadBooks();
    void setBooks(const QList<LibraryBook> &books);
    bool hasLoadedBooks() const { return m_hasLoaded; }

    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);

    // The members at opening first, then the other books, each in library
    // order (checking a book never moves it).
    QList<LibraryBook> orderedBooks() const;
    // orderedBooks narrowed by the trimmed, lower-cased search text in the
    // title, else the author.
    QList<LibraryBook> filteredBooks() const;

    bool isChecked(const QString &bookId) const { return m_selected.contains(bookId); }
    void toggle(const QString &bookId);

    int addedCount() const;
    int removedCount() const;
    bool hasChanges() const { return addedCount() > 0 || removedCount() > 0; }
    // "+2 added / −1 removed", "−1 removed", "+2 added", "Apply Changes".
    QString applyTitle() const;

    // Writes the difference to the store. What changed, for the library's
    // notice; none when nothing was to change, and no counts when the folder
    // was deleted meanwhile (nothing was written then).
    std::optional<Change> apply();

Q_SIGNALS:
    void changed();

private:
    CollectionStore &m_store;
    QString m_collectionId;
    QString m_collectionName;
    QSet<QString> m_initial;
    QSet<QString> m_selected;
    QList<LibraryBook> m_books;
    bool m_hasLoaded = false;
    QString m_searchText;
    quint64 m_load = 0;
};

} // namespace folivo
