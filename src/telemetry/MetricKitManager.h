#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <QCoroTask>

namespace folivo {

class APIClient;
class Clock;

// Receives the system's diagnostic payloads (each a dictionary) and posts each
// one, as it is, to the service's crash endpoint "api/telemetry/crash" with the
// signed-in session's token, while the usage-data opt-in allows. Linux has no
// system source of such payloads; the application's own diagnostics hand them
// in through didReceiveDiagnosticPayloads.
class MetricKitManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int sessionChecks = 120; // half a second apart: a minute at most

    // Null collaborators: no client (nothing is sent), the system clock.
    explicit MetricKitManager(APIClient *client = nullptr, Clock *clock = nullptr,
                              QObject *parent = nullptr);

    static MetricKitManager &shared();

    // Drops the whole delivery when the opt-in is off; otherwise starts one
    // upload per payload and returns at once.
    void didReceiveDiagnosticPayloads(const QList<QVariantMap> &payloads);
    // Waits up to a minute for a session token, then posts; true when the
    // service accepted the payload. Never retried here.
    QCoro::Task<bool> upload(QJsonObject payload);

private:
    APIClient *m_client;
    Clock *m_clock;
};

} // namespace folivo
