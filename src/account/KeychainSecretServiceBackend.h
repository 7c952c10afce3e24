#pragma once

#include "account/KeychainBackend.h"

#include <chrono>

namespace folivo {

// Credential items in the desktop's Secret Service (org.freedesktop.secrets,
// e.g. GNOME Keyring or KWallet) through qtkeychain. There is no plain-text
// fallback: when no Secret Service can be reached every call fails with
// KeychainStatus::Unavailable and says why.
//
// qtkeychain's jobs are asynchronous and must all live on one thread, so
// every job runs on one process-wide worker thread with its own event loop;
// a call posts its job there and blocks until the answer or the time-out.
// While a timed-out job is still pending (e.g. behind an unanswered unlock
// prompt), further calls fail at once with TimedOut rather than queue.
class KeychainSecretServiceBackend : public KeychainBackend
{
public:
    explicit KeychainSecretServiceBackend(std::chrono::milliseconds timeout
                                          = std::chrono::seconds(30));

    QString name() const override;
    KeychainReply read(const QString &service, const QString &key) override;
    KeychainReply write(const QString &service, const QString &key,
                        const QByteArray &data) override;
    KeychainReply remove(const QString &service, const QString &key) override;

    struct Availability
    {
        // A Secret Service runs, or the bus can start one.
        bool available = false;
        // It runs now (it was not merely startable on demand).
        bool running = false;
        // Why not, when unavailable.
        QString reason;
    };
    // Whether a Secret Service is running, or can be started, on the session
    // bus. Never starts a bus of its own.
    static Availability availability();

private:
    enum class Kind { Read, Write, Remove };
    KeychainReply run(Kind kind, const QString &service, const QString &key,
                      const QByteArray &data);

    std::chrono::milliseconds m_timeout;
};

} // namespace folivo
