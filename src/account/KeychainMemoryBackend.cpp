/*
 * Answers credential calls from a hash in memory, with switches for making them fail. Each read,
 * write and remove counts itself and settles its reply in one locked section, then passes that
 * reply through finish(), which runs the hook unlocked. A failure set for an operation stays until
 * it is reset, and meanwhile that operation neither reads nor changes the items.
 */
#include "account/KeychainMemoryBackend.h"

#include <QMutexLocker>

#include <algorithm>

namespace folivo {

QString KeychainMemoryBackend::name() const { return QStringLiteral("memory"); }

KeychainReply KeychainMemoryBackend::read(const QString &service, const QString &key)
{
    KeychainReply reply;
    {
        QMutexLocker lock(&m_mutex);
        // Counted before the failure check, so failed calls are in callCount() too.
        ++m_calls[int(Operation::Read)];
        if (const auto failure = m_failures.constFind(int(Operation::Read));
            failure != m_failures.cend()) {
            reply.status = *failure;
            reply.message = QStringLiteral("injected failure");
        } else {
            const auto items = m_items.constFind(service);
            // Presence is tested apart from the value, so an item stored with empty data is still
            // found.
            if (items != m_items.cend() && items->contains(key)) {
                reply.status = KeychainStatus::Success;
                reply.data = items->value(key);
            } else {
                reply.status = KeychainStatus::ItemNotFound;
            }
        }
    }
    return finish(Operation::Read, key, std::move(reply));
}

KeychainReply KeychainMemoryBackend::write(const QString &service, const QString &key,
                                           const QByteArray &data)
{
    KeychainReply reply;
    {
        QMutexLocker lock(&m_mutex);
        ++m_calls[int(Operation::Write)];
        if (const auto failure = m_failures.constFind(int(Operation::Write));
            failure != m_failures.cend()) {
            reply.status = *failure;
            reply.message = QStringLiteral("injected failure");
        } else {
            m_items[service][key] = data;
            reply.status = KeychainStatus::Success;
        }
    }
    return finish(Operation::Write, key, std::move(reply));
}

KeychainReply KeychainMemoryBackend::remove(const QString &service, const QString &key)
{
    KeychainReply reply;
    {
        QMutexLocker lock(&m_mutex);
        ++m_calls[int(Operation::Remove)];
        if (const auto failure = m_failures.constFind(int(Operation::Remove));
            failure != m_failures.cend()) {
            reply.status = *failure;
            reply.message = QStringLiteral("injected failure");
        } else {
            // Uses find() rather than operator[], so that removing from an unknown service does
            // not add an empty one.
            auto items = m_items.find(service);
            if (items != m_items.end())
                items->remove(key);
            reply.status = KeychainStatus::Success;
        }
    }
    return finish(Operation::Remove, key, std::move(reply));
}

// Must be called with m_mutex released, since it locks again and the mutex is not recursive. The
// hook is copied and run outside the lock, so it may call this backend itself. The reply is
// already settled: a write made from a read's hook changes the items but not what that read
// returns.
KeychainReply KeychainMemoryBackend::finish(Operation operation, const QString &key,
                                            KeychainReply reply)
{
    std::function<void(Operation, const QString &)> hook;
    {
        QMutexLocker lock(&m_mutex);
        hook = m_hook;
    }
    if (hook)
        hook(operation, key);
    return reply;
}

void KeychainMemoryBackend::setFailure(Operation operation, std::optional<KeychainStatus> status)
{
    QMutexLocker lock(&m_mutex);
    if (status)
        m_failures.insert(int(operation), *status);
    else
        m_failures.remove(int(operation));
}

int KeychainMemoryBackend::callCount(Operation operation) const
{
    QMutexLocker lock(&m_mutex);
    return m_calls.value(int(operation));
}

QStringList KeychainMemoryBackend::keys(const QString &service) const
{
    QMutexLocker lock(&m_mutex);
    // An unknown service gives an empty list. QHash has no fixed order, hence the sort.
    QStringList result = m_items.value(service).keys();
    std::sort(result.begin(), result.end());
    return result;
}

void KeychainMemoryBackend::setBeforeReplyHook(
    std::function<void(Operation, const QString &key)> hook)
{
    QMutexLocker lock(&m_mutex);
    m_hook = std::move(hook);
}

} // namespace folivo
