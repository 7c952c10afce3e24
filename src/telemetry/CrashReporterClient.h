#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace folivo {

// Our crash and error reporting client: it keeps breadcrumbs and the user,
// turns captured messages, feedback and finished spans into reports, keeps
// each report as a file in its outbox until the reporting address has taken
// it, and writes a report of its own when the process dies on a fatal signal
// (sent at the next start). Reports are JSON objects:
//   {"type": "event"|"crash"|"transaction"|"feedback", "event_id", "timestamp",
//    "platform", "release", "user": {"id"}, "breadcrumbs": [...], ...}
// One instance at a time is started; its calls are safe from any thread.
class CrashReporterClient : public QObject
{
    Q_OBJECT

public:
    using Filter = std::function<std::optional<QJsonObject>(QJsonObject)>;

    struct Options
    {
        QString address; // where reports are posted
        bool appHangTracking = true;
        double appHangTimeoutSeconds = 2.0;
        bool watchdogTerminationTracking = true;
        bool sendDefaultPii = false;
        double tracesSampleRate = 1.0;
        bool fileIOTracing = false;
        QStringList tracePropagationTargets;
        Filter beforeSendSpan; // may change a span; returning none drops it
        Filter beforeSend; // may change or drop an event
        Filter beforeBreadcrumb; // may change or drop a breadcrumb
        QString outboxDir; // where reports wait for sending
        QString release;
        int maxBreadcrumbs = 100;
    };

    // A started transaction.
    struct Span
    {
        QString name;
        QString operation;
        QDateTime start;
        QJsonObject tags;
        QJsonObject data;
        QString description;
    };

    explicit CrashReporterClient(QObject *parent = nullptr);
    ~CrashReporterClient() override;

    // Starts recording with the options `configure` fills in; installs the
    // fatal-signal handler and sends what the outbox holds (earlier crashes).
    void start(const std::function<void(Options &)> &configure);
    // Stops recording and sending; the signal handler is removed.
    void close();
    bool isRunning() const;
    Options options() const;

    void addBreadcrumb(QJsonObject breadcrumb);
    QJsonArray breadcrumbs() const;
    void setUser(std::optional<QString> id);
    std::optional<QString> user() const;

    // Builds an event from the message and the scope, filters it and queues it.
    void captureMessage(const QString &message, const QString &level, const QJsonObject &extra);
    void captureFeedback(const QString &message, std::optional<QString> email,
                         const QList<QByteArray> &attachments);
    std::shared_ptr<Span> startTransaction(const QString &name, const QString &operation);
    void finishTransaction(const std::shared_ptr<Span> &span, std::optional<QString> status);

    // Posts every report of the outbox (earliest first) and deletes each the
    // address accepted (2xx with its whole body).
    void sendPending();
    // Reports waiting in the outbox.
    QStringList pendingReports() const;

Q_SIGNALS:
    // A report was accepted by the reporting address.
    void reportSent(const QString &fileName);
    // A report's send failed (a transport error, a reply cut short or another
    // status); it stays in the outbox for the next attempt.
    void reportFailed(const QString &fileName);

private:
    QJsonObject envelope(const QString &type) const;
    void queueReport(const QJsonObject &report);
    void refreshCrashContext();
    void installSignalHandler();
    void removeSignalHandler();

    mutable QMutex m_mutex;
    Options m_options;
    bool m_running = false;
    QJsonArray m_breadcrumbs;
    std::optional<QString> m_user;
    QNetworkAccessManager *m_network = nullptr;
    QStringList m_inFlight;
};

} // namespace folivo
