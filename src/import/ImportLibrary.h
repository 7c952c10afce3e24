#pragma once

#include "import/ImportProgress.h"
#include "platform/Expected.h"
#include "service/LibraryBook.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

// What the import reads of the library and how it stores a file: the
// library store, the tombstones, Recently Deleted and the per-format
// importers. The queries are cheap reads of small records unless noted.
// Any thread. Tests may override single answers.
class ImportLibrary
{
public:
    // The answers of the folders above the import (the account's
    // tombstones, Recently Deleted), handed in by the root. Main thread; an
    // empty one answers false.
    struct Answers
    {
        std::function<bool(const QString &bookId)> isTombstoned;
        std::function<bool(const QString &bookId)> isInRecentlyDeleted;
        // Ends once no move of the book into Recently Deleted runs, and
        // says whether one ran.
        std::function<QCoro::Task<bool>(const QString &bookId)> removalFinished;
    };

    explicit ImportLibrary(Answers answers = {});
    virtual ~ImportLibrary() = default;

    // The content identity of a file ("user-" and 16 hex digits of its
    // SHA-256, as every book id of an imported file); fails for a file that
    // cannot be read. Reads the whole file: off the main thread.
    virtual Expected<QString> fileIdentity(const QString &filePath) const;
    // The library's books in listing order (reads the library folder).
    virtual QList<LibraryBook> listLibraryBooks() const;
    // The content identity recorded for a book, or nothing.
    virtual std::optional<QString> contentIdentity(const QString &bookId) const;
    virtual bool hasContent(const QString &bookId) const;
    virtual bool isLocallyRemoved(const QString &bookId) const;
    virtual bool hasCurrentVectorIndex(const QString &bookId) const;
    // A live "deleted" tombstone. Main thread.
    virtual bool isTombstoned(const QString &bookId) const;
    // Main thread.
    virtual bool isInRecentlyDeleted(const QString &bookId) const;
    // Ends once a deletion of the book still moving it into Recently
    // Deleted has finished (at once when none runs), and says whether one
    // ran: the answers above may have changed meanwhile. Main thread.
    virtual QCoro::Task<bool> removalFinished(const QString &bookId) const;

    // Whether the file would get past its importer's first steps, and the
    // error it would fail with when not. Blocking: off the main thread.
    virtual Expected<void> checkFile(const QString &filePath, const QString &fileName) const;
    // Imports the file (the dispatcher of every format) under `fileName`
    // and returns the stored book's id. Long, blocking: off the main thread.
    // `observer` (may be null) hears the fractions reached on this thread and
    // stops the import between steps once its token is cancelled.
    virtual Expected<QString> importFile(const QString &filePath, const QString &fileName,
                                         const ImportProgress::Observer *observer = nullptr) const;

private:
    Answers m_answers;
};

} // namespace folivo
