/*
 * Remembers which target files did not exist yet and deletes them again unless the import commits.
 */
#include "import/ImportRollback.h"

#include <QFile>
#include <QFileInfo>

namespace folivo {

ImportRollback::~ImportRollback()
{
    if (!m_committed)
        undo();
}

void ImportRollback::noteTarget(const QString &path)
{
    if (!path.isEmpty() && !QFileInfo::exists(path) && !m_newFiles.contains(path))
        m_newFiles.append(path);
}

Error ImportRollback::fail(const Error &error)
{
    undo();
    return error;
}

void ImportRollback::undo()
{
    for (const QString &path : std::as_const(m_newFiles))
        QFile::remove(path);
    m_newFiles.clear();
    // Marks the rollback as finished, so the destructor does not run undo() again after fail().
    m_committed = true;
}

} // namespace folivo
