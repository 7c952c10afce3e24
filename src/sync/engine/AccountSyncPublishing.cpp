// Publishing the journal's queue of local changes to the account.
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "platform/Json.h"
#include "sync/transport/AccountSyncClient.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace folivo {

namespace {

Q_LOGGING_CATEGORY(lcSyncPublish, "folivo.sync.publish")

Error syncError(const AccountSyncFailure &failure) { return failure.error; }

// The books whose restore the account took in this reply.
QStringList restoresTaken(const QList<MutationResult> &results,
                          const QList<AccountSyncMutation> &sent)
{
    QStringList books;
    for (const MutationResult &result : results) {
        if (result.status != QLatin1String("applied") && result.status != QLatin1String("replayed"))
            continue;
        if (result.entity && result.entity->deletedAt)
            continue;
        for (const AccountSyncMutation &m : sent) {
            if (m.operationId == result.operationId && m.kind == QLatin1String("book")
                && m.action == QLatin1String("restore") && !books.contains(m.id))
                books.append(m.id);
        }
    }
    return books;
}

} // namespace

JsonResult<MutationResult> MutationResult::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    MutationResult m;
    m.operationId = r.required<QString>("operationId");
    m.status = r.required<QString>("status");
    m.entity = r.optional<AccountSyncEntity>("entity");
    m.code = r.optional<QString>("code");
    return r.result(std::move(m));
}

QJsonObject MutationResult::toJson() const
{
    JsonWriter w;
    w.write("operationId", operationId).write("status", status).write("entity", entity);
    w.write("code", code);
    return w.object();
}

JsonResult<MutationResponse> MutationResponse::fromJson(const QJsonObject &obj)
{
    JsonReader r(obj);
    MutationResponse m;
    m.results = r.required<QList<MutationResult>>("results");
    return r.result(std::move(m));
}

QJsonObject MutationResponse::toJson() const
{
    JsonWriter w;
    w.write("results", results);
    return w.object();
}

void AccountSyncPublishing::foldResult(const MutationResult &result,
                                       const QList<AccountSyncMutation> &sent,
                                       AccountSyncState::AcknowledgementIndex &index)
{
    const AccountSyncMutation *operation = nullptr;
    for (const AccountSyncMutation &m : sent) {
        if (m.operationId == result.operationId) {
            operation = &m;
            break;
        }
    }
    // An entity whose ids could name a path outside its folder is not taken in.
    std::optional<AccountSyncEntity> entity = result.entity;
    if (entity && !hasValidSyncIds(*entity)) {
        qCWarning(lcSyncPublish, "sync.publish invalid entity ids in result op=%s",
                  qUtf8Printable(result.operationId));
        entity.reset();
        if (result.status != QLatin1String("applied") && result.status != QLatin1String("replayed"))
            return; // stays queued; the service's next answer decides
    }
    if (result.status == QLatin1String("replayed") && operation && entity && operation->payload
        && entity->key() == operation->key()
        && (operation->kind == QLatin1String("collection")
            || operation->kind == QLatin1String("book"))
        && AccountSyncState::canonicalPayload(entity->payload)
            != AccountSyncState::canonicalPayload(*operation->payload)) {
        // Sent before, answered only now, and another device changed the
        // record since: what is still queued here merges with that version,
        // this operation counting among this device's earlier changes.
        const QString key = operation->key();
        const bool laterQueued
            = std::any_of(m_engine.m_state.pending.cbegin(), m_engine.m_state.pending.cend(),
                          [&](const AccountSyncMutation &m) {
                              return m.key() == key && m.operationId != result.operationId;
                          });
        // What is queued after it may not merge (its deletion here): the
        // operation is then acknowledged as any other replay below, or it
        // would stay queued and be sent and replayed again for ever.
        if (laterQueued && !entity->deletedAt && m_engine.resolver().takeInQueuedChange(*entity)) {
            const auto stored = m_engine.m_state.entities.constFind(key);
            if (stored == m_engine.m_state.entities.constEnd()
                || stored->revision <= entity->revision)
                m_engine.m_state.entities.insert(key, *entity);
            return;
        }
    }
    if (result.status == QLatin1String("applied") || result.status == QLatin1String("replayed")) {
        // A replay answers with the record as it now stands: when that is not
        // what was sent, its revision holds another device's later change,
        // and a change still queued here was made without seeing it. Raised
        // to it, that change would overwrite it blindly (a position read
        // earlier taking the place of a later one); left on its own base it
        // meets the change as a conflict, settled by when each was made.
        const bool changedSince = result.status == QLatin1String("replayed") && operation && entity
            && operation->payload && entity->key() == operation->key()
            && AccountSyncState::canonicalPayload(entity->payload)
                != AccountSyncState::canonicalPayload(*operation->payload);
        m_engine.m_state.acknowledgeServerEntity(result.operationId, entity, index);
        if (operation && entity && !changedSince)
            m_engine.m_state.raiseBaseRevision(operation->kind, operation->id, entity->revision,
                                               index);
        return;
    }
    if (!operation)
        return;
    if (entity) {
        // The service's version of another record, or one without a sane
        // revision, cannot stand for this one: the operation stays queued.
        if (entity->key() != operation->key() || entity->revision < 0) {
            qCWarning(lcSyncPublish, "sync.publish conflict entity does not match key=%s",
                      qUtf8Printable(operation->key()));
            return;
        }
        m_engine.m_state.conflicts.insert(operation->key(), *entity);
        index.note(*entity);
        return;
    }
    // Refused for good: the change cannot be sent as it is. Logged, or it
    // would vanish without a trace.
    qCWarning(lcSyncPublish, "sync.publish refused key=%s code=%s status=%s",
              qUtf8Printable(operation->key()), qUtf8Printable(result.code.value_or(QString())),
              qUtf8Printable(result.status));
    m_engine.m_state.acknowledgeServerEntity(result.operationId, std::nullopt, index);
}

