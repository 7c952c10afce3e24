#include "updates/UpdateChecker.h"

namespace folivo {

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
{
}

void UpdateChecker::setHasNewVersion(bool hasNewVersion)
{
    if (m_hasNewVersion == hasNewVersion)
        return;
    m_hasNewVersion = hasNewVersion;
    Q_EMIT hasNewVersionChanged(hasNewVersion);
}

} // namespace folivo
