/*
 * Keeps the account's book collections in memory and mirrors them to the defaults as JSON. An edit
 * changes a copy of the list and hands it to setCollections(), which emits its signals around the
 * swap; save() and then the notifier follow, so a sync started by the notifier comes after the
 * store was written. Loading and replaceAll() also pass through setCollections() but notify
 * nobody. Deletion times live under a key of their own, and recordTombstone(), clearTombstones()
 * and pruneTombstones() hold m_tombstoneLock from their read to their write.
 */
#include "library/store/CollectionStore.h"

#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/Json.h"

#include <QUuid>

namespace folivo {

CollectionStore::CollectionStore(Clock &clock, Defaults &defaults,
                                 const AccountSyncStorage &storage, Notifier notifier,
                                 QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_defaults(defaults)
    , m_storage(storage)
    , m_notifier(std::move(notifier))
{
    load();
}

CollectionStore::~CollectionStore() = default;

QDateTime CollectionStore::now() const { return m_clock.now(); }

QDateTime CollectionStore::forgetTakeOutsBefore() const
{
    // The lifetime is 2,592,000,000 ms, more than a 32-bit integer holds, hence the qint64.
    return now().addMSecs(-qint64(tombstoneLifetime * 1000.0));
}

// Changes memory and emits the signals only; a caller that wants the list kept calls save()
// afterwards.
void CollectionStore::setCollections(const QList<BookCollection> &collections)
{
    Q_EMIT collectionsAboutToChange();
    m_collections = collections;
    Q_EMIT collectionsChanged();
}

void CollectionStore::reload() { load(); }

void CollectionStore::load()
{
    const QVariant stored = m_defaults.value(m_storage.scopedDefaultsKey(collectionsKey));
    // A missing value and one of another type both give an empty list, with nothing printed.
    if (stored.typeId() != QMetaType::QByteArray) {
        setCollections({});
        return;
    }
    JsonResult<QList<BookCollection>> decoded
        = Json::fromBytes<QList<BookCollection>>(stored.toByteArray());
    if (!decoded) {
        Diagnostics::print(QStringLiteral("Failed to decode collections: "),
                           decoded.error().toString());
        setCollections({});
        return;
    }
    setCollections(*decoded);
}

void CollectionStore::save()
{
    // One collection without a creation date stops the whole save: the stored value stays as it
    // was, while the list in memory keeps the edit.
    for (const BookCollection &c : std::as_const(m_collections))
        if (!c.createdAt.isValid()) {
            Diagnostics::print(QStringLiteral("Failed to encode collections: "),
                               QStringLiteral("collection %1 has no creation date").arg(c.id));
            return;
        }
    m_defaults.setValue(m_storage.scopedDefaultsKey(collectionsKey),
                        Json::toBytes(m_collections, QJsonDocument::Compact));
}

void CollectionStore::notifyInBackground()
{
    if (m_notifier)
        m_notifier();
}

void CollectionStore::replaceAll(const QList<BookCollection> &collections)
{
    setCollections(collections);
    save();
}

// The pointer leads into m_collections, so it must not be used once setCollections() has replaced
// the list.
BookCollection *CollectionStore::find(const QString &collectionId)
{
    for (BookCollection &c : m_collections)
        if (c.id == collectionId)
            return &c;
    return nullptr;
}

BookCollection CollectionStore::create(const QString &name)
{
    BookCollection c;
    c.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    c.name = name.trimmed();
    c.createdAt = now();
    c.updatedAt = c.createdAt;
    c.nameUpdatedAt = c.createdAt;
    // Present but empty: the collection has a record of member changes, with no book in it yet.
    c.bookIdsUpdatedAt.emplace();
    // Edited as a copy so that m_collections still holds the old list while
    // collectionsAboutToChange is emitted.
    QList<BookCollection> list = m_collections;
    list.append(c);
    setCollections(list);
    save();
    notifyInBackground();
    return c;
}

void CollectionStore::rename(const QString &collectionId, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || !find(collectionId))
        return;
    QList<BookCollection> list = m_collections;
    for (BookCollection &c : list)
        if (c.id == collectionId) {
            c.name = trimmed;
            c.updatedAt = now();
            // Both times come from one clock reading, so they are equal after a rename; a later
            // member change moves updatedAt alone.
            c.nameUpdatedAt = c.updatedAt;
            break;
        }
    setCollections(list);
    save();
    notifyInBackground();
}

void CollectionStore::deleteCollection(const QString &idToDelete)
{
    // The caller's id may live in the list this replaces.
    const QString collectionId = idToDelete;
    QList<BookCollection> list = m_collections;
    list.removeIf([&](const BookCollection &c) { return c.id == collectionId; });
    setCollections(list);
    save();
    // Recorded before the notifier runs, so a sync it starts can already find the deletion time.
    recordTombstone(collectionId);
    notifyInBackground();
}

void CollectionStore::addBook(const QString &bookId, const QString &collectionId,
                              const QDateTime &takenOutAt)
{
    const BookCollection *target = find(collectionId);
    if (!target || target->bookIds.contains(bookId))
        return;
    if (!takenOutAt.isValid()) {
        changeMember(bookId, collectionId, true, QDateTime());
        return;
    }
    const QDateTime changedAt
        = target->bookIdsUpdatedAt ? target->bookIdsUpdatedAt->value(bookId) : QDateTime();
    // Strictly later, so the change made by the deletion itself does not block the restore. With
    // takenOutAt 12:00:00.000, a change at 12:00:00.000 lets the book back in as of 12:00:00.001,
    // while a change at 12:00:00.001 keeps it out.
    if (changedAt.isValid() && changedAt > takenOutAt)
        return;
    changeMember(bookId, collectionId, true, takenOutAt.addMSecs(1));
}

void CollectionStore::removeBook(const QString &bookId, const QString &collectionId)
{
    const BookCollection *target = find(collectionId);
    if (target && target->bookIds.contains(bookId))
        changeMember(bookId, collectionId, false, QDateTime());
}

void CollectionStore::takeOutDeletedBook(const QString &bookId)
{
    // By id: each take-out replaces the list being read.
    for (const BookCollection &collection : collectionsContaining(bookId))
        changeMember(bookId, collection.id, false, collection.deletionTakeOutAt(bookId));
}

void CollectionStore::changeMember(const QString &bookId, const QString &collectionId, bool in,
                                   const QDateTime &at)
{
    QList<BookCollection> list = m_collections;
    for (BookCollection &c : list)
        if (c.id == collectionId) {
            // The append does not look for duplicates; addBook() has already returned if the book
            // was in the collection.
            if (in)
                c.bookIds.append(bookId);
            else
                c.bookIds.removeAll(bookId);
            c.updatedAt = now();
            // The collection counts as changed now, but the book's membership gets `at`, which may
            // lie far in the past. forgetTakeOutsBefore() passes the age limit for remembered
            // take-outs.
            c.timeMemberChange(bookId, at.isValid() ? at : c.updatedAt, forgetTakeOutsBefore());
            break;
        }
    setCollections(list);
    save();
    notifyInBackground();
}

QList<BookCollection> CollectionStore::collectionsContaining(const QString &bookId) const
{
    QList<BookCollection> found;
    for (const BookCollection &c : m_collections)
        if (c.bookIds.contains(bookId))
            found.append(c);
    return found;
}

QStringList CollectionStore::bookIds(const QString &collectionId) const
{
    for (const BookCollection &c : m_collections)
        if (c.id == collectionId)
            return c.bookIds;
    return {};
}

// ---- Tombstones -------------------------------------------------------------------

QHash<QString, QDateTime> CollectionStore::tombstones() const
{
    const QVariantMap stored = m_defaults.dictionary(tombstoneKey);
    QHash<QString, QDateTime> result;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        // All or nothing: a single value of another type makes the whole result empty. Whole
        // numbers are accepted beside doubles, so 1500 and 1500.0 give the same time.
        const int type = it.value().typeId();
        if (type != QMetaType::Double && type != QMetaType::LongLong)
            return {};
        const double seconds = it.value().toDouble();
        result.insert(it.key(), QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC));
    }
    return result;
}

