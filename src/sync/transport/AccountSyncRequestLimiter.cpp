/*
 * Gates callers by two stored times, the next free slot and the end of a back-off. A waiting call
 * sleeps until the later of the two and then reads both again, so a back-off recorded during the
 * sleep still holds it. Recording a back-off only moves a time and wakes nobody.
 */
#include "sync/transport/AccountSyncRequestLimiter.h"

#include "platform/CancellationToken.h"
#include "platform/Clock.h"

#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace folivo {

namespace {

// The whole text as a C-locale floating-point number, else none.
std::optional<double> wholeNumber(const QByteArray &text)
{
    // strtod skips leading white space by itself, so " 120" has to be refused here. The end
    // pointer below catches trailing text such as "120 s".
    if (text.isEmpty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    const QByteArray terminated = text + '\0';
    char *end = nullptr;
    const double value = std::strtod(terminated.constData(), &end);
    if (end != terminated.constData() + text.size())
        return std::nullopt;
    return value;
}

std::optional<QDateTime> httpDate(const QByteArray &text)
{
    QString t = QString::fromLatin1(text);
    if (!t.endsWith(QLatin1String(" GMT")))
        return std::nullopt;
    t.chop(4);
    QDateTime date = QLocale::c().toDateTime(t, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    // The parsed text carries no zone once " GMT" is cut off. Setting the spec keeps the clock
    // reading, so 08:49:37 stays 08:49:37 in UTC.
    date.setTimeSpec(Qt::UTC);
    return date;
}

} // namespace

AccountSyncRequestLimiter::AccountSyncRequestLimiter(Clock &clock)
    : m_clock(clock)
{
}

QCoro::Task<bool> AccountSyncRequestLimiter::waitForTurn(CancellationToken cancel)
{
    const std::weak_ptr<const bool> alive = m_alive;
    for (;;) {
        if (cancel.isCancelled())
            co_return false;
        const QDateTime now = m_clock.now();
        QDateTime target = m_nextRequest;
        if (m_blockedUntil.isValid() && (!target.isValid() || m_blockedUntil > target))
            target = m_blockedUntil;
        const qint64 delay = target.isValid() ? now.msecsTo(target) : 0;
        if (delay <= 0) {
            // Nothing suspends between reading the times and this write, so two waiters that wake
            // together cannot share a slot: the second finds a 750 ms delay and sleeps again.
            m_nextRequest = now.addMSecs(interval.count());
            co_return true;
        }
        // Sleeps the whole delay at once, then looks again: others may have
        // taken turns or a back-off may have come meanwhile.
        const bool slept = co_await m_clock.sleepFor(std::chrono::milliseconds(delay), cancel);
        // The limiter may be gone after the sleep, so this test must come before any member is
        // touched.
        if (alive.expired() || !slept)
            co_return false;
    }
}

QDateTime AccountSyncRequestLimiter::recordBackoff(const QByteArray &retryAfterHeader)
{
    const QDateTime now = m_clock.now();
    QDateTime date;
    if (const std::optional<double> seconds = wholeNumber(retryAfterHeader)) {
        double s = std::isnan(*seconds) || *seconds < 0 ? 0 : *seconds;
        // Capped while still a double, because converting an out-of-range double to qint64 is
        // undefined.
        s = std::min(s, double(maxBackoffSeconds));
        date = now.addMSecs(qint64(s * 1000.0));
    } else if (const std::optional<QDateTime> at = httpDate(retryAfterHeader)) {
        date = std::min(*at, now.addSecs(maxBackoffSeconds));
    } else {
        date = now.addSecs(60);
    }
    if (!m_blockedUntil.isValid() || date >= m_blockedUntil)
        m_blockedUntil = date;
    return m_blockedUntil;
}

QCoro::Task<bool> AccountSyncRequestLimiter::waitForTurn()
{
    return waitForTurn(CancellationToken());
}

} // namespace folivo
