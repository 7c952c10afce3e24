// The conflicts of the sync journal: which belong to a book, what the alert
// says about them, and their resolution with the user's choice.
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncSchedule.h"

#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/NotificationCenter.h"

#include <QPointer>

namespace folivo {

namespace {

bool isBook(const AccountSyncEntity &entity) { return entity.kind == QLatin1String("book"); }

// A field that is missing or is not a string comes back empty, and conflictDescriptions() takes
// empty as unknown, so such a field never shows up as a difference.
QString payloadText(const AccountSyncEntity &entity, const QString &field)
{
    const JSONValue value = entity.payload.toObject().value(field);
    return value.isString() ? value.toString() : QString();
}

} // namespace

void AccountSyncConflictResolver::recordConflict(const AccountSyncEntity &cloudVersion)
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
    // One entry per record: a second refusal of the same record replaces the version held before,
    // and the count then stays the same.
    m_engine.m_state.conflicts.insert(cloudVersion.key(), cloudVersion);
    m_engine.journalKeeper().saveState();
    publishConflictCount();
}

void AccountSyncConflictResolver::publishConflictCount()
{
    const int count = int(m_engine.m_state.conflicts.size());
    // m_conflictCount holds the count last announced, so the signal goes out on a real change
    // only. Recording a newer version of a known conflict leaves 2 at 2 and emits nothing.
    if (count == m_engine.m_conflictCount)
        return;
    m_engine.m_conflictCount = count;
    Q_EMIT m_engine.conflictCountChanged(count);
}

bool AccountSyncConflictResolver::hasConflict(const QString &bookId) const
{
    for (auto it = m_engine.m_state.conflicts.cbegin(); it != m_engine.m_state.conflicts.cend();
         ++it) {
        const AccountSyncEntity &entity = it.value();
        // A book record is matched by its own id, other kinds by the book they name. The key test
        // also finds an entry filed under the book's key whose fields do not match.
        if ((isBook(entity) && entity.id == bookId) || (!isBook(entity) && entity.bookId == bookId)
            || it.key() == accountSyncEntityKey(QStringLiteral("book"), bookId))
            return true;
    }
    return false;
}

// The recorded cloud version, unless a later pull brought a newer one.
AccountSyncEntity AccountSyncConflictResolver::cloudVersion(const QString &key) const
{
    const AccountSyncEntity recorded = m_engine.m_state.conflicts.value(key);
    const auto known = m_engine.m_state.entities.constFind(key);
    // Only a strictly higher revision replaces the recorded one: recorded at 7 and journal at 9
    // gives the journal's entity, while 7 and 7 gives the recorded one. A key without a conflict
    // reads as a default-made entity here, so callers pass keys they found in the conflicts.
    if (known != m_engine.m_state.entities.cend() && known->revision > recorded.revision)
        return known.value();
    return recorded;
}

// The queued changes of the record, in queue order.
QList<AccountSyncMutation> AccountSyncConflictResolver::localChanges(const QString &key) const
{
    QList<AccountSyncMutation> changes;
    // The order matters to the callers: they take last() as this device's newest state of the
    // record.
    for (const AccountSyncMutation &mutation : m_engine.m_state.pending) {
        if (mutation.key() == key)
            changes.append(mutation);
    }
    return changes;
}

