#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

#include <list>
#include <optional>

namespace folivo {

class DarkReadingPDFDocument;

// The process's memory cache of PDF page thumbnails, shared by the all-pages
// grid and the composer's page picker. A thumbnail's key is the document's
// identity (the file's path, or the decimal identity of a document without
// one), "#", "inv" for an inverted dark-reading document, and the 0-based
// page index: so each page of a file has one key for its normal and one for
// its inverted rendering. Keeps at most 300 images and 24 MiB of counted cost
// (width x height x 4 of the image's size in points), forgetting the least
// recently used first. Safe from any thread.
class PdfThumbCache
{
public:
    static constexpr int countLimit = 300;
    static constexpr qint64 totalCostLimit = 25'165'824;

    PdfThumbCache(int countLimit = PdfThumbCache::countLimit,
                  qint64 totalCostLimit = PdfThumbCache::totalCostLimit);

    static QString key(const QString &identity, bool inverted, int pageIndex);
    static QString key(const DarkReadingPDFDocument &document, int pageIndex);
    // width x height x 4 of the image's size in device-independent pixels,
    // truncated, at least 1.
    static qint64 cost(const QImage &image);

    void store(const QImage &image, const QString &key);
    void store(const QImage &image, const DarkReadingPDFDocument &document, int pageIndex);
    // A miss is none.
    std::optional<QImage> object(const QString &key);

    int count() const;
    qint64 totalCost() const;
    void removeAll();

private:
    void evict();

    struct Entry
    {
        QImage image;
        qint64 cost = 0;
        std::list<QString>::iterator order;
    };

    mutable QMutex m_lock;
    const int m_countLimit;
    const qint64 m_costLimit;
    QHash<QString, Entry> m_entries;
    std::list<QString> m_order; // most recently used last
    qint64 m_totalCost = 0;
};

} // namespace folivo
