#include "platform/SystemClock.h"

#include "platform/CancellationToken.h"

#include <QMutex>
#include <QPointer>
#include <QTimer>

#include <coroutine>

namespace folivo {

namespace {

// One sleep on a QTimer of the awaiting thread. The timer's timeout and a
// cancellation (from any thread, forwarded to the timer's thread) race; the
// first one resumes the coroutine.
struct TimerSleep
{
    struct State
    {
        QMutex mutex;
        bool done = false;
        bool cancelled = false;
        QTimer *timer = nullptr;
        std::coroutine_handle<> handle;
        CancellationToken token;
        quint64 callbackId = 0;

        // On the timer's thread.
        void finish(bool byCancel)
        {
            quint64 id = 0;
            {
                QMutexLocker lock(&mutex);
                if (done)
                    return;
                done = true;
                cancelled = byCancel;
                timer->stop();
                timer->deleteLater();
                id = callbackId;
            }
            token.removeCallback(id);
            handle.resume();
        }
    };

    std::chrono::milliseconds duration;
    CancellationToken token;
    std::shared_ptr<State> state;

    bool await_ready() const noexcept { return duration.count() <= 0 || token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        state = std::make_shared<State>();
        state->handle = handle;
        state->token = token;
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        state->timer = timer;
        QObject::connect(timer, &QTimer::timeout, timer, [s = state] { s->finish(false); });
        timer->start(duration);
        const std::shared_ptr<State> local = state;
        const quint64 id = CancellationToken(token).onCancel([s = state] {
            QMutexLocker lock(&s->mutex);
            // deleteLater() happens under the same lock, so the timer is alive here.
            if (!s->done)
                QMetaObject::invokeMethod(
                    s->timer, [s] { s->finish(true); }, Qt::QueuedConnection);
        });
        QMutexLocker lock(&local->mutex);
        local->callbackId = id;
    }

    bool await_resume() const
    {
        if (!state)
            return !token.isCancelled();
        return !state->cancelled;
    }
};

} // namespace

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

QCoro::Task<bool> SystemClock::doSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    // Named, not a braced temporary of the co_await: GCC 12 destroys such
    // temporaries twice, which would release the token and state twice.
    TimerSleep sleep { duration, std::move(token), nullptr };
    co_return co_await sleep;
}

} // namespace folivo