std::optional<BookConflictDetails>
AccountSyncConflictResolver::conflictDescriptions(const QString &bookId) const
{
    if (!hasConflict(bookId))
        return std::nullopt;
    QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    // The book's own record is described first. Without one, the first matching conflict in the
    // map's key order stands for the rest, so a book with several conflicting records still gets a
    // single description.
    if (!m_engine.m_state.conflicts.contains(key)) {
        key.clear();
        for (auto it = m_engine.m_state.conflicts.cbegin(); it != m_engine.m_state.conflicts.cend();
             ++it) {
            const AccountSyncEntity &e = it.value();
            if ((isBook(e) && e.id == bookId) || e.bookId == bookId) {
                key = it.key();
                break;
            }
        }
        if (key.isEmpty())
            return std::nullopt;
    }
    const AccountSyncEntity described = m_engine.m_state.conflicts.value(key);
    // The kind is read from the recorded conflict, but the texts and the deletion mark come from
    // cloudVersion(), so the alert shows the version that a resolution would use.
    const AccountSyncEntity cloud = cloudVersion(key);
    const QList<AccountSyncMutation> local = localChanges(key);
    const std::optional<AccountSyncMutation> last
        = local.isEmpty() ? std::nullopt : std::optional(local.last());
    const std::optional<LocalBookStore::BookMeta> record = LocalBookStore::loadMeta(bookId);
    // Reads a text from the newest queued change. No change, no payload, a payload that is no
    // object and a value that is no string all give an empty text, which lets the stored book
    // record answer instead.
    const auto queuedText = [&last](const QString &field) {
        if (!last || !last->payload || !last->payload->isObject())
            return QString();
        const JSONValue value = last->payload->toObject().value(field);
        return value.isString() ? value.toString() : QString();
    };
    const QString queuedTitle = queuedText(QStringLiteral("title"));
    const QString queuedAuthor = queuedText(QStringLiteral("author"));

    // The queued title comes before the stored one, as it is what this device would send: with "B"
    // queued and "A" stored, the alert compares "B" with the cloud's title.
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
        // Both titles must be known and differ. A payload without a title says nothing about it
        // and must not read as a change to an empty one.
        if (!localTitle.isEmpty() && !cloudTitle.isEmpty() && localTitle != cloudTitle)
            lines << AccountSyncCoordinator::tr("Title: This device: \"%1\" / Cloud: \"%2\"")
                         .arg(localTitle, cloudTitle);
        if (!localAuthor.isEmpty() && !cloudAuthor.isEmpty() && localAuthor != cloudAuthor)
            lines << AccountSyncCoordinator::tr("Author: This device: \"%1\" / Cloud: \"%2\"")
                         .arg(localAuthor, cloudAuthor);
        // At most one of the two deletion lines appears, and the cloud's deletion comes first when
        // both sides deleted the book.
        if (cloud.deletedAt)
            lines << AccountSyncCoordinator::tr("This book was moved to Trash in the cloud");
        else if (last
                 && (last->action == QLatin1String("delete")
                     || last->action == QLatin1String("purge")))
            lines << AccountSyncCoordinator::tr("This book was moved to Trash on this device");
    } else if (described.kind == QLatin1String("thread")
               || described.kind == QLatin1String("message")) {
        lines << AccountSyncCoordinator::tr(
            "Discussion history has conflicting changes across devices");
    } else if (described.kind == QLatin1String("bookmark")) {
        lines << AccountSyncCoordinator::tr(
            "Bookmarks and notes have conflicting changes across devices");
    } else if (described.kind == QLatin1String("progress")) {
        lines << AccountSyncCoordinator::tr(
            "Reading progress has conflicting changes across devices");
    }
    // Reached for a book whose title and author agree and that neither side deleted, and for kinds
    // without a text of their own; the alert thus has at least one line.
    if (lines.isEmpty())
        lines << AccountSyncCoordinator::tr(
            "Content changes conflict between this device and the cloud");

    QString title = !localTitle.isEmpty() ? localTitle
        : !cloudTitle.isEmpty()           ? cloudTitle
        : record                          ? record->title
                                          : AccountSyncCoordinator::tr("This Book");
    return BookConflictDetails { bookId, title, lines.join(QLatin1Char('\n')) };
}

QCoro::Task<Expected<void>> AccountSyncConflictResolver::applyCloudVersion(AccountSyncEntity entity)
{
    // A set applier replaces the pull's own apply entirely and finishes without suspending.
    if (m_applyEntity)
        co_return m_applyEntity(entity);
    co_return co_await m_engine.pull().applyEntityLocally(std::move(entity));
}

void AccountSyncConflictResolver::requeue(AccountSyncMutation last, const AccountSyncEntity &cloud)
{
    last.operationId = newSyncOperationId();
    // Basing the change on the cloud's revision makes it a change of the version that refused it.
    // A queued upsert on revision 5 against a deleted cloud record at 9 becomes a restore on 9; a
    // delete or purge keeps its action and only moves to the new base.
    last.baseRevision = cloud.revision;
    // A record deleted in the cloud is brought back: a plain change of it
    // would only be refused again.
    if (cloud.deletedAt && last.action == QLatin1String("upsert"))
        last.action = QStringLiteral("restore");
    // And a record the cloud holds live already takes the restore's payload
    // as a change: a restore of it would be refused again, for ever.
    else if (!cloud.deletedAt && last.action == QLatin1String("restore"))
        last.action = QStringLiteral("upsert");
    m_engine.m_state.pending.append(last);
    ++m_engine.m_stateRevision;
}

