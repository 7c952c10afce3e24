#include "cloud/transfers/CloudStorageFullNotice.h"

#include "sync/transport/AccountSyncClient.h"

namespace folivo {

CloudStorageFullNotice::CloudStorageFullNotice(QObject *parent)
    : QObject(parent)
{
}

bool CloudStorageFullNotice::meansStorageFull(const AccountSyncFailure &failure)
{
    if (failure.cancelled)
        return false;
    // The sync client's refusals carry the reply; a refusal handed on as a
    // plain error keeps its status and reply in the sync HTTP domain.
    int status = 0;
    QString body;
    if (failure.http) {
        status = failure.http->status;
        body = failure.http->body;
    } else if (failure.error.domain == QLatin1String("folivo.sync.http")) {
        status = failure.error.code;
        body = failure.error.localizedDescription;
    } else {
        return false;
    }
    return status == 413 || body.contains(QLatin1String("sync_quota_exceeded"));
}

void CloudStorageFullNotice::handleSyncError(const AccountSyncFailure &failure, qint64 used,
                                             qint64 quota)
{
    if (meansStorageFull(failure))
        present(used, quota);
}

void CloudStorageFullNotice::present(qint64 used, qint64 quota)
{
    if (m_shownThisLaunch)
        return;
    m_shownThisLaunch = true;
    m_request = Request { QUuid::createUuid(), used, quota };
    Q_EMIT requestChanged();
}

void CloudStorageFullNotice::dismiss()
{
    if (!m_request)
        return;
    m_request.reset();
    Q_EMIT requestChanged();
}

} // namespace folivo
