/*
 * Keeps the view model's threads in step with the thread store, merges two copies of a
 * conversation's turns, and looks after drafts, renames and generated titles. A change to a thread
 * takes one path: copy m_threads, edit the copy, hand it to setThreads, then call saveThreads,
 * which stores what the model holds by then and asks for a sync. Drafts and the list of renamed
 * threads go to the defaults instead, under keys made for the account and book. A user's rename
 * wins over a generated title, so the title coroutine checks for one again after its waits.
 */
#include "discuss/engine/DiscussThreadRecords.h"

#include "discuss/engine/DiscussClient.h"
#include "discuss/engine/DiscussContext.h"
#include "discuss/engine/DiscussKeys.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "discuss/engine/DiscussViewModel.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace folivo {

DiscussThreadRecords::DiscussThreadRecords(DiscussViewModel &model)
    : m_model(model)
{
}

void DiscussThreadRecords::handleThreadsRefresh(const Notification &notification)
{
    const QVariant id = notification.userInfo.value(QStringLiteral("bookId"));
    // A missing id or one that is not a string is ignored, just like the id of another book.
    if (id.typeId() != QMetaType::QString || id.toString() != m_model.m_bookId)
        return;
    // The refresh may be posted from any thread; the work is the main
    // thread's.
    auto refresh = [this] {
        m_model.setThreads(m_model.m_services.threadStore->load(m_model.m_bookId));
        // While the open thread is streaming, the list has been replaced but the turns on screen
        // stay, or the stored copy would overwrite the answer still coming in.
        if (m_model.m_streamingThreadIds.contains(m_model.m_activeThreadId))
            return;
        if (const DiscussThread *stored = m_model.storedThread(m_model.m_activeThreadId)) {
            const QList<UiTurn> turns = stored->turns;
            m_model.m_runtimeTurns.insert(m_model.m_activeThreadId, turns);
            m_model.publishTurns(turns);
        }
    };
    // With the model as context object, Qt drops the queued call if the model is destroyed first,
    // so the captured `this`, which the model holds as m_records, is not used after its end.
    QMetaObject::invokeMethod(&m_model, std::move(refresh), Qt::QueuedConnection);
}

// Stores m_threads as it stands, so an edited list must have gone through setThreads before this
// call.
void DiscussThreadRecords::saveThreads()
{
    m_model.m_services.threadStore->save(m_model.m_bookId, m_model.m_threads);
    requestSync();
}

void DiscussThreadRecords::requestSync()
{
    // The trigger may be null, and books without a user book id cause no sync at all.
    if (LocalBookStore::isUserBookId(m_model.m_bookId) && m_model.m_services.syncTrigger)
        m_model.m_services.syncTrigger->request(false);
}

QCoro::Task<void> DiscussThreadRecords::syncThreadDeletion(QString threadId)
{
    // Recorded for the account only while its storage is active.
    if (m_model.storageActivated() && m_model.m_services.recordThreadDeletion)
        m_model.m_services.recordThreadDeletion(m_model.m_bookId, threadId);
    requestSync();
    co_return;
}

// Replaces the turns of a known thread, or adds a thread when the id is new. Either way the time
// becomes now. `startPage` counts only for a new thread; a known one keeps its own anchor.
void DiscussThreadRecords::commitThreadTurns(const QString &threadId, const QList<UiTurn> &turns,
                                             std::optional<qint64> startPage)
{
    QList<DiscussThread> threads = m_model.m_threads;
    bool found = false;
    for (DiscussThread &t : threads) {
        if (t.id == threadId) {
            t.turns = turns;
            t.updatedAt = m_model.now();
            t.unread = false;
            found = true;
            break;
        }
    }
    if (!found) {
        DiscussThread t;
        t.id = threadId;
        t.turns = turns;
        t.updatedAt = m_model.now();
        t.startAnchorPage = startPage;
        threads.append(t);
    }
    // The changed thread has a new time and may sit anywhere in the list, so the order is restored
    // before the list is published and saved.
    sortThreadsByRecency(threads);
    m_model.setThreads(std::move(threads));
    saveThreads();
}

