#include "library/trash/BookTrashStore.h"

#include "platform/AccountSyncStorage.h"
#include "platform/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace folivo {

namespace {

bool isOnItsWayBack(const std::optional<QString> &pending)
{
    return pending
        && (*pending == QLatin1String("restore") || *pending == QLatin1String("reimport")
            || *pending == QLatin1String("import"));
}

QList<BookTrashStore::Entry> decodeIndex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Json::fromBytes<QList<BookTrashStore::Entry>>(file.readAll())
        .toOptional()
        .value_or(QList<BookTrashStore::Entry>());
}

} // namespace

JsonResult<BookTrashStore::Entry> BookTrashStore::Entry::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    Entry e;
    e.id = r.required<QString>("id");
    e.title = r.required<QString>("title");
    e.deletedAt = r.required<QDateTime>("deletedAt");
    e.purgeAfter = r.required<QDateTime>("purgeAfter");
    e.account = r.optional<QString>("account");
    e.synchronized = r.required<bool>("synchronized");
    e.pending = r.optional<QString>("pending");
    e.legacyMigration = r.optional<bool>("legacyMigration");
    e.defaults = r.required<QMap<QString, QString>>("defaults");
    e.collectionIDs = r.required<QStringList>("collectionIDs");
    return r.result(std::move(e));
}

QJsonObject BookTrashStore::Entry::toJson() const
{
    JsonWriter w;
    w.write("id", id);
    w.write("title", title);
    w.write("deletedAt", deletedAt);
    w.write("purgeAfter", purgeAfter);
    w.write("account", account);
    w.write("synchronized", synchronized);
    w.write("pending", pending);
    w.write("legacyMigration", legacyMigration);
    w.write("defaults", defaults);
    w.write("collectionIDs", collectionIDs);
    return w.object();
}

BookTrashStore::BookTrashStore(const AccountSyncStorage &storage, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
{
}

QString BookTrashStore::indexPath() const
{
    const QString scope = QFileInfo(m_storage.localBooksDirectory()).path();
    return scope + QStringLiteral("/recently-deleted/index.json");
}

QList<BookTrashStore::Entry> BookTrashStore::loadIndex() const { return decodeIndex(indexPath()); }

bool BookTrashStore::isInRecentlyDeleted(const QString &bookId) const
{
    return recentlyDeletedIds().contains(bookId);
}

QSet<QString> BookTrashStore::recentlyDeletedIds() const
{
    const QString path = indexPath();
    const std::optional<LocalBookStore::FileStamp> stamp = LocalBookStore::FileStamp::of(path);
    if (!stamp)
        return {};
    MembershipCache &cache = m_membership;
    {
        QMutexLocker lock(&cache.lock);
        if (cache.path == path && cache.stamp == stamp)
            return cache.members;
    }
    QSet<QString> members;
    for (const Entry &entry : decodeIndex(path)) {
        if (!isOnItsWayBack(entry.pending))
            members.insert(entry.id);
    }
    QMutexLocker lock(&cache.lock);
    cache.path = path;
    cache.stamp = stamp;
    cache.members = members;
    return members;
}

Expected<void> BookTrashStore::moveToRecentlyDeleted(const QString &bookId, bool fromCloud,
                                                     const std::optional<QDateTime> &purgeAfter)
{
    Q_UNUSED(fromCloud)
    Q_UNUSED(purgeAfter)
    return Error(QStringLiteral("folivo.trash"), 1,
                 tr("Recently Deleted cannot keep “%1” on this version yet.").arg(bookId));
}

void BookTrashStore::setDeletionError(const QString &text)
{
    if (text == m_deletionError)
        return;
    m_deletionError = text;
    Q_EMIT deletionErrorChanged();
}

} // namespace folivo
