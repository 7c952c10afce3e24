/*
 * Puts a per-key memory cache in front of a blocking credential store. A read that misses the
 * cache queries the store, then caches the answer only if the key's generation has not moved
 * meanwhile. Saves and deletes change the store first and the cache after it, under the write
 * lock. Locks nest in one order: deviceIdMutex(), then m_writeMutex, then either m_cacheMutex or
 * m_handlerMutex; code that takes them the other way round can deadlock.
 */
#include "account/Keychain.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QStringDecoder>
#include <QUuid>

#ifndef FOLIVO_APP_ID
#define FOLIVO_APP_ID "app.folivo.Folivo"
#endif

namespace folivo {

Q_LOGGING_CATEGORY(lcKeychain, "folivo.keychain")

QString keychainStatusText(KeychainStatus status)
{
    switch (status) {
    case KeychainStatus::Success:
        return QStringLiteral("success");
    case KeychainStatus::ItemNotFound:
        return QStringLiteral("item not found");
    case KeychainStatus::Unavailable:
        return QStringLiteral("credential store unavailable");
    case KeychainStatus::AccessDenied:
        return QStringLiteral("access denied");
    case KeychainStatus::TimedOut:
        return QStringLiteral("timed out");
    case KeychainStatus::Failed:
        break;
    }
    return QStringLiteral("failed");
}

namespace {

std::optional<QString> decodeUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs only on assignment to a QString, so hasError() must be asked after this
    // line. Because the decoder is stateless, a sequence cut off at the end, such as a lone byte
    // 0xC3, is an error too.
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString newDeviceId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

} // namespace

QStringList Keychain::sessionItemKeys()
{
    return { tokenKey,     userIdKey,    deviceIdKey,     appleEmailKey,
             appleNameKey, userEmailKey, authProviderKey, signedInKey };
}

Keychain::Keychain(std::shared_ptr<KeychainBackend> backend, QString service)
    : m_backend(std::move(backend))
    , m_service(std::move(service))
{
    Q_ASSERT(m_backend);
}

QString Keychain::applicationId() { return QStringLiteral(FOLIVO_APP_ID); }

QString Keychain::defaultService() { return applicationId() + QStringLiteral(".account"); }

Keychain::Read Keychain::read(const QString &key)
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_cacheMutex);
        const auto cached = m_cache.constFind(key);
        // An entry holding nullopt is a hit as well: it is a known absence, and the store is not
        // asked.
        if (cached != m_cache.cend())
            return { KeychainStatus::Success, *cached, {} };
        generation = m_generation.value(key);
    }

    const KeychainReply reply = m_backend->read(m_service, key);
    if (reply.ok() || reply.status == KeychainStatus::ItemNotFound)
        noteStoreAnswered();
    std::optional<QString> value;
    switch (reply.status) {
    case KeychainStatus::Success:
        value = decodeUtf8(reply.data);
        if (!value)
            qCWarning(lcKeychain) << "item" << key << "is not valid UTF-8; read as absent";
        break;
    case KeychainStatus::ItemNotFound:
        break;
    default:
        // Not cached: the next read asks the store again.
        logFailure("read", key, reply.status, reply.message);
        return { reply.status, std::nullopt, reply.message };
    }

    QMutexLocker lock(&m_cacheMutex);
    // Example: the key starts at generation 0, a save bumps it to 1 during the query, and 1 != 0
    // keeps the older bytes out of the cache.
    if (m_generation.value(key) == generation) {
        m_cache.insert(key, value);
    } else if (const auto cached = m_cache.constFind(key); cached != m_cache.cend()) {
        // A save or delete finished while the store was being read; what it
        // left is newer than what this read saw.
        return { KeychainStatus::Success, *cached, {} };
    }
    return { KeychainStatus::Success, value, {} };
}

std::optional<QString> Keychain::readString(const QString &key) { return read(key).value; }

KeychainStatus Keychain::saveString(const QString &value, const QString &key)
{
    KeychainReply reply;
    {
        QMutexLocker writeLock(&m_writeMutex);
        reply = m_backend->write(m_service, key, value.toUtf8());
        if (reply.ok()) {
            noteStoreAnswered();
            QMutexLocker lock(&m_cacheMutex);
            m_cache.insert(key, value);
            ++m_generation[key];
            return KeychainStatus::Success;
        }
    }
    logFailure("save", key, reply.status, reply.message);
    SaveFailureHandler handler;
    {
        // Copied so that the handler runs with neither this lock nor the write lock held.
        QMutexLocker lock(&m_handlerMutex);
        handler = m_saveFailureHandler;
    }
    if (handler)
        handler(reply.status, reply.message);
    return reply.status;
}

