// The question run: from a question to its turns, its request, the streamed
// answer and the saved thread.

#include "discuss/engine/DiscussAnswerRun.h"

#include "discuss/engine/DiscussClient.h"
#include "discuss/engine/DiscussContext.h"
#include "discuss/engine/DiscussKeys.h"
#include "discuss/engine/DiscussViewModel.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "discuss/engine/QuoteHolder.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "platform/AppLanguage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/WorkGate.h"
#include "retrieval/LocalBookSearch.h"
#include "service/BookContentResponse.h"
#include "telemetry/AppReviewManager.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace folivo {

namespace {

// What a run reads of the book's files, off the main thread.
struct BookFacts
{
    std::shared_ptr<const BookContentResponse> content;
    std::optional<QString> metaTitle;
    // The question's context, cut from the content where it was read: on a
    // large book it costs milliseconds the window must not wait.
    std::optional<QString> pageContext;
    // Empty when the anchor's pages lead to no chapter; the title request and the search then go
    // without one.
    std::optional<QString> chapterId;
    // For a PDF this is the page context again; otherwise it is the whole chapter's text when a
    // chapter was found. The tools receive it too.
    std::optional<QString> chapterText;
    // Pages of the anchor that had no text when the content was read; questionTask looks for their
    // text once more.
    QList<qint64> withoutText;
};

// `held`: the content the view model holds; read from the store when none.
BookFacts readBookFacts(const QString &bookId, std::shared_ptr<const BookContentResponse> held,
                        const DiscussAnchor &anchor, RenderMode mode)
{
    BookFacts facts;
    facts.content = DiscussBookContext::contentOrStored(bookId, std::move(held));
    if (std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(bookId))
        facts.metaTitle = meta->title;
    const BookContentResponse *c = facts.content.get();
    facts.pageContext = DiscussContext::pageContext(anchor, c, mode);
    facts.chapterId = DiscussContext::chapterIdOf(anchor.pageUids, c);
    facts.chapterText = facts.pageContext;
    if (mode != RenderMode::Pdf && facts.chapterId && c)
        facts.chapterText = DiscussContext::chapterContext(*c, *facts.chapterId);
    facts.withoutText = DiscussContext::pagesWithoutText(anchor, c);
    return facts;
}

QList<int> toIntPages(const QList<qint64> &pages)
{
    QList<int> out;
    for (qint64 p : pages)
        out.append(int(p));
    return out;
}

// Searches from the end, so it finds the placeholder that runQuestion appended last. The pointer
// leads into the given list and holds only until that list is changed; null means there is no
// assistant turn.
UiTurn *lastAssistant(QList<UiTurn> &turns)
{
    for (qsizetype i = turns.size() - 1; i >= 0; --i) {
        if (turns[i].role == QLatin1String("assistant"))
            return &turns[i];
    }
    return nullptr;
}

} // namespace

