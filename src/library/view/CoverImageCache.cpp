/*
 * Decodes covers into a memory cache without holding up the thread that asks, and keeps framed
 * versions of them beside it. A request marks its key as in flight under the lock, runs on the
 * private pool, and comes back through a future watcher to this object's thread, where the result
 * is stored and announced. One mutex guards both caches, both records of work in flight and the
 * path generations. A generation is read before a decode and compared after it, so pixels of a
 * rewritten file are not kept. Decoding and signals stay outside the lock.
 */
#include "library/view/CoverImageCache.h"

#include <QImageReader>
#include <QMutexLocker>
#include <QPointer>
#include <QtConcurrent>

#include <cmath>

namespace folivo {

QString CoverTiers::rawValue(CoverTier tier)
{
    return tier == CoverTier::large ? QStringLiteral("large") : QStringLiteral("standard");
}

std::optional<CoverTier> CoverTiers::fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("standard"))
        return CoverTier::standard;
    if (raw == QLatin1String("large"))
        return CoverTier::large;
    return std::nullopt;
}

QSizeF CoverTiers::targetSize(CoverTier tier)
{
    const qreal height = tier == CoverTier::large ? 720 : 255;
    return { height * 2 / 3, height };
}

CoverImageCache::CoverImageCache(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(2);
    m_images.setMaxCost(costLimit);
    // Framed covers: a few screens of grid cells at twice the density.
    m_framed.setMaxCost(costLimit);
}

CoverImageCache::~CoverImageCache()
{
    // The watchers are children: no result reaches a cache that is gone.
    m_pool.clear();
    m_pool.waitForDone();
}

QString CoverImageCache::key(const QString &path, CoverTier tier)
{
    return path + QLatin1Char('|') + CoverTiers::rawValue(tier);
}

std::optional<QImage> CoverImageCache::cachedImage(const QString &path, CoverTier tier) const
{
    QMutexLocker lock(&m_lock);
    if (const QImage *image = m_images.object(key(path, tier)))
        return *image;
    return std::nullopt;
}

int CoverImageCache::pendingCount() const
{
    QMutexLocker lock(&m_lock);
    return int(m_inFlight.size() + m_framedInFlight.size());
}

bool CoverImageCache::isDecoding(const QString &path, CoverTier tier) const
{
    QMutexLocker lock(&m_lock);
    return m_inFlight.contains(key(path, tier));
}

int CoverImageCache::heldCount() const
{
    QMutexLocker lock(&m_lock);
    return int(m_images.count());
}

void CoverImageCache::store(const QString &k, const QImage &image)
{
    // The caller holds m_lock, which isn't recursive. QCache owns the new QImage, which shares its
    // pixels with the argument, and may evict older entries to make room.
    m_images.insert(k, new QImage(image), imageCost(image));
}

void CoverImageCache::request(const QString &path, CoverTier tier)
{
    const QString k = key(path, tier);
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_lock);
        generation = m_pathGeneration.value(path);
        const auto flying = m_inFlight.constFind(k);
        // A decode in flight holds back a second one only when it read the same generation. After
        // forget() the path's generation has moved on, so a new decode starts beside the old one
        // and takes over its entry.
        if (m_images.contains(k) || (flying != m_inFlight.cend() && *flying == generation))
            return;
        m_inFlight.insert(k, generation);
    }
    QPointer<CoverImageCache> self(this);
    auto decode = [path, tier] { return decodeImage(path, tier); };
    auto future = QtConcurrent::run(&m_pool, std::move(decode));
    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // Connected before setFuture(), so that a decode which ends quickly is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, path, tier, k, generation] {
                const std::optional<QImage> image = watcher->result();
                watcher->deleteLater();
                bool stored = false;
                {
                    QMutexLocker lock(&m_lock);
                    const auto flying = m_inFlight.constFind(k);
                    // A later request may have put its own generation here; that entry belongs to
                    // the decode still running and stays.
                    if (flying != m_inFlight.cend() && *flying == generation)
                        m_inFlight.remove(k);
                    if (image && !image->isNull() && m_pathGeneration.value(path) == generation) {
                        store(k, *image);
                        stored = true;
                    }
                }
                // Emitted after the lock is released: a slot that calls cachedImage() at once
                // would otherwise wait for a mutex its own thread holds.
                if (stored)
                    Q_EMIT imageReady(path, tier);
            });
    watcher->setFuture(future);
}

