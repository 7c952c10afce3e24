/*
 * Lets one import reuse a content identity already worked out instead of hashing the file again. A
 * Scope puts itself at the head of a per-thread chain, userBookId() asks that head before reading
 * the file, and resolveBookId() builds on it. Scopes must end on their own thread, in reverse
 * order of creation.
 */
#include "import/ImportIdentity.h"

#include "library/store/LocalBookStore.h"

#include <QCoreApplication>

namespace folivo {

namespace ImportIdentity {

namespace {
thread_local const Scope *current = nullptr;
} // namespace

Scope::Scope(const QString &filePath, const QString &id)
    : m_previous(current)
    , m_filePath(filePath)
    , m_id(id)
{
    current = this;
}

Scope::~Scope() { current = m_previous; }

BookIdentityResult userBookId(const QString &filePath)
{
    // Compares the path text exactly and asks only the innermost scope; a differently spelled path
    // is hashed.
    if (current && current->m_filePath == filePath)
        return current->m_id;
    return BookIdentity::userBookId(filePath);
}

Expected<QString> resolveBookId(const QString &filePath, const std::optional<QString> &givenBookId)
{
    QString bookId;
    if (givenBookId) {
        bookId = *givenBookId;
    } else {
        const BookIdentityResult identity = userBookId(filePath);
        if (!identity)
            return Error(QStringLiteral("folivo.bookIdentity"), int(identity.error()),
                         QCoreApplication::translate("ImportIdentity", "The file cannot be read."));
        bookId = identity.value();
    }
    // Given ids are checked too.
    if (!LocalBookStore::isValidBookId(bookId))
        return Error(
            QStringLiteral("folivo.import"), 1,
            QCoreApplication::translate("ImportIdentity", "The book id cannot name a file."));
    return bookId;
}

} // namespace ImportIdentity

} // namespace folivo
