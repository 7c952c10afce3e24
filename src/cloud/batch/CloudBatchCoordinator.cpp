/*
 * Follows batches of files sent to the cloud service and reports each batch once with a single
 * summary. The state lives in a ledger per account in the defaults, loaded again for each lookup
 * and changed through updateRecord(). createBatch() writes a record and starts its registration;
 * job and member updates then lead to evaluate(), which seals the batch at the service, waits for
 * local results, delivers the summary and marks the record consumed. Tasks may outlive the
 * coordinator or the sign-in, so after a wait they check the Alive flag and the account before
 * acting.
 */
#include "cloud/batch/CloudBatchCoordinator.h"

#include "cloud/batch/CloudBatchLedgerStore.h"
#include "cloud/batch/CloudBatchNotifying.h"
#include "cloud/batch/CloudBatchRegistration.h"
#include "platform/CancellationToken.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QCoroSignal>
#include <QMetaType>

#include <algorithm>

namespace folivo {

// Whether the coordinator still exists, for the tasks it started; `stop`
// ends their waits and requests when it goes.
struct CloudBatchCoordinator::Alive
{
    // Tasks share this struct, so it can be read after the coordinator is gone. It must be checked
    // after a wait before the coordinator is touched.
    bool alive = true;
    CancellationToken stop;
};

CloudBatchCoordinator::CloudBatchCoordinator(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_alive(std::make_shared<Alive>())
{
}

CloudBatchCoordinator::~CloudBatchCoordinator()
{
    // Cleared before the cancel: a task that the cancel resumes at once must already read false.
    m_alive->alive = false;
    m_alive->stop.cancel();
}

// --- ledger access

std::optional<QString> CloudBatchCoordinator::account() const
{
    std::optional<QString> id = m_services.currentAccountID();
    // An empty id counts as signed out, so no ledger is kept under an empty name.
    if (id && id->isEmpty())
        return std::nullopt;
    return id;
}

QList<CloudBatchRecord> CloudBatchCoordinator::ledger() const
{
    const std::optional<QString> id = account();
    // Signed out, the ledger reads as empty, so the lookups built on it find nothing rather than
    // fail.
    return id ? CloudBatchLedgerStore::load(*id, *m_services.defaults) : QList<CloudBatchRecord>();
}

std::optional<CloudBatchRecord> CloudBatchCoordinator::record(const QString &batchId) const
{
    // The result is a copy; a change to it is not stored unless it goes through updateRecord().
    for (const CloudBatchRecord &record : ledger()) {
        if (record.batchId == batchId)
            return record;
    }
    return std::nullopt;
}

std::optional<CloudBatchRecord> CloudBatchCoordinator::recordIn(const QString &account,
                                                                const QString &batchId) const
{
    // A task keeps the account it began under. After a switch it gets nothing, even if the new
    // account has a batch with the same id.
    if (this->account() != account)
        return std::nullopt;
    return record(batchId);
}

std::optional<CloudBatchRecord>
CloudBatchCoordinator::updateRecord(const QString &account, const QString &batchId,
                                    const std::function<void(CloudBatchRecord &)> &change)
{
    // A change meant for one account never lands in another's ledger.
    if (this->account() != account)
        return std::nullopt;
    QList<CloudBatchRecord> records = CloudBatchLedgerStore::load(account, *m_services.defaults);
    const auto it
        = std::find_if(records.begin(), records.end(),
                       [&batchId](const CloudBatchRecord &r) { return r.batchId == batchId; });
    // A batch that has left the ledger is not brought back by a late change.
    if (it == records.end())
        return std::nullopt;
    change(*it);
    // Copied before the prune, so the caller gets the changed record even if the prune drops it.
    CloudBatchRecord changed = *it;
    // The account is asked again after the callback has run; if it changed meanwhile, nothing is
    // written.
    if (this->account() == account) {
        CloudBatchLedgerStore::save(CloudBatchLedgerStore::prune(records, m_services.clock->now()),
                                    account, *m_services.defaults);
    }
    return changed;
}

std::optional<CloudBatchRecord>
CloudBatchCoordinator::updateRecord(const QString &batchId,
                                    const std::function<void(CloudBatchRecord &)> &change)
{
    // For callers that act for whoever is signed in now. Tasks that wait must use the form with an
    // account, since the sign-in can change under them.
    const std::optional<QString> id = account();
    if (!id)
        return std::nullopt;
    return updateRecord(*id, batchId, change);
}

// --- lookups

std::optional<CloudBatchRecord> CloudBatchCoordinator::recordForMember(const QString &key) const
{
    const QList<CloudBatchRecord> records = ledger();
    // createBatch() appends, so walking backwards finds the newest batch first. If the same key is
    // pending in an older and a newer batch, the newer one is returned.
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        const bool pending
            = std::any_of(it->members.cbegin(), it->members.cend(), [&key](const Member &m) {
                  return m.key == key && m.state == MemberState::pending;
              });
        if (pending)
            return *it;
    }
    return std::nullopt;
}

bool CloudBatchCoordinator::belongsToBatch(const QString &key) const
{
    // Only a pending member counts: once the file is ready, failed or cancelled, its key belongs
    // to no batch here.
    return recordForMember(key).has_value();
}

QList<QPair<QString, CloudBatchRecord::Member>> CloudBatchCoordinator::pendingSubmissions() const
{
    QList<QPair<QString, Member>> pending;
    for (const CloudBatchRecord &record : ledger()) {
        // Nothing more is to be sent for a batch already reported or cancelled at the service. In
        // the others, a pending member without a job id is one whose submission was not recorded.
        if (record.consumedAt || record.remoteCancelled)
            continue;
        for (const Member &member : record.members) {
            if (member.state == MemberState::pending && !member.jobId)
                pending.append({ record.batchId, member });
        }
    }
    return pending;
}

std::optional<QString> CloudBatchCoordinator::batchIdForPush(const QVariantMap &userInfo) const
{
    const QVariant type = userInfo.value(QStringLiteral("type"));
    // The type is checked first because toString() would also turn other values, such as numbers,
    // into text.
    if (type.typeId() != QMetaType::QString || type.toString() != batchPushType)
        return std::nullopt;
    const QVariant batchId = userInfo.value(QStringLiteral("batchId"));
    if (batchId.typeId() != QMetaType::QString)
        return std::nullopt;
    // A push for a batch the signed-in account does not have is not taken as a batch push.
    if (!record(batchId.toString()))
        return std::nullopt;
    return batchId.toString();
}

// --- creating and registering

bool CloudBatchCoordinator::createBatch(const QString &batchId, const QList<Entry> &entries)
{
    const std::optional<QString> id = account();
    if (!id)
        return false;
    // A batch has from one to maxMembers files; outside that range nothing is stored.
    if (entries.isEmpty() || entries.size() > maxMembers)
        return false;
    // The batch id becomes a request path and the keys name files to send
    // again after a relaunch: what the ledger would not keep makes no batch.
    if (!CloudBatchLedgerStore::isValidId(batchId))
        return false;
    if (std::any_of(entries.cbegin(), entries.cend(),
                    [](const Entry &e) { return !CloudBatchLedgerStore::isValidKey(e.key); }))
        return false;
    QList<CloudBatchRecord> records = CloudBatchLedgerStore::load(*id, *m_services.defaults);
    // Asking again with a known id succeeds without touching the record: the new entries are not
    // merged and no registration is started here.
    if (std::any_of(records.cbegin(), records.cend(),
                    [&batchId](const CloudBatchRecord &r) { return r.batchId == batchId; }))
        return true;

    QList<Member> members;
    for (const Entry &entry : entries) {
        Member member;
        member.key = entry.key;
        member.filename = entry.filename;
        // A malformed book id is dropped but the file stays in the batch, unlike a malformed key,
        // which refuses the whole batch.
        if (entry.bookId && CloudBatchLedgerStore::isValidId(*entry.bookId))
            member.bookId = entry.bookId;
        members.append(member);
    }
    const QDateTime now = m_services.clock->now();
    records.append(CloudBatchRecord(batchId, *id, now, members));
    if (account() == id)
        CloudBatchLedgerStore::save(CloudBatchLedgerStore::prune(records, now), *id,
                                    *m_services.defaults);
    // Comes after the save, because ensureRegistered() looks the record up in the ledger and would
    // find nothing to register.
    startRegistration(batchId);
    return true;
}

void CloudBatchCoordinator::startRegistration(const QString &batchId)
{
    // The outcome is dropped: a file's run or the seal asks again.
    auto task = ensureRegistered(batchId);
    // A QCoro task runs on when its handle is dropped, so the registration continues after this
    // returns.
    Q_UNUSED(task);
}

QCoro::Task<CloudStatus> CloudBatchCoordinator::ensureRegistered(QString batchId)
{
    // Nobody else holds this new token, so the wait ends only with the registration itself.
    return ensureRegistered(std::move(batchId), CancellationToken());
}

QCoro::Task<CloudStatus> CloudBatchCoordinator::ensureRegistered(QString batchId,
                                                                 CancellationToken waiterCancel)
{
    const std::optional<QString> id = account();
    const std::optional<CloudBatchRecord> found = record(batchId);
    // A missing account or record also answers done, since there is nothing to register. The
    // result alone does not prove that the batch is registered; closeAtService() looks at the
    // record again for that reason.
    if (!id || !found || found->registered)
        co_return CloudDone {};
    // Per account: another account's batch may carry the same id.
    const QString runKey = *id + QLatin1Char('\n') + batchId;
    std::shared_ptr<CloudBatchRegistration> registration = m_registrations.value(runKey);
    // Callers that ask while a registration runs join it, so the service is not asked twice for
    // the same batch at once.
    if (!registration) {
        registration = std::make_shared<CloudBatchRegistration>();
        // Inserted before the run starts: a task runs at once up to its first real wait and could
        // finish there. Inserted afterwards, the ended run would stay in the map and later callers
        // would get its old result.
        m_registrations.insert(runKey, registration);
        auto run = runRegistration(this, m_alive, *id, batchId, registration);
        Q_UNUSED(run);
    }
    // Nothing of the coordinator is touched after this wait.
    co_return co_await awaitRegistration(std::move(registration), std::move(waiterCancel));
}

// Waits for a shared run without controlling it. A cancel ends this caller's wait alone, while the
// run goes on for the others.
QCoro::Task<CloudStatus>
CloudBatchCoordinator::awaitRegistration(std::shared_ptr<CloudBatchRegistration> registration,
                                         CancellationToken waiterCancel)
{
    CloudBatchRegistration *watched = registration.get();
    // Weak, so a token that lives long does not keep the registration alive through its callback.
    const std::weak_ptr<CloudBatchRegistration> weak = registration;
    // A cancel may come from any thread; the wake-up is delivered on the
    // registration's.
    const quint64 callback = waiterCancel.onCancel([weak] {
        if (const auto held = weak.lock()) {
            CloudBatchRegistration *target = held.get();
            QMetaObject::invokeMethod(
                target, [target] { target->wake(); }, Qt::QueuedConnection);
        }
    });
    // The signal alone decides nothing, so both conditions are tested again after each one.
    // Testing before the first wait also covers a run that ended before this was called, whose
    // signal would not come again.
    while (!registration->isDone() && !waiterCancel.isCancelled())
        co_await qCoro(watched, &CloudBatchRegistration::finished);
    waiterCancel.removeCallback(callback);
    // A finished run wins over a cancel that came at the same time, and its result is returned.
    if (!registration->isDone())
        co_return CloudDigestFailure::cancelled();
    co_return registration->result();
}

// Runs one registration to its end and passes the result to all who wait. It gets the coordinator
// as `self` next to `alive`, since the coordinator may go during the wait.
QCoro::Task<void>
CloudBatchCoordinator::runRegistration(CloudBatchCoordinator *self, std::shared_ptr<Alive> alive,
                                       QString account, QString batchId,
                                       std::shared_ptr<CloudBatchRegistration> registration)
{
    CloudStatus result = co_await registerWithRetry(self, alive, account, batchId);
    const QString runKey = account + QLatin1Char('\n') + batchId;
    // Removed before the waiters are told, so one that asks again after a failure starts a new run
    // instead of joining this one. The comparison leaves a newer run under the same key alone.
    if (alive->alive && self->m_registrations.value(runKey) == registration)
        self->m_registrations.remove(runKey);
    // Done even when the coordinator has gone: the waiters hold the registration themselves and
    // would otherwise wait on.
    registration->finish(std::move(result));
}

// Asks the service until it accepts, refuses or the batch no longer matters. Network failures are
// retried without a limit on attempts, while an unavailable service is given up after a number of
// them.
QCoro::Task<CloudStatus> CloudBatchCoordinator::registerWithRetry(CloudBatchCoordinator *self,
                                                                  std::shared_ptr<Alive> alive,
                                                                  QString account, QString batchId)
{
    using Case = CloudBatchTransportError::Case;
    // Copied out before the first wait, so that neither is read through a coordinator that may
    // have gone. The clock is only a pointer and must outlive the tasks.
    const CloudBatchTransport transport = self->m_services.transport;
    Clock *clock = self->m_services.clock;
    int attempt = 0;
    for (;;) {
        if (!alive->alive)
            co_return CloudDigestFailure::cancelled();
        // Read afresh after every wait: the batch may have left the ledger,
        // been cancelled at the service, or another account be signed in.
        const std::optional<CloudBatchRecord> current = self->recordIn(account, batchId);
        // Checked before each request, so a batch dropped or cancelled during the pause is not
        // registered after all.
        if (!current || current->remoteCancelled)
            co_return CloudDigestFailure::cancelled();
        if (current->registered)
            co_return CloudDone {};

        const CloudBatchTransport::Outcome outcome
            = co_await transport.registerBatch(batchId, current->expectedCount, alive->stop);
        // A reply that comes after another account signed in is not this
        // account's to act on.
        if (!alive->alive || outcome.cancelled || self->account() != account)
            co_return CloudDigestFailure::cancelled();
        if (outcome.ok()) {
            // Saved in the ledger, so a later start does not register the batch again.
            self->updateRecord(account, batchId, [](CloudBatchRecord &r) { r.registered = true; });
            co_return CloudDone {};
        }

        const CloudBatchTransportError &error = *outcome.error;
        int waitSeconds = 0;
        switch (error.kind) {
        case Case::network:
            // The pause grows by one step per attempt: one step after the first failure, two after
            // the second, three after the third, up to registrationRetryMaxSeconds.
            ++attempt;
            waitSeconds
                = std::min(registrationRetryStepSeconds * attempt, registrationRetryMaxSeconds);
            break;
        case Case::serviceUnavailable:
            ++attempt;
            // The attempt that reaches the limit returns at once, without a last pause.
            if (attempt >= unavailableAttempts)
                co_return CloudDigestFailure(CloudServiceUnavailableError { true });
            waitSeconds = registrationRetryStepSeconds * attempt;
            break;
        // Trying again cannot help without a new sign-in, so this ends the run.
        case Case::unauthorized:
            co_return CloudDigestError::of(CloudDigestError::Case::notSignedIn);
        // Final as well. The service's own code is passed on when it sent one.
        case Case::rejected:
            co_return CloudDigestError::processingFailed(
                error.code.value_or(QStringLiteral("batch_register_failed")));
        }
        const bool waited
            = co_await clock->sleepFor(std::chrono::seconds(waitSeconds), alive->stop);
        // The pause was cut short by `stop`, which the coordinator cancels when it goes, so `self`
        // is not used any more.
        if (!waited)
            co_return CloudDigestFailure::cancelled();
    }
}

// --- members

void CloudBatchCoordinator::recordJobCreated(const QString &key, const QString &jobId,
                                             const std::optional<QString> &batchId)
{
    // A malformed job id is not recorded, and the member stays without a job.
    if (!CloudBatchLedgerStore::isValidId(jobId))
        return;
    std::optional<CloudBatchRecord> target = batchId ? record(*batchId) : std::nullopt;
    // Used when no batch was named and also when the named one is not in the ledger: the newest
    // batch with this file pending takes the job.
    if (!target)
        target = recordForMember(key);
    if (!target)
        return;
    updateRecord(target->batchId, [&key, &jobId](CloudBatchRecord &r) {
        for (Member &member : r.members) {
            if (member.key == key) {
                member.jobId = jobId;
                return;
            }
        }
    });
    // A recorded job may be what sealIfReady() was waiting for.
    evaluate(target->batchId);
}

// Settles a file's member. A pending member takes the given state; the one other move allowed is
// from cancelled, with a job, to ready. A member already failed therefore stays failed when a
// ready comes later.
void CloudBatchCoordinator::updateMember(const QString &key, MemberState state,
                                         const std::optional<QString> &bookId)
{
    std::optional<CloudBatchRecord> fallback;
    if (state == MemberState::ready) {
        // A job that finished after its file was cancelled still counts.
        const QList<CloudBatchRecord> records = ledger();
        for (auto it = records.crbegin(); it != records.crend() && !fallback; ++it) {
            for (const Member &member : it->members) {
                if (member.key == key && member.state == MemberState::cancelled && member.jobId) {
                    fallback = *it;
                    break;
                }
            }
        }
    }
    std::optional<CloudBatchRecord> target = recordForMember(key);
    // A pending member in any batch is preferred; the cancelled one found above is used only when
    // there is none.
    if (!target)
        target = fallback;
    if (!target)
        return;
    // Only the id is dropped when malformed; the new state is still recorded.
    const std::optional<QString> safeBookId
        = bookId && CloudBatchLedgerStore::isValidId(*bookId) ? bookId : std::nullopt;
    updateRecord(target->batchId, [&](CloudBatchRecord &r) {
        for (Member &member : r.members) {
            if (member.key != key)
                continue;
            // Tested again on the member itself, because the search above only chose the batch and
            // this works on a record loaded afresh.
            const bool revived = member.state == MemberState::cancelled && member.jobId
                && state == MemberState::ready;
            if (member.state == MemberState::pending || revived) {
                member.state = state;
                if (safeBookId)
                    member.bookId = safeBookId;
            }
            return;
        }
    });
    // This may have been the last open file, in which case the summary is now due.
    evaluate(target->batchId);
}

// Returns the record after the change, or nothing for a malformed id or an unknown batch. A batch
// without that key comes back unchanged, so a result does not prove that the id was set.
std::optional<CloudBatchRecord> CloudBatchCoordinator::setMemberBookId(const QString &batchId,
                                                                       const QString &key,
                                                                       const QString &bookId)
{
    if (!CloudBatchLedgerStore::isValidId(bookId))
        return std::nullopt;
    return updateRecord(batchId, [&key, &bookId](CloudBatchRecord &r) {
        for (Member &member : r.members) {
            if (member.key == key) {
                member.bookId = bookId;
                return;
            }
        }
    });
}

void CloudBatchCoordinator::excludeBook(const QString &bookId)
{
    QStringList touched;
    for (const CloudBatchRecord &record : ledger()) {
        // Batches where the book is already excluded are passed over, so a repeated call causes no
        // new evaluation.
        const bool counted
            = std::any_of(record.members.cbegin(), record.members.cend(),
                          [&bookId](const Member &m) { return m.bookId == bookId && !m.excluded; });
        if (!counted)
            continue;
        updateRecord(record.batchId, [&bookId](CloudBatchRecord &r) {
            // Goes through all members without stopping at the first, as one book can stand behind
            // several files.
            for (Member &member : r.members) {
                if (member.bookId == bookId)
                    member.excluded = true;
            }
        });
        touched.append(record.batchId);
    }
    // Evaluated after the changes are saved. A batch already reported gets its summary refreshed
    // if its counts changed.
    for (const QString &batchId : std::as_const(touched))
        evaluate(batchId);
}

void CloudBatchCoordinator::resumeBatches()
{
    for (const CloudBatchRecord &record : ledger()) {
        // Finished needs both marks: a batch can be reported while its seal at the service failed,
        // and evaluate() then tries the seal again.
        if (record.consumedAt && record.sealed)
            continue;
        // A reported batch is not registered from here; if it still has to be sealed,
        // closeAtService() registers it first.
        if (!record.registered && !record.consumedAt)
            startRegistration(record.batchId);
        evaluate(record.batchId);
    }
}

// --- evaluation

void CloudBatchCoordinator::evaluate(const QString &batchId)
{
    // May be called at any time and repeatedly: each step below checks whether it is still to be
    // done.
    std::optional<CloudBatchRecord> found = record(batchId);
    if (!found)
        return;
    CloudBatchRecord record = *found;
    const QDateTime now = m_services.clock->now();
    // Files still pending in an overdue batch are given up as failed, so that one lost file cannot
    // hold back the summary for good.
    if (record.isOverdue(now)) {
        const auto giveUp = [](CloudBatchRecord &r) {
            for (Member &member : r.members) {
                if (member.state == MemberState::pending)
                    member.state = MemberState::failed;
            }
        };
        if (std::optional<CloudBatchRecord> changed = updateRecord(batchId, giveUp))
            record = *changed;
    }
    // Comes before the consumed check, so a batch already reported still gets a seal that did not
    // succeed earlier.
    sealIfReady(record);
    if (record.consumedAt) {
        refreshDelivered(record);
        return;
    }
    // Some file is still open; a later member update evaluates again.
    if (!record.isSettled())
        return;

    CloudBatchRecord copy = record;
    bool changed = false;
    bool resultMissing = false;
    for (Member &member : copy.members) {
        // Only ready members that count and name a book are checked. A ready member without a book
        // id cannot be checked and does not hold up the summary.
        if (member.state != MemberState::ready || member.excluded || !member.bookId)
            continue;
        // A book that is gone is taken out instead of waited for, since its result would never
        // become ready here.
        if (m_services.isBookGone(*member.bookId)) {
            member.excluded = true;
            changed = true;
        } else if (!m_services.isDigestReady(*member.bookId)) {
            resultMissing = true;
        }
    }
    // Saved before the wait below can return, so the exclusions found are kept for the next
    // evaluation.
    if (changed)
        updateRecord(batchId, [&copy](CloudBatchRecord &r) { r = copy; });
    // The service is done but a result is not here yet. The batch stays unconsumed and is looked
    // at again later.
    if (resultMissing) {
        scheduleReevaluation(batchId);
        return;
    }

    const qint64 ready = copy.readyCount();
    const qint64 failed = copy.failedCount();
    bool delivered = false;
    // Zero ready and zero failed, as when all files were cancelled, sends no summary; zero ready
    // and one failed does.
    if (ready + failed >= 1 && m_services.notifier) {
        const CloudBatchSummary summary { batchId, copy.accountID, ready, failed };
        delivered = m_services.notifier->deliverBatchSummary(summary);
    }
    const QDateTime consumed = m_services.clock->now();
    // Consumed is set whether or not the summary was delivered, which keeps it to one attempt per
    // batch. The delivered fields are set only on success, and refreshDelivered() relies on them
    // to know that there is a summary to update.
    updateRecord(batchId, [&](CloudBatchRecord &r) {
        r.consumedAt = consumed;
        if (delivered) {
            r.deliveredAt = consumed;
            r.deliveredReady = ready;
            r.deliveredFailed = failed;
        }
    });
}

void CloudBatchCoordinator::refreshDelivered(const CloudBatchRecord &record)
{
    // No summary was shown for this batch, so there is none to correct.
    if (!record.deliveredAt)
        return;
    const qint64 ready = record.readyCount();
    const qint64 failed = record.failedCount();
    // Equal counts change nothing. If 3 ready and 1 failed were reported and a late job makes it 4
    // and 1, the summary is refreshed.
    if (ready == record.deliveredReady && failed == record.deliveredFailed)
        return;
    updateRecord(record.batchId, [ready, failed](CloudBatchRecord &r) {
        r.deliveredReady = ready;
        r.deliveredFailed = failed;
    });
    if (m_services.notifier)
        m_services.notifier->refreshBatchSummary(
            { record.batchId, record.accountID, ready, failed });
}

void CloudBatchCoordinator::sealIfReady(const CloudBatchRecord &record)
{
    // Either mark means the service has already closed the batch.
    if (record.sealed || record.remoteCancelled)
        return;
    if (!record.unsubmittedMembersClosed())
        return;
    // evaluate() runs often and the request takes time, so a batch has one closing task at a time.
    // The mark is set before the task starts, because the task clears it when it ends.
    if (m_sealing.contains(record.batchId))
        return;
    m_sealing.insert(record.batchId);
    auto task = closeAtService(this, m_alive, record, m_services.transport);
    Q_UNUSED(task);
}

QCoro::Task<void> CloudBatchCoordinator::closeAtService(CloudBatchCoordinator *self,
                                                        std::shared_ptr<Alive> alive,
                                                        CloudBatchRecord record,
                                                        CloudBatchTransport transport)
{
    const QString batchId = record.batchId;
    const QString account = record.accountID;
    // The service must know the batch before it can be closed, so this joins or starts the
    // registration first.
    const CloudStatus registered = co_await self->ensureRegistered(batchId);
    if (!alive->alive)
        co_return;
    // Read again because the wait may have been long: the counts sent below are those of now.
    // After a failed registration or a change of account there is no record, and the batch is left
    // for a later evaluation.
    const std::optional<CloudBatchRecord> fresh
        = registered ? self->recordIn(account, batchId) : std::nullopt;
    if (fresh && fresh->unsubmittedMembersClosed()) {
        // With nothing left to process the batch is cancelled instead of sealed. Marking it sealed
        // too lets resumeBatches() treat it as finished once it is consumed.
        if (fresh->allCancelled()) {
            const CloudBatchTransport::Outcome outcome
                = co_await transport.cancel(batchId, alive->stop);
            if (alive->alive && outcome.ok()) {
                self->updateRecord(account, batchId, [](CloudBatchRecord &r) {
                    r.remoteCancelled = true;
                    r.sealed = true;
                });
            }
        } else {
            const CloudBatchTransport::Outcome outcome = co_await transport.seal(
                batchId, fresh->submissionFailedCount(), fresh->cancelledCount(), alive->stop);
            // A failed request leaves the record unsealed, which is what makes a later attempt
            // possible.
            if (alive->alive && outcome.ok())
                self->updateRecord(account, batchId, [](CloudBatchRecord &r) { r.sealed = true; });
        }
    }
    // Cleared after success and failure alike; after a success the sealed mark stops a second
    // request, after a failure the next evaluation may try again.
    if (alive->alive)
        self->m_sealing.remove(batchId);
}

void CloudBatchCoordinator::scheduleReevaluation(const QString &batchId)
{
    // Counted per batch in memory, not in the ledger, so a new coordinator starts again from zero.
    // At the limit no more timers are set, but other events can still evaluate the batch.
    const int scheduled = m_reevaluations.value(batchId, 0);
    if (scheduled >= maxReevaluations)
        return;
    m_reevaluations.insert(batchId, scheduled + 1);
    auto task = reevaluateLater(this, m_alive, batchId);
    Q_UNUSED(task);
}

QCoro::Task<void> CloudBatchCoordinator::reevaluateLater(CloudBatchCoordinator *self,
                                                         std::shared_ptr<Alive> alive,
                                                         QString batchId)
{
    // Fetched before the wait, while the coordinator is known to exist.
    Clock *clock = self->m_services.clock;
    // The outcome of the sleep is not needed: if it was cut short because the coordinator went,
    // `alive` says so.
    co_await clock->sleepFor(std::chrono::seconds(reevaluationSeconds), alive->stop);
    // If the result is still missing, evaluate() schedules the next check, so the checks form a
    // chain up to the limit.
    if (alive->alive)
        self->evaluate(batchId);
}

} // namespace folivo
