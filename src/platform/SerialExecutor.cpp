/*
 * Runs queued jobs one after another on a thread it owns. Callers append under the mutex and wake
 * the worker, which takes the front job, releases the lock while running it, then looks again. A
 * thread-local pointer records whose worker the current thread is, which lets sync() refuse to
 * wait for itself.
 */
#include "platform/SerialExecutor.h"

#include <QLoggingCategory>
#include <QThread>

namespace folivo {

Q_LOGGING_CATEGORY(lcSerialExecutor, "folivo.executor")

namespace {
thread_local const SerialExecutor *t_current = nullptr;
}

SerialExecutor::SerialExecutor(const QString &name)
{
    m_thread = QThread::create([this] { workerLoop(); });
    m_thread->setObjectName(name);
    m_thread->start();
}

SerialExecutor::~SerialExecutor()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
    }
    m_thread->wait();
    delete m_thread;
}

bool SerialExecutor::isCurrent() const { return t_current == this; }

void SerialExecutor::enqueue(std::unique_ptr<Job> job)
{
    QMutexLocker lock(&m_mutex);
    m_jobs.push_back(std::move(job));
    m_wake.wakeOne();
}

void SerialExecutor::workerLoop()
{
    t_current = this;
    QMutexLocker lock(&m_mutex);
    while (true) {
        // Stopping ends the loop only once the queue is empty: with three jobs waiting, the
        // destructor blocks until all three have run.
        while (m_jobs.empty() && !m_stopping)
            m_wake.wait(&m_mutex);
        if (m_jobs.empty())
            break; // stopping, and everything queued has run
        std::unique_ptr<Job> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job->run();
        } catch (const std::exception &e) {
            qCCritical(lcSerialExecutor) << "a posted job threw:" << e.what();
        } catch (...) {
            qCCritical(lcSerialExecutor) << "a posted job threw";
        }
        // Destroyed before relocking, since a captured object's destructor might post here and
        // would deadlock on the mutex.
        job.reset();
        lock.relock();
    }
    t_current = nullptr;
}

void SerialExecutor::reportReentrantSync()
{
    // Waiting here for a job queued behind the current one would never end.
    qCCritical(lcSerialExecutor,
               "sync() called from the executor's own thread; refused instead of deadlocking");
}

} // namespace folivo
