// The conflicts of the sync journal: which belong to a book, what the alert
// says about them, and their resolution with the user's choice.
#include "sync/engine/AccountSyncCoordinator.h"

#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/NotificationCenter.h"

#include <QPointer>

namespace folivo {

namespace {

bool isBook(const AccountSyncEntity &entity) { return entity.kind == QLatin1String("book"); }

QString payloadText(const AccountSyncEntity &entity, const QString &field)
{
    const JSONValue value = entity.payload.toObject().value(field);
    return value.isString() ? value.toString() : QString();
}

} // namespace

void AccountSyncCoordinator::recordConflict(const AccountSyncEntity &cloudVersion)
{
    // The service's ids name keys and folders here: a bad one is not taken in.
    if (!hasValidSyncIds(cloudVersion)) {
        qWarning("sync.recordConflict invalid ids, not recorded");
        return;
    }
    // Revisions are whole numbers of 0 or more; another cannot be resolved against.
    if (cloudVersion.revision < 0) {
        qWarning("sync.recordConflict negative revision, not recorded");
        return;
    }
    m_state.conflicts.insert(cloudVersion.key(), cloudVersion);
    saveState();
    publishConflictCount();
}

void AccountSyncCoordinator::publishConflictCount()
{
    const int count = int(m_state.conflicts.size());
    if (count == m_conflictCount)
        return;
    m_conflictCount = count;
    Q_EMIT conflictCountChanged(count);
}

bool AccountSyncCoordinator::hasConflict(const QString &bookId) const
{
    for (auto it = m_state.conflicts.cbegin(); it != m_state.conflicts.cend(); ++it) {
        const AccountSyncEntity &entity = it.value();
        if ((isBook(entity) && entity.id == bookId) || (!isBook(entity) && entity.bookId == bookId)
            || it.key() == accountSyncEntityKey(QStringLiteral("book"), bookId))
            return true;
    }
    return false;
}

// The recorded cloud version, unless a later pull brought a newer one.
AccountSyncEntity AccountSyncCoordinator::cloudVersion(const QString &key) const
{
    const AccountSyncEntity recorded = m_state.conflicts.value(key);
    const auto known = m_state.entities.constFind(key);
    if (known != m_state.entities.cend() && known->revision > recorded.revision)
        return known.value();
    return recorded;
}

// The queued changes of the record, in queue order.
QList<AccountSyncMutation> AccountSyncCoordinator::localChanges(const QString &key) const
{
    QList<AccountSyncMutation> changes;
    for (const AccountSyncMutation &mutation : m_state.pending) {
        if (mutation.key() == key)
            changes.append(mutation);
    }
    return changes;
}

std::optional<BookConflictDetails>
AccountSyncCoordinator::conflictDescriptions(const QString &bookId) const
{
    if (!hasConflict(bookId))
        return std::nullopt;
    QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    if (!m_state.conflicts.contains(key)) {
        key.clear();
        for (auto it = m_state.conflicts.cbegin(); it != m_state.conflicts.cend(); ++it) {
            const AccountSyncEntity &e = it.value();
            if ((isBook(e) && e.id == bookId) || e.bookId == bookId) {
                key = it.key();
                break;
            }
        }
        if (key.isEmpty())
            return std::nullopt;
    }
    const AccountSyncEntity described = m_state.conflicts.value(key);
    const AccountSyncEntity cloud = cloudVersion(key);
    const QList<AccountSyncMutation> local = localChanges(key);
    const std::optional<AccountSyncMutation> last
        = local.isEmpty() ? std::nullopt : std::optional(local.last());
    const std::optional<LocalBookStore::BookMeta> record = LocalBookStore::loadMeta(bookId);
    const auto queuedText = [&last](const QString &field) {
        if (!last || !last->payload || !last->payload->isObject())
            return QString();
        const JSONValue value = last->payload->toObject().value(field);
        return value.isString() ? value.toString() : QString();
    };
    const QString queuedTitle = queuedText(QStringLiteral("title"));
    const QString queuedAuthor = queuedText(QStringLiteral("author"));

    const QString localTitle = !queuedTitle.isEmpty() ? queuedTitle
        : record                                      ? record->title
                                                      : QString();
    const QString localAuthor = !queuedAuthor.isEmpty() ? queuedAuthor
        : record                                        ? record->author
                                                        : QString();
    const QString cloudTitle = payloadText(cloud, QStringLiteral("title"));
    const QString cloudAuthor = payloadText(cloud, QStringLiteral("author"));

    QStringList lines;
    if (isBook(described)) {
        if (!localTitle.isEmpty() && !cloudTitle.isEmpty() && localTitle != cloudTitle)
            lines << tr("Title: This device: \"%1\" / Cloud: \"%2\"").arg(localTitle, cloudTitle);
        if (!localAuthor.isEmpty() && !cloudAuthor.isEmpty() && localAuthor != cloudAuthor)
            lines
                << tr("Author: This device: \"%1\" / Cloud: \"%2\"").arg(localAuthor, cloudAuthor);
        if (cloud.deletedAt)
            lines << tr("This book was moved to Trash in the cloud");
        else if (last
                 && (last->action == QLatin1String("delete")
                     || last->action == QLatin1String("purge")))
            lines << tr("This book was moved to Trash on this device");
    } else if (described.kind == QLatin1String("thread")
               || described.kind == QLatin1String("message")) {
        lines << tr("Discussion history has conflicting changes across devices");
    } else if (described.kind == QLatin1String("bookmark")) {
        lines << tr("Bookmarks and notes have conflicting changes across devices");
    } else if (described.kind == QLatin1String("progress")) {
        lines << tr("Reading progress has conflicting changes across devices");
    }
    if (lines.isEmpty())
        lines << tr("Content changes conflict between this device and the cloud");

    QString title = !localTitle.isEmpty() ? localTitle
        : !cloudTitle.isEmpty()           ? cloudTitle
        : record                          ? record->title
                                          : tr("This Book");
    return BookConflictDetails { bookId, title, lines.join(QLatin1Char('\n')) };
}

QCoro::Task<Expected<void>> AccountSyncCoordinator::applyCloudVersion(AccountSyncEntity entity)
{
    if (m_applyEntity)
        co_return m_applyEntity(entity);
    co_return co_await applyEntityLocally(std::move(entity));
}

void AccountSyncCoordinator::requeue(AccountSyncMutation last, const AccountSyncEntity &cloud)
{
    last.operationId = newSyncOperationId();
    last.baseRevision = cloud.revision;
    // A record deleted in the cloud is brought back: a plain change of it
    // would only be refused again.
    if (cloud.deletedAt && last.action == QLatin1String("upsert"))
        last.action = QStringLiteral("restore");
    // And a record the cloud holds live already takes the restore's payload
    // as a change: a restore of it would be refused again, for ever.
    else if (!cloud.deletedAt && last.action == QLatin1String("restore"))
        last.action = QStringLiteral("upsert");
    m_state.pending.append(last);
    ++m_stateRevision;
}

QCoro::Task<Expected<void>> AccountSyncCoordinator::resolveEntry(QString key, bool keepLocal)
{
    const AccountSyncEntity cloud = cloudVersion(key);
    const QList<AccountSyncMutation> local = localChanges(key);
    m_state.reviewedConflictCopies.append(local);
    m_state.pending.removeIf([&key](const AccountSyncMutation &m) { return m.key() == key; });
    m_state.entities.insert(key, cloud);
    ++m_stateRevision;
    if (keepLocal && !local.isEmpty()) {
        requeue(local.last(), cloud);
    } else {
        QPointer<AccountSyncCoordinator> self(this);
        const Expected<void> applied = co_await applyCloudVersion(cloud);
        if (!self)
            co_return cancellationError();
        if (!applied)
            co_return applied;
    }
    m_state.conflicts.remove(key);
    saveState();
    co_return Expected<void>();
}

void AccountSyncCoordinator::resolveBookConflict(const QString &bookId, bool keepLocal)
{
    // Runs to its end at once unless the cloud's version moves a book into
    // Recently Deleted, whose file copies are awaited.
    (void)resolveConflicts(bookId, keepLocal);
}

void AccountSyncCoordinator::resolveAllConflicts(bool keepLocal)
{
    (void)resolveConflicts(std::nullopt, keepLocal);
}

QCoro::Task<void> AccountSyncCoordinator::resolveConflicts(std::optional<QString> bookId,
                                                           bool keepLocal)
{
    QPointer<AccountSyncCoordinator> self(this);
    const auto fail = [this](const Error &error) {
        m_applyingRemote = false;
        m_statusText = userMessage(error);
        Q_EMIT statusTextChanged();
    };
    // The journal must be the signed-in account's.
    const std::optional<QString> account = m_loadedAccount;
    if (m_journal && (!account || m_storage.currentUserId() != account)) {
        fail(cancellationError());
        co_return;
    }
    m_applyingRemote = true;
    QStringList keys;
    for (auto it = m_state.conflicts.cbegin(); it != m_state.conflicts.cend(); ++it) {
        const AccountSyncEntity &e = it.value();
        if (!bookId || (isBook(e) && e.id == *bookId) || e.bookId == *bookId
            || it.key() == accountSyncEntityKey(QStringLiteral("book"), *bookId))
            keys.append(it.key());
    }
    bool touched = false;
    for (const QString &key : std::as_const(keys)) {
        if (!m_state.conflicts.contains(key))
            continue;
        const Expected<void> resolved = co_await resolveEntry(key, keepLocal);
        if (!self)
            co_return;
        if (resolved && account) {
            if (const Expected<void> current = ensureAccountCurrent(*account); !current) {
                fail(current.error());
                co_return;
            }
        }
        if (!resolved) {
            fail(resolved.error());
            if (touched)
                Q_EMIT entitiesChanged();
            co_return;
        }
        touched = true;
    }
    if (!bookId && !m_state.conflicts.isEmpty()) {
        m_state.conflicts.clear();
        saveState();
    }
    publishConflictCount();
    if (touched)
        Q_EMIT entitiesChanged();
    saveState();
    startSyncTask(false);
    if (m_notifications)
        m_notifications->post(LocalBookStore::libraryDidChange);
    m_applyingRemote = false;
}

} // namespace folivo
