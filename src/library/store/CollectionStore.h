#pragma once

#include "library/store/BookCollection.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace folivo {

class AccountSyncStorage;
class Clock;
class Defaults;

// The collections of the current account, in store order, kept as one JSON
// array (data) in the defaults under the account-scoped "folivo.collections",
// with a deletion time (tombstone) per deleted collection under the
// device-wide "folivo.collections.deletedAt".
//
// The list has no lock: use the store from its own thread (the main thread
// for the application's store). Every user-visible change saves the list and
// then calls the notifier (the composition root's hands it to account sync,
// which reads the list itself). The store does not follow account changes by
// itself: load() does.
class CollectionStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<BookCollection> collections READ collections NOTIFY collectionsChanged)
public:
    // Started after each user-visible change, not awaited.
    using Notifier = std::function<void()>;

    static constexpr double tombstoneLifetime = 2592000.0; // 30 days, in seconds
    inline static const QString tombstoneKey = QStringLiteral("folivo.collections.deletedAt");
    inline static const QString collectionsKey = QStringLiteral("folivo.collections");

    // Loads the current account's list.
    CollectionStore(Clock &clock, Defaults &defaults, const AccountSyncStorage &storage,
                    Notifier notifier = {}, QObject *parent = nullptr);
    ~CollectionStore() override;

    void setNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

    const QList<BookCollection> &collections() const { return m_collections; }
    void setCollections(const QList<BookCollection> &collections);

    void reload();
    // Replaces the list with the stored one (empty when missing or
    // undecodable; an undecodable value is printed and left as it is).
    void load();
    // Stores the list under the scoped key of the moment.
    void save();
    // Sets and saves the list: no notification, no tombstones (for sync).
    void replaceAll(const QList<BookCollection> &collections);

    // Appends a collection named by the trimmed name (an empty one is kept).
    BookCollection create(const QString &name);
    // A blank name or an unknown id changes nothing.
    void rename(const QString &collectionId, const QString &name);
    // Removes every collection with the id; saves, records a tombstone and
    // notifies even when there was none.
    void deleteCollection(const QString &collectionId);

    QHash<QString, QDateTime> tombstones() const;
    void writeTombstones(const QHash<QString, QDateTime> &tombstones);
    void recordTombstone(const QString &collectionId);
    std::optional<QDateTime> tombstoneDate(const QString &collectionId);
    void clearTombstones(const QStringList &collectionIds);
    // Drops tombstones 30 days old or older; rewrites only when one was dropped.
    void pruneTombstones();

    // `takenOutAt`, when valid, is when a deletion took the book out (a
    // restore putting it back): it goes back as of just after that, so a
    // person's later change of it elsewhere still wins, and not at all when
    // the collection holds a change of it made since (another device's
    // removal, pulled meanwhile).
    void addBook(const QString &bookId, const QString &collectionId,
                 const QDateTime &takenOutAt = QDateTime());
    void removeBook(const QString &bookId, const QString &collectionId);
    // The book's deletion takes it out of every collection as of its
    // membership (`BookCollection::deletionTakeOutAt`), not as a person's
    // removal made now, which would outweigh its restore everywhere.
    void takeOutDeletedBook(const QString &bookId);
    QList<BookCollection> collectionsContaining(const QString &bookId) const;
    // The first collection's book ids, or none for an unknown id.
    QStringList bookIds(const QString &collectionId) const;

Q_SIGNALS:
    // Before and after every change of the list.
    void collectionsAboutToChange();
    void collectionsChanged();

private:
    QDateTime now() const;
    // A book taken out of a collection is remembered as long as a tombstone.
    QDateTime forgetTakeOutsBefore() const;
    void notifyInBackground();
    BookCollection *find(const QString &collectionId);
    // Puts the book in or takes it out of the collection as of `at` (now
    // when invalid), saves and notifies.
    void changeMember(const QString &bookId, const QString &collectionId, bool in,
                      const QDateTime &at);

    Clock &m_clock;
    Defaults &m_defaults;
    const AccountSyncStorage &m_storage;
    Notifier m_notifier;
    QMutex m_tombstoneLock;
    QList<BookCollection> m_collections;
};

} // namespace folivo
