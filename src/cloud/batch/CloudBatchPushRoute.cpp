/*
 * Turns a push payload into calls on the batch coordinator, running the resume callback before any
 * batch is evaluated.
 */
#include "cloud/batch/CloudBatchPushRoute.h"

#include "cloud/batch/CloudBatchCoordinator.h"

#include <QPointer>

namespace folivo {

std::function<void(const QVariantMap &userInfo)>
batchPushHandler(CloudBatchCoordinator &batches, std::function<void()> resumePendingJobs)
{
    // A guarded pointer, since the handler may be kept longer than the coordinator lives.
    const QPointer<CloudBatchCoordinator> coordinator(&batches);
    return [coordinator, resume = std::move(resumePendingJobs)](const QVariantMap &userInfo) {
        const QString type = userInfo.value(QStringLiteral("type")).toString();
        if ((type == QLatin1String("digest_completed") || type == QLatin1String("digest_failed"))
            && resume)
            resume();
        if (type == QLatin1String("sync_changed") || !coordinator)
            return;
        if (const std::optional<QString> batchId = coordinator->batchIdForPush(userInfo)) {
            if (resume)
                resume();
            // Tested again because resume() runs a caller's code, which may have destroyed the
            // coordinator meanwhile.
            if (coordinator)
                coordinator->evaluate(*batchId);
        }
    };
}

} // namespace folivo
