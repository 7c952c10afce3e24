#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <QCoroTask>

namespace folivo {

class APIClient;
class AuthTokenStore;
class Clock;
class Defaults;

// Takes diagnostic reports (each a dictionary) and posts each one, as it is,
// to the service's crash endpoint "api/telemetry/crash" with the signed-in
// session's token, while the usage-data opt-in allows. Linux has no system
// source of such reports; the application's own diagnostics hand them in
// through receiveReports (nothing does yet).
class DiagnosticReportUploader : public QObject
{
    Q_OBJECT

public:
    static constexpr int sessionChecks = 120; // half a second apart: a minute at most

    // The opt-in is read from `defaults` at each delivery.
    DiagnosticReportUploader(APIClient &client, const AuthTokenStore &session, Clock &clock,
                             const Defaults &defaults, QObject *parent = nullptr);

    // Drops the whole delivery when the opt-in is off; otherwise starts one
    // upload per report and returns at once.
    void receiveReports(const QList<QVariantMap> &reports);
    // Waits up to a minute for a session token, then posts; true when the
    // service accepted the report. Never retried here.
    QCoro::Task<bool> upload(QJsonObject report);

private:
    APIClient *m_client;
    const AuthTokenStore &m_session;
    Clock *m_clock;
    const Defaults &m_defaults;
};

} // namespace folivo
