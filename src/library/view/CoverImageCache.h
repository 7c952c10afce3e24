#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace folivo {

// The size class a cover is decoded for: the library's cells and the book
// information use `standard`, the reader's opening cover `large`.
enum class CoverTier { standard, large };

namespace CoverTiers {
// "standard", "large".
QString rawValue(CoverTier tier);
std::optional<CoverTier> fromRawValue(const QString &raw);
// The box a cover of the tier is drawn in, in points: 170 x 255, 480 x 720.
QSizeF targetSize(CoverTier tier);
} // namespace CoverTiers

// Decoded covers, downsampled and kept in memory by file path and tier. The
// GUI thread only asks for what is held (cachedImage) and requests the rest:
// decoding runs on the thread pool, one decode per key however many ask, and
// imageReady() tells the views to repaint. The store holds at most
// `countLimit` images and `costLimit` bytes of pixels, forgetting the least
// recently used. forget() drops a path whose file was rewritten (a saved
// cover): its held images go, and a decode that was running when it was
// forgotten is not stored.
class CoverImageCache : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 costLimit = 96 * 1024 * 1024;
    static constexpr int countLimit = 200;

    explicit CoverImageCache(QObject *parent = nullptr);
    ~CoverImageCache() override;

    // The held image; never reads a file. Any thread.
    std::optional<QImage> cachedImage(const QString &path, CoverTier tier) const;
    // Starts decoding on the thread pool unless the image is held or being
    // decoded; imageReady() follows on this object's thread. Main thread.
    void request(const QString &path, CoverTier tier);
    // The held image, else decodes here and stores a result (any thread but
    // the GUI thread: it reads the file). Nothing when the file cannot be decoded.
    std::optional<QImage> image(const QString &path, CoverTier tier);
    void forget(const QString &path);
    void removeAll();
    int heldCount() const;
    // Decodes and framings under way.
    int pendingCount() const;
    bool isDecoding(const QString &path, CoverTier tier) const;

    // Covers as the views draw them (framed, at a cell's size), made on the
    // thread pool by `make` and kept by key; framedReady() when one is in.
    std::optional<QImage> framed(const QString &key) const;
    void requestFramed(const QString &key, std::function<QImage()> make);

    // The pixel size to decode an image of `pixelSize` (as displayed, upright)
    // at: just covering 2.5 times the tier's box, never enlarged.
    static QSize decodeSize(const QSize &pixelSize, CoverTier tier);
    // The file's image, upright, downsampled to decodeSize; nothing when it
    // cannot be read.
    static std::optional<QImage> decodeImage(const QString &path, CoverTier tier);
    // What an image costs in the store: its bytes, but at least a
    // countLimit-th of the limit, so the store never holds more than countLimit.
    static qint64 imageCost(const QImage &image);

Q_SIGNALS:
    void imageReady(const QString &path, CoverTier tier);
    void framedReady(const QString &key);

private:
    static QString key(const QString &path, CoverTier tier);
    void store(const QString &key, const QImage &image);

    // Two workers of its own: decoding and framing never crowd the GUI
    // thread off the processor nor hold up the application's other work.
    QThreadPool m_pool;
    mutable QMutex m_lock;
    QCache<QString, QImage> m_images;
    // Decodes on their way, each with the generation of the path it read:
    // one for an older generation does not hold back a request after forget().
    QHash<QString, quint64> m_inFlight;
    QCache<QString, QImage> m_framed;
    QSet<QString> m_framedInFlight;
    // Raised by forget(): a decode started under an older value is dropped.
    QHash<QString, quint64> m_pathGeneration;
    quint64 m_generation = 0;
};

} // namespace folivo
