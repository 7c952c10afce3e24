/*
 * Opens and runs the discussion of one book: picks the thread on screen, guards each question
 * before handing it to the answer run, and publishes state to the interface through setters that
 * store a value and then signal it. Two collections carry the conversations: m_threads is the kept
 * list, m_runtimeTurns the working turns by thread id, and m_turns is what the screen shows.
 * Switching threads saves the composer's options under the old id, publishes the new thread's
 * turns, then drops the old working copy unless it is still streaming. create() must build the
 * model, since initialisation and teardown hang on it.
 */
#include "discuss/engine/DiscussViewModel.h"

#include "discuss/engine/DiscussKeys.h"
#include "discuss/engine/DiscussStreamingModels.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AppLanguage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "telemetry/Analytics.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

namespace folivo {

namespace {

QString newThreadId() { return UiTurn::idText(QUuid::createUuid()); }

} // namespace

QString DiscussViewModel::digestNotReadyText() { return tr("Discuss after digest is ready"); }

QString DiscussViewModel::consentOffText()
{
    return tr("AI Data Sharing is off. Enable it in Settings to discuss.");
}

QString DiscussViewModel::connectionFailedText()
{
    return tr("Couldn't reach the Folivo service. Check your internet connection and try "
              "again.");
}

QString DiscussViewModel::interruptedText()
{
    return tr("The answer was interrupted before it finished. Regenerate it to try again.");
}

QString DiscussViewModel::serviceUnavailableText()
{
    return tr("The discussion service is unavailable right now. Please try again.");
}

std::shared_ptr<DiscussViewModel> DiscussViewModel::create(Services services, Setup setup)
{
    Q_ASSERT(services.client && services.threadStore && services.defaults && services.clock
             && services.storage);
    // The last owner may let go inside a call of the view model's own (a run
    // that ends releases the streaming models' hold): tear down at once, so no
    // task outlives it unaware, and free the object from the event loop.
    auto dispose = [](DiscussViewModel *model) {
        model->teardown();
        model->deleteLater();
    };
    // The constructor is private and the deleter is our own, so std::make_shared cannot be used
    // here.
    std::shared_ptr<DiscussViewModel> model(
        new DiscussViewModel(std::move(services), std::move(setup)), dispose);
    // Setup is separate from the constructor because shared_from_this() works only once a shared
    // pointer owns the object.
    model->initialise();
    return model;
}

// m_services is declared before the parts, so it is filled first; m_book has to read its services
// from the member, as the parameter has been moved from by then. The parts receive a model still
// under construction.
DiscussViewModel::DiscussViewModel(Services services, Setup setup)
    : m_services(std::move(services))
    , m_isCanvasPreview(setup.isCanvasPreview)
    , m_bookId(setup.bookId)
    , m_source(setup.source)
    , m_renderMode(setup.renderMode)
    , m_book(setup.bookId, setup.renderMode, std::move(setup.reader),
             { m_services.visiblePages, m_services.screens })
    , m_records(*this)
    , m_run(*this)
    , m_askAgain(*this)
    , m_feedback(*this)
    , m_starters(*this)
{
}

DiscussViewModel::~DiscussViewModel() { m_lifetime.cancel(); }

void DiscussViewModel::initialise()
{
    m_choices.setAskExtend(readDefaultExtendAnswer(*m_services.defaults));
    if (!m_isCanvasPreview)
        m_threads = m_services.threadStore->load(m_bookId);
    // The panel opens on a fresh, empty thread rather than a stored one. Its id is in
    // m_runtimeTurns but not in m_threads.
    m_activeThreadId = newThreadId();
    m_runtimeTurns.insert(m_activeThreadId, {});
    // A canvas preview stops here: no stored threads, no draft and no observers, and m_observing
    // stays false so teardown() has nothing to remove.
    if (m_isCanvasPreview)
        return;
    const Defaults &defaults = *m_services.defaults;
    const DefaultsKey<QString> draftKey = accountKey(DiscussKeys::draft, m_bookId);
    if (defaults.contains(draftKey)) {
        m_input = defaults.get(draftKey);
        m_records.scheduleDraftSave();
    }
    if (NotificationCenter *center = m_services.notifications) {
        center->addObserver(threadsRefreshNotification, this,
                            [this](const Notification &n) { m_records.handleThreadsRefresh(n); });
        center->addObserver(foregroundNotification, this,
                            [this](const Notification &) { handleAppInactive(); });
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &DiscussViewModel::handleAppInactive);
    m_observing = true;
}

void DiscussViewModel::teardown()
{
    // The sleeps on the root's clock end now, while the root stands; the
    // object itself is freed from the event loop, maybe after the root.
    m_lifetime.cancel();
    // When this runs from the deleter the last owner is already gone, so weak pointers to the
    // model no longer lock and clientWhileAlive() returns null to work that resumes late.
    m_run.cancelAll();
    m_records.saveDraftOnTeardown();
    if (m_observing && m_services.notifications)
        m_services.notifications->removeObservers(this);
    m_observing = false;
}

QString DiscussViewModel::scopedName(const QString &name) const
{
    return m_services.storage->scopedDefaultsKey(name);
}

QDateTime DiscussViewModel::now() const { return m_services.clock->now(); }

QStringList DiscussViewModel::localizations() const
{
    return m_services.localizations ? m_services.localizations()
                                    : AppLanguage::preferredLocalizations();
}

DiscussClient *DiscussViewModel::clientWhileAlive(const std::weak_ptr<DiscussViewModel> &weak)
{
    // The strong reference ends with this call, so a coroutine can fetch the client without
    // keeping the model alive across its waits.
    const std::shared_ptr<DiscussViewModel> self = weak.lock();
    return self ? self->m_services.client : nullptr;
}

void DiscussViewModel::printLine(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Output to a pipe or file is buffered in blocks, so without the flush a line could show up
    // long after it was printed.
    std::fflush(stdout);
}

// ---- Published fields

void DiscussViewModel::setInput(const QString &text)
{
    m_input = text;
    Q_EMIT inputChanged();
    if (!m_isCanvasPreview)
        m_records.scheduleDraftSave();
}

void DiscussViewModel::setPendingJumpTarget(const std::optional<QString> &target)
{
    m_pendingJumpTarget = target;
    Q_EMIT pendingJumpTargetChanged();
}

void DiscussViewModel::setScrollRequestTurnId(const std::optional<QUuid> &id)
{
    m_scrollRequestTurnId = id;
    Q_EMIT scrollRequestTurnIdChanged();
}

void DiscussViewModel::setActiveThreadId(const QString &id)
{
    m_activeThreadId = id;
    Q_EMIT activeThreadIdChanged();
}

void DiscussViewModel::setThreads(QList<DiscussThread> threads)
{
    m_threads = std::move(threads);
    Q_EMIT threadsChanged();
}

void DiscussViewModel::publishTurns(const QList<UiTurn> &turns)
{
    // Changes only what is on screen; the thread's entry in m_runtimeTurns has to be updated
    // separately, or selecting the thread again brings back the older turns.
    m_turns = turns;
    Q_EMIT turnsChanged();
}

void DiscussViewModel::setStreamingThreadIds(QSet<QString> ids)
{
    m_streamingThreadIds = std::move(ids);
    Q_EMIT streamingThreadIdsChanged();
    // Must follow the assignment, as it reads m_streamingThreadIds. Releasing the hold may let go
    // of the last owner; the object still outlives this call because the deleter frees it with
    // deleteLater().
    updateStreamingRetention();
}

void DiscussViewModel::setStreaming(bool on)
{
    m_streaming = on;
    Q_EMIT streamingChanged();
}

void DiscussViewModel::setError(const std::optional<QString> &text)
{
    m_error = text;
    Q_EMIT errorChanged();
}

void DiscussViewModel::setRecoveryMessage(const std::optional<QString> &text)
{
    m_recoveryMessage = text;
    Q_EMIT recoveryMessageChanged();
}

void DiscussViewModel::setRetryAvailable(bool on)
{
    if (m_retryAvailable == on)
        return;
    m_retryAvailable = on;
}

void DiscussViewModel::setProgress(const std::optional<DiscussProgress> &progress)
{
    m_progress = progress;
    Q_EMIT progressChanged();
}

std::optional<QList<UiTurn>> DiscussViewModel::runtimeTurns(const QString &threadId) const
{
    const auto it = m_runtimeTurns.constFind(threadId);
    // No value means the thread has no working copy; an empty list means it has one without turns,
    // as a new conversation does.
    if (it == m_runtimeTurns.constEnd())
        return std::nullopt;
    return *it;
}

void DiscussViewModel::handleAppInactive() { m_records.flushDraft(); }

bool DiscussViewModel::readDefaultExtendAnswer(const Defaults &defaults)
{
    // Read as a raw variant so that a missing value or one of another type can be told from a
    // stored false. Only a real boolean false turns the option off; a stored string "false" still
    // gives true.
    const QVariant stored = defaults.value(DiscussKeys::defaultExtendAnswer.name);
    if (stored.typeId() != QMetaType::Bool)
        return true;
    return stored.toBool();
}

QList<qint64> DiscussViewModel::pagesForNextQuestion() const
{
    return m_choices.lockedPdfPages() ? *m_choices.lockedPdfPages() : m_book.currentPdfPages();
}

void DiscussViewModel::lockPdfPageRange(qint64 from, qint64 to)
{
    // At least 1, because std::clamp is undefined when its upper bound is below its lower one; a
    // book that reports 0 pages locks page 1.
    const qint64 n = std::max<qint64>(m_book.pdfPageCount(), 1);
    const qint64 start = std::clamp<qint64>(from, 1, n);
    // At most ten pages, never past the end, and never fewer than one. With 200 pages, 5 to 30
    // gives min(30, 14, 200) = 14, so pages 5 to 14; a reversed 9 to 3 gives page 9 alone.
    const qint64 end = std::min({ std::max(to, start), start + 9, n });
    QList<qint64> pages;
    for (qint64 p = start; p <= end; ++p)
        pages.append(p);
    m_choices.setLockedPdfPages(pages);
}

void DiscussViewModel::track(const QString &event, const QVariantMap &properties)
{
    if (m_services.analytics)
        m_services.analytics->track(event, properties);
}

bool DiscussViewModel::consentGiven() const
{
    return m_services.defaults->get(DiscussKeys::aiDataSharingConsented);
}

bool DiscussViewModel::storageActivated() const { return m_services.storage->isStorageActivated(); }

const DiscussThread *DiscussViewModel::storedThread(const QString &threadId) const
{
    // The result points into m_threads, so it must not be kept across a setThreads() call.
    for (const DiscussThread &t : m_threads) {
        if (t.id == threadId)
            return &t;
    }
    return nullptr;
}

void DiscussViewModel::dropIdleRuntimeTurns(const QString &threadId)
{
    // Call this after the active id has changed; while the thread is still the active one, nothing
    // is dropped.
    if (threadId != m_activeThreadId && !m_streamingThreadIds.contains(threadId))
        m_runtimeTurns.remove(threadId);
}

void DiscussViewModel::updateStreamingRetention()
{
    DiscussStreamingModels *models = m_services.streamingModels;
    if (!models)
        return;
    if (!m_streamingThreadIds.isEmpty())
        models->retain(m_bookId, shared_from_this());
    else
        models->release(m_bookId, this);
}

// ---- Threads

void DiscussViewModel::startNewConversation()
{
    const QString old = m_activeThreadId;
    // The options have to be remembered before the choices are reset below, or the old thread
    // would get the new conversation's defaults.
    m_choices.rememberOptions(old);
    setActiveThreadId(newThreadId());
    m_runtimeTurns.insert(m_activeThreadId, {});
    m_choices.clearAttachments();
    m_choices.setAskExtend(readDefaultExtendAnswer(*m_services.defaults));
    publishTurns({});
    // Clears only the flag for the thread on screen. An answer running in the old thread is not
    // cancelled: its id stays in m_streamingThreadIds, which also keeps its working turns from
    // being dropped below.
    setStreaming(false);
    setError(std::nullopt);
    setRetryAvailable(false);
    setInput(QString());
    setProgress(std::nullopt);
    m_choices.setWebSearchEnabled(false);
    dropIdleRuntimeTurns(old);
}

void DiscussViewModel::selectThread(const QString &threadId)
{
    if (threadId == m_activeThreadId)
        return;
    const QString old = m_activeThreadId;
    m_choices.rememberOptions(old);
    setActiveThreadId(threadId);
    m_choices.clearAttachments();
    const std::optional<AskOptions> options = m_choices.rememberedOptions(threadId);
    m_choices.setAskExtend(options ? options->extend
                                   : readDefaultExtendAnswer(*m_services.defaults));
    // A thread that streamed in the background still has working turns, and these win over the
    // stored ones, which may lag behind the answer. Otherwise the stored turns are copied in, or
    // an empty list for an unknown id.
    if (!m_runtimeTurns.contains(threadId)) {
        const DiscussThread *stored = storedThread(threadId);
        m_runtimeTurns.insert(threadId, stored ? stored->turns : QList<UiTurn>());
    }
    publishTurns(m_runtimeTurns.value(threadId));
    setStreaming(m_streamingThreadIds.contains(threadId));
    setError(std::nullopt);
    setRetryAvailable(false);
    setInput(QString());
    setProgress(std::nullopt);
    m_choices.setWebSearchEnabled(options ? options->web : false);
    dropIdleRuntimeTurns(old);
}

void DiscussViewModel::deleteThread(const QString &threadId)
{
    // A thread whose answer is still streaming is not deleted; the call does nothing, so the
    // answer has to end or be stopped first.
    if (m_streamingThreadIds.contains(threadId))
        return;
    QList<DiscussThread> kept;
    for (const DiscussThread &t : std::as_const(m_threads)) {
        if (t.id != threadId)
            kept.append(t);
    }
    setThreads(std::move(kept));
    m_runtimeTurns.remove(threadId);
    // Runs after the thread has left both collections, so the screen moves to a new conversation
    // and the deleted turns are not shown again.
    if (threadId == m_activeThreadId)
        startNewConversation();
    // The store rewrites the book's whole file, so saving the shortened list is what removes the
    // thread from disk.
    m_services.threadStore->save(m_bookId, m_threads);
    if (LocalBookStore::isUserBookId(m_bookId))
        m_records.syncThreadDeletion(threadId);
}

// ---- Asking

void DiscussViewModel::send(const QString &text)
{
    const QString question = text.trimmed();
    if (question.isEmpty())
        return;
    // A preview only appends the question to the turns on screen: no consent check, no run and
    // nothing saved.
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
    // Refusing here leaves the composer text in place, so the question can be sent once consent is
    // given.
    if (!consentGiven()) {
        setError(consentOffText());
        return;
    }
    // One run per thread: a second question waits for the user to send it again, while runs in
    // other threads do not block this one.
    if (m_run.hasRunningTask(m_activeThreadId))
        return;
    m_starters.markStartersUsed();
    m_run.runQuestion(m_activeThreadId, question, std::nullopt);
}

void DiscussViewModel::askStarterQuestion(const QString &question)
{
    // Recorded before send() makes its checks, so a tap counts even when the question is then
    // refused.
    track(QStringLiteral("starter_question_tap"));
    send(question);
}

void DiscussViewModel::stopAnswer() { m_run.stop(m_activeThreadId); }

} // namespace folivo
