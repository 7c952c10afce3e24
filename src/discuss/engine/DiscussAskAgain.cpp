/*
 * Rewinds a thread to just before one of its questions and starts a run with that question again.
 * Regenerate and edit share one path: the checks, the cut in m_runtimeTurns, the removed turns
 * noted, the shorter list published, then runQuestion. A retry finds the last answer and goes
 * through regenerate. The noted turns wait per thread in m_pendingRemovedTurns until they are
 * settled or forgotten.
 */
#include "discuss/engine/DiscussAskAgain.h"

#include "discuss/engine/DiscussViewModel.h"
#include "library/store/LocalBookStore.h"

namespace folivo {

DiscussAskAgain::DiscussAskAgain(DiscussViewModel &model)
    : m_model(model)
{
}

// Consent is tested first, so its message is the one shown when both checks fail.
bool DiscussAskAgain::mayAskAgain()
{
    if (!m_model.consentGiven()) {
        m_model.setError(DiscussViewModel::consentOffText());
        return false;
    }
    if (!LocalBookStore::hasCurrentVectorIndex(m_model.m_bookId)) {
        m_model.setError(DiscussViewModel::digestNotReadyText());
        return false;
    }
    return true;
}

void DiscussAskAgain::regenerateAnswer(const QUuid &assistantTurnId)
{
    if (!mayAskAgain())
        return;
    const QString threadId = m_model.m_activeThreadId;
    if (m_model.m_run.hasRunningTask(threadId) || !m_model.m_runtimeTurns.contains(threadId))
        return;
    QList<UiTurn> turns = m_model.m_runtimeTurns.value(threadId);
    // At k = 0 no turn stands before the answer, so this test must come before turns[k - 1] is
    // read.
    const qsizetype k = UiTurn::indexIn(turns, assistantTurnId, QStringLiteral("assistant"));
    if (k <= 0 || turns[k - 1].role != QLatin1String("user"))
        return;
    const UiTurn question = turns[k - 1];
    // Everything from the question on goes, later turns included. With turns u1, a1, u2, a2 and a2
    // regenerated, k is 3: mid(2) notes u2 and a2, first(2) keeps u1 and a1.
    recordRemovedTurns(turns.mid(k - 1));
    turns = turns.first(k - 1);
    m_model.m_runtimeTurns.insert(threadId, turns);
    m_model.publishTurns(turns);
    m_model.track(QStringLiteral("discuss_send"),
                  { { QStringLiteral("trigger"), QStringLiteral("regenerate") } });
    m_model.m_run.runQuestion(threadId, question.content, question);
}

void DiscussAskAgain::editAndResend(const QUuid &userTurnId, const QString &newText)
{
    if (!mayAskAgain())
        return;
    const QString threadId = m_model.m_activeThreadId;
    if (m_model.m_run.hasRunningTask(threadId))
        return;
    const QString question = newText.trimmed();
    if (question.isEmpty() || !m_model.m_runtimeTurns.contains(threadId))
        return;
    QList<UiTurn> turns = m_model.m_runtimeTurns.value(threadId);
    // Here k is the question itself, so 0 is valid and cuts the whole thread.
    const qsizetype k = UiTurn::indexIn(turns, userTurnId, QStringLiteral("user"));
    if (k < 0)
        return;
    const UiTurn old = turns[k];
    recordRemovedTurns(turns.mid(k));
    turns = turns.first(k);
    m_model.m_runtimeTurns.insert(threadId, turns);
    m_model.publishTurns(turns);
    m_model.track(QStringLiteral("discuss_send"),
                  { { QStringLiteral("trigger"), QStringLiteral("edit_resend") } });
    m_model.m_run.runQuestion(threadId, question, old);
}

void DiscussAskAgain::retryLastQuestion()
{
    if (!m_model.m_retryAvailable)
        return;
    // A copy of the list, which keeps the id passed below alive while regenerateAnswer replaces
    // the stored turns.
    const QList<UiTurn> turns = m_model.m_runtimeTurns.value(m_model.m_activeThreadId);
    for (qsizetype i = turns.size() - 1; i >= 0; --i) {
        if (turns[i].role == QLatin1String("assistant")) {
            m_model.setRetryAvailable(false);
            regenerateAnswer(turns[i].id);
            return;
        }
    }
}

// Files the turns under the active thread, so call it before that can change. Turns already
// waiting there are kept and added to.
void DiscussAskAgain::recordRemovedTurns(const QList<UiTurn> &removed)
{
    if (m_model.m_isCanvasPreview || removed.isEmpty())
        return;
    m_pendingRemovedTurns[m_model.m_activeThreadId] += removed;
}

void DiscussAskAgain::settleRemovedTurns(const QString &threadId)
{
    // Taking the entry out first means a second call finds nothing, and the ids are handed on at
    // most once.
    const QList<UiTurn> removed = m_pendingRemovedTurns.take(threadId);
    if (removed.isEmpty() || m_model.m_isCanvasPreview || !m_model.storageActivated())
        return;
    QList<QUuid> ids;
    for (const UiTurn &t : removed)
        ids.append(t.id);
    if (m_model.m_services.recordMessageDeletions)
        m_model.m_services.recordMessageDeletions(m_model.m_bookId, ids);
}

} // namespace folivo