void CollectionStore::writeTombstones(const QHash<QString, QDateTime> &tombstones)
{
    QVariantMap stored;
    // Stored as seconds with a fraction, the form tombstones() multiplies back: 1500 ms becomes
    // 1.5.
    for (auto it = tombstones.constBegin(); it != tombstones.constEnd(); ++it)
        stored.insert(it.key(), double(it.value().toMSecsSinceEpoch()) / 1000.0);
    m_defaults.setValue(tombstoneKey, stored);
}

void CollectionStore::recordTombstone(const QString &collectionId)
{
    // Held over both read and write, or two threads could each write back a map without the
    // other's entry. tombstones() and writeTombstones() take no lock themselves; a QMutex is not
    // recursive, so locking there would deadlock here.
    QMutexLocker lock(&m_tombstoneLock);
    QHash<QString, QDateTime> all = tombstones();
    all.insert(collectionId, now());
    writeTombstones(all);
}

std::optional<QDateTime> CollectionStore::tombstoneDate(const QString &collectionId)
{
    QMutexLocker lock(&m_tombstoneLock);
    const QHash<QString, QDateTime> all = tombstones();
    const auto it = all.constFind(collectionId);
    if (it == all.constEnd())
        return std::nullopt;
    return *it;
}

void CollectionStore::clearTombstones(const QStringList &collectionIds)
{
    if (collectionIds.isEmpty())
        return;
    QMutexLocker lock(&m_tombstoneLock);
    QHash<QString, QDateTime> all = tombstones();
    for (const QString &id : collectionIds)
        all.remove(id);
    writeTombstones(all);
}

void CollectionStore::pruneTombstones()
{
    QMutexLocker lock(&m_tombstoneLock);
    const QHash<QString, QDateTime> all = tombstones();
    const qint64 cutoffMs = now().toMSecsSinceEpoch() - qint64(tombstoneLifetime * 1000.0);
    QHash<QString, QDateTime> kept;
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        if (it.value().toMSecsSinceEpoch() > cutoffMs)
            kept.insert(it.key(), it.value());
    // `kept` is a subset of `all`, so equal sizes mean that nothing was dropped.
    if (kept.size() != all.size())
        writeTombstones(kept);
}

} // namespace folivo
