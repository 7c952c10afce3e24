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
        m_wake.wakeAll();
    }
    m_thread->wait();
}

void PdfRenderWorker::post(Job job)
{
    QMutexLocker locker(&m_mutex);
    m_control.push_back(std::move(job));
    m_wake.wakeOne();
}

void PdfRenderWorker::setRenderJobs(std::deque<Job> jobs)
{
    QMutexLocker locker(&m_mutex);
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
            while (!m_stopping && m_control.empty() && m_render.empty())
                m_wake.wait(&m_mutex);
            if (m_stopping)
                break;
            if (!m_control.empty()) {
                job = std::move(m_control.front());
                m_control.pop_front();
            } else {
                job = std::move(m_render.front());
                m_render.pop_front();
            }
        }
        if (job)
            job(document);
    }
    document.close();
}

} // namespace folivo
