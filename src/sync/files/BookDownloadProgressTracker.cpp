#include "sync/files/BookDownloadProgressTracker.h"

#include "cloud/transfers/DownloadProgressStore.h"

#include <QMetaObject>

#include <algorithm>

namespace folivo {

BookDownloadProgressTracker::BookDownloadProgressTracker(DownloadProgressStore *store,
                                                         QString bookId, qint64 totalBytes)
    : m_store(store)
    , m_bookId(std::move(bookId))
    , m_totalBytes(std::max<qint64>(totalBytes, 1))
{
}

double BookDownloadProgressTracker::update(const QString &component, qint64 received)
{
    double candidate = 0.0;
    {
        QMutexLocker lock(&m_lock);
        qint64 &stored = m_bytesByComponent[component];
        stored = std::max(stored, received);
        qint64 sum = 0;
        for (const qint64 bytes : std::as_const(m_bytesByComponent))
            sum += bytes;
        const double fraction = double(sum) / double(m_totalBytes);
        candidate = std::min(std::max(m_highestFraction, fraction), 1.0);
        m_highestFraction = candidate;
    }
    if (DownloadProgressStore *store = m_store.data()) {
        // Direct on the store's thread, queued from any other; the store
        // keeps the larger of what it shows and what arrives, so reports
        // published out of order cannot lower the figure.
        QPointer<DownloadProgressStore> guard(store);
        const QString bookId = m_bookId;
        QMetaObject::invokeMethod(
            store,
            [guard, bookId, candidate] {
                if (guard)
                    guard->updateFraction(bookId, candidate);
            },
            Qt::AutoConnection);
    }
    return candidate;
}

double BookDownloadProgressTracker::highestFraction() const
{
    QMutexLocker lock(&m_lock);
    return m_highestFraction;
}

} // namespace folivo
