#pragma once

#include "account/KeychainBackend.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

// The session's credentials and account identity as string items of the
// credential store, under one service name, with a read cache in front:
// after the first query for a key every read is answered from memory, until
// a save or a delete of that key changes the entry.
//
// All operations are synchronous and may be called from any thread. The
// cache lock guards only the cache and is never held while the store is
// queried.
class Keychain
{
public:
    // The session items, in the order clearAll() deletes them.
    static inline const QString tokenKey = QStringLiteral("folivo.token");
    static inline const QString userIdKey = QStringLiteral("folivo.userId");
    static inline const QString deviceIdKey = QStringLiteral("folivo.deviceId");
    static inline const QString appleEmailKey = QStringLiteral("folivo.appleEmail");
    static inline const QString appleNameKey = QStringLiteral("folivo.appleName");
    static inline const QString userEmailKey = QStringLiteral("folivo.userEmail");
    static inline const QString authProviderKey = QStringLiteral("folivo.authProvider");
    static inline const QString signedInKey = QStringLiteral("folivo.signedIn");
    static QStringList sessionItemKeys();

    Keychain(std::shared_ptr<KeychainBackend> backend, QString service);

    // The application identifier, fixed at build time.
    static QString applicationId();
    // applicationId() + ".account".
    static QString defaultService();

    QString service() const { return m_service; }
    KeychainBackend &backend() const { return *m_backend; }

    struct Read
    {
        KeychainStatus status = KeychainStatus::Success;
        std::optional<QString> value;
        QString message;
    };
    // The item's value, with the store's status when the store was asked and
    // failed (a cache hit is always Success). A missing or undecodable item is
    // Success with no value.
    Read read(const QString &key);
    // The item's value, or nullopt when it is missing, undecodable or the
    // store failed. Known absences are cached; failures are asked again next
    // time.
    std::optional<QString> readString(const QString &key);
    // Stores `value` (UTF-8) under `key`. On success the cache holds the new
    // value; on failure the cache and the stored item stay as they were, the
    // failure is logged and passed to the save-failure handler.
    KeychainStatus saveString(const QString &value, const QString &key);
    // Removes the item; failures are ignored, and the key then reads as
    // absent for the life of this object.
    void deleteItem(const QString &key);
    // The same, with the store's status (a missing item is Success).
    KeychainStatus removeItem(const QString &key);
    // Where no credential store answers: keeps a value (none: an absence)
    // in the read cache only, for the life of this object. Nothing is
    // written anywhere, so it is gone when the process ends.
    void holdForProcess(const QString &key, const std::optional<QString> &value);
    // Deletes every session item (the device id too), one after the other.
    void clearAll();

    // Called with the status and the store's message whenever a save fails
    // (telemetry and crash-report breadcrumbs are wired here at start). It
    // runs on the saving thread, possibly under deviceIdMutex(): it must not
    // call back into the keychain, only record or queue the report.
    using SaveFailureHandler = std::function<void(KeychainStatus status, const QString &message)>;
    void setSaveFailureHandler(SaveFailureHandler handler);

    // The process-wide lock under which the device id is read and, when
    // missing, created; every component that creates it shares it.
    static QMutex &deviceIdMutex();
    // The device id, created (upper-case UUID with hyphens) and saved at once
    // when missing, under deviceIdMutex(). When the save fails the new id is
    // still returned, and the same id is returned (and its save retried) by
    // later calls of this object, so the device keeps one id per process.
    QString readOrCreateDeviceId();
    // Ends a stored session: reads (or creates) the device id, clears every
    // session item and saves the same device id again, all under
    // deviceIdMutex(), so the device keeps its id whatever runs meanwhile.
    // Returns the device id.
    QString clearAllKeepingDeviceId();
    struct SessionEnd
    {
        QString deviceId;
        // Session items the store still holds after a second attempt.
        QStringList notRemoved;
    };
    // The same, checking every delete: a failed one is tried once more, and
    // what the store still refuses to delete is reported.
    SessionEnd endSession();

private:
    QString deviceIdLocked();
    void noteStoreAnswered();
    void logFailure(const char *operation, const QString &key, KeychainStatus status,
                    const QString &message);

    const std::shared_ptr<KeychainBackend> m_backend;
    const QString m_service;

    // The read cache: an entry without a value is a known absence.
    QMutex m_cacheMutex;
    QHash<QString, std::optional<QString>> m_cache;
    // Bumped by every save and delete of a key, so that a read whose query
    // began before the change does not cache what it saw.
    QHash<QString, quint64> m_generation;

    // Orders saves and deletes so the cache ends as the store does.
    QMutex m_writeMutex;

    // A created device id the store refused; guarded by deviceIdMutex().
    QString m_unsavedDeviceId;

    QMutex m_handlerMutex; // guards the handler and the last logged failure
    SaveFailureHandler m_saveFailureHandler;
    QString m_lastLoggedFailure;
};

} // namespace folivo
