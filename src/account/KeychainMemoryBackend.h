#pragma once

#include "account/KeychainBackend.h"

#include <QHash>
#include <QMutex>

#include <functional>
#include <optional>

namespace folivo {

// Credential items held in this process's memory only: the backend of tests,
// so no test touches a real credential store and every run starts empty.
// It can be told to fail, and counts the calls it answers, so tests can see
// what reached the store and how failures are handled.
class KeychainMemoryBackend : public KeychainBackend
{
public:
    enum class Operation { Read, Write, Remove };

    QString name() const override;
    KeychainReply read(const QString &service, const QString &key) override;
    KeychainReply write(const QString &service, const QString &key,
                        const QByteArray &data) override;
    KeychainReply remove(const QString &service, const QString &key) override;

    // Every later call of `operation` fails with `status` (nullopt: succeed again).
    void setFailure(Operation operation, std::optional<KeychainStatus> status);
    // How many calls of `operation` this backend has answered.
    int callCount(Operation operation) const;
    // The keys stored under `service`, sorted.
    QStringList keys(const QString &service) const;
    // Called after the store has been consulted and before the reply is
    // returned, outside the backend's lock: lets a test act while a call is
    // in flight.
    void setBeforeReplyHook(std::function<void(Operation, const QString &key)> hook);

private:
    KeychainReply finish(Operation operation, const QString &key, KeychainReply reply);

    mutable QMutex m_mutex;
    QHash<QString, QHash<QString, QByteArray>> m_items; // service -> key -> data
    QHash<int, KeychainStatus> m_failures;
    QHash<int, int> m_calls;
    std::function<void(Operation, const QString &)> m_hook;
};

} // namespace folivo
