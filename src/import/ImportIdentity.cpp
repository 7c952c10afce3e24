#include "import/ImportIdentity.h"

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
    if (current && current->m_filePath == filePath)
        return current->m_id;
    return BookIdentity::userBookId(filePath);
}

} // namespace ImportIdentity

} // namespace folivo
