#include "discuss/engine/DiscussViewModel.h"

#include "discuss/engine/DiscussContext.h"
#include "discuss/engine/DiscussKeys.h"
#include "discuss/engine/DiscussStreamingModels.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "discuss/engine/PdfVisiblePagesTracker.h"
#include "library/store/AccountSyncTrigger.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/AppLanguage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "service/BookContentResponse.h"
#include "telemetry/Analytics.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <limits>

namespace folivo {

namespace {

std::atomic<quint64> g_contentGeneration { 0 };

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

quint64 DiscussViewModel::contentGeneration() { return g_contentGeneration.load(); }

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
    std::shared_ptr<DiscussViewModel> model(
        new DiscussViewModel(std::move(services), std::move(setup)), dispose);
    model->initialise();
    return model;
}

DiscussViewModel::DiscussViewModel(Services services, Setup setup)
    : m_services(std::move(services))
    , m_isCanvasPreview(setup.isCanvasPreview)
    , m_bookId(setup.bookId)
    , m_source(setup.source)
    , m_renderMode(setup.renderMode)
    , m_reader(std::move(setup.reader))
    , m_bookContent(m_reader.bookContent)
{
}

DiscussViewModel::~DiscussViewModel() { m_lifetime.cancel(); }

void DiscussViewModel::initialise()
{
    m_askExtend = readDefaultExtendAnswer(*m_services.defaults);
    m_lastTokenPublish = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    if (m_bookContent)
        bindContent(*m_bookContent);
    if (!m_isCanvasPreview)
        m_threads = m_services.threadStore->load(m_bookId);
    m_activeThreadId = newThreadId();
    m_runtimeTurns.insert(m_activeThreadId, {});
    if (m_isCanvasPreview)
        return;
    const Defaults &defaults = *m_services.defaults;
    const DefaultsKey<QString> draftKey = accountKey(DiscussKeys::draft, m_bookId);
    if (defaults.contains(draftKey)) {
        m_input = defaults.get(draftKey);
        scheduleDraftSave();
    }
    if (NotificationCenter *center = m_services.notifications) {
        center->addObserver(threadsRefreshNotification, this,
                            [this](const Notification &n) { handleThreadsRefresh(n); });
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
    for (const CancellationToken &task : std::as_const(m_tasks))
        task.cancel();
    if (m_draftSaveTask)
        m_draftSaveTask->cancel();
    if (m_draftDirty && !m_isCanvasPreview && m_pendingDraftText)
        m_services.defaults->set(accountKey(DiscussKeys::draft, m_bookId), *m_pendingDraftText);
    if (m_observing && m_services.notifications)
        m_services.notifications->removeObservers(this);
    m_observing = false;
}

void DiscussViewModel::bindContent(const BookContentResponse &content)
{
    m_allUids.clear();
    for (const Unit &u : content.units)
        m_allUids.insert(u.uid);
    m_maxPage = int(content.pages ? content.pages->size() : content.units.size());
    ++g_contentGeneration;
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

// ---- Published fields

void DiscussViewModel::setInput(const QString &text)
{
    m_input = text;
    Q_EMIT inputChanged();
    if (!m_isCanvasPreview)
        scheduleDraftSave();
}

void DiscussViewModel::setInputAndScheduleSave(const QString &text) { setInput(text); }

void DiscussViewModel::setAskExtend(bool on)
{
    if (m_askExtend == on)
        return;
    m_askExtend = on;
    Q_EMIT askExtendChanged();
}

void DiscussViewModel::setWebSearchEnabled(bool on)
{
    if (m_webSearchEnabled == on)
        return;
    m_webSearchEnabled = on;
    Q_EMIT webSearchEnabledChanged();
}

void DiscussViewModel::setAttachedScreens(const QList<ReflowScreen> &screens)
{
    m_attachedScreens = screens;
    Q_EMIT attachedScreensChanged();
}

void DiscussViewModel::setLockedPdfPages(const std::optional<QList<qint64>> &pages)
{
    m_lockedPdfPages = pages;
    Q_EMIT lockedPdfPagesChanged();
}

void DiscussViewModel::setAttachPickerRequested(bool requested)
{
    m_attachPickerRequested = requested;
    Q_EMIT attachPickerRequestedChanged();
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
    m_turns = turns;
    Q_EMIT turnsChanged();
}

void DiscussViewModel::setStreamingThreadIds(QSet<QString> ids)
{
    m_streamingThreadIds = std::move(ids);
    Q_EMIT streamingThreadIdsChanged();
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
    Q_EMIT retryAvailableChanged();
}

void DiscussViewModel::setProgress(const std::optional<DiscussProgress> &progress)
{
    m_progress = progress;
    Q_EMIT progressChanged();
}

void DiscussViewModel::setStarterQuestions(const QStringList &questions)
{
    m_starterQuestions = questions;
    Q_EMIT starterQuestionsChanged();
}

std::optional<QList<UiTurn>> DiscussViewModel::runtimeTurns(const QString &threadId) const
{
    const auto it = m_runtimeTurns.constFind(threadId);
    if (it == m_runtimeTurns.constEnd())
        return std::nullopt;
    return *it;
}

// ---- Lifecycle and reader

void DiscussViewModel::updateReaderContext(ReaderContext reader)
{
    m_digestReadyCache.reset();
    std::shared_ptr<const BookContentResponse> content = reader.bookContent;
    m_reader = std::move(reader);
    // The content the view model was made with stays; only the citation
    // bounds follow the new reader's.
    m_reader.bookContent = m_bookContent;
    if (content)
        bindContent(*content);
}

void DiscussViewModel::detachReaderContext()
{
    flushDraft();
    m_digestReadyCache.reset();
    m_reader.visibleUids = [] { return QStringList(); };
    m_reader.pdfPage = [] { return std::optional<qint64>(); };
    m_reader.pdfPages = [] { return std::optional<QList<qint64>>(); };
    m_reader.loadedChapterText = [](std::optional<QString>) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    m_reader.quoteHolder = nullptr;
}

void DiscussViewModel::handleAppInactive() { flushDraft(); }

bool DiscussViewModel::readDefaultExtendAnswer(const Defaults &defaults)
{
    const QVariant stored = defaults.value(DiscussKeys::defaultExtendAnswer.name);
    if (stored.typeId() != QMetaType::Bool)
        return true;
    return stored.toBool();
}

bool DiscussViewModel::digestReady()
{
    if (!m_digestReadyCache)
        m_digestReadyCache = LocalBookStore::hasCurrentVectorIndex(m_bookId);
    return *m_digestReadyCache;
}

QList<qint64> DiscussViewModel::currentPdfPages() const
{
    if (m_renderMode != RenderMode::Pdf)
        return {};
    if (m_reader.pdfPages) {
        if (std::optional<QList<qint64>> pages = m_reader.pdfPages())
            return *pages;
    }
    if (m_reader.pdfPage) {
        if (std::optional<qint64> page = m_reader.pdfPage())
            return { *page };
    }
    return {};
}

int DiscussViewModel::pdfPageCount() const
{
    const int tracked
        = m_services.visiblePages ? std::max(0, m_services.visiblePages->pageCount(m_bookId)) : 0;
    std::optional<BookContentResponse> read;
    const BookContentResponse *content = m_bookContent.get();
    if (!content) {
        // The page picker asks once as it opens.
        read = LocalBookStore::loadContent(m_bookId);
        content = read ? &*read : nullptr;
    }
    if (!content || !content->pages)
        return tracked;
    qint64 highest = 0;
    for (const BookPageText &p : *content->pages)
        highest = std::max(highest, p.page);
    return int(std::max<qint64>(tracked, highest));
}

void DiscussViewModel::lockPdfPageRange(qint64 from, qint64 to)
{
    const qint64 n = std::max<qint64>(pdfPageCount(), 1);
    const qint64 start = std::clamp<qint64>(from, 1, n);
    const qint64 end = std::min({ std::max(to, start), start + 9, n });
    QList<qint64> pages;
    for (qint64 p = start; p <= end; ++p)
        pages.append(p);
    setLockedPdfPages(pages);
}

void DiscussViewModel::newConversationKeepingInput()
{
    if (m_turns.isEmpty() || m_streamingThreadIds.contains(m_activeThreadId))
        return;
    const QString text = m_input;
    startNewConversation();
    m_input = text;
    Q_EMIT inputChanged();
    if (!m_isCanvasPreview)
        scheduleDraftSave();
}

void DiscussViewModel::markStartersUsed()
{
    if (m_isCanvasPreview)
        return;
    setStarterQuestions({});
    m_services.defaults->set(accountKey(DiscussKeys::startersUsed, m_bookId), true);
    m_services.defaults->remove(scopedName(starterCacheKey()));
}

void DiscussViewModel::handleThreadsRefresh(const Notification &notification)
{
    const QVariant id = notification.userInfo.value(QStringLiteral("bookId"));
    if (id.typeId() != QMetaType::QString || id.toString() != m_bookId)
        return;
    // The refresh may be posted from any thread; the work is the main
    // thread's.
    auto refresh = [this] {
        setThreads(m_services.threadStore->load(m_bookId));
        if (m_streamingThreadIds.contains(m_activeThreadId))
            return;
        for (const DiscussThread &t : std::as_const(m_threads)) {
            if (t.id == m_activeThreadId) {
                m_runtimeTurns.insert(m_activeThreadId, t.turns);
                publishTurns(t.turns);
                return;
            }
        }
    };
    QMetaObject::invokeMethod(this, std::move(refresh), Qt::QueuedConnection);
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

void DiscussViewModel::saveThreads()
{
    m_services.threadStore->save(m_bookId, m_threads);
    requestSync();
}

void DiscussViewModel::requestSync()
{
    if (LocalBookStore::isUserBookId(m_bookId) && m_services.syncTrigger)
        m_services.syncTrigger->request(false);
}

void DiscussViewModel::dropIdleRuntimeTurns(const QString &threadId)
{
    if (threadId != m_activeThreadId && !m_streamingThreadIds.contains(threadId))
        m_runtimeTurns.remove(threadId);
}

QCoro::Task<void> DiscussViewModel::syncThreadDeletion(QString threadId)
{
    // Recorded for the account only while its storage is active.
    if (storageActivated() && m_services.recordThreadDeletion)
        m_services.recordThreadDeletion(m_bookId, threadId);
    requestSync();
    co_return;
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

// ---- Threads and turns

void DiscussViewModel::rememberAskOptions(const QString &threadId)
{
    m_threadAskOptions.insert(threadId, askOptions());
}

void DiscussViewModel::startNewConversation()
{
    const QString old = m_activeThreadId;
    rememberAskOptions(old);
    setActiveThreadId(newThreadId());
    m_runtimeTurns.insert(m_activeThreadId, {});
    setAttachedScreens({});
    setLockedPdfPages(std::nullopt);
    setAskExtend(readDefaultExtendAnswer(*m_services.defaults));
    publishTurns({});
    setStreaming(false);
    setError(std::nullopt);
    setRetryAvailable(false);
    setInput(QString());
    setProgress(std::nullopt);
    setWebSearchEnabled(false);
    dropIdleRuntimeTurns(old);
}

void DiscussViewModel::selectThread(const QString &threadId)
{
    if (threadId == m_activeThreadId)
        return;
    const QString old = m_activeThreadId;
    rememberAskOptions(old);
    setActiveThreadId(threadId);
    setAttachedScreens({});
    setLockedPdfPages(std::nullopt);
    const auto options = m_threadAskOptions.constFind(threadId);
    setAskExtend(options != m_threadAskOptions.constEnd()
                     ? options->extend
                     : readDefaultExtendAnswer(*m_services.defaults));
    if (!m_runtimeTurns.contains(threadId)) {
        QList<UiTurn> stored;
        for (const DiscussThread &t : std::as_const(m_threads)) {
            if (t.id == threadId) {
                stored = t.turns;
                break;
            }
        }
        m_runtimeTurns.insert(threadId, stored);
    }
    publishTurns(m_runtimeTurns.value(threadId));
    setStreaming(m_streamingThreadIds.contains(threadId));
    setError(std::nullopt);
    setRetryAvailable(false);
    setInput(QString());
    setProgress(std::nullopt);
    setWebSearchEnabled(options != m_threadAskOptions.constEnd() ? options->web : false);
    dropIdleRuntimeTurns(old);
}

void DiscussViewModel::deleteThread(const QString &threadId)
{
    if (m_streamingThreadIds.contains(threadId))
        return;
    QList<DiscussThread> kept;
    for (const DiscussThread &t : std::as_const(m_threads)) {
        if (t.id != threadId)
            kept.append(t);
    }
    setThreads(std::move(kept));
    m_runtimeTurns.remove(threadId);
    if (threadId == m_activeThreadId)
        startNewConversation();
    m_services.threadStore->save(m_bookId, m_threads);
    if (LocalBookStore::isUserBookId(m_bookId))
        syncThreadDeletion(threadId);
}

void DiscussViewModel::commitThreadTurns(const QString &threadId, const QList<UiTurn> &turns,
                                         std::optional<qint64> startPage)
{
    QList<DiscussThread> threads = m_threads;
    bool found = false;
    for (DiscussThread &t : threads) {
        if (t.id == threadId) {
            t.turns = turns;
            t.updatedAt = now();
            t.unread = false;
            found = true;
            break;
        }
    }
    if (!found) {
        DiscussThread t;
        t.id = threadId;
        t.turns = turns;
        t.updatedAt = now();
        t.startAnchorPage = startPage;
        threads.append(t);
    }
    sortThreadsByRecency(threads);
    setThreads(std::move(threads));
    saveThreads();
}

void DiscussViewModel::sortThreadsByRecency(QList<DiscussThread> &threads)
{
    std::stable_sort(
        threads.begin(), threads.end(),
        [](const DiscussThread &a, const DiscussThread &b) { return a.updatedAt > b.updatedAt; });
}

namespace {

// Milliseconds since 1970, the finest the records keep.
qint64 msOf(const UiTurn &t) { return t.createdAt.toMSecsSinceEpoch(); }
qint64 secondOf(const UiTurn &t)
{
    const qint64 ms = msOf(t);
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
bool isWholeSecond(const UiTurn &t) { return msOf(t) % 1000 == 0; }
int roleRank(const QString &role)
{
    if (role == QLatin1String("user"))
        return 0;
    if (role == QLatin1String("assistant"))
        return 1;
    return 2;
}

QHash<QUuid, qsizetype> positions(const QList<UiTurn> &turns)
{
    QHash<QUuid, qsizetype> map;
    for (qsizetype i = 0; i < turns.size(); ++i)
        map.insert(turns[i].id, i);
    return map;
}

} // namespace

QList<UiTurn> DiscussViewModel::mergeTurns(const QList<UiTurn> &local, const QList<UiTurn> &remote,
                                           bool preferRemote)
{
    QHash<QUuid, qsizetype> position = positions(local);
    QList<UiTurn> merged = local;
    for (const UiTurn &r : remote) {
        const auto it = position.constFind(r.id);
        if (it == position.constEnd()) {
            position.insert(r.id, merged.size());
            merged.append(r);
            continue;
        }
        const UiTurn &held = merged[*it];
        UiTurn kept = preferRemote ? r : held;
        if (isWholeSecond(r) && !isWholeSecond(held) && secondOf(r) == secondOf(held))
            kept.createdAt = held.createdAt;
        else if (!preferRemote && isWholeSecond(held) && !isWholeSecond(r)
                 && secondOf(r) == secondOf(held))
            kept.createdAt = r.createdAt;
        merged[*it] = kept;
    }
    return orderTurns(merged, local);
}

QList<UiTurn> DiscussViewModel::orderTurns(const QList<UiTurn> &turns,
                                           const QList<UiTurn> &reference)
{
    const QHash<QUuid, qsizetype> position = positions(reference);
    QMap<qint64, QList<UiTurn>> bySecond;
    for (const UiTurn &t : turns)
        bySecond[secondOf(t)].append(t);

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

void DiscussViewModel::scheduleDraftSave()
{
    m_draftDirty = true;
    m_pendingDraftText = m_input;
    if (m_draftSaveTask) {
        m_draftSaveTask->cancel();
        m_draftSaveTask.reset();
    }
    if (m_input.isEmpty()) {
        flushDraft();
        return;
    }
    CancellationToken token;
    m_draftSaveTask = token;
    std::weak_ptr<DiscussViewModel> weak = weak_from_this();
    Clock *clock = m_services.clock;
    auto save = [](std::weak_ptr<DiscussViewModel> weak, Clock *clock,
                   CancellationToken token) -> QCoro::Task<void> {
        const bool slept = co_await clock->sleepFor(draftSaveDelay, token);
        if (!slept || token.isCancelled())
            co_return;
        if (std::shared_ptr<DiscussViewModel> self = weak.lock())
            self->flushDraft();
    };
    save(std::move(weak), clock, std::move(token));
}

void DiscussViewModel::flushDraft()
{
    if (m_draftSaveTask) {
        m_draftSaveTask->cancel();
        m_draftSaveTask.reset();
    }
    if (!m_draftDirty || m_isCanvasPreview)
        return;
    m_draftDirty = false;
    m_services.defaults->set(accountKey(DiscussKeys::draft, m_bookId), m_input);
}

bool DiscussViewModel::isThreadRenamed(const QString &threadId) const
{
    return m_services.defaults->get(accountKey(DiscussKeys::renamed, m_bookId)).contains(threadId);
}

void DiscussViewModel::renameThread(const QString &threadId, const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto it = std::find_if(m_threads.cbegin(), m_threads.cend(),
                                 [&threadId](const DiscussThread &t) { return t.id == threadId; });
    if (it == m_threads.cend())
        return;
    const qsizetype index = it - m_threads.cbegin();
    m_titledThreadIds.insert(threadId);
    const DefaultsKey<QStringList> key = accountKey(DiscussKeys::renamed, m_bookId);
    QStringList renamed = m_services.defaults->get(key);
    if (!renamed.contains(threadId)) {
        renamed.removeDuplicates();
        renamed.append(threadId);
        m_services.defaults->set(key, renamed);
    }
    if (m_threads[index].title == trimmed)
        return;
    QList<DiscussThread> threads = m_threads;
    threads[index].title = trimmed;
    setThreads(std::move(threads));
    saveThreads();
}

// ---- Attachments and citation links

bool DiscussViewModel::canAttachReflowScreens() const
{
    if (m_renderMode != RenderMode::Reflow || !m_services.screens)
        return false;
    const std::optional<ReflowScreenRegistry::Source> source = m_services.screens->source(m_bookId);
    return source && source->isPaged && source->isPaged();
}

QCoro::Task<std::optional<ReflowScreensSnapshot>> DiscussViewModel::reflowScreensSnapshot()
{
    if (!m_services.screens)
        co_return std::nullopt;
    // A copy: the reader may go while its snapshot is awaited.
    const std::optional<ReflowScreenRegistry::Source> source = m_services.screens->source(m_bookId);
    if (!source || !source->isPaged || !source->isPaged() || !source->snapshot)
        co_return std::nullopt;
    co_return co_await source->snapshot(reflowSnapshotRadius);
}

QList<qint64> DiscussViewModel::pagesForNextQuestion() const
{
    return m_lockedPdfPages ? *m_lockedPdfPages : currentPdfPages();
}

bool DiscussViewModel::isValidCitationLink(const QString &link) const
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("folivo"))
        return false;
    const QString path = url.path();
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (url.host() == QLatin1String("page")) {
        // A reflowed book has no printed pages to go to: its page links show
        // as plain text rather than as links that do nothing.
        if (m_renderMode != RenderMode::Pdf)
            return false;
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        if (last.isEmpty() || !decimal.match(last).hasMatch())
            return false;
        bool ok = false;
        const qint64 number = last.toLongLong(&ok);
        if (!ok || number <= 0)
            return false;
        return m_maxPage < 1 || number <= m_maxPage;
    }
    if (url.host() == QLatin1String("uid"))
        return !last.isEmpty() && m_allUids.contains(last);
    return false;
}

} // namespace folivo
