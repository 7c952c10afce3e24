#include "cloud/import/CloudImportCoordinator.h"

namespace folivo {

CloudImportCoordinator::CloudImportCoordinator(QObject *parent)
    : QObject(parent)
{
}

void CloudImportCoordinator::cancel(const QString &bookId)
{
    if (m_reimporting.contains(bookId))
        return;
    m_queued.remove(bookId);
    if (!m_cancellations.contains(bookId))
        m_cancellations.append(bookId);
}

void CloudImportCoordinator::setReimporting(const QString &bookId, bool reimporting)
{
    if (reimporting)
        m_reimporting.insert(bookId);
    else
        m_reimporting.remove(bookId);
}

} // namespace folivo
