/*
 * Keeps the state behind the reader's page controls: the page to show, whether the controls are
 * hovered and where the scrubber's thumb stands. The setters store what they are told and emit
 * changed(); the getters work out chevrons, thumb position and texts from that state when asked.
 * Page turns and jumps leave as notifications and do not move the stored page, which changes only
 * through setPageProgress() and setPageEstimate().
 */
#include "reader/epub/ReflowReaderModel.h"

#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "reader/epub/EpubReaderNotifications.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace folivo {

namespace {

// The parameters are taken by value so that they live in the coroutine's frame during the sleep.
// The clock is a bare pointer and has to outlive that sleep; the model may go earlier, since its
// QPointer is checked on waking.
QCoro::Task<void> hideLater(Clock *clock, CancellationToken token,
                            QPointer<ReflowReaderModel> model, std::function<void()> hide)
{
    const bool passed = co_await clock->sleepFor(ReflowReaderModel::hideDelay, token);
    if (passed && !token.isCancelled() && model)
        hide();
}

} // namespace

ReflowReaderModel::ReflowReaderModel(Clock &clock, NotificationCenter &notifications,
                                     QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_notifications(notifications)
{
}

ReflowReaderModel::~ReflowReaderModel()
{
    cancelHide();
    m_alive.cancel();
}

void ReflowReaderModel::setChapters(const QList<Chapter> &chapters)
{
    m_chapters = chapters;
    Q_EMIT changed();
}

void ReflowReaderModel::setScrollMode(bool scroll)
{
    // The first call announces the mode even when it equals the default. A later switch also drops
    // hover and drag, so a drag under way ends without a jump.
    const bool first = !m_modeSet;
    m_modeSet = true;
    if (!first && scroll == m_scroll)
        return;
    m_scroll = scroll;
    if (!first) {
        cancelHide();
        m_hovered = false;
        m_scrubbing = false;
    }
    Q_EMIT changed();
}

void ReflowReaderModel::setPageEstimate(int currentPage, int totalPages)
{
    // An estimate out of range, such as page 5 of 4, counts as none. Clearing it does not blank a
    // page already shown, because updateShownPage() then leaves the shown values alone.
    if (totalPages < 1 || currentPage < 1 || currentPage > totalPages)
        m_estimate = {};
    else
        m_estimate = { currentPage, totalPages };
    if (updateShownPage())
        Q_EMIT changed();
}

void ReflowReaderModel::setPageProgress(int currentPage, int totalPages, int remainingChapterPages)
{
    if (currentPage == m_currentPage && totalPages == m_totalPages
        && remainingChapterPages == m_remaining) {
        if (updateShownPage())
            Q_EMIT changed();
        return;
    }
    m_currentPage = currentPage;
    m_totalPages = totalPages;
    m_remaining = remainingChapterPages;
    // The result is ignored: the chevrons and the remaining-pages text read these numbers too, so
    // changed() is due even if the shown page stays the same.
    updateShownPage();
    Q_EMIT changed();
}

bool ReflowReaderModel::updateShownPage()
{
    const std::optional<int> page = m_shownPage;
    const int total = m_shownTotal;
    const bool estimated = m_shownEstimated;
    // An exact count wins over an estimate. With 12 of 300 shown, a report of page 3 with total 0
    // and an estimate of 14 of 310 gives "about 14 of 310", not page 3.
    if (m_totalPages > 0) {
        m_shownPage = m_currentPage;
        m_shownTotal = m_totalPages;
        m_shownEstimated = false;
    } else if (m_estimate.totalPages > 0) {
        // A total of 0: the pages are being counted, and the page is only the
        // chapter's. The page's estimate shows, marked, until the count is
        // known; without one the last book page stays shown.
        m_shownPage = m_estimate.currentPage;
        m_shownTotal = m_estimate.totalPages;
        m_shownEstimated = true;
    }
    return page != m_shownPage || total != m_shownTotal || estimated != m_shownEstimated;
}

void ReflowReaderModel::setChapterStarts(const QList<ChapterStart> &starts)
{
    m_chapterStarts = starts;
    Q_EMIT changed();
}

// ---- Hover ---------------------------------------------------------------------

bool ReflowReaderModel::inHoverZone(QPointF p, QSizeF size)
{
    return p.x() < edgeZone || p.x() > size.width() - edgeZone
        || p.y() > size.height() - bottomZone;
}

void ReflowReaderModel::cancelHide()
{
    if (m_hideToken) {
        m_hideToken->cancel();
        m_hideToken.reset();
    }
}

void ReflowReaderModel::setHoveredNow(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    Q_EMIT changed();
}

void ReflowReaderModel::setHovered(bool inZone)
{
    // Each report ends the running countdown, so a pointer that comes back within the delay keeps
    // the controls up, and one that stays outside starts the delay afresh.
    cancelHide();
    if (m_scroll) {
        setHoveredNow(false);
        return;
    }
    if (inZone) {
        setHoveredNow(true);
        return;
    }
    // The member and the coroutine hold the same token, which is how cancelHide() reaches the
    // sleep.
    CancellationToken token;
    m_hideToken = token;
    QPointer<ReflowReaderModel> self(this);
    auto hide = [self] {
        if (self) {
            self->m_hideToken.reset();
            self->setHoveredNow(false);
        }
    };
    // The coroutine starts at once and runs on after this task object goes out of scope.
    auto task = hideLater(&m_clock, token, self, std::move(hide));
}

// ---- Chevrons --------------------------------------------------------------------

bool ReflowReaderModel::showsPreviousChevron() const { return !m_scroll && m_currentPage >= 2; }

bool ReflowReaderModel::showsNextChevron() const
{
    // This uses the reported counts, not the shown ones: while the total is 0 there is no next
    // chevron, even when an estimate is on display.
    return !m_scroll && m_currentPage < m_totalPages;
}

void ReflowReaderModel::previousPage() { m_notifications.post(EpubReaderNotifications::prevPage); }

void ReflowReaderModel::nextPage() { m_notifications.post(EpubReaderNotifications::nextPage); }

void ReflowReaderModel::setRightToLeft(bool rightToLeft)
{
    if (rightToLeft == m_rightToLeft)
        return;
    m_rightToLeft = rightToLeft;
    Q_EMIT changed();
}

bool ReflowReaderModel::showsLeftChevron() const
{
    // Left and right are sides of the screen; in a right-to-left book the left side leads to the
    // next page.
    return m_rightToLeft ? showsNextChevron() : showsPreviousChevron();
}

bool ReflowReaderModel::showsRightChevron() const
{
    return m_rightToLeft ? showsPreviousChevron() : showsNextChevron();
}

void ReflowReaderModel::turnLeft() { m_rightToLeft ? nextPage() : previousPage(); }

void ReflowReaderModel::turnRight() { m_rightToLeft ? previousPage() : nextPage(); }

// ---- Scrubber -------------------------------------------------------------------

double ReflowReaderModel::usableWidth(double bandWidth)
{
    // How far the thumb's left edge can travel. The result is at least 1, however narrow the band,
    // because pageAt() divides by it.
    return std::max(std::max(bandWidth, 1.0) - 2 * thumbInset - thumbWidth, 1.0);
}

double ReflowReaderModel::thumbLeft(int page, int totalPages, double bandWidth, bool rightToLeft)
{
    // Page 1 of 101 gives 0, page 51 gives 0.5 and page 101 gives 1. A total under 2 would divide
    // by zero or less, so it counts as the start.
    double p = totalPages >= 2 ? double(page - 1) / double(totalPages - 1) : 0.0;
    if (rightToLeft)
        p = 1 - p;
    return thumbInset + p * usableWidth(bandWidth);
}

int ReflowReaderModel::pageAt(double x, int totalPages, double bandWidth, bool rightToLeft)
{
    if (totalPages < 2)
        return 1;
    // The inverse of thumbLeft(): x is taken as the thumb's centre, hence the half width, and the
    // clamp holds a drag beyond the band at the first or last page. With 5 pages, f = 0.6 gives
    // 2.4, rounded to 2, so page 3.
    double f = std::clamp((x - thumbInset - thumbWidth / 2) / usableWidth(bandWidth), 0.0, 1.0);
    if (rightToLeft)
        f = 1 - f;
    return int(std::round(double(totalPages - 1) * f)) + 1;
}

double ReflowReaderModel::currentThumbLeft(double bandWidth) const
{
    // During a drag the thumb follows the picked page against the reported total; otherwise it
    // follows the shown page, which may be an estimate.
    if (m_scrubbing)
        return thumbLeft(m_scrubPage, m_totalPages, bandWidth, m_rightToLeft);
    return thumbLeft(m_shownPage.value_or(1), m_shownTotal, bandWidth, m_rightToLeft);
}

void ReflowReaderModel::scrubTo(double x, double bandWidth)
{
    m_scrubbing = true;
    m_scrubPage = pageAt(x, m_totalPages, bandWidth, m_rightToLeft);
    // A drag in paged mode counts as hovering, so a pending hide must not take the controls away.
    // Setting the field directly leaves a single changed() for the whole step.
    cancelHide();
    m_hovered = !m_scroll;
    Q_EMIT changed();
}

void ReflowReaderModel::endScrub()
{
    // Without a drag, or after a mode switch has dropped it, nothing is posted.
    if (!m_scrubbing)
        return;
    m_scrubbing = false;
    Q_EMIT changed();
    // While the book is still being measured the page knows no total, and
    // any drag would land on page 1.
    if (m_totalPages < 2)
        return;
    m_notifications.post(EpubReaderNotifications::goToPage, {},
                         { { EpubReaderNotifications::pageKey, qint64(m_scrubPage) } });
}

// ---- Texts -------------------------------------------------------------------

std::optional<QString> ReflowReaderModel::chapterTitle(int page) const
{
    if (m_chapterStarts.isEmpty())
        return std::nullopt;
    // A page before the first start still gets the first chapter. The loop runs to the end and the
    // last match wins, so the starts must be in ascending order: with starts 1, 10 and 25, page 12
    // belongs to the second.
    QString id = m_chapterStarts.first().id;
    for (const ChapterStart &s : m_chapterStarts) {
        if (s.start <= page)
            id = s.id;
    }
    for (const Chapter &c : m_chapters) {
        if (c.id == id)
            return c.title;
    }
    return std::nullopt;
}

QString ReflowReaderModel::positionText() const
{
    // Empty until a first count or estimate has arrived.
    if (!m_shownPage)
        return QString();
    if (m_shownEstimated)
        return QCoreApplication::translate("ReflowReaderView", "about %1 of %2")
            .arg(*m_shownPage)
            .arg(m_shownTotal);
    return QCoreApplication::translate("ReflowReaderView", "%1 of %2")
        .arg(*m_shownPage)
        .arg(m_shownTotal);
}

QString ReflowReaderModel::remainingText() const
{
    return QCoreApplication::translate("ReflowReaderView", "%1 pages left in this chapter")
        .arg(m_remaining);
}

QString ReflowReaderModel::restingPageText() const
{
    if (!m_shownPage)
        return QString();
    if (m_shownEstimated)
        return QCoreApplication::translate("ReflowReaderView", "about %1").arg(*m_shownPage);
    return QString::number(*m_shownPage);
}

QString ReflowReaderModel::bubblePageText() const
{
    // Names the page picked by the drag, which endScrub() will ask for, not the page now shown.
    return QCoreApplication::translate("ReflowReaderView", "Page %1").arg(m_scrubPage);
}

} // namespace folivo