// The last publication is set to the epoch so that the first token of the first answer is
// published at once instead of being held back.
DiscussAnswerRun::DiscussAnswerRun(DiscussViewModel &model)
    : m_model(model)
    , m_lastTokenPublish(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
{
}

// Does everything that must be seen at once, on the caller's stack: fixes the anchor, appends the
// question and an empty answer, saves the thread and registers the run. The slow part is left to
// questionTask. `reasked` is the earlier user turn when a question is asked again; its anchor and
// quote then win over what the reader shows now.
void DiscussAnswerRun::runQuestion(const QString &threadId, const QString &question,
                                   const std::optional<UiTurn> &reasked)
{
    // 1. Gate.
    if (!LocalBookStore::hasCurrentVectorIndex(m_model.m_bookId)) {
        // Leaves before anything is consumed: the quote, the attached pages and the typed text are
        // still there for another try.
        m_model.setError(DiscussViewModel::digestNotReadyText());
        return;
    }

    // 3. Quoted text.
    std::optional<DiscussSelection> selection;
    std::optional<qint64> quotedPage;
    QuoteHolder *holder = m_model.m_book.reader().quoteHolder.data();
    if (reasked && reasked->anchor && reasked->anchor->selection)
        selection = reasked->anchor->selection;
    else if (holder)
        selection = holder->quote();
    if (reasked && reasked->quote && reasked->quote->page)
        quotedPage = reasked->quote->page;
    else if (holder)
        quotedPage = holder->quotePage();
    // The quote belongs to one question, so it is cleared even when the reasked turn supplied its
    // own selection.
    if (holder)
        holder->clear();

    // 4-6. Pages, screens, anchor.
    std::optional<QList<qint64>> pages;
    std::optional<qint64> page;
    if (m_model.m_renderMode == RenderMode::Pdf) {
        pages = m_model.pagesForNextQuestion();
        // The first chosen page is the question's page. With none chosen the reader's current page
        // stands in, while `pages` stays an empty list.
        if (!pages->isEmpty())
            page = pages->first();
        else if (m_model.m_book.reader().pdfPage)
            page = m_model.m_book.reader().pdfPage();
    }
    QStringList screenUids;
    for (const ReflowScreen &s : std::as_const(m_model.m_choices.attachedScreens()))
        screenUids += s.uids;
    DiscussAnchor anchor;
    if (reasked && reasked->anchor) {
        anchor = *reasked->anchor;
    } else {
        // Screens the user attached win over what happens to be visible.
        anchor.pageUids = !screenUids.isEmpty() ? screenUids : m_model.m_book.visibleUids();
        anchor.pdfPage = page;
        anchor.pdfPages = pages;
        anchor.selection = selection;
        anchor.attachedPages = m_model.m_renderMode == RenderMode::Pdf
            && m_model.m_choices.lockedPdfPages().has_value();
    }
    // 7-8.
    if (m_model.m_renderMode == RenderMode::Pdf && m_model.m_services.visiblePages)
        m_model.m_services.visiblePages->setVisiblePages(
            m_model.m_bookId, toIntPages(anchor.pdfPages.value_or(QList<qint64>())));
    // Attachments last for one question. They are dropped only here because the anchor above still
    // had to read the locked pages and attached screens.
    m_model.m_choices.setLockedPdfPages(std::nullopt);
    m_model.m_choices.setAttachedScreens({});

    // 13. History.
    const QList<UiTurn> prior = m_model.m_runtimeTurns.value(threadId);
    // A thread is new only if it has neither working turns nor a stored record. That decides the
    // start page, the title request and whether withdrawQuestion removes the thread again.
    bool newThread = false;
    if (prior.isEmpty()) {
        newThread = !m_model.storedThread(threadId);
    }
    QList<DiscussTurn> history;
    for (const UiTurn &t : prior) {
        // Placeholders and answers that ended without text are left out, so the history sent holds
        // only turns with content.
        if (!t.isThinking && !t.content.isEmpty())
            history.append(DiscussTurn { t.role, t.content });
    }

    // 14-15. Turns.
    UiTurn user;
    user.id = QUuid::createUuid();
    user.role = QStringLiteral("user");
    user.content = question;
    user.createdAt = m_model.now();
    user.webSearch = m_model.m_choices.webSearchEnabled();
    user.anchor = anchor;
    if (selection)
        user.quote = UiQuote { selection->text, quotedPage };
    UiTurn answer;
    answer.id = QUuid::createUuid();
    answer.role = QStringLiteral("assistant");
    // The placeholder that the stream fills: appendStreamToken finds it as the last assistant turn
    // and takes the flag off with the first token.
    answer.isThinking = true;
    answer.createdAt = user.createdAt;
    answer.webSearch = m_model.m_choices.webSearchEnabled();
    answer.anchor = anchor;
    QList<UiTurn> turns = prior;
    turns.append(user);
    turns.append(answer);
    m_model.m_runtimeTurns.insert(threadId, turns);
    QSet<QString> streamingIds = m_model.m_streamingThreadIds;
    streamingIds.insert(threadId);
    m_model.setStreamingThreadIds(std::move(streamingIds));

    // 16.
    if (m_model.m_activeThreadId == threadId) {
        m_model.publishTurns(turns);
        m_model.setStreaming(true);
        m_model.setError(std::nullopt);
        m_model.setRecoveryMessage(std::nullopt);
        m_model.setRetryAvailable(false);
        m_model.setInput(QString());
        m_model.setProgress(std::nullopt);
    }
    // 17.
    m_model.m_records.commitThreadTurns(threadId, turns, newThread ? anchor.pdfPage : std::nullopt);

    // 18. The title request starts once the run has the book's titles.
    const bool requestTitle = newThread && m_model.m_records.takeTitleRequest(threadId);

    // 19.
    RunContext ctx;
    ctx.threadId = threadId;
    ctx.question = question;
    // Names this run. A later question in the same thread stores another token, after which
    // isCurrentRun is false for this one and its late results are dropped.
    ctx.token = QUuid::createUuid();
    ctx.anchor = anchor;
    // The turns as they stood before this question, without the two just appended;
    // withdrawQuestion puts them back.
    ctx.priorTurns = prior;
    // The context keeps its own copy, since the removed turns held elsewhere are settled as soon
    // as the service accepts the question.
    ctx.removedTurns = m_model.m_askAgain.removedTurns(threadId);
    // Keeps the newest entries. With a limit of 20, for example, 26 entries are cut from index 6,
    // while 12 entries start at max(0, -8) = 0 and stay whole.
    ctx.history = history.mid(std::max<qsizetype>(0, history.size() - historyLimit));
    ctx.historyEmpty = history.isEmpty();
    ctx.extend = m_model.m_choices.askExtend();
    ctx.web = m_model.m_choices.webSearchEnabled();
    ctx.newThread = newThread;
    ctx.requestTitle = requestTitle;
    ctx.startPage = anchor.pdfPage;
    // A shared box, still empty: questionTask fills it after reading the book, and each tool
    // request of this run reads it from there.
    ctx.chapterText = std::make_shared<std::optional<QString>>();
    // Token and cancellation must be registered before the task is called. A QCoro task runs at
    // once up to its first wait, and its first act is to ask isCurrentRun, which would end an
    // unregistered run.
    m_runTokens.insert(threadId, ctx.token);
    m_tasks.insert(threadId, ctx.cancel);
    questionTask(m_model.weak_from_this(), std::move(ctx));
}

// Goes from the book's files to the request in steps: read, ask for a title, fetch late page
// texts, search, send, then hand the stream to consumeStream. Each wait may outlast the model or
// the run, so each is followed by a fresh check before the model is used again.
QCoro::Task<void> DiscussAnswerRun::questionTask(std::weak_ptr<DiscussViewModel> weak,
                                                 RunContext ctx)
{
    // The task holds the view model only between its waits: a panel that
    // goes while the book is read, searched or asked ends the run, and
    // nothing of the model is touched after it went.
    QString bookId;
    bool pdf = false;
    bool user = false;
    RenderMode mode = RenderMode::Reflow;
    std::shared_ptr<const BookContentResponse> held;
    std::shared_ptr<WorkGate> gate;
    {
        std::shared_ptr<DiscussViewModel> self = weak.lock();
        if (!self || !self->m_run.isCurrentRun(ctx))
            co_return;
        bookId = self->m_bookId;
        mode = self->m_renderMode;
        pdf = mode == RenderMode::Pdf;
        user = self->m_source == BookSource::User;
        held = self->m_book.content();
        // The reads on the pool go through the library's state: each holds
        // a pass of its gate, so the library waits for them before it goes.
        gate = LocalBookStore::StoreState::current().workGate();
    }

    // The book's files are read, and the question's context (page context,
    // chapter, chapter text) cut from them, off the main thread.
    auto read = [gate, bookId, held = std::move(held), anchor = ctx.anchor, mode] {
        // The pass is held until the read is over. Without a pass the facts come back empty, and
        // the run goes on without book context.
        const std::optional<WorkGate::Pass> pass = gate->enter();
        return pass ? readBookFacts(bookId, held, anchor, mode) : BookFacts();
    };
    BookFacts facts = co_await QtConcurrent::run(std::move(read));
    // While the files were read the user may have stopped the answer, asked anew or closed the
    // panel; in each case the run ends here silently.
    if (!alive(weak, ctx))
        co_return;
    std::shared_ptr<const BookContentResponse> content = facts.content;
    const BookContentResponse *c = content.get();
    std::optional<QString> pageContext = facts.pageContext;
    const std::optional<QString> chapterId = facts.chapterId;
    *ctx.chapterText = facts.chapterText;
    const QList<qint64> withoutText = facts.withoutText;

    // The title from the stored metadata comes first; the one in the content is the fallback.
    std::optional<QString> bookTitle = facts.metaTitle;
    if (!bookTitle && c)
        bookTitle = c->book.title;

    if (ctx.requestTitle) {
        std::optional<QString> chapterTitle;
        if (chapterId && c) {
            for (const Chapter &ch : c->chapters) {
                if (ch.id == *chapterId) {
                    chapterTitle = ch.title;
                    break;
                }
            }
        }
        // Not awaited, so the question does not wait for its title.
        DiscussThreadRecords::requestThreadTitle(weak, ctx.threadId, ctx.question, bookTitle,
                                                 chapterTitle);
    }

    // Scanned pages whose recognised text arrived since.
    if (pdf && user && !withoutText.isEmpty()) {
        // Page texts are flushed first so that the load below reads them from the store.
        co_await LocalBookStore::flushPageTexts(bookId);
        if (!alive(weak, ctx))
            co_return;
        auto load = [gate, bookId, withoutText] {
            QMap<qint64, QString> texts;
            const std::optional<WorkGate::Pass> pass = gate->enter();
            if (!pass)
                return texts;
            const std::optional<BookContentResponse> stored = LocalBookStore::loadContent(bookId);
            if (!stored || !stored->pages)
                return texts;
            for (const BookPageText &p : *stored->pages) {
                const QString text = p.text.trimmed();
                // Takes a page only if it lacked text in the first read and now has more than
                // white space.
                if (withoutText.contains(p.page) && !text.isEmpty())
                    texts.insert(p.page, text);
            }
            return texts;
        };
        const QMap<qint64, QString> texts = co_await QtConcurrent::run(std::move(load));
        if (!alive(weak, ctx))
            co_return;
        pageContext = DiscussContext::withScannedPages(pageContext, withoutText, texts);
    }

    std::optional<QString> contextText;
    // Only books of the user's own are searched and sent with text. For other sources contextText
    // stays unset and the request carries the anchor alone.
    if (user) {
        QStringList blocks;
        // A PDF is searched here only when the history is empty. Later questions in the thread add
        // no new blocks and live on the hits retained from before.
        if (pdf && ctx.historyEmpty) {
            const QList<qint64> anchorPages = DiscussContext::anchorPages(ctx.anchor);
            HybridRetriever::Services retriever;
            if (std::shared_ptr<DiscussViewModel> self = weak.lock())
                retriever = self->m_services.retriever;
            const QList<RetrieverHit> hits = co_await HybridRetriever::retrieve(
                bookId, ctx.question, DiscussContext::questionHitLimit, true, retriever);
            for (const RetrieverHit &h : hits) {
                // Hits on the anchor's own pages are skipped, as the page context is already cut
                // from the anchor.
                if (!anchorPages.contains(h.page))
                    blocks.append(DiscussContext::hybridHitBlock(h.page, h.snippet));
            }
        } else if (!pdf && c) {
            const QStringList queries { ctx.question };
            const LocalBookSearch::UnitMultiResult found
                = co_await LocalBookSearch::retrieveUnitHitsMulti(c->units, queries, chapterId,
                                                                  DiscussContext::questionHitLimit);
            // One query was sent, so only the first group of hits matters; an empty result leaves
            // the blocks empty.
            if (!found.perQuery.isEmpty()) {
                for (const LocalBookSearch::UnitHit &h : found.perQuery.first().hits)
                    blocks.append(DiscussContext::localHitBlock(h.uid, h.snippet));
            }
        }
        if (!alive(weak, ctx))
            co_return;
        std::shared_ptr<DiscussViewModel> self = weak.lock();
        // The list is kept per thread and outlives the run. It is a reference into the cache, so
        // retainHits changes the stored list, and what earlier questions found is still part of
        // this question's context.
        QStringList &retained = self->m_run.m_threadPdfSearchCache[ctx.threadId];
        DiscussContext::retainHits(retained, blocks);
        // The base differs by kind: a PDF uses the page context, scanned texts included, and a
        // reflowed book the chapter's text.
        const std::optional<QString> base = pdf ? pageContext : *ctx.chapterText;
        contextText = DiscussContext::contextText(base, retained);
    }

    DiscussClient *client = nullptr;
    DiscussRequest request;
    {
        std::shared_ptr<DiscussViewModel> self = weak.lock();
        // Checked again where the model is taken, so that no request is built for a run that has
        // been replaced.
        if (!self || !self->m_run.isCurrentRun(ctx))
            co_return;
        client = self->m_services.client;
        request.bookId = bookId;
        request.source = self->m_source;
        request.anchor = ctx.anchor;
        request.question = ctx.question;
        request.responseLanguage = AppLanguage::isChineseUI(self->localizations())
            ? QStringLiteral("zh")
            : QStringLiteral("en");
        request.sessionId = ctx.threadId;
        // An empty history is left unset rather than sent as an empty list.
        if (!ctx.history.isEmpty())
            request.history = ctx.history;
        request.loadedChapterText = contextText;
        request.supportsToolRoundtrip = true;
        request.supportsMultiQuery = true;
        request.bookTitle = bookTitle;
        request.extend = ctx.extend;
        request.web = ctx.web;
    }

    // While the client waits to try again, the thinking line says so rather
    // than leaving the user before a silent "Thinking…".
    std::function<void()> onRetry = [weak, threadId = ctx.threadId, token = ctx.token] {
        std::shared_ptr<DiscussViewModel> model = weak.lock();
        // A retry may be reported after the user asked again or changed threads. The notice is
        // then dropped, because the progress line belongs to the run on screen.
        if (!model || model->m_run.m_runTokens.value(threadId) != token
            || model->m_activeThreadId != threadId)
            return;
        DiscussProgress notice;
        notice.kind = DiscussViewModel::reconnectingProgressKind;
        model->setProgress(notice);
    };
    DiscussResult<DiscussEventStreamPtr> started
        = co_await client->streamDiscussion(std::move(request), ctx.cancel, std::move(onRetry));
    {
        std::shared_ptr<DiscussViewModel> self = weak.lock();
        if (!self)
            co_return;
        if (!started) {
            // `false` says that the stream never opened, so a network error is told as a failed
            // connection and not as a broken answer.
            self->m_run.handleStreamFailure(started.error(), ctx, false);
            co_return;
        }
        // The service took the question: the turns it replaces are gone for good.
        if (self->m_run.isCurrentRun(ctx))
            self->m_askAgain.settleRemovedTurns(ctx.threadId);
    }
    co_await consumeStream(weak, started.value(), std::move(ctx));
}

// True only while the model exists and the run is neither cancelled nor replaced by a newer one in
// its thread. The answer holds until the next wait, no longer.
bool DiscussAnswerRun::alive(const std::weak_ptr<DiscussViewModel> &weak, const RunContext &ctx)
{
    const std::shared_ptr<DiscussViewModel> self = weak.lock();
    return self && self->m_run.isCurrentRun(ctx);
}

// The last moment the answer spoke, and whether it fell silent for too long.
struct DiscussAnswerRun::SilenceWatch
{
    // Set when the stream opens and moved forward by each event.
    QDateTime lastEvent;
    // Written by watchSilence just before it cancels the stream, so that consumeStream can tell
    // giving up from other endings.
    bool stalled = false;
    // Set by consumeStream when its loop is over; the watcher sees it on its next waking and
    // leaves.
    bool ended = false;
};

// Runs beside consumeStream. Rather than restart a timer with each event, it sleeps for what is
// left of the limit and measures again. With a limit of 60 s and an event at second 40, it wakes
// at 60, finds 20 s of silence, sleeps 40 more and gives up at 100 if nothing else came.
QCoro::Task<void> DiscussAnswerRun::watchSilence(std::weak_ptr<DiscussViewModel> weak,
                                                 std::weak_ptr<DiscussEventStream> stream,
                                                 std::shared_ptr<SilenceWatch> watch)
{
    const std::chrono::milliseconds limit = answerSilenceLimit;
    for (;;) {
        Clock *clock = nullptr;
        CancellationToken lifetime;
        std::chrono::milliseconds wait { 0 };
        {
            std::shared_ptr<DiscussViewModel> self = weak.lock();
            if (!self || watch->ended)
                co_return;
            clock = self->m_services.clock;
            lifetime = self->m_lifetime;
            const qint64 silentMs = watch->lastEvent.msecsTo(self->now());
            if (silentMs >= limit.count()) {
                // The flag goes up before the cancel, because the cancel may wake the reader at
                // once and it must find the reason set.
                watch->stalled = true;
                if (DiscussEventStreamPtr s = stream.lock())
                    s->cancel();
                co_return;
            }
            wait = std::chrono::milliseconds(limit.count() - silentMs);
        }
        if (!clock || !co_await clock->sleepFor(wait, lifetime))
            co_return;
    }
}

QCoro::Task<void> DiscussAnswerRun::consumeStream(std::weak_ptr<DiscussViewModel> weak,
                                                  DiscussEventStreamPtr stream, RunContext ctx)
{
    std::weak_ptr<DiscussEventStream> weakStream = stream;
    // The callback holds the stream weakly, so a registered token does not keep a finished stream
    // alive. It is taken off again on both ways out of the function's first part and its loop.
    const quint64 onCancel = ctx.cancel.onCancel([weakStream] {
        if (DiscussEventStreamPtr s = weakStream.lock())
            s->cancel();
    });
    // An answer that goes silent is given up on the injected clock, not left
    // thinking until the connection's own time-out.
    auto watch = std::make_shared<SilenceWatch>();
    if (std::shared_ptr<DiscussViewModel> self = weak.lock()) {
        // Counting starts here, so silence before the first event is limited too.
        watch->lastEvent = self->now();
        watchSilence(weak, weakStream, watch);
    } else {
        ctx.cancel.removeCallback(onCancel);
        co_return;
    }
    // The service's message from an error event. The loop reads on after it, and the run is failed
    // only when the stream has ended.
    std::optional<QString> kept;
    while (true) {
        std::optional<DiscussEvent> event = co_await stream->next();
        // Held for this event only: the wait for the next holds nothing.
        std::shared_ptr<DiscussViewModel> self = weak.lock();
        // No event means the end of the stream, whether finished, failed or cancelled; the code
        // after the loop tells these apart.
        if (!self || !event || ctx.cancel.isCancelled())
            break;
        // Whatever its kind, an event counts as a sign of life, so a long search that reports
        // progress does not run into the limit.
        watch->lastEvent = self->now();
        switch (event->kind()) {
        case DiscussEvent::Kind::Token:
            self->m_run.appendStreamToken(ctx.threadId, event->text());
            break;
        case DiscussEvent::Kind::Meta:
            self->m_run.applyStreamMeta(ctx.threadId, event->meta());
            break;
        case DiscussEvent::Kind::Error:
            kept = APIError::localizedServerMessage(event->text(), 500);
            self->m_run.clearThinkingFlag(ctx.threadId);
            break;
        case DiscussEvent::Kind::ToolRequest:
            // Not awaited: the stream must be read on while the tool works, or the events that
            // follow would wait for it.
            handleToolRequest(weak, event->toolRequest(), ctx.anchor, ctx.chapterText);
            break;
        case DiscussEvent::Kind::Progress:
            if (self->m_activeThreadId == ctx.threadId)
                self->setProgress(event->progress());
            break;
        case DiscussEvent::Kind::Done:
            // Ends only the switch. The loop itself ends when the stream has no more events.
            break;
        }
    }
    watch->ended = true;
    ctx.cancel.removeCallback(onCancel);
    const std::shared_ptr<DiscussViewModel> self = weak.lock();
    // A cancelled run changes no turns from here on; stop() has already ended it and saved what
    // had arrived.
    if (!self || ctx.cancel.isCancelled())
        co_return;
    // Asked before the stream's own error, so that giving up is told as an interruption whatever
    // error the cancel left behind.
    if (watch->stalled) {
        if (self->m_run.isCurrentRun(ctx))
            self->m_run.failRun(ctx, UiTurn::interruptedFailure, std::nullopt,
                                DiscussViewModel::interruptedText());
        co_return;
    }
    if (const std::optional<DiscussError> &failure = stream->error()) {
        self->m_run.handleStreamFailure(*failure, ctx, true);
        co_return;
    }
    if (!self->m_run.isCurrentRun(ctx))
        co_return;
    // An error event means the answer is not the service's whole answer.
    if (kept)
        self->m_run.failRun(ctx, UiTurn::serviceFailure, kept, *kept);
    else
        self->m_run.finishRun(ctx.threadId, std::nullopt, ctx.newThread, ctx.startPage, true);
}

// The failure is written on the working turn first, because finishRun copies those turns to
// publish and save them. Called the other way round, the saved answer would lack its reason.
void DiscussAnswerRun::failRun(const RunContext &ctx, const QString &kind,
                               const std::optional<QString> &detail, const QString &message)
{
    const auto it = m_model.m_runtimeTurns.find(ctx.threadId);
    if (it != m_model.m_runtimeTurns.end()) {
        if (UiTurn *answer = lastAssistant(*it)) {
            answer->failure = kind;
            answer->failureDetail = detail;
        }
    }
    finishRun(ctx.threadId, message, ctx.newThread, ctx.startPage, false);
}

// Turns an error into the way the run ends. A cancelled or replaced run ends without a word, an
// unavailable service offers a retry, a missing account withdraws the question, and the rest fail
// with a message. `opened` tells whether the stream had started.
void DiscussAnswerRun::handleStreamFailure(const DiscussError &error, const RunContext &ctx,
                                           bool opened)
{
    if (error.kind() == DiscussError::Kind::cancelled || !isCurrentRun(ctx))
        return;
    if (error.kind() == DiscussError::Kind::serviceUnavailable) {
        // Nothing retries on its own: the run ends with a message and the
        // user can ask again (retryLastQuestion).
        failRun(ctx, UiTurn::unavailableFailure, std::nullopt,
                DiscussViewModel::serviceUnavailableText());
        // The offer to retry shows only where the failed question is on screen; runQuestion takes
        // it back with the next question.
        if (m_model.m_activeThreadId == ctx.threadId)
            m_model.setRetryAvailable(true);
        return;
    }
    const APIError &api = error.apiError();
    QString message;
    QString kind = UiTurn::serviceFailure;
    std::optional<QString> detail;
    if (api.kind() == APIError::Kind::networkError) {
        // Once the answer had started, the connection was there: it broke.
        kind = opened ? UiTurn::interruptedFailure : UiTurn::unreachableFailure;
        message = opened ? DiscussViewModel::interruptedText()
                         : DiscussViewModel::connectionFailedText();
    } else if (api.kind() == APIError::Kind::httpError
               && (api.statusCode() == 401
                   || (api.statusCode() == 403
                       && api.message()
                           == std::optional<QString>(QStringLiteral("account_required"))))) {
        // 401, or 403 with "account_required", means the question was never taken up. It goes back
        // to the composer instead of leaving a failed answer in the thread.
        withdrawQuestion(ctx);
        return;
    } else {
        message = api.errorDescription();
        detail = message;
    }
    clearThinkingFlag(ctx.threadId);
    // Clearing the flag publishes the turns of the active thread, so the run's standing is checked
    // once more before it is failed.
    if (ctx.cancel.isCancelled() || !isCurrentRun(ctx))
        return;
    failRun(ctx, kind, detail, message);
}

// Both tests are needed: a stopped run carries a cancelled token, while a run replaced by a newer
// question differs only in its id. After endRun the thread has no id at all, so its old run is not
// current either.
bool DiscussAnswerRun::isCurrentRun(const RunContext &ctx) const
{
    if (ctx.cancel.isCancelled())
        return false;
    const auto it = m_runTokens.constFind(ctx.threadId);
    return it != m_runTokens.constEnd() && *it == ctx.token;
}

bool DiscussAnswerRun::isLiveThread(const QString &threadId) const
{
    return threadId == m_model.m_activeThreadId && m_model.m_streamingThreadIds.contains(threadId);
}

void DiscussAnswerRun::appendStreamToken(const QString &threadId, const QString &token)
{
    // The entry is edited in place, without copying the thread's turns for each token. If the
    // thread is no longer held, the token is dropped.
    const auto it = m_model.m_runtimeTurns.find(threadId);
    if (it == m_model.m_runtimeTurns.end())
        return;
    if (UiTurn *answer = lastAssistant(*it)) {
        answer->isThinking = false;
        answer->content += token;
    }
    // A thread in the background collects its text as well; only publishing is left out.
    if (threadId == m_model.m_activeThreadId)
        publishTokensThrottled(threadId);
}

// Published without the throttle. The meta may carry the service's id for the answer, which a
// rating needs before it can be sent.
void DiscussAnswerRun::applyStreamMeta(const QString &threadId, const DiscussMeta &meta)
{
    const auto it = m_model.m_runtimeTurns.find(threadId);
    if (it == m_model.m_runtimeTurns.end())
        return;
    if (UiTurn *answer = lastAssistant(*it))
        answer->meta = meta;
    if (threadId == m_model.m_activeThreadId)
        m_model.publishTurns(*it);
}

void DiscussAnswerRun::publishTokensThrottled(const QString &threadId)
{
    // 1/60 s in milliseconds, the clock's resolution: a publication waits
    // until at least 17 ms have passed since the last one.
    const qint64 elapsedMs = m_lastTokenPublish.msecsTo(m_model.now());
    // Compares in whole numbers, without rounding 1000/60: 16 ms give 960 and must wait, 17 ms
    // give 1020 and publish.
    if (elapsedMs * publicationsPerSecond >= 1000) {
        publishRuntimeTurns(threadId);
        return;
    }
    // One waiting publication is enough, since it reads the turns when it fires and so shows the
    // tokens that came in between.
    if (m_tokenPublishPending)
        return;
    m_tokenPublishPending = true;
    // Rounds 1000/60 up to 17 and takes off the time already gone: 5 ms after the last publication
    // the wait is 12 ms.
    const qint64 waitMs = (1000 + publicationsPerSecond - 1) / publicationsPerSecond - elapsedMs;
    deferredPublication(m_model.weak_from_this(),
                        std::chrono::milliseconds(std::max<qint64>(waitMs, 1)));
}

QCoro::Task<void> DiscussAnswerRun::deferredPublication(std::weak_ptr<DiscussViewModel> weak,
                                                        std::chrono::milliseconds wait)
{
    Clock *clock = nullptr;
    CancellationToken lifetime;
    if (std::shared_ptr<DiscussViewModel> self = weak.lock()) {
        clock = self->m_services.clock;
        lifetime = self->m_lifetime;
    }
    if (!clock || !co_await clock->sleepFor(wait, lifetime))
        co_return;
    std::shared_ptr<DiscussViewModel> self = weak.lock();
    if (!self)
        co_return;
    // Reset before the thread is checked, so that the next token can plan a publication even if
    // nothing is published now.
    self->m_run.m_tokenPublishPending = false;
    // Goes by the thread active now, not the one whose token planned this. After a switch of
    // threads the old one is not drawn over the new.
    if (self->m_run.isLiveThread(self->m_activeThreadId))
        self->m_run.publishRuntimeTurns(self->m_activeThreadId);
}

void DiscussAnswerRun::publishRuntimeTurns(const QString &threadId)
{
    const auto it = m_model.m_runtimeTurns.constFind(threadId);
    if (it == m_model.m_runtimeTurns.constEnd())
        return;
    m_lastTokenPublish = m_model.now();
    m_model.publishTurns(*it);
    // Text on screen takes the place of the progress line, including a notice of reconnecting.
    m_model.setProgress(std::nullopt);
}

// Clears the newest assistant turn still marked as thinking and leaves older ones alone. Calling
// it again changes no turn, which is why several ways of ending a run may each call it.
void DiscussAnswerRun::clearThinkingFlag(const QString &threadId)
{
    const auto it = m_model.m_runtimeTurns.find(threadId);
    if (it == m_model.m_runtimeTurns.end())
        return;
    for (qsizetype i = it->size() - 1; i >= 0; --i) {
        UiTurn &t = (*it)[i];
        if (t.role == QLatin1String("assistant") && t.isThinking) {
            t.isThinking = false;
            break;
        }
    }
    if (threadId == m_model.m_activeThreadId)
        m_model.publishTurns(*it);
}

// Undoes runQuestion as if the question had not been asked: its two turns go, the replaced ones
// return, and the text goes back to the composer or the stored draft.
void DiscussAnswerRun::withdrawQuestion(const RunContext &ctx)
{
    const QString &threadId = ctx.threadId;
    // The turns a regenerate or edit took away come back: the question that
    // replaced them was never taken.
    m_model.m_askAgain.forgetRemovedTurns(threadId);
    // Must follow the line above, because endRun settles the removed turns, which would make their
    // removal final. The copy in the context is what gets restored.
    endRun(threadId);
    // With four earlier turns and two taken away by an edit, the thread has its six turns again,
    // in their old order.
    QList<UiTurn> restored = ctx.priorTurns;
    restored += ctx.removedTurns;
    m_model.m_runtimeTurns.insert(threadId, restored);

    if (threadId != m_model.m_activeThreadId) {
        // Another thread is on screen, with the user's own text in the
        // composer: the question goes to the stored draft only where that
        // holds nothing of the user's.
        const DefaultsKey<QString> key = m_model.accountKey(DiscussKeys::draft, m_model.m_bookId);
        // Both the stored draft and the live input must be blank, or the question would overwrite
        // something the user wrote.
        if (m_model.m_services.defaults->get(key).trimmed().isEmpty()
            && m_model.m_input.trimmed().isEmpty())
            m_model.m_services.defaults->set(key, ctx.question);
    } else {
        m_model.publishTurns(restored);
        m_model.setStreaming(false);
        // Text typed while the question was on its way stays, after it.
        const QString typed = m_model.m_input;
        // With nothing typed, or the same question still there, the composer shows the question
        // once. If "and why?" was typed meanwhile, it shows the question, a blank line, then "and
        // why?".
        m_model.setInput(typed.trimmed().isEmpty() || typed == ctx.question
                             ? ctx.question
                             : ctx.question + QStringLiteral("\n\n") + typed);
    }

    // A thread that exists only because of this question disappears with it. Otherwise the
    // restored turns are saved over the ones runQuestion had committed.
    if (ctx.newThread && ctx.removedTurns.isEmpty()) {
        QList<DiscussThread> threads = m_model.m_threads;
        threads.removeIf([&threadId](const DiscussThread &t) { return t.id == threadId; });
        m_model.setThreads(std::move(threads));
        m_model.m_records.saveThreads();
    } else {
        m_model.m_records.commitThreadTurns(threadId, restored, std::nullopt);
    }
    m_model.dropIdleRuntimeTurns(threadId);
}

// Takes the run off the books: without its token, isCurrentRun turns false and late results are
// ignored. It cancels nothing and changes no turns, so callers do that themselves.
void DiscussAnswerRun::endRun(const QString &threadId)
{
    m_tasks.remove(threadId);
    m_runTokens.remove(threadId);
    m_model.m_askAgain.settleRemovedTurns(threadId);
    QSet<QString> ids = m_model.m_streamingThreadIds;
    ids.remove(threadId);
    m_model.setStreamingThreadIds(std::move(ids));
}

// The common end of answered and failed runs; `errorText` is empty for an answer that came
// through. The order matters: clear the flag, copy the turns, end the run, then publish and save
// the copy.
void DiscussAnswerRun::finishRun(const QString &threadId, const std::optional<QString> &errorText,
                                 bool threadWasNew, std::optional<qint64> startPage,
                                 bool countsAsCompleted)
{
    // Done before the copy below, so that no turn is saved as still thinking.
    clearThinkingFlag(threadId);
    // A run always has its working turns; without them the stored ones stay.
    const auto working = m_model.m_runtimeTurns.constFind(threadId);
    std::optional<QList<UiTurn>> finalTurns;
    if (working != m_model.m_runtimeTurns.constEnd())
        finalTurns = *working;
    endRun(threadId);
    // A thread in the background is saved all the same, but its error is not put over the thread
    // on screen.
    if (threadId == m_model.m_activeThreadId) {
        m_model.publishTurns(finalTurns.value_or(m_model.m_turns));
        m_model.setStreaming(false);
        m_model.setError(errorText);
        m_model.setProgress(std::nullopt);
    }
    if (!finalTurns) {
        if (const DiscussThread *stored = m_model.storedThread(threadId))
            finalTurns = stored->turns;
    }
    if (finalTurns)
        m_model.m_records.commitThreadTurns(threadId, *finalTurns,
                                            threadWasNew ? startPage : std::nullopt);
    // Only an answer that completed without an error is counted.
    if (countsAsCompleted && !errorText && m_model.m_services.appReview)
        m_model.m_services.appReview->recordDiscussion();
    // Comes last, when the working turns have been copied and saved and are no longer needed here.
    m_model.dropIdleRuntimeTurns(threadId);
}

// The answer so far is kept and saved as it stands. Cancelling the token also cancels the stream
// through the callback set in consumeStream, and the coroutines leave at their next check without
// touching the turns.
void DiscussAnswerRun::stop(const QString &threadId)
{
    const auto task = m_tasks.constFind(threadId);
    if (task != m_tasks.constEnd())
        task->cancel();
    endRun(threadId);
    clearThinkingFlag(threadId);
    m_model.setStreaming(false);
    m_model.setProgress(std::nullopt);
    m_model.m_records.commitThreadTurns(threadId, m_model.m_runtimeTurns.value(threadId),
                                        m_model.m_book.readerStartPage());
}

void DiscussAnswerRun::cancelAll()
{
    // Only signals the runs. Their turns, tokens and entries in the task list stay as they are.
    for (const CancellationToken &task : std::as_const(m_tasks))
        task.cancel();
}

// ---- Tool requests

DiscussBookTools::ToolBook DiscussAnswerRun::toolBook() const
{
    // Gathers what a tool needs into one value, so that its work can go on without holding the
    // model.
    DiscussBookTools::ToolBook book;
    book.bookId = m_model.m_bookId;
    book.pdf = m_model.m_renderMode == RenderMode::Pdf;
    book.content = m_model.m_book.content();
    book.retriever = m_model.m_services.retriever;
    book.clock = m_model.m_services.clock;
    book.gate = LocalBookStore::StoreState::current().workGate();
    return book;
}

QCoro::Task<void>
DiscussAnswerRun::handleToolRequest(std::weak_ptr<DiscussViewModel> weak,
                                    DiscussToolRequest request, DiscussAnchor anchor,
                                    std::shared_ptr<std::optional<QString>> holder)
{
    // The tool's work and its post are waits: the model is held only between
    // them, so a panel that goes meanwhile goes at once and nothing is posted
    // for an answer no one reads.
    DiscussBookTools::ToolBook book;
    {
        const std::shared_ptr<DiscussViewModel> self = weak.lock();
        if (!self)
            co_return;
        book = self->m_run.toolBook();
    }
    Clock *clock = book.clock;
    // The work races a 15 s wait; the post follows once both have ended.
    CancellationToken workDone;
    if (request.name == QLatin1String("look_at_page")) {
        const QString path = LocalBookStore::pdfPath(book.bookId);
        // The lambda captures nothing and takes its values as parameters. Captures would live in
        // the lambda object, parameters live in the coroutine itself and last through its waits.
        auto render =
            [](QString path, std::optional<qint64> page,
               CancellationToken done) -> QCoro::Task<std::optional<DiscussBookTools::PageImage>> {
            std::optional<DiscussBookTools::PageImage> image
                = co_await DiscussBookTools::renderPageJPEG(path, page);
            // Ends the sleep that runs beside the work, so a quick tool is answered at once and
            // not after the full 15 s.
            done.cancel();
            co_return image;
        };
        QCoro::Task<std::optional<DiscussBookTools::PageImage>> work
            = render(path, anchor.pdfPage, workDone);
        const bool timeUp = co_await clock->sleepFor(toolTimeout, workDone);
        // The work is awaited even when time is up. A page that takes 18 s is thus posted after 18
        // s, without its image, as the line below discards it.
        std::optional<DiscussBookTools::PageImage> image = co_await std::move(work);
        if (timeUp)
            image.reset();
        // Without an image an empty one is posted under the same call id, so the service still
        // hears back about its request.
        const QString base64 = image ? image->base64 : QString();
        const QString mimeType = image ? image->mimeType : QStringLiteral("image/jpeg");
        DiscussClient *client = DiscussViewModel::clientWhileAlive(weak);
        if (!client)
            co_return;
        const DiscussResult<APIDone> posted = co_await client->postImageResult(
            request.callId, base64, mimeType, CancellationToken());
        if (!posted)
            DiscussViewModel::printLine(
                QStringLiteral("[folivo:discuss] Failed to send image result to server: ")
                + posted.error().debugText());
        if (const std::shared_ptr<DiscussViewModel> self = weak.lock())
            Q_EMIT self->toolRequestAnswered(request.callId);
        co_return;
    }
    // A point in time rather than a length, so the parts of a tool's work can measure against the
    // same end.
    const QDateTime deadline = clock->now().addMSecs(searchDeadline.count());
    auto run = [](DiscussBookTools::ToolBook book, DiscussToolRequest request, QDateTime deadline,
                  DiscussAnchor anchor, std::optional<QString> chapterText,
                  CancellationToken done) -> QCoro::Task<DiscussBookTools::ToolResult> {
        DiscussBookTools::ToolResult r
            = co_await DiscussBookTools::runTool(std::move(book), std::move(request), deadline,
                                                 std::move(anchor), std::move(chapterText));
        done.cancel();
        co_return r;
    };
    // The chapter's text is copied out of the box now. It is already filled, since questionTask
    // writes it before the question is sent.
    QCoro::Task<DiscussBookTools::ToolResult> work
        = run(book, request, deadline, anchor, *holder, workDone);
    const bool timeUp = co_await clock->sleepFor(toolTimeout, workDone);
    DiscussBookTools::ToolResult result = co_await std::move(work);
    if (timeUp) {
        // A late result is thrown away whole, and a blank one marked as timed out goes in its
        // place.
        result = DiscussBookTools::ToolResult();
        result.timedOut = true;
    }
    DiscussClient *client = DiscussViewModel::clientWhileAlive(weak);
    // With the panel gone, nothing is posted and the signal below is not sent.
    if (!client)
        co_return;
    const DiscussResult<APIDone> posted = co_await client->postToolResult(
        request.callId, result.text, result.perQuery, result.timedOut, CancellationToken());
    if (!posted)
        DiscussViewModel::printLine(
            QStringLiteral("[folivo:discuss] Failed to send tool result to server: ")
            + posted.error().debugText());
    // Sent after the post has ended, whether or not it succeeded.
    if (const std::shared_ptr<DiscussViewModel> self = weak.lock())
        Q_EMIT self->toolRequestAnswered(request.callId);
}

} // namespace folivo
