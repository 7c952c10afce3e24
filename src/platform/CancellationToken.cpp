/*
 * Keeps a flag and a list of callbacks in a State that token copies share. cancel() sets the flag
 * and takes the whole list under the mutex, then runs it unlocked in order of registration.
 */
#include "platform/CancellationToken.h"

#include <QMutex>

#include <atomic>
#include <map>

namespace folivo {

struct CancellationToken::State
{
    std::atomic<bool> cancelled { false };
    QMutex mutex;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken()
    : d(std::make_shared<State>())
{
}

void CancellationToken::cancel() const
{
    std::map<quint64, std::function<void()>> callbacks;
    {
        QMutexLocker lock(&d->mutex);
        if (d->cancelled.exchange(true))
            return;
        callbacks.swap(d->callbacks);
    }
    // Outside the lock: a callback may remove callbacks or cancel again.
    for (auto &entry : callbacks)
        entry.second();
}

bool CancellationToken::isCancelled() const { return d->cancelled.load(); }

quint64 CancellationToken::onCancel(std::function<void()> callback) const
{
    {
        // The flag is tested under the mutex cancel() holds while setting it, so a callback is
        // either in the list cancel() takes or run here, not lost between.
        QMutexLocker lock(&d->mutex);
        if (!d->cancelled.load()) {
            const quint64 id = d->nextId++;
            d->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancellationToken::removeCallback(quint64 id) const
{
    if (id == 0)
        return;
    QMutexLocker lock(&d->mutex);
    d->callbacks.erase(id);
}

} // namespace folivo
