/*
 * Reads and raises two counters in the defaults and compares the stored review version with the
 * running one. It holds no copy, so each call sees the stored state.
 */
#include "telemetry/AppReviewManager.h"

#include "platform/BuildStamp.h"
#include "platform/Defaults.h"
#include "telemetry/TelemetryKeys.h"

namespace folivo {

AppReviewManager::AppReviewManager(Defaults &defaults)
    : m_defaults(defaults)
{
}

qint64 AppReviewManager::completedReadCount() const
{
    return m_defaults.get(TelemetryKeys::completedReadCount);
}

bool AppReviewManager::hasCompletedRead() const { return completedReadCount() > 0; }

qint64 AppReviewManager::discussionCount() const
{
    return m_defaults.get(TelemetryKeys::discussionCount);
}

QString AppReviewManager::currentVersion() const
{
    const QString version = BuildStamp::version();
    return version.isEmpty() || version == QLatin1String("unknown") ? QStringLiteral("1.0.0")
                                                                    : version;
}

bool AppReviewManager::hasRequestedReviewForCurrentVersion() const
{
    // Read as a raw value so that the type can be checked: a missing entry or one that is not a
    // string counts as no request made. A version of "1.0.0" also matches a build without a
    // version.
    const QVariant stored = m_defaults.value(TelemetryKeys::lastRequestedVersion.name);
    return stored.metaType().id() == QMetaType::QString && stored.toString() == currentVersion();
}

void AppReviewManager::recordCompletedRead()
{
    m_defaults.set(TelemetryKeys::completedReadCount, completedReadCount() + 1);
}

void AppReviewManager::recordDiscussion()
{
    m_defaults.set(TelemetryKeys::discussionCount, discussionCount() + 1);
}

} // namespace folivo
