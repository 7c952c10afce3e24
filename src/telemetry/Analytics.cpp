/*
 * Turns event calls into small JSON records and sends them one of two ways, depending on whether
 * the user has a session. track() checks the opt-in and the vocabulary, then hands the record to
 * enqueue() for a batch or to sendAnonymous() for a request of its own. enqueue() flushes a full
 * batch at once; otherwise scheduleFlush() arms a single delayed flush. m_lock guards the queue
 * and the pending token and is not recursive, so it is released before another method that takes
 * it is called. Uploads are invoked on the client's own thread.
 */
#include "telemetry/Analytics.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "service/APIClient.h"
#include "service/DeviceIdentity.h"
#include "telemetry/TelemetryKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

namespace folivo {

using namespace std::chrono_literals;

namespace {

// Takes its arguments by value because the coroutine frame outlives the caller's locals. `fire`
// captures the raw Analytics pointer, so it may run only after `self` is found alive once the wait
// is over.
QCoro::Task<void> sleepThenFire(Clock *clock, CancellationToken token, QPointer<Analytics> self,
                                std::function<void()> fire)
{
    const bool passed
        = co_await clock->sleepFor(std::chrono::seconds(Analytics::flushDelaySeconds), token);
    if (passed && self)
        fire();
}

} // namespace

Analytics::Analytics(APIClient *client, Clock &clock, const AuthTokenStore &session,
                     Keychain &keychain, Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_clock(&clock)
    , m_session(session)
    , m_keychain(&keychain)
    , m_defaults(defaults)
{
    // Without an application object there is nothing to connect to, and only the batch size, the
    // timer or a direct flushNow() sends the queue.
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &Analytics::flushNow);
        // Activation state exists only in a GUI application; under a plain QCoreApplication just
        // the quit signal flushes.
        if (qobject_cast<QGuiApplication *>(app)) {
            connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                    [this](Qt::ApplicationState state) {
                        // Inactive, hidden and suspended all count as leaving, so a short switch
                        // to another window already sends a partly filled batch.
                        if (state != Qt::ApplicationActive)
                            flushNow();
                    });
        }
    }
}

Analytics::~Analytics()
{
    // Cancels the timer but sends nothing: records still queued here go away with the object.
    QMutexLocker lock(&m_lock);
    if (m_debounce)
        m_debounce->cancel();
}

bool Analytics::isEnabled(const Defaults &defaults)
{
    return defaults.get(TelemetryKeys::usageDataOptIn);
}

const QSet<QString> &Analytics::knownEvents()
{
    // A name missing here is dropped by track() without notice, so a new event has to be entered
    // first. One that must also be sent without a session belongs in preLoginEvents() too.
    static const QSet<QString> events {
        QStringLiteral("app_open"),
        QStringLiteral("book_import_start"),
        QStringLiteral("book_import_done"),
        QStringLiteral("book_import_fail"),
        QStringLiteral("reader_open"),
        QStringLiteral("discuss_send"),
        QStringLiteral("auth_wall_view"),
        QStringLiteral("signin_email_request"),
        QStringLiteral("signin_apple_done"),
        QStringLiteral("signin_email_done"),
        QStringLiteral("account_delete"),
        QStringLiteral("auth_email_request_result"),
        QStringLiteral("auth_email_verify_result"),
        QStringLiteral("signup_done"),
        QStringLiteral("signout_done"),
        QStringLiteral("signed_out_forced"),
        QStringLiteral("keychain_save_failed"),
        QStringLiteral("auth_session_check"),
        QStringLiteral("cloud_request_failed"),
        QStringLiteral("cloud_original_wait_fallback"),
        QStringLiteral("starter_question_shown"),
        QStringLiteral("starter_question_tap"),
    };
    return events;
}

const QSet<QString> &Analytics::preLoginEvents()
{
    static const QSet<QString> events {
        QStringLiteral("app_open"),
        QStringLiteral("auth_wall_view"),
        QStringLiteral("signin_email_request"),
        QStringLiteral("signin_apple_done"),
        QStringLiteral("signin_email_done"),
        QStringLiteral("auth_email_request_result"),
        QStringLiteral("auth_email_verify_result"),
        QStringLiteral("signup_done"),
        QStringLiteral("signout_done"),
        QStringLiteral("signed_out_forced"),
        QStringLiteral("keychain_save_failed"),
        QStringLiteral("auth_session_check"),
    };
    return events;
}