QCoro::Task<Expected<void>>
AccountSyncPublishing::publishPendingMutations(AccountSyncClient &client, QString token,
                                               QString deviceId)
{
    QPointer<AccountSyncCoordinator> self(&m_engine);
    // The account whose queue is sent: a reply that returns after another
    // account's journal was loaded is not folded into that journal.
    const std::optional<QString> account = m_engine.m_loadedAccount;
    const auto stillCurrent = [&]() -> Expected<void> {
        return account ? m_engine.ensureAccountCurrent(*account) : Expected<void>();
    };
    // An idle publish writes nothing: the journal is saved only when tidying
    // the queue changed it (the confirmation below skips a journal on disk).
    if (m_engine.m_state.normalizePending())
        m_engine.journalKeeper().saveState();
    m_engine.resolver().publishConflictCount();
    Expected<void> saved = co_await m_engine.journalKeeper().saveStateAndConfirm();
    if (!saved)
        co_return saved;
    for (;;) {
        if (m_engine.m_state.pending.isEmpty())
            co_return m_engine.m_loadedAccount
                ? m_engine.trash().applyDuePurges(*m_engine.m_loadedAccount)
                : Expected<void>();
        const AccountSyncState::BatchPlan plan
            = m_engine.m_state.nextBatch(deviceId, AccountSyncState::batchByteBudget);
        setOversizedRecordCount(int(plan.heldBackOperationIds.size()));
        if (plan.batch.operations.isEmpty())
            co_return m_engine.m_loadedAccount
                ? m_engine.trash().applyDuePurges(*m_engine.m_loadedAccount)
                : Expected<void>();
        saved = co_await m_engine.journalKeeper().saveStateAndConfirm();
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!saved)
            co_return saved;
        if (const Expected<void> current = stillCurrent(); !current)
            co_return current;
        for (const AccountSyncMutation &m : std::as_const(plan.batch.operations))
            m_engine.m_operationsInFlight.insert(m.operationId);
        AccountSyncResult<MutationResponse> reply = co_await client.request<MutationResponse>(
            QStringLiteral("mutations"), QByteArray("POST"), plan.batch.toJson(), token,
            CancellationToken());
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        m_engine.m_operationsInFlight.clear();
        // Nothing of the reply is taken in: the operations stay queued in
        // their own account's journal and go again from there.
        if (const Expected<void> current = stillCurrent(); !current)
            co_return current;
        if (!reply)
            co_return syncError(reply.failure());
        ++m_engine.m_answeredMutationBatches;
        AccountSyncState::AcknowledgementIndex index = m_engine.m_state.acknowledgementIndex();
        for (const MutationResult &result : reply.value().results)
            foldResult(result, plan.batch.operations, index);
        m_engine.m_state.normalizePending();
        ++m_engine.m_stateRevision;
        // An operation answered with a version other than the one sent (a
        // replay after another device's later change, which the pull kept out
        // of the stores while this one was queued): this device shows the
        // account's version once nothing of its own is queued for it.
        QList<AccountSyncEntity> newer;
        for (const MutationResult &result : reply.value().results) {
            if (!result.entity || result.status != QLatin1String("replayed"))
                continue;
            for (const AccountSyncMutation &m : plan.batch.operations) {
                if (m.operationId != result.operationId || m.action == QLatin1String("purge"))
                    continue;
                const auto held = m_engine.m_state.entities.constFind(m.key());
                if (held == m_engine.m_state.entities.constEnd())
                    continue;
                if (m.action == QLatin1String("delete")) {
                    // A deletion the account took (its answer lost) and
                    // another device's change then brought back: weighed as
                    // the pull weighs a returned version, since the pull
                    // that follows finds this revision already here. It is
                    // deleted again when the removal here is the later, else
                    // shown (a change made after the deletion).
                    if (held->deletedAt || m_engine.m_state.hasPending(m.key())
                        || (m.kind != QLatin1String("bookmark")
                            && m.kind != QLatin1String("collection")))
                        continue;
                    if (const std::optional<QDateTime> again
                        = m_engine.resolver().deletedHereLater(*held))
                        m_engine.resolver().queueDeletionAgain(*held, *again);
                    else
                        newer.append(*held);
                    continue;
                }
                if (!m_engine.m_state.hasPending(m.key())
                    && (held->deletedAt || !m.payload || held->payload != *m.payload)) {
                    newer.append(*held);
                } else if (const std::optional<AccountSyncMutation> merged
                           = m_engine.m_state.newestPending(m.key());
                           merged && merged->payload && !held->deletedAt && m.payload
                           && held->payload != *m.payload
                           && (m.kind == QLatin1String("collection")
                               || m.kind == QLatin1String("book"))) {
                    // The merge of that version and what is queued here.
                    AccountSyncEntity shown = *held;
                    shown.payload = *merged->payload;
                    newer.append(shown);
                }
            }
        }
        for (const AccountSyncEntity &entity : std::as_const(newer)) {
            const Expected<void> shown = co_await m_engine.resolver().applyCloudVersion(entity);
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            if (!shown)
                co_return shown;
            if (const Expected<void> current = stillCurrent(); !current)
                co_return current;
        }
        // A book the account took back from its trash shows what the account
        // holds of it (a message the pull took in while the book was deleted
        // here), even when the restore that queued it failed before it could;
        // then what this device holds of it (a bookmark whose queued upsert
        // the deletion dropped, put back from Recently Deleted) goes to the
        // account again with it. Both before the reply is saved: a journal
        // on disk with the restore taken, beside stores without the book's
        // records, never applied them after a kill.
        for (const QString &bookId : restoresTaken(reply.value().results, plan.batch.operations)) {
            const Expected<void> applied = co_await m_engine.trash().applyOwnRecordsOfBook(bookId);
            if (!self)
                co_return AccountSyncCoordinator::cancellationError();
            if (!applied)
                co_return applied;
            if (const Expected<void> current = stillCurrent(); !current)
                co_return current;
            if (m_engine.m_recorder)
                m_engine.m_recorder->recordBookUserData(bookId);
        }
        // The reply is saved only once the stores show what it settled: a
        // journal on disk without the queued change and holding the account's
        // version, beside stores still holding this device's (a bookmark the
        // other device removed), would never be mended after a kill.
        m_engine.journalKeeper().saveState();
        const Expected<bool> resolved
            = co_await m_engine.resolver().resolveConflictsAutomatically();
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!resolved)
            co_return resolved.error();
        saved = co_await m_engine.journalKeeper().saveStateAndConfirm();
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        if (!saved)
            co_return saved;
        m_engine.resolver().publishConflictCount();
        Q_EMIT m_engine.entitiesChanged();
        if (reply.value().results.isEmpty())
            co_return Error(QStringLiteral("folivo.sync.http"), 409,
                            QStringLiteral("sync_conflict"));
    }
}

} // namespace folivo
