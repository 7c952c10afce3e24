#pragma once

#include <QByteArray>
#include <QDateTime>

#include <memory>

#include <QCoroTask>

namespace folivo {

class CancellationToken;
class Clock;

// The one gate in front of the account's sync interface: requests leave at
// least 0.75 s apart, and none before the end of a back-off the service asked
// for with a 429. It only keeps time, on the injected clock. Main thread.
class AccountSyncRequestLimiter
{
public:
    static constexpr std::chrono::milliseconds interval { 750 };
    // Back-offs are capped here so an absurd "Retry-After" (1e300, inf, a
    // far-future date) neither overflows the clock's arithmetic nor waits for
    // ever; ten years is beyond any real back-off.
    static constexpr qint64 maxBackoffSeconds = 10LL * 365 * 24 * 3600;

    explicit AccountSyncRequestLimiter(Clock &clock);

    // Returns true once the caller has its turn; false when `cancel` fired
    // first (no turn is taken then), or when the limiter went meanwhile (the
    // root was let go while a request waited).
    QCoro::Task<bool> waitForTurn();
    QCoro::Task<bool> waitForTurn(CancellationToken cancel);
    // Records the back-off a 429 asks for through its "Retry-After" header
    // (seconds or an HTTP date; 60 s when neither) and returns the end of the
    // back-off now in force (it never moves back).
    QDateTime recordBackoff(const QByteArray &retryAfterHeader);
    // The end of the back-off now in force; invalid when none was asked for.
    QDateTime blockedUntil() const { return m_blockedUntil; }

private:
    Clock &m_clock;
    QDateTime m_nextRequest;
    QDateTime m_blockedUntil;
    // Outlived only by the waits of requests still waiting for a turn.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace folivo
