#pragma once

#include "platform/CancellationToken.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

namespace folivo {

class Clock;
class Defaults;

// The offer, while a book is being processed in the cloud, to turn
// notifications on: shown after 8 seconds of cloud work when the user is
// signed in, the switches would let a completion through, the offer was
// never answered, a notification server answers, and the user has not
// declined recently. "Not Now" silences it for 30 days, the second time for
// good. One per root; main thread.
class NotificationPrimer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY visibleChanged)
public:
    struct Services
    {
        Defaults *defaults = nullptr;
        Clock *clock = nullptr;
        // The signed-in user's id, or nothing.
        std::function<std::optional<QString>()> currentUserId;
        // The offer was never answered and notifications can be shown.
        std::function<bool()> isNotDetermined;
        // Some cloud run is in flight, read when the wait is over.
        std::function<bool()> hasActiveWork;
        // "Turn On": the push notification manager's request.
        std::function<void()> requestAuthorization;
    };

    static constexpr std::chrono::seconds delay { 8 };
    static constexpr qint64 backOffSeconds = 2'592'000; // 30 days

    explicit NotificationPrimer(Services services, QObject *parent = nullptr);
    ~NotificationPrimer() override;

    bool isVisible() const { return m_isVisible; }

    // Cloud work started (true) or ended (false); called when the window
    // shows and whenever the emptiness of the work list flips.
    void evaluate(bool hasActiveWork);
    // Whether the back-off forbids the offer at `now`.
    bool isSuppressed(const QDateTime &now) const;
    void recordDismissal(const QDateTime &at);
    // "Turn On" and "Not Now".
    void accept();
    void dismiss();

Q_SIGNALS:
    void visibleChanged(bool visible);

private:
    QCoro::Task<void> waitAndCheck(CancellationToken token);
    void check();
    void setVisible(bool visible);
    void cancelPending();

    Services m_services;
    bool m_isVisible = false;
    std::optional<CancellationToken> m_pendingCheck;
    bool m_dismissedThisLaunch = false;
};

} // namespace folivo