const QStringList &Analytics::immediateAuthEvents()
{
    // Each of these names is in preLoginEvents() as well, so track() sends them anonymously with
    // or without a session. Keep the two lists in step, or the event is lost once the session is
    // gone.
    static const QStringList events { QStringLiteral("signed_out_forced"),
                                      QStringLiteral("signout_done"),
                                      QStringLiteral("keychain_save_failed"),
                                      QStringLiteral("auth_session_check") };
    return events;
}

const QSet<QString> &Analytics::knownPropertyKeys()
{
    static const QSet<QString> keys {
        QStringLiteral("http_status"),
        QStringLiteral("system_status"),
        QStringLiteral("route"),
        QStringLiteral("request_id"),
        QStringLiteral("stage"),
        QStringLiteral("size_bucket"),
        QStringLiteral("duration_bucket"),
        QStringLiteral("conversion_path"),
        QStringLiteral("format"),
        QStringLiteral("trigger"),
        QStringLiteral("code"),
        QStringLiteral("error"),
        QStringLiteral("source"),
        QStringLiteral("platform"),
    };
    return keys;
}

// Copies accepted entries into a new map. An entry that fails its check is left out, never
// shortened or converted, and the rest of the record is still sent.
QVariantMap Analytics::filterProperties(const QVariantMap &properties)
{
    static const QSet<QString> integerKeys { QStringLiteral("http_status"),
                                             QStringLiteral("system_status") };
    static const QSet<QString> boundedKeys {
        QStringLiteral("route"),           QStringLiteral("request_id"),
        QStringLiteral("stage"),           QStringLiteral("size_bucket"),
        QStringLiteral("duration_bucket"), QStringLiteral("conversion_path"),
    };
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_/:.() -]*$"));

    QVariantMap kept;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        if (!knownPropertyKeys().contains(it.key()))
            continue;
        const QVariant &value = it.value();
        // The stored type decides, not whether a conversion would work: http_status as the integer
        // 404 is kept, as the string "404" it is dropped.
        const int type = value.metaType().id();
        if (integerKeys.contains(it.key())) {
            const bool integer = type == QMetaType::Int || type == QMetaType::LongLong
                || type == QMetaType::UInt || type == QMetaType::ULongLong
                || type == QMetaType::Short || type == QMetaType::Long;
            if (integer)
                kept.insert(it.key(), value.toLongLong());
            continue;
        }
        if (boundedKeys.contains(it.key())) {
            if (type != QMetaType::QString)
                continue;
            const QString text = value.toString();
            // A value of 160 characters passes and one of 161 is dropped whole. "a/b" fits the
            // pattern, "a?b" does not, and an empty string is accepted.
            if (text.size() <= 160 && allowed.match(text).hasMatch())
                kept.insert(it.key(), text);
            continue;
        }
        kept.insert(it.key(), value);
    }
    // Set after the loop so that a caller's "platform", which is a known key, is overwritten.
    // "distribution" is not a known key, so it can come only from here.
    kept.insert(QStringLiteral("platform"), QStringLiteral("linux"));
    kept.insert(QStringLiteral("distribution"), QStringLiteral("direct"));
    return kept;
}

// The keychain is asked only when the session store holds no token, so a token that is merely
// saved still counts as signed in.
bool Analytics::hasSession() const
{
    if (m_session.token())
        return true;
    return m_keychain->readString(Keychain::tokenKey).has_value();
}

