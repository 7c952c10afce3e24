/*
 * Carries opened files from submit() to the windows' signals and settles who opens each. submit()
 * queues a batch for deliver(), which emits it or, before the first markLive(), appends it to one
 * flat list. claim() works apart from this, on its own table of recent paths.
 */
#include "app/FileOpenRouter.h"

#include "platform/Clock.h"
#include "platform/LogCategories.h"

#include <QDir>

namespace folivo {

FileOpenRouter::FileOpenRouter(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

void FileOpenRouter::submit(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    QList<Request> requests;
    requests.reserve(urls.size());
    for (const QUrl &url : urls)
        requests.append({ url, urls.size() == 1 });
    QMetaObject::invokeMethod(
        this, [this, requests] { deliver(requests); }, Qt::QueuedConnection);
}

void FileOpenRouter::deliver(const QList<Request> &requests)
{
    if (!m_isLive) {
        m_buffered.append(requests);
        // Batches of 2 and then 3 files leave the ends 2 and 5, from which markLive() cuts items
        // 0-1 and 2-4.
        m_bufferedEnds.append(m_buffered.size());
        return;
    }
    for (const Request &request : requests)
        Q_EMIT incoming(request);
    Q_EMIT incomingBatch(requests);
}

void FileOpenRouter::markLive()
{
    if (m_isLive)
        return;
    m_isLive = true;
    const QList<Request> held = std::exchange(m_buffered, {});
    const QList<qsizetype> ends = std::exchange(m_bufferedEnds, {});
    qsizetype start = 0;
    for (const qsizetype end : ends) {
        const QList<Request> batch = held.mid(start, end - start);
        start = end;
        for (const Request &request : batch)
            Q_EMIT incoming(request);
        Q_EMIT incomingBatch(batch);
    }
}

bool FileOpenRouter::claim(const QUrl &url)
{
    // "a/./b" and "a/x/../b" are one file.
    const QString key = QDir::cleanPath(url.isLocalFile() ? url.toLocalFile() : url.path());
    const QDateTime now = m_clock.now();
    for (auto it = m_claimed.begin(); it != m_claimed.end();) {
        // A claim made at 0 ms still blocks at 2999 ms and is dropped at 3000. A refused claim
        // does not renew the time.
        if (it.value().msecsTo(now) >= claimWindowMs)
            it = m_claimed.erase(it);
        else
            ++it;
    }
    if (m_claimed.contains(key)) {
        qCInfo(lcFileOpen) << "the same file was claimed by another window; skipped";
        return false;
    }
    m_claimed.insert(key, now);
    return true;
}

} // namespace folivo
