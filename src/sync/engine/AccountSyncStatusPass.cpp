// The account's sync status as the service reports it (availability, quota
// and use, whether sync is on, the retention plan during a grace period),
// the turn-on the status pass starts, the keep-list of the retention plan
// and this device's pause.
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "sync/transport/AccountSyncClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSyncStatus, "folivo.sync.status")

// A status whose sizes could not be quota and use (a negative count of bytes)
// is not taken in at all.
std::optional<QString> statusSizeProblem(const AccountSyncStatus &status)
{
    if (status.quotaBytes < 0 || status.usedBytes < 0 || status.reservedBytes < 0)
        return QStringLiteral("the status has a negative size");
    return std::nullopt;
}

Error untrustedRetentionPlanError()
{
    return AccountSyncClient::decodeFailure(
               QStringLiteral("the retention plan names invalid or too many books"))
        .error;
}

// The record the service keeps of this device's consent to sync.
QJsonObject consentRecord(bool enabled)
{
    QJsonObject consent;
    consent.insert(QStringLiteral("enabled"), enabled);
    consent.insert(QStringLiteral("consentVersion"), AccountSyncTurnOn::consentVersion);
    return consent;
}

} // namespace

bool AccountSyncServiceStatus::isAcceptableRetentionPlan(const AccountSyncRetentionPlan &plan)
{
    if (plan.keepBookIds.size() + plan.purgeBookIds.size()
        > AccountSyncServiceStatus::maxRetentionPlanIds)
        return false;
    // The ids are the user's books: they reach the settings page and come
    // back in the keep-list, and name folders elsewhere on this device.
    for (const QStringList *ids : { &plan.keepBookIds, &plan.purgeBookIds }) {
        for (const QString &id : *ids) {
            if (!isValidSyncId(id))
                return false;
        }
    }
    return true;
}

void AccountSyncServiceStatus::clearActivationID(const QUuid &activation)
{
    if (m_engine.m_statusActivation == activation)
        m_engine.m_statusActivation.reset();
}

void AccountSyncServiceStatus::cancelRunningWork()
{
    // The sync task and the automatic sync end at their next check without
    // writing anything; their identities are gone, so their ends touch nothing.
    if (m_engine.m_syncTask)
        m_engine.m_syncTask->cancel.cancel();
    m_engine.m_syncTask.reset();
    m_engine.m_syncTaskOwedAgain = false;
    if (m_engine.m_automaticTask)
        m_engine.m_automaticTask->cancel.cancel();
    m_engine.m_automaticTask.reset();
    // A turn-on under way stops at its next check, so it cannot switch sync
    // back on behind the pause.
    m_engine.m_migrationAttemptID.reset();
    m_engine.schedule().clearRunRetry();
}

