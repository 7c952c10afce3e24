/*
 * Records the user's rating on an answer and passes it on to the service. Both public methods lead
 * into one routine, which finds the turn in the active thread's working turns, changes it,
 * publishes and commits the thread, and only then starts a request that nobody waits for. The
 * local change therefore stands whatever becomes of the request: a failure is printed, not rolled
 * back. The two request coroutines hold a weak pointer to the model and look at it again after
 * their wait.
 */
#include "discuss/engine/DiscussAnswerFeedback.h"

#include "discuss/engine/DiscussClient.h"
#include "discuss/engine/DiscussViewModel.h"

namespace folivo {

DiscussAnswerFeedback::DiscussAnswerFeedback(DiscussViewModel &model)
    : m_model(model)
{
}

void DiscussAnswerFeedback::rateInActiveThread(const QUuid &turnId,
                                               const std::optional<QString> &rating,
                                               const std::optional<QStringList> &reasons,
                                               const std::optional<QString> &comment)
{
    const QString threadId = m_model.m_activeThreadId;
    if (!m_model.m_runtimeTurns.contains(threadId))
        return;
    // This is a copy: the edited list has to be inserted back, or the working turns would keep the
    // old rating while the published and saved ones show the new.
    QList<UiTurn> turns = m_model.m_runtimeTurns.value(threadId);
    const qsizetype index = UiTurn::indexIn(turns, turnId);
    if (index < 0)
        return;
    turns[index].rating = rating;
    m_model.m_runtimeTurns.insert(threadId, turns);
    m_model.publishTurns(turns);
    m_model.m_records.commitThreadTurns(threadId, turns, std::nullopt);
    const UiTurn &turn = turns[index];
    // The QUuid is local; the request needs the id that came with the answer's meta. Without one
    // the rating stays on the turn and nothing is sent.
    if (!turn.meta || !turn.meta->turnId)
        return;
    if (rating)
        sendAnswerFeedback(m_model.weak_from_this(), *turn.meta->turnId, *rating, reasons, comment,
                           turn.content);
    else
        deleteAnswerFeedback(m_model.weak_from_this(), *turn.meta->turnId);
}

void DiscussAnswerFeedback::rateTurn(const QUuid &turnId, const QString &rating,
                                     const std::optional<QStringList> &reasons,
                                     const std::optional<QString> &comment)
{
    rateInActiveThread(turnId, rating, reasons, comment);
}

void DiscussAnswerFeedback::clearRating(const QUuid &turnId)
{
    rateInActiveThread(turnId, std::nullopt, std::nullopt, std::nullopt);
}

// Strings and optionals are taken by value because the coroutine outlives the caller's list of
// turns and its arguments.
QCoro::Task<void> DiscussAnswerFeedback::sendAnswerFeedback(std::weak_ptr<DiscussViewModel> weak,
                                                            QString turnId, QString rating,
                                                            std::optional<QStringList> reasons,
                                                            std::optional<QString> comment,
                                                            QString answer)
{
    // The model is held only while the request is made, not while it is
    // sent: a panel that goes meanwhile goes at once.
    DiscussClient *client = nullptr;
    MessageFeedbackRequest request;
    {
        const std::shared_ptr<DiscussViewModel> self = weak.lock();
        if (!self)
            co_return;
        client = self->m_services.client;
        request.bookId = self->m_bookId;
    }
    request.turnId = turnId;
    request.rating = rating;
    request.reasons = reasons;
    request.comment = comment;
    // The answer's text goes along only with a "down" rating.
    if (rating == QLatin1String("down"))
        request.answerSnapshot = answer;
    const DiscussResult<APIDone> sent
        = co_await client->submitFeedback(std::move(request), CancellationToken());
    if (!sent)
        DiscussViewModel::printLine(
            QStringLiteral("[folivo:feedback] Failed to send feedback to server: ")
            + sent.error().debugText());
    // Emitted after a success and after a failure alike, so it tells that the request ended, not
    // that it worked.
    if (const std::shared_ptr<DiscussViewModel> self = weak.lock())
        Q_EMIT self->feedbackRequestEnded();
}

QCoro::Task<void> DiscussAnswerFeedback::deleteAnswerFeedback(std::weak_ptr<DiscussViewModel> weak,
                                                              QString turnId)
{
    DiscussClient *client = DiscussViewModel::clientWhileAlive(weak);
    if (!client)
        co_return;
    const DiscussResult<APIDone> deleted
        = co_await client->deleteFeedback(turnId, CancellationToken());
    if (!deleted)
        DiscussViewModel::printLine(
            QStringLiteral("[folivo:feedback] Failed to delete feedback from server: ")
            + deleted.error().debugText());
    if (const std::shared_ptr<DiscussViewModel> self = weak.lock())
        Q_EMIT self->feedbackRequestEnded();
}

} // namespace folivo
