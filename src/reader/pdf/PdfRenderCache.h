#pragma once

#include "reader/pdf/PdfRenderRequest.h"

#include <QHash>
#include <QImage>

#include <list>

namespace folivo {

// The page view's memory of drawn pages, bounded by bytes (4 per pixel).
// Least recently used images go first, except those looked up since the
// current frame began: what is on screen is never evicted, so the bound may
// be passed only by the pages visible at once. Main thread only.
class PdfRenderCache
{
public:
    // 160 MiB: about twenty A5 pages at 1600 pixels wide.
    static constexpr qint64 defaultByteLimit = 160LL * 1024 * 1024;

    explicit PdfRenderCache(qint64 byteLimit = defaultByteLimit);

    qint64 byteLimit() const { return m_byteLimit; }

    // Marks the start of a paint: images looked up from now on are protected
    // until the next frame.
    void beginFrame() { ++m_frame; }
    void insert(const PdfRenderRequest &key, const QImage &image);
    bool contains(const PdfRenderRequest &key) const { return m_entries.contains(key); }
    // The image drawn for exactly this request, or a null image.
    QImage exact(const PdfRenderRequest &key);
    // The image of the same page in the same look closest in width to the
    // request (exact first), or a null image; for showing something while the
    // exact one is drawn.
    QImage best(const PdfRenderRequest &key);

    qint64 bytes() const { return m_bytes; }
    int count() const { return int(m_entries.size()); }
    // The largest single image held, in bytes.
    qint64 largestImageBytes() const;
    void clear();

private:
    struct Entry
    {
        QImage image;
        qint64 bytes = 0;
        quint64 frame = 0;
        std::list<PdfRenderRequest>::iterator order;
    };
    void touch(Entry &entry);
    void evict();

    qint64 m_byteLimit;
    quint64 m_frame = 1;
    QHash<PdfRenderRequest, Entry> m_entries;
    std::list<PdfRenderRequest> m_order; // most recently used last
    qint64 m_bytes = 0;
};

} // namespace folivo
