#pragma once

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <memory>

namespace folivo {

// A coroutine's wait for "something changed" (a part finished, bytes
// arrived, the application came to the front, the run was cancelled). The
// waiter looks at the state it cares about, and awaits the wake only when
// there is nothing to do; notify() may come from any thread and resumes the
// waiter from the event loop of `context`, never from inside the notifier.
// Wakes that come while nobody waits are kept for the next await.
class CloudDigestWake
{
public:
    explicit CloudDigestWake(QObject *context)
        : m_context(context)
        , m_state(std::make_shared<State>())
    {
    }

    void notify() const
    {
        std::shared_ptr<State> state = m_state;
        QMetaObject::invokeMethod(
            m_context,
            [state] {
                if (state->waiter) {
                    const std::coroutine_handle<> waiter = state->waiter;
                    state->waiter = {};
                    waiter.resume();
                } else {
                    state->pending = true;
                }
            },
            Qt::QueuedConnection);
    }

    bool await_ready() const
    {
        if (!m_state->pending)
            return false;
        m_state->pending = false;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) const { m_state->waiter = waiter; }
    void await_resume() const { }

private:
    struct State
    {
        std::coroutine_handle<> waiter;
        bool pending = false;
    };
    QObject *m_context;
    std::shared_ptr<State> m_state;
};

} // namespace folivo
