// Asking and reacting: send, stop, regenerate, edit, ratings, starter
// questions, and the side requests they start (titles, feedback, starters).

#include "discuss/engine/DiscussViewModel.h"

#include "discuss/engine/DiscussClient.h"
#include "discuss/engine/DiscussContext.h"
#include "discuss/engine/DiscussKeys.h"
#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/TextCount.h"
#include "service/BookContentResponse.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

namespace folivo {

namespace {

void printLine(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// An empty role matches a turn of either speaker; -1 means that no turn fits, so callers must test
// the result before indexing.
qsizetype indexOfTurn(const QList<UiTurn> &turns, const QUuid &id, const QString &role = {})
{
    for (qsizetype i = 0; i < turns.size(); ++i) {
        if (turns[i].id == id && (role.isEmpty() || turns[i].role == role))
            return i;
    }
    return -1;
}

} // namespace

// Blank text is dropped, and a thread that still has a task takes no second question. Unlike
// regenerating and editing, a plain send does not ask for a current vector index.
void DiscussViewModel::send(const QString &text)
{
    const QString question = text.trimmed();
    if (question.isEmpty())
        return;
    // A canvas preview shows the question as a user turn and stops here, ahead of the consent and
    // task checks, so no run starts.
    if (m_isCanvasPreview) {
        UiTurn turn;
        turn.id = QUuid::createUuid();
        turn.role = QStringLiteral("user");
        turn.content = question;
        turn.createdAt = now();
        QList<UiTurn> turns = m_turns;
        turns.append(turn);
        publishTurns(turns);
        setInput(QString());
        return;
    }
    if (!consentGiven()) {
        setError(consentOffText());
        return;
    }
    if (m_tasks.contains(m_activeThreadId))
        return;
    markStartersUsed();
    // No earlier turn is being replaced, hence the empty last argument; regenerateAnswer and
    // editAndResend pass the old user turn there.
    runQuestion(m_activeThreadId, question, std::nullopt);
}

void DiscussViewModel::askStarterQuestion(const QString &question)
{
    track(QStringLiteral("starter_question_tap"));
    send(question);
}

// Cancels the run of the active thread, resets its streaming state and commits the turns in
// m_runtimeTurns as they stand. Without a running task the cancel is skipped and the rest still
// happens.
void DiscussViewModel::stopAnswer()
{
    const QString threadId = m_activeThreadId;
    const auto task = m_tasks.constFind(threadId);
    if (task != m_tasks.constEnd())
        task->cancel();
    endRun(threadId);
    clearThinkingFlag(threadId);
    setStreaming(false);
    setProgress(std::nullopt);
    // A PDF commit carries a start page: the first visible page, or the reader's single page when
    // the list is missing or empty. With pages 12 and 13 on screen it is 12; other render modes
    // leave it empty.
    std::optional<qint64> startPage;
    if (m_renderMode == RenderMode::Pdf) {
        std::optional<QList<qint64>> pages;
        if (m_reader.pdfPages)
            pages = m_reader.pdfPages();
        if (pages && !pages->isEmpty())
            startPage = pages->first();
        else if (m_reader.pdfPage)
            startPage = m_reader.pdfPage();
    }
    commitThreadTurns(threadId, m_runtimeTurns.value(threadId), startPage);
}

// Shared gate for regenerateAnswer and editAndResend. Consent is tested first, so with both
// conditions unmet the user sees the consent message. A false result has already set the error
// text, so callers just return.
bool DiscussViewModel::mayAskAgain()
{
    if (!consentGiven()) {
        setError(consentOffText());
        return false;
    }
    if (!LocalBookStore::hasCurrentVectorIndex(m_bookId)) {
        setError(digestNotReadyText());
        return false;
    }
    return true;
}

// Cuts the thread back to just before the question that led to this answer, then asks it again.
// With turns u0, a1, u2, a3, regenerating a3 gives k = 3: u2 and a3 go, u0 and a1 stay.
// Regenerating a1 removes all four.
void DiscussViewModel::regenerateAnswer(const QUuid &assistantTurnId)
{
    if (!mayAskAgain())
        return;
    const QString threadId = m_activeThreadId;
    if (m_tasks.contains(threadId) || !m_runtimeTurns.contains(threadId))
        return;
    QList<UiTurn> turns = m_runtimeTurns.value(threadId);
    const qsizetype k = indexOfTurn(turns, assistantTurnId, QStringLiteral("assistant"));
    // An unknown id (-1) and an answer in first place both end here; this test must come first, as
    // turns[k - 1] would be out of range.
    if (k <= 0 || turns[k - 1].role != QLatin1String("user"))
        return;
    const UiTurn question = turns[k - 1];
    recordRemovedTurns(turns.mid(k - 1));
    turns = turns.first(k - 1);
    m_runtimeTurns.insert(threadId, turns);
    publishTurns(turns);
    track(QStringLiteral("discuss_send"),
          { { QStringLiteral("trigger"), QStringLiteral("regenerate") } });
    runQuestion(threadId, question.content, question);
}

// Works like regenerateAnswer but cuts at the edited user turn itself, so that turn and all later
// ones go, and the trimmed new text is asked in its place. Blank text leaves the thread untouched.
void DiscussViewModel::editAndResend(const QUuid &userTurnId, const QString &newText)
{
    if (!mayAskAgain())
        return;
    const QString threadId = m_activeThreadId;
    if (m_tasks.contains(threadId))
        return;
    const QString question = newText.trimmed();
    if (question.isEmpty() || !m_runtimeTurns.contains(threadId))
        return;
    QList<UiTurn> turns = m_runtimeTurns.value(threadId);
    const qsizetype k = indexOfTurn(turns, userTurnId, QStringLiteral("user"));
    if (k < 0)
        return;
    const UiTurn old = turns[k];
    recordRemovedTurns(turns.mid(k));
    turns = turns.first(k);
    m_runtimeTurns.insert(threadId, turns);
    publishTurns(turns);
    track(QStringLiteral("discuss_send"),
          { { QStringLiteral("trigger"), QStringLiteral("edit_resend") } });
    runQuestion(threadId, question, old);
}

void DiscussViewModel::retryLastQuestion()
{
    if (!m_retryAvailable)
        return;
    // The newest assistant turn is looked up from the end, because regenerateAnswer needs the id
    // of an answer, not of the question. Without one the retry stays available.
    const QList<UiTurn> turns = m_runtimeTurns.value(m_activeThreadId);
    for (qsizetype i = turns.size() - 1; i >= 0; --i) {
        if (turns[i].role == QLatin1String("assistant")) {
            setRetryAvailable(false);
            regenerateAnswer(turns[i].id);
            return;
        }
    }
}

// Stores the rating in the turn first, then tells the server. An empty rating clears the old one.
// Turns are found by id alone, whatever their role.
void DiscussViewModel::rateInActiveThread(const QUuid &turnId, const std::optional<QString> &rating,
                                          const std::optional<QStringList> &reasons,
                                          const std::optional<QString> &comment)
{
    const QString threadId = m_activeThreadId;
    if (!m_runtimeTurns.contains(threadId))
        return;
    QList<UiTurn> turns = m_runtimeTurns.value(threadId);
    const qsizetype index = indexOfTurn(turns, turnId);
    if (index < 0)
        return;
    turns[index].rating = rating;
    m_runtimeTurns.insert(threadId, turns);
    publishTurns(turns);
    commitThreadTurns(threadId, turns, std::nullopt);
    const UiTurn &turn = turns[index];
    // The server is told the turn id from the answer's meta, not the local UUID; without one the
    // rating stays local.
    if (!turn.meta || !turn.meta->turnId)
        return;
    // The returned QCoro task is not kept: the coroutine starts at once and runs on by itself,
    // holding its arguments by value.
    if (rating)
        sendAnswerFeedback(weak_from_this(), *turn.meta->turnId, *rating, reasons, comment,
                           turn.content);
    else
        deleteAnswerFeedback(weak_from_this(), *turn.meta->turnId);
}

void DiscussViewModel::rateTurn(const QUuid &turnId, const QString &rating,
                                const std::optional<QStringList> &reasons,
                                const std::optional<QString> &comment)
{
    rateInActiveThread(turnId, rating, reasons, comment);
}

void DiscussViewModel::clearRating(const QUuid &turnId)
{
    rateInActiveThread(turnId, std::nullopt, std::nullopt, std::nullopt);
}

// Collects removed turns per thread until settleRemovedTurns takes them; several cuts before that
// add up. They are filed under the active thread, so callers must pass turns of that thread.
void DiscussViewModel::recordRemovedTurns(const QList<UiTurn> &removed)
{
    if (m_isCanvasPreview || removed.isEmpty())
        return;
    m_pendingRemovedTurns[m_activeThreadId] += removed;
}

void DiscussViewModel::settleRemovedTurns(const QString &threadId)
{
    // take() empties the entry even when the checks below return early, so the same turns are not
    // reported twice.
    const QList<UiTurn> removed = m_pendingRemovedTurns.take(threadId);
    if (removed.isEmpty() || m_isCanvasPreview || !storageActivated())
        return;
    QList<QUuid> ids;
    for (const UiTurn &t : removed)
        ids.append(t.id);
    if (m_services.recordMessageDeletions)
        m_services.recordMessageDeletions(m_bookId, ids);
}

// ---- Titles

QCoro::Task<void> DiscussViewModel::requestThreadTitle(std::weak_ptr<DiscussViewModel> weak,
                                                       QString threadId, QString question,
                                                       std::optional<QString> bookTitle,
                                                       std::optional<QString> chapterTitle)
{
    // The model is locked only between waits: a closed panel must not stay
    // alive for a title request or its retry delay.
    bool retried = false;
    // At most two requests: the first failure sets `retried` and waits, the second ends in the
    // fallback title. Each pass locks the model afresh, as it may have gone during the wait.
    while (true) {
        DiscussClient *client = nullptr;
        {
            std::shared_ptr<DiscussViewModel> self = weak.lock();
            if (!self || self->isThreadRenamed(threadId))
                break;
            client = self->m_services.client;
        }
        DiscussResult<QString> reply
            = co_await client->generateTitle(question, std::nullopt, bookTitle, chapterTitle);
        std::shared_ptr<DiscussViewModel> self = weak.lock();
        if (!self)
            co_return;
        // A failed reply and a blank title count alike as no title.
        const QString title = reply ? reply.value().trimmed() : QString();
        if (!title.isEmpty()) {
            // Asked again after the wait, because the thread may have been renamed while the
            // request ran.
            if (!self->isThreadRenamed(threadId))
                self->applyGeneratedTitle(threadId, title);
            Q_EMIT self->titleRequestEnded(threadId);
            co_return;
        }
        if (retried) {
            if (!self->isThreadRenamed(threadId)) {
                // The fallback made from the question fills in just an empty title. The loop must
                // end right after applyGeneratedTitle, which replaces the list being walked.
                for (const DiscussThread &t : std::as_const(self->m_threads)) {
                    if (t.id == threadId) {
                        if (t.title.isEmpty())
                            self->applyGeneratedTitle(threadId,
                                                      DiscussContext::fallbackTitle(question));
                        break;
                    }
                }
            }
            Q_EMIT self->titleRequestEnded(threadId);
            co_return;
        }
        retried = true;
        // Clock and token are fetched before the strong reference is given up; afterwards there is
        // no model to read them from.
        Clock *clock = self->m_services.clock;
        const CancellationToken lifetime = self->m_lifetime;
        self.reset();
        if (!co_await clock->sleepFor(titleRetryDelay, lifetime))
            co_return;
    }
    // Reached through the break alone: a renamed thread still gets its end signal, a vanished
    // model emits nothing.
    if (std::shared_ptr<DiscussViewModel> self = weak.lock())
        Q_EMIT self->titleRequestEnded(threadId);
}

// Edits a copy of the list and publishes it as a whole, then saves. An equal title returns early
// and spares the write; an unknown thread id changes nothing.
void DiscussViewModel::applyGeneratedTitle(const QString &threadId, const QString &title)
{
    QList<DiscussThread> threads = m_threads;
    for (DiscussThread &t : threads) {
        if (t.id != threadId)
            continue;
        if (t.title == title)
            return;
        t.title = title;
        setThreads(std::move(threads));
        saveThreads();
        return;
    }
}

// ---- Feedback

QCoro::Task<void> DiscussViewModel::sendAnswerFeedback(std::weak_ptr<DiscussViewModel> weak,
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
    // The text of the answer goes along for a "down" rating; other ratings leave the snapshot
    // unset.
    if (rating == QLatin1String("down"))
        request.answerSnapshot = answer;
    const DiscussResult<APIDone> sent = co_await client->submitFeedback(std::move(request));
    // A failure is printed and goes no further: the rating stored by rateInActiveThread stays, and
    // the end signal is still emitted.
    if (!sent)
        printLine(QStringLiteral("[folivo:feedback] Failed to send feedback to server: ")
                  + sent.error().debugText());
    if (const std::shared_ptr<DiscussViewModel> self = weak.lock())
        Q_EMIT self->feedbackRequestEnded();
}

QCoro::Task<void> DiscussViewModel::deleteAnswerFeedback(std::weak_ptr<DiscussViewModel> weak,
                                                         QString turnId)
{
    DiscussClient *client = clientWhileAlive(weak);
    if (!client)
        co_return;
    const DiscussResult<APIDone> deleted = co_await client->deleteFeedback(turnId);
    if (!deleted)
        printLine(QStringLiteral("[folivo:feedback] Failed to delete feedback from server: ")
                  + deleted.error().debugText());
    if (const std::shared_ptr<DiscussViewModel> self = weak.lock())
        Q_EMIT self->feedbackRequestEnded();
}

// ---- Starter questions

QString DiscussViewModel::starterCacheKey() const
{
    // The first preferred language, or "en" when the list is empty, is part of the key, so
    // questions cached in one language are not shown in another. Book "b1" with "en" gives
    // "b1.en".
    const QString language = localizations().value(0, QStringLiteral("en"));
    return DiscussKeys::starterCache(m_bookId + QLatin1Char('.') + language).name;
}

std::optional<QString> DiscussViewModel::starterExcerpt() const
{
    // Owns a book loaded here when the model has none in memory; `content` points into it, so it
    // must live until the return.
    std::optional<BookContentResponse> read;
    const BookContentResponse *content = m_bookContent.get();
    if (!content) {
        read = LocalBookStore::loadContent(m_bookId);
        content = read ? &*read : nullptr;
    }
    return DiscussContext::starterExcerpt(content, m_renderMode, currentPdfPages(),
                                          m_reader.visibleUids ? m_reader.visibleUids()
                                                               : QStringList());
}

// Checks of the model's own state run first, then stored flags, then the cache, and the excerpt is
// built last. A turn, a thread, questions already set or a running fetch end it at once.
void DiscussViewModel::loadStarterQuestionsIfNeeded()
{
    if (m_isCanvasPreview || !m_turns.isEmpty() || !m_threads.isEmpty()
        || !m_starterQuestions.isEmpty() || m_starterLoading)
        return;
    Defaults &defaults = *m_services.defaults;
    if (defaults.get(accountKey(DiscussKeys::startersUsed, m_bookId)))
        return;
    if (!LocalBookStore::hasCurrentVectorIndex(m_bookId) || !consentGiven())
        return;
    const DefaultsKey<QStringList> cacheKey { scopedName(starterCacheKey()), {} };
    const QStringList cached = defaults.get(cacheKey);
    if (!cached.isEmpty()) {
        setStarterQuestions(cached);
        track(QStringLiteral("starter_question_shown"),
              { { QStringLiteral("source"), QStringLiteral("cache") } });
        return;
    }
    const std::optional<QString> excerpt = starterExcerpt();
    // size() counts UTF-16 units, which are never fewer than graphemes, so it settles short
    // excerpts without the costlier count. An excerpt of 150 two-unit emoji has size 300 but 150
    // graphemes and stops at the second test.
    if (!excerpt || excerpt->size() < 200 || TextCount::graphemes(*excerpt) < 200)
        return;
    std::optional<BookContentResponse> read;
    const BookContentResponse *content = m_bookContent.get();
    if (!content) {
        read = LocalBookStore::loadContent(m_bookId);
        content = read ? &*read : nullptr;
    }
    // Stored metadata wins over the title in the content; with neither, the request goes out
    // without a title.
    std::optional<QString> bookTitle;
    if (std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(m_bookId))
        bookTitle = meta->title;
    else if (content)
        bookTitle = content->book.title;
    const std::optional<QString> chapterTitle = DiscussContext::chapterTitleOf(
        content, m_reader.visibleUids ? m_reader.visibleUids() : QStringList());
    // Set before the call, because the coroutine starts running inside it; with the order swapped,
    // a reply that came without a wait would leave the flag stuck.
    m_starterLoading = true;
    fetchStarters(weak_from_this(), bookTitle, chapterTitle, *excerpt);
}

QCoro::Task<void> DiscussViewModel::fetchStarters(std::weak_ptr<DiscussViewModel> weak,
                                                  std::optional<QString> bookTitle,
                                                  std::optional<QString> chapterTitle,
                                                  QString excerpt)
{
    DiscussClient *client = clientWhileAlive(weak);
    if (!client)
        co_return;
    const QStringList questions = co_await client->fetchStarters(bookTitle, chapterTitle, excerpt);
    const std::shared_ptr<DiscussViewModel> self = weak.lock();
    if (!self)
        co_return;
    self->applyStarterQuestions(questions);
    Q_EMIT self->starterFetchEnded();
}

void DiscussViewModel::applyStarterQuestions(const QStringList &questions)
{
    // Cleared ahead of the early return, so an empty reply does not block a later attempt.
    m_starterLoading = false;
    // A question may have been asked while the fetch ran; late starters are then neither cached
    // nor shown.
    if (questions.isEmpty() || !m_turns.isEmpty())
        return;
    const DefaultsKey<QStringList> cacheKey { scopedName(starterCacheKey()), {} };
    m_services.defaults->set(cacheKey, questions);
    setStarterQuestions(questions);
    track(QStringLiteral("starter_question_shown"),
          { { QStringLiteral("source"), QStringLiteral("fresh") } });
}

} // namespace folivo
