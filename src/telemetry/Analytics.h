#pragma once

#include "platform/CancellationToken.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class QNetworkReply;

namespace folivo {

class APIClient;
class AuthTokenStore;
class Clock;
class Defaults;
class Keychain;

// Product events of the whole application, sent to the service's telemetry
// endpoints while the user's usage-data opt-in (TelemetryKeys::usageDataOptIn,
// on when never written) allows. Only a fixed vocabulary of event names and property
// keys passes; values of the bounded keys are checked. While signed in,
// records are batched ({"events": [...]} to "api/telemetry/event", 15 s after
// the first record that found no flush pending, at once at five records, and
// when the application deactivates or quits); the session events that must
// not wait go alone to the anonymous endpoint. Signed out, only the pre-login
// events are sent, one per request, to "api/telemetry/anon" without a token.
//
// track() may be called from any thread; the sends and the flush timer run on
// the thread the object lives on (the main thread), on its clock.
class Analytics : public QObject
{
    Q_OBJECT

public:
    static constexpr int batchSize = 5;
    static constexpr int flushDelaySeconds = 15;

    // A null client drops the events (nothing is sent). The opt-in is read
    // from `defaults`, the session's token from `session`, else `keychain`.
    Analytics(APIClient *client, Clock &clock, const AuthTokenStore &session, Keychain &keychain,
              Defaults &defaults, QObject *parent = nullptr);
    ~Analytics() override;

    // The opt-in, read anew on every call.
    bool isEnabled() const { return isEnabled(m_defaults); }
    static bool isEnabled(const Defaults &defaults);
    // Records one event (nothing at all while the user has opted out).
    void track(const QString &name, const QVariantMap &properties = {});

    // Sends what is queued now (and cancels a pending flush).
    Q_INVOKABLE void flushNow();

    int queuedCount() const;
    bool hasPendingFlush() const;

    // The vocabulary.
    static const QSet<QString> &knownEvents();
    static const QSet<QString> &preLoginEvents();
    static const QStringList &immediateAuthEvents();
    static const QSet<QString> &knownPropertyKeys();
    // The properties a record keeps: known keys with accepted values, then
    // "platform" and "distribution" set by us.
    static QVariantMap filterProperties(const QVariantMap &properties);

    // Reports a failed answer of the service (status 400 or more) as a crash
    // reporter breadcrumb and a "cloud_request_failed" event. Failures of the
    // telemetry endpoints themselves and "account_original_not_ready" are not
    // reported. `responseHeader` looks a header up without regard to case.
    void reportRequestFailure(std::optional<int> statusCode, const QUrl &url,
                              const QByteArray &method,
                              const std::function<QByteArray(const QByteArray &)> &responseHeader,
                              const std::optional<QByteArray> &body, const QString &source);
    void reportRequestFailure(const QNetworkReply *reply, const std::optional<QByteArray> &body,
                              const QString &source);

private:
    bool hasSession() const;
    void sendAnonymous(const QJsonObject &record);
    void enqueue(const QJsonObject &record);
    void scheduleFlush();
    void flush();

    APIClient *m_client;
    Clock *m_clock;
    const AuthTokenStore &m_session;
    Keychain *m_keychain;
    Defaults &m_defaults;

    mutable QMutex m_lock; // guards m_queue and m_debounce
    QJsonArray m_queue;
    std::optional<CancellationToken> m_debounce;
};

} // namespace folivo
