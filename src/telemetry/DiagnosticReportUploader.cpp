/*
 * Turns each delivered report into its own coroutine, which waits for a session token and then
 * posts the report once through the API client.
 */
#include "telemetry/DiagnosticReportUploader.h"

#include "account/AuthTokenStore.h"
#include "platform/Clock.h"
#include "service/APIClient.h"
#include "telemetry/Analytics.h"

namespace folivo {

using namespace std::chrono_literals;

DiagnosticReportUploader::DiagnosticReportUploader(APIClient &client, const AuthTokenStore &session,
                                                   Clock &clock, const Defaults &defaults,
                                                   QObject *parent)
    : QObject(parent)
    , m_client(&client)
    , m_session(session)
    , m_clock(&clock)
    , m_defaults(defaults)
{
}

void DiagnosticReportUploader::receiveReports(const QList<QVariantMap> &reports)
{
    if (!Analytics::isEnabled(m_defaults))
        return;
    for (const QVariantMap &report : reports) {
        const QJsonObject object = QJsonObject::fromVariantMap(report);
        // Runs on this object's thread: at once when called from it, otherwise queued, with the
        // JSON copy carried along.
        QMetaObject::invokeMethod(this, [this, object] { auto task = upload(object); });
    }
}

QCoro::Task<bool> DiagnosticReportUploader::upload(QJsonObject report)
{
    // The token is tested before each sleep, so a signed-in session posts without delay.
    for (int check = 0; check < sessionChecks && !m_session.token(); ++check)
        co_await m_clock->sleepFor(500ms);
    if (!m_session.token())
        co_return false;
    const APIStatus sent = co_await m_client->uploadCrashReport(report);
    co_return sent.ok();
}

} // namespace folivo
