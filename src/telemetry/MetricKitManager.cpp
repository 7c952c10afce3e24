/*
 * Starts one coroutine per payload, which waits for a session token and then posts the payload
 * once; the opt-in and the token are read through static calls, not injected objects.
 */
#include "telemetry/MetricKitManager.h"

#include "account/AuthTokenStore.h"
#include "platform/Clock.h"
#include "service/APIClient.h"
#include "telemetry/Analytics.h"

#include <QCoreApplication>

namespace folivo {

using namespace std::chrono_literals;

// m_clock is never null after this, while m_client may be, so upload() tests it.
MetricKitManager::MetricKitManager(APIClient *client, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_clock(clock ? clock : &Clock::system())
{
}

MetricKitManager &MetricKitManager::shared()
{
    // Built once, even when threads race for the first call, and moved so that uploads run on the
    // application's thread.
    static MetricKitManager *instance = [] {
        auto *created = new MetricKitManager();
        if (auto *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *instance;
}

void MetricKitManager::didReceiveDiagnosticPayloads(const QList<QVariantMap> &payloads)
{
    if (!Analytics::isEnabled())
        return;
    for (const QVariantMap &payload : payloads) {
        const QJsonObject object = QJsonObject::fromVariantMap(payload);
        QMetaObject::invokeMethod(this, [this, object] { auto task = upload(object); });
    }
}

QCoro::Task<bool> MetricKitManager::upload(QJsonObject payload)
{
    // Tested first, so an instance without a client does not wait for a token.
    if (!m_client)
        co_return false;
    for (int check = 0; check < sessionChecks && !AuthTokenStore::token(); ++check)
        co_await m_clock->sleepFor(500ms);
    if (!AuthTokenStore::token())
        co_return false;
    const APIStatus sent = co_await m_client->uploadCrashReport(payload);
    co_return sent.ok();
}

} // namespace folivo
