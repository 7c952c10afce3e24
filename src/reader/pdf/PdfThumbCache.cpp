/*
 * Stores thumbnails in a hash for lookup and their keys in a list for age. Each entry holds an
 * iterator to its list node, so both containers must change together under m_lock; store() appends
 * at the recent end, object() moves a hit there, and evict() removes from the front.
 */
#include "reader/pdf/PdfThumbCache.h"

#include "reader/pdf/DarkReadingPDFDocument.h"

#include <QMutexLocker>

namespace folivo {

PdfThumbCache::PdfThumbCache(int countLimit, qint64 totalCostLimit)
    : m_countLimit(countLimit)
    , m_costLimit(totalCostLimit)
{
}

QString PdfThumbCache::key(const QString &identity, bool inverted, int pageIndex)
{
    return identity + QLatin1Char('#') + (inverted ? QStringLiteral("inv") : QString())
        + QString::number(pageIndex);
}

QString PdfThumbCache::key(const DarkReadingPDFDocument &document, int pageIndex)
{
    return key(document.identity(), document.isInverted(), pageIndex);
}

qint64 PdfThumbCache::cost(const QImage &image)
{
    const QSizeF size = image.deviceIndependentSize();
    // An image of 120 x 160 points costs 76,800 whatever its pixel ratio.
    const auto bytes = qint64(size.width() * size.height() * 4);
    return bytes < 2 ? 1 : bytes;
}

void PdfThumbCache::store(const QImage &image, const QString &key)
{
    QMutexLocker locker(&m_lock);
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        m_totalCost -= it->cost;
        // The list node goes first, since its iterator lives in the entry erased next.
        m_order.erase(it->order);
        m_entries.erase(it);
    }
    const qint64 c = cost(image);
    m_order.push_back(key);
    m_entries.insert(key, Entry { image, c, std::prev(m_order.end()) });
    m_totalCost += c;
    evict();
}

void PdfThumbCache::store(const QImage &image, const DarkReadingPDFDocument &document,
                          int pageIndex)
{
    store(image, key(document, pageIndex));
}

std::optional<QImage> PdfThumbCache::object(const QString &key)
{
    QMutexLocker locker(&m_lock);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    // Splicing moves the node without invalidating the iterator kept in the entry.
    m_order.splice(m_order.end(), m_order, it->order);
    return it->image;
}

int PdfThumbCache::count() const
{
    QMutexLocker locker(&m_lock);
    return int(m_entries.size());
}

qint64 PdfThumbCache::totalCost() const
{
    QMutexLocker locker(&m_lock);
    return m_totalCost;
}

void PdfThumbCache::removeAll()
{
    QMutexLocker locker(&m_lock);
    m_entries.clear();
    m_order.clear();
    m_totalCost = 0;
}

// Runs with m_lock held by store(); QMutex is not recursive, so count() or totalCost() would
// deadlock here. An image that alone exceeds the cost limit ends up evicting itself too.
void PdfThumbCache::evict()
{
    while (!m_order.empty()
           && (int(m_entries.size()) > m_countLimit || m_totalCost > m_costLimit)) {
        const QString oldest = m_order.front();
        m_order.pop_front();
        auto it = m_entries.find(oldest);
        if (it != m_entries.end()) {
            m_totalCost -= it->cost;
            m_entries.erase(it);
        }
    }
}

} // namespace folivo