void Keychain::deleteItem(const QString &key) { (void)removeItem(key); }

KeychainStatus Keychain::removeItem(const QString &key)
{
    QMutexLocker writeLock(&m_writeMutex);
    const KeychainReply reply = m_backend->remove(m_service, key);
    const bool removed = reply.ok() || reply.status == KeychainStatus::ItemNotFound;
    if (!removed)
        logFailure("delete", key, reply.status, reply.message);
    QMutexLocker lock(&m_cacheMutex);
    // The absence is cached after a refusal too, so a later read() gives Success without a value
    // although the caller of this method got the error.
    m_cache.insert(key, std::nullopt);
    ++m_generation[key];
    return removed ? KeychainStatus::Success : reply.status;
}

void Keychain::holdForProcess(const QString &key, const std::optional<QString> &value)
{
    // Taken although the store is not touched, so the entry cannot change midway through another
    // thread's save or delete.
    QMutexLocker writeLock(&m_writeMutex);
    QMutexLocker lock(&m_cacheMutex);
    m_cache.insert(key, value);
    ++m_generation[key];
}

void Keychain::clearAll()
{
    for (const QString &key : sessionItemKeys())
        deleteItem(key);
}

void Keychain::setSaveFailureHandler(SaveFailureHandler handler)
{
    QMutexLocker lock(&m_handlerMutex);
    m_saveFailureHandler = std::move(handler);
}

QMutex &Keychain::deviceIdMutex()
{
    static QMutex mutex;
    return mutex;
}

QString Keychain::readOrCreateDeviceId()
{
    QMutexLocker lock(&deviceIdMutex());
    return deviceIdLocked();
}

// The caller must hold deviceIdMutex(), which is not recursive; endSession() calls this rather
// than readOrCreateDeviceId() for that reason.
QString Keychain::deviceIdLocked()
{
    if (std::optional<QString> existing = readString(deviceIdKey); existing && !existing->isEmpty())
        return *existing;
    // An id that could not be saved is kept for the process and offered to
    // the store again next time, so a locked keyring does not give the
    // device a new identity on every request.
    if (m_unsavedDeviceId.isEmpty())
        m_unsavedDeviceId = newDeviceId();
    // Copied first because a successful save clears the member.
    const QString id = m_unsavedDeviceId;
    if (saveString(id, deviceIdKey) == KeychainStatus::Success)
        m_unsavedDeviceId.clear();
    return id;
}

QString Keychain::clearAllKeepingDeviceId() { return endSession().deviceId; }

Keychain::SessionEnd Keychain::endSession()
{
    QMutexLocker lock(&deviceIdMutex());
    SessionEnd end;
    // Must come before the loop, which caches the id as absent; afterwards a new id could be
    // created.
    end.deviceId = deviceIdLocked();
    for (const QString &key : sessionItemKeys()) {
        // The second removeItem() runs only if the first failed, and the key is listed only if
        // both did. The device id is left out since it is written back below.
        if (removeItem(key) != KeychainStatus::Success && removeItem(key) != KeychainStatus::Success
            && key != deviceIdKey)
            end.notRemoved.append(key);
    }
    // After a failed save the cache still says absent, so the id is kept here for deviceIdLocked()
    // to return and save again.
    if (saveString(end.deviceId, deviceIdKey) != KeychainStatus::Success)
        m_unsavedDeviceId = end.deviceId;
    return end;
}

// Lets a second outage with the same text appear in the log again after the store has recovered.
void Keychain::noteStoreAnswered()
{
    QMutexLocker lock(&m_handlerMutex);
    m_lastLoggedFailure.clear();
}

// The compared text leaves out operation and key, so one outage met on several keys gives one
// line, naming the first. Only the latest text is kept, so two alternating failures are logged
// each time.
void Keychain::logFailure(const char *operation, const QString &key, KeychainStatus status,
                          const QString &message)
{
    // The same failure on every read of an unreachable store is logged once.
    const QString text
        = QStringLiteral("%1 (%2): %3").arg(keychainStatusText(status), m_backend->name(), message);
    {
        QMutexLocker lock(&m_handlerMutex);
        if (text == m_lastLoggedFailure)
            return;
        m_lastLoggedFailure = text;
    }
    qCWarning(lcKeychain).noquote() << "keychain" << operation << "of" << key << "failed:" << text;
}

} // namespace folivo
