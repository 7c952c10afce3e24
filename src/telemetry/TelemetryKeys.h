#pragma once

#include "platform/DefaultsKey.h"

namespace folivo::TelemetryKeys {

// The usage-data opt-in: on while never written.
inline const DefaultsKey<bool> usageDataOptIn { QStringLiteral("helpImproveFolivo"), true };

// The review-request facts (AppReviewManager).
inline const DefaultsKey<qint64> completedReadCount {
    QStringLiteral("folivo.appReview.completedReadCount"), 0
};
inline const DefaultsKey<qint64> discussionCount {
    QStringLiteral("folivo.appReview.discussionCount"), 0
};
inline const DefaultsKey<QString> lastRequestedVersion { QStringLiteral(
    "folivo.appReview.lastRequestedVersion") };

} // namespace folivo::TelemetryKeys