// Newest first; the stable sort leaves threads with equal times in the order they had.
void DiscussThreadRecords::sortThreadsByRecency(QList<DiscussThread> &threads)
{
    std::stable_sort(
        threads.begin(), threads.end(),
        [](const DiscussThread &a, const DiscussThread &b) { return a.updatedAt > b.updatedAt; });
}

namespace {

// Milliseconds since 1970, the finest the records keep.
qint64 msOf(const UiTurn &t) { return t.createdAt.toMSecsSinceEpoch(); }
// Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
// gives second -1, -1000 gives -1 and -1001 gives -2.
qint64 secondOf(const UiTurn &t)
{
    const qint64 ms = msOf(t);
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
// The merge and the ordering treat such a time as one whose milliseconds are unknown, even if it
// happens to be exact.
bool isWholeSecond(const UiTurn &t) { return msOf(t) % 1000 == 0; }
int roleRank(const QString &role)
{
    if (role == QLatin1String("user"))
        return 0;
    if (role == QLatin1String("assistant"))
        return 1;
    return 2;
}

// If an id occurs twice, the later index wins.
QHash<QUuid, qsizetype> positions(const QList<UiTurn> &turns)
{
    QHash<QUuid, qsizetype> map;
    for (qsizetype i = 0; i < turns.size(); ++i)
        map.insert(turns[i].id, i);
    return map;
}

} // namespace

// Joins both lists by turn id. Turns found only in `remote` are appended, shared ones are kept
// from the side `preferRemote` names, and the result is ordered with `local` as the reference.
QList<UiTurn> DiscussThreadRecords::mergeTurns(const QList<UiTurn> &local,
                                               const QList<UiTurn> &remote, bool preferRemote)
{
    QHash<QUuid, qsizetype> position = positions(local);
    QList<UiTurn> merged = local;
    for (const UiTurn &r : remote) {
        const auto it = position.constFind(r.id);
        if (it == position.constEnd()) {
            // Entered at once, so a second remote turn with the same id is merged into this one
            // instead of being appended again.
            position.insert(r.id, merged.size());
            merged.append(r);
            continue;
        }
        const UiTurn &held = merged[*it];
        UiTurn kept = preferRemote ? r : held;
        // Of two times within the same second, the one with milliseconds survives whichever side
        // wins: a remote 5000 ms against a held 5420 ms keeps 5420. If the seconds differ, the
        // winning side's time stands.
        if (isWholeSecond(r) && !isWholeSecond(held) && secondOf(r) == secondOf(held))
            kept.createdAt = held.createdAt;
        else if (!preferRemote && isWholeSecond(held) && !isWholeSecond(r)
                 && secondOf(r) == secondOf(held))
            kept.createdAt = r.createdAt;
        merged[*it] = kept;
    }
    return orderTurns(merged, local);
}

// Orders by second first, then within each second either by millisecond or by the tie rules,
// depending on whether all its times are precise.
QList<UiTurn> DiscussThreadRecords::orderTurns(const QList<UiTurn> &turns,
                                               const QList<UiTurn> &reference)
{
    const QHash<QUuid, qsizetype> position = positions(reference);
    QMap<qint64, QList<UiTurn>> bySecond;
    for (const UiTurn &t : turns)
        bySecond[secondOf(t)].append(t);

    // Sorts by role and id, which gives the same order on any device, then lets turns known to
    // `reference` keep their order there.
    auto tieOrder = [&position](QList<UiTurn> group) {
        std::stable_sort(group.begin(), group.end(), [](const UiTurn &a, const UiTurn &b) {
            const int ra = roleRank(a.role);
            const int rb = roleRank(b.role);
            if (ra != rb)
                return ra < rb;
            return UiTurn::idText(a.id) < UiTurn::idText(b.id);
        });
        QList<UiTurn> known;
        for (const UiTurn &t : group) {
            if (position.contains(t.id))
                known.append(t);
        }
        std::stable_sort(known.begin(), known.end(), [&position](const UiTurn &a, const UiTurn &b) {
            return position.value(a.id) < position.value(b.id);
        });
        // Known turns are refilled only into slots that known turns held, so new ones stay put:
        // sorted as new1, k2, new2, k1 with k1 before k2 in the reference, the result is new1, k1,
        // new2, k2.
        qsizetype next = 0;
        for (UiTurn &slot : group) {
            if (position.contains(slot.id))
                slot = known[next++];
        }
        return group;
    };

    QList<UiTurn> result;
    for (auto it = bySecond.cbegin(); it != bySecond.cend(); ++it) {
        const QList<UiTurn> &group = *it;
        // One imprecise time makes the whole second a tie. A question at 5400 ms and its answer at
        // 5000 would otherwise come out answer first.
        const bool anyWhole = std::any_of(group.cbegin(), group.cend(), isWholeSecond);
        if (anyWhole) {
            result.append(tieOrder(group));
            continue;
        }
        QMap<qint64, QList<UiTurn>> byTime;
        for (const UiTurn &t : group)
            byTime[msOf(t)].append(t);
        for (const QList<UiTurn> &part : std::as_const(byTime))
            result.append(tieOrder(part));
    }
    return result;
}

// ---- Drafts and renames

void DiscussThreadRecords::scheduleDraftSave()
{
    m_draftDirty = true;
    // Kept apart from the model's input because saveDraftOnTeardown writes this copy.
    m_pendingDraftText = m_model.m_input;
    if (m_draftSaveTask) {
        m_draftSaveTask->cancel();
        m_draftSaveTask.reset();
    }
    // A cleared composer is saved without delay.
    if (m_model.m_input.isEmpty()) {
        flushDraft();
        return;
    }
    CancellationToken token;
    m_draftSaveTask = token;
    std::weak_ptr<DiscussViewModel> weak = m_model.weak_from_this();
    Clock *clock = m_model.m_services.clock;
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine's frame, while captures would go with the lambda object when this method returns.
    auto save = [](std::weak_ptr<DiscussViewModel> weak, Clock *clock,
                   CancellationToken token) -> QCoro::Task<void> {
        const bool slept = co_await clock->sleepFor(draftSaveDelay, token);
        // Checked again after the sleep, as a newer keystroke may have cancelled this save in the
        // meantime.
        if (!slept || token.isCancelled())
            co_return;
        if (std::shared_ptr<DiscussViewModel> self = weak.lock())
            self->m_records.flushDraft();
    };
    save(std::move(weak), clock, std::move(token));
}

void DiscussThreadRecords::flushDraft()
{
    if (m_draftSaveTask) {
        m_draftSaveTask->cancel();
        m_draftSaveTask.reset();
    }
    // A canvas preview writes nothing, and its dirty mark stays set.
    if (!m_draftDirty || m_model.m_isCanvasPreview)
        return;
    m_draftDirty = false;
    m_model.m_services.defaults->set(m_model.accountKey(DiscussKeys::draft, m_model.m_bookId),
                                     m_model.m_input);
}

// Unlike flushDraft, this takes the text remembered at the last schedule and does not read the
// model's input.
void DiscussThreadRecords::saveDraftOnTeardown()
{
    if (m_draftSaveTask)
        m_draftSaveTask->cancel();
    if (m_draftDirty && !m_model.m_isCanvasPreview && m_pendingDraftText)
        m_model.m_services.defaults->set(m_model.accountKey(DiscussKeys::draft, m_model.m_bookId),
                                         *m_pendingDraftText);
}

bool DiscussThreadRecords::isThreadRenamed(const QString &threadId) const
{
    return m_model.m_services.defaults
        ->get(m_model.accountKey(DiscussKeys::renamed, m_model.m_bookId))
        .contains(threadId);
}

void DiscussThreadRecords::renameThread(const QString &threadId, const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto it = std::find_if(m_model.m_threads.cbegin(), m_model.m_threads.cend(),
                                 [&threadId](const DiscussThread &t) { return t.id == threadId; });
    if (it == m_model.m_threads.cend())
        return;
    const qsizetype index = it - m_model.m_threads.cbegin();
    // Marks the title as settled, so takeTitleRequest refuses this thread from now on.
    m_titledThreadIds.insert(threadId);
    const DefaultsKey<QStringList> key = m_model.accountKey(DiscussKeys::renamed, m_model.m_bookId);
    QStringList renamed = m_model.m_services.defaults->get(key);
    if (!renamed.contains(threadId)) {
        renamed.removeDuplicates();
        renamed.append(threadId);
        m_model.m_services.defaults->set(key, renamed);
    }
    // Tested only after the rename is recorded: confirming the current title unchanged still
    // protects it from a generated one.
    if (m_model.m_threads[index].title == trimmed)
        return;
    QList<DiscussThread> threads = m_model.m_threads;
    threads[index].title = trimmed;
    m_model.setThreads(std::move(threads));
    saveThreads();
}

// ---- Titles

bool DiscussThreadRecords::takeTitleRequest(const QString &threadId)
{
    if (m_titledThreadIds.contains(threadId))
        return false;
    // The id is claimed even when the answer is no, so a second call returns false without reading
    // the defaults.
    m_titledThreadIds.insert(threadId);
    return !isThreadRenamed(threadId);
}

// Asks at most twice, with titleRetryDelay between the tries. An empty or blank reply counts as a
// failure.
QCoro::Task<void> DiscussThreadRecords::requestThreadTitle(std::weak_ptr<DiscussViewModel> weak,
                                                           QString threadId, QString question,
                                                           std::optional<QString> bookTitle,
                                                           std::optional<QString> chapterTitle)
{
    // The model is locked only between waits: a closed panel must not stay
    // alive for a title request or its retry delay.
    bool retried = false;
    while (true) {
        DiscussClient *client = nullptr;
        {
            std::shared_ptr<DiscussViewModel> self = weak.lock();
            if (!self || self->m_records.isThreadRenamed(threadId))
                break;
            client = self->m_services.client;
        }
        DiscussResult<QString> reply = co_await client->generateTitle(
            question, std::nullopt, bookTitle, chapterTitle, CancellationToken());
        std::shared_ptr<DiscussViewModel> self = weak.lock();
        if (!self)
            co_return;
        const QString title = reply ? reply.value().trimmed() : QString();
        if (!title.isEmpty()) {
            // The user may have renamed the thread while the request was running.
            if (!self->m_records.isThreadRenamed(threadId))
                self->m_records.applyGeneratedTitle(threadId, title);
            Q_EMIT self->titleRequestEnded(threadId);
            co_return;
        }
        if (retried) {
            if (!self->m_records.isThreadRenamed(threadId)) {
                const DiscussThread *stored = self->storedThread(threadId);
                // The fallback made from the question only fills an empty title; it does not
                // replace one that is already there.
                if (stored && stored->title.isEmpty())
                    self->m_records.applyGeneratedTitle(threadId,
                                                        DiscussContext::fallbackTitle(question));
            }
            Q_EMIT self->titleRequestEnded(threadId);
            co_return;
        }
        retried = true;
        Clock *clock = self->m_services.clock;
        // Clock and token are copied out before the model is released, since the sleep must not
        // reach through it.
        const CancellationToken lifetime = self->m_lifetime;
        self.reset();
        // A sleep that is cut short ends the request without titleRequestEnded.
        if (!co_await clock->sleepFor(titleRetryDelay, lifetime))
            co_return;
    }
    if (std::shared_ptr<DiscussViewModel> self = weak.lock())
        Q_EMIT self->titleRequestEnded(threadId);
}

// Leaves updatedAt alone, so a new title does not move the thread in the list. An unknown id
// changes nothing.
void DiscussThreadRecords::applyGeneratedTitle(const QString &threadId, const QString &title)
{
    QList<DiscussThread> threads = m_model.m_threads;
    for (DiscussThread &t : threads) {
        if (t.id != threadId)
            continue;
        if (t.title == title)
            return;
        t.title = title;
        m_model.setThreads(std::move(threads));
        saveThreads();
        // The loop must end here, because the list it walks has been moved away.
        return;
    }
}

} // namespace folivo