void Analytics::track(const QString &name, const QVariantMap &properties)
{
    // Nothing is built while the user has opted out.
    if (!isEnabled())
        return;
    if (!knownEvents().contains(name))
        return;
    QJsonObject record;
    record.insert(QStringLiteral("event"), name);
    record.insert(QStringLiteral("props"),
                  QJsonObject::fromVariantMap(filterProperties(properties)));
    QDateTime now = m_clock->now().toUTC();
    // Cuts the time to whole seconds: 12:34:56.789 UTC is recorded as 12:34:56Z.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    record.insert(QStringLiteral("ts"), now.toString(Qt::ISODate));

    // With a session every known event is sent one way or the other. Without one, an event outside
    // preLoginEvents(), such as "cloud_request_failed", ends here.
    if (hasSession()) {
        if (immediateAuthEvents().contains(name))
            sendAnonymous(record);
        else
            enqueue(record);
    } else if (preLoginEvents().contains(name)) {
        sendAnonymous(record);
    }
}

void Analytics::sendAnonymous(const QJsonObject &record)
{
    const QString name = record.value(QLatin1String("event")).toString();
    QString deviceId;
    if (immediateAuthEvents().contains(name)) {
        // Session events never create an id: no id, no event.
        const auto stored = m_keychain->readString(Keychain::deviceIdKey);
        if (!stored || stored->isEmpty())
            return;
        deviceId = *stored;
    } else {
        // Other pre-login events go through ensure() rather than a plain read, so they do not
        // depend on an id being stored already.
        deviceId = DeviceIdentity::ensure(*m_keychain);
    }
    if (!m_client)
        return;
    QPointer<APIClient> client(m_client);
    // The call may be queued to another thread, so the client is checked again when it runs; the
    // id and the record travel as copies.
    QMetaObject::invokeMethod(m_client, [client, deviceId, record] {
        if (client)
            auto task = client->uploadAnonymousEvents(deviceId, QJsonArray { record });
    });
}

void Analytics::enqueue(const QJsonObject &record)
{
    // The count is taken under the lock together with the append. Records one to four arm or keep
    // the timer and the fifth flushes; if two threads both reach flush(), the later one finds the
    // queue empty and returns.
    qsizetype count = 0;
    {
        QMutexLocker lock(&m_lock);
        m_queue.append(record);
        count = m_queue.size();
    }
    if (count >= batchSize)
        flush();
    else
        scheduleFlush();
}

void Analytics::scheduleFlush()
{
    CancellationToken token;
    {
        QMutexLocker lock(&m_lock);
        // A pending flush is not pushed back by later records, so the delay runs from the first
        // one. Storing the token under the same lock keeps two threads from arming two timers.
        if (m_debounce)
            return;
        m_debounce = token;
    }
    QPointer<Analytics> self(this);
    QMetaObject::invokeMethod(this, [this, self, token] {
        if (!self || token.isCancelled())
            return;
        auto task = sleepThenFire(m_clock, token, self, [this, token] {
            {
                QMutexLocker lock(&m_lock);
                // flush() may have cleared the token, and a newer record may have armed another,
                // since this timer began. Only the timer whose token is still the stored one may
                // flush; an outdated one must leave the newer alone.
                if (!m_debounce || !(*m_debounce == token))
                    return;
                m_debounce.reset();
            }
            flush();
        });
    });
}

void Analytics::flush()
{
    const bool enabled = isEnabled();
    QJsonArray batch;
    {
        QMutexLocker lock(&m_lock);
        // Whatever caused this flush, the waiting timer is obsolete; clearing the token lets the
        // next record arm a new one.
        if (m_debounce) {
            m_debounce->cancel();
            m_debounce.reset();
        }
        // Opting out while records wait discards them instead of sending them later.
        if (!enabled) {
            m_queue = {};
            return;
        }
        if (m_queue.isEmpty())
            return;
        // Batch and queue are exchanged under one lock, so a record added at the same time lands
        // in this batch or the next, never in both.
        batch = m_queue;
        m_queue = {};
    }
    if (!m_client)
        return;
    QPointer<APIClient> client(m_client);
    QMetaObject::invokeMethod(m_client, [client, batch] {
        if (client)
            auto task = client->uploadEvents(batch);
    });
}

void Analytics::flushNow() { flush(); }

int Analytics::queuedCount() const
{
    QMutexLocker lock(&m_lock);
    return int(m_queue.size());
}

bool Analytics::hasPendingFlush() const
{
    QMutexLocker lock(&m_lock);
    return m_debounce.has_value();
}

} // namespace folivo
