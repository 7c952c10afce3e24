#include "ServiceDouble.h"

#include "AccountRoutes.h"
#include "ApiRoutes.h"
#include "AppConfigRoutes.h"
#include "CloudBatchRoutes.h"
#include "CloudRoutes.h"
#include "CloudSpaceRoutes.h"
#include "CloudTrashRoutes.h"
#include "DiscussRoutes.h"
#include "ProgressRoutes.h"
#include "RecoveryRoutes.h"
#include "ShareRoutes.h"
#include "SyncFileRoutes.h"
#include "SyncRoutes.h"
#include "SyncServiceState.h"

namespace folivo {

// The in-memory model of the Folivo service: the one place where its
// endpoints are registered, for the tests and for the standalone program
// alike. Each endpoint family adds its routes here (tests then override single
// routes with canned replies or faults by registering after this).
void ServiceDouble::installDefaultRoutes()
{
    on("GET", QStringLiteral("/health"), [](const ServiceRequest &) {
        return ServiceReply::json({ { QStringLiteral("ok"), true } });
    });
    DiscussRoutes::install(*this);
    m_shares = ShareRoutes::install(*this);
    m_cloud = CloudRoutes::install(*this);
    // What the service does with an uploaded file, for real.
    m_cloud->processUploads = true;
    CloudBatchRoutes::install(*this);
    // The account endpoints after the API client's, whose signed-in devices
    // and consent they replace with the accounts' own.
    m_api = ApiRoutes::install(*this);
    m_accounts = std::make_shared<DoubleAccounts>();
    AccountRoutes::install(*this, m_accounts);
    // The books being processed are those of the caller's account's jobs.
    std::weak_ptr<CloudServiceState> cloudJobs = m_cloud;
    std::weak_ptr<DoubleAccounts> jobAccounts = m_accounts;
    m_api->runningDigests = [cloudJobs, jobAccounts](const ServiceRequest &request) {
        const std::shared_ptr<CloudServiceState> cloud = cloudJobs.lock();
        const std::shared_ptr<DoubleAccounts> accounts = jobAccounts.lock();
        if (!cloud || !accounts)
            return QStringList();
        const std::optional<QString> user = accounts->userForRequest(request);
        return cloud->activeBookIds(user.value_or(QString::fromUtf8(request.bearerToken())));
    };
    m_sync = std::make_shared<SyncServiceState>();
    // A deleted account's sync records and files go with it.
    std::weak_ptr<SyncServiceState> syncOfAccounts = m_sync;
    m_accounts->onAccountDeleted = [syncOfAccounts](const QString &userId) {
        if (const std::shared_ptr<SyncServiceState> state = syncOfAccounts.lock())
            state->removeAccount(userId);
    };
    SyncRoutes::install(*this, m_accounts, m_sync);
    SyncFileRoutes::install(*this, m_accounts, m_sync);
    CloudTrashRoutes::install(*this, m_accounts, m_sync);
    // Freeing cloud space: after the API client's memory endpoint, which it extends.
    CloudSpaceRoutes::install(*this, m_accounts, m_sync, m_api);
    // A reimport takes the account's deleted book record back.
    std::weak_ptr<SyncServiceState> sync = m_sync;
    m_cloud->reimportSyncRecord = [sync](const QString &account, const QString &bookId) {
        const std::shared_ptr<SyncServiceState> state = sync.lock();
        return state && state->reimportBook(account, bookId);
    };
    // The recovery of processed results answers from the processing above.
    m_recovery = RecoveryRoutes::install(*this);
    std::weak_ptr<CloudServiceState> processing = m_cloud;
    m_recovery->heldPackage
        = [processing](const QString &account, const QString &bookId) -> std::optional<QByteArray> {
        const std::shared_ptr<CloudServiceState> cloud = processing.lock();
        if (!cloud)
            return std::nullopt;
        for (auto id = cloud->jobOrder.crbegin(); id != cloud->jobOrder.crend(); ++id) {
            const auto job = cloud->jobs.constFind(*id);
            const bool completed = job != cloud->jobs.constEnd()
                && (job->processing == CloudServiceState::Processing::Done
                    || job->stage == QLatin1String("completed"));
            if (completed && job->account == account && job->bookId == bookId
                && job->failureCode.isEmpty() && !job->result.isEmpty())
                return job->result;
        }
        return std::nullopt;
    };
    m_recovery->beingMade = [processing](const QString &account, const QString &bookId) {
        const std::shared_ptr<CloudServiceState> cloud = processing.lock();
        return cloud && cloud->activeBookIds(account).contains(bookId);
    };
    m_progress = ProgressRoutes::install(*this, m_accounts);
    // The application configuration: no entry for any platform until a
    // test or an option sets one.
    m_appConfig = AppConfigRoutes::install(*this);
}

CloudServiceState &ServiceDouble::cloud()
{
    Q_ASSERT_X(m_cloud, "ServiceDouble", "installDefaultRoutes() makes the cloud state");
    return *m_cloud;
}

RecoveryServiceState &ServiceDouble::recovery()
{
    Q_ASSERT_X(m_recovery, "ServiceDouble", "installDefaultRoutes() makes the recovery state");
    return *m_recovery;
}

ShareServiceState &ServiceDouble::shares()
{
    Q_ASSERT_X(m_shares, "ServiceDouble", "installDefaultRoutes() makes the share state");
    return *m_shares;
}

AppConfigState &ServiceDouble::appConfig()
{
    Q_ASSERT_X(m_appConfig, "ServiceDouble", "installDefaultRoutes() makes the configuration");
    return *m_appConfig;
}

ApiServiceState &ServiceDouble::api()
{
    Q_ASSERT_X(m_api, "ServiceDouble", "installDefaultRoutes() makes the API state");
    return *m_api;
}

} // namespace folivo
