/*
 * Gives the import a single object through which it asks about the library and stores files. Most
 * calls go straight to LocalBookStore or LocalReadingImporter, while tombstones, Recently Deleted
 * and running removals are answered by the functions passed to the constructor. The object holds
 * nothing but those functions.
 */
#include "import/ImportLibrary.h"

#include "import/LocalReadingImporter.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace folivo {

ImportLibrary::ImportLibrary(Answers answers)
    : m_answers(std::move(answers))
{
}

// Goes to BookIdentity directly, so an ImportIdentity::Scope on this thread has no effect here and
// the file is read.
Expected<QString> ImportLibrary::fileIdentity(const QString &filePath) const
{
    const BookIdentityResult identity = BookIdentity::userBookId(filePath);
    if (identity)
        return identity.value();
    // The code is shifted up by one, so an identity error numbered 0 arrives as 1.
    return Error(QStringLiteral("folivo.library.identity"), int(identity.error()) + 1,
                 QCoreApplication::translate("ImportLibrary", "“%1” couldn't be read.")
                     .arg(QFileInfo(filePath).fileName()));
}

QList<LibraryBook> ImportLibrary::listLibraryBooks() const
{
    return LocalBookStore::listLibraryBooks();
}

std::optional<QString> ImportLibrary::contentIdentity(const QString &bookId) const
{
    return LocalBookStore::contentHash(bookId);
}

bool ImportLibrary::hasContent(const QString &bookId) const
{
    return LocalBookStore::hasContent(bookId);
}

bool ImportLibrary::isLocallyRemoved(const QString &bookId) const
{
    return LocalBookStore::isLocallyRemoved(bookId);
}

bool ImportLibrary::hasCurrentVectorIndex(const QString &bookId) const
{
    return LocalBookStore::hasCurrentVectorIndex(bookId);
}

bool ImportLibrary::isTombstoned(const QString &bookId) const
{
    // The emptiness test must come first: calling an empty std::function throws.
    return m_answers.isTombstoned && m_answers.isTombstoned(bookId);
}

bool ImportLibrary::isInRecentlyDeleted(const QString &bookId) const
{
    return m_answers.isInRecentlyDeleted && m_answers.isInRecentlyDeleted(bookId);
}

namespace {
// Gives removalFinished() a task to return when no answer was handed in; it ends at once with
// false.
QCoro::Task<bool> nothingToWaitFor() { co_return false; }
} // namespace

// Not a coroutine itself: the answer is called right away and its task is passed on.
QCoro::Task<bool> ImportLibrary::removalFinished(const QString &bookId) const
{
    if (m_answers.removalFinished)
        return m_answers.removalFinished(bookId);
    return nothingToWaitFor();
}

Expected<void> ImportLibrary::checkFile(const QString &filePath, const QString &fileName) const
{
    return LocalReadingImporter::checkFile(filePath, fileName);
}

Expected<QString> ImportLibrary::importFile(const QString &filePath, const QString &fileName,
                                            const ImportProgress::Observer *observer) const
{
    return LocalReadingImporter::importFile(filePath, fileName, observer);
}

} // namespace folivo
