#include "sync/engine/AccountSyncCoordinator.h"

#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/LogCategories.h"
#include "platform/UrlError.h"

#include <QNetworkReply>

namespace folivo {

namespace {

bool isSha256(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

} // namespace

AccountSyncCoordinator::AccountSyncCoordinator(const AccountSyncStorage &storage, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
{
}

bool AccountSyncCoordinator::isSyncEnabled() const
{
    return m_storage.currentUserId().has_value() && m_storage.isSyncAllowedForCurrentUser();
}

bool AccountSyncCoordinator::isComplete(const QString &bookId) const
{
    const auto it = m_cloudBooks.constFind(bookId);
    if (it == m_cloudBooks.constEnd() || !it->live || it->components.isEmpty())
        return false;
    for (const std::optional<CloudFile> &file : it->components) {
        if (!file || file->status != QLatin1String("ready") || file->size <= 0
            || !isSha256(file->sha256))
            return false;
    }
    return true;
}

bool AccountSyncCoordinator::hasCompleteCloudCopy(const QString &bookId) const
{
    return isSyncEnabled() && LocalBookStore::hasContent(bookId) && isComplete(bookId);
}

QCoro::Task<Expected<void>> AccountSyncCoordinator::verifyCloudCopy(const QString &bookId)
{
    // The service's file list arrives through the pull into m_cloudBooks; a
    // copy that is not complete there is not one to rely on.
    if (!isComplete(bookId))
        co_return makeBookSyncError(BookSyncError::InvalidPackage);
    co_return Expected<void>();
}

void AccountSyncCoordinator::recordBookDeletion(const QString &bookId)
{
    m_pending.append(BookMutation { bookId, QStringLiteral("delete"), {}, {}, 0, {} });
}

void AccountSyncCoordinator::recordBookMetadataChange(const QString &bookId)
{
    if (!m_queueEnabled || m_applyingRemote)
        return;
    const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId);
    if (!meta)
        return;
    m_pending.append(
        BookMutation { bookId, QStringLiteral("upsert"), meta->title, meta->author, 0, {} });
}

void AccountSyncCoordinator::setCloudBook(const QString &bookId, const CloudBook &book)
{
    m_cloudBooks.insert(bookId, book);
}

namespace {

QString bookKey(const QString &bookId) { return QStringLiteral("book:") + bookId; }

} // namespace

void AccountSyncCoordinator::setEntity(const AccountSyncEntity &entity)
{
    m_entities.insert(entity.kind + QLatin1Char(':') + entity.id, entity);
    Q_EMIT entitiesChanged();
}

void AccountSyncCoordinator::removeEntity(const QString &kind, const QString &id)
{
    if (m_entities.remove(kind + QLatin1Char(':') + id) > 0)
        Q_EMIT entitiesChanged();
}

bool AccountSyncCoordinator::hasCloudEntity(const QString &bookId) const
{
    return m_entities.contains(bookKey(bookId));
}

bool AccountSyncCoordinator::isLiveInCloud(const QString &bookId) const
{
    const auto it = m_entities.constFind(bookKey(bookId));
    return it != m_entities.constEnd() && !it->deletedAt;
}

bool AccountSyncCoordinator::hasPendingBookMutation(const QString &bookId) const
{
    for (const BookMutation &mutation : m_pending) {
        if (mutation.bookId == bookId)
            return true;
    }
    return false;
}

QList<AccountSyncEntity> AccountSyncCoordinator::cloudTrashedBooks(const QDateTime &now) const
{
    QList<AccountSyncEntity> books;
    for (const AccountSyncEntity &entity : m_entities) {
        if (entity.kind != QLatin1String("book") || !entity.deletedAt || !entity.purgeAfter)
            continue;
        const std::optional<QDateTime> purge = parseSyncDate(*entity.purgeAfter);
        if (purge && *purge > now)
            books.append(entity);
    }
    std::sort(books.begin(), books.end(),
              [](const AccountSyncEntity &a, const AccountSyncEntity &b) { return a.id < b.id; });
    return books;
}

QCoro::Task<Expected<void>> AccountSyncCoordinator::restoreBook(const QString &bookIdArgument)
{
    const QString bookId = bookIdArgument;
    if (!hasCloudEntity(bookId)) {
        qCCritical(lcRestore, "sync.restoreBook no entity id=%s", qUtf8Printable(bookId));
        co_return makeBookSyncError(BookSyncError::Removed);
    }
    m_pending.append(BookMutation { bookId, QStringLiteral("restore"), {}, {}, 0, {} });
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> AccountSyncCoordinator::purgeBook(const QStringList &bookIdsArgument)
{
    const QStringList bookIds = bookIdsArgument;
    for (const QString &bookId : bookIds)
        m_pending.append(BookMutation { bookId, QStringLiteral("purge"), {}, {}, 0, {} });
    co_return Expected<void>();
}

void AccountSyncCoordinator::requestAutomaticSync(bool rerun)
{
    Q_UNUSED(rerun)
    ++m_automaticSyncRequests;
}

QString AccountSyncCoordinator::userMessage(const Error &error)
{
    if (UrlError::is(error, UrlError::timedOut)
        || (error.domain == QLatin1String("QNetworkReply")
            && error.code == int(QNetworkReply::TimeoutError)))
        return tr("Download timed out. Check your network connection.");
    if (error.domain == UrlError::domain || error.domain == QLatin1String("QNetworkReply"))
        return tr("Cannot connect to cloud storage. Check your connection and try again.");
    if (bookSyncErrorCase(error))
        return error.localizedDescription;
    if (error.domain == QLatin1String("folivo.http") && !error.localizedDescription.isEmpty())
        return error.localizedDescription;
    return tr("Cloud sync incomplete. Try again.");
}

} // namespace folivo