QCoro::Task<void> AccountSyncServiceStatus::refreshStatus()
{
    const std::optional<QString> startingUser = m_engine.m_storage.currentUserId();
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // A failure is the user's to read only while the user who began the pass
    // is still the one signed in; a cancellation is never shown.
    m_engine.m_statusPassFailure.reset();
    const auto fail = [&](const Error &error, bool logged = true) {
        if (!self || AccountSyncCoordinator::isCancellation(error))
            return;
        if (logged)
            qCInfo(lcSyncStatus, "sync.status failed: %s", qUtf8Printable(error.toString()));
        if (m_engine.m_storage.currentUserId() == startingUser) {
            m_engine.setStatusText(AccountSyncCoordinator::userMessage(error));
            m_engine.m_statusPassFailure = error;
        }
    };
    // Without the sync client nothing may ask the service.
    if (!m_engine.m_client || !m_engine.m_token) {
        m_engine.turnOn().setAvailable(false);
        co_return;
    }
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded) {
        // No token yet: nobody is signed in, or the stored session is still
        // being read at launch. That is a state, not a failure of the pass.
        const std::optional<QString> token = m_engine.m_token();
        fail(loaded.error(), token && !token->isEmpty());
        co_return;
    }
    const AccountSyncCoordinator::Credentials account = *loaded;
    // A reply is taken only while the engine and its client remain and the
    // pass's account is still the signed-in one.
    const auto accepted = [&](const auto &reply) {
        if (!self || !m_engine.m_client)
            return false;
        if (!reply) {
            fail(reply.failure().error);
            return false;
        }
        if (const Expected<void> current = m_engine.ensureAccountCurrent(account.userId);
            !current) {
            fail(current.error());
            return false;
        }
        return true;
    };

    const AccountSyncResult<AccountSyncStatus> reply
        = co_await m_engine.m_client->request<AccountSyncStatus>(
            QStringLiteral("status"), "GET", std::nullopt, account.token, CancellationToken());
    if (!accepted(reply))
        co_return;
    const AccountSyncStatus status = reply.value();
    if (const std::optional<QString> problem = statusSizeProblem(status)) {
        fail(AccountSyncClient::decodeFailure(*problem).error);
        co_return;
    }

    m_engine.m_lastStatusAt = m_engine.now();
    m_engine.turnOn().setAvailable(status.available);
    m_engine.status().setQuota(status.quotaBytes, status.usedBytes);
    m_engine.turnOn().setEnabled(m_engine.m_storage.hasStoredSyncConsent() && status.enabled);

    if (status.graceUntil) {
        const AccountSyncResult<AccountSyncRetentionPlan> plan
            = co_await m_engine.m_client->request<AccountSyncRetentionPlan>(
                QStringLiteral("retention-plan"), "GET", std::nullopt, account.token,
                CancellationToken());
        if (!accepted(plan))
            co_return;
        if (!isAcceptableRetentionPlan(plan.value())) {
            fail(untrustedRetentionPlanError());
            co_return;
        }
        m_engine.status().setRetentionPlan(plan.value());
    } else {
        m_engine.status().setRetentionPlan(std::nullopt);
    }

    const bool allowed = m_engine.m_storage.isSyncAllowedForCurrentUser();
    if (allowed && status.available
        && !(m_engine.m_enabled && m_engine.m_storage.isStorageActivated())
        && !m_engine.m_statusActivation) {
        const QUuid activation = QUuid::createUuid();
        m_engine.m_statusActivation = activation;
        const Expected<void> turnedOn = co_await m_engine.turnOn().turnOnSync();
        if (!self)
            co_return;
        clearActivationID(activation);
        if (!turnedOn)
            fail(turnedOn.error());
        co_return;
    }
    if (!status.available) {
        m_engine.setStatusText(
            AccountSyncCoordinator::tr("Cloud sync is unavailable. Try again later."));
        co_return;
    }
    if (!allowed && status.enabled) {
        // This device is paused while the service still has sync on: tell it again.
        const QJsonObject consent = consentRecord(false);
        const AccountSyncResult<QJsonObject> sent = co_await m_engine.m_client->requestObject(
            QStringLiteral("consent"), "POST", consent, account.token, CancellationToken());
        (void)accepted(sent); // the reply itself says nothing new
    }
}

QCoro::Task<Expected<void>> AccountSyncServiceStatus::saveRetentionKeepList(QStringList bookIds)
{
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded)
        co_return loaded.error();
    const AccountSyncCoordinator::Credentials account = *loaded;
    if (!m_engine.status().m_retentionPlan)
        co_return Expected<void>();

    QJsonArray keep;
    for (const QString &id : std::as_const(bookIds))
        keep.append(id);
    QJsonObject body;
    body.insert(QStringLiteral("revision"), m_engine.status().m_retentionPlan->revision);
    body.insert(QStringLiteral("keepBookIds"), keep);
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const AccountSyncResult<AccountSyncRetentionPlan> reply
        = co_await m_engine.m_client->request<AccountSyncRetentionPlan>(
            QStringLiteral("retention-plan"), "POST", body, account.token, CancellationToken());
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!reply)
        co_return reply.failure().error;
    if (const Expected<void> current = m_engine.ensureAccountCurrent(account.userId); !current)
        co_return current;
    if (!isAcceptableRetentionPlan(reply.value()))
        co_return untrustedRetentionPlanError();
    m_engine.status().setRetentionPlan(reply.value());
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> AccountSyncServiceStatus::pauseSync()
{
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded)
        co_return loaded.error();
    const AccountSyncCoordinator::Credentials account = *loaded;
    const QString consentKey = AccountSyncStorage::syncConsentKey(account.userId);

    cancelRunningWork();
    m_engine.setStatusText(AccountSyncCoordinator::tr("Sync paused"));
    m_engine.status().setSyncing(false);
    m_engine.m_storage.defaults().setValue(consentKey, false);
    m_engine.turnOn().setEnabled(false);

    const QJsonObject consent = consentRecord(false);
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const AccountSyncResult<QJsonObject> sent = co_await m_engine.m_client->requestObject(
        QStringLiteral("consent"), "POST", consent, account.token, CancellationToken());
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!sent)
        co_return sent.failure().error;
    if (const Expected<void> current = m_engine.ensureAccountCurrent(account.userId); !current)
        co_return current;
    // Whatever ran meanwhile, the device stays paused.
    m_engine.m_storage.defaults().setValue(consentKey, false);
    m_engine.turnOn().setEnabled(false);
    co_return Expected<void>();
}

} // namespace folivo
