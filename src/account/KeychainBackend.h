#pragma once

#include <QByteArray>
#include <QString>

namespace folivo {

// Outcome of one keychain operation. Success is 0 so a status can travel as
// the error code of a failed sign-in; every other value is a failure.
enum class KeychainStatus : qint32 {
    Success = 0,
    // The item does not exist. Remembered as a known absence by reads.
    ItemNotFound = 1,
    // No credential store can be reached (no D-Bus session, no Secret Service).
    Unavailable = 2,
    // The store refused: locked, or access denied by the user.
    AccessDenied = 3,
    // The store did not answer in time.
    TimedOut = 4,
    // Anything else the store reported.
    Failed = 5,
};

// A short English description of a status for logs and error details.
QString keychainStatusText(KeychainStatus status);

struct KeychainReply
{
    KeychainStatus status = KeychainStatus::Failed;
    // The stored bytes when a read succeeded.
    QByteArray data;
    // What the store said about a failure; never holds a secret.
    QString message;

    bool ok() const { return status == KeychainStatus::Success; }
};

// Where credential items are kept: one generic secret per (service, key).
// Every call blocks until the store has answered and may be made from any
// thread. Implementations never fall back to storing secrets in plain files.
class KeychainBackend
{
public:
    virtual ~KeychainBackend() = default;

    // A name for logs ("secret-service", "memory").
    virtual QString name() const = 0;
    virtual KeychainReply read(const QString &service, const QString &key) = 0;
    // Creates the item or replaces its data.
    virtual KeychainReply write(const QString &service, const QString &key, const QByteArray &data)
        = 0;
    // Removing a missing item succeeds.
    virtual KeychainReply remove(const QString &service, const QString &key) = 0;
};

} // namespace folivo
