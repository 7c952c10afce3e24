#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace folivo {

// One post to a NotificationCenter.
struct Notification
{
    QString name;
    // What the post is about (often a book id); invalid when none.
    QVariant object;
    QVariantMap userInfo;
};

// Named posts between parts of the application that do not know each other.
//
// Observers register for a name (an empty name observes every post) with a
// context object: the observer is removed when the context is destroyed, or by
// removeObserver(token). Delivery:
//   post()        calls the observers synchronously on the posting thread;
//   postOnMain()  queues the post to the main (application) thread and returns;
// and an observer added with Delivery::ContextThread is always called on its
// context object's thread (queued when posted elsewhere).
// Observers added during a post do not receive that post; an observer removed
// during a post is not called after its removal. Safe from any thread.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const Notification &)>;
    using Token = quint64; // 0 is never a valid token

    enum class Delivery { PostingThread, ContextThread };

    explicit NotificationCenter(QObject *parent = nullptr);
    ~NotificationCenter() override;

    // `context` may be null: the observer then stays until removeObserver().
    // Delivery::ContextThread needs a context.
    Token addObserver(const QString &name, QObject *context, Callback callback,
                      Delivery delivery = Delivery::PostingThread);
    void removeObserver(Token token);
    // Removes every observer registered with `context`.
    void removeObservers(QObject *context);
    int observerCount() const;

    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});
    void post(const Notification &notification);
    void postOnMain(const QString &name, const QVariant &object = {},
                    const QVariantMap &userInfo = {});

private:
    struct Observer;
    void deliver(const std::shared_ptr<Observer> &observer, const Notification &notification);

    mutable QMutex m_mutex;
    Token m_nextToken = 1;
    std::vector<std::shared_ptr<Observer>> m_observers;
};

} // namespace folivo
