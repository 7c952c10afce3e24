#pragma once

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>

namespace folivo {

class DownloadProgressStore;

// One book's download progress across its parallel component downloads: the
// bytes received per component add up to one fraction of the whole book,
// which never falls and stops at 1, and every report publishes it to the
// book's entry in the download store. Reports may come from any thread and
// in any order; publishing happens on the store's thread (at once when the
// report comes from there), and the store itself never lowers a shown value.
// The store must outlive reports made on other threads.
class BookDownloadProgressTracker
{
public:
    // `totalBytes` is the summed size of the components being downloaded; a
    // total below 1 is taken as 1, so a book whose sizes are all 0 shows 1.0
    // as soon as one byte arrives.
    BookDownloadProgressTracker(DownloadProgressStore *store, QString bookId, qint64 totalBytes);

    // `received` is the component's byte count so far. Returns the fraction
    // published.
    double update(const QString &component, qint64 received);

    double highestFraction() const;
    QString bookId() const { return m_bookId; }
    qint64 totalBytes() const { return m_totalBytes; }

private:
    const QPointer<DownloadProgressStore> m_store;
    const QString m_bookId;
    const qint64 m_totalBytes;
    mutable QMutex m_lock;
    QMap<QString, qint64> m_bytesByComponent;
    double m_highestFraction = 0.0;
};

} // namespace folivo
