#pragma once

#include "service/LibraryBook.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QStringList>

namespace folivo {

class LibraryController;

// Deleting books (to Recently Deleted) and removing their downloads, with
// the confirmations. Part of the controller: the rows of books being
// deleted go at once, and the reader closes on a book that goes.
class LibraryDeletion
{
    Q_DECLARE_TR_FUNCTIONS(folivo::LibraryController)
public:
    explicit LibraryDeletion(LibraryController &controller);

    // The confirmations of deleting (through the dialog centre).
    void confirmDelete(const LibraryBook &book);
    void confirmBulkDelete(const QList<LibraryBook> &books);
    // Moves the books to Recently Deleted one after the other; only books
    // that moved are reported moved and have their chat history deleted.
    QCoro::Task<void> deleteBooks(QStringList bookIds, bool deleteChatHistory, bool bulk);
    // Starts the removal of each book's download when the account holds a
    // complete copy (and, in bulk, the book is on this device).
    void removeDownloads(const QStringList &bookIds, bool bulk);

private:
    bool canRemoveDownload(const QString &bookId) const;
    void closeReaderIfAmong(const QStringList &bookIds);
    QCoro::Task<void> deleteChatHistory(QStringList bookIds);
    void presentDeleteDialog(const QString &title, const QList<LibraryBook> &books,
                             bool offerRemoveDownload, bool bulk);

    LibraryController &m_controller;
};

} // namespace folivo
