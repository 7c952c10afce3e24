/*
 * Decides when the offer is shown and remembers refusals. evaluate() drops an earlier wait and,
 * while there is work, starts a new one. When that runs out, check() reads the user, the switches,
 * the back-off and the work afresh before setVisible() announces the change. accept() and
 * dismiss() hide the offer first, then request authorization or store the refusal in Defaults.
 */
#include "notifications/NotificationPrimer.h"

#include "notifications/PushNotificationPrefs.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QPointer>

namespace folivo {

NotificationPrimer::NotificationPrimer(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

NotificationPrimer::~NotificationPrimer() { cancelPending(); }

void NotificationPrimer::setVisible(bool visible)
{
    if (m_isVisible == visible)
        return;
    m_isVisible = visible;
    Q_EMIT visibleChanged(visible);
}

void NotificationPrimer::cancelPending()
{
    if (m_pendingCheck) {
        // The member is emptied before cancel(), so code that cancel() may run at once finds no
        // pending check.
        const CancellationToken token = *m_pendingCheck;
        m_pendingCheck.reset();
        token.cancel();
    }
}

void NotificationPrimer::evaluate(bool hasActiveWork)
{
    cancelPending();
    if (!hasActiveWork) {
        // The work ended: the offer leaves without counting as declined.
        setVisible(false);
        return;
    }
    if (m_isVisible || m_dismissedThisLaunch)
        return;
    const CancellationToken token;
    m_pendingCheck = token;
    // The token is stored first because a QCoro task runs at once up to its first suspension.
    // Dropping the returned task does not stop the coroutine.
    auto task = waitAndCheck(token);
    Q_UNUSED(task);
}

QCoro::Task<void> NotificationPrimer::waitAndCheck(CancellationToken token)
{
    QPointer<NotificationPrimer> self(this);
    const bool waited = co_await m_services.clock->sleepFor(delay, token);
    // The object may be destroyed during the wait, so `self` is tested before a member is touched.
    if (!waited || !self || token.isCancelled())
        co_return;
    self->m_pendingCheck.reset();
    self->check();
}

void NotificationPrimer::check()
{
    if (!m_services.currentUserId())
        return;
    const Defaults &defaults = *m_services.defaults;
    if (!defaults.get(PushNotificationPrefs::enabled)
        || !defaults.get(PushNotificationPrefs::completed))
        return;
    if (isSuppressed(m_services.clock->now()))
        return;
    if (!m_services.isNotDetermined())
        return;
    if (!m_services.hasActiveWork())
        return;
    setVisible(true);
}

bool NotificationPrimer::isSuppressed(const QDateTime &now) const
{
    const Defaults &defaults = *m_services.defaults;
    // Two refusals suppress for good. One suppresses for less than 2,592,000 seconds: after 29
    // days (2,505,600) still true, after exactly 30 days false.
    if (defaults.get(PushNotificationPrefs::primerDismissCount) > 1)
        return true;
    const QDateTime last = defaults.get(PushNotificationPrefs::primerLastDismissedAt);
    if (!last.isValid())
        return false;
    // A time in the future gives a negative span, which also suppresses.
    return last.secsTo(now) < backOffSeconds;
}

void NotificationPrimer::recordDismissal(const QDateTime &at)
{
    Defaults &defaults = *m_services.defaults;
    defaults.set(PushNotificationPrefs::primerDismissCount,
                 defaults.get(PushNotificationPrefs::primerDismissCount) + 1);
    defaults.set(PushNotificationPrefs::primerLastDismissedAt, at);
}

void NotificationPrimer::accept()
{
    setVisible(false);
    if (m_services.requestAuthorization)
        m_services.requestAuthorization();
}

void NotificationPrimer::dismiss()
{
    setVisible(false);
    m_dismissedThisLaunch = true;
    recordDismissal(m_services.clock->now());
}

} // namespace folivo
