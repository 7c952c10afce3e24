#pragma once

#include "app/LibraryServices.h"
#include "library/store/LibraryNeighbours.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

namespace folivo {

// What wireLibraryEvents connected and installed, undone by its destructor:
// the subscriptions to the store's events, the collections' and threads'
// hand-offs to the sync trigger, and the store's answers from the trash, the
// tombstones and the sync coordinator.
class LibraryWiring : public QObject
{
    Q_OBJECT
public:
    explicit LibraryWiring(const LibraryParts &parts);
    ~LibraryWiring() override;

private:
    // The store's questions, answered by the parts that know.
    class Neighbours : public LocalBookStore::DeletedBooks, public LocalBookStore::CloudCopies
    {
    public:
        explicit Neighbours(const LibraryParts &parts);
        QSet<QString> recentlyDeletedIds() const override;
        QSet<QString> tombstonedIds() const override;
        bool isTombstoned(const QString &bookId) const override;
        QCoro::Task<Expected<void>> moveToRecentlyDeleted(const QString &bookId) override;
        void reportDeletionError(const QString &text) override;
        bool hasCompleteCloudCopy(const QString &bookId) const override;
        QCoro::Task<Expected<void>> verifyCloudCopy(const QString &bookId) override;

    private:
        const LibraryParts m_parts;
    };

    template <typename Signal, typename Slot>
    void follow(Signal signal, const QObject *context, Slot slot, Qt::ConnectionType type);

    const LibraryParts m_parts;
    Neighbours m_neighbours;
    QList<QMetaObject::Connection> m_connections;
    // Search rows are removed off the deleting thread; waited for on the way out.
    QThreadPool m_background;
};

} // namespace folivo
