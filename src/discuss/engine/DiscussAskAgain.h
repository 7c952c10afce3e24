#pragma once

#include "discuss/engine/UiTurn.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace folivo {

class DiscussViewModel;

// Asking a thread's question again: an answer regenerated, a question edited
// and sent again, or the last question retried after a failure that offered
// it. The turns a regenerate or edit removes are recorded as deleted once the
// service takes the new question (or the run ends), not before: a question
// the service turns away gives them back.
class DiscussAskAgain
{
public:
    explicit DiscussAskAgain(DiscussViewModel &model);

    void regenerateAnswer(const QUuid &assistantTurnId);
    void editAndResend(const QUuid &userTurnId, const QString &newText);
    // Asks the last question of the thread on screen again after a failure
    // that offered it (DiscussViewModel::retryAvailable()).
    void retryLastQuestion();

    // The turns a thread's pending run replaces.
    QList<UiTurn> removedTurns(const QString &threadId) const
    {
        return m_pendingRemovedTurns.value(threadId);
    }
    // The run was withdrawn: its thread keeps the turns.
    void forgetRemovedTurns(const QString &threadId) { m_pendingRemovedTurns.remove(threadId); }
    void settleRemovedTurns(const QString &threadId);

private:
    // The checks of asking a thread's question again; false (with the error
    // shown) when it may not be.
    bool mayAskAgain();
    void recordRemovedTurns(const QList<UiTurn> &removed);

    DiscussViewModel &m_model;
    // Turns removed by a regenerate or edit whose run has not been accepted
    // yet, per thread.
    QHash<QString, QList<UiTurn>> m_pendingRemovedTurns;
};

} // namespace folivo
