#include "telemetry/AppReviewManager.h"

#include "app/BuildStamp.h"
#include "platform/Defaults.h"

namespace folivo {

AppReviewManager::AppReviewManager(Defaults &defaults)
    : m_defaults(defaults)
{
}

qint64 AppReviewManager::completedReadCount() const
{
    return m_defaults.integer(completedReadCountKey, 0);
}

bool AppReviewManager::hasCompletedRead() const { return completedReadCount() > 0; }

qint64 AppReviewManager::discussionCount() const
{
    return m_defaults.integer(discussionCountKey, 0);
}

QString AppReviewManager::currentVersion() const
{
    const QString version = BuildStamp::version();
    return version.isEmpty() || version == QLatin1String("unknown") ? QStringLiteral("1.0.0")
                                                                    : version;
}

bool AppReviewManager::hasRequestedReviewForCurrentVersion() const
{
    const QVariant stored = m_defaults.value(lastRequestedVersionKey);
    return stored.metaType().id() == QMetaType::QString && stored.toString() == currentVersion();
}

void AppReviewManager::recordCompletedRead()
{
    m_defaults.setValue(completedReadCountKey, completedReadCount() + 1);
}

void AppReviewManager::recordDiscussion()
{
    m_defaults.setValue(discussionCountKey, discussionCount() + 1);
}

} // namespace folivo
