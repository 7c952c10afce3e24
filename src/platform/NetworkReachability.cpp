#include "platform/NetworkReachability.h"

#include <QNetworkInformation>

namespace folivo {

NetworkReachability::NetworkReachability(Source source, QObject *parent)
    : QObject(parent)
    , m_source(source)
{
}

bool NetworkReachability::systemUsable()
{
    const QNetworkInformation *info = QNetworkInformation::instance();
    if (!info)
        return true;
    // Unknown is what a backend says before it knows: not a reason to wait.
    const QNetworkInformation::Reachability reach = info->reachability();
    return reach == QNetworkInformation::Reachability::Online
        || reach == QNetworkInformation::Reachability::Unknown;
}

void NetworkReachability::start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_source == Source::System) {
        // One process-wide backend; loading it again is a no-op.
        if (QNetworkInformation::loadBackendByFeatures(
                QNetworkInformation::Feature::Reachability)) {
            connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged,
                    this, [this] { report(systemUsable()); });
        }
        m_usable = systemUsable();
        QMetaObject::invokeMethod(
            this, [this] { report(m_usable); }, Qt::QueuedConnection);
    }
}

void NetworkReachability::report(bool usable)
{
    m_usable = usable;
    Q_EMIT updated(usable);
}

} // namespace folivo
