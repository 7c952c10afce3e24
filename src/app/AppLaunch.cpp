/*
 * Runs one window's launch work: a usage report, the update checks, then the session's bootstrap
 * and the account steps. A sign-in signalled later reaches the same account steps, while a
 * sign-out resets the settings. Two flags limit repeats: one in this object, one in the shared
 * process state.
 */
#include "app/AppLaunch.h"

#include "account/SessionStore.h"

#include <QPointer>

namespace folivo {

AppLaunch::AppLaunch(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    Q_ASSERT(m_services.process && m_services.session);
    connect(m_services.session, &SessionStore::signedInChanged, this, &AppLaunch::onSignedInChange);
}

AppLaunch::~AppLaunch() = default;

QCoro::Task<void> AppLaunch::launchTask()
{
    if (m_started)
        co_return;
    // Set before the first suspension, so a second call during the bootstrap returns at once.
    m_started = true;
    // The flag goes up before the report, so only the first window sends it.
    if (!m_services.process->didTrackAppOpen) {
        m_services.process->didTrackAppOpen = true;
        if (m_services.track)
            m_services.track(QStringLiteral("app_open"));
    }
    // Acts on the first window's call only.
    if (m_services.startUpdates)
        m_services.startUpdates();
    // This object may be destroyed while the coroutine is suspended, so the guard is checked
    // before a member is used again.
    QPointer<AppLaunch> self(this);
    SessionStore *session = m_services.session;
    co_await session->bootstrap();
    if (!self)
        co_return;
    const bool mayUseAccount
        = session->isSignedIn() || (session->hasToken() && !session->isAccountRequired());
    if (mayUseAccount)
        accountFollowUp();
}

void AppLaunch::onSignedInChange(bool signedIn)
{
    if (signedIn) {
        accountFollowUp();
        return;
    }
    if (m_services.resetSettings)
        m_services.resetSettings();
}

void AppLaunch::accountFollowUp()
{
    for (const std::function<void()> *step :
         { &m_services.requestSync, &m_services.resumeCloudJobs, &m_services.resendPushToken }) {
        if (*step)
            (*step)();
    }
}

} // namespace folivo
