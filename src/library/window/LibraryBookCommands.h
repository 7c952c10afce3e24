#pragma once

#include "service/LibraryBook.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

class LibraryController;

// The library's commands on books besides deleting: mark as read, a new
// favorites folder, backup export, starting and stopping a digest and saving
// edited book information. Part of the controller, whose notices report them.
class LibraryBookCommands
{
    Q_DECLARE_TR_FUNCTIONS(folivo::LibraryController)
public:
    explicit LibraryBookCommands(LibraryController &controller);

    void markAsRead(const QList<LibraryBook> &books);
    void presentNewFavoriteFolder(const QList<LibraryBook> &books);
    void createFavoriteFolder(const QString &name, const QList<LibraryBook> &books);
    // Exports the book's backup package to the path chosen in the save panel.
    void exportBackup(const LibraryBook &book, const QString &destinationPath);
    // Exports each book's package into the folder, named after its title and
    // made unique there: no export overwrites a file, its own or another's.
    // One failure message once the last job has ended.
    void exportBackups(const QList<LibraryBook> &books, const QString &folderPath);
    // Asks for the digest confirmation of the book (the controller's
    // digestConfirmBookId); without consent a toast says how to give it,
    // signed out the sign-in sheet is asked for.
    void startDigest(const LibraryBook &book);
    // Asks (through the dialog centre) whether to stop the book's cloud
    // processing; "Stop Digest" stops it.
    void confirmStopDigest(const LibraryBook &book);
    // Saves an edited title and author (and a new cover); a failure is shown.
    QCoro::Task<void> saveBookInfo(QString bookId, QString title, QString author,
                                   std::optional<QByteArray> coverPng);
    int coverVersion() const { return m_coverVersion; }

private:
    LibraryController &m_controller;
    int m_coverVersion = 0;
};

} // namespace folivo
