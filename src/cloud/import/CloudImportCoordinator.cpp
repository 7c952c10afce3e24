#include "cloud/import/CloudImportCoordinator.h"

#include <atomic>

namespace folivo {

namespace {
std::atomic<CloudImportCoordinator *> testingCoordinator { nullptr };
}

CloudImportCoordinator &CloudImportCoordinator::shared()
{
    if (CloudImportCoordinator *coordinator = testingCoordinator.load())
        return *coordinator;
    static CloudImportCoordinator *const coordinator = new CloudImportCoordinator;
    return *coordinator;
}

void CloudImportCoordinator::setSharedForTesting(CloudImportCoordinator *coordinator)
{
    testingCoordinator = coordinator;
}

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
