#include "account/KeychainSecretServiceBackend.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <memory>

namespace folivo {

namespace {

const QString secretsBusName = QStringLiteral("org.freedesktop.secrets");

// qtkeychain keeps one unguarded job queue for the whole process, bound to
// the thread that first used it, so every job must be created on the same
// thread. That thread lives as long as the process (it is never stopped,
// because a second one would find the queue bound to the first).
QObject *workerContext()
{
    static QObject *context = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("folivo-keychain"));
        auto *object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

// A session bus address that the D-Bus libraries would use without
// autolaunching a bus of their own.
bool sessionBusKnown()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

struct Pending
{
    QMutex mutex;
    QWaitCondition done;
    bool finished = false;
    // The caller stopped waiting; the job still holds qtkeychain's queue.
    bool abandoned = false;
    KeychainReply reply;
};

// Jobs whose callers timed out and that have not finished yet. qtkeychain
// runs one job at a time, so while one is stuck (typically behind a password
// prompt nobody answers) every later job would wait behind it: calls fail at
// once instead of each blocking for the whole time-out.
std::atomic<int> stuckJobs { 0 };

KeychainStatus statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return KeychainStatus::Success;
    case QKeychain::EntryNotFound:
        return KeychainStatus::ItemNotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return KeychainStatus::AccessDenied;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return KeychainStatus::Unavailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return KeychainStatus::Failed;
}

} // namespace

KeychainSecretServiceBackend::KeychainSecretServiceBackend(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

QString KeychainSecretServiceBackend::name() const { return QStringLiteral("secret-service"); }

KeychainReply KeychainSecretServiceBackend::read(const QString &service, const QString &key)
{
    return run(Kind::Read, service, key, {});
}

KeychainReply KeychainSecretServiceBackend::write(const QString &service, const QString &key,
                                                  const QByteArray &data)
{
    return run(Kind::Write, service, key, data);
}

KeychainReply KeychainSecretServiceBackend::remove(const QString &service, const QString &key)
{
    return run(Kind::Remove, service, key, {});
}

KeychainSecretServiceBackend::Availability KeychainSecretServiceBackend::availability()
{
    Availability result;
    if (!sessionBusKnown()) {
        result.reason = QStringLiteral("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not "
                                       "set), so no Secret Service can be reached");
        return result;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        result.reason = QStringLiteral("the D-Bus session bus cannot be reached: %1")
                            .arg(bus.lastError().message());
        return result;
    }
    QDBusConnectionInterface *names = bus.interface();
    if (!names) {
        result.reason = QStringLiteral("the D-Bus session bus does not answer");
        return result;
    }
    result.running = names->isServiceRegistered(secretsBusName).value();
    result.available
        = result.running || names->activatableServiceNames().value().contains(secretsBusName);
    if (!result.available)
        result.reason
            = QStringLiteral("no Secret Service (%1) runs on the session bus").arg(secretsBusName);
    return result;
}

KeychainReply KeychainSecretServiceBackend::run(Kind kind, const QString &service,
                                                const QString &key, const QByteArray &data)
{
    if (!sessionBusKnown()) {
        // Checked first so that a call never makes the D-Bus libraries
        // autolaunch a private bus nobody would stop.
        return { KeychainStatus::Unavailable, {}, availability().reason };
    }
    if (stuckJobs.load() > 0)
        return { KeychainStatus::TimedOut,
                 {},
                 QStringLiteral("the Secret Service has not yet answered an earlier request") };
    QObject *context = workerContext();
    if (QThread::currentThread() == context->thread())
        return { KeychainStatus::Failed,
                 {},
                 QStringLiteral("keychain called from its own worker thread") };

    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        context,
        [kind, service, key, data, pending] {
            QKeychain::Job *job = nullptr;
            switch (kind) {
            case Kind::Read:
                job = new QKeychain::ReadPasswordJob(service);
                break;
            case Kind::Write: {
                auto *write = new QKeychain::WritePasswordJob(service);
                // Binary keeps every byte, NULs included; text would stop at one.
                write->setBinaryData(data);
                job = write;
                break;
            }
            case Kind::Remove:
                job = new QKeychain::DeletePasswordJob(service);
                break;
            }
            job->setKey(key);
            job->setAutoDelete(true);
            // Never store secrets in a settings file when the store fails.
            job->setInsecureFallback(false);
            QObject::connect(
                job, &QKeychain::Job::finished, job, [kind, pending](QKeychain::Job *finished) {
                    KeychainReply reply;
                    reply.status = statusOf(finished->error());
                    if (reply.ok() && kind == Kind::Read)
                        reply.data
                            = static_cast<QKeychain::ReadPasswordJob *>(finished)->binaryData();
                    if (!reply.ok())
                        reply.message = finished->errorString();
                    QMutexLocker lock(&pending->mutex);
                    pending->reply = std::move(reply);
                    pending->finished = true;
                    if (pending->abandoned)
                        --stuckJobs;
                    pending->done.wakeAll();
                });
            job->start();
        },
        Qt::QueuedConnection);

    KeychainReply reply;
    {
        QMutexLocker lock(&pending->mutex);
        QDeadlineTimer deadline(m_timeout);
        while (!pending->finished) {
            if (!pending->done.wait(&pending->mutex, deadline))
                break;
        }
        if (!pending->finished) {
            pending->abandoned = true;
            ++stuckJobs;
            return { KeychainStatus::TimedOut,
                     {},
                     QStringLiteral("the Secret Service did not answer within %1 ms")
                         .arg(m_timeout.count()) };
        }
        reply = pending->reply;
    }

    if (reply.status == KeychainStatus::Failed || reply.status == KeychainStatus::Unavailable) {
        // qtkeychain reports an absent service as a generic error; tell the
        // two apart so the log says what is missing.
        const Availability available = availability();
        if (!available.available) {
            reply.status = KeychainStatus::Unavailable;
            reply.message = available.reason;
        }
    }
    return reply;
}

} // namespace folivo
