/*
 * Runs jobs one at a time on a single thread, handing each the document that lives there. Three
 * queues under one mutex set the order: control jobs first, then render jobs, then background
 * ones. A running job is never interrupted, so the order matters only when the next one is picked.
 */
#include "reader/pdf/PdfRenderWorker.h"

#include <QMutexLocker>
#include <QPdfDocument>
#include <QThread>

namespace folivo {

PdfRenderWorker::PdfRenderWorker()
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("folivo-pdf-render"));
    m_thread->start();
}

PdfRenderWorker::~PdfRenderWorker()
{
    {
        QMutexLocker locker(&m_mutex);
        m_stopping = true;
        m_control.clear();
        m_render.clear();
        m_background.clear();
        m_wake.wakeAll();
    }
    // Waits after releasing the mutex, because run needs it to see m_stopping; a job already
    // running is finished first.
    m_thread->wait();
}

void PdfRenderWorker::post(Job job)
{
    QMutexLocker locker(&m_mutex);
    m_control.push_back(std::move(job));
    m_wake.wakeOne();
}

void PdfRenderWorker::postBackground(Job job)
{
    QMutexLocker locker(&m_mutex);
    m_background.push_back(std::move(job));
    m_wake.wakeOne();
}

void PdfRenderWorker::setRenderJobs(std::deque<Job> jobs)
{
    QMutexLocker locker(&m_mutex);
    // Replaces the render jobs still waiting; one already taken by run is not affected.
    m_render = std::move(jobs);
    m_wake.wakeOne();
}

int PdfRenderWorker::pendingRenderJobs() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_render.size());
}

void PdfRenderWorker::run()
{
    // The document lives and dies on this thread.
    QPdfDocument document(nullptr);
    for (;;) {
        Job job;
        {
            QMutexLocker locker(&m_mutex);
            // Tested before each wait, so jobs posted while the thread was busy are found without
            // another wake-up.
            while (!m_stopping && m_control.empty() && m_render.empty() && m_background.empty())
                m_wake.wait(&m_mutex);
            if (m_stopping)
                break;
            std::deque<Job> &from = !m_control.empty() ? m_control
                : !m_render.empty()                    ? m_render
                                                       : m_background;
            // Taken out under the lock but run after it is released, so callers can post during a
            // long drawing.
            job = std::move(from.front());
            from.pop_front();
        }
        if (job)
            job(document);
    }
    document.close();
}

} // namespace folivo
