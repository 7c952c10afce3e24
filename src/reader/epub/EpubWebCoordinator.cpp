/*
 * Drives one reader page from the application side: calls go out as scripts through the page host,
 * and handleMessage turns the page's messages into state, signals and the selection pill. Requests
 * made too early are stored: variables, search and search focus wait for "ready", and a scroll
 * also waits for "painted" and for variables in flight. One set of variables is sent at a time,
 * and varsCompleted sends the next or releases the scroll. m_pageGeneration filters late answers
 * to variable scripts, and m_alive ends delayed focus calls.
 */
#include "reader/epub/EpubWebCoordinator.h"

#include "reader/pdf/PdfSelectionPillPlacement.h"

#include "discuss/engine/QuoteHolder.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "reader/epub/EpubPageCalls.h"
#include "reader/epub/EpubPageHost.h"
#include "reader/epub/EpubReaderNotifications.h"
#include "reader/epub/VisibleTracker.h"

#include <QCoroFuture>
#include <QDebug>
#include <QJsonDocument>
#include <QPromise>
#include <QTimer>

#include <cmath>
#include <utility>

using namespace std::chrono_literals;

namespace folivo {

namespace {

// Runs `fire` after `delay` on the clock, unless `token` is cancelled first.
QCoro::Task<void> afterDelay(Clock *clock, std::chrono::milliseconds delay, CancellationToken token,
                             std::function<void()> fire)
{
    // The token is looked at again afterwards because it may be cancelled once the sleep has ended
    // but before this coroutine resumes.
    const bool passed = co_await clock->sleepFor(delay, token);
    if (passed && !token.isCancelled())
        fire();
}

QString bodyText(const QJsonObject &body)
{
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

} // namespace

EpubWebCoordinator::EpubWebCoordinator(Services services, std::shared_ptr<VisibleTracker> tracker,
                                       QuoteHolder *quoteHolder, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_tracker(std::move(tracker))
    , m_quoteHolder(quoteHolder)
{
    using namespace EpubReaderNotifications;
    NotificationCenter &nc = m_services.notifications;
    nc.addObserver(nextPage, this, [this](const Notification &) { turnPage(true); });
    nc.addObserver(prevPage, this, [this](const Notification &) { turnPage(false); });
    nc.addObserver(goToPage, this, [this](const Notification &n) {
        const QVariant page = n.userInfo.value(pageKey);
        // QVariant would also convert the text "12" or the number 2.5 to a page number, so only
        // integer types are accepted.
        const int type = page.typeId();
        const bool integral = type == QMetaType::Int || type == QMetaType::LongLong
            || type == QMetaType::UInt || type == QMetaType::ULongLong;
        if (hasPage() && integral)
            evaluate(EpubPageCalls::goToPage(page.toLongLong()));
    });
    nc.addObserver(restoreAnchor, this, [this](const Notification &n) {
        const QVariant uid = n.userInfo.value(uidKey);
        if (hasPage() && uid.typeId() == QMetaType::QString)
            evaluate(EpubPageCalls::restoreAnchor(uid.toString()));
    });
}

EpubWebCoordinator::~EpubWebCoordinator()
{
    m_alive.cancel();
    m_services.notifications.removeObservers(this);
}

// Raising the generation makes applyUserVars ignore an answer from the previous page. hasPage
// needs both pointers, so a page given without a lifetime object counts as none.
void EpubWebCoordinator::setPage(EpubPageHost *page, QObject *lifetime)
{
    m_page = page;
    m_pageLifetime = lifetime;
    ++m_pageGeneration;
}

bool EpubWebCoordinator::hasPage() const { return m_page && m_pageLifetime; }

void EpubWebCoordinator::evaluate(const QString &script)
{
    if (hasPage())
        m_page->evaluate(script);
}

void EpubWebCoordinator::turnPage(bool forward)
{
    evaluate(forward ? EpubPageCalls::nextPage() : EpubPageCalls::prevPage());
}

// ---- Reader variables ------------------------------------------------------

void EpubWebCoordinator::setDesiredVars(const ReaderVarsState &state)
{
    m_desiredVars = UserVars::from(state);
    m_varsRetryCount = 0;
    if (m_loaded)
        applyUserVars();
}

// Sends the wanted variables unless the page has them or a set is on its way. If B is wanted while
// A is in flight, this returns; once A is taken, varsCompleted calls it again and B goes out
// because the signatures differ.
void EpubWebCoordinator::applyUserVars()
{
    if (m_varsInFlight || !m_desiredVars || !hasPage())
        return;
    const QString signature = m_desiredVars->signature();
    if (signature == m_lastAppliedVars)
        return;
    m_varsInFlight = true;
    qDebug().noquote() << "[EPUB layout] applyUserVars" << signature;
    const UserVars vars = *m_desiredVars;
    const quint64 generation = m_pageGeneration;
    QPointer<EpubWebCoordinator> self(this);
    m_page->evaluate(EpubPageCalls::setUserVars(vars),
                     [self, generation, signature, vars](const QVariant &result) {
                         if (!self || !self->hasPage() || self->m_pageGeneration != generation)
                             return;
                         self->varsCompleted(signature, vars, result);
                     });
}

void EpubWebCoordinator::varsCompleted(const QString &signature, const UserVars &vars,
                                       const QVariant &result)
{
    m_varsInFlight = false;
    // Only the boolean true counts as success; a missing value or another type is a failure.
    if (result.typeId() == QMetaType::Bool && result.toBool()) {
        m_lastAppliedVars = signature;
        m_varsRetryCount = 0;
        m_page->setUnderPageColor(vars.appearance.background());
        // Comes before the scroll: if newer variables go out here, m_varsInFlight is set again and
        // flushPendingScroll holds the scroll until they are taken.
        applyUserVars();
        flushPendingScroll();
        return;
    }
    // Allows one retry until a success or a new setDesiredVars resets the count. The last
    // signature is cleared because the page's state is uncertain: if A was taken, B failed and A
    // is wanted again, A is sent and not skipped.
    if (m_varsRetryCount < 1) {
        m_lastAppliedVars.clear();
        ++m_varsRetryCount;
        // A script that threw gives no value and no text; either way the
        // page did not take the variables.
        qWarning().noquote() << "[EPUB layout] applyUserVars failed:"
                             << "bridge unavailable";
        QTimer::singleShot(0, this, &EpubWebCoordinator::applyUserVars);
    }
}

// ---- Scroll requests -------------------------------------------------------

void EpubWebCoordinator::requestScroll(const QString &uid, bool readingPosition, qint64 offset)
{
    // Until all of these hold the request is only stored, and a newer one replaces it, so just the
    // last target is reached. The offset matters only for a reading position.
    if (m_loaded && m_hasPainted && !m_varsInFlight && hasPage()) {
        evaluate(readingPosition ? EpubPageCalls::restorePosition(uid, offset)
                                 : EpubPageCalls::scrollToUid(uid));
        return;
    }
    m_pendingScrollUid = uid;
    m_pendingScrollIsPosition = readingPosition;
    m_pendingScrollOffset = offset;
}

void EpubWebCoordinator::flushPendingScroll()
{
    if (!m_hasPainted || m_varsInFlight || !m_pendingScrollUid)
        return;
    // Copied and reset first, because requestScroll stores the request again if the page is
    // missing. The exchanges are evaluated before the call, so they do not wipe what it stores.
    const QString uid = *m_pendingScrollUid;
    m_pendingScrollUid.reset();
    requestScroll(uid, std::exchange(m_pendingScrollIsPosition, false),
                  std::exchange(m_pendingScrollOffset, -1));
}

// ---- Search ----------------------------------------------------------------

void EpubWebCoordinator::setSearchQuery(const QString &query)
{
    // Compared after trimming, so "fox " following "fox" sends nothing to the page.
    const QString trimmed = query.trimmed();
    if (trimmed == m_lastSearch)
        return;
    m_lastSearch = trimmed;
    if (m_loaded)
        applySearch();
}

void EpubWebCoordinator::applySearch()
{
    if (!hasPage())
        return;
    if (m_lastSearch.isEmpty()) {
        evaluate(EpubPageCalls::clearSearch());
        return;
    }
    // A missing callback and an invalid colour both lead to the fixed colour below. The colours
    // are sent before the search text.
    QColor accent = m_services.searchAccent ? m_services.searchAccent() : QColor();
    if (!accent.isValid())
        accent = QColor(90, 140, 255);
    const QColor rgb = accent.toRgb();
    evaluate(EpubPageCalls::searchColors(int(rgb.redF() * 255), int(rgb.greenF() * 255),
                                         int(rgb.blueF() * 255)));
    evaluate(EpubPageCalls::setSearch(m_lastSearch));
}

// Clearing the focus sends nothing to the page, but storing it makes delayed calls for the earlier
// focus fail their comparison in lateFocus.
void EpubWebCoordinator::setSearchFocus(const std::optional<SearchStepFocus> &focus)
{
    if (focus == m_lastFocus)
        return;
    m_lastFocus = focus;
    if (focus && m_loaded)
        this->focus(*focus);
}

void EpubWebCoordinator::focus(const SearchStepFocus &f)
{
    if (!hasPage())
        return;
    evaluate(EpubPageCalls::focusSearch(f.uid, f.ordinal, true));
    // Found again after a chapter mount or a late layout, without a second flash.
    lateFocus(f, 120ms);
    lateFocus(f, 450ms);
}

// Acts only if its focus is still the current one: stepping to another match within 120 ms
// silences both delayed calls for the first. Dropping the task does not stop a QCoro coroutine;
// cancelling m_alive does.
void EpubWebCoordinator::lateFocus(const SearchStepFocus &f, std::chrono::milliseconds delay)
{
    QPointer<EpubWebCoordinator> self(this);
    auto fire = [self, f] {
        if (self && self->m_lastFocus == f && self->hasPage())
            self->evaluate(EpubPageCalls::focusSearch(f.uid, f.ordinal, false));
    };
    auto task = afterDelay(&m_services.clock, delay, m_alive, std::move(fire));
}

// ---- Screens ---------------------------------------------------------------

QCoro::Task<std::optional<ReflowScreensSnapshot>> EpubWebCoordinator::screensAround(int radius)
{
    if (!hasPage())
        co_return std::nullopt;
    // Turns the page's callback into a future that can be awaited. The promise is shared because
    // std::function needs a copyable callable and QPromise can only be moved. No member is read
    // after the wait.
    auto promise = std::make_shared<QPromise<QVariant>>();
    QFuture<QVariant> future = promise->future();
    promise->start();
    auto done = [promise](const QVariant &result) {
        promise->addResult(result);
        promise->finish();
    };
    m_page->evaluate(EpubPageCalls::screensAround(radius), std::move(done));
    const QVariant result = co_await future;
    co_return EpubPageMessages::screens(result);
}

// ---- Page messages -----------------------------------------------------------

void EpubWebCoordinator::handleMessage(const QString &name, const QString &bodyJson)
{
    const auto parsed = EpubPageMessages::body(bodyJson);
    if (name == u"visible") {
        // A body that is not a dictionary is ignored.
        if (!parsed)
            return;
        // The tracker is updated before the signals, so receivers that read it see this message's
        // values. Without an anchor it gets an empty uid and offset -1. followedLink is only
        // raised here, not cleared.
        if (m_tracker) {
            m_tracker->report(EpubPageMessages::visibleUids(*parsed));
            const std::optional<EpubPageMessages::VisibleAnchor> anchor
                = EpubPageMessages::visibleAnchor(*parsed);
            m_tracker->anchorUid = anchor ? anchor->uid : QString();
            m_tracker->anchorOffset = anchor ? anchor->offset : -1;
            if (EpubPageMessages::followedLink(*parsed))
                m_tracker->followedLink = true;
        }
        Q_EMIT messageReceived(name, *parsed);
        Q_EMIT progressChanged();
        hidePill();
        return;
    }
    if (!parsed)
        return;
    const QJsonObject &body = *parsed;
    if (!EpubPageMessages::names().contains(name))
        return;
    Q_EMIT messageReceived(name, body);
    if (name == u"ready") {
        m_loaded = true;
        m_rightToLeft = EpubPageMessages::turnsRightToLeft(body);
        Q_EMIT pageDirectionChanged(m_rightToLeft);
        applyUserVars();
        if (!m_lastSearch.isEmpty())
            applySearch();
        if (m_lastFocus)
            focus(*m_lastFocus);
    } else if (name == u"painted") {
        m_hasPainted = true;
        // If this sends variables, the flush below does nothing and varsCompleted releases the
        // scroll; if they are already in place, the scroll goes out at once.
        applyUserVars();
        flushPendingScroll();
        Q_EMIT ready();
    } else if (name == u"layoutTrace") {
        qDebug().noquote() << "[EPUB layout]" << bodyText(body);
    } else if (name == u"pageProgress") {
        const auto progress = EpubPageMessages::pageProgress(body);
        if (!progress)
            return;
        // A message without an estimate still emits pageEstimateChanged, with default values, so
        // an older estimate does not linger.
        const EpubPageMessages::PageEstimate estimate
            = progress->estimate.value_or(EpubPageMessages::PageEstimate {});
        Q_EMIT pageEstimateChanged(estimate.currentPage, estimate.totalPages);
        Q_EMIT pageProgressChanged(progress->currentPage, progress->totalPages,
                                   progress->remainingChapterPages);
        if (progress->chapters)
            Q_EMIT chapterPagesChanged(*progress->chapters);
    } else if (name == u"hoverZone") {
        if (const auto active = EpubPageMessages::hoverZone(body))
            Q_EMIT hoverZoneChanged(*active);
    } else if (name == u"selection") {
        if (const auto selection = EpubPageMessages::selection(body))
            showPill(*selection);
        else
            hidePill();
    } else if (name == u"selectionCleared") {
        hidePill();
    } else if (name == u"openExternal") {
        if (const auto url = EpubPageMessages::externalUrl(body); url && m_services.openExternal)
            m_services.openExternal(*url);
    }
}

// ---- Selection pill ----------------------------------------------------------

void EpubWebCoordinator::showPill(const EpubPageMessages::Selection &selection)
{
    if (!hasPage()) {
        hidePill();
        return;
    }
    // Measured once and reused. Rounding up, say 87.2 to 88, keeps the placement from being
    // narrower than the measured width.
    if (!m_measuredPillWidth)
        m_measuredPillWidth = std::ceil(m_page->selectionPillWidth());
    const PdfSelectionPillPlacement placement = PdfSelectionPillPlacement::place(
        selection.lines.isEmpty() ? QList<QRectF> { selection.rect } : selection.lines,
        m_page->viewSize(), *m_measuredPillWidth);
    m_pillSelection = selection;
    m_pillShown = true;
    m_page->showSelectionPill(placement.frame, placement.arrowAtBottom);
}

// The selection is dropped even when no pill is up, so quoteSelection has nothing left to quote;
// the host is called only if a pill was shown.
void EpubWebCoordinator::hidePill()
{
    m_pillSelection.reset();
    if (!m_pillShown)
        return;
    m_pillShown = false;
    if (hasPage())
        m_page->hideSelectionPill();
}

void EpubWebCoordinator::quoteSelection()
{
    if (!m_pillSelection)
        return;
    const EpubPageMessages::Selection selection = *m_pillSelection;
    if (m_quoteHolder) {
        m_quoteHolder->setEntry(QuoteHolder::Entry::ask);
        m_quoteHolder->setQuote(DiscussSelection { selection.uids, selection.text });
        m_quoteHolder->setQuotePage(std::nullopt);
    }
    evaluate(EpubPageCalls::clearSelection());
    hidePill();
    // Posted last, so an observer finds the quote already in the holder; it is posted without a
    // holder too.
    m_services.notifications.post(EpubReaderNotifications::focusDiscussComposer);
}

} // namespace folivo
