#pragma once

#include "library/store/BookIdentity.h"
#include "platform/Expected.h"

#include <QString>

#include <optional>

namespace folivo {

// The content identity of the file being imported on this thread, worked
// out once per import: the dispatcher hashes the file to know which files
// the import may create, and the format's importer names the book by the
// same identity. Reading and hashing a large book again costs as much as
// the first time.
namespace ImportIdentity {

// While it lives, userBookId(filePath) on this thread answers `id` without
// reading the file. Scopes nest; the innermost answers.
class Scope
{
public:
    Scope(const QString &filePath, const QString &id);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    const Scope *m_previous;
    QString m_filePath;
    QString m_id;
    friend BookIdentityResult userBookId(const QString &filePath);
};

// The identity this thread's import already holds for exactly that path,
// else BookIdentity::userBookId.
BookIdentityResult userBookId(const QString &filePath);

// The id an importer names the book by: the given one, else the file's
// content identity (or the error saying why the file could not be hashed).
// The id names the book's files; one that could leave the library folder is
// refused rather than rewritten.
Expected<QString> resolveBookId(const QString &filePath, const std::optional<QString> &givenBookId);

} // namespace ImportIdentity

} // namespace folivo
