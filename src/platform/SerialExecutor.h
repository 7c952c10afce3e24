#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

class QThread;

namespace folivo {

// One worker thread that runs jobs one at a time in the order they were
// given: the serial queue for file work that must not interleave.
//
//   executor.post(fn)        fire and forget
//   executor.submit(fn)      QFuture<R> of fn's result
//   co_await executor.run(fn) the result in a coroutine; the coroutine resumes
//                            on its own thread (which needs an event loop)
//   executor.sync(fn)        blocks until fn ran; refused from the executor's
//                            own thread, where it would wait for itself
//
// An exception thrown by a job reaches the caller of submit/run/sync. The
// destructor runs the jobs already queued, then stops the thread.
class SerialExecutor
{
public:
    explicit SerialExecutor(const QString &name = QStringLiteral("folivo-serial"));
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // True on the executor's own thread (inside one of its jobs).
    bool isCurrent() const;

    template <typename F> void post(F &&fn)
    {
        enqueue(std::make_unique<JobOf<std::decay_t<F>>>(std::forward<F>(fn)));
    }

    template <typename F, typename R = std::invoke_result_t<std::decay_t<F> &>>
    QFuture<R> submit(F &&fn)
    {
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        post([promise, fn = std::forward<F>(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>)
                    fn();
                else
                    promise->addResult(fn());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    template <typename F, typename R = std::invoke_result_t<std::decay_t<F> &>>
    QCoro::Task<R> run(F fn)
    {
        co_return co_await submit(std::move(fn));
    }

    // For a job returning R: its result, or nullopt when refused. For a job
    // returning void: true when it ran, false when refused.
    template <typename F, typename R = std::invoke_result_t<std::decay_t<F> &>>
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> sync(F &&fn)
    {
        if (isCurrent()) {
            reportReentrantSync();
            return {};
        }
        struct Outcome
        {
            QMutex mutex;
            QWaitCondition done;
            bool finished = false;
            std::exception_ptr error;
            std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result {};
        } outcome;
        post([&outcome, &fn] {
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    outcome.result = true;
                } else {
                    outcome.result.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
            QMutexLocker lock(&outcome.mutex);
            outcome.error = error;
            outcome.finished = true;
            outcome.done.wakeAll();
        });
        QMutexLocker lock(&outcome.mutex);
        while (!outcome.finished)
            outcome.done.wait(&outcome.mutex);
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(outcome.result);
    }

private:
    struct Job
    {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <typename F> struct JobOf final : Job
    {
        explicit JobOf(F &&f)
            : fn(std::move(f))
        {
        }
        explicit JobOf(const F &f)
            : fn(f)
        {
        }
        void run() override { fn(); }
        F fn;
    };

    void enqueue(std::unique_ptr<Job> job);
    void workerLoop();
    static void reportReentrantSync();

    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<std::unique_ptr<Job>> m_jobs;
    bool m_stopping = false;
    QThread *m_thread = nullptr;
};

} // namespace folivo
