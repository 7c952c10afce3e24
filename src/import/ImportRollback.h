#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>

namespace folivo {

// The files one import is about to create. Unless the import commits, every
// noted file that did not exist when it was noted is removed again (on
// fail() or when the object goes), so a failed import leaves none of its
// files behind. Files that existed before belong to an earlier import of
// the same book and are kept.
class ImportRollback
{
public:
    ImportRollback() = default;
    ImportRollback(const ImportRollback &) = delete;
    ImportRollback &operator=(const ImportRollback &) = delete;
    ~ImportRollback();

    void noteTarget(const QString &path);
    void commit() { m_committed = true; }
    // Removes the new files and hands the error back.
    Error fail(const Error &error);

private:
    void undo();
    QList<QString> m_newFiles;
    bool m_committed = false;
};

} // namespace folivo
