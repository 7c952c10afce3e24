// One sync run's body, and the state of sync the views are shown.
#include "sync/engine/AccountSyncCoordinator.h"

#include "library/store/LocalBookStore.h"
#include "sync/transport/AccountSyncClient.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace folivo {

void AccountSyncCoordinator::setSyncing(bool syncing)
{
    if (m_isSyncing == syncing)
        return;
    m_isSyncing = syncing;
    Q_EMIT isSyncingChanged(syncing);
}

void AccountSyncCoordinator::setQuota(qint64 quotaBytes, qint64 usedBytes)
{
    if (m_quotaBytes == quotaBytes && m_usedBytes == usedBytes)
        return;
    m_quotaBytes = quotaBytes;
    m_usedBytes = usedBytes;
    Q_EMIT quotaChanged();
}

void AccountSyncCoordinator::setRetentionPlan(const std::optional<AccountSyncRetentionPlan> &plan)
{
    m_retentionPlan = plan;
    Q_EMIT retentionPlanChanged();
}

void AccountSyncCoordinator::setMigrationProblem(const QString &bookId, const QString &text)
{
    if (m_migrationProblems.value(bookId) == text && m_migrationProblems.contains(bookId))
        return;
    m_migrationProblems.insert(bookId, text);
    Q_EMIT migrationProblemsChanged();
}

void AccountSyncCoordinator::clearMigrationProblem(const QString &bookId)
{
    if (m_migrationProblems.remove(bookId))
        Q_EMIT migrationProblemsChanged();
}

void AccountSyncCoordinator::clearMigrationProblems()
{
    if (m_migrationProblems.isEmpty())
        return;
    m_migrationProblems.clear();
    Q_EMIT migrationProblemsChanged();
}

QCoro::Task<QList<LibraryBook>> AccountSyncCoordinator::readableLibraryBooks()
{
    // Listing and the readability checks read every book's folder: the pool does both.
    QFuture<QList<LibraryBook>> listed = QtConcurrent::run([] {
        QList<LibraryBook> readable;
        for (LibraryBook &book : LocalBookStore::listLibraryBooks()) {
            if (LocalBookStore::isLocallyReadable(book.id))
                readable.append(std::move(book));
        }
        return readable;
    });
    co_return co_await listed;
}

QCoro::Task<Expected<void>> AccountSyncCoordinator::runSyncBody(bool afterPull)
{
    if (!m_client || !m_token)
        co_return notSignedInError();
    if (m_loadAccount) {
        if (const Expected<QString> loaded = m_loadAccount(); !loaded)
            co_return loaded.error();
    }
    const std::optional<QString> token = m_token();
    if (!token || token->isEmpty())
        co_return notSignedInError();
    QPointer<AccountSyncCoordinator> self(this);
    if (Expected<void> saved = co_await saveStateAndConfirm(); !saved)
        co_return saved.error();
    if (!self)
        co_return cancellationError();
    if (!afterPull) {
        if (Expected<void> pulled = co_await pullRemoteChanges(*m_client, *token); !pulled)
            co_return pulled.error();
    }
    co_return Expected<void>();
}

} // namespace folivo