QCoro::Task<Expected<void>> AccountSyncConflictResolver::resolveEntry(QString key, bool keepLocal)
{
    // Both are copied before anything changes: the queue is emptied of this key below, and the
    // journal may change while the apply is awaited.
    const AccountSyncEntity cloud = cloudVersion(key);
    const QList<AccountSyncMutation> local = localChanges(key);
    // Every queued change is set aside, whichever side wins. With three queued changes and
    // keepLocal, three copies are kept and only the third goes back into the queue.
    m_engine.m_state.reviewedConflictCopies.append(local);
    m_engine.m_state.pending.removeIf(
        [&key](const AccountSyncMutation &m) { return m.key() == key; });
    m_engine.m_state.entities.insert(key, cloud);
    ++m_engine.m_stateRevision;
    // Keeping this device's version needs a queued change to send. Without one the cloud's version
    // is applied, even with keepLocal.
    if (keepLocal && !local.isEmpty()) {
        requeue(local.last(), cloud);
    } else {
        QPointer<AccountSyncCoordinator> self(&m_engine);
        const Expected<void> applied = co_await applyCloudVersion(cloud);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!applied)
            co_return applied;
    }
    // Reached only once the change is queued again or the apply has succeeded, so a failed apply
    // leaves the conflict recorded. The new count is left to resolveConflicts(), which publishes
    // it once for the whole run.
    m_engine.m_state.conflicts.remove(key);
    m_engine.journalKeeper().saveState();
    co_return Expected<void>();
}

void AccountSyncConflictResolver::resolveBookConflict(const QString &bookId, bool keepLocal)
{
    // Runs to its end at once unless the cloud's version moves a book into
    // Recently Deleted, whose file copies are awaited.
    (void)resolveConflicts(bookId, keepLocal);
}

void AccountSyncConflictResolver::resolveAllConflicts(bool keepLocal)
{
    (void)resolveConflicts(std::nullopt, keepLocal);
}

// Without a book id every conflict is taken. Both parameters are held by value, as the coroutine
// may outlive the caller's string.
QCoro::Task<void> AccountSyncConflictResolver::resolveConflicts(std::optional<QString> bookId,
                                                                bool keepLocal)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // Each early end that still has an engine goes through here, because it skips the reset of
    // m_applyingRemote at the bottom. It must not be called once self is null.
    const auto fail = [this](const Error &error) {
        m_engine.m_applyingRemote = false;
        m_engine.m_statusText = AccountSyncCoordinator::userMessage(error);
        Q_EMIT m_engine.statusTextChanged();
    };
    // The journal must be the signed-in account's.
    const std::optional<QString> account = m_engine.m_loadedAccount;
    // The check applies only with a journal. Without one the run goes on and account may be empty,
    // which is why the loop tests it again.
    if (m_engine.m_journal && (!account || m_engine.m_storage.currentUserId() != account)) {
        fail(AccountSyncCoordinator::cancellationError());
        co_return;
    }
    m_engine.m_applyingRemote = true;
    QStringList keys;
    // The keys are gathered first because resolveEntry() removes entries from this map, which must
    // not happen under a running iterator.
    for (auto it = m_engine.m_state.conflicts.cbegin(); it != m_engine.m_state.conflicts.cend();
         ++it) {
        const AccountSyncEntity &e = it.value();
        if (!bookId || (isBook(e) && e.id == *bookId) || e.bookId == *bookId
            || it.key() == accountSyncEntityKey(QStringLiteral("book"), *bookId))
            keys.append(it.key());
    }
    bool touched = false;
    for (const QString &key : std::as_const(keys)) {
        // The conflict may have been settled while an earlier entry was awaited. Resolving it
        // anyway would apply an empty entity.
        if (!m_engine.m_state.conflicts.contains(key))
            continue;
        const Expected<void> resolved = co_await resolveEntry(key, keepLocal);
        if (!self)
            co_return;
        // The user may have changed during the await; the run then stops before it touches another
        // record.
        if (resolved && account) {
            if (const Expected<void> current = m_engine.ensureAccountCurrent(*account); !current) {
                fail(current.error());
                co_return;
            }
        }
        if (!resolved) {
            fail(resolved.error());
            // Entries settled before the failing one stay settled, so listeners must still hear of
            // them.
            if (touched)
                Q_EMIT m_engine.entitiesChanged();
            co_return;
        }
        touched = true;
    }
    if (!bookId && !m_engine.m_state.conflicts.isEmpty()) {
        m_engine.m_state.conflicts.clear();
        m_engine.journalKeeper().saveState();
    }
    publishConflictCount();
    if (touched)
        Q_EMIT m_engine.entitiesChanged();
    m_engine.journalKeeper().saveState();
    m_engine.schedule().startSyncTask(false);
    if (m_engine.m_notifications)
        m_engine.m_notifications->post(LocalBookStore::libraryDidChange);
    m_engine.m_applyingRemote = false;
}

} // namespace folivo
