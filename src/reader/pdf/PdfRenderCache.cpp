/*
 * Keeps images in a hash and their order of use in a linked list, with each entry holding its
 * place in that list. Lookups and inserts stamp an entry with the current frame, and evict passes
 * over entries with that stamp. m_bytes must stay the sum of the entries' sizes, so the hash, the
 * list and the sum change together. Only insert evicts.
 */
#include "reader/pdf/PdfRenderCache.h"

#include <algorithm>
#include <cstdlib>

namespace folivo {

PdfRenderCache::PdfRenderCache(qint64 byteLimit)
    : m_byteLimit(byteLimit)
{
}

void PdfRenderCache::insert(const PdfRenderRequest &key, const QImage &image)
{
    // Without removing the old entry first, its bytes would be counted twice and its key would
    // stay in the list.
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        m_bytes -= it->bytes;
        m_order.erase(it->order);
        m_entries.erase(it);
    }
    m_order.push_back(key);
    const qint64 bytes = qint64(image.width()) * image.height() * 4;
    // A new image counts as seen in this frame: it was wanted for the screen.
    m_entries.insert(key, Entry { image, bytes, m_frame, std::prev(m_order.end()) });
    m_bytes += bytes;
    evict();
}

void PdfRenderCache::touch(Entry &entry)
{
    entry.frame = m_frame;
    // splice moves the node without copying it, so the iterator kept in the entry stays valid.
    m_order.splice(m_order.end(), m_order, entry.order);
}

QImage PdfRenderCache::exact(const PdfRenderRequest &key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return {};
    touch(*it);
    return it->image;
}

QImage PdfRenderCache::best(const PdfRenderRequest &key)
{
    if (QImage image = exact(key); !image.isNull())
        return image;
    Entry *closest = nullptr;
    int closestDistance = 0;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        const PdfRenderRequest &k = it.key();
        if (k.pageIndex != key.pageIndex || k.inverted != key.inverted
            || k.appearance != key.appearance || k.devicePixelRatio != key.devicePixelRatio)
            continue;
        const int distance = std::abs(k.pixelSize.width() - key.pixelSize.width());
        // For a request 800 wide, a 700 image (distance 100) beats a 1000 one (200). On a tie the
        // first one met stays, and hash order is not fixed.
        if (!closest || distance < closestDistance) {
            closest = &it.value();
            closestDistance = distance;
        }
    }
    if (!closest)
        return {};
    touch(*closest);
    return closest->image;
}

qint64 PdfRenderCache::largestImageBytes() const
{
    qint64 largest = 0;
    for (const Entry &entry : m_entries)
        largest = std::max(largest, entry.bytes);
    return largest;
}

void PdfRenderCache::clear()
{
    m_entries.clear();
    m_order.clear();
    m_bytes = 0;
}

void PdfRenderCache::evict()
{
    auto it = m_order.begin();
    while (m_bytes > m_byteLimit && it != m_order.end()) {
        auto entry = m_entries.find(*it);
        if (entry == m_entries.end()) {
            it = m_order.erase(it);
            continue;
        }
        // Protected entries keep their place and the walk goes on, so it can end with the cache
        // still over its limit.
        if (entry->frame == m_frame) {
            ++it;
            continue;
        }
        m_bytes -= entry->bytes;
        m_entries.erase(entry);
        it = m_order.erase(it);
    }
}

} // namespace folivo