std::optional<QImage> CoverImageCache::framed(const QString &key) const
{
    QMutexLocker lock(&m_lock);
    if (const QImage *image = m_framed.object(key))
        return *image;
    return std::nullopt;
}

void CoverImageCache::requestFramed(const QString &key, std::function<QImage()> make)
{
    {
        QMutexLocker lock(&m_lock);
        if (m_framed.contains(key) || m_framedInFlight.contains(key))
            return;
        m_framedInFlight.insert(key);
    }
    auto future = QtConcurrent::run(&m_pool, std::move(make));
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        {
            QMutexLocker lock(&m_lock);
            m_framedInFlight.remove(key);
            // A null image is neither stored nor announced, but its key has left the set, so a
            // later call may try again.
            if (image.isNull())
                return;
            m_framed.insert(key, new QImage(image), std::max<qint64>(image.sizeInBytes(), 1));
        }
        Q_EMIT framedReady(key);
    });
    watcher->setFuture(future);
}

std::optional<QImage> CoverImageCache::image(const QString &path, CoverTier tier)
{
    if (std::optional<QImage> held = cachedImage(path, tier))
        return held;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_lock);
        generation = m_pathGeneration.value(path);
    }
    std::optional<QImage> decoded = decodeImage(path, tier);
    if (!decoded || decoded->isNull())
        return std::nullopt;
    QMutexLocker lock(&m_lock);
    if (m_pathGeneration.value(path) == generation)
        store(key(path, tier), *decoded);
    return decoded;
}

void CoverImageCache::forget(const QString &path)
{
    QMutexLocker lock(&m_lock);
    // One counter serves every path, so a path doesn't get the same number twice; 0 stands for a
    // path not forgotten so far.
    m_pathGeneration[path] = ++m_generation;
    m_images.remove(key(path, CoverTier::standard));
    m_images.remove(key(path, CoverTier::large));
}

void CoverImageCache::removeAll()
{
    QMutexLocker lock(&m_lock);
    for (auto it = m_pathGeneration.begin(); it != m_pathGeneration.end(); ++it)
        it.value() = ++m_generation;
    m_images.clear();
    m_framed.clear();
}

QSize CoverImageCache::decodeSize(const QSize &pixelSize, CoverTier tier)
{
    if (pixelSize.width() <= 0 || pixelSize.height() <= 0)
        return pixelSize;
    const QSizeF target = CoverTiers::targetSize(tier);
    // The larger ratio makes the image cover the box in both directions. For standard the goal is
    // 425 x 637.5: 1100 x 1500 gives max(0.425, 0.386) = 0.425 and, rounded up, 468 x 638.
    const qreal scale = std::max(2.5 * target.height() / pixelSize.height(),
                                 2.5 * target.width() / pixelSize.width());
    if (scale >= 1)
        return pixelSize;
    return { int(std::ceil(pixelSize.width() * scale)),
             int(std::ceil(pixelSize.height() * scale)) };
}

std::optional<QImage> CoverImageCache::decodeImage(const QString &path, CoverTier tier)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && stored.width() > 0 && stored.height() > 0) {
        // The box is measured upright; the reader scales the stored pixels.
        const bool rotated
            = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize upright = rotated ? stored.transposed() : stored;
        const QSize decoded = decodeSize(upright, tier);
        // A photo stored 1500 x 1100 and turned by 90 degrees is 1100 x 1500 upright, so standard
        // decodes it to 468 x 638 and the reader is told 638 x 468.
        if (decoded != upright)
            reader.setScaledSize(rotated ? decoded.transposed() : decoded);
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

qint64 CoverImageCache::imageCost(const QImage &image)
{
    // The floor is 100663296 / 200 = 503316 bytes: 200 such images fit the limit, a 201st doesn't.
    return std::max<qint64>(image.sizeInBytes(), costLimit / countLimit);
}

} // namespace folivo
