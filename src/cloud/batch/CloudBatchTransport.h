#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class CancellationToken;
class Analytics;
class ServiceTransport;
struct ServiceResponse;

// How a batch request failed.
struct CloudBatchTransportError
{
    enum class Case {
        rejected, // any status not mapped below; `status` and the body's "code"
        network, // no usable answer, or 408, 425, 429 and 5xx other than 503
        unauthorized, // no bearer token, or 401
        serviceUnavailable, // 503
    };

    Case kind = Case::network;
    int status = 0; // rejected only
    std::optional<QString> code; // rejected only

    static CloudBatchTransportError of(Case kind) { return { kind, 0, std::nullopt }; }
    static CloudBatchTransportError rejected(int status, std::optional<QString> code)
    {
        return { Case::rejected, status, std::move(code) };
    }
    // Same case; two rejections also need the same status and code.
    bool operator==(const CloudBatchTransportError &other) const;
    QString toString() const;
};

// The client of the service's digest batches: registration (how many files
// to expect), seal (how many will never arrive as jobs) and cancel. One
// request per call, no state, no retries: the batch coordinator decides
// those. Cheap to copy; its requests go through the root's service
// transport on the main thread.
class CloudBatchTransport
{
public:
    // Success, a mapped error, or a cancellation of the caller's token
    // (never reported as `network`).
    struct Outcome
    {
        std::optional<CloudBatchTransportError> error;
        bool cancelled = false;

        bool ok() const { return !error && !cancelled; }
        static Outcome success() { return {}; }
        static Outcome failure(CloudBatchTransportError e) { return { std::move(e), false }; }
        static Outcome cancellation() { return { std::nullopt, true }; }
    };

    using TokenSource = std::function<std::optional<QString>()>;

    static constexpr int timeoutSeconds = 20;
    static inline const QString telemetrySource = QStringLiteral("batch");

    CloudBatchTransport() = default;
    // `analytics` may be null: failed replies then go unreported.
    CloudBatchTransport(ServiceTransport *transport, TokenSource token, Analytics *analytics);

    bool isValid() const { return m_transport != nullptr && static_cast<bool>(m_token); }

    // POST "api/cloud/batches" {"batchId", "expectedCount"}.
    QCoro::Task<Outcome> registerBatch(QString batchId, qint64 expectedCount) const;
    QCoro::Task<Outcome> registerBatch(QString batchId, qint64 expectedCount,
                                       CancellationToken cancel) const;
    // POST "api/cloud/batches/<id>/seal" {"submissionFailedCount", "cancelledCount"}.
    QCoro::Task<Outcome> seal(QString batchId, qint64 submissionFailedCount,
                              qint64 cancelledCount) const;
    QCoro::Task<Outcome> seal(QString batchId, qint64 submissionFailedCount, qint64 cancelledCount,
                              CancellationToken cancel) const;
    // DELETE "api/cloud/batches/<id>"; a 404 counts as success (already gone).
    QCoro::Task<Outcome> cancel(QString batchId) const;
    QCoro::Task<Outcome> cancel(QString batchId, CancellationToken cancel) const;

    // The mapping of a whole HTTP reply: none for a 2xx.
    static std::optional<CloudBatchTransportError> judge(int status, const QByteArray &body);

private:
    QCoro::Task<Outcome> send(QByteArray method, QString batchId, QString suffix,
                              std::optional<QByteArray> body, CancellationToken cancel) const;

    ServiceTransport *m_transport = nullptr;
    TokenSource m_token;
    Analytics *m_analytics = nullptr;
};

} // namespace folivo
