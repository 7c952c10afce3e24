#pragma once

#include <QObject>
#include <QString>

namespace folivo {

// What the library store tells the parts above it, which subscribe in the
// composition root: the store knows none of them. Each signal is emitted on
// the thread that made the change, after the change; subscribers choose
// their delivery when they connect (a direct connection runs before the
// store's operation returns).
//
// "folivo.library.didChange" on the notification centre stays the store's
// word to views that the listing may have changed; these signals say what
// happened to one book.
class LibraryEvents : public QObject
{
    Q_OBJECT
public:
    explicit LibraryEvents(QObject *parent = nullptr);

Q_SIGNALS:
    // Every local file and per-book key of the book was removed (deleteBook).
    void bookDeleted(const QString &bookId);
    // The book was moved into Recently Deleted (retainDeletedBook).
    void bookTrashed(const QString &bookId);
    // The book's originals were removed while the account keeps its copy
    // (removeDownload).
    void downloadRemoved(const QString &bookId);
    // An import brought new files of the book that the account does not have.
    void bookFilesChanged(const QString &bookId);
    // The book was imported (again): it is wanted on this device.
    void bookImported(const QString &bookId);
    // The user changed the book's title or author.
    void metadataChanged(const QString &bookId);
    // The book's user data (bookmarks) changed.
    void userDataChanged(const QString &bookId);
    // The book's retrieval index files were written or removed.
    void indexFilesChanged(const QString &bookId);
};

} // namespace folivo
