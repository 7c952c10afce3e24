/*
 * Keeps a mutex-guarded list of shared observer records and hands each post to those whose name
 * matches. A post copies the matching records under the lock and calls them after releasing it, so
 * the list may change while callbacks run. The atomic flag in each record is what stops a copied
 * or queued delivery once its observer is removed, which is why removal both takes the record off
 * the list and clears the flag. An observer with a context is also tied to that object's destroyed
 * signal, which leads back to removeObserver().
 */
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace folivo {

// Held jointly by the list, by a running post's copy of its targets and by queued deliveries, so a
// record can outlive its removal from the list.
struct NotificationCenter::Observer
{
    Token token = 0;
    QString name;
    // Tells an observer that never had a context from one whose context is gone; the QPointer
    // reads null in both cases.
    bool hasContext = false;
    QPointer<QObject> context;
    Callback callback;
    Delivery delivery = Delivery::PostingThread;
    // Read by deliver() without the mutex, possibly on a different thread from the one clearing
    // it, hence atomic.
    std::atomic<bool> active { true };
    QMetaObject::Connection contextDestroyed;
};

NotificationCenter::NotificationCenter(QObject *parent)
    : QObject(parent)
{
}

// Queued deliveries hold their record but not the center, so clearing the flags is what makes
// those still waiting do nothing when they run.
NotificationCenter::~NotificationCenter()
{
    QMutexLocker lock(&m_mutex);
    for (const auto &o : m_observers) {
        o->active = false;
        QObject::disconnect(o->contextDestroyed);
    }
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, QObject *context,
                                                          Callback callback, Delivery delivery)
{
    Q_ASSERT_X(delivery == Delivery::PostingThread || context, "NotificationCenter::addObserver",
               "delivery on the context's thread needs a context");
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->hasContext = context != nullptr;
    observer->context = context;
    observer->callback = std::move(callback);
    // Where the assert is compiled out, a missing context falls back to the posting thread, as
    // there is no other thread to queue to.
    observer->delivery = context ? delivery : Delivery::PostingThread;
    {
        QMutexLocker lock(&m_mutex);
        observer->token = m_nextToken++;
        m_observers.push_back(observer);
    }
    if (context) {
        const Token token = observer->token;
        // Direct, so the removal runs during the context's destruction instead of waiting for the
        // center's event loop.
        observer->contextDestroyed = QObject::connect(
            context, &QObject::destroyed, this, [this, token] { removeObserver(token); },
            Qt::DirectConnection);
    }
    return observer->token;
}

void NotificationCenter::removeObserver(Token token)
{
    // Keeps the record alive past the erase, so that the disconnect can happen after the lock is
    // released.
    std::shared_ptr<Observer> removed;
    {
        QMutexLocker lock(&m_mutex);
        auto it = std::find_if(m_observers.begin(), m_observers.end(),
                               [token](const auto &o) { return o->token == token; });
        if (it == m_observers.end())
            return;
        removed = *it;
        removed->active = false;
        m_observers.erase(it);
    }
    QObject::disconnect(removed->contextDestroyed);
}

void NotificationCenter::removeObservers(QObject *context)
{
    if (!context)
        return;
    std::vector<std::shared_ptr<Observer>> removed;
    {
        QMutexLocker lock(&m_mutex);
        // Stable, because the list order is the order in which post() calls observers: with
        // contexts A, B, A, C, removing A leaves B, C.
        auto keep = std::stable_partition(
            m_observers.begin(), m_observers.end(),
            [context](const auto &o) { return !(o->hasContext && o->context == context); });
        removed.assign(keep, m_observers.end());
        m_observers.erase(keep, m_observers.end());
    }
    for (const auto &o : removed) {
        o->active = false;
        QObject::disconnect(o->contextDestroyed);
    }
}

int NotificationCenter::observerCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_observers.size());
}

void NotificationCenter::post(const QString &name, const QVariant &object,
                              const QVariantMap &userInfo)
{
    post(Notification { name, object, userInfo });
}

void NotificationCenter::post(const Notification &notification)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        QMutexLocker lock(&m_mutex);
        // For a post named "x", observers of "x", "" and "y" yield the first two as targets.
        for (const auto &o : m_observers) {
            if (o->name.isEmpty() || o->name == notification.name)
                targets.push_back(o);
        }
    }
    // Outside the lock: observers may post, add or remove observers.
    for (const auto &o : targets)
        deliver(o, notification);
}

void NotificationCenter::deliver(const std::shared_ptr<Observer> &observer,
                                 const Notification &notification)
{
    // Tested at the moment of the call, since an earlier target's callback may have removed this
    // observer after the copy was made.
    if (!observer->active)
        return;
    if (observer->delivery == Delivery::ContextThread) {
        QObject *context = observer->context;
        if (!context)
            return;
        if (context->thread() != QThread::currentThread()) {
            QMetaObject::invokeMethod(
                context,
                [observer, notification] {
                    // Tested again on the context's thread, because the observer may be removed
                    // while the call waits in the queue.
                    if (observer->active)
                        observer->callback(notification);
                },
                Qt::QueuedConnection);
            return;
        }
    } else if (observer->hasContext && !observer->context) {
        return; // the context is being destroyed
    }
    observer->callback(notification);
}

void NotificationCenter::postOnMain(const QString &name, const QVariant &object,
                                    const QVariantMap &userInfo)
{
    // Without an application object there is no main event loop to queue to, so the post is
    // delivered at once on the calling thread.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        post(name, object, userInfo);
        return;
    }
    // If the center is destroyed before the queued call runs, this reads null and the post is
    // dropped.
    QPointer<NotificationCenter> self(this);
    QMetaObject::invokeMethod(
        app,
        [self, n = Notification { name, object, userInfo }] {
            if (self)
                self->post(n);
        },
        Qt::QueuedConnection);
}

} // namespace folivo
