#include "sync/engine/AccountSyncCoordinator.h"

#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"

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
    m_pending.append(BookMutation { bookId, QStringLiteral("delete"), {}, {} });
}

void AccountSyncCoordinator::recordBookMetadataChange(const QString &bookId)
{
    if (!m_queueEnabled || m_applyingRemote)
        return;
    const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId);
    if (!meta)
        return;
    m_pending.append(BookMutation { bookId, QStringLiteral("upsert"), meta->title, meta->author });
}

void AccountSyncCoordinator::setCloudBook(const QString &bookId, const CloudBook &book)
{
    m_cloudBooks.insert(bookId, book);
}

} // namespace folivo
