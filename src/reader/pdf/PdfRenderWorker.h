#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>

class QPdfDocument;
class QThread;

namespace folivo {

// One thread that owns one QPdfDocument and does all of a book's PDF work
// away from the GUI thread: opening, reading text and outline, and drawing
// pages. Jobs run one at a time, control jobs (posted with post()) before
// render jobs, and background jobs (postBackground()) only when neither
// waits. Render jobs are a list the caller replaces whole: pages that
// scrolled away are dropped before they are drawn. Jobs get the thread's
// document; results go back through whatever the job captures (deliver them
// to the GUI thread with a queued call).
class PdfRenderWorker
{
public:
    using Job = std::function<void(QPdfDocument &document)>;

    PdfRenderWorker();
    // Drops the jobs not started, waits for the running one and ends the thread.
    ~PdfRenderWorker();
    PdfRenderWorker(const PdfRenderWorker &) = delete;
    PdfRenderWorker &operator=(const PdfRenderWorker &) = delete;

    void post(Job job);
    // Work that must not hold up a page being drawn: keep each job short and
    // post the next piece from it.
    void postBackground(Job job);
    // Replaces every render job not yet started.
    void setRenderJobs(std::deque<Job> jobs);
    int pendingRenderJobs() const;

private:
    void run();

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Job> m_control;
    std::deque<Job> m_render;
    std::deque<Job> m_background;
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};

} // namespace folivo
